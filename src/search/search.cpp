// The search: the F5 pattern dialog, the forward scan through the file page by page, and
// Shift-F5, which repeats the scan from the byte after the cursor.
//
// Dialog layout (screen rows 15-24, blanked in attribute 26):
//   15  "Поиск. Введите обpаз :"
//   17  "ASCII-> [" ascii_line (columns 10-77) "]"      position i: blank at 10 + 2i,
//   18  a horizontal line                                 the character at 11 + 2i
//   19  tens digits of the positions 0-33
//   20  units digits
//   21  a horizontal line
//   22  "Шестн-> [" hex_line (columns 10-77) "]"        position i: two digits at 10 + 2i
//   24  the key help, right-aligned
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "search/search.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

constexpr int DIALOG_TOP = 15;
constexpr int DIALOG_BOTTOM = 24;
constexpr int LINE_LEFT = 10;            // first screen column of both pattern lines
constexpr int LINE_RIGHT = 77;
constexpr int ASCII_ROW = 17;            // screen rows of the two lines
constexpr int HEX_ROW = 22;
constexpr uint8_t RULE_CHAR = 0xC4;      // the horizontal line

// The working state of one dialog.
struct SearchDialog {
    Window frame;                        // the whole dialog; keeps the screen beneath it
    Window ascii_line;                   // the pattern as characters
    Window hex_line;                     // the pattern as hexadecimal pairs
    uint8_t buffer[SEARCH_MAX];          // the pattern being edited
    uint16_t count;                      // bytes in buffer
    uint8_t on_ascii;                    // 1: the character line takes the typing
    uint8_t high_next;                   // hex line: 1 = the next digit starts a byte
};

// Prepares and opens one of the two pattern lines, blanked in the dialog's attribute.
void open_pattern_line(Window* line, int row) {
    window_init(line, row, row, LINE_LEFT, LINE_RIGHT, 0, 0, &frame_none);
    line->attr = ATTR_SEARCH_DIALOG;
    line->options |= WIN_NOPAD;
    window_open(line);
    line->attr = ATTR_SEARCH_PATTERN;
}

// Opens the dialog window with its fixed texts and rulers, and the two pattern lines.
void open_dialog(SearchDialog* d) {
    Window* f = &d->frame;
    window_init(f, DIALOG_TOP, DIALOG_BOTTOM, 0, VIDEO_COLS - 1, 0, 0, &frame_none);
    f->attr = ATTR_SEARCH_DIALOG;
    f->options |= WIN_NOPAD;
    f->save_under = 1;
    window_open(f);
    window_write_at(0, 1, CP("Поиск. Введите обpаз :"), f);
    window_write_at(ASCII_ROW - DIALOG_TOP, 1, "ASCII-> [", f);
    window_write_at(ASCII_ROW - DIALOG_TOP, LINE_RIGHT + 1, "]", f);
    window_set_pos(3, LINE_LEFT, f);
    window_repeat(RULE_CHAR, LINE_RIGHT - LINE_LEFT + 1, f);
    window_set_pos(4, LINE_LEFT, f);
    for (int i = 0; i < SEARCH_MAX; ++i) {
        window_printf(f, "%2d", i / 10);
    }
    window_set_pos(5, LINE_LEFT, f);
    for (int i = 0; i < SEARCH_MAX; ++i) {
        window_printf(f, "%2d", i % 10);
    }
    window_set_pos(6, LINE_LEFT, f);
    window_repeat(RULE_CHAR, LINE_RIGHT - LINE_LEFT + 1, f);
    window_write_at(HEX_ROW - DIALOG_TOP, 1, CP("Шестн-> ["), f);
    window_write_at(HEX_ROW - DIALOG_TOP, LINE_RIGHT + 1, "]", f);
    window_write_at(DIALOG_BOTTOM - DIALOG_TOP, -2,
                    CP("F2=смена поля  Enter=начало поиска  Esc=отмена "), f);
    open_pattern_line(&d->ascii_line, ASCII_ROW);
    open_pattern_line(&d->hex_line, HEX_ROW);
    cursor_shape(CURSOR_LINE);
}

