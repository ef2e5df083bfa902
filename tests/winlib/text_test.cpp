// Text output: folding the position, the span rules (newline, wrap, blank tail), scrolling
// in at the bottom, centring, repeated characters, blanking and scrolling a window.
#include <cstdio>

#include "winlib_fixture.h"

namespace {

constexpr uint8_t COLOUR_DEFAULT = 0x17;  // logical attribute 1 on a colour screen

using TextTest = WinlibTest;

// A closed borderless window of rows x cols at screen row 2, column 10, on a screen of dots.
Window dotted_window(int rows, int cols) {
    // Dots go over the whole screen first, so a cell the library blanks can be told from a cell it
    // left alone.
    for (int r = 0; r < VIDEO_ROWS; ++r) {
        paint_cells(r, 0, VIDEO_COLS, '.');
    }
    Window wn;
    // Both ends of a range belong to the window, hence the -1: 3 rows by 7 columns give screen
    // rows 2 to 4 and columns 10 to 16. Without a border, the cells checked on the screen are the
    // window's own.
    window_init(&wn, 2, 2 + rows - 1, 10, 10 + cols - 1, 0, 0, &frame_none);
    return wn;
}

// Each case writes one text into a fresh window of 3 rows by 7 columns, then compares the cells,
// the write position left behind and the returned remainder. A row that is filled completely moves
// the position to column 0 of the next row, so "abcdefg" ends at 1,0 and not at 0,7.
TEST_F(TextTest, SpanRules) {
    struct Case {
        const char* what;
        uint16_t options;
        int col;  // start column (row 0)
        const char* text;
        const char* rows[3];  // the window's three rows of 7 cells afterwards
        // The row may be 3, one past the last row. That is how a full window looks: the 21 letters
        // that fit are written, the position is 3,0 and "dd" comes back.
        int row_after, col_after;
        const char* rest;  // what window_puts gives back (null: all written)
    };
    // With wrapping, a word that does not fit in the rest of the row moves down whole if a full
    // row can hold it: "abcdef" from column 3 has four cells left, so it goes to row 1.
    // "abcdefghij" at column 0 is longer than any row and is broken after seven letters.
    const uint16_t WRAP = WIN_WRAP;
    const uint16_t NONE = 0;
    // clang-format off
    const Case cases[] = {
        {"short text, tail blanked", WRAP, 0, "ab",
         {"ab     ", ".......", "......."}, 0, 2, nullptr},
        {"short text, no pad", WRAP | WIN_NOPAD, 0, "ab",
         {"ab.....", ".......", "......."}, 0, 2, nullptr},
        {"exactly w characters", WRAP, 0, "abcdefg",
         {"abcdefg", ".......", "......."}, 1, 0, nullptr},
        {"wrap at the blank", WRAP, 0, "abcd efgh",
         {"abcd   ", "efgh   ", "......."}, 1, 4, nullptr},
        {"no wrap: cut at the edge", NONE, 0, "abcd efgh",
         {"abcd ef", "gh     ", "......."}, 1, 2, nullptr},
        {"wrap, no pad", WRAP | WIN_NOPAD, 0, "abcd efgh",
         {"abcd ..", "efgh...", "......."}, 1, 4, nullptr},
        {"long word at column 0 broken", WRAP, 0, "abcdefghij",
         {"abcdefg", "hij    ", "......."}, 1, 3, nullptr},
        {"word at column 3 moves whole", WRAP, 3, "abcdef",
         {"...    ", "abcdef ", "......."}, 1, 6, nullptr},
        {"no wrap from column 3", NONE, 3, "abcdef",
         {"...abcd", "ef     ", "......."}, 1, 2, nullptr},
        {"full row then newline, wrap", WRAP, 0, "abcdefg\nxy",
         {"abcdefg", "xy     ", "......."}, 1, 2, nullptr},
        {"full row then newline, no wrap", NONE, 0, "abcdefg\nxy",
         {"abcdefg", "       ", "xy     "}, 2, 2, nullptr},
        {"only a newline", WRAP, 2, "\n", {"..     ", ".......", "......."}, 1, 0, nullptr},
        {"newline ends the row", WRAP, 0, "ab\ncd",
         {"ab     ", "cd     ", "......."}, 1, 2, nullptr},
        {"blanks after a full row skipped", WRAP, 0, "abcdefg   xy",
         {"abcdefg", "xy     ", "......."}, 1, 2, nullptr},
        {"tab after a full row skipped", WRAP, 0, "abcdefg\t xy",
         {"abcdefg", "xy     ", "......."}, 1, 2, nullptr},
        {"tab inside a row is a cell", WRAP, 0, "a\tb",
         {"a\tb    ", ".......", "......."}, 0, 3, nullptr},
        {"full row ending in a blank", WRAP, 0, "abc def ghi",
         {"abc def", "ghi    ", "......."}, 1, 3, nullptr},
        {"break after the last blank", WRAP, 0, "ab cdefgh",
         {"ab     ", "cdefgh ", "......."}, 1, 6, nullptr},
        {"text beyond the last row", WRAP, 0, "aaaaaaabbbbbbbcccccccdd",
         {"aaaaaaa", "bbbbbbb", "ccccccc"}, 3, 0, "dd"},
        {"empty text blanks the tail", WRAP, 4, "",
         {"....   ", ".......", "......."}, 0, 4, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window wn = dotted_window(3, 7);
        // Assigned and not or-ed in, so the case runs with exactly its own flags, whatever
        // window_init put there.
        wn.options = c.options;
        window_set_pos(0, c.col, &wn);
        const char* rest = window_puts(c.text, &wn);
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(screen_text(2 + r, 10, 7), c.rows[r]) << "row " << r;
        }
        // Columns 9 and 17 lie one cell outside 10 to 16. A span or a blanked tail that is one
        // cell too long would show here.
        EXPECT_EQ(screen_text(2, 9, 1), ".") << "left of the window";
        EXPECT_EQ(screen_text(2, 17, 1), ".") << "right of the window";
        EXPECT_EQ(wn.row, c.row_after);
        EXPECT_EQ(wn.col, c.col_after);
        if (c.rest == nullptr) {
            EXPECT_EQ(rest, nullptr);
        } else {
            // A failed ASSERT leaves the whole test, so the cases after this one would not run.
            // The EXPECT checks above let the loop go on.
            ASSERT_NE(rest, nullptr);
            EXPECT_STREQ(rest, c.rest);
        }
    }
}

// Attribute 35 is a number that is looked up, not the byte stored on the screen. Column 16 is the
// last cell of the blanked tail and must have the looked-up colour too, while column 17 lies
// outside and keeps its 0x5A.
TEST_F(TextTest, WrittenCellsAndBlankTailTakeTheWindowAttribute) {
    Window wn = dotted_window(1, 7);
    wn.attr = 35;  // colour 0x0A
    window_puts("ab", &wn);
    EXPECT_EQ(screen_attr(2, 10), 0x0A);
    EXPECT_EQ(screen_attr(2, 16), 0x0A);
    EXPECT_EQ(screen_attr(2, 17), 0x5A);
}

TEST_F(TextTest, TwoLettersOnAFullWidthRow) {
    paint_screen();
    Window wn;
    window_init(&wn, 0, 0, 0, 79, 0, 0, &frame_none);
    window_puts("ok", &wn);
    EXPECT_EQ(screen_text(0, 0, 80), "ok" + std::string(78, ' '));
    EXPECT_EQ(screen_attr(0, 79), COLOUR_DEFAULT);

    paint_screen();
    // Taken after the repaint and before the write, so it holds the 78 painted cells that
    // WIN_NOPAD must leave as they are.
    auto before = screen_text(0, 2, 78);
    wn.options |= WIN_NOPAD;
    // The first write left the position behind "ok". Without going back to 0,0 the second write
    // would start at column 2.
    window_set_pos(0, 0, &wn);
    window_puts("ok", &wn);
    EXPECT_EQ(screen_text(0, 0, 2), "ok");
    EXPECT_EQ(screen_text(0, 2, 78), before);
}

// Columns beyond the width carry over into rows: 0,9 becomes 1,2 because 9 = 1 * 7 + 2, and 0,20
// is still the last cell, 2,6. Negative values become 0. Whatever ends below the window becomes
// 3,0, as 1,14 does with 1 + 2 = 3.
TEST_F(TextTest, FoldingThePosition) {
    struct Case {
        int row, col;    // position given
        int row2, col2;  // position folded into a window of 3 rows by 7 columns
    };
    const Case cases[] = {
        {0, 0, 0, 0},  {0, 9, 1, 2}, {2, 6, 2, 6}, {-2, -3, 0, 0}, {0, 20, 2, 6},
        {1, 14, 3, 0}, {3, 0, 3, 0}, {2, 7, 3, 0}, {9, 4, 3, 0},
    };
    for (const Case& c : cases) {
        Window wn = dotted_window(3, 7);
        window_set_pos(c.row, c.col, &wn);
        int fits = window_fit_pos(&wn);
        // The expected return value follows from the folded row: 1 while it is one of the rows 0
        // to 2, 0 once it is 3.
        EXPECT_EQ(fits, c.row2 < 3 ? 1 : 0) << c.row << "," << c.col;
        EXPECT_EQ(wn.row, c.row2) << c.row << "," << c.col;
        EXPECT_EQ(wn.col, c.col2) << c.row << "," << c.col;
    }
}

// The write starts inside the window, so running out of rows does not scroll. The newline after
// "one" moves the position to 3,0 and "two" is handed back to the caller.
TEST_F(TextTest, WriteStartingOnTheLastRowDropsWhatDoesNotFit) {
    Window wn = dotted_window(3, 7);
    window_set_pos(2, 0, &wn);
    const char* rest = window_puts("one\ntwo", &wn);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "two");
    // Row 0 still shows its dots, which proves that nothing moved up.
    EXPECT_EQ(screen_text(2, 10, 7), ".......");
    EXPECT_EQ(screen_text(4, 10, 7), "one    ");
    EXPECT_EQ(wn.row, 3);
    EXPECT_EQ(wn.col, 0);
}

