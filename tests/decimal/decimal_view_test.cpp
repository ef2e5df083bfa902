// The decimal view: what each typed text stores, stepping through consecutive values, the
// refusals, and the value's bytes kept inside the page across page and screen edges.
// Keys are queued before the view runs; an empty queue answers Esc, which ends it.
#include <gtest/gtest.h>

#include <string>

#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "decimal/decimal.h"
#include "platform/cp866.h"

namespace {

class DecimalViewTest : public EditorTest {};

struct EditCase {
    int type;
    Bytes before;       // the value's bytes at address 0 of a 16-byte file
    std::string typed;  // keys typed into the field; Enter follows unless empty
    Bytes after;        // the bytes afterwards
    uint32_t beeps;
    bool modified;
};

TEST_F(DecimalViewTest, WhatTypedTextsStore) {
    const EditCase cases[] = {
        {DECIMAL_INT, {0x34, 0x12}, "", {0x34, 0x12}, 0, false},  // Enter: unchanged
        {DECIMAL_INT, {0x34, 0x12}, "4660", {0x34, 0x12}, 0, false},
        {DECIMAL_INT, {0x34, 0x12}, "70000", {0x70, 0x11}, 0, true},  // modulo 2^16
        {DECIMAL_INT, {0x34, 0x12}, "65535", {0xFF, 0xFF}, 0, true},
        {DECIMAL_INT, {0xFF, 0xFF}, "65535", {0xFF, 0xFF}, 0, false},  // -1 already
        {DECIMAL_INT, {0x34, 0x12}, "-2", {0xFE, 0xFF}, 0, true},
        {DECIMAL_INT, {0x34, 0x12}, "12abc", {0x0C, 0x00}, 0, true},
        {DECIMAL_INT, {0x34, 0x12}, "0", {0x00, 0x00}, 0, true},
        {DECIMAL_INT, {0x34, 0x12}, "0.0", {0x00, 0x00}, 0, true},
        {DECIMAL_INT, {0x34, 0x12}, "abc", {0x34, 0x12}, 1, false},  // beep, then Esc
        {DECIMAL_INT, {0x34, 0x12}, "-0", {0x34, 0x12}, 1, false},
        {DECIMAL_INT, {0x34, 0x12}, "65536", {0x34, 0x12}, 1, false},  // 0 once cut
        {DECIMAL_LONG, {1, 2, 3, 4}, "4294967295", {0xFF, 0xFF, 0xFF, 0xFF}, 0, true},
        {DECIMAL_LONG, {1, 2, 3, 4}, "-1", {0xFF, 0xFF, 0xFF, 0xFF}, 0, true},
        {DECIMAL_LONG, {1, 2, 3, 4}, "305419896", {0x78, 0x56, 0x34, 0x12}, 0, true},
        {DECIMAL_LONG, {1, 2, 3, 4}, "67305985", {1, 2, 3, 4}, 0, false},
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x3F}, "", {0, 0, 0x80, 0x3F}, 0, false},
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x3F}, "2.5", {0, 0, 0x20, 0x40}, 0, true},
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x3F}, "0.0625", {0, 0, 0x80, 0x3D}, 0, true},
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x3F}, "1", {0, 0, 0x80, 0x3F}, 0, false},
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x3F}, "0.1", {0xCD, 0xCC, 0xCC, 0x3D}, 0, true},
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x3F}, "0", {0, 0, 0, 0}, 0, true},
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x3F}, "-2.5e1", {0, 0, 0xC8, 0xC1}, 0, true},
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x3F}, "abc", {0, 0, 0x80, 0x3F}, 1, false},
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x3F}, "-0", {0, 0, 0x80, 0x3F}, 1, false},
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x3F}, "1e39", {0, 0, 0x80, 0x3F}, 1, false},   // too large
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x3F}, "1e-50", {0, 0, 0x80, 0x3F}, 1, false},  // to 0
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x3F}, "INF", {0, 0, 0x80, 0x7F}, 0, true},
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x7F}, "", {0, 0, 0x80, 0x7F}, 0, false},  // INF shown
        {DECIMAL_FLOAT, {0, 0, 0x80, 0xFF}, "", {0, 0, 0x80, 0xFF}, 0, false},  // -INF
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x7F}, "-INF", {0, 0, 0x80, 0xFF}, 0, true},
        {DECIMAL_FLOAT, {0, 0, 0x80, 0x7F}, "5", {0, 0, 0xA0, 0x40}, 0, true},
        {DECIMAL_FLOAT, {0, 0, 0, 0x80}, "", {0, 0, 0, 0x80}, 0, false},   // -0. shown
        {DECIMAL_FLOAT, {0, 0, 0, 0x80}, "0", {0, 0, 0, 0x80}, 0, false},  // equal to 0
        {DECIMAL_FLOAT, {0xFF, 0xFF, 0x7F, 0x7F}, "", {0xFF, 0xFF, 0x7F, 0x7F}, 0, false},
        {DECIMAL_DOUBLE,
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         "",
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         0,
         false},
        {DECIMAL_DOUBLE,
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         "0.1",
         {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F},
         0,
         true},
        {DECIMAL_DOUBLE,
         {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F},
         "",
         {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F},
         0,
         false},
        // 1 + 2^-52 against a typed 1: closer than one part in 10^15, so unchanged.
        {DECIMAL_DOUBLE,
         {1, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         "1",
         {1, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         0,
         false},
        {DECIMAL_DOUBLE,
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         "1.00000000000001",
         {0x2D, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         0,
         true},
        {DECIMAL_DOUBLE, {1, 0, 0, 0, 0, 0, 0, 0}, "0", {1, 0, 0, 0, 0, 0, 0, 0}, 0, false},
        {DECIMAL_DOUBLE,
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         "1e400",
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         1,
         false},
        {DECIMAL_DOUBLE,
         {0, 0, 0, 0, 0, 0, 0xF0, 0x7F},
         "",
         {0, 0, 0, 0, 0, 0, 0xF0, 0x7F},
         0,
         false},
        {DECIMAL_DOUBLE,
         {0, 0, 0, 0, 0, 0, 0xF0, 0x7F},
         "INF",
         {0, 0, 0, 0, 0, 0, 0xF0, 0x7F},
         0,
         false},
    };
    for (const EditCase& c : cases) {
        Bytes content(16, 0xAA);
        std::copy(c.before.begin(), c.before.end(), content.begin());
        ASSERT_TRUE(start_with(content, PAGE_CAPACITY_MAX));
        platform.beeps = 0;
        push_text(c.typed);
        push_keys({KEY_ENTER});
        decimal_view(c.type);
        Bytes got = logical_content();
        Bytes expected = content;
        std::copy(c.after.begin(), c.after.end(), expected.begin());
        SCOPED_TRACE("type " + std::to_string(c.type) + " typed \"" + c.typed + "\"");
        EXPECT_EQ(got, expected);
        EXPECT_EQ(platform.beeps, c.beeps);
        EXPECT_EQ((store.current->flags & FLAG_MODIFIED) != 0, c.modified);
        // On the value after the first one, which the empty queue ended with Esc; after a
        // beep the same value was ended.
        uint32_t size = static_cast<uint32_t>(decimal_size(c.type));
        EXPECT_EQ(cursor_address(), c.beeps == 0 ? size : 0u);
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
    }
}

TEST_F(DecimalViewTest, NotANumberGivesTheMessageBox) {
    // Esc in the box ends the view; another key steps over the value.
    ASSERT_TRUE(start_with({0, 0, 0xC0, 0x7F, 0, 0, 0x80, 0x3F}, PAGE_CAPACITY_MAX));
    push_keys({KEY_ESC});
    decimal_view(DECIMAL_FLOAT);
    EXPECT_EQ(cursor_address(), 0u);
    EXPECT_EQ(platform.beeps, 1u);
    EXPECT_EQ(std::string(app.question_box.title), CP("Десятичное редактирование"));

    push_keys({'x', KEY_ENTER});  // x closes the box; Enter accepts the next value, 1.
    decimal_view(DECIMAL_FLOAT);
    EXPECT_EQ(cursor_address(), 8u);
    EXPECT_EQ(logical_content(), (Bytes{0, 0, 0xC0, 0x7F, 0, 0, 0x80, 0x3F}));
    EXPECT_EQ(store.current->flags & FLAG_MODIFIED, 0);

    // The processor's indefinite value as a double.
    EXPECT_EQ(platform.beeps, 2u);
    kiv_reset_all();
    platform.beeps = 0;
    ASSERT_TRUE(start_with({0, 0, 0, 0, 0, 0, 0xF8, 0xFF}, PAGE_CAPACITY_MAX));
    push_keys({KEY_ESC});
    decimal_view(DECIMAL_DOUBLE);
    EXPECT_EQ(platform.beeps, 1u);
    EXPECT_EQ(logical_content(), (Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0xFF}));
}

