// Windows: opening, closing, kept backgrounds, borders and titles, frame modes, images,
// moving and placing, the hardware cursor and the attribute table.
#include "winlib_fixture.h"

namespace {

constexpr uint8_t COLOUR_DEFAULT = 0x17;  // logical attribute 1 on a colour screen
constexpr uint8_t BLANK_SCREEN = 0x07;    // logical attribute 0

using WindowTest = WinlibTest;

// Without save_under nothing is kept, so closing cannot bring the old cells back and fills the
// rectangle with attribute 0 instead. The neighbours on all four sides keep 0x5A through the
// opening.
TEST_F(WindowTest, OpenBlanksTheRectangleAndCloseBlanksItInAttributeZero) {
    paint_screen();
    Window wn;
    window_init(&wn, 5, 7, 10, 19, 0, 0, &frame_none);
    wn.attr = 3;  // colour 0x1F
    ASSERT_EQ(window_open(&wn), 1);
    // inner is 1 while the window's coordinates describe its inside, and 0 when they describe the
    // outside rectangle. Opening and closing switch it, even for a window without a border.
    EXPECT_EQ(wn.inner, 1);
    for (int r = 5; r <= 7; ++r) {
        EXPECT_EQ(screen_text(r, 10, 10), std::string(10, ' '));
        EXPECT_EQ(screen_attr(r, 10), 0x1F);
        EXPECT_EQ(screen_attr(r, 19), 0x1F);
        EXPECT_EQ(screen_attr(r, 9), 0x5A) << "left neighbour untouched";
        EXPECT_EQ(screen_attr(r, 20), 0x5A) << "right neighbour untouched";
    }
    EXPECT_EQ(screen_attr(4, 10), 0x5A);
    EXPECT_EQ(screen_attr(8, 10), 0x5A);

    EXPECT_EQ(window_close(&wn), 0);
    EXPECT_EQ(wn.inner, 0);
    EXPECT_EQ(screen_attr(6, 12), BLANK_SCREEN);
    EXPECT_EQ(wn.attr, 3) << "closing does not change the window's attribute";
}

// Closing does not ask whether the window was opened. Without save_under it blanks the rectangle
// in any case, with attribute 0 and not with the window's own 26.
TEST_F(WindowTest, CloseOfANeverOpenedWindowBlanksItInAttributeZero) {
    paint_screen();
    Window wn;
    window_init(&wn, 2, 2, 0, 3, 0, 0, &frame_none);
    wn.attr = 26;
    EXPECT_EQ(window_close(&wn), 0);
    EXPECT_EQ(screen_text(2, 0, 5).substr(0, 4), "    ");
    EXPECT_EQ(screen_attr(2, 3), BLANK_SCREEN);
    EXPECT_EQ(screen_attr(2, 4), 0x5A);
}

// The screen must come back byte for byte, characters and attributes, and the kept cells are given
// up by the first close. A second close finds none and returns -1, so it cannot put an outdated
// background over newer output.
TEST_F(WindowTest, SaveUnderPutsBackExactlyWhatWasUnderAndASecondCloseChangesNothing) {
    paint_screen();
    auto before = screen_copy();
    Window wn;
    window_init(&wn, 3, 9, 20, 45, 0, 0, &frame_double);
    wn.save_under = 1;
    wn.title = "Box";
    ASSERT_EQ(window_open(&wn), 1);
    window_puts("some text inside", &wn);
    // Guards the comparison after the close: if opening and writing changed nothing, an equal
    // screen would prove nothing.
    EXPECT_NE(screen_copy(), before);

    EXPECT_EQ(window_close(&wn), 0);
    EXPECT_EQ(screen_copy(), before);
    EXPECT_EQ(wn.under, nullptr);

    // Stands for output that arrives after the close, on cells the window used to cover.
    paint_cells(5, 25, 3, '#');
    auto changed = screen_copy();
    EXPECT_EQ(window_close(&wn), -1);
    EXPECT_EQ(screen_copy(), changed);
}

// The windows share rows 6 to 10 and columns 30 to 40, so the background kept for b contains a
// part of a. That is why the later window is closed first: closing a first would overwrite cells
// of b, and closing b would then bring back a piece of a.
TEST_F(WindowTest, OverlappingKeptWindowsClosedInReverseOrderRestoreTheScreen) {
    paint_screen();
    auto before = screen_copy();
    Window a;
    Window b;
    window_init(&a, 2, 10, 5, 40, 0, 0, &frame_single);
    window_init(&b, 6, 14, 30, 70, 0, 0, &frame_double);
    a.save_under = 1;
    b.save_under = 1;
    ASSERT_EQ(window_open(&a), 1);
    window_puts("first", &a);
    ASSERT_EQ(window_open(&b), 1);
    window_puts("second", &b);
    EXPECT_EQ(window_close(&b), 0);
    EXPECT_EQ(screen_text(3, 6, 5), "first");
    EXPECT_EQ(window_close(&a), 0);
    EXPECT_EQ(screen_copy(), before);
}

TEST_F(WindowTest, ReopeningAnOpenKeptWindowKeepsItsOwnLookAsTheBackground) {
    paint_screen();
    Window wn;
    window_init(&wn, 5, 5, 0, 9, 0, 0, &frame_none);
    wn.save_under = 1;
    ASSERT_EQ(window_open(&wn), 1);
    window_puts("look", &wn);
    // The second open keeps what is on the screen now, which is the window with "look" in it. That
    // replaces the first background, so the close below shows the text again and not the painted
    // screen.
    ASSERT_EQ(window_open(&wn), 1);
    EXPECT_EQ(screen_text(5, 0, 10), std::string(10, ' '));
    EXPECT_EQ(window_close(&wn), 0);
    EXPECT_EQ(screen_text(5, 0, 10), "look      ");
}

// The border takes one cell on each side, so three rows by three columns is the smallest size that
// leaves an inside: the single cell 6,11.
TEST_F(WindowTest, BorderedThreeByThreeWindowHasAOneCellInside) {
    Window wn;
    window_init(&wn, 5, 7, 10, 12, 0, 0, &frame_double);
    ASSERT_EQ(window_open(&wn), 1);
    EXPECT_EQ(screen_text(5, 10, 3), "\xC9\xCD\xBB");
    EXPECT_EQ(screen_text(6, 10, 3), "\xBA \xBA");
    EXPECT_EQ(screen_text(7, 10, 3), "\xC8\xCD\xBC");
    EXPECT_EQ(screen_attr(5, 10), COLOUR_DEFAULT);
    EXPECT_EQ(wn.top, 6);
    EXPECT_EQ(wn.bottom, 6);
    EXPECT_EQ(wn.left, 11);
    EXPECT_EQ(wn.right, 11);
    EXPECT_EQ(window_putc('x', &wn), 1);
    EXPECT_EQ(screen_char(6, 11), 'x');
    // After 'x' the position is below the only row, so the character is refused and the border at
    // column 12 stays whole.
    EXPECT_EQ(window_putc('y', &wn), 0) << "the one inside cell is used";
    EXPECT_EQ(screen_char(6, 12), 0xBA);
}

// A window needs at least one inside cell after border and pads are taken off. In the third case
// four columns lose two to the border and one to each pad, which leaves 0. The refusal returns 0,
// keeps inner at 0 and comes before anything is drawn.
TEST_F(WindowTest, TooSmallOrNegativeWindowsAreRefusedAndNothingIsDrawn) {
    struct Case {
        int top, bottom, left, right, pad_left, pad_right;
        const FrameStyle* frame;
    };
    const Case cases[] = {
        {5, 6, 10, 20, 0, 0, &frame_double},  // bordered, two rows
        {5, 9, 10, 11, 0, 0, &frame_single},  // bordered, two columns
        {5, 9, 10, 13, 1, 1, &frame_single},  // four columns, but pads leave no inside
        {5, 5, 10, 11, 1, 1, &frame_none},    // borderless, pads cover it
    };
    for (const Case& c : cases) {
        paint_screen();
        auto before = screen_copy();
        Window wn;
        window_init(&wn, c.top, c.bottom, c.left, c.right, c.pad_left, c.pad_right, c.frame);
        EXPECT_EQ(window_open(&wn), 0)
            << c.top << "-" << c.bottom << "," << c.left << "-" << c.right;
        EXPECT_EQ(wn.inner, 0);
        EXPECT_EQ(screen_copy(), before);
    }
    Window wn;
    window_init(&wn, 5, 9, 10, 20, 0, 0, &frame_none);
    // Written straight into the field after window_init, so that window_open itself has to refuse
    // it. A negative edge is an error, whereas an edge beyond the right or the bottom is cut back
    // to the screen.
    wn.left = -1;
    paint_screen();
    auto before = screen_copy();
    EXPECT_EQ(window_open(&wn), 0);
    EXPECT_EQ(screen_copy(), before);
}

// The last cell of the screen: writing it moves the position below the window, and that must not
// scroll the character away.
TEST_F(WindowTest, OneCellBorderlessWindowOpens) {
    Window wn;
    window_init(&wn, 24, 24, 79, 79, 0, 0, &frame_none);
    ASSERT_EQ(window_open(&wn), 1);
    window_puts("Z", &wn);
    EXPECT_EQ(screen_char(24, 79), 'Z');
}

TEST_F(WindowTest, RightEdgeBeyondTheScreenIsLimitedToTheLastColumn) {
    Window wn;
    window_init(&wn, 10, 12, 70, 200, 0, 0, &frame_single);
    EXPECT_EQ(wn.right, 79) << "window_init keeps the rectangle on the screen";
    // Both edges are pushed out again after window_init has limited them, so window_open has to
    // limit them a second time.
    wn.right = 120;
    wn.bottom = 40;
    ASSERT_EQ(window_open(&wn), 1);
    // Back to outside coordinates, because the inside edges of this bordered window are one cell
    // short of the screen's, at 78 and 23.
    window_frame_mode(0, &wn);
    EXPECT_EQ(wn.right, 79);
    EXPECT_EQ(wn.bottom, 24);
    EXPECT_EQ(screen_char(10, 79), 0xBF);
    EXPECT_EQ(screen_char(24, 79), 0xD9);
    // Columns 80 to 120 of row 10 would land in columns 0 to 40 of row 11 if the edge were not
    // limited.
    EXPECT_EQ(screen_char(11, 0), ' ') << "nothing wrapped onto the next row";
}

// Left is 10 + 1 for the border + 2 for the pad = 13, and right is 30 - 1 - 3 = 26. Top and bottom
// lose just the border line. Closing gives the full rectangle back, so the window can be opened
// again without shrinking.
TEST_F(WindowTest, PadsNarrowTheInsideOnly) {
    Window wn;
    window_init(&wn, 2, 6, 10, 30, 2, 3, &frame_single);
    ASSERT_EQ(window_open(&wn), 1);
    EXPECT_EQ(wn.left, 13);
    EXPECT_EQ(wn.right, 26);
    EXPECT_EQ(wn.top, 3);
    EXPECT_EQ(wn.bottom, 5);
    EXPECT_EQ(window_close(&wn), 0);
    EXPECT_EQ(wn.left, 10);
    EXPECT_EQ(wn.right, 30);
    EXPECT_EQ(wn.top, 2);
    EXPECT_EQ(wn.bottom, 6);
}

TEST_F(WindowTest, FrameModeSwitchesOnlyBetweenTheTwoModes) {
    Window wn;
    window_init(&wn, 2, 6, 10, 30, 0, 0, &frame_double);
    wn.row = 2;
    wn.col = 3;
    EXPECT_EQ(window_frame_mode(1, &wn), 1);
    // Repeating a mode must not take the border off twice, which would make left 12. A mode other
    // than 0 and 1 is refused with -1 and leaves the window as it was.
    EXPECT_EQ(window_frame_mode(1, &wn), 1);
    EXPECT_EQ(wn.left, 11) << "asking for the present mode changes nothing";
    EXPECT_EQ(window_frame_mode(2, &wn), -1);
    EXPECT_EQ(wn.inner, 1);
    EXPECT_EQ(window_frame_mode(0, &wn), 1);
    EXPECT_EQ(wn.left, 10);
    EXPECT_EQ(wn.row, 2);
    EXPECT_EQ(wn.col, 3);
}

// The title is written with frame_attr, and afterwards the window's own attribute and position are
// as before, so the first text still starts at 0,0. A title that fits leaves the rest of the line
// drawn: "Help" uses four of the ten cells and six line characters remain.
TEST_F(WindowTest, TitleIsWrittenIntoTheTopLineAndCutAtABlank) {
    Window wn;
    window_init(&wn, 0, 4, 0, 11, 0, 0, &frame_single);
    wn.frame_attr = 26;  // colour 0x1F
    wn.attr = 3;
    wn.title = "Help";
    ASSERT_EQ(window_open(&wn), 1);
    EXPECT_EQ(screen_text(0, 0, 12),
              "\xDA"
              "Help\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
    EXPECT_EQ(screen_attr(0, 1), 0x1F);
    EXPECT_EQ(wn.attr, 3);
    EXPECT_EQ(wn.row, 0);
    EXPECT_EQ(wn.col, 0);

    // Eight columns leave six for the title: "ab cdefgh" is cut after its blank, and the
    // rest of those six cells is blanked.
    Window small;
    window_init(&small, 10, 12, 0, 7, 0, 0, &frame_double);
    small.title = "ab cdefgh";
    ASSERT_EQ(window_open(&small), 1);
    // The literal is split after \xC9 because a and b are hex digits and would otherwise be read
    // as part of the escape.
    EXPECT_EQ(screen_text(10, 0, 8),
              "\xC9"
              "ab    \xBB");
}

// The image has two bytes for each cell, the character and then the attribute, with the border
// included. A cell is found at (row * width + column) * 2, so row 1, column 1 of this window, 5
// wide, is at byte 12.
TEST_F(WindowTest, ImageHoldsTheOutsideRectangleRowAfterRow) {
    paint_screen();
    Window wn;
    window_init(&wn, 4, 6, 10, 14, 0, 0, &frame_single);
    ASSERT_EQ(window_open(&wn), 1);
    window_puts("abc", &wn);
    auto look = screen_copy();
    ASSERT_EQ(window_save_image(&wn), 0);
    ASSERT_NE(wn.image, nullptr);
    EXPECT_EQ(wn.inner, 1) << "the frame mode is given back";
    EXPECT_EQ(wn.image[0], 0xDA);  // row 0, column 0
    EXPECT_EQ(wn.image[1], COLOUR_DEFAULT);
    EXPECT_EQ(wn.image[(1 * 5 + 1) * 2], 'a');   // row 1, column 1
    EXPECT_EQ(wn.image[(2 * 5 + 4) * 2], 0xD9);  // row 2, column 4

    // The screen is spoiled inside and along the top border, so the comparison fails unless both
    // are restored.
    window_clear(&wn);
    paint_cells(4, 10, 5, '#');
    EXPECT_EQ(window_restore_image(&wn), 0);
    EXPECT_EQ(screen_copy(), look);
    EXPECT_EQ(wn.image, nullptr);
    // Restoring uses the image up, so a second call has nothing to put back and returns -1.
    EXPECT_EQ(window_restore_image(&wn), -1);
}

// A move has to put back the cells under the old place and keep those under the new one before the
// window's look goes there. Size, frame mode and write position stay the same.
TEST_F(WindowTest, MoveCarriesTheLookAndRestoresTheOldPlace) {
    paint_screen();
    auto before = screen_copy();
    Window wn;
    window_init(&wn, 5, 6, 10, 12, 0, 0, &frame_none);
    wn.save_under = 1;
    wn.attr = 3;
    ASSERT_EQ(window_open(&wn), 1);
    window_puts("abc", &wn);
    window_set_pos(1, 1, &wn);
    ASSERT_EQ(window_move(10, 20, &wn), 0);
    EXPECT_EQ(wn.inner, 1);
    EXPECT_EQ(wn.top, 10);
    EXPECT_EQ(wn.left, 20);
    EXPECT_EQ(wn.row, 1);
    EXPECT_EQ(wn.col, 1);
    EXPECT_EQ(screen_text(10, 20, 3), "abc");
    EXPECT_EQ(screen_attr(10, 20), 0x1F);
    EXPECT_EQ(screen_text(11, 20, 3), "   ");
    // The old place shows what it showed before the window came.
    for (int r = 5; r <= 6; ++r) {
        for (int c = 10; c <= 12; ++c) {
            // Index of the character byte; the attribute follows it. Row 5, column 10 gives (5 *
            // 80 + 10) * 2 = 820.
            size_t i = static_cast<size_t>((r * VIDEO_COLS + c) * 2);
            EXPECT_EQ(platform.video[i], before[i]);
            EXPECT_EQ(platform.video[i + 1], before[i + 1]);
        }
    }
    // And closing at the new place puts that place's own cells back.
    EXPECT_EQ(window_close(&wn), 0);
    EXPECT_EQ(screen_copy(), before);
}

TEST_F(WindowTest, MoveOfAWindowWithoutKeptBackgroundBlanksTheOldPlace) {
    paint_screen();
    Window wn;
    window_init(&wn, 0, 0, 0, 1, 0, 0, &frame_none);
    ASSERT_EQ(window_open(&wn), 1);
    window_puts("xy", &wn);
    // The target lies off the screen and is pulled back until the window fits: row 24, and column
    // 78 because it is two columns wide.
    ASSERT_EQ(window_move(30, 100, &wn), 0);
    EXPECT_EQ(screen_text(0, 0, 2), "  ");
    EXPECT_EQ(screen_attr(0, 0), BLANK_SCREEN);
    EXPECT_EQ(screen_text(24, 78, 2), "xy");

    // A closed window carries the cells of its rectangle and stays closed.
    Window closed;
    window_init(&closed, 5, 5, 0, 2, 0, 0, &frame_single);
    paint_cells(5, 0, 3, '=');
    // A closed window moves too, with whatever cells its rectangle holds. One row would be too
    // small to open with a border, but the move does not need an inside.
    ASSERT_EQ(window_move(6, 10, &closed), 0);
    EXPECT_EQ(closed.inner, 0);
    EXPECT_EQ(closed.top, 6);
    EXPECT_EQ(closed.left, 10);
    EXPECT_EQ(screen_text(6, 10, 3), "===");
    EXPECT_EQ(screen_text(5, 0, 3), "   ");
}

// A place beyond the edge is pulled back by the window's size: with 5 rows and 10 columns, 23,75
// becomes 25 - 5 = 20 and 80 - 10 = 70. Negative places become 0.
TEST_F(WindowTest, PlacePushesTheWindowBackOntoTheScreenKeepingItsSize) {
    struct Case {
        int top, bottom, left, right;  // the window
        int to_top, to_left;           // where it is placed
        int top2, bottom2, left2, right2;
    };
    const Case cases[] = {
        {0, 0, 0, 1, 30, 100, 24, 24, 78, 79},
        {0, 4, 0, 9, 23, 75, 20, 24, 70, 79},
        {3, 5, 3, 5, -4, -9, 0, 2, 0, 2},
        {3, 5, 3, 5, 10, 20, 10, 12, 20, 22},
    };
    for (const Case& c : cases) {
        Window wn;
        window_init(&wn, c.top, c.bottom, c.left, c.right, 0, 0, &frame_none);
        window_place(c.to_top, c.to_left, &wn);
        EXPECT_EQ(wn.top, c.top2);
        EXPECT_EQ(wn.bottom, c.bottom2);
        EXPECT_EQ(wn.left, c.left2);
        EXPECT_EQ(wn.right, c.right2);
    }
    paint_screen();
    auto before = screen_copy();
    Window wn;
    window_init(&wn, 0, 0, 0, 1, 0, 0, &frame_none);
    window_place(30, 100, &wn);
    EXPECT_EQ(screen_copy(), before) << "placing draws nothing";
}

// The limit applies to the outside, border included: five rows cannot start at 22, so the outside
// goes to 20 to 24. The fields read 21 and 23 because the window stays in inside mode.
TEST_F(WindowTest, PlaceOfAnOpenBorderedWindowMovesItsOutside) {
    Window wn;
    window_init(&wn, 0, 4, 0, 9, 0, 0, &frame_single);
    ASSERT_EQ(window_open(&wn), 1);
    window_place(22, 0, &wn);
    EXPECT_EQ(wn.inner, 1);
    EXPECT_EQ(wn.top, 21);
    EXPECT_EQ(wn.bottom, 23);
    window_frame_mode(0, &wn);
    EXPECT_EQ(wn.top, 20);
    EXPECT_EQ(wn.bottom, 24);
}

TEST_F(WindowTest, CursorHideAndShowPutTheCursorBackAndKeepFullScreenPosition) {
    display_ensure();
    // The window position 3,4 and the hardware cursor 7,9 differ on purpose, so a hide or show
    // that mixed up the two would be noticed.
    window_set_pos(3, 4, &winlib.full_screen);
    bios_set_cursor_pos(7, 9);
    cursor_hide();
    EXPECT_EQ(platform.cursor_row, CURSOR_HIDDEN_ROW);
    EXPECT_EQ(platform.cursor_col, 0);
    EXPECT_EQ(winlib.full_screen.row, 3);
    EXPECT_EQ(winlib.full_screen.col, 4);
    cursor_show();
    EXPECT_EQ(platform.cursor_row, 7);
    EXPECT_EQ(platform.cursor_col, 9);
    EXPECT_EQ(winlib.full_screen.row, 3);
    EXPECT_EQ(winlib.full_screen.col, 4);
}

// The position counts from the inside. The border moves its origin to 9,21, so 2,5 is screen row
// 11, column 26, and cursor_get reports those screen coordinates.
TEST_F(WindowTest, GotoPlacesTheCursorAtTheWindowPosition) {
    Window wn;
    window_init(&wn, 8, 12, 20, 40, 0, 0, &frame_double);
    ASSERT_EQ(window_open(&wn), 1);
    window_goto(2, 5, &wn);
    EXPECT_EQ(platform.cursor_row, 11);
    EXPECT_EQ(platform.cursor_col, 26);
    int row = 0;
    int col = 0;
    cursor_get(&row, &col, 0);
    EXPECT_EQ(row, 11);
    EXPECT_EQ(col, 26);
}

// The high byte of a shape is the first scan line of the cursor and the low byte the last, so
// 0x0607 is a thin line in rows 6 and 7. The three arrays run in parallel, and the unknown kinds 9
// and -1 get the same shape as CURSOR_LINE.
TEST_F(WindowTest, CursorShapesOnColourAndMonochromeScreens) {
    const int kinds[] = {CURSOR_LINE, CURSOR_BLOCK, CURSOR_HALF, CURSOR_TOP, 9, -1};
    const uint16_t colour[] = {0x0607, 0x0007, 0x0407, 0x0004, 0x0607, 0x0607};
    const uint16_t mono[] = {0x0B0C, 0x030C, 0x070C, 0x0107, 0x0B0C, 0x0B0C};
    for (size_t i = 0; i < std::size(kinds); ++i) {
        cursor_shape(kinds[i]);
        EXPECT_EQ(platform.cursor_shape, colour[i]) << kinds[i];
    }
    platform.video_mode = VIDEO_MODE_MONO;
    // The new mode has to be set before this call, which makes the library choose by the adapter
    // again.
    display_init();
    for (size_t i = 0; i < std::size(kinds); ++i) {
        cursor_shape(kinds[i]);
        EXPECT_EQ(platform.cursor_shape, mono[i]) << kinds[i];
    }
}

TEST_F(WindowTest, AttributeTableInBothColumns) {
    struct Entry {
        int n;
        uint8_t mono, colour;
    };
    const Entry entries[] = {
        {0, 0x07, 0x07},   {1, 0x07, 0x17},   {3, 0x0F, 0x1F},   {5, 0x0F, 0x71},
        {26, 0x0F, 0x1F},  {28, 0x07, 0x02},  {33, 0x07, 0x07},  {35, 0x0F, 0x0A},
        {55, 0x70, 0x30},  {69, 0x70, 0x40},  {82, 0x0F, 0x4F},  {95, 0x07, 0x6E},
        {111, 0x70, 0x70}, {112, 0x70, 0x71}, {115, 0x70, 0x74}, {125, 0x8F, 0x8C},
    };
    for (const Entry& e : entries) {
        EXPECT_EQ(ATTR_TABLE[e.n][0], e.mono) << e.n;
        EXPECT_EQ(ATTR_TABLE[e.n][1], e.colour) << e.n;
    }
    // The colour column runs through the eight backgrounds, fourteen entries each.
    const int backgrounds[] = {1, 0, 2, 3, 4, 5, 6, 7};
    for (int k = 0; k < 8; ++k) {
        for (int j = 0; j < 14; ++j) {
            // Runs from 13 to 124. The high four bits of the colour byte are the background, as in
            // entry 55, the first with k = 3: 0x30. Entry 95 is left out because it has background
            // 6 within the group of 5.
            int n = 13 + 14 * k + j;
            if (n != 95) {
                EXPECT_EQ(ATTR_TABLE[n][1] >> 4, backgrounds[k]) << n;
            }
        }
    }
    // What a window writes: the column the adapter chose.
    for (uint8_t mode : {VIDEO_MODE_COLOUR, VIDEO_MODE_MONO}) {
        platform.video_mode = mode;
        display_init();
        for (const Entry& e : entries) {
            Window wn;
            // A new one-cell window for each entry starts at 0,0 again, so every character
            // overwrites the same cell.
            window_init(&wn, 0, 0, 0, 0, 0, 0, &frame_none);
            wn.attr = static_cast<uint8_t>(e.n);
            window_putc('x', &wn);
            EXPECT_EQ(screen_attr(0, 0), mode == VIDEO_MODE_MONO ? e.mono : e.colour) << e.n;
        }
    }
}

TEST_F(WindowTest, OwnAttributeMapReplacesTheTable) {
    uint8_t map[ATTR_COUNT] = {};
    map[7] = 0x4E;
    Window wn;
    window_init(&wn, 0, 0, 0, 9, 0, 0, &frame_none);
    // The window refers to this array and indexes it with its attribute, so the array has to stay
    // alive as long as the window writes.
    wn.attr_map = map;
    wn.attr = 7;
    window_puts("a", &wn);
    EXPECT_EQ(screen_attr(0, 0), 0x4E);
}

TEST_F(WindowTest, MonochromeSetUpKeepsTheLayout) {
    platform.video_mode = VIDEO_MODE_MONO;
    display_init();
    EXPECT_EQ(winlib.screen_cols, 80);
    EXPECT_EQ(winlib.screen_rows, 25);
    // The same entry is 0x17 on a colour screen, so this shows that the monochrome column was
    // chosen while the size stayed 80 by 25.
    EXPECT_EQ(winlib.attr_table[1], 0x07);
    EXPECT_EQ(winlib.full_screen.right, 79);
    EXPECT_EQ(winlib.full_screen.bottom, 24);
    EXPECT_EQ(winlib.full_screen.attr, 0);
}

// At exit: the last two screen rows without trailing blanks, and the cursor, on stderr.
void report_last_rows() {
    auto trimmed = [](int row) {
        std::string s = screen_text(row, 0, VIDEO_COLS);
        // For a row of blanks find_last_not_of returns npos, and adding 1 wraps it to 0. The
        // result is then an empty string, which the test below expects for row 24.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    std::fprintf(stderr, "row23=[%s] row24=[%s] cursor=%d,%d\n", trimmed(23).c_str(),
                 trimmed(24).c_str(), platform.cursor_row, platform.cursor_col);
}

TEST_F(WindowTest, AWindowOutsideVideoMemoryEndsTheProgramWithAMessage) {
    // In this style the child process runs the test from its start instead of going on from a fork
    // of the parent, so its screen is built up afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Window wn;
    window_init(&wn, 3, 3, 0, 9, 0, 0, &frame_none);
    wn.location = 1;
    // The block runs in a child process, and the parent sees just its exit code and its stderr.
    // The screen has to be printed from there, by a handler registered before the write that ends
    // the program. The message must stand in row 23, with the cursor below it at 24,0.
    EXPECT_EXIT(
        {
            std::atexit(report_last_rows);
            window_puts("x", &wn);
        },
        ::testing::ExitedWithCode(1),
        "row23=\\[The window element wn\\.location must be 0\\] row24=\\[\\] cursor=24,0");
}

}  // namespace
