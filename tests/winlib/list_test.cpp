// Text lists: storing lines, cutting long ones, clearing, and drawing them into a window.
#include "winlib_fixture.h"

namespace {

using ListTest = WinlibTest;

// The data window of the editor's layout: rows 4-22, all 80 columns, opened, with every
// cell then painted '#', and a list of 19 lines of 80 characters attached.
struct ListFixture {
    Window wn;
    // set_up points wn.list at this member, so the fixture must not be copied or moved afterwards.
    TextList list;
};

void set_up(ListFixture* f, int capacity = 19) {
    window_init(&f->wn, 4, 22, 0, 79, 0, 0, &frame_none);
    f->wn.attr = 33;
    f->wn.options |= WIN_NOPAD;
    ASSERT_EQ(window_open(&f->wn), 1);
    // Painted after opening, so a '#' seen later marks a cell the list did not write.
    for (int r = 4; r <= 22; ++r) {
        paint_cells(r, 0, 80, '#');
    }
    ASSERT_EQ(text_list_init(&f->list, capacity, 80), 1);
    f->wn.list = &f->list;
    winlib.list_markers = 0;
}

void set_line(ListFixture* f, int i, const char* text) {
    char buf[200];
    // text_list_set may shorten the text it is given, so it gets a copy and string literals stay
    // untouched. The result must be 1, which means at most 80 characters and a slot below the
    // capacity.
    std::snprintf(buf, sizeof buf, "%s", text);
    ASSERT_EQ(text_list_set(buf, i, &f->list), 1);
}

TEST_F(ListTest, InitGivesAnEmptyListWithAClosingNullSlot) {
    TextList list;
    ASSERT_EQ(text_list_init(&list, 19, 80), 1);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.first, 0);
    EXPECT_EQ(list.hoff, 0);
    EXPECT_EQ(list.capacity, 19);
    EXPECT_EQ(list.line_width, 80);
    // The array has one slot more than the capacity, hence <=.
    for (int i = 0; i <= 19; ++i) {
        EXPECT_EQ(list.lines[i], nullptr);
    }
    // Clearing releases the lines but keeps the slot array, which the test frees itself
    // afterwards. Freed first, the array could no longer lead to its lines.
    text_list_clear(&list);
    std::free(list.lines);
}

TEST_F(ListTest, SetRefusesBadSlotsAndNullText) {
    ListFixture f;
    set_up(&f, 4);
    char text[] = "line";
    EXPECT_EQ(text_list_set(text, -1, &f.list), 0);
    EXPECT_EQ(text_list_set(text, 4, &f.list), 0) << "the closing slot is not usable";
    EXPECT_EQ(text_list_set(nullptr, 0, &f.list), 0);
    EXPECT_EQ(f.list.count, 0);
    EXPECT_EQ(f.list.lines[4], nullptr);
    // Slots may be filled in any order, and count tells how many are in use, not the highest one:
    // slot 3 alone gives 1.
    EXPECT_EQ(text_list_set(text, 3, &f.list), 1);
    EXPECT_EQ(f.list.count, 1);
    text_list_clear(&f.list);
    std::free(f.list.lines);
}

TEST_F(ListTest, LongLineIsCutToTheLineWidthInTheCallersTextToo) {
    ListFixture f;
    set_up(&f);
    std::string long_text(85, 'x');
    long_text[79] = 'L';
    std::vector<char> buf(long_text.begin(), long_text.end());
    buf.push_back(0);
    // Here -1 means stored but cut. The 'L' at index 79 is the last character kept, and the five
    // after it are lost in both copies.
    EXPECT_EQ(text_list_set(buf.data(), 0, &f.list), -1);
    EXPECT_EQ(std::strlen(buf.data()), 80u);
    ASSERT_NE(f.list.lines[0], nullptr);
    EXPECT_EQ(f.list.lines[0]->length, 80);
    EXPECT_EQ(f.list.lines[0]->text[79], 'L');
    EXPECT_EQ(f.list.lines[0]->text[80], 0);
    buf[0] = 'y';
    EXPECT_EQ(f.list.lines[0]->text[0], 'x') << "the list keeps its own copy";
    text_list_clear(&f.list);
    std::free(f.list.lines);
}

TEST_F(ListTest, DrawingStopsAtTheFirstEmptySlot) {
    ListFixture f;
    set_up(&f);
    set_line(&f, 3, "three");
    EXPECT_EQ(f.list.count, 1);
    // Slot 0 is empty, so drawing ends before it reaches the line in slot 3, although count is 1.
    window_show_list(&f.wn);
    for (int r = 4; r <= 22; ++r) {
        EXPECT_EQ(screen_text(r, 0, 80), std::string(80, '#')) << r;
    }
    text_list_clear(&f.list);
    std::free(f.list.lines);
}

TEST_F(ListTest, SettingASlotTwiceKeepsTheCountAndShowsTheSecondText) {
    ListFixture f;
    set_up(&f);
    set_line(&f, 0, "first");
    set_line(&f, 0, "second");
    EXPECT_EQ(f.list.count, 1);
    window_show_list(&f.wn);
    EXPECT_EQ(screen_text(4, 0, 8), "second  ");
    text_list_clear(&f.list);
    std::free(f.list.lines);
}

