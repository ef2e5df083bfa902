// Typing over bytes, and the field, numbering and insert-mode toggles.
//
// Typing never changes the file's length: a hex digit replaces one half of the byte under
// the cursor, a character replaces the whole byte. The byte is stored through the history,
// whose store_replace makes such an overwrite in the page buffer; it reaches the disk when the
// page is written back. Both digits of a byte are one step of the history.

#include <cstdint>

#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "store/history.h"
#include "store/store.h"
#include "ui/ui.h"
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
        if (!write_back_page()) {
            return nullptr;
        }
        place_page(PLACE_FORWARD);
        if (a < s->page_base || a - s->page_base >= store.page_length) {
            return nullptr;
        }
    }
    return store.page_buffer + (a - s->page_base);
}

// Bytes on either side of typed bytes whose cells the change may alter (UTF-8).
constexpr int NEIGHBOURS = CHARSET_CHAR_MAX - 1;

// The address of neighbour i of the n bytes from a on (0..2 before them, 3..5 after them),
// or false when it lies outside the file or the screen.
bool neighbour_address(uint64_t a, int n, int i, uint64_t* out) {
    const FileSlot* s = store.current;
    uint64_t top = s->top_line * LINE_BYTES;
    uint64_t bottom = (s->top_line + data_rows()) * LINE_BYTES;
    uint64_t at;
    if (i < NEIGHBOURS) {
        uint64_t back = static_cast<uint64_t>(NEIGHBOURS - i);
        if (a < back) {
            return false;
        }
        at = a - back;
    } else {
        at = a + static_cast<uint64_t>(n) + static_cast<uint64_t>(i - NEIGHBOURS);
    }
    if (at >= s->length || at < top || at >= bottom) {
        return false;
    }
    *out = at;
    return true;
}

// The cells of the neighbours of the n bytes from a on (cells of those outside: blank).
void neighbour_cells(uint64_t a, int n, CharsetCell* out) {
    for (int i = 0; i < 2 * NEIGHBOURS; ++i) {
        uint64_t at;
        out[i] = CharsetCell{' ', 0};
        if (neighbour_address(a, n, i, &at)) {
            field_cells(at, 1, &out[i]);
        }
    }
}

// Draws again the neighbours whose cells the change altered, in the data look.
void redraw_neighbours(uint64_t a, int n, const CharsetCell* before) {
    const FileSlot* s = store.current;
    const BlockState* b = store.current_block;
    CharsetCell after[2 * NEIGHBOURS];
    neighbour_cells(a, n, after);
    close_cursor_overlays();
    Window* w = &app.data_window;
    for (int i = 0; i < 2 * NEIGHBOURS; ++i) {
        uint64_t at;
        if (!neighbour_address(a, n, i, &at) ||
            (after[i].code == before[i].code && after[i].wide == before[i].wide)) {
            continue;
        }
        bool inside = b->length != 0 && at >= b->start && at - b->start < b->length;
        w->attr = inside ? ATTR_BLOCK : ATTR_DATA;
        uint64_t row = at / LINE_BYTES - s->top_line;
        window_set_pos(static_cast<int>(row), char_column(static_cast<int>(at % LINE_BYTES)), w);
        window_put_wide(after[i].code, after[i].wide, w);
    }
    w->attr = ATTR_DATA;
    open_cursor_overlays();
}

// True when the typed change was made; otherwise says why: the refusal for lack of room (the
// bytes kept in memory for it are at their cap), else a beep.
bool typed_change_made(ReplaceResult result) {
    if (result == REPLACE_NO_DISK_SPACE) {
        refuse_change_for_room();
    } else if (result != REPLACE_DONE) {
        beep();
    }
    return result == REPLACE_DONE;
}

}  // namespace

