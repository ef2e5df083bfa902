// Moving, scrolling and typing through files of many sizes with a small page: after every key
// the view invariants hold, the page holds the screen, and every data row shows the file as a
// plain byte vector says it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "app/app.h"
#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/store.h"
#include "view/view.h"

namespace {

using ViewTest = EditorTest;

// Performs one key of the table with a file loaded; returns false for a refused key (beep,
// no refresh).
bool dispatch(KeyCode key) {
    FileSlot* s = store.current;
    uint64_t a = cursor_address();
    bool at_end = a == s->length;
    switch (key) {
        case KEY_CTRL_HOME:
            file_start();
            return true;
        case KEY_CTRL_END:
            file_end();
            return true;
        case KEY_PGDN:
            page_down();
            return true;
        case KEY_PGUP:
            page_up();
            return true;
        case KEY_END:
            screen_end();
            return true;
        case KEY_HOME:
            screen_home();
            return true;
        case KEY_DOWN:
            if (!at_end) {
                move_down(false);
            }
            return true;
        case KEY_RIGHT:
            if (!at_end) {
                move_right();
            }
            return true;
        case KEY_LEFT:
            if (!(a == 0 && (s->flags & FLAG_HIGH_NIBBLE))) {
                move_left();
            }
            return true;
        case KEY_UP:
            if (a != 0) {
                move_up(false);
            }
            return true;
        case KEY_F2:
            switch_field();
            return true;
        case KEY_F3: {
            KeyCode next = toggle_block_mark();
            if (next != 0) {
                return dispatch(next);
            }
            return true;
        }
        case KEY_ALT_G:
            go_to_address();
            return true;
        case KEY_CTRL_N:
            toggle_numbering();
            return true;
        case KEY_CTRL_R:
            toggle_insert_mode();
            return true;
        default:
            if (at_end) {
                beep();
                return false;
            }
            type_key(key);
            return true;
    }
}

// Hands one key to the commands the way the key loop does (its conditions, the F3 hand-over
// of a movement key, show_cursor afterwards). Keys for prompts are queued before.
void press(KeyCode key) {
    if (dispatch(key)) {
        show_cursor();
    }
}

// Checks the invariants of the view and the screen against the model after one key.
void check_view(const Bytes& model, const std::string& where) {
    SCOPED_TRACE(where);
    FileSlot* s = store.current;
    ASSERT_EQ(s->length, model.size());
    uint64_t lines = model.size() / 16 + 1;
    ASSERT_EQ(s->line_count, lines);
    uint64_t max_top = lines > 19 ? lines - 19 : 0;
    ASSERT_LE(s->top_line, max_top);
    ASSERT_LE(s->cursor_row, 18);
    ASSERT_LE(s->cursor_col, 15);
    ASSERT_LE(s->top_line + s->cursor_row, lines - 1);
    uint64_t a = cursor_address();
    ASSERT_LE(a, s->length);

    // The page lies inside the file and holds every byte of the screen.
    uint64_t page_end = uint64_t{s->page_base} + store.page_length;
    ASSERT_LE(page_end, s->length);
    uint64_t top = uint64_t{s->top_line} * 16;
    uint64_t bottom = std::min<uint64_t>(s->length, (uint64_t{s->top_line} + 19) * 16);
    ASSERT_LE(s->page_base, top);
    ASSERT_LE(bottom, page_end);

    const BlockState* b = store.current_block;
    if (b->phase == BLOCK_MARKING) {
        ASSERT_LT(a, s->length) << "the cursor stays off the end-of-file position";
        ASSERT_GE(b->length, 1u);
        ASSERT_LE(uint64_t{b->start} + b->length, s->length);
        uint64_t moving = b->direction == BLOCK_FORWARD ? b->start + b->length - 1 : b->start;
        ASSERT_EQ(a, moving) << "the cursor is on the block's moving end";
    }

    bool hex = (s->flags & FLAG_HEX_NUMBERING) != 0;
    for (int r = 0; r < 19; ++r) {
        ASSERT_EQ(screen_row(4 + r), reference_row(model, s->top_line + r, hex)) << "row " << r;
    }
    bool high = (s->flags & FLAG_HIGH_NIBBLE) != 0;
    if (s->flags & FLAG_HEX_FIELD) {
        EXPECT_EQ(platform.cursor_row, 4 + s->cursor_row);
        EXPECT_EQ(platform.cursor_col, 12 + 3 * s->cursor_col + (high ? 0 : 1));
    } else {
        EXPECT_EQ(platform.cursor_row, 4 + s->cursor_row);
        EXPECT_EQ(platform.cursor_col, 62 + s->cursor_col);
    }
    // The markers under the fields, and the percentage.
    const char* digits = "0123456789ABCDEF";
    std::string markers = screen_row(23);
    EXPECT_EQ(markers[12 + 3 * s->cursor_col + (high ? 0 : 1)], digits[s->cursor_col]);
    EXPECT_EQ(markers[62 + s->cursor_col], digits[s->cursor_col]);
    char percent[8];
    snprintf(percent, sizeof percent, "%3u %%",
             static_cast<unsigned>((uint64_t{s->top_line} + s->cursor_row + 1) * 100 / lines));
    EXPECT_EQ(screen_row(2).substr(74, 5), percent);
}

// What a typed key does to the model: the byte under the cursor after type_key.
void type_into_model(Bytes* model, KeyCode key) {
    FileSlot* s = store.current;
    uint64_t a = cursor_address();
    if (a >= model->size()) {
        return;
    }
    uint8_t old = (*model)[a];
    if (s->flags & FLAG_HEX_FIELD) {
        int v = key >= '0' && key <= '9'   ? key - '0'
                : key >= 'a' && key <= 'f' ? key - 'a' + 10
                : key >= 'A' && key <= 'F' ? key - 'A' + 10
                                           : -1;
        if (v < 0) {
            return;
        }
        (*model)[a] = (s->flags & FLAG_HIGH_NIBBLE) ? static_cast<uint8_t>(v * 16 + old % 16)
                                                    : static_cast<uint8_t>(old - old % 16 + v);
    } else if (key >= 32 && key <= 255) {
        (*model)[a] = static_cast<uint8_t>(key);
    }
}

const KeyCode MOVES[] = {KEY_RIGHT, KEY_LEFT, KEY_DOWN, KEY_UP,       KEY_PGDN,
                         KEY_PGUP,  KEY_END,  KEY_HOME, KEY_CTRL_END, KEY_CTRL_HOME};

// One random key with what its prompt needs queued; the model follows typed keys.
std::string random_key(std::mt19937* rng, Bytes* model) {
    FileSlot* s = store.current;
    const BlockState* b = store.current_block;
    int kind = static_cast<int>((*rng)() % 100);
    char what[64];
    if (kind < 60) {
        KeyCode k = MOVES[(*rng)() % 10];
        snprintf(what, sizeof what, "move %d", k);
        press(k);
    } else if (kind < 78) {
        const char* keys = "0123456789abcdefABCDEFgx Z";
        KeyCode k = static_cast<KeyCode>(keys[(*rng)() % 26]);
        snprintf(what, sizeof what, "type %c", k);
        type_into_model(model, k);
        press(k);
    } else if (kind < 83) {
        snprintf(what, sizeof what, "F2");
        press(KEY_F2);
    } else if (kind < 91) {
        // F3: the length prompt comes only when a block is to be started.
        bool prompts = b->phase != BLOCK_MARKING && b->length == 0 && cursor_address() < s->length;
        if (prompts) {
            const KeyCode answers[] = {KEY_RIGHT, KEY_DOWN,     KEY_LEFT,  KEY_UP, KEY_PGDN,
                                       KEY_END,   KEY_CTRL_END, KEY_ENTER, KEY_F3};
            KeyCode k = answers[(*rng)() % 9];
            platform_push_key(k);
            snprintf(what, sizeof what, "F3 then %d", k);
        } else {
            snprintf(what, sizeof what, "F3");
        }
        press(KEY_F3);
    } else if (kind < 97) {
        uint64_t target = (*rng)() % (model->size() + 40);
        char digits[16];
        if (s->flags & FLAG_HEX_NUMBERING) {
            snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(target & 0xFFFFF));
        } else {
            snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(target % 10000000));
        }
        push_text(digits);
        platform_push_key((*rng)() % 8 == 0 ? KEY_ESC : KEY_ENTER);
        snprintf(what, sizeof what, "Alt-G %s", digits);
        press(KEY_ALT_G);
    } else {
        snprintf(what, sizeof what, "Ctrl-N");
        press(KEY_CTRL_N);
    }
    return what;
}

