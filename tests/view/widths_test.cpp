// Numbers at their full width and the columns they take, as tables of widths: the row address
// column, the status line, the pocket preview, the listing's address width, the printing
// progress and the Alt-G field.
#include "view/widths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(WidthsTest, NumberDigitsAndText) {
    struct Case {
        uint64_t value;
        bool hex;
        int min_digits;
        int digits;        // number_digits
        const char* text;  // format_number
    };
    const Case cases[] = {
        {0, true, 7, 1, "0000000"},
        {0, false, 1, 1, "0"},
        {0xFFFFFFF, true, 7, 7, "FFFFFFF"},
        {0x10000000, true, 7, 8, "10000000"},
        {9999999, false, 7, 7, "9999999"},
        {10000000, false, 7, 8, "10000000"},
        {4089446399, false, 7, 10, "4089446399"},
        {0xFFFFFFFF, true, 7, 8, "FFFFFFFF"},
        {0xFFFFFFFF, false, 7, 10, "4294967295"},
        {16, false, 10, 2, "0000000016"},
        {UINT64_MAX, true, 7, 16, "FFFFFFFFFFFFFFFF"},
        {UINT64_MAX, false, 7, 20, "18446744073709551615"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(number_digits(c.value, c.hex), c.digits) << c.text;
        char out[NUMBER_TEXT_SIZE];
        int n = format_number(c.value, c.hex, c.min_digits, out);
        EXPECT_EQ(std::string(out), c.text);
        EXPECT_EQ(n, static_cast<int>(std::string(c.text).size())) << c.text;
    }
}

TEST(WidthsTest, RowAddressLayoutByWidth) {
    struct Case {
        int chars;
        int col;   // first digit shown
        int skip;  // digits cut off on the left
    };
    const Case cases[] = {
        {7, 2, 0},  {8, 2, 0},  {9, 2, 0},    // from column 2, as seven digits always were
        {10, 1, 0}, {11, 0, 0},               // ending at column 10: column 11 stays blank
        {12, 1, 2}, {16, 1, 6}, {20, 1, 10},  // the last ten digits behind the cut mark
    };
    for (const Case& c : cases) {
        RowAddressLayout layout = row_address_layout(c.chars);
        EXPECT_EQ(layout.col, c.col) << c.chars;
        EXPECT_EQ(layout.skip, c.skip) << c.chars;
        // Whatever the width, the digits end by column 10.
        EXPECT_LE(layout.col + c.chars - layout.skip - 1, ROW_ADDRESS_END) << c.chars;
    }
}

TEST(WidthsTest, RowAddressText) {
    struct Case {
        uint64_t address;
        bool hex;
        std::string want;  // columns 0-11
    };
    const Case cases[] = {
        {0, true, "  0000000   "},
        {0x5F5E100, true, "  5F5E100   "},
        {0xF3C00000, true, "  F3C00000  "},
        {99999984, false, "  99999984  "},
        {100000000, false, "  100000000 "},
        {1000000000, false, " 1000000000 "},
        {4089446384, false, " 4089446384 "},
        {99999999984, false, "99999999984 "},
        {0x100000000, true, "  100000000 "},
        {0x1000000000000, false,
         "\x11"
         "4976710656"
         " "},  // 281474976710656
        {0xFFFFFFFFFFFFFFF0, true,
         "\x11"
         "FFFFFFFFF0"
         " "},
    };
    for (const Case& c : cases) {
        char out[ROW_ADDRESS_WIDTH + 1];
        format_row_address(c.address, c.hex, out);
        EXPECT_EQ(std::string(out), c.want) << c.address;
    }
}

TEST(WidthsTest, StatusLayoutByWidths) {
    struct Case {
        int start_chars;
        int length_chars;
        StatusLayout want;
    };
    const Case cases[] = {
        // The template's columns while the start has up to 8 and the length up to 9 characters.
        {7, 7, {16, 25, 33, 43, 51, 26}},
        {8, 9, {16, 25, 33, 43, 51, 26}},
        // Each character beyond moves what follows that number by one.
        {9, 7, {16, 26, 34, 44, 52, 25}},
        {10, 7, {16, 27, 35, 45, 53, 24}},
        {7, 10, {16, 25, 33, 44, 52, 25}},
        {10, 10, {16, 27, 35, 46, 54, 23}},  // the widest numbers of a 32-bit file
        {19, 19, {16, 36, 44, 64, 72, 5}},   // 2^63 - 1 both
        {20, 20, {16, 37, 45, 66, 74, 3}},
    };
    for (const Case& c : cases) {
        StatusLayout got = status_layout(c.start_chars, c.length_chars);
        std::string where = std::to_string(c.start_chars) + "/" + std::to_string(c.length_chars);
        EXPECT_EQ(got.start_col, c.want.start_col) << where;
        EXPECT_EQ(got.length_label_col, c.want.length_label_col) << where;
        EXPECT_EQ(got.length_col, c.want.length_col) << where;
        EXPECT_EQ(got.pocket_label_col, c.want.pocket_label_col) << where;
        EXPECT_EQ(got.pocket_open_col, c.want.pocket_open_col) << where;
        EXPECT_EQ(got.preview_room, c.want.preview_room) << where;
        // No number touches the label after it ("длина >" is 7 wide, "Карман:" 7).
        EXPECT_LT(got.start_col + c.start_chars, got.length_label_col) << where;
        EXPECT_LT(got.length_col + c.length_chars, got.pocket_label_col) << where;
        // The preview, its ">" and a blank last column fit the line.
        EXPECT_LE(got.pocket_open_col + 1 + got.preview_room + 2, STATUS_WIDTH) << where;
    }
}

