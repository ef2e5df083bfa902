// Typing over bytes, and the field, numbering and insert-mode toggles.
//
// Typing never changes the file's length: a hex digit replaces one half of the byte under
// the cursor, a character replaces the whole byte. The byte is stored through the history,
// whose store_replace makes such an overwrite in the page buffer; it reaches the disk when the
// page is written back. Both digits of a byte are one step of the history.

#include <cstdint>

#include "app/app.h"
#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "store/history.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

// The page-buffer cell of the cursor byte; the page is placed anew first should it not
// hold the cursor (the commands keep the screen in the page, so this does not happen).
const uint8_t* cursor_cell() {
    FileSlot* s = store.current;
    uint64_t a = cursor_address();
    if (a < s->page_base || a - s->page_base >= store.page_length) {
        if (!page_write_back()) {
            return nullptr;
        }
        place_page(PLACE_FORWARD);
        if (a < s->page_base || a - s->page_base >= store.page_length) {
            return nullptr;
        }
    }
    return store.page_buffer + (a - s->page_base);
}

}  // namespace

void type_key(KeyCode key) {
    FileSlot* s = store.current;
    if (cursor_address() >= s->length) {
        beep();  // the end-of-file position holds no byte
        return;
    }
    uint8_t value;
    HistoryJoin join = HISTORY_STEP;
    if (s->flags & FLAG_HEX_FIELD) {
        int v = hex_digit_value(key);
        if (v < 0) {
            beep();
            return;
        }
        const uint8_t* cell = cursor_cell();
        if (cell == nullptr) {
            beep();
            return;
        }
        if (s->flags & FLAG_HIGH_NIBBLE) {
            value = static_cast<uint8_t>(v * 16 + (*cell % 16));
            join = HISTORY_FIRST_DIGIT;
        } else {
            value = static_cast<uint8_t>(*cell - *cell % 16 + v);
            join = HISTORY_SECOND_DIGIT;
        }
    } else {
        if (key < 32 || key > 255) {
            beep();
            return;
        }
        if (cursor_cell() == nullptr) {
            beep();
            return;
        }
        value = static_cast<uint8_t>(key);
    }
    if (history_replace(cursor_address(), 1, source_memory(&value, 1), join) != REPLACE_DONE) {
        beep();
        return;
    }
    show_typed_byte(value);
}

void show_typed_byte(uint8_t byte) {
    FileSlot* s = store.current;
    const BlockState* b = store.current_block;
    uint64_t a = cursor_address();
    bool inside = b->length != 0 && a >= b->start &&
                  static_cast<uint64_t>(a) < static_cast<uint64_t>(b->start) + b->length;
    // The overlays are closed so that the typed look lands on the data row itself; opened
    // again at once, they keep that look under them and give it back when they move on.
    close_cursor_overlays();
    Window* w = &app.data_window;
    w->attr = inside ? ATTR_TYPED_BLOCK : ATTR_TYPED;
    window_set_pos(s->cursor_row, hex_column(s->cursor_col, 0), w);
    window_printf(w, "%02X", byte);
    window_set_pos(s->cursor_row, char_column(s->cursor_col), w);
    window_putc(display_char(byte), w);
    w->attr = ATTR_DATA;
    open_cursor_overlays();
    move_right();
}

void switch_field() {
    FileSlot* s = store.current;
    if (s->flags & FLAG_HEX_FIELD) {
        s->flags = static_cast<uint8_t>((s->flags & ~FLAG_HEX_FIELD) | FLAG_HIGH_NIBBLE);
    } else {
        s->flags |= FLAG_HEX_FIELD;  // back on the digit high_nibble records
    }
}

void toggle_numbering() {
    FileSlot* s = store.current;
    s->flags ^= FLAG_HEX_NUMBERING;
    bool hex = (s->flags & FLAG_HEX_NUMBERING) != 0;
    window_write_at(HEADER_NUMBERING_ROW, HEADER_NUMBERING_COL, hex ? CP("ш") : CP("д"),
                    &app.header_window);
    draw_page();
    show_block_status();
}

void toggle_insert_mode() {
    view.insert_mode = view.insert_mode == 0 ? 1 : 0;
    window_write_at(mode_label_row(), MODE_LABEL_COL,
                    view.insert_mode ? CP(" Вставка ") : CP(" Замена  "), &app.screen_window);
}
