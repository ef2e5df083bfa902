// Numbers at their full width and the columns they take: pure computations, no screen.

#include "view/widths.h"

#include <cstdio>
#include <cstring>

namespace {

// Status line: the room each number has before the labels after it must move.
constexpr int STATUS_START_ROOM = 8;   // columns 16-23, column 24 blank
constexpr int STATUS_LENGTH_ROOM = 9;  // columns 33-41, column 42 blank
constexpr int STATUS_LENGTH_LABEL_COL = 25;
constexpr int STATUS_LENGTH_COL = 33;
constexpr int STATUS_POCKET_LABEL_COL = 43;
constexpr int STATUS_POCKET_OPEN_COL = 51;
constexpr int STATUS_START_COL = 16;
constexpr int PREVIEW_DOTS = 3;  // "..."

int at_least(int value, int minimum) {
    return value < minimum ? minimum : value;
}

}  // namespace

int number_digits(uint64_t value, bool hex) {
    uint64_t base = hex ? 16 : 10;
    int digits = 1;
    // Each division drops one digit, so 255 counts 2 in hexadecimal and 3 in decimal; 0 skips the
    // loop and keeps the 1.
    while (value >= base) {
        value /= base;
        ++digits;
    }
    return digits;
}

int format_number(uint64_t value, bool hex, int min_digits, char* out) {
    int digits = at_least(number_digits(value, hex), min_digits);
    // Leaves room for the NUL when a caller asks for more zeros than out can hold.
    if (digits > NUMBER_TEXT_SIZE - 1) {
        digits = NUMBER_TEXT_SIZE - 1;
    }
    int n = snprintf(out, NUMBER_TEXT_SIZE, hex ? "%0*llX" : "%0*llu", digits,
                     static_cast<unsigned long long>(value));
    return n < NUMBER_TEXT_SIZE ? n : NUMBER_TEXT_SIZE - 1;
}

RowAddressLayout row_address_layout(int chars) {
    if (chars <= ROW_ADDRESS_END - ROW_ADDRESS_COL + 1) {
        return {ROW_ADDRESS_COL, 0};
    }
    // Ten characters start at column 1 and eleven at column 0.
    if (chars <= ROW_ADDRESS_END + 1) {
        return {ROW_ADDRESS_END + 1 - chars, 0};
    }
    // Twelve characters give skip 2, so the last ten fill columns 1-10 and column 0 is free for
    // the mark.
    return {1, chars - ROW_ADDRESS_SHOWN_MAX};
}

void format_row_address(uint64_t address, bool hex, char* out) {
    char digits[NUMBER_TEXT_SIZE];
    int chars = format_number(address, hex, NUMBER_DIGITS_MIN, digits);
    RowAddressLayout layout = row_address_layout(chars);
    memset(out, ' ', ROW_ADDRESS_WIDTH);
    out[ROW_ADDRESS_WIDTH] = 0;
    if (layout.skip > 0) {
        out[0] = static_cast<char>(CUT_MARK);
    }
    // In each layout col plus the copied count is at most 11, so the copy stays clear of column 11
    // and the NUL.
    memcpy(out + layout.col, digits + layout.skip, static_cast<size_t>(chars - layout.skip));
}

void format_header_address(uint64_t address, bool hex, char* out) {
    char digits[NUMBER_TEXT_SIZE];
    int chars = format_number(address, hex, NUMBER_DIGITS_MIN, digits);
    memset(out, ' ', HEADER_ADDRESS_WIDTH);
    out[HEADER_ADDRESS_WIDTH] = 0;
    // Shares the row's own rule for cutting: 11 characters leave these cells blank, 12 fill them
    // from the left.
    if (row_address_layout(chars).skip > 0) {
        memcpy(out, digits, static_cast<size_t>(chars));
    }
}

unsigned position_percent(uint64_t line, uint64_t count) {
    if (count == 0) {
        return 100;
    }
    unsigned __int128 scaled = (static_cast<unsigned __int128>(line) + 1) * 100u;
    unsigned __int128 percent = scaled / count;
    return percent > 100u ? 100u : static_cast<unsigned>(percent);
}

StatusLayout status_layout(int start_chars, int length_chars) {
    int start_excess = at_least(start_chars - STATUS_START_ROOM, 0);
    // The length's own columns shift by the start's excess alone, the pocket's by both. With 10
    // and 11 characters the excesses are 2 and 2: length_col 35, pocket_open_col 55, preview_room
    // 22.
    int excess = start_excess + at_least(length_chars - STATUS_LENGTH_ROOM, 0);
    StatusLayout layout;
    layout.start_col = STATUS_START_COL;
    layout.length_label_col = STATUS_LENGTH_LABEL_COL + start_excess;
    layout.length_col = STATUS_LENGTH_COL + start_excess;
    layout.pocket_label_col = STATUS_POCKET_LABEL_COL + excess;
    layout.pocket_open_col = STATUS_POCKET_OPEN_COL + excess;
    // After "<": the preview, its ">", and the line's last column blank.
    layout.preview_room = at_least(STATUS_WIDTH - (layout.pocket_open_col + 1) - 2, 0);
    return layout;
}

PreviewLayout preview_layout(uint64_t length, int room) {
    // A negative room would turn into a huge unsigned value in the comparison below, and any
    // pocket would seem to fit.
    if (room < 0) {
        room = 0;
    }
    if (length <= static_cast<uint64_t>(room)) {
        return {static_cast<int>(length), 0, false};
    }
    if (room < PREVIEW_DOTS) {
        return {0, 0, false};
    }
    // Room 26 gives 11 + 3 + 11 = 25 cells, the odd one left over. As length exceeds room here,
    // head and tail can't overlap.
    int part = (room - PREVIEW_DOTS) / 2;
    return {part, part, true};
}

int listing_address_digits(uint64_t last_address, bool hex) {
    return at_least(number_digits(last_address, hex), NUMBER_DIGITS_MIN);
}

ProgressPlace progress_place(int digits, int box_width) {
    if (digits <= PROGRESS_DIGITS_ON_LABEL_ROW) {
        return {0, PROGRESS_NUMBER_COL};
    }
    // Seven digits in a box 40 wide start at column 33 and end at 39; a number wider than the box
    // starts at column 0.
    return {1, at_least(box_width - digits, 0)};
}

int goto_digits(uint64_t last_address, bool hex) {
    return at_least(number_digits(last_address, hex),
                    hex ? GOTO_HEX_DIGITS_MIN : GOTO_DECIMAL_DIGITS_MIN);
}
