// Search: the pattern dialog and the forward scan through the file.
#pragma once

#include <cstdint>

constexpr int SEARCH_MAX = 34;

struct SearchState {
    uint8_t search_pattern[SEARCH_MAX];    // the stored pattern
    uint16_t search_length;                // bytes in use; 0 = no pattern
};
extern SearchState search;

void search_reset();
int edit_search_pattern();
void search_command(int from_next);
// Address of the first match at or after the start, or -1.
int64_t find_pattern(int from_next);
void report_not_found();
