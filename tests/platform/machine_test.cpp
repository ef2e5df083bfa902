// The memory backend, the screen dumps and CP866.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/cp866.h"
#include "platform/platform.h"

namespace {

class MachineTest : public ::testing::Test {
   protected:
    void SetUp() override {
        platform_reset();
        platform.backend = PLATFORM_MEMORY;
    }
    // Puts CP866 text on the screen at (row, col) in attribute attr.
    void put(int row, int col, const char* text, uint8_t attr) {
        for (int i = 0; text[i] != 0; ++i) {
            platform.video[(row * VIDEO_COLS + col + i) * 2] = static_cast<uint8_t>(text[i]);
            platform.video[(row * VIDEO_COLS + col + i) * 2 + 1] = attr;
        }
    }
};

// Line n of a dump (0-based), without its line feed.
std::string dump_line(const std::string& dump, int n) {
    size_t start = 0;
    for (int i = 0; i < n; ++i) {
        start = dump.find('\n', start) + 1;
    }
    return dump.substr(start, dump.find('\n', start) - start);
}

TEST_F(MachineTest, ResetGivesABlankScreenAndTheUnderlineCursor) {
    platform.video[0] = 'x';
    platform.video[VIDEO_BYTES - 1] = 0x4F;
    platform.cursor_row = 7;
    platform.cursor_shape = 0x0007;
    platform.beeps = 3;
    platform.fake_disk_free = 100;
    platform_set_size(132, 50);
    platform_push_key('a');
    platform_reset();
    for (int i = 0; i < VIDEO_BYTES; i += 2) {
        ASSERT_EQ(platform.video[i], 0x20) << i;
        ASSERT_EQ(platform.video[i + 1], 0x07) << i;
    }
    EXPECT_EQ(platform.cursor_row, 0);
    EXPECT_EQ(platform.cursor_col, 0);
    EXPECT_EQ(platform.cursor_shape, 0x0607);
    EXPECT_EQ(platform.beeps, 0u);
    EXPECT_EQ(platform.fake_disk_free, -1);
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(video_base(), platform.video);
    EXPECT_EQ(bios_video_mode(), VIDEO_MODE_COLOUR);
    EXPECT_EQ(bios_video_rows(), VIDEO_ROWS) << "the memory backend's screen is 80x25";
    EXPECT_EQ(platform.display_cols, VIDEO_COLS);
}

TEST_F(MachineTest, KeysComeBackAsBiosWordsThenEsc) {
    platform_push_key('a');
    platform_push_key(0xE0);  // р: a character code above 127 stays a character
    platform_push_key(-59);   // F1
    platform_push_key(-119);  // Ctrl-Home
    EXPECT_TRUE(bios_key_ready());
    EXPECT_EQ(bios_key_wait(), 0x0061);
    EXPECT_EQ(bios_key_wait(), 0x00E0);
    EXPECT_EQ(bios_key_wait(), 59 << 8);
    EXPECT_EQ(bios_key_wait(), 119 << 8);
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(bios_key_wait(), 27);
    EXPECT_EQ(bios_key_wait(), 27);
    EXPECT_EQ(platform.keys_exhausted, 2);
}

TEST_F(MachineTest, CursorAndSpeaker) {
    bios_set_cursor_pos(24, 79);
    bios_set_cursor_shape(0x0407);
    int row = -1;
    int col = -1;
    bios_get_cursor_pos(&row, &col);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(col, 79);
    EXPECT_EQ(platform.cursor_shape, 0x0407);
    speaker_tone();
    speaker_tone();
    EXPECT_EQ(platform.beeps, 2u);
    EXPECT_TRUE(bios_ega_active());
}

TEST_F(MachineTest, TicksMoveOnWithoutWaiting) {
    uint32_t first = bios_tick_count();
    uint32_t second = bios_tick_count();
    EXPECT_GT(second, first);
    platform_sleep_ms(100000);  // returns at once off the terminal
}

TEST_F(MachineTest, ScreenDumpShowsGlyphsAndTheCursorLine) {
    put(0, 0, CP("Файл=ёЁ"), 0x17);
    put(1, 0, "\xC9\xCD\xBB\xBA\xC8\xBC\xB0\xDB", 0x1F);
    put(2, 0, "\x01\x03\x10\x11\x18\x19\x7F?|", 0x07);
    platform.video[(2 * VIDEO_COLS + 7) * 2] = 0x00;  // code 0 shows as a blank
    bios_set_cursor_pos(3, 12);
    speaker_tone();
    std::string dump = dump_screen_text();
    EXPECT_EQ(dump_line(dump, 0), "Файл=ёЁ" + std::string(73, ' '));
    EXPECT_EQ(dump_line(dump, 1), "╔═╗║╚╝░█" + std::string(72, ' '));
    EXPECT_EQ(dump_line(dump, 2), "☺♥►◄↑↓⌂ |" + std::string(71, ' '));
    EXPECT_EQ(dump_line(dump, 24), std::string(80, ' '));
    EXPECT_EQ(dump_line(dump, 25), "cursor=3,12 shape=line beeps=1");
    // 25 screen lines and the cursor line, each ending in a line feed.
    int lines = 0;
    for (char c : dump) {
        lines += c == '\n';
    }
    EXPECT_EQ(lines, 26);
    EXPECT_EQ(dump.back(), '\n');

    bios_set_cursor_pos(CURSOR_HIDDEN_ROW, 0);
    bios_set_cursor_shape(0x0007);
    EXPECT_EQ(dump_line(dump_screen_text(), 25), "cursor=25,0 shape=block beeps=1");
}

TEST_F(MachineTest, CursorShapeNames) {
    struct Case {
        uint16_t shape;
        const char* name;
    };
    const Case cases[] = {
        {0x0607, "line"}, {0x0B0C, "line"}, {0x0007, "block"}, {0x030C, "block"}, {0x0407, "half"},
        {0x070C, "half"}, {0x0003, "top"},  {0x0004, "top"},   {0x0107, "top"},   {0x2000, "2000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cursor_shape_name(c.shape), c.name) << std::hex << c.shape;
    }
}

TEST_F(MachineTest, AttributeDumpIsUpperCaseHex) {
    put(0, 0, "ab", 0x1F);
    put(24, 79, "z", 0xAE);
    std::string dump = dump_attr_text();
    EXPECT_EQ(dump.size(), 25u * 161u);
    EXPECT_EQ(dump_line(dump, 0).substr(0, 6), "1F1F07");
    EXPECT_EQ(dump_line(dump, 0).size(), 160u);
    EXPECT_EQ(dump_line(dump, 24).substr(156), "07AE");
}

TEST(Cp866Test, EveryCodeRoundTripsThroughItsGlyph) {
    for (int code = 1; code < 256; ++code) {
        char32_t glyph = cp866_glyph(static_cast<uint8_t>(code));
        EXPECT_EQ(cp866_from_unicode(glyph), code) << code;
        // And through UTF-8.
        char bytes[4];
        int n = utf8_encode(glyph, bytes);
        char32_t back = 0;
        EXPECT_EQ(utf8_decode(bytes, static_cast<size_t>(n), &back), n);
        EXPECT_EQ(back, glyph) << code;
    }
    EXPECT_EQ(cp866_glyph(0), U' ');
    EXPECT_EQ(cp866_from_unicode(U' '), 0x20);
    EXPECT_EQ(cp866_from_unicode(U'€'), -1);
    EXPECT_EQ(cp866_from_unicode(1), -1);  // a control character is no glyph
}

TEST(Cp866Test, MalformedUtf8GivesTheReplacementCharacter) {
    char32_t ch;
    EXPECT_EQ(utf8_decode("\xD0", 1, &ch), 1);
    EXPECT_EQ(ch, 0xFFFDu);
    EXPECT_EQ(utf8_decode("\xFF"
                          "a",
                          2, &ch),
              1);
    EXPECT_EQ(ch, 0xFFFDu);
    EXPECT_EQ(utf8_decode("\xC0\x80", 2, &ch), 2);  // an overlong zero
    EXPECT_EQ(ch, 0xFFFDu);
    EXPECT_EQ(utf8_decode("\xE2\x95"
                          "x",
                          3, &ch),
              2);
    EXPECT_EQ(ch, 0xFFFDu);
}

}  // namespace

namespace {

int resizes = 0;
void count_resize() {
    ++resizes;
}

// The display's size: the screen takes its rows (at least 25, at most VIDEO_ROWS_MAX), the
// editor hears of a change of rows only, and rows that come into sight are blank.
TEST_F(MachineTest, TheScreenTakesTheDisplaysRows) {
    resizes = 0;
    platform.resized = count_resize;
    struct Case {
        int cols, rows;     // the display
        int video_rows;     // the screen
        int display_cols;   // the dump's width
        int resizes_after;  // calls of platform.resized so far
    };
    const Case cases[] = {
        {80, 25, 25, 80, 0},
        {80, 24, 25, 80, 0},
        {132, 25, 25, 132, 0},
        {132, 50, 50, 132, 1},
        {100, 50, 50, 100, 1},
        {80, 40, 40, 80, 2},
        {80, 600, VIDEO_ROWS_MAX, 80, 3},
        {2000, 25, 25, DISPLAY_COLS_MAX, 4},
    };
    for (const Case& c : cases) {
        platform_set_size(c.cols, c.rows);
        EXPECT_EQ(platform.video_rows, c.video_rows) << c.cols << "x" << c.rows;
        EXPECT_EQ(bios_video_rows(), c.video_rows);
        EXPECT_EQ(platform.display_cols, c.display_cols) << c.cols << "x" << c.rows;
        EXPECT_EQ(resizes, c.resizes_after) << c.cols << "x" << c.rows;
    }

    // Rows written on a tall screen, then out of sight, come back blank.
    platform_set_size(80, 40);
    put(39, 0, "left over", 0x4F);
    platform_set_size(80, 25);
    put(24, 0, "kept", 0x1F);
    platform_set_size(80, 40);
    EXPECT_EQ(platform.video[video_offset(39, 0)], ' ');
    EXPECT_EQ(platform.video[video_offset(39, 0) + 1], 0x07);
    EXPECT_EQ(platform.video[video_offset(24, 0)], 'k') << "rows in sight are the editor's";
}

// On a display wider and taller than the classic screen the dumps have its size: the 80
// columns of the screen, then blanks in attribute 07.
TEST_F(MachineTest, DumpsHaveTheDisplaysSize) {
    platform_set_size(132, 50);
    put(0, 0, "top", 0x1F);
    put(49, 79, "z", 0xAE);
    bios_set_cursor_pos(50, 0);  // hidden: one row below the screen
    std::string dump = dump_screen_text();
    EXPECT_EQ(dump_line(dump, 0), "top" + std::string(129, ' '));
    EXPECT_EQ(dump_line(dump, 49), std::string(79, ' ') + "z" + std::string(52, ' '));
    EXPECT_EQ(dump_line(dump, 50), "cursor=50,0 shape=line beeps=0");
    EXPECT_EQ(dump_line(dump, 51), "");
    std::string attrs = dump_attr_text();
    EXPECT_EQ(attrs.size(), 50u * 265u);
    EXPECT_EQ(dump_line(attrs, 49).substr(156, 8), "07AE0707");
    EXPECT_EQ(dump_line(attrs, 49).size(), 264u);

    // At 80x24 the emulated screen keeps its 25 rows.
    platform_set_size(80, 24);
    EXPECT_EQ(dump_attr_text().size(), 25u * 161u);
}

}  // namespace
