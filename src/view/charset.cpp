// The character set of the character field: which one the current file shows, Ctrl-K to
// the next, its name on the header, the cells of the field and the bytes of a typed key.
#include <algorithm>
#include <cstring>

#include "platform/charsets.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/store.h"
#include "ui/ui.h"
#include "view/view.h"
#include "winlib/window.h"

namespace {

// Bytes around a line that decide how a UTF-8 sequence over its edges shows.
constexpr uint64_t CONTEXT = CHARSET_CHAR_MAX - 1;

// Reads the logical bytes [from, to), which lie outside the page window, through the store
// into out. A byte that cannot be read stays 0 (no part of a sequence), and the failure is
// not told here: drawing a cell is no read of the user's.
void read_outside_page(uint64_t from, uint64_t to, uint8_t* out) {
    if (from >= to) {
        return;
    }
    uint8_t failed_before = store.io_failed;
    if (!read_content(from, out, static_cast<size_t>(to - from))) {
        std::memset(out, 0, static_cast<size_t>(to - from));
        store.io_failed = failed_before;
    }
}

}  // namespace

Charset shown_charset() {
    uint8_t set = store.current != nullptr ? store.current->charset : 0;
    return set < CHARSET_COUNT ? static_cast<Charset>(set) : CHARSET_CP866;
}

void show_charset_name() {
    char text[HEADER_CHARSET_WIDTH + 1];
    std::snprintf(text, sizeof text, "%-*s", HEADER_CHARSET_WIDTH, charset_title(shown_charset()));
    window_write_at(HEADER_CHARSET_ROW, HEADER_CHARSET_COL, text, &app.header_window);
}

void switch_charset() {
    store.current->charset = charset_next(shown_charset());
    show_charset_name();
    draw_page();
}

void field_cells(uint64_t first, int count, CharsetCell* out) {
    if (count <= 0) {
        return;
    }
    const FileSlot* s = store.current;
    uint64_t n = static_cast<uint64_t>(count);
    // The bytes around them decide a sequence over their edges, wherever the page window
    // ends: the page holds the cells' own bytes (the screen), the store the bytes beyond
    // the window; nothing past the file's end counts.
    uint64_t from = first >= CONTEXT ? first - CONTEXT : 0;
    uint64_t to = std::min(first + n + CONTEXT, s->length);
    uint8_t bytes[LINE_BYTES + 2 * CONTEXT];
    size_t length = to > from ? static_cast<size_t>(to - from) : 0;
    if (length > sizeof bytes) {
        length = sizeof bytes;
        to = from + length;
    }
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = page_byte(from + i);
    }
    // Only UTF-8 has sequences over more than one byte.
    if (shown_charset() == CHARSET_UTF8 && s->pieces != nullptr && length > 0) {
        uint64_t page_end = s->page_base + store.page_length;
        uint64_t before_end = std::min(to, s->page_base);
        uint64_t after_start = std::max(from, page_end);
        read_outside_page(from, before_end, bytes);
        if (after_start < to) {
            read_outside_page(after_start, to, bytes + (after_start - from));
        }
    }
    charset_cells(shown_charset(), bytes, length, first - from, n, out);
}

int key_bytes(KeyCode key, uint8_t* out) {
    Charset set = shown_charset();
    if (set == CHARSET_CP866) {
        // The screen's own code page: every character key is its byte, as it always was; a
        // picture of a control code (☺, a wide key) writes that code.
        int code = key >= KEY_WIDE_FIRST ? cp866_from_unicode(key_character(key)) : key;
        if (code < 1 || (code < 32 && key < KEY_WIDE_FIRST) || code > 255) {
            return 0;
        }
        out[0] = static_cast<uint8_t>(code);
        return 1;
    }
    char32_t ch = key_character(key);
    return ch == 0 ? 0 : charset_encode(set, ch, out);
}

bool typed_in_shown_set(char32_t ch) {
    return charset_has(shown_charset(), ch);
}
