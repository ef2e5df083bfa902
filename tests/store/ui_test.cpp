// The store's questions and messages go through the StoreUi it is given, and nowhere else:
// a recording UI stands in for the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

// What the store asked or showed, in order, and the answers to give.
std::vector<std::string> calls;
std::vector<Answer> answers;

void record_error(ErrorCode code) {
    calls.push_back("error " + std::to_string(code));
}

Answer record_question(const char* name_part, bool with_bak_line) {
    calls.push_back(with_bak_line ? "bak " + std::string(name_part) : "keep source");
    Answer answer = answers.empty() ? ANSWER_ESC : answers.front();
    if (!answers.empty()) {
        answers.erase(answers.begin());
    }
    return answer;
}

void record_changed() {
    calls.push_back("changed");
}

Answer record_save_changed() {
    calls.push_back("save changed?");
    Answer answer = answers.empty() ? ANSWER_ESC : answers.front();
    if (!answers.empty()) {
        answers.erase(answers.begin());
    }
    return answer;
}

void record_progress(StoreProgress what, const char* name) {
    calls.push_back(std::string(what == PROGRESS_LOAD ? "load " : "save ") +
                    (std::string(name).find("data.bin") != std::string::npos ? "data.bin" : name));
}

void record_end_progress() {
    calls.push_back("end");
}

void record_work_begins() {
    calls.push_back("begins");
}

void record_work_ends() {
    calls.push_back("ends");
}

const StoreUi RECORDING_UI = {
    record_error, record_question, record_changed,      record_save_changed, nullptr,
    nullptr,      record_progress, record_end_progress, record_work_begins,  record_work_ends};

struct UiTest : StoreFixture {
    void SetUp() override {
        StoreFixture::SetUp();
        calls.clear();
        answers.clear();
        store_set_ui(&RECORDING_UI);
    }

    void TearDown() override {
        store_set_ui(nullptr);
        StoreFixture::TearDown();
    }

    void name_the_file(const std::string& name) {
        snprintf(store.current->name, sizeof store.current->name, "%s/%s", dir.c_str(),
                 name.c_str());
    }
};

TEST_F(UiTest, AGrowingChangeAsksForRoomThroughTheUi) {
    name_the_file("data.bin");
    open_by_hand(pattern(1000, 1));
    ASSERT_TRUE(write_file(dir + "/data.bak", pattern(10, 2)));
    platform.fake_disk_free = 10;
    // " Да " to deleting the backup (the room stays short); the edited file is never offered
    // for deletion (it is the only copy of its bytes).
    answers = {ANSWER_YES};
    EXPECT_EQ(store_replace(10, 0, source_zeros(50), nullptr), REPLACE_NO_DISK_SPACE);
    EXPECT_EQ(calls, (std::vector<std::string>{"bak data"}));
    struct stat st;
    EXPECT_NE(stat((dir + "/data.bak").c_str(), &st), 0);  // the user's answer was carried out
    EXPECT_EQ(logical(), model);
    // With room, the copy is bracketed by work_begins and work_ends, and nothing is asked.
    calls.clear();
    platform.fake_disk_free = int64_t{1} << 40;
    EXPECT_EQ(store_replace(10, 0, source_zeros(50), nullptr), REPLACE_DONE);
    EXPECT_EQ(calls, (std::vector<std::string>{"begins", "ends"}));
    // A deletion copies nothing: no bracket.
    calls.clear();
    EXPECT_EQ(store_replace(10, 50, source_none(), nullptr), REPLACE_DONE);
    EXPECT_TRUE(calls.empty());
}

TEST_F(UiTest, ALoadShowsItsProgressAndItsErrorThroughTheUi) {
    ASSERT_EQ(mkdir((dir + "/data.bin").c_str(), 0700), 0);
    name_the_file("data.bin");
    store.current->source = fopen(store.current->name, "rb");
    ASSERT_NE(store.current->source, nullptr);
    EXPECT_FALSE(load_file());
    EXPECT_EQ(calls, (std::vector<std::string>{"load data.bin", "end",
                                               "error " + std::to_string(ERR_BAD_NAME)}));
}

TEST_F(UiTest, WithoutAUiTheStoreIsSilentAndQuestionsAreEsc) {
    store_set_ui(nullptr);
    name_the_file("data.bin");
    open_by_hand(pattern(1000, 1));
    ASSERT_TRUE(write_file(dir + "/data.bak", pattern(10, 2)));
    platform.fake_disk_free = 10;
    EXPECT_EQ(store_replace(10, 0, source_zeros(50), nullptr), REPLACE_NO_DISK_SPACE);
    struct stat st;
    EXPECT_EQ(stat((dir + "/data.bak").c_str(), &st), 0);  // Esc: the backup stays
    EXPECT_TRUE(calls.empty());
}

}  // namespace