TEST(WidthsTest, PreviewLayoutByRoom) {
    struct Case {
        uint64_t length;
        int room;
        PreviewLayout want;
    };
    const Case cases[] = {
        {0, 26, {0, 0, false}},
        {3, 26, {3, 0, false}},
        {26, 26, {26, 0, false}},  // whole while it fits
        {27, 26, {11, 11, true}},  // else 11 ... 11 in the usual room
        {4089446400, 26, {11, 11, true}},
        {23, 23, {23, 0, false}},  // the room left beside the widest 32-bit numbers
        {24, 23, {10, 10, true}},
        {6, 5, {1, 1, true}},
        {4, 3, {0, 0, true}},
        {4, 2, {0, 0, false}},
        {1, 0, {0, 0, false}},
    };
    for (const Case& c : cases) {
        PreviewLayout got = preview_layout(c.length, c.room);
        std::string where = std::to_string(c.length) + " in " + std::to_string(c.room);
        EXPECT_EQ(got.head, c.want.head) << where;
        EXPECT_EQ(got.tail, c.want.tail) << where;
        EXPECT_EQ(got.dots, c.want.dots) << where;
        EXPECT_LE(got.head + got.tail + (got.dots ? 3 : 0), c.room) << where;
    }
}

TEST(WidthsTest, ListingProgressAndGotoWidths) {
    struct Case {
        uint64_t last_address;
        bool hex;
        int listing;  // listing_address_digits
        int go_to;    // goto_digits
    };
    const Case cases[] = {
        {0, true, 7, 5},
        {0, false, 7, 7},
        {0xFFFFF, true, 7, 5},  // a file of 1 MiB keeps the five hex digits
        {0x100000, true, 7, 6},
        {9999999, false, 7, 7},  // 10,000,000 bytes keep the seven decimal digits
        {10000000, false, 8, 8},
        {0x12BFFFFF, true, 8, 8},  // 300 MiB
        {314572799, false, 9, 9},
        {4089446399, false, 10, 10},  // 3.9 GiB
        {0xFFFFFFFF, true, 8, 8},
        {0xFFFFFFFFFFFFFFFF, false, 20, 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(listing_address_digits(c.last_address, c.hex), c.listing) << c.last_address;
        EXPECT_EQ(goto_digits(c.last_address, c.hex), c.go_to) << c.last_address;
    }

    struct Place {
        int digits;
        int box_width;
        ProgressPlace want;
    };
    const Place places[] = {
        {1, 29, {0, 23}}, {6, 29, {0, 23}},  // "Печать строки номер: 999999" fills the row
        {7, 29, {1, 22}},                    // then the empty row, ending where six digits end
        {9, 29, {1, 20}}, {18, 29, {1, 11}}, {30, 29, {1, 0}},
    };
    for (const Place& p : places) {
        ProgressPlace got = progress_place(p.digits, p.box_width);
        EXPECT_EQ(got.row, p.want.row) << p.digits;
        EXPECT_EQ(got.col, p.want.col) << p.digits;
    }
}

}  // namespace

namespace {

TEST(WidthsTest, HeaderAddressOnlyWhileRowAddressesAreCut) {
    struct Case {
        uint64_t address;
        bool hex;
        std::string want;  // the digits at the start of the field; the rest blank
    };
    const Case cases[] = {
        {0, true, ""},
        {0xFFFFFFFFFFF, true, ""},  // 11 digits: shown whole in the row
        {99999999999, false, ""},
        {0x100000000000, true, "100000000000"},  // 12: the row keeps only ten
        {1000000000000, false, "1000000000000"},
        {0x10000000000, false, "1099511627776"},  // 1 TiB in decimal
        {0x7FFFFFFFFFFFFFFF, true, "7FFFFFFFFFFFFFFF"},
        {0x7FFFFFFFFFFFFFFF, false, "9223372036854775807"},
        {UINT64_MAX, false, "18446744073709551615"},
    };
    for (const Case& c : cases) {
        char out[HEADER_ADDRESS_WIDTH + 1];
        format_header_address(c.address, c.hex, out);
        std::string want = c.want + std::string(HEADER_ADDRESS_WIDTH - c.want.size(), ' ');
        EXPECT_EQ(std::string(out), want) << c.address;
        // It fits between the address column's start and the percentage.
        EXPECT_LE(HEADER_ADDRESS_COL + HEADER_ADDRESS_WIDTH, 74);
    }
}

TEST(WidthsTest, PercentageIsExactAtEveryLength) {
    constexpr uint64_t LINES_MAX = (uint64_t{1} << 59);  // a file of 2^63 - 1 bytes: 2^59 lines
    struct Case {
        uint64_t line;
        uint64_t count;
        unsigned want;
    };
    const Case cases[] = {
        {0, 1, 100},
        {0, 3, 33},
        {1, 3, 66},
        {2, 3, 100},
        {0, 0, 100},  // no lines counts as the end
        {99, 1000, 10},
        {(uint64_t{1} << 32) - 1, uint64_t{1} << 33, 50},  // past 32 bits
        {LINES_MAX - 1, LINES_MAX, 100},                   // the end of the largest file
        {LINES_MAX / 2 - 1, LINES_MAX, 50},
        {LINES_MAX / 100 - 1, LINES_MAX, 0},         // just under 1 %: never rounded up
        {(LINES_MAX + 99) / 100 - 1, LINES_MAX, 1},  // the first line at 1 %
        {LINES_MAX - 2, LINES_MAX, 99},              // the line before the end
        {UINT64_MAX - 2, UINT64_MAX, 99},            // no intermediate product wraps
    };
    for (const Case& c : cases) {
        EXPECT_EQ(position_percent(c.line, c.count), c.want) << c.line << " of " << c.count;
    }
}

}  // namespace