TEST_F(ViewTest, RandomKeysKeepTheViewAndTheScreenRight) {
    const size_t sizes[] = {0, 1, 15, 16, 17, 303, 304, 320, 5000, 9001};
    for (size_t size : sizes) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("size " + std::to_string(size) + " seed " + std::to_string(seed));
            kiv_reset_all();
            platform_reset();
            platform.backend = PLATFORM_MEMORY;
            platform.fake_disk_free = int64_t{1} << 40;
            Bytes model = pattern(size, seed);
            ASSERT_TRUE(start_with(model, PAGE_CAPACITY_MIN));
            check_view(model, "after loading");
            std::mt19937 rng(seed * 7919 + size);
            for (int i = 0; i < 300; ++i) {
                std::string what = random_key(&rng, &model);
                check_view(model, "key " + std::to_string(i) + ": " + what);
                if (HasFatalFailure()) {
                    return;
                }
            }
            EXPECT_EQ(logical_content(), model);
        }
    }
}

TEST_F(ViewTest, DownAfterEndDrawsTheNewRowFromTheFile) {
    // A page placed backward from the top row can end exactly at the screen's end; End then
    // Down scrolls in a row that the page does not hold until it is re-placed.
    Bytes model = pattern(8192, 5);
    ASSERT_TRUE(start_with(model, PAGE_CAPACITY_MIN));
    press(KEY_CTRL_END);
    press(KEY_HOME);
    for (int i = 0; i < 6; ++i) {
        press(KEY_PGUP);
    }
    FileSlot* s = store.current;
    ASSERT_EQ(s->top_line, 380u);
    ASSERT_EQ(s->page_base + store.page_length, (380u + 19) * 16)
        << "the page ends with the screen";
    press(KEY_END);
    press(KEY_DOWN);
    EXPECT_EQ(s->top_line, 381u);
    check_view(model, "after Down");
}

