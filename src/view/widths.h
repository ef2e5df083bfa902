// Numbers at their full width, and the columns they take on the screen and in the listing.
//
// Addresses, lengths and line numbers are shown with at least seven digits (leading zeros)
// where the screen has always shown seven, and never cut short. Whatever stands beside a
// number keeps its column while the number fits the room the layout leaves it; a wider number
// moves only what comes after it, and only by the excess. The computations here are pure
// (digits in, columns out) and take 64-bit values, whatever the store's own widths are.
#pragma once

#include <cstdint>

constexpr int NUMBER_DIGITS_MIN = 7;  // the usual width of an address or a length
constexpr int NUMBER_TEXT_SIZE = 24;  // a 64-bit number in decimal (20 digits) and its NUL

// Digits of value in hexadecimal or decimal (1 for 0).
int number_digits(uint64_t value, bool hex);
// value with at least min_digits digits (leading zeros), hexadecimal in upper case or
// decimal, into out (NUMBER_TEXT_SIZE bytes). Returns the number of characters.
int format_number(uint64_t value, bool hex, int min_digits, char* out);

// --- the address column of a data row (columns 0-11) ---
//   up to 9 characters   from column 2 (the usual seven take columns 2-8)
//   10 or 11             ending at column 10, so that column 11 stays blank
//   12 or more           column 0 the mark CUT_MARK, columns 1-10 the last ten digits
constexpr int ROW_ADDRESS_WIDTH = 12;  // columns 0-11: the hex field starts at 12
constexpr int ROW_ADDRESS_COL = 2;     // where an address of up to 9 characters starts
constexpr int ROW_ADDRESS_END = 10;    // the last column any address may reach
constexpr int ROW_ADDRESS_SHOWN_MAX = ROW_ADDRESS_END;  // digits a cut address keeps
constexpr uint8_t CUT_MARK = 0x11;                      // ◄: digits cut off to the left

struct RowAddressLayout {
    int col;   // column of the first digit shown
    int skip;  // leading digits left out (then CUT_MARK stands at column 0)
};
// Where an address of chars characters goes in the address column.
RowAddressLayout row_address_layout(int chars);
// The ROW_ADDRESS_WIDTH cells of the address column for a line's address (at least seven
// digits), then a NUL, into out (ROW_ADDRESS_WIDTH + 1 bytes).
void format_row_address(uint64_t address, bool hex, char* out);

// The cursor's full address on header row 1, shown while the row addresses are cut (12 or
// more characters); otherwise those columns are blank.
constexpr int HEADER_ADDRESS_COL = ROW_ADDRESS_COL;
constexpr int HEADER_ADDRESS_WIDTH = NUMBER_TEXT_SIZE - 1;  // the widest 64-bit number
// The HEADER_ADDRESS_WIDTH cells for the cursor at address, then a NUL, into out
// (HEADER_ADDRESS_WIDTH + 1 bytes).
void format_header_address(uint64_t address, bool hex, char* out);

// The whole percentage of the way through a file of count lines that line (0-based) stands
// at: (line + 1) * 100 / count rounded down, exact for every count (no intermediate wraps).
unsigned position_percent(uint64_t line, uint64_t count);

// --- the block status line ---
//   " Блок:  адрес > SSSSSSS  длина > LLLLLLL   Карман: <preview>"
// A start of up to 8 characters and a length of up to 9 leave every label in its place; each
// character beyond moves everything after that number one column right. The pocket preview
// takes the room left before the line's last column (which stays blank).
constexpr int STATUS_WIDTH = 80;
struct StatusLayout {
    int start_col;         // the start's first digit (16)
    int length_label_col;  // "длина >" (25 while the start fits)
    int length_col;        // the length's first digit (33)
    int pocket_label_col;  // "Карман:" (43 while both numbers fit)
    int pocket_open_col;   // the pocket field's "<" (51); its preview follows
    int preview_room;      // cells for the preview's bytes and "..." (26 while both fit)
};
StatusLayout status_layout(int start_chars, int length_chars);

// What the pocket preview shows of a pocket of length bytes in room cells: the whole pocket
// when it fits, else its first head and last tail bytes around "...".
struct PreviewLayout {
    int head;   // bytes from the pocket's start
    int tail;   // bytes from its end (0 when the whole pocket is shown)
    bool dots;  // "..." between them
};
PreviewLayout preview_layout(uint64_t length, int room);

// --- the printed listing ---
// Digits of every address of a listing whose last line starts at last_address: one width for
// the whole listing, at least seven.
int listing_address_digits(uint64_t last_address, bool hex);

// The line number of the printing progress in the question box: after its label on row 0
// while it has up to six digits, else right-aligned on the box's empty row 1.
constexpr int PROGRESS_LABEL_COL = 2;
constexpr int PROGRESS_NUMBER_COL = 23;
constexpr int PROGRESS_DIGITS_ON_LABEL_ROW = 6;
struct ProgressPlace {
    int row;
    int col;
};
ProgressPlace progress_place(int digits, int box_width);

// --- going to an address ---
constexpr int GOTO_HEX_DIGITS_MIN = 5;
constexpr int GOTO_DECIMAL_DIGITS_MIN = 7;
// Digits the Alt-G field takes: as many as the file's last address needs in the numbering
// shown, at least five hexadecimal or seven decimal ones.
int goto_digits(uint64_t last_address, bool hex);
