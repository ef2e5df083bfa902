// The key script language of --keys.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"

namespace {

// Checks how the text of a key script becomes key codes, mostly by tables of text and expected
// result. Good scripts must return 0 and match code for code; bad ones must return 1 with a
// message that contains the offending piece. A size token puts its numbers among the keys, whereas
// paste, click and wheel tokens put a code there and their data in a separate list of events, in
// the same order. The last test reads script text from a file, which is a step apart from parsing.
struct ScriptCase {
    const char* text;
    std::vector<int16_t> keys;
};

TEST(ScriptParseTest, TokensGiveTheirKeys) {
    // Quoted text gives one code for each character, not for each UTF-8 byte: the four letters of
    // Файл are eight bytes but four CP866 codes. A size takes three entries, so whoever walks the
    // keys must step over the two numbers after the mark; 132 and 50 there are not keys.
    const ScriptCase cases[] = {
        {"Esc Enter Tab Shift-Tab Backspace Space", {27, 13, 9, -15, 8, 32}},
        {"Up Down Left Right Home End PgUp PgDn Ins Del",
         {-72, -80, -75, -77, -71, -79, -73, -81, -82, -83}},
        {"Ctrl-Home Ctrl-End Ctrl-Left Ctrl-Right", {-119, -117, -115, -116}},
        {"F1 F5 F10 Shift-F1 Shift-F5 Shift-F10", {-59, -63, -68, -84, -88, -93}},
        {"Alt-Q Alt-P Alt-A Alt-L Alt-Z Alt-M Alt-X Alt-H Alt-D",
         {-16, -25, -30, -38, -44, -50, -45, -35, -32}},
        {"Ctrl-A Ctrl-D Ctrl-Z", {1, 4, 26}},
        {"Alt-< Alt-> Alt-N", {-51, -52, -49}},
        {"\"ab 1\"", {'a', 'b', ' ', '1'}},
        {"\"Файл\"", {0x94, 0xA0, 0xA9, 0xAB}},
        {"\"ёЁя\"", {0xF1, 0xF0, 0xEF}},
        {"\"a\\\"b\\\\c\"", {'a', '"', 'b', '\\', 'c'}},
        {"\"\"", {}},
        {"#-59 #65 #+7 #255 #-255", {-59, 65, 7, 255, -255}},
        {"  \n\tEsc\r\n\n  F2  ", {27, -60}},
        // A control code's picture is that character (a wide key), not the control key.
        {"\"╔═╗\" \"☺§\"", {0xC9, 0xCD, 0xBB, 0x263A + 0x80, 0xA7 + 0x80}},
        // Characters CP866 lacks are wide keys: the character + 0x80.
        {"\"é€„\"", {0xE9 + 0x80, 0x20AC + 0x80, 0x201E + 0x80}},
        {"\"中\"", {0x4E2D + 0x80}},
        {"", {}},
        // A size change is a mark and the size, in the place of the token.
        {"Esc Size:132x50 F1", {27, SCRIPT_SIZE_MARK, 132, 50, -59}},
        {"Size:80x24 Size:1024x512", {SCRIPT_SIZE_MARK, 80, 24, SCRIPT_SIZE_MARK, 1024, 512}},
    };
    for (const ScriptCase& c : cases) {
        std::vector<int16_t> keys;
        std::string error;
        EXPECT_EQ(script_parse(c.text, &keys, &error), 0) << c.text << ": " << error;
        EXPECT_EQ(keys, c.keys) << c.text;
    }
}

// Names are matched with their case, function keys stop at F10, and a # number must lie in
// -255..255 and not be 0. A quoted string has to be closed and followed by a blank or the end of
// the script.
TEST(ScriptParseTest, BadTokensAreNamed) {
    struct BadCase {
        const char* text;
        const char* named;  // what the message must contain
    };
    // The wide-key limit comes from int16_t: U+7F7F + 0x80 is 0x7FFF, the largest value it holds.
    // In typed text a backslash may stand only before a quote or another backslash, so \n is
    // refused here although Paste takes it.
    const BadCase cases[] = {
        {"Esc Foo Enter", "Foo"},
        {"esc", "esc"},
        {"F11", "F11"},
        {"F0", "F0"},
        {"Shift-F11", "Shift-F11"},
        {"Alt-1", "Alt-1"},
        {"Ctrl-a", "Ctrl-a"},
        {"#0", "#0"},
        {"#256", "#256"},
        {"#-256", "#-256"},
        {"#12x", "#12x"},
        {"#", "#"},
        {"\"abc", "\"abc"},
        {"\"abc\"Enter", "\"abc\"Enter"},
        {"\"a\\nb\"", "\\n"},
        {"Size:79x25", "Size:79x25"},
        {"Size:80x23", "Size:80x23"},
        {"Size:1025x40", "Size:1025x40"},
        {"Size:80x513", "Size:80x513"},
        {"Size:80", "Size:80"},
        {"Size:80x", "Size:80x"},
        {"Size:x25", "Size:x25"},
        {"Size:80X25", "Size:80X25"},
        {"Size:+80x25", "Size:+80x25"},
        {"Size:80x25x1", "Size:80x25x1"},
        {"Size:0000000080x25", "Size:0000000080x25"},
        {"size:80x25", "size:80x25"},
        {"\"😀\"", "😀"},  // beyond the wide keys (U+7F7F)
        {"\"\xff\"", "\xff"},
    };
    for (const BadCase& c : cases) {
        std::vector<int16_t> keys;
        std::string error;
        EXPECT_EQ(script_parse(c.text, &keys, &error), 1) << c.text;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.text << " -> " << error;
    }
}

// Both ends of each range are good: 80 to 1024 columns and 24 to 512 rows, with one step outside
// refused. Short leading zeros pass (080x025), but signs and blanks do not, nor does a number too
// long for an int.
TEST(ScriptParseTest, DisplaySizesFromTheSmallestToTheLargest) {
    struct SizeCase {
        const char* text;
        bool ok;
        int cols;
        int rows;
    };
    const SizeCase cases[] = {
        {"80x25", true, 80, 25},   {"80x24", true, 80, 24},
        {"132x50", true, 132, 50}, {"1024x512", true, 1024, 512},
        {"080x025", true, 80, 25}, {"79x25", false, 0, 0},
        {"80x23", false, 0, 0},    {"1025x25", false, 0, 0},
        {"80x513", false, 0, 0},   {"", false, 0, 0},
        {"x", false, 0, 0},        {"80 x25", false, 0, 0},
        {"-80x25", false, 0, 0},   {"99999999999x25", false, 0, 0},
    };
    for (const SizeCase& c : cases) {
        int cols = 0;
        int rows = 0;
        EXPECT_EQ(parse_display_size(c.text, &cols, &rows), c.ok) << c.text;
        // The outputs are compared for good sizes only; what a refused text leaves in them is not
        // part of the contract tested here.
        if (c.ok) {
            EXPECT_EQ(cols, c.cols) << c.text;
            EXPECT_EQ(rows, c.rows) << c.text;
        }
    }
}

// The doubled backslashes reach the parser as single ones, so it is the parser that turns \n, \t
// and \" into characters.
TEST(ScriptParseTest, EventTokensCarryTheirData) {
    std::vector<int16_t> keys;
    std::vector<InputEvent> events;
    std::string error;
    ASSERT_EQ(script_parse("Right Paste\"a 1\\n中\\t\\\"\" Click:4,12 WheelUp WheelDown "
                           "Paste\"\" Click:24,79 \"x\"",
                           &keys, &error, &events),
              0)
        << error;
    // Eight codes but six events: Right and "x" are plain keys and have none. The n-th event code
    // belongs to events[n - 1], and the wheel turns take a place too, which is why the empty paste
    // is events[4].
    EXPECT_EQ(keys, (std::vector<int16_t>{-77, EVENT_PASTE, EVENT_CLICK, EVENT_WHEEL_UP,
                                          EVENT_WHEEL_DOWN, EVENT_PASTE, EVENT_CLICK, 'x'}));
    // Stops the test on a wrong count, since the lines below index the list.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].text, U"a 1\r中\t\"");  // \n is the line end a terminal sends
    // Click gives the row first, then the column, unlike Size, which gives columns first.
    EXPECT_EQ(events[1].row, 4);
    EXPECT_EQ(events[1].col, 12);
    EXPECT_EQ(events[4].text, U"");
    EXPECT_EQ(events[5].row, 24);
    EXPECT_EQ(events[5].col, 79);
}

// A click needs exactly two unsigned numbers. For a bad escape inside a paste the message must
// show the escape itself, \x, not just the token.
TEST(ScriptParseTest, BadEventTokensAreNamed) {
    struct BadCase {
        const char* text;
        const char* named;
    };
    const BadCase cases[] = {
        {"Click:4", "Click:4"},       {"Click:a,1", "Click:a,1"}, {"Click:1,2,3", "Click:1,2,3"},
        {"Click:-1,2", "Click:-1,2"}, {"Paste\"abc", "Paste"},    {"Paste\"a\\x\"", "\\x"},
        {"Wheelup", "Wheelup"},
    };
    for (const BadCase& c : cases) {
        std::vector<int16_t> keys;
        std::vector<InputEvent> events;
        std::string error;
        EXPECT_EQ(script_parse(c.text, &keys, &error, &events), 1) << c.text;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.text << " -> " << error;
    }
    // Where no events can go, an event token is refused too.
    std::vector<int16_t> keys;
    std::string error;
    // The same token parses in the test above, where a list of events is passed; without one its
    // data would have nowhere to go.
    EXPECT_EQ(script_parse("WheelUp", &keys, &error), 1);
    EXPECT_NE(error.find("WheelUp"), std::string::npos);
}

TEST(ScriptParseTest, ReadsAFileAndReportsAMissingOne) {
    char dir[] = "/tmp/kiv_script_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/s.keys";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("Right \"x\"\nEsc\n", f);
    std::fclose(f);
    std::string text;
    std::string error;
    ASSERT_EQ(script_read(path.c_str(), &text, &error), 0) << error;
    // The text comes back as it stands in the file, line feeds included; script_parse is what
    // treats them as blanks between tokens.
    EXPECT_EQ(text, "Right \"x\"\nEsc\n");
    std::string missing = std::string(dir) + "/none.keys";
    EXPECT_EQ(script_read(missing.c_str(), &text, &error), 1);
    EXPECT_NE(error.find("none.keys"), std::string::npos);
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