// Shows pattern byte i on both lines.
void show_byte(SearchDialog* d, int i) {
    uint8_t b = d->buffer[i];
    char cell[3] = {' ', static_cast<char>(display_char(b)), 0};
    window_write_at(0, 2 * i, cell, &d->ascii_line);
    window_set_pos(0, 2 * i, &d->hex_line);
    window_printf(&d->hex_line, "%02X", b);
}

// Blanks position i on both lines.
void blank_position(SearchDialog* d, int i) {
    Window* lines[2] = {&d->ascii_line, &d->hex_line};
    for (Window* line : lines) {
        line->attr = ATTR_SEARCH_DIALOG;
        window_write_at(0, 2 * i, "  ", line);
        line->attr = ATTR_SEARCH_PATTERN;
    }
}

// Blanks both lines whole.
void blank_lines(SearchDialog* d) {
    Window* lines[2] = {&d->ascii_line, &d->hex_line};
    for (Window* line : lines) {
        line->attr = ATTR_SEARCH_DIALOG;
        window_clear(line);
        line->attr = ATTR_SEARCH_PATTERN;
    }
}

// Puts the hardware cursor where the next key lands on the active line.
void place_dialog_cursor(SearchDialog* d) {
    if (d->on_ascii) {
        window_goto(0, 2 * d->count + 1, &d->ascii_line);
    } else {
        window_goto(0, d->high_next ? 2 * d->count : 2 * d->count - 1, &d->hex_line);
    }
}

// F2: the other line takes the typing; a half-entered byte keeps its second digit 0.
void switch_line(SearchDialog* d) {
    d->high_next = 1;
    d->on_ascii = d->on_ascii ? 0 : 1;
    place_dialog_cursor(d);
}

// Backspace: removes the last byte, if any.
void remove_last(SearchDialog* d) {
    if (d->count == 0) {
        return;
    }
    d->count = static_cast<uint16_t>(d->count - 1);
    blank_position(d, d->count);
    d->high_next = 1;
    place_dialog_cursor(d);
}

// 1 when the active line takes the key as (part of) a pattern byte.
bool key_fits_line(const SearchDialog* d, KeyCode key) {
    return d->on_ascii ? search_char_accepted(key) != 0 : hex_digit_value(key) >= 0;
}

// A character or a hexadecimal digit typed on the active line (count < SEARCH_MAX).
void type_pattern_key(SearchDialog* d, KeyCode key) {
    if (d->on_ascii) {
        if (!search_char_accepted(key)) {
            beep();
            return;
        }
        d->buffer[d->count] = static_cast<uint8_t>(key);
        d->count = static_cast<uint16_t>(d->count + 1);
    } else {
        int v = hex_digit_value(key);
        if (v < 0) {
            beep();
            return;
        }
        if (d->high_next) {
            d->buffer[d->count] = static_cast<uint8_t>(v * 16);
            d->count = static_cast<uint16_t>(d->count + 1);
            d->high_next = 0;
        } else {
            d->buffer[d->count - 1] = static_cast<uint8_t>(d->buffer[d->count - 1] + v);
            d->high_next = 1;
        }
    }
    show_byte(d, d->count - 1);
    place_dialog_cursor(d);
}

}  // namespace

