// Search: the pattern dialog and the forward scan through the file.
//
// The stored pattern lives for the whole run and is shared by both file slots; it changes
// only when the dialog ends with Enter. The scan reads the file page after page through the
// page buffer, consecutive pages overlapping by the pattern's length, so that a match that
// runs over a page's end is found at the start of the next page.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SEARCH_MAX = 34;

// Logical attributes of the dialog.
constexpr uint8_t ATTR_SEARCH_DIALOG = 26;   // the dialog and the blanks of its lines
constexpr uint8_t ATTR_SEARCH_PATTERN = 68;  // the pattern on its two lines

struct SearchState {
    uint8_t search_pattern[SEARCH_MAX];    // the stored pattern
    uint16_t search_length;                // bytes in use; 0 = no pattern
};
extern SearchState search;

void search_reset();
// The F5 dialog. Returns 1 when a search is to run now (Enter on a pattern), 0 when not.
int edit_search_pattern();
// Searches from the cursor (from_next 0) or from the byte after it (1), puts the cursor on
// the match or reports that there is none, and redraws the data area.
void search_command(int from_next);
// Results of find_pattern besides an address.
constexpr int64_t SEARCH_NOT_FOUND = -1;
constexpr int64_t SEARCH_WRITE_FAILED = -2;  // the page could not be written back: it was
                                             // left as it was, the error box shown
constexpr int64_t SEARCH_READ_FAILED = -3;   // a page could not be read: the error box shown
// Address of the first match at or after the start, or one of the results above.
// Leaves the page buffer holding the last page scanned: the caller re-places the page.
int64_t find_pattern(int from_next);
void report_not_found();
// The first position i with i + count <= length at which the count bytes of pattern stand
// in bytes, or null. count >= 1.
const uint8_t* find_in_page(const uint8_t* bytes, size_t length, const uint8_t* pattern,
                            size_t count);
// 1 when the dialog's character line takes the key as a pattern byte (codes 32-175 and
// 224-239), else 0.
int search_char_accepted(int key);