TEST_F(ViewTest, BrowsingDownWritesTypedBytesBackWhenThePageMoves) {
    Bytes model = pattern(6000, 2);
    ASSERT_TRUE(start_with(model, PAGE_CAPACITY_MIN));
    press('7');
    press('e');
    model[0] = 0x7E;
    FileSlot* s = store.current;
    uint64_t base = s->page_base;
    // Down until the page is placed anew: the cursor comes within 32 bytes of its end.
    int downs = 0;
    while (s->page_base == base && downs < 200) {
        press(KEY_DOWN);
        ++downs;
    }
    ASSERT_NE(s->page_base, base);
    // The cursor (column 1) had come within 32 bytes of the page's end, 2048.
    EXPECT_GT(cursor_address() + 32, 2048u);
    EXPECT_LE(cursor_address() + 32 - 16, 2048u);
    ASSERT_GT(s->page_base, 0u) << "byte 0 is no longer in the page";
    EXPECT_EQ(logical_content(), model);
    check_view(model, "after the page moved");
}

TEST_F(ViewTest, APageMoveThatCannotWriteBackKeepsTheTypedBytesAndTheCursor) {
    // Each key that moves the page, with the disk refusing the write-back: the error box
    // shows, the typed byte stays in the page, and the cursor stays where it was.
    const KeyCode moves[] = {KEY_CTRL_END, KEY_DOWN};
    for (KeyCode key : moves) {
        Bytes model = pattern(6000, 4);
        ASSERT_TRUE(start_with(model, PAGE_CAPACITY_MIN));
        FileSlot* s = store.current;
        if (key == KEY_DOWN) {
            // Down to the last row from which the next Down comes within 32 bytes of the end.
            while (cursor_address() + 16 + 32 <= s->page_base + store.page_length) {
                press(KEY_DOWN);
            }
            press(KEY_UP);
        }
        uint64_t c = cursor_address();
        press('7');
        press('e');
        model[c] = 0x7E;
        uint64_t after_typing = cursor_address();
        uint64_t base = s->page_base;
        store.fake_write_budget = 0;
        platform_push_key(KEY_ENTER);  // for the error box
        press(key);
        EXPECT_EQ(s->page_base, base) << key;
        EXPECT_EQ(cursor_address(), after_typing) << key;
        EXPECT_EQ(store.page_dirty, 1) << key;
        EXPECT_EQ(logical_content(), model) << key;
        // Once the disk takes writes again, the move goes through and the byte is on disk.
        store.fake_write_budget = -1;
        press(key);
        EXPECT_EQ(logical_content(), model) << key;
        EXPECT_EQ(store.page_dirty, 0) << key;
        TearDown();
        SetUp();
    }
}