TEST_F(ListTest, FiveLinesInNineteenRowsLeaveTheOtherRowsAlone) {
    ListFixture f;
    set_up(&f);
    // The empty string in slot 2 is a stored line: it gives a blank row and drawing goes on,
    // unlike an empty slot.
    const char* lines[] = {"00000000  line zero", "line one", "", "line three",
                           "twenty characters..."};
    for (int i = 0; i < 5; ++i) {
        set_line(&f, i, lines[i]);
    }
    // A position other than 0, 0 shows that drawing restores it; with the window's top at 4, row 7
    // puts the cursor on screen row 11.
    window_set_pos(7, 9, &f.wn);
    window_show_list(&f.wn);
    for (int i = 0; i < 5; ++i) {
        std::string want = lines[i];
        want.resize(80, ' ');
        EXPECT_EQ(screen_text(4 + i, 0, 80), want) << i;
        EXPECT_EQ(screen_attr(4 + i, 79), 0x07) << "attribute 33, even under WIN_NOPAD";
    }
    for (int r = 9; r <= 22; ++r) {
        EXPECT_EQ(screen_text(r, 0, 80), std::string(80, '#')) << r;
    }
    EXPECT_EQ(f.wn.row, 7) << "the write position is given back";
    EXPECT_EQ(f.wn.col, 9);
    EXPECT_EQ(platform.cursor_row, 11);
    EXPECT_EQ(platform.cursor_col, 9);
    text_list_clear(&f.list);
    std::free(f.list.lines);
}

TEST_F(ListTest, LinesAreNeverWrappedAndStopAtTheBottom) {
    Window wn;
    // Two rows of ten cells for three lines: the first is cut at the right edge and the third has
    // no row.
    window_init(&wn, 0, 1, 0, 9, 0, 0, &frame_none);
    TextList list;
    ASSERT_EQ(text_list_init(&list, 5, 80), 1);
    winlib.list_markers = 0;
    wn.list = &list;
    char a[] = "a long line that does not fit";
    char b[] = "bb";
    char c[] = "cc";
    text_list_set(a, 0, &list);
    text_list_set(b, 1, &list);
    text_list_set(c, 2, &list);
    paint_screen();
    auto row2 = screen_text(2, 0, 80);
    window_show_list(&wn);  // opens the closed window first
    EXPECT_EQ(wn.inner, 1);
    EXPECT_EQ(screen_text(0, 0, 10), "a long lin");
    EXPECT_EQ(screen_text(1, 0, 10), "bb        ");
    EXPECT_EQ(screen_text(2, 0, 80), row2);
    text_list_clear(&list);
    std::free(list.lines);
}

TEST_F(ListTest, HorizontalOffsetAndFirstLine) {
    ListFixture f;
    set_up(&f);
    set_line(&f, 0, "zero");
    set_line(&f, 1, "abcdef");
    set_line(&f, 2, "ab");
    set_line(&f, 3, "abc");
    f.list.first = 1;
    f.list.hoff = 3;
    window_show_list(&f.wn);
    EXPECT_EQ(screen_text(4, 0, 5), "def  ");
    EXPECT_EQ(screen_text(5, 0, 5), "     ") << "a line shorter than hoff shows a blank row";
    EXPECT_EQ(screen_text(6, 0, 5), "     ");
    EXPECT_EQ(screen_text(7, 0, 5), "#####");
    text_list_clear(&f.list);
    std::free(f.list.lines);
}

TEST_F(ListTest, MarkersFrameTheLinesWhileSwitchedOn) {
    ListFixture f;
    set_up(&f);
    winlib.list_markers = 1;
    set_line(&f, 0, "zero");
    set_line(&f, 1, "one");
    f.list.first = -1;
    window_show_list(&f.wn);
    EXPECT_EQ(screen_text(4, 0, 12), "###-top-####") << "the window has WIN_NOPAD";
    EXPECT_EQ(screen_text(5, 0, 5), "zero ");
    EXPECT_EQ(screen_text(6, 0, 4), "one ");
    EXPECT_EQ(screen_text(7, 0, 15), "###-bottom-####");
    text_list_clear(&f.list);
    std::free(f.list.lines);
}

TEST_F(ListTest, ClearReleasesEveryLineWhereverItWasStored) {
    ListFixture f;
    set_up(&f);
    // The gaps matter: clearing must visit every slot and not end at the first empty one, or the
    // line in slot 18 would be left behind.
    set_line(&f, 3, "three");
    set_line(&f, 18, "eighteen");
    set_line(&f, 0, "zero");
    EXPECT_EQ(text_list_clear(&f.list), 1);
    EXPECT_EQ(f.list.count, 0);
    for (int i = 0; i <= 19; ++i) {
        EXPECT_EQ(f.list.lines[i], nullptr) << i;
    }
    set_line(&f, 3, "again");
    EXPECT_EQ(f.list.count, 1);
    text_list_clear(&f.list);
    std::free(f.list.lines);
}

}  // namespace
