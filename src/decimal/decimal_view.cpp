// The decimal view: the bytes under the cursor shown and edited as an int, a long, a float
// or a double, one value after another, on the message line.
//
// While a value is shown its bytes are highlighted in the page and its text stands in the
// edit field; Enter stores the edited number (least significant byte first) and moves on to
// the value that starts right after it, Esc ends. The value's bytes always lie inside the
// page buffer while its handler runs: the cursor is advanced through them with the page
// re-placed whenever it comes within 32 bytes of the page's end.
//
// Enter on a float or double text exactly as it was shown leaves the bytes alone, so the
// shown text of a negative zero ("-0.") or of an infinity steps over the value.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "blocks/blocks.h"
#include "decimal/decimal.h"
#include "platform/cp866.h"
#include "store/history.h"
#include "store/store.h"
#include "ui/ui.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

using DecimalHandler = ValueResult (*)(uint8_t* bytes);

// The handlers and the names shown in the prompt, indexed by the type number.
constexpr DecimalHandler DECIMAL_HANDLERS[DECIMAL_TYPE_COUNT] = {
    edit_int_value, edit_long_value, edit_float_value, edit_double_value};
constexpr const char* DECIMAL_NAMES[DECIMAL_TYPE_COUNT] = {"int", "long", "float", "double"};
constexpr int DECIMAL_SIZES[DECIMAL_TYPE_COUNT] = {2, 4, 4, 8};

constexpr int PAGE_MARGIN = 32;        // the page is re-placed this close to its end
constexpr int PROMPT_MAX = 64;         // room for the longest prompt
constexpr double DOUBLE_SAME = 1e-15;  // relative difference taken as no change

