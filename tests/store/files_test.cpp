// Loading, closing and saving as the store does them, its questions answered by the
// recording StoreUi: the working copy and the insert file, their free names, the backup,
// the mode, a save through a symbolic link.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/recording_ui.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

struct FilesTest : StoreFixture {
    void SetUp() override {
        StoreFixture::SetUp();
        calls.clear();
        answers.clear();
        store_set_ui(&RECORDING_UI);
        platform.fake_disk_free = int64_t{1} << 40;
    }

    void TearDown() override {
        store_set_ui(nullptr);
        StoreFixture::TearDown();
    }

    // The store asked nothing and told no error (progress lines only).
    static void expect_no_question() {
        for (const std::string& c : calls) {
            EXPECT_TRUE(c.rfind("load ", 0) == 0 || c.rfind("save ", 0) == 0 || c == "end" ||
                        c == "begins" || c == "ends")
                << c;
        }
    }
};

TEST_F(FilesTest, LoadCopiesNothingAndKeepsTheNameAsTyped) {
    ASSERT_TRUE(write_file(path("Data.BIN"), pattern(5000)));
    platform.fake_disk_free = 0;  // a load asks for no room
    ASSERT_EQ(load("Data.BIN"), 1);
    FileSlot* slot = store.current;
    EXPECT_STREQ(slot->name, path("Data.BIN").c_str());  // not lowered
    EXPECT_EQ(slot->state, SLOT_WORK_COPY);
    EXPECT_EQ(slot->source, nullptr);
    EXPECT_STREQ(slot->work_name, "$$KVW$$.00");
    EXPECT_STREQ(slot->insert_name, "$$KVI$$.00");
    EXPECT_TRUE(read_file("$$KVW$$.00").empty());  // the working copy starts empty
    EXPECT_TRUE(exists("$$KVI$$.00"));
    ASSERT_NE(slot->pieces, nullptr);
    EXPECT_EQ(slot->pieces->next, nullptr);
    EXPECT_EQ(slot->pieces->stream, slot->file_stream);
    EXPECT_EQ(piece_stream_id(slot, slot->pieces->stream), STREAM_FILE);
    EXPECT_EQ(slot->pieces->length, 5000u);
    EXPECT_EQ(slot->length, 5000u);
    EXPECT_EQ(slot->insert_end, 0u);
    EXPECT_EQ(store.page_length, 2048);
    EXPECT_TRUE(check_pieces());
    // No question; the progress line was shown and closed again.
    EXPECT_EQ(calls, (std::vector<std::string>{"load " + path("Data.BIN"), "end"}));
}

TEST_F(FilesTest, LoadOfAnEmptyFileGetsAnEmptyWorkingCopy) {
    ASSERT_TRUE(write_file(path("empty"), {}));
    platform.fake_disk_free = 0;  // 0 bytes needed: no question
    ASSERT_EQ(load("empty"), 1);
    EXPECT_EQ(store.current->state, SLOT_WORK_COPY);
    EXPECT_EQ(store.current->pieces->length, 0u);
    EXPECT_EQ(store.page_length, 0);
    expect_no_question();
}

TEST_F(FilesTest, LeftoverTemporaryFilesTakeTheNextNumber) {
    ASSERT_TRUE(write_file("$$KVW$$.00", {1, 2, 3}));
    ASSERT_TRUE(write_file("$$KVI$$.00", {4}));
    ASSERT_EQ(symlink("nowhere", "$$KVW$$.01"), 0);  // a dangling link counts as taken
    ASSERT_TRUE(write_file(path("f"), pattern(100)));
    ASSERT_EQ(load("f"), 1);
    EXPECT_STREQ(store.current->work_name, "$$KVW$$.02");
    EXPECT_STREQ(store.current->insert_name, "$$KVI$$.01");
    EXPECT_TRUE(close_file(false));
    EXPECT_EQ(read_file("$$KVW$$.00"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(read_file("$$KVI$$.00"), (std::vector<uint8_t>{4}));
    EXPECT_FALSE(exists("nowhere"));  // the link was not followed
    EXPECT_FALSE(exists("$$KVW$$.02"));
    EXPECT_FALSE(exists("$$KVI$$.01"));
}

TEST_F(FilesTest, CloseWithoutSavingLeavesTheFileAndRemovesTheTemporaries) {
    std::vector<uint8_t> original = pattern(6000);
    ASSERT_TRUE(write_file(path("f.bin"), original));
    ASSERT_EQ(load("f.bin"), 1);
    make_changes();
    EXPECT_TRUE(close_file(false));
    EXPECT_EQ(read_file(path("f.bin")), original);
    EXPECT_TRUE(entries("$$KV").empty());
    EXPECT_FALSE(exists(path("f.bak")));
    FileSlot* slot = store.current;
    EXPECT_EQ(slot->state, SLOT_WORK_COPY);  // closed but known
    EXPECT_EQ(slot->pieces, nullptr);
    EXPECT_EQ(slot->work_stream, nullptr);
    EXPECT_EQ(slot->insert_stream, nullptr);
    EXPECT_STREQ(slot->name, path("f.bin").c_str());
    EXPECT_TRUE(check_pieces());
}

TEST_F(FilesTest, SaveWritesTheContentKeepsTheModeAndReplacesTheOldBackup) {
    std::vector<uint8_t> original = pattern(7000, 3);
    ASSERT_TRUE(write_file(path("a.txt"), original));
    ASSERT_EQ(chmod(path("a.txt").c_str(), 0640), 0);
    ASSERT_TRUE(write_file(path("a.bak"), {9, 9, 9}));  // an older backup
    ASSERT_EQ(load("a.txt"), 1);
    make_changes();
    EXPECT_TRUE(close_file(true));
    EXPECT_EQ(read_file(path("a.txt")), model);
    EXPECT_EQ(read_file(path("a.bak")), original);
    EXPECT_EQ(mode_of(path("a.txt")), 0640u);
    EXPECT_TRUE(entries("$$KV").empty());
    EXPECT_TRUE(entries("a.txt.").empty());  // no temporary file of the save is left
    expect_no_question();

    // A second save keeps only the newest backup.
    std::vector<uint8_t> first_save = model;
    ASSERT_EQ(load("a.txt"), 1);
    insert_at(0, {1, 2, 3});
    EXPECT_TRUE(close_file(true));
    EXPECT_EQ(read_file(path("a.txt")), model);
    EXPECT_EQ(read_file(path("a.bak")), first_save);
}

TEST_F(FilesTest, SaveThroughASymbolicLinkReplacesTheFileItLeadsTo) {
    ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
    std::vector<uint8_t> original = pattern(3000, 8);
    ASSERT_TRUE(write_file(path("real/x.bin"), original));
    ASSERT_EQ(symlink("real/x.bin", path("link.bin").c_str()), 0);
    ASSERT_EQ(load("link.bin"), 1);
    make_changes();
    EXPECT_TRUE(close_file(true));
    struct stat st;
    ASSERT_EQ(lstat(path("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(path("real/x.bin")), model);
    EXPECT_EQ(read_file(path("real/x.bak")), original);
}

}  // namespace
