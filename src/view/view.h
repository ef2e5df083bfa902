// The hex view: drawing the file's lines, moving the cursor and scrolling, typing over
// bytes, the field, numbering and insert-mode toggles, going to an address.
#pragma once

#include <cstdint>

#include "winlib/keys.h"

// Logical attributes of the data area.
constexpr uint8_t ATTR_DATA = 33;          // normal byte
constexpr uint8_t ATTR_BLOCK = 111;        // byte inside the block
constexpr uint8_t ATTR_TYPED = 40;         // typed byte outside the block
constexpr uint8_t ATTR_TYPED_BLOCK = 112;  // typed byte inside the block
constexpr uint8_t ATTR_CURSOR = 3;         // the cursor overlays
constexpr uint8_t EOF_MARK = 3;            // character shown on the end-of-file position

// Screen columns of a data row.
constexpr int COL_ADDRESS = 2;
constexpr int COL_HEX = 12;                // byte i at COL_HEX + 3 * i
constexpr int COL_CHAR = 62;               // byte i at COL_CHAR + i
constexpr int DATA_TOP_ROW = 4;            // screen row of data row 0

struct ViewState {
    uint8_t insert_mode;                   // 1 insert, 0 replace
};
extern ViewState view;

void view_reset();

// Screen column of byte column i in the hex field (digit 0 or 1) or the character field.
constexpr int hex_column(int i, int digit) {
    return COL_HEX + 3 * i + digit;
}
constexpr int char_column(int i) {
    return COL_CHAR + i;
}
// The character a byte shows as in the character field.
uint8_t display_char(uint8_t byte);

// --- page display ---
// Formats display line L into out (at least 81 bytes).
void format_line(uint32_t line, char* out);
void draw_page();
void draw_row(int r);
void redraw_block_rows(int keep);
void show_loaded_file();
void show_cursor();
void show_position();
void show_column_markers();
void mark_cursor_byte(int on);
void draw_cursor_byte(uint8_t attr);

// --- movement ---
void move_right();
void move_left();
void move_down(bool to_line_start);
void move_up(bool to_line_end);
void page_down();
void page_up();
void screen_end();
void screen_home();
void file_end();
void file_start();
void reset_view();
void count_lines();

// --- typing and toggles ---
void type_key(KeyCode key);
void show_typed_byte(uint8_t byte);
void switch_field();
void toggle_numbering();
void toggle_insert_mode();

// --- going to an address ---
void go_to_address();
void place_cursor_at(uint32_t address);
