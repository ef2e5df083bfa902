// The memory backend's screen and keyboard for the tests: reading video memory, queueing
// keys. Needs only the platform layer, so every test binary can use it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"

// The characters of count cells of row r from column col on (no further than the row's end),
// as CP866 bytes.
std::string screen_text(int r, int col = 0, int count = VIDEO_COLS);
// The characters of the whole screen, row after row.
std::string screen_text();
// Row r (0..24) as its 80 character bytes.
std::string screen_row(int r);
// The attribute byte of the cell at (row, col).
uint8_t screen_attr(int row, int col);

// Queues a text, one key per byte (CP866 bytes as they are), or single key codes.
void push_text(const std::string& text);
void push_keys(std::initializer_list<int> keys);

// The text a data row must show for line L of content (80 CP866 bytes), in hex or decimal
// numbering; a line past the end-of-file line is 80 blanks.
std::string reference_row(const std::vector<uint8_t>& content, uint64_t line, bool hex_numbering);
