// Del: the block into the pocket, the cursor moving with the bytes, the pocket preview.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/app.h"
#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "view/view.h"

namespace {

using DeleteTest = EditorTest;

// Del with " Да " at the question.
void delete_now() {
    push_keys({KEY_ENTER});
    ASSERT_EQ(confirm_delete_block(), ANSWER_YES);
    delete_block();
}

// Writes the pages over [start, start + count) back unchanged: their bytes then lie in the
// working copy, which the pocket copies (the edited file's own bytes it only names).
void write_back_unchanged(uint64_t start, uint64_t count) {
    for (uint64_t a = start; a < start + count; a += store.page_length) {
        move_cursor_to(a);
        ASSERT_GT(store.page_length, 0);
        mark_page_dirty(0, store.page_length);
        ASSERT_TRUE(transfer_page(TRANSFER_WRITE));
    }
    ASSERT_GT(store.current->written_count, 0u);
}

TEST_F(DeleteTest, SameBytesWhateverThePieces) {
    // The block [1000, 1600) inside one piece, starting on a boundary, and running over
    // several pieces: the same file and the same pocket every time.
    const Bytes content = ramp(4000);
    struct Layout {
        const char* name;
        std::vector<uint64_t> cuts;
    } layouts[] = {
        {"one piece", {}},
        {"starts on a boundary", {1000}},
        {"ends on a boundary", {1600}},
        {"over several pieces", {900, 1100, 1200, 1500, 1700}},
    };
    for (const Layout& layout : layouts) {
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
        ASSERT_TRUE(start_with(content));
        for (uint64_t cut : layout.cuts) {
            split_pieces_at(cut);
        }
        set_fixed_block(1000, 600);
        move_cursor_to(3000);
        delete_now();
        Bytes want = content;
        want.erase(want.begin() + 1000, want.begin() + 1600);
        EXPECT_EQ(logical_content(), want) << layout.name;
        EXPECT_EQ(pocket_content(), Bytes(content.begin() + 1000, content.begin() + 1600))
            << layout.name;
        EXPECT_EQ(store.pocket_length, 600u);
        EXPECT_TRUE(check_pieces()) << layout.name;
        EXPECT_EQ(cursor_address(), 2400u) << layout.name;  // the same byte as before
        const BlockState* b = store.current_block;
        EXPECT_EQ(b->phase, BLOCK_NONE);
        EXPECT_EQ(b->start, 0u);
        EXPECT_EQ(b->length, 0u);
        EXPECT_NE(store.current->flags & FLAG_MODIFIED, 0);
    }
}

TEST_F(DeleteTest, CursorMovesWithTheBytes) {
    const Bytes content = ramp(1000);
    struct Case {
        uint64_t cursor;
        uint64_t after;
    } cases[] = {
        {100, 100},  // before the block: stays
        {200, 200},  // on its first byte: the byte after the block comes there
        {250, 200},  // inside
        {299, 200},  // on its last byte
        {300, 200},  // just after it: the same byte, now at the block's start
        {301, 201},  // after it: moves back by the length
        {999, 899},
    };
    for (const Case& c : cases) {
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
        ASSERT_TRUE(start_with(content));
        set_fixed_block(200, 100);
        move_cursor_to(c.cursor);
        delete_now();
        EXPECT_EQ(cursor_address(), c.after) << c.cursor;
        FileSlot* s = store.current;
        EXPECT_LE(s->top_line * 16, c.after);
        EXPECT_LT(c.after, (s->top_line + SCREEN_LINES) * 16u);
        EXPECT_EQ(logical_content()[c.after], content[c.after < 200 ? c.after : c.after + 100])
            << c.cursor;
    }
}

TEST_F(DeleteTest, CursorAboveTheScreenComesBackOnTheTenthRow) {
    // A long block that starts far above the screen, the cursor inside it near its end.
    ASSERT_TRUE(start_with(ramp(20000)));
    set_fixed_block(1000, 15000);
    move_cursor_to(15900);
    delete_now();
    FileSlot* s = store.current;
    EXPECT_EQ(cursor_address(), 1000u);
    EXPECT_EQ(s->top_line, (1000u >> 4) - 9);
    EXPECT_EQ(s->cursor_row, 9);
    EXPECT_EQ(s->cursor_col, 1000 % 16);
}

TEST_F(DeleteTest, DeletingTheWholeFile) {
    ASSERT_TRUE(start_with(ramp(3000)));
    set_fixed_block(0, 3000);
    move_cursor_to(1500);
    delete_now();
    FileSlot* s = store.current;
    EXPECT_EQ(s->length, 0u);
    EXPECT_EQ(s->line_count, 1u);
    EXPECT_EQ(cursor_address(), 0u);
    EXPECT_EQ(s->top_line, 0u);
    EXPECT_TRUE(logical_content().empty());
    EXPECT_TRUE(check_pieces());
    EXPECT_EQ(pocket_content(), ramp(3000));
    // The pocket goes back in.
    insert_pocket();
    EXPECT_EQ(logical_content(), ramp(3000));
}

TEST_F(DeleteTest, TailDeletionSetsTheFirstDigit) {
    ASSERT_TRUE(start_with(ramp(100)));
    set_fixed_block(90, 10);
    move_cursor_to(90);
    store.current->flags &= static_cast<uint8_t>(~FLAG_HIGH_NIBBLE);
    delete_now();
    EXPECT_EQ(cursor_address(), 90u);
    EXPECT_NE(store.current->flags & FLAG_HIGH_NIBBLE, 0);
}

TEST_F(DeleteTest, TwoDeletionsKeepOnlyTheSecondBlock) {
    const Bytes content = ramp(500);
    ASSERT_TRUE(start_with(content));
    set_fixed_block(10, 100);
    delete_now();
    set_fixed_block(0, 5);
    delete_now();
    EXPECT_EQ(store.pocket_length, 5u);
    EXPECT_EQ(pocket_content(), Bytes(content.begin(), content.begin() + 5));
}

TEST_F(DeleteTest, NoOrEscDeletesNothing) {
    const Bytes content = ramp(500);
    ASSERT_TRUE(start_with(content));
    set_fixed_block(10, 100);
    push_keys({KEY_RIGHT, KEY_ENTER});
    EXPECT_EQ(confirm_delete_block(), ANSWER_NO);
    push_keys({KEY_ESC});
    EXPECT_EQ(confirm_delete_block(), ANSWER_ESC);
    EXPECT_EQ(logical_content(), content);
    EXPECT_EQ(store.current_block->phase, BLOCK_FIXED);
    EXPECT_EQ(store.pocket_length, 0u);
}

std::string status_after_delete(const char* start, const char* length, const std::string& preview) {
    std::string s = CP("Удалено:адрес > ");
    s += start;
    s += "  ";
    s += CP("длина > ");
    s += length;
    s += "   ";
    s += CP("Карман: <");
    s += preview;
    s += ">";
    s.resize(80, ' ');
    return s;
}

TEST_F(DeleteTest, PocketPreviewWholeUpTo26Bytes) {
    Bytes content = ramp(100);
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
    for (int i = 0; i < 30; ++i) {
        content[16 + i] = static_cast<uint8_t>(letters[i]);
    }
    struct Case {
        uint64_t length;
        std::string preview;
        const char* length_text;
    } cases[] = {
        {26, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0000026"},
        {27, "ABCDEFGHIJK...QRSTUVWXYZa", "0000027"},
        {30, "ABCDEFGHIJK...TUVWXYZabcd", "0000030"},
        {3, "ABC", "0000003"},
    };
    for (const Case& c : cases) {
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
        ASSERT_TRUE(start_with(content));
        set_fixed_block(16, c.length);
        delete_now();
        EXPECT_EQ(screen_row(24), status_after_delete("0000010", c.length_text, c.preview))
            << c.length;
        EXPECT_EQ(screen_attr(24, 0), physical(ATTR_STATUS));
        EXPECT_EQ(screen_attr(24, 52), physical(ATTR_DATA));
        EXPECT_EQ(screen_attr(24, 52 + static_cast<int>(c.preview.size())),
                  physical(ATTR_STATUS));  // ">"
        if (c.length > 26) {
            EXPECT_EQ(screen_attr(24, 63), physical(ATTR_STATUS));  // "..."
            EXPECT_EQ(screen_attr(24, 66), physical(ATTR_DATA));
        }
    }
}

TEST_F(DeleteTest, PreviewShowsZeroAsBlankAndControlsAsOne) {
    Bytes content = {'a', 0, 7, 8, 9, 10, 11, 0xFF};
    ASSERT_TRUE(start_with(content));
    set_fixed_block(0, 8);
    delete_now();
    std::string preview = "a \x01\x01\x01\x01\x0B\xFF";
    EXPECT_EQ(screen_row(24).substr(51, 10), "<" + preview + ">");
}

TEST_F(DeleteTest, FailedCopyToThePocketChangesNothing) {
    const Bytes content = ramp(6000);
    ASSERT_TRUE(start_with(content));
    write_back_unchanged(500, 5000);  // bytes the pocket must copy
    set_fixed_block(500, 5000);
    int before = piece_count();
    store.fake_write_budget = 1000;
    push_keys({KEY_ENTER, KEY_ENTER});  // " Да ", then the error box
    ASSERT_EQ(confirm_delete_block(), ANSWER_YES);
    delete_block();
    store.fake_write_budget = -1;
    EXPECT_EQ(logical_content(), content);
    EXPECT_EQ(piece_count(), before);
    EXPECT_EQ(store.current->length, 6000u);
    EXPECT_EQ(store.current_block->phase, BLOCK_FIXED);
    // The pocket holds no half block: it is empty, and says so.
    EXPECT_EQ(store.pocket_length, 0u);
    EXPECT_TRUE(pocket_content().empty());
    EXPECT_EQ(screen_row(24).substr(51, 3), "<> ");
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(store.io_failed, 0);
}

TEST_F(DeleteTest, FailedReadChangesNothing) {
    const Bytes content = ramp(6000);
    ASSERT_TRUE(start_with(content));
    set_fixed_block(3000, 2000);
    // The edited file loses its tail behind the editor's back: the box that says so, then
    // the read fails.
    ASSERT_EQ(truncate(store.current->name, 3500), 0);
    Piece before = *store.current->pieces;
    push_keys({KEY_ENTER, KEY_ENTER, KEY_ENTER});
    ASSERT_EQ(confirm_delete_block(), ANSWER_YES);
    delete_block();
    EXPECT_EQ(piece_count(), 1);
    EXPECT_EQ(store.current->pieces->length, before.length);
    EXPECT_EQ(store.current->length, 6000u);
    EXPECT_EQ(store.current_block->phase, BLOCK_FIXED);
    EXPECT_EQ(store.pocket_length, 0u);
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(store.io_failed, 0);
}

TEST_F(DeleteTest, NoDiskSpaceForThePocket) {
    const Bytes content = ramp(6000);
    ASSERT_TRUE(start_with(content));
    write_back_unchanged(100, 300);  // bytes the pocket must copy
    set_fixed_block(100, 300);
    platform.fake_disk_free = 10;
    push_keys({KEY_ENTER, KEY_ENTER});  // " Да ", the error (no ".bak" to offer)
    ASSERT_EQ(confirm_delete_block(), ANSWER_YES);
    delete_block();
    EXPECT_EQ(logical_content(), content);
    EXPECT_EQ(store.current_block->phase, BLOCK_FIXED);
    EXPECT_EQ(store.pocket_length, 0u);
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);

    // The edited file's own bytes are only named: no room is needed for them.
    set_fixed_block(3000, 2500);
    delete_now();
    EXPECT_EQ(store.pocket_length, 2500u);
    EXPECT_EQ(pocket_content(), Bytes(content.begin() + 3000, content.begin() + 5500));
    EXPECT_FALSE(bios_key_ready());
}

}  // namespace
