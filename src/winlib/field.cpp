// The one-line field editor: a prompt in a window, followed by an editable field of fixed
// width that scrolls over a longer text.
//
// The field shows the text characters off .. off + width - 1 (blanks after the end of the
// text). The cursor's field column is the field window's col, 0 .. width - 1; the cursor
// stands before text character off + col, which is never beyond the text's end.
#include <algorithm>
#include <cstring>

#include "winlib/cells.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

// The cursor's index in the text.
int cursor_index(const FieldState* f) {
    return f->off + f->win.col;
}

// Sets the cursor's field column.
void set_column(FieldState* f, int col) {
    f->win.col = static_cast<int16_t>(col);
}

// Redraws the field and puts the hardware cursor at the field column.
void field_refresh(FieldState* f) {
    field_show(f);
    window_place_cursor(&f->win);
}

// Keeps the cursor on the field (only narrow fields of one or two cells need it).
void keep_in_view(FieldState* f) {
    if (f->win.col > f->width - 1) {
        f->off += f->win.col - (f->width - 1);
        set_column(f, f->width - 1);
    }
}

// Right: one character on, scrolling at the last cell. Returns false when refused.
bool field_right(FieldState* f) {
    if (cursor_index(f) >= f->len) {
        beep();
        return false;
    }
    if (f->win.col < f->width - 1) {
        set_column(f, f->win.col + 1);
    } else {
        ++f->off;
    }
    f->replace = 0;
    return true;
}

// Left: one character back, scrolling at column 0. Returns false when refused.
bool field_left(FieldState* f) {
    if (cursor_index(f) == 0) {
        beep();
        return false;
    }
    if (f->win.col > 0) {
        set_column(f, f->win.col - 1);
    } else {
        --f->off;
    }
    f->replace = 0;
    return true;
}

// Home: the start of the text.
bool field_home(FieldState* f) {
    f->off = 0;
    set_column(f, 0);
    f->replace = 0;
    return true;
}

// End: behind the last character; a long text is shown with the cursor past the middle.
bool field_end(FieldState* f) {
    if (f->len >= f->width) {
        f->off = std::max(f->off, f->len - f->width / 2 - 1);
    }
    set_column(f, f->len - f->off);
    keep_in_view(f);
    f->replace = 0;
    return true;
}

// Del: removes the character under the cursor. Returns false when refused.
bool field_delete(FieldState* f) {
    f->replace = 0;  // even when refused, the given text is now being edited
    int i = cursor_index(f);
    if (i >= f->len) {
        beep();
        return false;
    }
    std::memmove(f->text + i, f->text + i + 1, static_cast<size_t>(f->len - i));
    --f->len;
    return true;
}

// Backspace: steps left and removes the character there, keeping a character visible left
// of the cursor where there is one. Returns false when refused.
bool field_backspace(FieldState* f) {
    if (cursor_index(f) == 0) {
        beep();
        return false;
    }
    int col = f->win.col;
    if (col > 1) {
        --col;
    } else if (col == 1) {
        if (f->off == 0) {
            col = 0;
        } else {
            --f->off;
        }
    } else if (f->off == 1) {
        f->off = 0;
    } else {
        col = 1;
        f->off -= 2;
    }
    set_column(f, col);
    keep_in_view(f);
    int i = cursor_index(f);
    std::memmove(f->text + i, f->text + i + 1, static_cast<size_t>(f->len - i));
    --f->len;
    return true;
}

// Types a key into the text. Returns false when refused (with a beep unless quiet).
bool field_type(FieldState* f, KeyCode key, bool quiet = false) {
    if (cursor_index(f) >= f->maxlen || (!f->overwrite && f->len >= f->maxlen) ||
        field_char_check(&key, f->mode) != 0) {
        if (!quiet) {
            beep();
        }
        return false;
    }
    if (f->replace) {
        f->text[0] = 0;
        f->len = 0;
        f->off = 0;
        set_column(f, 0);
        window_clear(&f->win);
        f->replace = 0;
    }
    if (f->win.col == f->width - 1) {
        ++f->off;
        set_column(f, f->win.col - 1);
    }
    int i = cursor_index(f);
    if (!f->overwrite || i == f->len) {
        std::memmove(f->text + i + 1, f->text + i, static_cast<size_t>(f->len - i + 1));
        ++f->len;
    }
    f->text[i] = static_cast<char>(key & 0xFF);
    set_column(f, f->win.col + 1);
    return true;
}

// Ins: switches between insert and overwrite and shows it in the cursor's shape.
void field_toggle_overwrite(FieldState* f) {
    f->overwrite = f->overwrite ? 0 : 1;
    cursor_shape(f->overwrite ? CURSOR_HALF : CURSOR_LINE);
}

