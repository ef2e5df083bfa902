// A started editor for the block tests: the memory backend, a fresh temporary directory as
// the current directory, the screen set up and one file loaded into slot 0 as the start-up
// does it. Helpers read the logical content back, the screen's rows, and push keys.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"

using Bytes = std::vector<uint8_t>;

class BlockTest : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;

    // Writes content to name in the temporary directory and loads it into slot 0 with the
    // given page capacity. Returns false when the load failed.
    bool start_with(const Bytes& content, uint16_t capacity = 2048, const char* name = "data.bin");

    std::string dir;  // the temporary directory (the current directory meanwhile)
    std::string old_cwd;
};

// Bytes 0..n-1 of a recognisable pattern (i * 7 + 3, so neighbours differ).
Bytes pattern(size_t n, uint8_t salt = 0);
// Writes bytes to a file; returns false on failure.
bool write_file(const std::string& path, const Bytes& bytes);
// The content of a file, or an empty vector when it cannot be read.
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);

// The current file's logical content: its pieces, with a dirty page laid over them. Changes
// nothing in the editor.
Bytes logical_content();

// Queues keys: a text one key per byte (CP866 bytes as they are), or single key codes.
void push_text(const std::string& text);
void push_keys(std::initializer_list<int> keys);

// Screen row r (0..24) as its 80 character bytes.
std::string screen_row(int r);
// Attribute byte of a cell.
uint8_t screen_attr(int row, int col);
// The physical attribute a logical one gives in the colour column.
uint8_t physical(uint8_t logical);

// Puts the cursor on address a with the page placed around it, as a jump does.
void move_cursor_to(uint32_t a);
// A fixed block [start, start + length).
void set_fixed_block(uint32_t start, uint32_t length);
// The insert or the replace mode.
void set_insert_mode(bool insert);
// Divides the piece holding address a (0 < a < length) there, so that a piece boundary lies
// at a; the content does not change.
void split_pieces_at(uint32_t a);
// Number of pieces of the current list.
int piece_count();
