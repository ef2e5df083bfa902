// Text output into windows: the write position, spans of text with line breaks and word
// wrap, formatted and repeated output, blanking and scrolling.
//
// Every writer works on the window's present rectangle (the inside while it is open) and
// starts at the write position, which it first folds into the window: a column past the
// right edge continues on the next row, and a position below the last row is "below the
// window" (row h, column 0), where nothing is written.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "winlib/cells.h"
#include "winlib/window.h"

namespace {

// White space that ends a full row without being written: blank, tab, CR, VT, FF.
bool is_wrap_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// Sets the write position; nothing else.
void window_set_pos(int row, int col, Window* wn) {
    wn->row = static_cast<int16_t>(row);
    wn->col = static_cast<int16_t>(col);
}

// Folds the write position into the window. Returns 1 when it lies inside, else 0 with the
// position one row below the last, column 0.
int window_fit_pos(Window* wn) {
    int w = window_width(wn);
    int h = window_height(wn);
    if (w <= 0 || h <= 0) {
        window_set_pos(std::max(h, 0), 0, wn);
        return 0;
    }
    int row = wn->row + wn->col / w;
    int col = wn->col % w;
    row = std::max(row, 0);
    col = std::max(col, 0);
    if (wn->top + row > wn->bottom) {
        window_set_pos(h, 0, wn);
        return 0;
    }
    window_set_pos(row, col, wn);
    return 1;
}

// Writes one span of at most avail characters at the write position and returns the rest.
const char* window_write_span(Window* wn, const char* text, int avail) {
    int n = 0;
    const char* rest = text;
    bool next_row = false;
    int i = 0;
    while (i < avail && text[i] != 0 && text[i] != '\n') {
        ++i;
    }
    if (i < avail) {
        // The text or the line ends inside the span.
        n = i;
        next_row = text[i] == '\n';
        rest = next_row ? text + i + 1 : text + i;
    } else {
        // The row is full; the next character decides where the rest starts.
        next_row = true;
        char c = text[avail];
        if (c == 0 || !(wn->options & WIN_WRAP)) {
            n = avail;
            rest = text + avail;
        } else if (c == '\n') {
            n = avail;
            rest = text + avail + 1;
        } else if (is_wrap_space(c)) {
            n = avail;
            rest = text + avail + 1;
            while (*rest == ' ') {
                ++rest;
            }
        } else {
            // Inside a word: break after the last blank of the span.
            int k = avail - 1;
            while (k >= 0 && text[k] != ' ') {
                --k;
            }
            if (k >= 0) {
                n = k + 1;
                rest = text + k + 1;
            } else if (wn->col == 0) {
                n = avail;  // a word longer than the row is broken at the edge
                rest = text + avail;
            } else {
                n = 0;  // the word goes whole to the next row
                rest = text;
            }
        }
    }
    uint8_t attr = window_physical_attr(wn, wn->attr);
    int offset = cell_offset(wn, wn->row, wn->col);
    cells_text(offset, text, n, attr);
    if (!(wn->options & WIN_NOPAD)) {
        cells_fill(cell_offset(wn, wn->row, wn->col + n), avail - n, CELL_BLANK, attr);
    }
    wn->col = static_cast<int16_t>(wn->col + n);
    if (next_row) {
        window_set_pos(wn->row + 1, 0, wn);
    }
    return rest;
}

// Writes a text from the write position, scrolling in up to scroll_lines rows when it starts
// below the window. Returns the part not written, or null when all of it was written.
const char* window_puts(const char* text, Window* wn) {
    if (text == nullptr) {
        return nullptr;
    }
    display_ensure();
    int scrolls = 0;
    if (!window_fit_pos(wn) && wn->scroll_lines > 0) {
        scrolls = wn->scroll_lines;
    }
    do {
        if (scrolls > 0) {
            window_scroll(1, SCROLL_UP, wn);
            --scrolls;
        }
        if (!window_fit_pos(wn)) {
            return text;
        }
        text = window_write_span(wn, text, window_width(wn) - wn->col);
    } while (*text != 0);
    return nullptr;
}

// Writes a text at (row, col); col -1 centres it, -2 puts it against the right edge.
// Returns as window_puts; null for a null text.
const char* window_write_at(int row, int col, const char* text, Window* wn) {
    if (text == nullptr) {
        return nullptr;
    }
    int len = static_cast<int>(std::strlen(text));
    int w = window_width(wn);
    if (col == -1) {
        col = (w - len) / 2;
    } else if (col == -2) {
        col = w - len;
    }
    col = std::max(col, 0);
    window_set_pos(row, col, wn);
    return window_puts(text, wn);
}

// Formats a text and writes it with window_puts. Returns 1, or 0 when there is no memory
// for the buffer (nothing written).
int window_printf(Window* wn, const char* format, ...) {
    auto* buffer = static_cast<char*>(std::malloc(WINDOW_PRINTF_MAX));
    if (buffer == nullptr) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, WINDOW_PRINTF_MAX, format, args);
    va_end(args);
    window_puts(buffer, wn);
    std::free(buffer);
    return 1;
}