TEST_F(ViewTest, TypedByteLooksAboveTheFirst64K) {
    Bytes model = pattern(70000, 3);
    ASSERT_TRUE(start_with(model, PAGE_CAPACITY_MAX));
    push_text("11000");
    platform_push_key(KEY_ENTER);
    press(KEY_ALT_G);
    ASSERT_EQ(cursor_address(), 0x11000u);
    // A fixed block over the cursor byte and the next one.
    *store.current_block = BlockState{0x11000, 2, BLOCK_FIXED, BLOCK_FORWARD};
    draw_page();
    show_cursor();
    int row = 4 + store.current->cursor_row;
    press('4');
    press('2');
    EXPECT_EQ(screen_attr(row, 12), 0x71) << "typed inside the block";
    EXPECT_EQ(screen_attr(row, 13), 0x71);
    EXPECT_EQ(screen_attr(row, 14), 0x70) << "the blank after the pair keeps its look";
    EXPECT_EQ(screen_attr(row, 62), 0x71);
    press(KEY_RIGHT);
    press(KEY_RIGHT);
    press('5');
    press('5');
    EXPECT_EQ(screen_attr(row, 18), 0x0F) << "typed outside the block";
    EXPECT_EQ(screen_attr(row, 19), 0x0F);
    EXPECT_EQ(screen_attr(row, 64), 0x0F);
    EXPECT_EQ(screen_attr(row, 15), 0x70) << "the untyped block byte";
    model[0x11000] = 0x42;
    model[0x11002] = 0x55;
    EXPECT_EQ(logical_content(), model);
    EXPECT_NE(store.current->flags & FLAG_MODIFIED, 0);
}

TEST_F(ViewTest, BlockRowsHighlightAndComeBackWhenRemoved) {
    Bytes model = pattern(2000, 4);
    ASSERT_TRUE(start_with(model, PAGE_CAPACITY_MAX));
    store.current->top_line = 10;
    // A block from above the screen to below it highlights all nineteen rows.
    *store.current_block = BlockState{100, 1800, BLOCK_FIXED, BLOCK_FORWARD};
    draw_page();
    for (int r = 4; r <= 22; ++r) {
        EXPECT_EQ(screen_attr(r, hex_column(1, 0)), 0x70) << r;
        EXPECT_EQ(screen_attr(r, 77), 0x70) << r;
    }
    redraw_block_rows(0);
    EXPECT_EQ(store.current_block->length, 0u);
    EXPECT_EQ(store.current_block->phase, BLOCK_NONE);
    for (int r = 4; r <= 22; ++r) {
        EXPECT_EQ(screen_attr(r, hex_column(1, 0)), 0x07) << r;
        EXPECT_EQ(screen_attr(r, 77), 0x07) << r;
    }
    // A block ending at a row boundary: the row after it is drawn too, without highlight.
    *store.current_block = BlockState{10 * 16 + 8, 8, BLOCK_FIXED, BLOCK_FORWARD};
    redraw_block_rows(1);
    EXPECT_EQ(screen_attr(4, hex_column(7, 0)), 0x07);
    EXPECT_EQ(screen_attr(4, hex_column(8, 0)), 0x70);
    EXPECT_EQ(screen_attr(4, hex_column(15, 0)), 0x70);
    EXPECT_EQ(screen_attr(5, hex_column(0, 0)), 0x07);
}

