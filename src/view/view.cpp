// The view's own record and the small steps that display, movement and typing share: the
// character mapping, reading a byte of the page, keeping the page around the cursor and
// closing the cursor overlays around a redraw.

#include "view/view.h"

#include <cstdint>

#include "blocks/blocks.h"
#include "store/store.h"
#include "ui/ui.h"
#include "winlib/window.h"

ViewState view;

void view_reset() {
    view.insert_mode = 1;
}

uint8_t display_char(uint8_t byte) {
    if (byte == 0x00) {
        return ' ';
    }
    if (byte >= 0x07 && byte <= 0x0A) {
        return CONTROL_MARK;  // bell, backspace, tab and line feed would disturb the row
    }
    return byte;
}

uint8_t page_byte(uint64_t address) {
    // The commands keep every byte of the screen in the page; a byte outside it is never
    // read from beyond the buffer.
    uint64_t base = store.current->page_base;
    if (address < base || address - base >= store.page_length || store.page_buffer == nullptr) {
        return 0;
    }
    return store.page_buffer[address - base];
}

ViewMark view_mark() {
    const FileSlot* s = store.current;
    return ViewMark{s->top_line, s->cursor_row, s->cursor_col, s->flags};
}

void view_restore(const ViewMark& mark) {
    FileSlot* s = store.current;
    s->top_line = mark.top_line;
    s->cursor_row = mark.cursor_row;
    s->cursor_col = mark.cursor_col;
    s->flags = mark.flags;
}

bool page_check_forward(uint64_t address) {
    FileSlot* s = store.current;
    uint64_t page_end = s->page_base + store.page_length;
    if (page_end == s->length) {
        return true;
    }
    if (address + PAGE_MARGIN > page_end) {
        if (!write_back_page()) {
            return false;
        }
        place_page(PLACE_FORWARD);
    }
    return true;
}

bool page_check_backward(uint64_t address) {
    FileSlot* s = store.current;
    if (s->page_base == 0) {
        return true;
    }
    if (address < s->page_base + PAGE_MARGIN) {
        if (!write_back_page()) {
            return false;
        }
        place_page(PLACE_BACKWARD);
    }
    return true;
}

// An overlay opened twice would keep its own look as the screen under it, so each is
// opened only while closed and closed only while open.
void close_cursor_overlays() {
    if (app.hex_cursor_window.inner) {
        window_close(&app.hex_cursor_window);
    }
    if (app.char_cursor_window.inner) {
        window_close(&app.char_cursor_window);
    }
}

void open_cursor_overlays() {
    if (!app.hex_cursor_window.inner) {
        window_open(&app.hex_cursor_window);
    }
    if (!app.char_cursor_window.inner) {
        window_open(&app.char_cursor_window);
    }
}