TEST_F(DecimalViewTest, WalksThroughConsecutiveValues) {
    Bytes content(120, 0);
    ASSERT_TRUE(start_with(content, PAGE_CAPACITY_MAX));
    move_cursor_to(100);
    push_text("1");
    push_keys({KEY_ENTER, KEY_ENTER});
    push_text("2");
    push_keys({KEY_ENTER});
    decimal_view(DECIMAL_LONG);  // 100: 1, 104: unchanged, 108: 2, 112: Esc
    EXPECT_EQ(cursor_address(), 112u);
    Bytes expected = content;
    expected[100] = 1;
    expected[108] = 2;
    EXPECT_EQ(logical_content(), expected);
    EXPECT_NE(store.page_dirty, 0);
}

TEST_F(DecimalViewTest, EndsWhenNoWholeValueIsLeft) {
    ASSERT_TRUE(start_with(Bytes(20, 0), PAGE_CAPACITY_MAX));
    move_cursor_to(18);
    push_keys({KEY_ENTER});
    decimal_view(DECIMAL_INT);  // one value, then the end-of-file position
    EXPECT_EQ(cursor_address(), 20u);
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(platform.beeps, 0u);

    move_cursor_to(19);
    decimal_view(DECIMAL_INT);  // the last byte: nothing opens
    EXPECT_EQ(platform.beeps, 1u);
    move_cursor_to(13);
    decimal_view(DECIMAL_DOUBLE);  // 7 bytes left
    EXPECT_EQ(platform.beeps, 2u);
    EXPECT_EQ(cursor_address(), 13u);
    EXPECT_EQ(platform.keys_exhausted, 0);
}