// A write that starts below the last row may scroll in at most scroll_lines rows. With 1, "r0"
// leaves, "one" takes the last row and "two" comes back; with 2 both lines fit. Zero and negative
// values scroll nothing and return the whole text.
TEST_F(TextTest, WriteStartingBelowScrollsInUpToScrollLinesRows) {
    struct Case {
        int scroll_lines;
        const char* rows[3];
        const char* rest;
    };
    const Case cases[] = {
        {1, {"r1     ", "r2     ", "one    "}, "two"},
        {2, {"r2     ", "one    ", "two    "}, nullptr},
        {0, {"r0     ", "r1     ", "r2     "}, "one\ntwo"},
        {-1, {"r0     ", "r1     ", "r2     "}, "one\ntwo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scroll_lines);
        Window wn = dotted_window(3, 7);
        // The newline at the end matters: it puts the position on row 3, below the window, which
        // is the state this test needs. The ASSERT checks it before the real write.
        window_puts("r0\nr1\nr2\n", &wn);
        ASSERT_EQ(wn.row, 3);
        wn.scroll_lines = static_cast<int16_t>(c.scroll_lines);
        const char* rest = window_puts("one\ntwo", &wn);
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(screen_text(2 + r, 10, 7), c.rows[r]);
        }
        if (c.rest == nullptr) {
            EXPECT_EQ(rest, nullptr);
        } else {
            ASSERT_NE(rest, nullptr);
            EXPECT_STREQ(rest, c.rest);
        }
        EXPECT_EQ(screen_text(1, 10, 7), ".......") << "nothing scrolled out of the window";
        EXPECT_EQ(screen_text(5, 10, 7), ".......");
    }
}

