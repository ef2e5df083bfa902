// The script backend's run: keys in order, then the dumps and the hangup when they run out;
// SIGTERM noticed at the next key wait. Each run ends the process, so it runs in a child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace {

// Runs the script backend to the end of its process and checks what is left behind: the exit
// status, stderr and the dump files. The fixture makes a temporary directory, EXPECT_EXIT runs a
// helper in a child, and the parent then reads the dumps the child wrote there. Helpers exit with
// 96 to 99 when a step goes wrong, so the status tells which one. report_hangup prints its reason
// on stderr, where EXPECT_EXIT matches it.
void report_hangup(int reason) {
    std::fprintf(stderr, "hangup %d\n", reason);
}

class ScriptBackendTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // mkdtemp fills in the six X's in place, so the path has to sit in a writable array.
        std::strcpy(dir_, "/tmp/kiv_script_run_XXXXXX");
        ASSERT_NE(mkdtemp(dir_), nullptr);
        screen_ = std::string(dir_) + "/screen";
        attrs_ = std::string(dir_) + "/attrs";
    }
    void TearDown() override {
        std::remove(screen_.c_str());
        std::remove(attrs_.c_str());
        // rmdir takes only an empty directory, so both dumps go first; removing one that was never
        // written just fails, and the result is ignored.
        rmdir(dir_);
    }
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    char dir_[64];
    std::string screen_;
    std::string attrs_;
};

// Takes the script's keys, writes 'A' + key count on the screen, then waits once more.
[[noreturn]] void run_script(const int16_t* keys, int count, const char* screen,
                             const char* attrs) {
    ScriptOptions options = {keys, count, screen, attrs, 0, 0};
    if (platform_start(PLATFORM_SCRIPT, false, &options) != 0) {
        std::exit(99);
    }
    platform.hangup = report_hangup;
    for (int i = 0; i < count; ++i) {
        uint16_t word = bios_key_wait();
        // A nonzero low byte is a character, otherwise the high byte is an extended key: 0x3B00
        // gives -59, while 0x00A0 stays 160. Wide keys do not fit this decoding, so keep them out
        // of these scripts.
        int16_t key = (word & 0xFF) != 0 ? static_cast<int16_t>(word & 0xFF)
                                         : static_cast<int16_t>(-(word >> 8));
        if (key != keys[i]) {
            std::exit(98);
        }
    }
    platform.video[0] = 'O';
    platform.video[1] = 0x4E;
    platform.video[2] = 0x8F;  // П
    bios_set_cursor_pos(2, 5);
    speaker_tone();
    bios_key_wait();  // the script has run out here
    std::exit(97);
}

TEST_F(ScriptBackendTest, RunsOutWithDumpsAndHangup) {
    static const int16_t keys[] = {'a', -59, 0xA0, -119};
    EXPECT_EXIT(run_script(keys, 4, screen_.c_str(), attrs_.c_str()), ::testing::ExitedWithCode(0),
                "hangup 0");
    std::string screen = contents(screen_);
    EXPECT_EQ(screen.substr(0, screen.find('\n')), "OП" + std::string(78, ' '));
    EXPECT_NE(screen.find("\ncursor=2,5 shape=line beeps=1\n"), std::string::npos) << screen;
    std::string attrs = contents(attrs_);
    // Two hex digits a cell: 4E was set for the first, and the next two keep the blank screen's
    // 07, as only the character of the second was written.
    EXPECT_EQ(attrs.substr(0, 6), "4E0707");
    EXPECT_EQ(attrs.size(), 25u * 161u);
}

// With a count of 0 the key loop is skipped, but the cursor still moves before the wait, hence
// cursor=2,5 in the dump.
TEST_F(ScriptBackendTest, AnEmptyScriptEndsAtTheFirstWait) {
    EXPECT_EXIT(run_script(nullptr, 0, screen_.c_str(), nullptr), ::testing::ExitedWithCode(0),
                "hangup 0");
    EXPECT_NE(contents(screen_).find("cursor=2,5"), std::string::npos);
}

TEST_F(ScriptBackendTest, ADumpThatCannotBeCreatedStopsTheStart) {
    std::string bad = std::string(dir_) + "/no/such/screen";
    ScriptOptions options = {nullptr, 0, bad.c_str(), nullptr, 0, 0};
    EXPECT_EXIT(std::exit(platform_start(PLATFORM_SCRIPT, false, &options)),
                ::testing::ExitedWithCode(1), "cannot create");
}

[[noreturn]] void terminate_at_key_wait() {
    static const int16_t keys[] = {'x', 'y'};
    ScriptOptions options = {keys, 2, nullptr, nullptr, 0, 0};
    platform_start(PLATFORM_SCRIPT, false, &options);
    platform.hangup = report_hangup;
    // Both keys are still unread, so the hangup at the wait can only come from the signal: reason
    // 15, status 128 + 15 = 143.
    raise(SIGTERM);  // noted by the handler, acted on at the key wait
    bios_key_wait();
    std::exit(97);
}

TEST_F(ScriptBackendTest, TermSignalHangsUpAtTheKeyWait) {
    EXPECT_EXIT(terminate_at_key_wait(), ::testing::ExitedWithCode(128 + SIGTERM), "hangup 15");
}

[[noreturn]] void exit_by_itself(const char* screen) {
    static const int16_t keys[] = {'x'};
    ScriptOptions options = {keys, 1, screen, nullptr, 0, 0};
    platform_start(PLATFORM_SCRIPT, true, &options);
    if (bios_video_mode() != VIDEO_MODE_MONO) {
        std::exit(96);
    }
    platform.video[0] = 'E';
    platform_exit(3);
}

// The script's one key is never read, so this dump comes from platform_exit and not from the
// script running out; the status 3 passes through.
TEST_F(ScriptBackendTest, AnEditorThatEndsByItselfDumpsItsScreen) {
    EXPECT_EXIT(exit_by_itself(screen_.c_str()), ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(contents(screen_).substr(0, 2), "E ");
}

}  // namespace