// Writes one character. Returns 1, or 0 when the position lies below the window.
int window_putc(int ch, Window* wn) {
    return window_repeat(ch, 1, wn);
}

// Writes one cell showing wide instead of the code ch.
int window_put_wide(int ch, char32_t wide, Window* wn) {
    if (wide == 0) {
        return window_putc(ch, wn);
    }
    display_ensure();
    if (!window_fit_pos(wn)) {
        return 0;
    }
    int offset = cell_offset(wn, wn->row, wn->col);
    int written = window_putc(ch, wn);
    cells_wide(offset, wide);
    return written;
}

// Writes n copies of a character from the write position on, row after row, blanking
// nothing else. Returns 1 when all were written, 0 when the bottom cut them short.
int window_repeat(int ch, int n, Window* wn) {
    if (n <= 0) {
        return 1;
    }
    display_ensure();
    if (!window_fit_pos(wn)) {
        return 0;
    }
    uint8_t attr = window_physical_attr(wn, wn->attr);
    while (n > 0) {
        int k = std::min(window_width(wn) - wn->col, n);
        cells_fill(cell_offset(wn, wn->row, wn->col), k, static_cast<uint8_t>(ch), attr);
        wn->col = static_cast<int16_t>(wn->col + k);
        n -= k;
        if (!window_fit_pos(wn) && n > 0) {
            return 0;
        }
    }
    return 1;
}

// Blanks the window in its attribute; the position ends at (0,0).
void window_clear(Window* wn) {
    display_ensure();
    window_blank_rect(wn, wn->attr);
    window_set_pos(0, 0, wn);
}

// Scrolls the window's contents n rows up (SCROLL_UP) or down (SCROLL_DOWN), blanking the
// rows scrolled in; the write position follows the contents. n of 0 blanks the window.
// Returns 1.
int window_scroll(int n, int dir, Window* wn) {
    display_ensure();
    int h = window_height(wn);
    int w = window_width(wn);
    if (n < 0) {
        return 1;  // no direction to scroll in
    }
    if (n == 0 || n >= h) {
        window_clear(wn);
        if (n != 0 && dir == SCROLL_DOWN) {
            window_set_pos(h, 0, wn);
        }
        return 1;
    }
    int16_t row = wn->row;
    int16_t col = wn->col;
    uint8_t attr = window_physical_attr(wn, wn->attr);
    if (dir == SCROLL_DOWN) {
        for (int r = h - 1; r >= n; --r) {
            cells_move(cell_offset(wn, r, 0), cell_offset(wn, r - n, 0), w);
        }
        for (int r = 0; r < n; ++r) {
            cells_fill(cell_offset(wn, r, 0), w, CELL_BLANK, attr);
        }
        window_set_pos(std::min(row + n, h), col, wn);
    } else {
        for (int r = 0; r < h - n; ++r) {
            cells_move(cell_offset(wn, r, 0), cell_offset(wn, r + n, 0), w);
        }
        for (int r = h - n; r < h; ++r) {
            cells_fill(cell_offset(wn, r, 0), w, CELL_BLANK, attr);
        }
        window_set_pos(std::max(row - n, 0), col, wn);
    }
    return 1;
}
