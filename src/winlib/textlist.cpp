// Text lists: numbered prepared lines that a window draws in one pass, one line a row.
//
// The list owns its TextLine records and their copies of the text. Slot i holds line i or
// null; the slot after the last usable one is always null and ends every walk.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "winlib/cells.h"
#include "winlib/window.h"

namespace {

constexpr const char* LIST_TOP_MARKER = "###-top-###\n";
constexpr const char* LIST_BOTTOM_MARKER = "###-bottom-###\n";

// Releases the line in slot i, if any; returns 1 when there was one.
int release_slot(TextList* list, int i) {
    TextLine* line = list->lines[i];
    if (line == nullptr) {
        return 0;
    }
    std::free(line->text);
    std::free(line);
    list->lines[i] = nullptr;
    return 1;
}

// Draws one list line on the window's row: the characters from hoff on, cut to the width,
// then blanks to the right edge.
void draw_list_row(Window* wn, const TextLine* line, int hoff) {
    int w = window_width(wn);
    uint8_t attr = window_physical_attr(wn, wn->attr);
    int offset = cell_offset(wn, wn->row, 0);
    int n = 0;
    if (line->length >= hoff) {
        n = std::min(line->length - hoff, w);
        cells_text(offset, line->text + hoff, n, attr);
    }
    cells_fill(cell_offset(wn, wn->row, n), w - n, CELL_BLANK, attr);
    window_set_pos(wn->row + 1, 0, wn);
}

}  // namespace

// Sets up an empty list of capacity slots for lines of at most line_width characters.
// Returns 1, or 0 when there is no memory for the slots (the list then holds none).
int text_list_init(TextList* list, int capacity, int line_width) {
    capacity = std::max(capacity, 0);
    list->count = 0;
    list->first = 0;
    list->hoff = 0;
    list->line_width = static_cast<int16_t>(std::max(line_width, 0));
    list->lines =
        static_cast<TextLine**>(std::calloc(static_cast<size_t>(capacity) + 1, sizeof(TextLine*)));
    if (list->lines == nullptr) {
        list->capacity = 0;
        return 0;
    }
    list->capacity = static_cast<int16_t>(capacity);
    return 1;
}

// Stores a copy of text as line i, replacing what the slot held; a text longer than
// line_width is first cut in place. Returns 1 stored, -1 stored after cutting, 0 not stored
// (bad index, null text, no memory).
int text_list_set(char* text, int i, TextList* list) {
    if (i < 0 || text == nullptr || i > list->capacity - 1 || list->lines == nullptr) {
        return 0;
    }
    if (release_slot(list, i)) {
        --list->count;
    }
    int result = 1;
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(list->line_width)) {
        text[list->line_width] = 0;
        length = static_cast<size_t>(list->line_width);
        result = -1;
    }
    auto* line = static_cast<TextLine*>(std::malloc(sizeof(TextLine)));
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (line == nullptr || copy == nullptr) {
        std::free(line);
        std::free(copy);
        return 0;
    }
    std::memcpy(copy, text, length + 1);
    line->length = static_cast<int16_t>(length);
    line->text = copy;
    list->lines[i] = line;
    ++list->count;
    return result;
}

// Releases every line held and empties the list. Returns 1.
int text_list_clear(TextList* list) {
    // Every slot is visited, not only the first count: lines stored out of order are
    // released too.
    if (list->lines != nullptr) {
        for (int i = 0; i < list->capacity; ++i) {
            release_slot(list, i);
        }
    }
    list->count = 0;
    return 1;
}

// Draws the window's list from line first on, one line a row, up to the first empty slot or
// the bottom of the window; rows below are left alone. Opens the window if it is closed and
// leaves the hardware cursor at the window's write position.
void window_show_list(Window* wn) {
    display_ensure();
    TextList* list = wn->list;
    if (list == nullptr) {
        return;
    }
    if (!wn->inner && !window_open(wn)) {
        return;
    }
    int16_t row = wn->row;
    int16_t col = wn->col;
    window_set_pos(0, 0, wn);
    if (winlib.list_markers && list->first < 0) {
        window_puts(LIST_TOP_MARKER, wn);
    }
    int hoff = std::max<int>(list->hoff, 0);
    if (list->lines != nullptr) {
        for (int i = std::max<int>(list->first, 0); i <= list->capacity; ++i) {
            const TextLine* line = list->lines[i];
            if (line == nullptr || !window_fit_pos(wn)) {
                break;
            }
            draw_list_row(wn, line, hoff);
        }
    }
    if (winlib.list_markers && window_fit_pos(wn)) {
        window_puts(LIST_BOTTOM_MARKER, wn);
    }
    wn->row = row;
    wn->col = col;
    window_place_cursor(wn);
}