bool type_key(KeyCode key) {
    FileSlot* s = store.current;
    if (cursor_address() >= s->length) {
        beep();  // the end-of-file position holds no byte
        return false;
    }
    if (store.page_unreadable) {
        // The page's read failed: it shows zeros that are no bytes of the file. Nothing typed
        // over them could go back to the file (and a page that cannot go back would hold
        // every jump and every save); a move reads the page again.
        beep();
        return false;
    }
    uint8_t value;
    HistoryJoin join = HISTORY_STEP;
    if (s->flags & FLAG_HEX_FIELD) {
        int v = hex_digit_value(key);
        if (v < 0) {
            beep();
            return false;
        }
        const uint8_t* cell = cursor_cell();
        if (cell == nullptr) {
            beep();
            return false;
        }
        if (s->flags & FLAG_HIGH_NIBBLE) {
            value = static_cast<uint8_t>(v * 16 + (*cell % 16));
            join = HISTORY_FIRST_DIGIT;
        } else {
            value = static_cast<uint8_t>(*cell - *cell % 16 + v);
            join = HISTORY_SECOND_DIGIT;
        }
    } else {
        return type_character(key);
    }
    CharsetCell before[2 * NEIGHBOURS];
    neighbour_cells(cursor_address(), 1, before);
    if (!typed_change_made(history_replace(cursor_address(), 1, source_memory(&value, 1), join))) {
        return false;
    }
    redraw_neighbours(cursor_address(), 1, before);
    show_typed_byte(value);
    return true;
}

bool type_character(KeyCode key) {
    uint8_t bytes[CHARSET_CHAR_MAX];
    int n = key_bytes(key, bytes);
    if (n == 0) {
        beep();  // a character the set lacks
        return false;
    }
    return type_bytes(bytes, n);
}

bool type_bytes(const uint8_t* bytes, int n) {
    FileSlot* s = store.current;
    uint64_t a = cursor_address();
    // Bytes that would run past the end of the file.
    if (s->length - a < static_cast<uint64_t>(n) || cursor_cell() == nullptr) {
        beep();
        return false;
    }
    // The cells around the typed bytes before the change: a sequence that the new bytes cut
    // or complete shows differently afterwards.
    CharsetCell before[2 * NEIGHBOURS];
    neighbour_cells(a, n, before);
    if (!typed_change_made(history_replace(a, static_cast<uint64_t>(n),
                                           source_memory(bytes, static_cast<uint64_t>(n)),
                                           HISTORY_STEP))) {
        return false;
    }
    redraw_neighbours(a, n, before);
    for (int i = 0; i < n; ++i) {
        show_typed_byte(bytes[i]);
    }
    return true;
}

void paste_over_bytes(const std::u32string& text) {
    constexpr uint8_t LINE_END_BYTE = 0x0A;
    FileSlot* s = store.current;
    bool hex = (s->flags & FLAG_HEX_FIELD) != 0;
    history_begin_group();
    for (char32_t ch : text) {
        if (hex && (ch == U' ' || ch == U'\t' || ch == U'\r')) {
            continue;
        }
        if (cursor_address() >= s->length) {
            beep();  // the end of the file stops the paste
            break;
        }
        if (hex) {
            if (ch >= 0x80 || hex_digit_value(static_cast<int>(ch)) < 0) {
                beep();
                break;
            }
            bool second = (s->flags & FLAG_HIGH_NIBBLE) == 0;
            uint64_t at = cursor_address();
            if (!type_key(static_cast<KeyCode>(ch))) {
                break;
            }
            if (second && cursor_address() == at) {
                beep();  // the last byte of a block being marked: the cursor goes no further
                break;
            }
            continue;
        }
        bool typed = false;
        uint64_t at = cursor_address();
        if (ch == U'\r' || ch == U'\t') {
            uint8_t byte = ch == U'\r' ? LINE_END_BYTE : static_cast<uint8_t>('\t');
            typed = type_bytes(&byte, 1);
        } else if (ch < 0x20) {
            beep();
        } else {
            typed = type_character(key_of_character(ch));
        }
        if (!typed) {
            break;
        }
        if (cursor_address() == at) {
            beep();  // as above: what follows would overwrite the same byte
            break;
        }
    }
    history_end_group();
}

void show_typed_byte(uint8_t byte) {
    FileSlot* s = store.current;
    const BlockState* b = store.current_block;
    uint64_t a = cursor_address();
    bool inside = b->length != 0 && a >= b->start && a < b->start + b->length;
    // The overlays are closed so that the typed look lands on the data row itself; opened
    // again at once, they keep that look under them and give it back when they move on.
    close_cursor_overlays();
    Window* w = &app.data_window;
    w->attr = inside ? ATTR_TYPED_BLOCK : ATTR_TYPED;
    window_set_pos(s->cursor_row, hex_column(s->cursor_col, 0), w);
    window_printf(w, "%02X", byte);
    window_set_pos(s->cursor_row, char_column(s->cursor_col), w);
    CharsetCell cell;
    field_cells(a, 1, &cell);
    window_put_wide(cell.code, cell.wide, w);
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
