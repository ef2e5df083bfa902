// A started editor for the view tests: the memory backend, a fresh temporary directory as the
// current directory, the screen set up and one file loaded into slot 0 as the start-up does
// it. A plain byte vector is the model of the file; a reference formatter gives the text each
// data row must show; press() hands a key to the commands as the key loop does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"
#include "winlib/keys.h"

using Bytes = std::vector<uint8_t>;

class ViewTest : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;

    // Writes content to a file and loads it into slot 0 with the given page capacity.
    // Returns false when the load failed.
    bool start_with(const Bytes& content, uint16_t capacity = PAGE_CAPACITY_MAX);
    // Only what the formatting and placement need: the page buffer and the current slot.
    void start_bare();

    std::string dir;
    std::string old_cwd;
};

// n bytes of a fixed pseudo-random sequence.
Bytes pattern(size_t n, uint32_t seed = 1);

// The text a data row must show for line L of content (80 CP866 bytes), in hex or decimal
// numbering; a line past the end-of-file line is 80 blanks.
std::string reference_row(const Bytes& content, uint32_t line, bool hex_numbering);

// Screen row r (0..24) as its 80 character bytes; one cell's attribute byte.
std::string screen_row(int r);
uint8_t screen_attr(int row, int col);

// Hands one key to the commands the way the key loop does (its conditions, the F3 hand-over
// of a movement key, show_cursor afterwards). Keys for prompts are queued before.
void press(KeyCode key);
void push_text(const std::string& text);

// The current file's logical content: its pieces with a dirty page laid over them.
Bytes logical_content();
