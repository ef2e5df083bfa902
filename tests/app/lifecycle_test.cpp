// Start-up and shutdown: the pocket file, the exit statuses, the clean-up at a hangup.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "common_editor/editor.h"
#include "platform/platform.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"

namespace {

using LifecycleTest = EditorTest;

std::string pocket_name(int n) {
    char name[16];
    snprintf(name, sizeof name, "$$KVP$$.%02d", n);
    return name;
}

TEST_F(LifecycleTest, PocketTakesTheFirstFreeNumber) {
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(write_text_file(pocket_name(n), "left"));
    }
    ASSERT_TRUE(create_pocket_file());
    EXPECT_STREQ(store.pocket_name, "$$KVP$$.03");
    EXPECT_EQ(store.pocket_length, 0u);
    EXPECT_TRUE(path_exists("$$KVP$$.03"));
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(read_text_file(pocket_name(n)), "left");  // leftovers are not touched
    }
}

TEST_F(LifecycleTest, NinetyNineLeftoverPocketsAreNotReused) {
    // Every name is taken: none of them may be emptied (another editor may be using it).
    for (int n = 0; n <= 98; ++n) {
        ASSERT_TRUE(write_text_file(pocket_name(n), "left"));
    }
    EXPECT_FALSE(create_pocket_file());
    EXPECT_EQ(store.pocket_stream, nullptr);
    for (int n = 0; n <= 98; ++n) {
        EXPECT_EQ(read_text_file(pocket_name(n)), "left") << n;
    }
}

TEST_F(LifecycleTest, NoPocketEndsWithStatusOneAndTheScreenGivenBack) {
    // Every name is held by a live run (its lock), so the start may remove none of them.
    std::vector<int> held;
    for (int n = 0; n <= 98; ++n) {
        ASSERT_TRUE(write_text_file(pocket_name(n), "left"));
        int fd = open(pocket_name(n).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        held.push_back(fd);
    }
    std::string before(reinterpret_cast<const char*>(platform.video), VIDEO_BYTES);
    push_keys({' '});  // the key that closes the error box
    EXPECT_EQ(kiv_main(nullptr), 1);
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(platform.video), VIDEO_BYTES), before);
    EXPECT_EQ(platform.cursor_row, 0);
    EXPECT_EQ(platform.cursor_col, 0);
    EXPECT_EQ(temp_file_count(), 99);
    for (int fd : held) {
        close(fd);
    }
}

TEST_F(LifecycleTest, NormalEndRemovesThePocketAndGivesTheScreenBack) {
    ASSERT_TRUE(write_text_file("a.bin", "hello"));
    std::string before(reinterpret_cast<const char*>(platform.video), VIDEO_BYTES);
    push_keys({KEY_ESC, KEY_ENTER});
    EXPECT_EQ(kiv_main("a.bin"), 0);
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(platform.video), VIDEO_BYTES), before);
    EXPECT_EQ(temp_file_count(), 0);
    EXPECT_EQ(read_text_file("a.bin"), "hello");
}

TEST_F(LifecycleTest, LongArgumentIsKeptWhole) {
    // A path of 300 characters whose first 260 name another file that exists: the file asked
    // about and created is the one named, whole; the other is not touched.
    std::string folder = dir + "/" + std::string(100, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string argument = folder + "/" + std::string(300 - folder.size() - 1, 'n');
    ASSERT_EQ(argument.size(), 300u);
    ASSERT_TRUE(write_text_file(argument.substr(0, 260), "other"));
    push_keys({KEY_ENTER, KEY_ESC, KEY_ENTER});  // create it; then leave
    EXPECT_EQ(kiv_main(argument.c_str()), 0);
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_TRUE(path_exists(argument));
    EXPECT_EQ(read_text_file(argument.substr(0, 260)), "other");
}

TEST_F(LifecycleTest, ArgumentLongerThanAPathIsRefusedNotCut) {
    std::string argument = dir + "/" + std::string(PATH_MAX, 'n');
    ASSERT_TRUE(write_text_file(std::string(200, 'n'), "other"));
    push_keys({KEY_ENTER, KEY_ESC, KEY_ENTER});  // the error box; then leave
    EXPECT_EQ(kiv_main(argument.c_str()), 0);
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(store.slots[0].state, SLOT_FREE);
    EXPECT_EQ(read_text_file(std::string(200, 'n')), "other");
}

TEST_F(LifecycleTest, HangupKeepsChangesInARecoveryFile) {
    start_screen();
    ASSERT_TRUE(load("a.bin", "AAAA"));
    type_key('4');
    type_key('2');
    ASSERT_NE(store.current->flags & FLAG_MODIFIED, 0);
    hangup_cleanup(SIGTERM);
    EXPECT_EQ(read_text_file("a.bin"), "AAAA");               // the file itself as it was
    EXPECT_EQ(read_text_file("a.bin.kiv-recovery"), "BAAA");  // the changes beside it
    EXPECT_EQ(temp_file_count(), 0);
    EXPECT_EQ(store.pocket_stream, nullptr);
}

TEST_F(LifecycleTest, ScriptEndKeepsNoRecovery) {
    start_screen();
    ASSERT_TRUE(load("a.bin", "AAAA"));
    type_key('4');
    type_key('2');
    hangup_cleanup(HANGUP_SCRIPT_END);
    EXPECT_EQ(read_text_file("a.bin"), "AAAA");
    EXPECT_FALSE(path_exists("a.bin.kiv-recovery"));
    EXPECT_EQ(temp_file_count(), 0);
    hangup_cleanup(HANGUP_SCRIPT_END);  // a second call finds nothing left to do
    EXPECT_EQ(temp_file_count(), 0);
}

}  // namespace