TEST_F(ViewTest, TogglesTwiceGiveTheScreenBack) {
    Bytes model = pattern(3000, 6);
    ASSERT_TRUE(start_with(model, PAGE_CAPACITY_MAX));
    press(KEY_PGDN);
    press(KEY_DOWN);
    press(KEY_RIGHT);
    *store.current_block = BlockState{400, 30, BLOCK_FIXED, BLOCK_FORWARD};
    draw_page();
    show_block_status();
    show_cursor();
    std::string before(reinterpret_cast<const char*>(platform.video), VIDEO_BYTES);
    press(KEY_CTRL_N);
    EXPECT_EQ(screen_row(4).substr(2, 7), "0000304");
    EXPECT_EQ(screen_row(3).substr(2, 7), CP("Адpес д"));
    press(KEY_CTRL_N);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(platform.video), VIDEO_BYTES), before);
    press(KEY_CTRL_R);
    EXPECT_EQ(screen_row(23).substr(1, 9), CP(" Замена  "));
    EXPECT_EQ(view.insert_mode, 0);
    press(KEY_CTRL_R);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(platform.video), VIDEO_BYTES), before);
}

TEST_F(ViewTest, KeptViewPastTheEndOfAShrunkFileIsBroughtBack) {
    // The view and block kept for a file that became shorter on disk before it is loaded
    // again (as F6 does it) would lie past its end.
    Bytes model = pattern(5000, 7);
    ASSERT_TRUE(start_with(model, PAGE_CAPACITY_MIN));
    press(KEY_CTRL_END);
    *store.current_block = BlockState{4000, 100, BLOCK_FIXED, BLOCK_FORWARD};
    FileSlot* s = store.current;
    ASSERT_TRUE(close_file(false));
    model.resize(100);
    ASSERT_EQ(truncate(s->name, 100), 0);
    s->source = fopen(s->name, "rb");
    ASSERT_NE(s->source, nullptr);
    ASSERT_TRUE(load_file());
    count_lines();
    show_loaded_file();
    show_cursor();
    EXPECT_EQ(cursor_address(), 100u) << "the cursor goes to the end-of-file position";
    EXPECT_EQ(store.current_block->length, 0u);
    check_view(model, "after loading the shorter file");
    press(KEY_CTRL_HOME);
    check_view(model, "after Ctrl-Home");
}

TEST_F(ViewTest, LongFileNameStaysOnTheHeaderRow) {
    Bytes model = pattern(40, 8);
    ASSERT_TRUE(start_with(model, PAGE_CAPACITY_MAX));
    std::string before_numbers = screen_row(3);
    std::string tail = "/0123456789/abcdefghijklmnopqrstuvwxyz/ABCDEFGHIJKLMNOPQRSTUVWXYZ/end.bin";
    std::string name = "/very/long/directory/names/that/do/not/fit" + tail;
    ASSERT_GT(name.size(), 74u);
    snprintf(store.current->name, sizeof store.current->name, "%s", name.c_str());
    show_loaded_file();
    show_cursor();
    std::string row = screen_row(1);
    EXPECT_EQ(row.substr(0, 6), CP(" Файл="));
    EXPECT_EQ(row.substr(6), "..." + name.substr(name.size() - 71));
    EXPECT_EQ(screen_row(3), before_numbers) << "the column numbers are not overwritten";
    EXPECT_EQ(screen_row(2).substr(0, 74), std::string(62, ' ') + "CP866" + std::string(7, ' '));
    // A short name blanks what the long one left.
    snprintf(store.current->name, sizeof store.current->name, "%s", "/x.bin");
    show_loaded_file();
    EXPECT_EQ(screen_row(1), std::string(CP(" Файл=/x.bin")) + std::string(68, ' '));
}

TEST_F(ViewTest, CursorLeavesNoTraceAfterARedrawWithABlock) {
    // A full redraw with the block on the screen redraws the block rows inside it; the cursor
    // overlays must still keep the data cells under them, not their own look.
    Bytes model = pattern(600, 9);
    ASSERT_TRUE(start_with(model, PAGE_CAPACITY_MAX));
    *store.current_block = BlockState{0, 40, BLOCK_FIXED, BLOCK_FORWARD};
    press(KEY_CTRL_N);
    press(KEY_RIGHT);
    press(KEY_RIGHT);
    press(KEY_DOWN);
    check_view(model, "after moving on");
    EXPECT_EQ(screen_attr(4, 12), 0x70) << "byte 0 is in the block again";
    EXPECT_EQ(screen_attr(4, 62), 0x70);
}

}  // namespace
