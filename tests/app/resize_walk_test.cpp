// Random walks through a file that is only looked at (movement, jumps, searches, the help,
// prompts left with Esc) while the screen changes its size at key waits of every kind, in the
// key loop and inside the dialogs: at every wait of the key loop the view is whole at the size
// of that moment (the cursor's line on the screen, every data row the file's bytes, the
// fixed rows in their places), and the file is never changed.
#include <cstdio>
#include <random>
#include <string>

#include "app/app.h"
#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

using ResizeWalkTest = EditorTest;

// The display sizes a walk takes: the classic one, 80x24, taller ones up to the tallest.
constexpr int SIZES[][2] = {{80, 25},  {80, 24},  {80, 26},  {80, 40},
                            {132, 50}, {100, 31}, {80, 200}, {80, 512}};

// Keys that move or only look, for the key loop; dialogs get keys of their own.
constexpr KeyCode LOOP_KEYS[] = {
    KEY_UP, KEY_DOWN,  KEY_LEFT, KEY_RIGHT,    KEY_PGUP,      KEY_PGDN,     KEY_HOME, KEY_END,
    KEY_UP, KEY_DOWN,  KEY_PGDN, KEY_PGUP,     KEY_CTRL_HOME, KEY_CTRL_END, KEY_F2,   KEY_ALT_H,
    KEY_F1, KEY_ALT_G, KEY_F5,   KEY_SHIFT_F5, KEY_F4,        KEY_CTRL_N,
};
// Keys for a dialog: the digits and letters of an address or a pattern, and its ways out.
constexpr KeyCode DIALOG_KEYS[] = {'1',       '0',           'A',       'F',
                                   '7',       KEY_ENTER,     KEY_ESC,   KEY_PGDN,
                                   KEY_RIGHT, KEY_BACKSPACE, KEY_ENTER, KEY_ESC};

struct Walk {
    std::mt19937 random;
    Bytes content;
    int steps_left;
    bool leaving;  // the walk is over: Esc and " Да " to the exit question
    int checks;
    std::string failure;  // the first thing found wrong
};
Walk walk;

// The text a data row shows for line L: the address, the hex pairs, the characters.
std::string row_text(uint64_t line, bool hex_numbering) {
    return reference_row(walk.content, line, hex_numbering);
}

void fail_once(const std::string& what) {
    if (walk.failure.empty()) {
        walk.failure = what + " (" + std::to_string(platform.video_rows) + " rows, step " +
                       std::to_string(walk.steps_left) + ")";
    }
}

// At a wait of the key loop: the view at the size of the moment.
void check_view() {
    ++walk.checks;
    FileSlot* s = store.current;
    int rows = platform.video_rows;
    int page_rows = (store.page_capacity - PAGE_SPARE_BYTES) / LINE_BYTES;
    int data = rows - FIXED_ROWS < page_rows ? rows - FIXED_ROWS : page_rows;
    if (data < SCREEN_LINES) {
        data = SCREEN_LINES;
    }
    if (winlib.screen_rows != rows || data_rows() != data) {
        fail_once("the screen's rows or the data rows do not follow the size");
        return;
    }
    uint64_t max_top = s->line_count > data_rows() ? s->line_count - data_rows() : 0;
    if (s->top_line > max_top || s->cursor_row > last_data_row() ||
        s->top_line + s->cursor_row >= s->line_count) {
        fail_once("the view is off the file or the screen");
        return;
    }
    bool hex = (s->flags & FLAG_HEX_NUMBERING) != 0;
    for (int r = 0; r < data_rows(); ++r) {
        if (screen_row(DATA_TOP_ROW + r) != row_text(s->top_line + static_cast<uint64_t>(r), hex)) {
            fail_once("data row " + std::to_string(r) + " is not the file's line");
            return;
        }
    }
    if (screen_text(0, 0, 4) != " Kiv" || screen_text(rows - 1, 0, 6) != CP(" Блок:") ||
        screen_text(rows - 2, 2, 7) != (view.insert_mode ? CP("Вставка") : CP("Замена "))) {
        fail_once("the title, the mode line or the status line is not in its place");
        return;
    }
    if (platform.cursor_row != DATA_TOP_ROW + s->cursor_row) {
        fail_once("the hardware cursor is not on the cursor's row");
    }
}

// At every key wait: the checks (in the key loop), now and then a new size, then the next key.
void next_step() {
    if (app.waiting_for_command && store.current != nullptr && store.current->state != SLOT_FREE) {
        check_view();
    }
    if (walk.leaving) {
        return;  // the keys to leave are queued
    }
    if (walk.random() % 5 == 0) {
        const int* size = SIZES[walk.random() % (sizeof SIZES / sizeof SIZES[0])];
        platform_set_size(size[0], size[1]);
    }
    if (--walk.steps_left <= 0 && app.waiting_for_command) {
        walk.leaving = true;
        push_keys({KEY_ESC, KEY_ENTER});
        return;
    }
    if (app.waiting_for_command) {
        platform_push_key(LOOP_KEYS[walk.random() % (sizeof LOOP_KEYS / sizeof LOOP_KEYS[0])]);
    } else {
        platform_push_key(
            DIALOG_KEYS[walk.random() % (sizeof DIALOG_KEYS / sizeof DIALOG_KEYS[0])]);
    }
}

TEST_F(ResizeWalkTest, TheViewIsWholeAtEverySizeThroughDialogsAndResizes) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        walk = Walk{std::mt19937(seed), pattern(60000, seed), 400, false, 0, ""};
        ASSERT_TRUE(write_file("walk.bin", walk.content));
        platform_reset();
        platform.backend = PLATFORM_MEMORY;
        platform.resized = screen_resized;
        platform.key_hook = next_step;
        // A page of 4 KiB (held over the start-up's reset, which keeps an allocated buffer):
        // it caps the data rows at 218, and a taller screen often reaches past it.
        if (store.page_buffer == nullptr) {
            store.page_capacity = 4096;
            ASSERT_TRUE(alloc_page_buffer());
        }
        ASSERT_EQ(store.page_capacity, 4096);
        EXPECT_EQ(kiv_main("walk.bin"), 0);
        platform.key_hook = nullptr;
        EXPECT_EQ(walk.failure, "");
        EXPECT_GT(walk.checks, 100);
        EXPECT_EQ(platform.keys_exhausted, 0);
        EXPECT_EQ(read_file("walk.bin"), walk.content);
    }
}

}  // namespace