TEST_F(DecimalViewTest, RefusedWhileMarking) {
    ASSERT_TRUE(start_with(Bytes(64, 0), PAGE_CAPACITY_MAX));
    BlockState* b = store.current_block;
    b->start = 0;
    b->length = 1;
    b->phase = BLOCK_MARKING;
    for (int type = 0; type < DECIMAL_TYPE_COUNT; ++type) {
        decimal_view(type);
    }
    EXPECT_EQ(platform.beeps, 4u);
    EXPECT_EQ(platform.keys_exhausted, 0);
    b->phase = BLOCK_FIXED;  // a fixed block does not stop it
    decimal_view(DECIMAL_INT);
    EXPECT_EQ(platform.keys_exhausted, 1);
}

TEST_F(DecimalViewTest, ValueAcrossThePageEnd) {
    // 2048-byte pages: the cursor at 2040 lies in the last 32 bytes of the page at 0, so
    // walking through the value re-places the page, and the bytes still land in place.
    Bytes content(10000, 0x55);
    ASSERT_TRUE(start_with(content, 2048));
    FileSlot* s = store.current;
    s->top_line = 2040 / 16 - 18;  // the screen ends with the page
    s->cursor_row = 18;
    s->cursor_col = 2040 % 16;
    s->page_base = 0;
    store.page_length = 2048;
    ASSERT_TRUE(transfer_page(TRANSFER_READ));
    draw_page();
    push_text("305419896");
    push_keys({KEY_ENTER});
    push_text("-1");
    push_keys({KEY_ENTER});
    decimal_view(DECIMAL_LONG);
    EXPECT_NE(s->page_base, 0u);
    Bytes expected = content;
    const uint8_t first[] = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(first, first + 8, expected.begin() + 2040);
    EXPECT_EQ(logical_content(), expected);
    EXPECT_EQ(cursor_address(), 2048u);
}

