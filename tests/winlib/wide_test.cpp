// The Unicode overlay of the cells: a character CP866 lacks stays with its cell while the
// library moves, keeps and puts back cells, and goes when the cell is written again.
#include "winlib_fixture.h"

namespace {

class WideTest : public WinlibTest {};

char32_t wide_at(int row, int col) {
    return platform.video_wide[row * VIDEO_COLS + col];
}

// A full-width window of rows top..bottom, no border.
Window plain_window(int top, int bottom, bool keep) {
    Window w;
    window_init(&w, top, bottom, 0, VIDEO_COLS - 1, 0, 0, &frame_none);
    w.save_under = keep ? 1 : 0;
    w.options |= WIN_NOPAD;
    return w;
}

}  // namespace

TEST_F(WideTest, APutWideCellShowsInTheDumpAndAWriteOverItClearsIt) {
    Window w = plain_window(2, 4, false);
    window_open(&w);
    window_set_pos(1, 5, &w);
    EXPECT_EQ(window_put_wide('?', 0x20AC, &w), 1);
    EXPECT_EQ(wide_at(3, 5), 0x20ACu);
    EXPECT_EQ(screen_char(3, 5), '?');
    EXPECT_EQ(w.col, 6) << "the write position moves on as for window_putc";
    std::string dump = dump_screen_text();
    EXPECT_EQ(dump.find('?'), std::string::npos) << "the dump shows the character, not its code";
    EXPECT_NE(dump.find("\xE2\x82\xAC"), std::string::npos) << "the dump shows the euro sign";
    // Text, a fill and a blank all write the code alone.
    window_write_at(1, 5, "x", &w);
    EXPECT_EQ(wide_at(3, 5), 0u);
    window_set_pos(1, 6, &w);
    window_put_wide('?', 0x00E9, &w);
    window_clear(&w);
    EXPECT_EQ(wide_at(3, 6), 0u);
    // Wide 0 is window_putc.
    window_set_pos(0, 0, &w);
    window_put_wide('A', 0, &w);
    EXPECT_EQ(screen_char(2, 0), 'A');
    EXPECT_EQ(wide_at(2, 0), 0u);
}

TEST_F(WideTest, AKeptWindowPutsBackTheOverlayItCovered) {
    Window under = plain_window(5, 5, false);
    window_open(&under);
    window_set_pos(0, 10, &under);
    window_put_wide('?', 0x00E9, &under);
    window_put_wide('?', 0x20AC, &under);
    Window box = plain_window(4, 6, true);
    window_open(&box);
    EXPECT_EQ(wide_at(5, 10), 0u) << "the box blanks what it covers";
    window_write_at(1, 10, "box", &box);
    EXPECT_EQ(window_close(&box), WIN_DONE);
    EXPECT_EQ(wide_at(5, 10), 0x00E9u);
    EXPECT_EQ(wide_at(5, 11), 0x20ACu);
    // A moved window takes its overlay along and gives back what lay under it.
    Window cursor = plain_window(5, 5, true);
    window_init(&cursor, 5, 5, 10, 10, 0, 0, &frame_none);
    cursor.save_under = 1;
    window_open(&cursor);
    window_put_wide('?', 0x0416, &cursor);
    EXPECT_EQ(window_move(8, 20, &cursor), WIN_DONE);
    EXPECT_EQ(wide_at(5, 10), 0x00E9u);
    EXPECT_EQ(wide_at(8, 20), 0x0416u);
    // The image kept for a shell comes back with its overlay.
    Window screen = plain_window(0, VIDEO_ROWS - 1, true);
    EXPECT_EQ(window_save_image(&screen), WIN_DONE);
    platform_reset();
    EXPECT_EQ(window_restore_image(&screen), WIN_DONE);
    EXPECT_EQ(wide_at(5, 11), 0x20ACu);
    EXPECT_EQ(wide_at(8, 20), 0x0416u);
    window_close(&cursor);
}

TEST_F(WideTest, ScrollingMovesTheOverlayWithTheCells) {
    Window w = plain_window(10, 14, false);
    window_open(&w);
    window_set_pos(2, 3, &w);
    window_put_wide('?', 0x20AC, &w);
    window_scroll(1, SCROLL_UP, &w);
    EXPECT_EQ(wide_at(11, 3), 0x20ACu);
    EXPECT_EQ(wide_at(12, 3), 0u);
    window_scroll(2, SCROLL_DOWN, &w);
    EXPECT_EQ(wide_at(13, 3), 0x20ACu);
    EXPECT_EQ(wide_at(11, 3), 0u);
    window_scroll(2, SCROLL_DOWN, &w);
    EXPECT_EQ(wide_at(13, 3), 0u) << "scrolled out: gone";
}