// Column -1 centres and an odd spare cell goes to the right: "ab" starts at (7 - 2) / 2 = 2.
// Column -2 aligns right, here at 7 - 2 = 5. Other negative columns count as 0, and a text wider
// than the window starts at column 0 and is cut.
TEST_F(TextTest, WriteAtCentresAndRightAligns) {
    struct Case {
        int col;
        const char* text;
        const char* row;  // row 1 of a window 7 wide afterwards (WIN_NOPAD)
    };
    const Case cases[] = {
        {-1, "ab", "..ab..."},         {-2, "ab", ".....ab"},         {-1, "abc", "..abc.."},
        {-1, "abcdefghij", "abcdefg"}, {-2, "abcdefghij", "abcdefg"}, {-3, "ab", "ab....."},
        {4, "ab", "....ab."},
    };
    for (const Case& c : cases) {
        Window wn = dotted_window(2, 7);
        // Without the blanked tail the dots stay on both sides of the text and show exactly where
        // it starts and ends.
        wn.options |= WIN_NOPAD;
        window_write_at(1, c.col, c.text, &wn);
        EXPECT_EQ(screen_text(3, 10, 7), c.row) << c.col << " " << c.text;
    }
    Window wn = dotted_window(2, 7);
    // A null text is accepted: nothing is written, not even a blanked tail, and null comes back.
    EXPECT_EQ(window_write_at(0, 0, nullptr, &wn), nullptr);
    EXPECT_EQ(screen_text(2, 10, 7), ".......");
}

