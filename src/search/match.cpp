// The stored pattern and the pieces of the search that touch neither screen nor file:
// matching inside one page and the keys the dialog accepts.
#include <cstring>

#include "search/search.h"

SearchState search;

void search_reset() {
    search = SearchState{};
}

const uint8_t* find_in_page(const uint8_t* bytes, size_t length, const uint8_t* pattern,
                            size_t count) {
    if (count == 0 || count > length) {
        return nullptr;
    }
    // memmem gives the first occurrence, the same position a comparison at every position
    // in turn would give; it skips through the page instead of calling out per byte.
    return static_cast<const uint8_t*>(memmem(bytes, length, pattern, count));
}

int search_char_accepted(int key) {
    return (key >= 32 && key <= 175) || (key >= 224 && key <= 239) ? 1 : 0;
}

