// The text of a data line, the cursor placement of a jump and the line count, as tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common_editor/editor.h"
#include "store/store.h"
#include "view/view.h"

namespace {

using ViewTest = EditorTest;

// Lays bytes into the page at base as the page of a file of the given length.
void set_page(uint64_t base, const Bytes& bytes, uint64_t length, bool hex) {
    FileSlot* s = store.current;
    s->length = length;
    s->page_base = base;
    store.page_length = static_cast<uint16_t>(bytes.size());
    if (!bytes.empty()) {
        memcpy(store.page_buffer, bytes.data(), bytes.size());
    }
    s->flags = hex ? FLAG_HEX_NUMBERING : 0;
}

std::string formatted(uint64_t line) {
    char text[LINE_TEXT_SIZE];
    memset(text, 'x', sizeof text);
    format_line(line, text);
    return text;
}

// Pads the hex part to column 62 and appends the characters.
std::string line_of(const std::string& address_and_hex, const std::string& chars) {
    std::string s = address_and_hex;
    s.resize(62, ' ');
    return s + chars;
}

TEST_F(ViewTest, FormatLineEndOfFileMark) {
    start_bare();
    struct Case {
        Bytes bytes;
        uint64_t line;
        bool hex;
        std::string want;
    };
    const Bytes sixteen = {'0', '1', '2', '3', '4', '5', '6', '7',
                           '8', '9', ':', ';', '<', '=', '>', '?'};
    const Case cases[] = {
        // An empty file: the mark at the first hex cell and the first character cell.
        {{}, 0, true, line_of("  0000000   \x03", "\x03")},
        // Five bytes: the mark right after the fifth pair and the fifth character.
        {{'A', 'B', 'C', 'D', 'E'},
         0,
         true,
         line_of("  0000000   41 42 43 44 45 \x03", "ABCDE\x03")},
        // Sixteen bytes: a full first line, and a second holding only the address and marks.
        {sixteen, 0, true,
         line_of("  0000000   30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F ",
                 "0123456789:;<=>?")},
        {sixteen, 1, true, line_of("  0000010   \x03", "\x03")},
        {sixteen, 1, false, line_of("  0000016   \x03", "\x03")},
        // The character mapping: 00 blank, 07-0A code 1, the rest as they are.
        {{0x00, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0xFF},
         0,
         true,
         line_of("  0000000   00 06 07 08 09 0A 0B FF \x03",
                 std::string(" \x06\x01\x01\x01\x01\x0B\xFF\x03", 9))},
    };
    for (const Case& c : cases) {
        set_page(0, c.bytes, c.bytes.size(), c.hex);
        EXPECT_EQ(formatted(c.line), c.want) << "line " << c.line;
    }
}

TEST_F(ViewTest, FormatLineLargeAddressesKeepTheColumns) {
    start_bare();
    // Past 9999999 a decimal address takes eight digits; the hex field still starts at 12.
    set_page(10000000, {0xAA, 0xBB}, 10000002, false);
    EXPECT_EQ(formatted(625000), line_of("  10000000  AA BB \x03", "\xAA\xBB\x03"));
    set_page(9999984, {0x11}, 9999985, false);
    EXPECT_EQ(formatted(624999), line_of("  9999984   11 \x03", "\x11\x03"));
    // An eight-digit hex address does not push the bytes one column to the right.
    set_page(0x10000000, {0x01, 0x02}, 0x10000002, true);
    EXPECT_EQ(formatted(0x1000000), line_of("  10000000  01 02 \x03", "\x01\x02\x03"));
}

TEST_F(ViewTest, PlaceCursorAtPutsTheLineOnTheTenthRow) {
    start_bare();
    struct Case {
        uint64_t length, address, top, row, col;
    };
    const Case cases[] = {
        {1000, 500, 22, 9, 4},                          // 1F4 in a file of 63 lines
        {100, 5, 0, 0, 5},                              // within the first nine lines: its own row
        {1000, 999, 44, 18, 7},                         // the last screenful
        {1000, 0, 0, 0, 0},     {1000, 159, 0, 9, 15},  // line 9
        {1000, 160, 1, 9, 0},                           // line 10
        {303, 302, 0, 18, 14},                          // exactly 19 lines
        {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FileSlot* s = store.current;
        s->length = c.length;
        count_lines();
        s->top_line = 7;
        s->cursor_row = 3;
        s->cursor_col = 2;
        s->flags = FLAG_HEX_NUMBERING;  // character field, second digit
        place_cursor_at(c.address);
        EXPECT_EQ(s->top_line, c.top) << c.length << " " << c.address;
        EXPECT_EQ(s->cursor_row, c.row) << c.length << " " << c.address;
        EXPECT_EQ(s->cursor_col, c.col) << c.length << " " << c.address;
        EXPECT_EQ(cursor_address(), c.address);
        EXPECT_EQ(s->flags, FLAG_HEX_NUMBERING | FLAG_HIGH_NIBBLE) << "the field stays";
    }
}

TEST_F(ViewTest, CountLinesGivesTheEndOfFilePositionALine) {
    start_bare();
    const uint64_t cases[][2] = {
        {0, 1},
        {1, 1},
        {15, 1},
        {16, 2},
        {17, 2},
        {31, 2},
        {32, 3},
        {0xFFFFFFFEu, 0x10000000u},
        {0xFFFFFFFFu, 0x10000000u},
    };
    for (const auto& c : cases) {
        store.current->length = c[0];
        count_lines();
        EXPECT_EQ(store.current->line_count, c[1]) << c[0];
    }
}

TEST_F(ViewTest, DisplayCharMapsOnlyNulAndTheFourControls) {
    for (int b = 0; b < 256; ++b) {
        uint8_t want = b == 0 ? ' ' : (b >= 7 && b <= 10) ? 1 : static_cast<uint8_t>(b);
        EXPECT_EQ(display_char(static_cast<uint8_t>(b)), want) << b;
    }
}

}  // namespace