TEST_F(TextTest, PrintfFormatsAndKeepsLongTexts) {
    Window wn;
    window_init(&wn, 0, 24, 0, 79, 0, 0, &frame_none);
    EXPECT_EQ(window_printf(&wn, " %1X|%04X|%07lu|%lX|%c|%s|%3d", 10u, 0x2Bu, 1234ul, 0xDEADBEEFul,
                            'q', "str", -5),
              1);
    // The formatted text has 34 characters. The five blanks after it belong to the tail that the
    // write clears.
    EXPECT_EQ(screen_text(0, 0, 39), " A|002B|0001234|DEADBEEF|q|str| -5     ");

    // A message far longer than one row keeps its end: 5 + 303 + 1 = 309 characters fill
    // rows 0-2 and 69 cells of row 3.
    std::string name(300, 'n');
    name += "END";
    // Wrapping is switched off so that the cells can be counted. With it, the long word would
    // start on a row of its own after "File " and end elsewhere.
    wn.options = 0;
    window_set_pos(0, 0, &wn);
    window_printf(&wn, "File %s!", name.c_str());
    // The 69 cells in row 3 are columns 0 to 68, so "END!" stands in 65 to 68 and column 69 is a
    // blank.
    EXPECT_EQ(screen_text(3, 64, 6), "nEND! ");
}

TEST_F(TextTest, RepeatRunsOnAcrossRowsAndStopsAtTheBottom) {
    paint_screen();
    Window wn;
    window_init(&wn, 10, 11, 0, 79, 0, 0, &frame_none);
    auto row9 = screen_text(9, 0, 80);
    auto row12 = screen_text(12, 0, 80);
    auto row10_start = screen_text(10, 0, 70);
    window_set_pos(0, 70, &wn);
    // From 0,70 there are 10 cells left in this row and 80 in the next. Of the 100 characters
    // asked for, 90 are written and the rest are dropped, which the return value 0 reports.
    EXPECT_EQ(window_repeat('x', 100, &wn), 0);
    EXPECT_EQ(screen_text(10, 0, 70), row10_start) << "a run blanks nothing else";
    EXPECT_EQ(screen_text(10, 70, 10), std::string(10, 'x'));
    EXPECT_EQ(screen_text(11, 0, 80), std::string(80, 'x'));
    EXPECT_EQ(screen_text(9, 0, 80), row9);
    EXPECT_EQ(screen_text(12, 0, 80), row12);
    EXPECT_EQ(screen_attr(11, 5), COLOUR_DEFAULT);
    EXPECT_EQ(wn.row, 2);

    window_set_pos(1, 70, &wn);
    // The run ends exactly in the last cell. Everything fitted, so the result is 1, although the
    // position now lies below the window and the next window_putc gets 0.
    EXPECT_EQ(window_repeat('y', 10, &wn), 1) << "the last cell is written";
    EXPECT_EQ(screen_text(11, 70, 10), std::string(10, 'y'));
    EXPECT_EQ(window_putc('z', &wn), 0) << "nothing fits below the window";
    EXPECT_EQ(screen_text(12, 0, 80), row12);
    // Nothing to write counts as success, even with the position below the window. A negative
    // count is treated the same way and leaves the cell alone.
    EXPECT_EQ(window_repeat('z', 0, &wn), 1);
    window_set_pos(0, 0, &wn);
    uint8_t first = screen_char(10, 0);
    EXPECT_EQ(window_repeat('z', -4, &wn), 1);
    EXPECT_EQ(screen_char(10, 0), first);

    window_set_pos(0, 1, &wn);
    // A code above 127 has to arrive in the cell unchanged, so it must not be sign-extended on the
    // way.
    EXPECT_EQ(window_putc(0xC4, &wn), 1);
    EXPECT_EQ(screen_char(10, 1), 0xC4);
    EXPECT_EQ(wn.col, 2);
}

