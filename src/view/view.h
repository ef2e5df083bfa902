// The hex view: drawing the file's lines, moving the cursor and scrolling, typing over
// bytes, the field, numbering and insert-mode toggles, going to an address.
//
// A data row shows one display line L (16 bytes from address L * 16):
//
//   columns  0-11  the address: 7 digits at columns 2-8, a wider one as widths.h places it
//           12-59  byte i as two hex digits at 12 + 3i, 13 + 3i, a blank at 14 + 3i
//           62-77  byte i as a character at 62 + i
//
// The line holding the end-of-file position (address length) shows the EOF mark at the
// position's hex cell and character cell and nothing after either.
#pragma once

#include <cstdint>

#include "platform/charsets.h"
#include "store/store.h"
#include "winlib/keys.h"
#include "winlib/window.h"

// Logical attributes of the data area.
constexpr uint8_t ATTR_DATA = 33;          // normal byte
constexpr uint8_t ATTR_BLOCK = 111;        // byte inside the block
constexpr uint8_t ATTR_TYPED = 40;         // typed byte outside the block
constexpr uint8_t ATTR_TYPED_BLOCK = 112;  // typed byte inside the block
constexpr uint8_t ATTR_CURSOR = 3;         // the cursor overlays
constexpr uint8_t EOF_MARK = 3;            // character shown on the end-of-file position
constexpr uint8_t CONTROL_MARK = 1;        // character shown for bytes 0x07-0x0A

// Screen columns of a data row.
constexpr int LINE_BYTES = 16;  // bytes of one display line
constexpr int COL_ADDRESS = 2;
constexpr int COL_HEX = 12;                                         // byte i at COL_HEX + 3 * i
constexpr int HEX_CELL_WIDTH = 3;                                   // two digits and a blank
constexpr int COL_HEX_END = COL_HEX + HEX_CELL_WIDTH * LINE_BYTES;  // 60
constexpr int COL_CHAR = 62;                                        // byte i at COL_CHAR + i
constexpr int DATA_TOP_ROW = 4;                                     // screen row of data row 0
constexpr int LINE_TEXT_SIZE = 81;                                  // a formatted line and its NUL
// Rows of the screen that are no data rows: the title, file and header rows on top, the mode
// line and the status line at the bottom, and the row between the data and the mode line.
constexpr int FIXED_ROWS = 6;
// Room the page keeps beyond the data rows: the 300 bytes a placement leaves before or after
// the cursor, on each side, so that a screenful never reaches both ends of the page.
constexpr int PAGE_SPARE_BYTES = 600;

// Data rows on the screen: 19 on the classic 25 rows, rows - 6 on a taller screen, as many
// as the page holds around the cursor (the store keeps the count, view_follow_size sets it).
inline uint16_t data_rows() {
    return screen_lines();
}
inline uint16_t last_data_row() {
    return static_cast<uint16_t>(screen_lines() - 1);
}
// Row a jump puts its line on, where it can: the middle row (9 of 19).
inline uint16_t goto_row() {
    return static_cast<uint16_t>((screen_lines() - 1) / 2);
}

// Other places of the screen this folder writes: the mode line, the last row but one.
inline int marker_row() {  // screen row of the two column markers
    return winlib.screen_rows - 2;
}
inline int mode_label_row() {  // insert/replace label, in screen_window
    return winlib.screen_rows - 2;
}
constexpr int MODE_LABEL_COL = 1;
constexpr int HEADER_NAME_COL = 6;      // header row 0, after "Файл="
constexpr int HEADER_POSITION_ROW = 1;  // the percentage
constexpr int HEADER_POSITION_COL = 74;
constexpr int HEADER_NUMBERING_ROW = 2;  // the letter ending "Адpес ш"
constexpr int HEADER_NUMBERING_COL = 8;
constexpr int HEADER_CHARSET_ROW = 1;  // the character set's name, above the character field
constexpr int HEADER_CHARSET_COL = COL_CHAR;
constexpr int HEADER_CHARSET_WIDTH = 10;  // the longest name, "ISO-8859-5"

// The page is re-placed when the cursor comes this close to an edge that is not a file edge.
constexpr uint64_t PAGE_MARGIN = 32;

struct ViewState {
    uint8_t insert_mode;  // 1 insert, 0 replace
};
extern ViewState view;

// Puts the view's record back to its start state (insert mode).
void view_reset();

// Screen column of byte column i in the hex field (digit 0 or 1) or the character field.
constexpr int hex_column(int i, int digit) {
    return COL_HEX + HEX_CELL_WIDTH * i + digit;
}
constexpr int char_column(int i) {
    return COL_CHAR + i;
}
// The character a byte shows as in the character field.
uint8_t display_char(uint8_t byte);

