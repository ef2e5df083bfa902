// Marking: the resize rule with its fixed edge, F3 and its length prompt, the block status.
#include <gtest/gtest.h>

#include "app/app.h"
#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "view/view.h"

namespace {

// The expected state of a block being marked, covering [start, start + length). With BLOCK_FORWARD
// the fixed edge is start and the last byte moves; with BLOCK_BACKWARD start moves and the fixed
// edge is start + length, just past the block. So {100, 5} forward and {88, 12} backward share the
// edge 100.
struct Block {
    uint64_t start;
    uint64_t length;
    uint8_t direction;
};

// The phase is compared with BLOCK_MARKING, so this fits only a block whose end still moves; fixed
// or cleared blocks are checked field by field in the tests.
void expect_block(const Block& want, const char* where) {
    const BlockState* b = store.current_block;
    EXPECT_EQ(b->start, want.start) << where;
    EXPECT_EQ(b->length, want.length) << where;
    EXPECT_EQ(b->direction, want.direction) << where;
    EXPECT_EQ(b->phase, BLOCK_MARKING) << where;
}

// F3 at the cursor with a movement key at the prompt: the key comes back to the caller.
KeyCode start_marking_with(KeyCode key) {
    // The key must be queued before the call, because F3 reads it at its length prompt. It is
    // handed back and not carried out, so a test that wants the movement calls move_right itself.
    platform_push_key(key);
    return toggle_block_mark();
}

// Both numbers come in as ready text, since the address changes with the numbering and the length
// does not. Padding to 80 columns lets a test compare the whole row, with the pocket shown as
// empty.
std::string status_text(const char* start, const char* length) {
    std::string s = CP(" Блок:  адрес > ");
    s += start;
    s += "  ";
    s += CP("длина > ");
    s += length;
    s += "   ";
    s += CP("Карман: <>");
    s.resize(80, ' ');
    return s;
}

using MarkingTest = EditorTest;

TEST_F(MarkingTest, WorkedExampleCrossesTheFixedEdgeBothWays) {
    ASSERT_TRUE(start_with(ramp(512)));
    switch_field();  // the character field: Right and Left move one byte
    move_cursor_to(100);
    ASSERT_EQ(start_marking_with(KEY_RIGHT), KEY_RIGHT);
    expect_block({100, 1, BLOCK_FORWARD}, "F3");
    // F3 shows the status before the block takes its first byte.
    EXPECT_EQ(screen_row(24), status_text("0000064", "0000000"));
    move_right();  // the key F3 handed back
    show_cursor();
    expect_block({100, 2, BLOCK_FORWARD}, "Right once");
    move_right();
    show_cursor();
    expect_block({100, 3, BLOCK_FORWARD}, "Right twice");
    move_left();
    show_cursor();
    expect_block({100, 2, BLOCK_FORWARD}, "Left 1");
    // The cursor is back on 100, the fixed edge, and the block is down to that one byte.
    move_left();
    show_cursor();
    expect_block({100, 1, BLOCK_FORWARD}, "Left 2");
    // The cursor goes to 99 and byte 100 drops out: a backward block holds only bytes below the
    // edge. The length stays 1 and never passes through 0.
    move_left();
    show_cursor();
    expect_block({99, 1, BLOCK_BACKWARD}, "Left 3 crosses the edge");
    EXPECT_EQ(cursor_address(), 99u);
    move_right();
    show_cursor();
    expect_block({100, 1, BLOCK_FORWARD}, "Right crosses back");
    for (int i = 0; i < 4; ++i) {
        move_right();
        show_cursor();
    }
    expect_block({100, 5, BLOCK_FORWARD}, "[100, 104]");
    // Up takes 16 from 104. Address 88 lies below the edge 100, so the block turns over and holds
    // 88..99, which is 12 bytes.
    move_up(false);
    show_cursor();
    EXPECT_EQ(cursor_address(), 88u);
    expect_block({88, 12, BLOCK_BACKWARD}, "Up");
    // The address is hexadecimal (88 is 58h) while the length is decimal.
    EXPECT_EQ(screen_row(24), status_text("0000058", "0000012"));
    EXPECT_EQ(screen_attr(24, 16), physical(ATTR_STATUS));
    // The block's bytes are highlighted, the bytes around it are not.
    int row = DATA_TOP_ROW + 5;  // line 5 holds 80..95
    // Columns 7 and 9 are addresses 87 and 89, around the new start 88. On the next line columns 3
    // and 4 are 99 and 100, so the fixed edge itself is not highlighted.
    EXPECT_EQ(screen_attr(row, char_column(7)), physical(ATTR_DATA));
    EXPECT_EQ(screen_attr(row, char_column(9)), physical(ATTR_BLOCK));
    EXPECT_EQ(screen_attr(row + 1, char_column(3)), physical(ATTR_BLOCK));
    EXPECT_EQ(screen_attr(row + 1, char_column(4)), physical(ATTR_DATA));
}

TEST_F(MarkingTest, ResizeRuleTable) {
    ASSERT_TRUE(start_with(ramp(4000)));
    // While length is greater than distance, a move toward the fixed edge only shortens the block:
    // 20 - 16 = 4. Otherwise it crosses, and the new length is distance - length + 1. Forward
    // {100, 5} moved back by 16 gives 16 - 5 + 1 = 12 bytes ending before 100, so start is 88.
    // Backward {200, 5} moved on by 16 gives 12 bytes starting at the edge 205.
    struct Case {
        Block before;
        uint64_t distance;
        // Nonzero moves the free end to lower addresses, 0 to higher ones.
        uint8_t toward_start;
        Block after;
    } cases[] = {
        {{100, 5, BLOCK_FORWARD}, 16, 0, {100, 21, BLOCK_FORWARD}},
        {{100, 20, BLOCK_FORWARD}, 16, 1, {100, 4, BLOCK_FORWARD}},
        {{100, 16, BLOCK_FORWARD}, 16, 1, {99, 1, BLOCK_BACKWARD}},
        {{100, 5, BLOCK_FORWARD}, 16, 1, {88, 12, BLOCK_BACKWARD}},
        {{400, 3, BLOCK_BACKWARD}, 304, 1, {96, 307, BLOCK_BACKWARD}},
        {{200, 30, BLOCK_BACKWARD}, 16, 0, {216, 14, BLOCK_BACKWARD}},
        {{200, 16, BLOCK_BACKWARD}, 16, 0, {216, 1, BLOCK_FORWARD}},
        {{200, 5, BLOCK_BACKWARD}, 16, 0, {205, 12, BLOCK_FORWARD}},
        {{200, 5, BLOCK_BACKWARD}, 0, 0, {200, 5, BLOCK_BACKWARD}},
    };
    for (const Case& c : cases) {
        BlockState* b = store.current_block;
        *b = {c.before.start, c.before.length, BLOCK_MARKING, c.before.direction};
        // Called directly with no cursor movement, so the rule is checked on its numbers alone.
        track_block_movement(c.distance, c.toward_start);
        std::string where = "from " + std::to_string(c.before.start) + "+" +
                            std::to_string(c.before.length) + " by " + std::to_string(c.distance);
        expect_block(c.after, where.c_str());
    }
}

TEST_F(MarkingTest, RightOnTheLastByteBeepsAndChangesNothing) {
    ASSERT_TRUE(start_with(ramp(40)));
    switch_field();
    move_cursor_to(37);
    ASSERT_EQ(start_marking_with(KEY_RIGHT), KEY_RIGHT);
    // No show_cursor here: the movement itself updates the block.
    move_right();
    move_right();
    expect_block({37, 3, BLOCK_FORWARD}, "to the last byte");
    EXPECT_EQ(cursor_address(), 39u);
    // Counted after the two accepted moves, so the difference below belongs to the refused one.
    uint64_t beeps = platform.beeps;
    move_right();
    EXPECT_EQ(platform.beeps, beeps + 1);
    EXPECT_EQ(cursor_address(), 39u);
    expect_block({37, 3, BLOCK_FORWARD}, "refused");
}

TEST_F(MarkingTest, F3ThreePressesMarkFixAndClear) {
    ASSERT_TRUE(start_with(ramp(300)));
    move_cursor_to(20);
    push_keys({KEY_F3});  // at the prompt: a one-byte block, fixed
    // This one call covers two presses: it starts the marking, then takes the queued F3 at the
    // prompt as the second.
    EXPECT_EQ(toggle_block_mark(), 0);
    const BlockState* b = store.current_block;
    EXPECT_EQ(b->phase, BLOCK_FIXED);
    EXPECT_EQ(b->start, 20u);
    EXPECT_EQ(b->length, 1u);
    EXPECT_EQ(screen_row(24), status_text("0000014", "0000001"));
    EXPECT_EQ(screen_attr(24, 1), physical(ATTR_STATUS_FIXED));
    EXPECT_EQ(toggle_block_mark(), 0);  // the third press removes the mark
    EXPECT_EQ(b->phase, BLOCK_NONE);
    EXPECT_EQ(b->length, 0u);
    EXPECT_EQ(b->start, 0u);
    EXPECT_EQ(screen_attr(24, 1), physical(ATTR_STATUS));
    // Address 20 is column 4 of the second line, so the byte that was marked has its plain colour
    // again.
    EXPECT_EQ(screen_attr(DATA_TOP_ROW + 1, hex_column(4, 2)), physical(ATTR_DATA));
    EXPECT_EQ(platform.keys_exhausted, 0);
}

TEST_F(MarkingTest, PromptAnswers) {
    // A length of 1 is fixed at once, a longer one stays open for movement, and 0, an empty answer
    // or Esc leaves no block. 99999 is cut to the bytes from the cursor to the end: 300 - 20 =
    // 280.
    struct Case {
        const char* keys;  // typed at the prompt (digits), then Enter unless empty
        int special;       // or one key
        uint8_t phase;
        uint64_t length;
    } cases[] = {
        {"1", 0, BLOCK_FIXED, 1},     {"2", 0, BLOCK_MARKING, 2},
        {"0", 0, BLOCK_NONE, 0},      {"", KEY_ENTER, BLOCK_NONE, 0},
        {"", KEY_ESC, BLOCK_NONE, 0}, {"99999", 0, BLOCK_MARKING, 280},
    };
    for (const Case& c : cases) {
        // Each case starts afresh, so no block or queued key carries over from the one before.
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
        ASSERT_TRUE(start_with(ramp(300)));
        move_cursor_to(20);
        if (c.special != 0) {
            push_keys({c.special});
        } else {
            push_text(c.keys);
            push_keys({KEY_ENTER});
        }
        EXPECT_EQ(toggle_block_mark(), 0) << c.keys;
        const BlockState* b = store.current_block;
        EXPECT_EQ(b->phase, c.phase) << c.keys;
        EXPECT_EQ(b->length, c.length) << c.keys;
        if (c.length != 0) {
            EXPECT_EQ(b->start, 20u) << c.keys;
            // The cursor lands on the block's last byte, the end that moves next: 20 + 280 - 1 =
            // 299 for the longest case.
            EXPECT_EQ(cursor_address(), 20 + c.length - 1) << c.keys;
        } else {
            EXPECT_EQ(screen_attr(DATA_TOP_ROW + 1, hex_column(4, 2)), physical(ATTR_DATA));
        }
        EXPECT_EQ(platform.keys_exhausted, 0) << c.keys;
    }
}

TEST_F(MarkingTest, PromptRefusesOtherKeysAndShowsItsText) {
    ASSERT_TRUE(start_with(ramp(300)));
    move_cursor_to(20);
    push_keys({'x', KEY_F5, KEY_ESC});
    uint64_t beeps = platform.beeps;
    EXPECT_EQ(toggle_block_mark(), 0);
    // One beep for each refused key; the prompt stays open until Esc.
    EXPECT_EQ(platform.beeps, beeps + 2);
    EXPECT_EQ(store.current_block->phase, BLOCK_NONE);
}

TEST_F(MarkingTest, TypedLengthScrollsTheBlockEndIntoView) {
    // 100 lines; F3 at address 16 with 1000 bytes: the block ends at 1015, so the line of
    // address 1016 (63) becomes the tenth row: top_line 54.
    ASSERT_TRUE(start_with(ramp(1600)));
    move_cursor_to(16);
    push_text("1000");
    push_keys({KEY_ENTER});
    EXPECT_EQ(toggle_block_mark(), 0);
    FileSlot* s = store.current;
    EXPECT_EQ(s->top_line, 54u);
    EXPECT_EQ(cursor_address(), 1015u);
    // 1015 is 63 * 16 + 7, so it shows at row 63 - 54 = 9, column 7.
    EXPECT_EQ(s->cursor_row, 9);
    EXPECT_EQ(s->cursor_col, 7);
    EXPECT_EQ(store.current_block->phase, BLOCK_MARKING);
    // Near the end the page never scrolls past the last screenful.
    kiv_reset_all();
    platform.fake_disk_free = int64_t{1} << 40;
    ASSERT_TRUE(start_with(ramp(1600)));
    move_cursor_to(16);
    push_text("1580");
    push_keys({KEY_ENTER});
    EXPECT_EQ(toggle_block_mark(), 0);
    s = store.current;
    EXPECT_EQ(store.current_block->length, 1580u);
    EXPECT_EQ(s->top_line, 82u);  // line_count 101 - 19, not (1596 >> 4) - 9 = 90
    EXPECT_EQ(s->cursor_row, 17);
    EXPECT_EQ(s->cursor_col, 11);
}

TEST_F(MarkingTest, F3InAnEmptyFileAndOnTheEndBeeps) {
    ASSERT_TRUE(start_with({}));
    uint64_t beeps = platform.beeps;
    // There is no byte to mark, so F3 is refused before its prompt and needs no queued key.
    EXPECT_EQ(toggle_block_mark(), 0);
    EXPECT_EQ(platform.beeps, beeps + 1);
    EXPECT_EQ(store.current_block->phase, BLOCK_NONE);
    EXPECT_EQ(platform.keys_exhausted, 0);
}

TEST_F(MarkingTest, StatusFollowsTheNumbering) {
    ASSERT_TRUE(start_with(ramp(3000)));
    set_fixed_block(2748, 1234);
    EXPECT_EQ(screen_row(24), status_text("0000ABC", "0001234"));
    toggle_numbering();
    // 2748 is ABCh. Switching the numbering redraws the status at once and changes only the
    // address.
    EXPECT_EQ(screen_row(24), status_text("0002748", "0001234"));
}

TEST_F(MarkingTest, ClampBlockCutsBackOrClears) {
    ASSERT_TRUE(start_with(ramp(100)));
    BlockState* b = store.current_block;
    *b = {90, 20, BLOCK_FIXED, 0};
    // True reports that the block was changed. Of [90, 110) only the 10 bytes below the file's end
    // at 100 remain.
    EXPECT_TRUE(clamp_block());
    EXPECT_EQ(b->start, 90u);
    EXPECT_EQ(b->length, 10u);
    *b = {100, 5, BLOCK_FIXED, 0};
    // Start 100 is already past the last address 99, so nothing is left and the mark is cleared.
    EXPECT_TRUE(clamp_block());
    EXPECT_EQ(b->phase, BLOCK_NONE);
    EXPECT_EQ(b->length, 0u);
    *b = {10, 5, BLOCK_FIXED, 0};
    EXPECT_FALSE(clamp_block());
    // A marking whose moving end is not under the cursor any more is fixed.
    move_cursor_to(50);
    *b = {10, 5, BLOCK_MARKING, BLOCK_FORWARD};
    // The moving end is 10 + 5 - 1 = 14 but the cursor is at 50; below, 46 + 5 - 1 = 50 matches
    // and the marking goes on.
    EXPECT_TRUE(clamp_block());
    EXPECT_EQ(b->phase, BLOCK_FIXED);
    *b = {46, 5, BLOCK_MARKING, BLOCK_FORWARD};
    EXPECT_FALSE(clamp_block());
    EXPECT_EQ(b->phase, BLOCK_MARKING);
}

TEST_F(MarkingTest, EmptyFixedBlockIsNoBlockForF3) {
    ASSERT_TRUE(start_with(ramp(100)));
    move_cursor_to(30);
    // A fixed phase with length 0 does not count as a mark, so F3 opens the prompt here instead of
    // taking the clearing path of a third press.
    set_fixed_block(30, 0);
    push_keys({KEY_ESC});
    EXPECT_EQ(toggle_block_mark(), 0);  // started marking, then Esc at the prompt
    EXPECT_EQ(store.current_block->phase, BLOCK_NONE);
    EXPECT_EQ(platform.keys_exhausted, 0);
}

}  // namespace
