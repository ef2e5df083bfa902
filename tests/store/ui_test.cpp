// The store's questions and messages go through the StoreUi it is given, and nowhere else:
// a recording UI stands in for the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/recording_ui.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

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

// Fifty bytes to insert (zeros would need no room: they become a hole).
const Bytes fifty = pattern(50, 3);

TEST_F(UiTest, AGrowingChangeAsksForRoomThroughTheUi) {
    name_the_file("data.bin");
    open_by_hand(pattern(1000, 1));
    ASSERT_TRUE(write_file(dir + "/data.bak", pattern(10, 2)));
    platform.fake_disk_free = 10;
    // " Да " to deleting the backup (the room stays short); the edited file is never offered
    // for deletion (it is the only copy of its bytes).
    answers = {ANSWER_YES};
    EXPECT_EQ(store_replace(10, 0, source_memory(fifty.data(), fifty.size()), nullptr),
              REPLACE_NO_DISK_SPACE);
    EXPECT_EQ(calls, (std::vector<std::string>{"bak data"}));
    struct stat st;
    EXPECT_NE(stat((dir + "/data.bak").c_str(), &st), 0);  // the user's answer was carried out
    EXPECT_EQ(logical(), model);
    // With room, the copy is bracketed by work_begins and work_ends, and nothing is asked.
    calls.clear();
    platform.fake_disk_free = int64_t{1} << 40;
    EXPECT_EQ(store_replace(10, 0, source_memory(fifty.data(), fifty.size()), nullptr),
              REPLACE_DONE);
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
    EXPECT_EQ(store_replace(10, 0, source_memory(fifty.data(), fifty.size()), nullptr),
              REPLACE_NO_DISK_SPACE);
    struct stat st;
    EXPECT_EQ(stat((dir + "/data.bak").c_str(), &st), 0);  // Esc: the backup stays
    EXPECT_TRUE(calls.empty());
}

}  // namespace