TEST_F(TextTest, ClearBlanksTheInsideOnly) {
    paint_screen();
    Window wn;
    window_init(&wn, 3, 7, 3, 12, 0, 0, &frame_single);
    wn.attr = 26;
    ASSERT_EQ(window_open(&wn), 1);
    window_puts("text", &wn);
    // Moved away from 0,0 on purpose, so that the checks below show window_clear resetting the
    // position.
    window_set_pos(2, 3, &wn);
    window_clear(&wn);
    EXPECT_EQ(wn.row, 0);
    EXPECT_EQ(wn.col, 0);
    // The border takes columns 3 and 12, which leaves the eight cells 4 to 11 for the inside.
    EXPECT_EQ(screen_text(4, 4, 8), std::string(8, ' '));
    EXPECT_EQ(screen_attr(4, 4), 0x1F);
    EXPECT_EQ(screen_char(4, 3), 0xB3) << "the border stays";
}

// Fills a window of 4 rows by 5 columns with the rows "r0".."r3".
Window numbered_window() {
    Window wn = dotted_window(4, 5);
    // There is no newline after "r3", so the position stays on the last row.
    window_puts("r0\nr1\nr2\nr3", &wn);
    return wn;
}

// The write position travels with the text: up subtracts n from the row and down adds it, limited
// to 0 and to 4, one below the last row. For example, 3 down from row 2 gives 4, not 5. A count of
// 0 or of at least the height blanks the window and sets column 0, at row 0 for up and row 4 for
// down.
TEST_F(TextTest, ScrollUpAndDown) {
    struct Case {
        int n, dir;
        int row, col;  // position before
        const char* rows[4];
        int row2, col2;  // position after
    };
    const Case cases[] = {
        {1, SCROLL_UP, 2, 3, {"r1   ", "r2   ", "r3   ", "     "}, 1, 3},
        {2, SCROLL_UP, 1, 1, {"r2   ", "r3   ", "     ", "     "}, 0, 1},
        {1, SCROLL_DOWN, 0, 2, {"     ", "r0   ", "r1   ", "r2   "}, 1, 2},
        {3, SCROLL_DOWN, 2, 4, {"     ", "     ", "     ", "r0   "}, 4, 4},
        {1, SCROLL_DOWN, 3, 2, {"     ", "r0   ", "r1   ", "r2   "}, 4, 2},
        {0, SCROLL_UP, 2, 2, {"     ", "     ", "     ", "     "}, 0, 0},
        {4, SCROLL_UP, 2, 2, {"     ", "     ", "     ", "     "}, 0, 0},
        {9, SCROLL_DOWN, 2, 2, {"     ", "     ", "     ", "     "}, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + (c.dir == SCROLL_UP ? " up" : " down"));
        Window wn = numbered_window();
        // Changed after the rows were written, so the blanks of the scroll have to work with
        // another attribute than the text.
        wn.attr = 26;
        window_set_pos(c.row, c.col, &wn);
        EXPECT_EQ(window_scroll(c.n, c.dir, &wn), 1);
        for (int r = 0; r < 4; ++r) {
            EXPECT_EQ(screen_text(2 + r, 10, 5), c.rows[r]) << "row " << r;
        }
        EXPECT_EQ(screen_text(1, 10, 5), ".....");
        EXPECT_EQ(screen_text(6, 10, 5), ".....");
        EXPECT_EQ(screen_text(2, 15, 1), ".");
        EXPECT_EQ(wn.row, c.row2);
        EXPECT_EQ(wn.col, c.col2);
    }
    // Rows scrolled in take the window's attribute; moved rows keep theirs.
    Window wn = numbered_window();
    wn.attr = 26;
    window_scroll(1, SCROLL_UP, &wn);
    EXPECT_EQ(screen_attr(5, 10), 0x1F);
    EXPECT_EQ(screen_attr(2, 10), COLOUR_DEFAULT);
}

}  // namespace