// Reads a little-endian unsigned number of size bytes.
uint64_t read_le(const uint8_t* bytes, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Writes the low size bytes of value, least significant first.
void write_le(uint8_t* bytes, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Moves the cursor on by one byte, re-placing the page when the cursor is within 32 bytes
// of its end and scrolling the data area by one row at its bottom. Returns 1 when the data
// area scrolled. When the page holds changes that cannot be written back, it is not
// re-placed (it keeps them) and *stuck is set: the view then ends after this value.
int advance_cursor(bool* stuck) {
    FileSlot* slot = store.current;
    uint64_t page_end = slot->page_base + store.page_length;
    if (!*stuck && page_end != slot->length &&
        cursor_address() + static_cast<uint64_t>(PAGE_MARGIN) > page_end) {
        if (write_back_page()) {
            place_page(PLACE_FORWARD);
        } else {
            *stuck = true;
        }
    }
    slot->cursor_col = static_cast<uint16_t>(slot->cursor_col + 1);
    if (slot->cursor_col < 16) {
        return 0;
    }
    slot->cursor_col = 0;
    if (slot->cursor_row == screen_lines() - 1) {
        slot->top_line += 1;
        window_scroll(1, SCROLL_UP, &app.data_window);
        draw_row(screen_lines() - 1);
        return 1;
    }
    slot->cursor_row = static_cast<uint16_t>(slot->cursor_row + 1);
    return 0;
}

// Puts the cursor on address a, whose line is on the screen.
void put_cursor_on(uint64_t a) {
    FileSlot* slot = store.current;
    slot->cursor_row = static_cast<uint16_t>(a / 16 - slot->top_line);
    slot->cursor_col = static_cast<uint16_t>(a % 16);
}

// Highlights the size bytes of the value at a (the cursor), then puts the cursor back on
// its first byte.
void highlight_value(uint64_t a, int size, bool* stuck) {
    for (int i = 0; i < size; ++i) {
        draw_cursor_byte(ATTR_DECIMAL_VALUE);
        advance_cursor(stuck);
        show_position();
    }
    put_cursor_on(a);
}

// Repaints the rows that hold the value at a (the cursor) in their normal look; the cursor
// ends on the byte after the value.
void repaint_value(uint64_t a, int size, bool* stuck) {
    int first_row = store.current->cursor_row;
    draw_row(first_row);
    int scrolled = 0;
    for (int i = 0; i < size; ++i) {
        scrolled += advance_cursor(stuck);
    }
    uint64_t last = a + static_cast<uint64_t>(size) - 1;
    int last_row = static_cast<int>(last / 16 - store.current->top_line);
    if (last_row != first_row - scrolled) {
        draw_row(last_row);
    }
}

// The integer handlers: size 2 (int) or 4 (long).
ValueResult edit_integer_value(uint8_t* bytes, int size, int type) {
    uint32_t mask = size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    uint32_t old = static_cast<uint32_t>(read_le(bytes, size));
    long shown = size == 2 ? static_cast<int16_t>(old) : static_cast<int32_t>(old);
    std::snprintf(decimal.edit_text, sizeof decimal.edit_text, "%ld", shown);
    for (;;) {
        if (!edit_decimal_text(type)) {
            return VALUE_END;
        }
        uint32_t typed = read_decimal_integer(decimal.edit_text) & mask;
        if (typed == 0 && !text_is_zero()) {
            beep();
            continue;
        }
        if (typed == old) {
            return VALUE_UNCHANGED;
        }
        write_le(bytes, typed, size);
        return VALUE_STORED;
    }
}

// Keeps the text just formatted, to tell later whether Enter was pressed on it unchanged.
void remember_shown(char* shown) {
    std::memcpy(shown, decimal.edit_text, sizeof decimal.edit_text);
}

}  // namespace

int decimal_size(int type) {
    return DECIMAL_SIZES[type];
}

ValueResult edit_int_value(uint8_t* bytes) {
    return edit_integer_value(bytes, 2, DECIMAL_INT);
}

ValueResult edit_long_value(uint8_t* bytes) {
    return edit_integer_value(bytes, 4, DECIMAL_LONG);
}

ValueResult edit_float_value(uint8_t* bytes) {
    uint32_t bits = static_cast<uint32_t>(read_le(bytes, 4));
    float old;
    std::memcpy(&old, &bits, sizeof old);
    format_decimal(static_cast<double>(old), DECIMAL_FLOAT_DIGITS, decimal.edit_text);
    if (std::strstr(decimal.edit_text, "NAN") != nullptr) {
        beep();
        return show_no_decimal_message();
    }
    char shown[sizeof decimal.edit_text];
    remember_shown(shown);
    // Doubles from here up round to a float infinity: the half-way point above FLT_MAX.
    constexpr double FLOAT_OVERFLOW = 0x1.ffffffp127;
    for (;;) {
        if (!edit_decimal_text(DECIMAL_FLOAT)) {
            return VALUE_END;
        }
        if (std::strcmp(decimal.edit_text, shown) == 0) {
            return VALUE_UNCHANGED;
        }
        double typed = 0.0;
        if (!read_decimal_number(decimal.edit_text, &typed) ||
            (std::isfinite(typed) && std::fabs(typed) >= FLOAT_OVERFLOW)) {
            beep();
            continue;
        }
        float single = static_cast<float>(typed);
        if (single == 0.0f && !text_is_zero()) {
            beep();
            continue;
        }
        if (single == old) {
            return VALUE_UNCHANGED;
        }
        std::memcpy(&bits, &single, sizeof bits);
        write_le(bytes, bits, 4);
        return VALUE_STORED;
    }
}

ValueResult edit_double_value(uint8_t* bytes) {
    uint64_t bits = read_le(bytes, 8);
    double old;
    std::memcpy(&old, &bits, sizeof old);
    format_decimal(old, DECIMAL_DOUBLE_DIGITS, decimal.edit_text);
    if (std::strstr(decimal.edit_text, "NAN") != nullptr) {
        beep();
        return show_no_decimal_message();
    }
    char shown[sizeof decimal.edit_text];
    remember_shown(shown);
    for (;;) {
        if (!edit_decimal_text(DECIMAL_DOUBLE)) {
            return VALUE_END;
        }
        if (std::strcmp(decimal.edit_text, shown) == 0) {
            return VALUE_UNCHANGED;
        }
        double typed = 0.0;
        if (!read_decimal_number(decimal.edit_text, &typed)) {
            beep();
            continue;
        }
        if (typed == 0.0 && !text_is_zero()) {
            beep();
            continue;
        }
        // Less than one part in 10^15 away counts as the same number; an infinity is the
        // same only as itself.
        bool same;
        if (std::isinf(typed) || std::isinf(old)) {
            same = typed == old;
        } else if (typed != 0.0) {
            same = std::fabs(old - typed) / std::fabs(typed) < DOUBLE_SAME;
        } else {
            same = std::fabs(old) < DOUBLE_SAME;
        }
        if (same) {
            return VALUE_UNCHANGED;
        }
        std::memcpy(&bits, &typed, sizeof bits);
        write_le(bytes, bits, 8);
        return VALUE_STORED;
    }
}

bool edit_decimal_text(int type) {
    // "Десятичное редактирование числа (" + the name + "): "
    char prompt[PROMPT_MAX] = {};
    const char* parts[3] = {CP("Десятичное редактирование числа ("), DECIMAL_NAMES[type], "): "};
    size_t used = 0;
    for (const char* part : parts) {
        size_t n = std::strlen(part);
        if (used + n >= sizeof prompt) {
            n = sizeof prompt - 1 - used;
        }
        std::memcpy(prompt + used, part, n);
        used += n;
    }
    field_edit(prompt, 0, 1, ATTR_DECIMAL_FIELD, DECIMAL_FIELD_WIDTH, decimal.edit_text,
               DECIMAL_TEXT_MAX, FIELD_TEXT | FIELD_REPLACE, &app.message_line);
    return decimal.edit_text[0] != 0;
}

ValueResult show_no_decimal_message() {
    cursor_hide();
    KeyCode key = show_message(CP("Десятичное редактирование"), CP("Десятичное представление"),
                               CP("не может быть получено."));
    cursor_show();
    return key == KEY_ESC ? VALUE_END : VALUE_UNCHANGED;
}

void decimal_view(int type) {
    FileSlot* slot = store.current;
    int size = decimal_size(type);
    if (cursor_address() + static_cast<uint64_t>(size) > slot->length ||
        store.current_block->phase == BLOCK_MARKING) {
        beep();
        return;
    }
    window_close(&app.hex_cursor_window);
    window_close(&app.char_cursor_window);
    window_open(&app.message_line);
    window_write_at(0, -2, CP(" Esc=отмена "), &app.message_line);
    bool stuck = false;
    for (;;) {
        uint64_t a = cursor_address();
        if (a + static_cast<uint64_t>(size) > slot->length || stuck) {
            break;
        }
        highlight_value(a, size, &stuck);
        // The value is edited in a copy; a stored one replaces the bytes through the store.
        uint8_t value[8];
        memcpy(value, store.page_buffer + (a - slot->page_base), static_cast<size_t>(size));
        ValueResult result = DECIMAL_HANDLERS[type](value);
        if (result == VALUE_STORED) {
            ReplaceResult stored =
                history_replace(a, static_cast<uint64_t>(size),
                                source_memory(value, static_cast<uint64_t>(size)), HISTORY_STEP);
            if (stored == REPLACE_NO_DISK_SPACE) {
                refuse_change_for_room();
            } else if (stored != REPLACE_DONE) {
                beep();
            }
        }
        repaint_value(a, size, &stuck);
        if (result == VALUE_END) {
            put_cursor_on(a);
            break;
        }
    }
    window_close(&app.message_line);
    window_open(&app.hex_cursor_window);
    window_open(&app.char_cursor_window);
}