// --- shared steps ---
// The byte at a file address, read from the page buffer; 0 when the page does not hold it.
uint8_t page_byte(uint64_t address);
// Re-places the page forward when address comes within PAGE_MARGIN bytes of the page's end
// and the page does not reach the file's end (the page is written back first when dirty).
// False when the write-back failed (write_back_page: the page stays); true otherwise.
[[nodiscard]] bool page_check_forward(uint64_t address);
// Re-places the page backward when address comes within PAGE_MARGIN bytes of the page's
// start and the page does not start at the file's start. Gives what page_check_forward gives.
[[nodiscard]] bool page_check_backward(uint64_t address);
// Closes the two cursor overlays (each one that is open).
void close_cursor_overlays();
// Opens the two cursor overlays where they stand (each one that is closed).
void open_cursor_overlays();

// --- the screen's size ---
// The data rows the screen has room for (winlib.screen_rows - 6, at least 19, at most what
// the page holds around the cursor).
int data_rows_for_screen();
// Takes the screen's present size: sets the data rows, keeps the cursor's line on the screen
// (and the last screenful full), and, when may_place_page is set and the page does not hold
// every byte now on the screen, writes the page back and places it anew. Draws nothing.
// Returns true when the page holds the whole screen.
bool view_follow_size(bool may_place_page);

// --- page display ---
// Formats display line L into out (at least LINE_TEXT_SIZE bytes).
void format_line(uint64_t line, char* out);
void draw_page();
void draw_row(int r);
void redraw_block_rows(int keep);
void show_loaded_file();
// Draws the view of the loaded file again from the page as it is (the header's name,
// numbering and character set, the status line, the data rows), reading nothing; show_cursor
// then places the cursor.
void show_view_again();
void show_cursor();
void show_position();
void show_column_markers();
void mark_cursor_byte(int on);
void draw_cursor_byte(uint8_t attr);

// The view fields a movement changes, noted before it so that a move whose page cannot be
// written back (a full disk) can be taken back whole: the typed bytes stay in the page.
struct ViewMark {
    uint64_t top_line;
    uint16_t cursor_row;
    uint16_t cursor_col;
    uint8_t flags;
};
ViewMark view_mark();
void view_restore(const ViewMark& mark);

// --- movement ---
void move_right();
void move_left();
void move_down(bool to_line_start);
void move_up(bool to_line_end);
void page_down();
void page_up();
// The view moved by rows lines (the cursor stays on its screen row), no further than the
// last screenful or the first line: PgDn and PgUp move a screenful, a wheel notch
// WHEEL_ROWS.
void scroll_down(int rows);
void scroll_up(int rows);
constexpr int WHEEL_ROWS = 3;
// A click on the screen cell (row, col): on a byte of the hex field (either digit) or the
// character field, the cursor goes there in that field (while marking, the block follows; the
// end-of-file position takes the cursor only when not marking). False when the cell holds no
// byte.
bool click_on_byte(int row, int col);
// A paste over the bytes at the cursor, one step of the undo history: in the hex field its
// hexadecimal digits (blanks, tabs and line ends skipped; any other character stops it with a
// beep), in the character field its characters (a line end as the byte 0x0A; a character
// without a CP866 code stops it with a beep). The end of the file stops it with a beep.
void paste_over_bytes(const std::u32string& text);
void screen_end();
void screen_home();
void file_end();
void file_start();
void reset_view();
void count_lines();

// --- typing and toggles ---
// A key typed over the cursor byte: a hex digit, or a character (type_character). False when
// it was refused (with a beep or the refusal for lack of room).
bool type_key(KeyCode key);
// A character typed in the character field: its bytes in the set shown over the bytes from
// the cursor on (a beep when the set lacks it or the file ends before its last byte), the
// cursor after them. False when refused.
bool type_character(KeyCode key);
// Bytes typed over the bytes from the cursor on, one step of the history; false when the file
// ends before the last of them (a beep) or the change was refused.
bool type_bytes(const uint8_t* bytes, int n);
void show_typed_byte(uint8_t byte);
void switch_field();
void toggle_numbering();
void toggle_insert_mode();

// --- character sets (charset.cpp) ---
// The set the character field shows: the current file's.
Charset shown_charset();
// Ctrl-K / Alt-K: the current file shows the next set in turn; the header and the data area
// are redrawn.
void switch_charset();
// Writes the set's name on the header row above the character field.
void show_charset_name();
// The cells of the character field for the count bytes (at most 16) from address first on,
// all inside the file, read from the page.
void field_cells(uint64_t first, int count, CharsetCell* out);
// The bytes a character key types in the set shown, into out (CHARSET_CHAR_MAX bytes): their
// count, or 0 when the set lacks the character (or the key is none).
int key_bytes(KeyCode key, uint8_t* out);
// True when the set shown has ch (a character CP866 lacks is then typed, not Alt).
bool typed_in_shown_set(char32_t ch);

// --- going to an address ---
void go_to_address();
// Puts the cursor on byte a (0 <= a <= length, the end-of-file position included) with its
// line on row 9 where it can; reads no page and draws nothing.
void place_cursor_at(uint64_t address);

// --- undo and redo ---
// Ctrl-Z / Ctrl-Y: take the latest step of the history back / make it again, the cursor on
// the change, the page and screen placed and drawn. Return false (the caller beeps) when
// there is nothing to do, or while a block is being marked.
[[nodiscard]] bool undo_command();
[[nodiscard]] bool redo_command();
