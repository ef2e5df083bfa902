// A started editor for the shell's tests: the memory backend, a fresh temporary directory as
// the current directory, the screen taken over and set up as the start-up does it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Start-up steps 1-4 and 7-9: the screen, the page buffer, the pocket, slot 0 current.
    void start_screen();
    // Writes content to name and loads it into the current slot as the start-up does.
    bool load(const char* name, const std::string& content);

    std::string dir;       // the temporary directory (the current directory meanwhile)
    std::string old_cwd;
};

// Writes a file; returns false on failure.
bool write_text_file(const std::string& path, const std::string& content);
// The content of a file ("" when it cannot be read).
std::string read_text_file(const std::string& path);
bool path_exists(const std::string& path);
// Names in the current directory that start with "$$KV".
int temp_file_count();

// Queues keys: a text one key per byte, or single key codes.
void push_text(const char* text);
void push_keys(std::initializer_list<int> keys);

// Screen row r (0..24) as its 80 character bytes, and one cell's attribute.
std::string screen_row(int r);
uint8_t screen_attr(int row, int col);