// Ends the edit: block cursor, field blanked away in back_attr.
void field_finish(FieldState* f) {
    cursor_shape(CURSOR_BLOCK);
    window_close(&f->win);
}

}  // namespace

bool field_paste(FieldState* f, const std::u32string& text) {
    bool changed = false;
    bool refused = false;
    for (char32_t ch : text) {
        if (ch == U'\r') {
            break;  // a line end ends the pasted text; it confirms nothing
        }
        int code = ch < 0x20 ? -1 : cp866_from_unicode(ch);
        if (code <= 0 || !field_type(f, static_cast<KeyCode>(code), true)) {
            refused = true;
            continue;
        }
        changed = true;
    }
    if (refused) {
        beep();
    }
    return changed;
}

// Writes the visible part of the text into the field, blanks the rest of the row, and gives
// the field column back.
void field_show(FieldState* f) {
    int16_t col = f->win.col;
    window_set_pos(0, 0, &f->win);
    int k = 0;
    while (k < f->width && f->text[f->off + k] != 0) {
        window_putc(static_cast<uint8_t>(f->text[f->off + k]), &f->win);
        ++k;
    }
    if (k < f->width) {
        window_set_pos(0, k, &f->win);
        window_repeat(CELL_BLANK, f->width - k, &f->win);
    }
    window_set_pos(0, col, &f->win);
}

// Writes the prompt, opens the field window and shows the text with the cursor placed.
void field_begin(FieldState* f, const char* prompt, int row, int col, uint8_t attr, int width,
                 char* text, int maxlen, uint8_t mode, Window* wn) {
    display_ensure();
    if (prompt == nullptr) {
        prompt = "";
    }
    std::memset(f, 0, sizeof *f);
    f->text = text;
    f->maxlen = std::max(maxlen, 0);
    f->mode = mode;
    // The field window: one row behind the prompt, cut where the screen ends.
    int top = wn->top + row;
    int left = wn->left + col + static_cast<int>(std::strlen(prompt));
    window_init(&f->win, top, top, left, left + width - 1, 0, 0, &frame_none);
    f->win.anchor = wn->anchor;  // the field stands where its window stands
    f->win.attr = attr;
    f->win.options = WIN_WRAP;
    f->width = std::max(std::min(width, window_width(&f->win)), 1);

    window_set_pos(row, col, wn);
    window_puts(prompt, wn);
    window_open(&f->win);

    f->len = static_cast<int>(std::strlen(text));
    if ((mode & FIELD_AT_END) && f->len >= f->width - 1) {
        f->off = f->len - f->width / 2;
        set_column(f, f->width / 2);
    } else if (mode & FIELD_AT_END) {
        set_column(f, f->len);
    }
    f->replace = (mode & FIELD_REPLACE) ? 1 : 0;
    field_refresh(f);
    cursor_shape(CURSOR_LINE);
}

// Handles one key of the edit; a refused key only beeps. Returns 1 when the edit has ended.
int field_key(FieldState* f, KeyCode key) {
    bool changed = false;
    switch (key) {
        case KEY_ENTER:
            field_finish(f);
            return 1;
        case KEY_ESC:
            f->text[0] = 0;
            f->len = 0;
            field_finish(f);
            return 1;
        case KEY_RIGHT:
            changed = field_right(f);
            break;
        case KEY_LEFT:
            changed = field_left(f);
            break;
        case KEY_HOME:
            changed = field_home(f);
            break;
        case KEY_END:
            changed = field_end(f);
            break;
        case KEY_INS:
            field_toggle_overwrite(f);  // nothing is redrawn
            break;
        case KEY_DEL:
            changed = field_delete(f);
            break;
        case KEY_BACKSPACE:
            changed = field_backspace(f);
            break;
        case KEY_PASTE:
            changed = field_paste(f, input_event().text);
            break;
        case KEY_CLICK:
        case KEY_WHEEL_UP:
        case KEY_WHEEL_DOWN:
            break;  // the mouse does nothing in a field
        default:
            // Every other key is typed; the filter refuses Tab and the extended keys.
            changed = field_type(f, key);
            break;
    }
    if (changed) {
        field_refresh(f);
    }
    return 0;
}

// Edits text in a field until Enter or Esc. Returns 0; the result is in text.
int field_edit(const char* prompt, int row, int col, uint8_t attr, int width, char* text,
               int maxlen, uint8_t mode, Window* wn) {
    if (text == nullptr) {
        return 0;
    }
    FieldState f;
    field_begin(&f, prompt, row, col, attr, width, text, maxlen, mode, wn);
    while (field_key(&f, event_read()) == 0) {
    }
    return 0;
}
