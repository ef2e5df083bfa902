// A screen of another height: where windows stand by their anchor, and the boxes that are open
// when the height changes, lifted off and put back at their new places over the screen drawn
// again beneath them.
#include "winlib_fixture.h"

namespace {

// What the screen beneath the boxes shows after a resize: every row starts with its number's
// letter ('A' + row % 26) and is filled with '#'.
void paint_new_screen() {
    for (int r = 0; r < winlib.screen_rows; ++r) {
        paint_cells(r, 0, VIDEO_COLS, '#');
        paint_cells(r, 0, 1, static_cast<char>('A' + r % 26));
    }
}

// A save_under box with a border at rows top..top+4 of its anchor, its inside written "box n".
void open_box(Window* wn, int top, int left, uint8_t anchor, int n) {
    window_init(wn, top, top + 4, left, left + 19, 0, 0, &frame_double);
    wn->anchor = anchor;
    wn->save_under = 1;
    ASSERT_EQ(window_open(wn), 1);
    window_printf(wn, "box %d", n);
}

using ResizeTest = WinlibTest;

TEST_F(ResizeTest, AnchorsPlaceRowsOnTheScreenBandAndBottom) {
    struct Case {
        int rows;        // the screen's height
        uint8_t anchor;  // of a window at row 3
        int screen_row;  // where row 3 lands
    };
    const Case cases[] = {
        {25, WIN_ON_BAND, 3},  {25, WIN_ON_SCREEN, 3}, {25, WIN_ON_BOTTOM, 3},
        {40, WIN_ON_BAND, 10}, {40, WIN_ON_SCREEN, 3}, {40, WIN_ON_BOTTOM, 18},
        {50, WIN_ON_BAND, 15}, {26, WIN_ON_BAND, 3},   {26, WIN_ON_BOTTOM, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, anchor " << int{c.anchor});
        platform_reset();
        winlib_reset();
        platform_set_size(80, c.rows);
        Window wn;
        window_init(&wn, 3, 3, 10, 14, 0, 0, &frame_none);
        wn.anchor = c.anchor;
        ASSERT_EQ(window_open(&wn), 1);
        window_goto(0, 2, &wn);
        window_puts("abc", &wn);
        EXPECT_EQ(screen_text(c.screen_row, 10, 5), "  abc");
        EXPECT_EQ(platform.cursor_row, c.screen_row);
        EXPECT_EQ(platform.cursor_col, 12);
    }
}

TEST_F(ResizeTest, BandAndBottomWindowsKeepTheClassicRowsAndAreClippedThere) {
    platform_set_size(80, 40);
    display_init();
    EXPECT_EQ(winlib.screen_rows, 40);
    // A band window reaching past row 24 is cut at the band's last row (screen row 31).
    Window band;
    window_init(&band, 20, 30, 0, 9, 0, 0, &frame_none);
    ASSERT_EQ(window_open(&band), 1);
    EXPECT_EQ(band.bottom, 24);
    // A window on the screen's own rows reaches the last row.
    Window own;
    window_init(&own, 30, 39, 20, 29, 0, 0, &frame_none);
    own.anchor = WIN_ON_SCREEN;
    ASSERT_EQ(window_open(&own), 1);
    EXPECT_EQ(own.bottom, 39);
    window_place(35, 20, &own);
    EXPECT_EQ(own.top, 30) << "pushed back onto the screen at the bottom";
}

// Two boxes open over each other when the screen grows from 25 to 40 rows and shrinks again:
// each keeps its look and moves with the band, what lies under each is the new screen, and
// closing them leaves the new screen exactly.
TEST_F(ResizeTest, OpenBoxesMoveWithTheBandAndGiveBackTheNewScreen) {
    paint_screen();
    Window first;
    Window second;
    open_box(&first, 8, 20, WIN_ON_BAND, 1);
    std::string first_bottom = screen_text(12, 20, 20);
    open_box(&second, 10, 30, WIN_ON_BAND, 2);  // covers part of the first
    window_goto(1, 3, &second);                 // the cursor in the newest box
    std::string first_top = screen_text(8, 20, 20);
    std::string second_top = screen_text(10, 30, 20);

    for (int rows : {40, 25, 50}) {
        SCOPED_TRACE(testing::Message() << rows << " rows");
        int band = (rows - 25) / 2;
        platform_set_size(80, rows);
        display_resize(paint_new_screen);
        EXPECT_EQ(winlib.screen_rows, rows);
        EXPECT_EQ(screen_text(8 + band, 20, 20), first_top);
        EXPECT_EQ(screen_text(10 + band, 30, 20), second_top);
        EXPECT_EQ(screen_text(11 + band, 31, 5), "box 2");
        EXPECT_EQ(screen_text(9 + band, 21, 5), "box 1");
        EXPECT_EQ(platform.cursor_row, 11 + band + 1);
        EXPECT_EQ(platform.cursor_col, 31 + 3);
        EXPECT_EQ(screen_text(7 + band, 0, 3),
                  std::string(1, static_cast<char>('A' + (7 + band) % 26)) + "##");
    }
    // The part of the first box under the second is there when the second closes, and the
    // new screen right of it.
    window_close(&second);
    int band = (50 - 25) / 2;
    EXPECT_EQ(screen_text(9 + band, 21, 5), "box 1");
    EXPECT_EQ(screen_text(12 + band, 20, 20), first_bottom);
    EXPECT_EQ(screen_text(12 + band, 40, 10), std::string(10, '#'));
    window_close(&first);
    std::vector<uint8_t> closed = screen_copy();
    paint_new_screen();
    EXPECT_EQ(closed, screen_copy()) << "the boxes gave back the screen drawn at 50 rows";
    EXPECT_EQ(winlib.kept_count, 0);
}

// A line on the bottom rows (a prompt on the status line) follows the bottom; the cursor in
// it moves with it.
TEST_F(ResizeTest, ABottomLineFollowsTheLastRow) {
    paint_screen();
    Window line;
    window_init(&line, 24, 24, 0, 79, 0, 0, &frame_none);
    line.anchor = WIN_ON_BOTTOM;
    line.save_under = 1;
    ASSERT_EQ(window_open(&line), 1);
    window_puts("prompt: 12", &line);
    window_place_cursor(&line);
    EXPECT_EQ(platform.cursor_row, 24);
    platform_set_size(80, 40);
    display_resize(paint_new_screen);
    EXPECT_EQ(screen_text(39, 0, 10), "prompt: 12");
    EXPECT_EQ(platform.cursor_row, 39);
    EXPECT_EQ(platform.cursor_col, 10);
    window_close(&line);
    EXPECT_EQ(screen_text(39, 0, 3), std::string(1, static_cast<char>('A' + 39 % 26)) + "##");
}

// A cursor hidden while a box is open stays hidden one row below the new screen, and comes
// back where the screen beneath put its own cursor.
TEST_F(ResizeTest, AHiddenCursorStaysHiddenAndComesBackOnTheNewScreen) {
    paint_screen();
    bios_set_cursor_pos(6, 12);
    Window box;
    open_box(&box, 8, 20, WIN_ON_BAND, 1);
    cursor_hide();
    EXPECT_EQ(platform.cursor_row, 25);
    platform_set_size(80, 40);
    display_resize([] {
        paint_new_screen();
        bios_set_cursor_pos(30, 12);  // the screen beneath puts its cursor on a lower row
    });
    EXPECT_EQ(platform.cursor_row, 40) << "hidden below the new screen";
    window_close(&box);
    cursor_show();
    EXPECT_EQ(platform.cursor_row, 30);
    EXPECT_EQ(platform.cursor_col, 12);
}

// Windows on the screen's own rows are the screen beneath: a resize leaves them to the redraw,
// and a box opened again while open is kept once.
TEST_F(ResizeTest, OnlyBoxesOffTheScreensOwnRowsAreKept) {
    Window own;
    window_init(&own, 2, 2, 0, 9, 0, 0, &frame_none);
    own.anchor = WIN_ON_SCREEN;
    own.save_under = 1;
    ASSERT_EQ(window_open(&own), 1);
    EXPECT_EQ(winlib.kept_count, 0);
    Window box;
    open_box(&box, 8, 20, WIN_ON_BAND, 1);
    ASSERT_EQ(window_open(&box), 1);
    EXPECT_EQ(winlib.kept_count, 1);
    window_move(9, 21, &box);
    EXPECT_EQ(winlib.kept_count, 1);
    window_close(&box);
    window_close(&own);
    EXPECT_EQ(winlib.kept_count, 0);
}

}  // namespace