int edit_search_pattern() {
    SearchDialog d{};
    open_dialog(&d);
    d.count = search.search_length;
    std::memcpy(d.buffer, search.search_pattern, d.count);
    d.on_ascii = 1;
    d.high_next = 1;
    for (int i = 0; i < d.count; ++i) {
        show_byte(&d, i);
    }
    place_dialog_cursor(&d);

    // The first key decides what becomes of a stored pattern on show.
    bool first_key = d.count != 0;
    int result = 0;
    for (;;) {
        KeyCode key = key_read();
        if (first_key) {
            if (key == KEY_F2) {
                switch_line(&d);
                continue;
            }
            first_key = false;
            if (key == KEY_ENTER) {
                result = 1;
                break;
            }
            if (key == KEY_ESC) {
                break;
            }
            if (key == KEY_BACKSPACE) {
                remove_last(&d);
                continue;
            }
            if (!key_fits_line(&d, key)) {
                beep();
                continue;
            }
            // A new pattern begins with this key.
            blank_lines(&d);
            d.count = 0;
            d.high_next = 1;
            type_pattern_key(&d, key);
            continue;
        }
        if (key == KEY_F2) {
            switch_line(&d);
        } else if (key == KEY_BACKSPACE) {
            remove_last(&d);
        } else if (key == KEY_ENTER) {
            search.search_length = d.count;
            std::memcpy(search.search_pattern, d.buffer, d.count);
            result = d.count > 0 ? 1 : 0;
            break;
        } else if (key == KEY_ESC) {
            break;
        } else if (d.count < SEARCH_MAX) {
            type_pattern_key(&d, key);
        }
        // With all 34 bytes entered every other key is ignored, without a beep.
    }
    // The dialog's close puts back the screen beneath it, both lines included.
    window_close(&d.frame);
    return result;
}

int64_t find_pattern(int from_next) {
    FileSlot* slot = store.current;
    uint16_t n = search.search_length;
    // The scan reads the pieces: typed changes go back to them first. When they cannot, the
    // page must keep them, so nothing is scanned.
    if (!write_back_page()) {
        return SEARCH_WRITE_FAILED;
    }
    // The pieces now hold every change: the pages read from here on are clean, so a page that
    // fails to read can never be written back over the file.
    store.page_dirty = 0;
    uint64_t base = static_cast<uint64_t>(cursor_address()) + (from_next ? 1u : 0u);
    if (base >= slot->length) {
        return SEARCH_NOT_FOUND;
    }
    store.io_failed = 0;
    for (;;) {
        if (!read_page_at(static_cast<uint32_t>(base)) || store.io_failed != 0) {
            // A page that could not be read would give a wrong answer either way.
            show_error(ERR_READ_FAILED);
            store.io_failed = 0;
            return SEARCH_READ_FAILED;
        }
        const uint8_t* hit = find_in_page(store.page_buffer, store.page_length,
                                          search.search_pattern, n);
        if (hit != nullptr) {
            return static_cast<int64_t>(base) + (hit - store.page_buffer);
        }
        if (store.page_length < store.page_capacity) {
            return SEARCH_NOT_FOUND;
        }
        // The next page starts n bytes before this one's end: a match that begins in the
        // last n - 1 positions of this page is found whole there.
        base += static_cast<uint64_t>(store.page_length - n);
    }
}

void report_not_found() {
    show_message(CP("Поиск"), CP("Образ не найден."), nullptr);
}

void search_command(int from_next) {
    cursor_hide();
    int64_t found = find_pattern(from_next);
    if (found == SEARCH_WRITE_FAILED) {
        // The typed bytes could not be written back: the page keeps them and stays put.
        cursor_show();
        return;
    }
    if (found == SEARCH_NOT_FOUND) {
        report_not_found();
    } else if (found >= 0) {
        uint32_t a = static_cast<uint32_t>(found);
        uint32_t old = cursor_address();
        place_cursor_at(a);
        if (store.current_block->phase == BLOCK_MARKING) {
            // A match at the cursor itself counts as a move toward the start, of 0 bytes.
            uint8_t toward_start = a <= old ? 1 : 0;
            track_block_movement(toward_start ? old - a : a - old, toward_start);
        }
    }
    // The scan moved the page: give the view its page around the cursor again.
    place_page(PLACE_FORWARD);
    cursor_show();
    draw_page();
}
