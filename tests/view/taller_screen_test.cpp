// A taller screen: as many data rows as the screen and the page have room for, and a resize
// that meets a page not holding the new rows: placed at once between commands (a changed
// page written back first), left blank inside a command until it ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/window.h"

namespace {

using TallerScreenTest = EditorTest;

// The address column of a data row showing line L.
std::string address_of(uint64_t line) {
    char text[16];
    snprintf(text, sizeof text, "  %07llX", static_cast<unsigned long long>(line * 16));
    return text;
}

TEST_F(TallerScreenTest, DataRowsAreTheScreensRowsLessSixUpToWhatThePageHolds) {
    struct Case {
        int rows;           // of the display
        uint16_t capacity;  // of the page buffer
        int data_rows;
    };
    const Case cases[] = {
        {25, PAGE_CAPACITY_MAX, 19}, {24, PAGE_CAPACITY_MAX, 19},  {26, PAGE_CAPACITY_MAX, 20},
        {40, PAGE_CAPACITY_MAX, 34}, {50, PAGE_CAPACITY_MAX, 44},  {512, PAGE_CAPACITY_MAX, 506},
        {80, PAGE_CAPACITY_MIN, 74}, {200, PAGE_CAPACITY_MIN, 90}, {25, PAGE_CAPACITY_MIN, 19},
    };
    uint16_t capacity = store.page_capacity;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, page " << c.capacity);
        platform_set_size(80, c.rows);
        display_init();
        store.page_capacity = c.capacity;
        EXPECT_EQ(data_rows_for_screen(), c.data_rows);
        view_follow_size(false);
        EXPECT_EQ(data_rows(), c.data_rows);
        EXPECT_EQ(goto_row(), (c.data_rows - 1) / 2);
    }
    store.page_capacity = capacity;
    platform_set_size(80, 25);
    view_follow_size(false);
    EXPECT_EQ(store.screen_lines, 0) << "the classic screen keeps the store's own count";
}

class ResizeWithPageTest : public TallerScreenTest {
   protected:
    // A file of 8 KiB in a 2 KiB page, a byte typed over at 0x700 and the cursor moved down
    // to the screen's last row next to the page's end, the page still changed; the editor
    // hears of resizes.
    void SetUp() override {
        TallerScreenTest::SetUp();
        content_.resize(8192);
        for (size_t i = 0; i < content_.size(); ++i) {
            content_[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        ASSERT_TRUE(start_with(content_));
        platform.resized = screen_resized;
        set_insert_mode(false);
        move_cursor_to(0x700);
        type_key('4');
        type_key('1');
        content_[0x700] = 0x41;
        page_base_ = store.current->page_base;
        while (cursor_address() + 2 * LINE_BYTES < page_base_ + store.page_length - PAGE_MARGIN) {
            move_down(false);
        }
        ASSERT_EQ(store.current->page_base, page_base_) << "the page was not placed anew";
        ASSERT_TRUE(store.page_dirty);
        ASSERT_EQ(store.current->cursor_row, last_data_row());
        line_ = store.current->top_line + store.current->cursor_row;
    }
    Bytes content_;
    uint64_t page_base_ = 0;
    uint64_t line_ = 0;  // the cursor's line
};

// Between commands the page is placed at once over the new rows, the typed byte written back.
TEST_F(ResizeWithPageTest, BetweenCommandsThePageIsPlacedOverTheNewRows) {
    app.waiting_for_command = true;
    platform_set_size(80, 120);  // 90 data rows: more than the page holds after the cursor
    FileSlot* s = store.current;
    EXPECT_EQ(data_rows(), 90);
    EXPECT_EQ(s->top_line + s->cursor_row, line_) << "the cursor stays on its line";
    EXPECT_NE(s->page_base, page_base_);
    EXPECT_EQ(screen_text(4 + 89, 0, 9), address_of(s->top_line + 89));
    EXPECT_EQ(logical_content(), content_);
    EXPECT_EQ(platform.video_rows, 120);
    EXPECT_EQ(screen_text(119, 0, 6), CP(" Блок:")) << "the status line is the last row";
}

// Inside a command (a box waiting for its answer) the page is left alone: rows it does not
// hold stay blank, and after the command it is placed and they are drawn.
TEST_F(ResizeWithPageTest, InsideACommandTheRowsPastThePageWaitForItsEnd) {
    app.waiting_for_command = false;
    platform_set_size(80, 120);
    FileSlot* s = store.current;
    EXPECT_EQ(s->page_base, page_base_);
    EXPECT_TRUE(store.page_dirty) << "the changed page is not written back inside a command";
    EXPECT_EQ(screen_text(4 + s->cursor_row, 0, 9), address_of(line_));
    EXPECT_EQ(screen_text(4 + 89, 0, 80), std::string(80, ' '));
    place_page_after_resize();
    EXPECT_NE(s->page_base, page_base_);
    EXPECT_EQ(screen_text(4 + 89, 0, 9), address_of(s->top_line + 89));
    EXPECT_EQ(logical_content(), content_);
}

}  // namespace