TEST_F(DecimalViewTest, PageThatCannotBeWrittenBackKeepsItsChanges) {
    // The page must move on while the value is shown, but its typed byte cannot be written
    // back: the error is shown once, the page stays, and the view ends after this value.
    ASSERT_TRUE(start_with(Bytes(10000, 0x55), 2048));
    FileSlot* s = store.current;
    s->top_line = 2040 / 16 - 18;
    s->cursor_row = 18;
    s->cursor_col = 2040 % 16;
    s->page_base = 0;
    store.page_length = 2048;
    ASSERT_TRUE(transfer_page(TRANSFER_READ));
    draw_page();
    store.page_buffer[2000] = 0x77;
    store.page_dirty = 1;
    store.fake_write_budget = 0;
    push_keys({'x'});  // for the error box
    push_text("5");
    push_keys({KEY_ENTER});
    push_text("6");  // never asked for: the view has ended
    decimal_view(DECIMAL_LONG);
    EXPECT_EQ(s->page_base, 0u);
    EXPECT_EQ(cursor_address(), 2044u);
    EXPECT_EQ(store.page_buffer[2000], 0x77);
    EXPECT_EQ(store.page_buffer[2040], 5);
    store.fake_write_budget = -1;
    Bytes expected(10000, 0x55);
    expected[2000] = 0x77;
    expected[2040] = 5;
    expected[2041] = expected[2042] = expected[2043] = 0;
    EXPECT_EQ(logical_content(), expected);
    EXPECT_EQ(platform.keys_exhausted, 0);
}

TEST_F(DecimalViewTest, ScrollsAtTheBottomRow) {
    // A long on the last data row, two bytes before its end: showing it scrolls the data
    // area by one row, and Esc leaves the cursor on its first byte, one row higher.
    ASSERT_TRUE(start_with(Bytes(1000, 0), PAGE_CAPACITY_MAX));
    FileSlot* s = store.current;
    s->top_line = 0;
    s->cursor_row = 18;
    s->cursor_col = 14;
    show_cursor();
    decimal_view(DECIMAL_LONG);
    EXPECT_EQ(s->top_line, 1u);
    EXPECT_EQ(s->cursor_row, 17);
    EXPECT_EQ(s->cursor_col, 14);
    EXPECT_EQ(cursor_address(), 18u * 16 + 14);
    // Row 18 now shows line 19; every byte in the normal attribute again.
    EXPECT_EQ(screen_text(DATA_TOP_ROW + 18, 2, 7), "0000130");
    for (int col = COL_HEX; col < COL_HEX + 48; ++col) {
        EXPECT_EQ(screen_attr(DATA_TOP_ROW + 17, col), winlib.attr_table[ATTR_DATA]) << col;
    }
}

TEST_F(DecimalViewTest, MessageLineClosedAfterwards) {
    ASSERT_TRUE(start_with({0x34, 0x12, 0x00}, PAGE_CAPACITY_MAX));
    std::string status = screen_text(24);
    decimal_view(DECIMAL_INT);  // Esc at once
    EXPECT_EQ(screen_text(24), status);
    EXPECT_EQ(screen_attr(DATA_TOP_ROW, COL_HEX + 3), winlib.attr_table[ATTR_DATA]);
}

}  // namespace
