// The text of the listing's lines: the header, the address in either numbering, the hex and
// character parts, the end-of-file line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/cp866.h"
#include "print/print.h"
#include "store/store.h"

namespace {

struct FormatCase {
    const char* name;
    uint64_t length;  // the file's length
    bool hex_numbering;
    uint64_t page_base;         // address of the page's first byte
    std::vector<uint8_t> page;  // what the page holds from page_base on
    uint64_t line;              // the line to format
    std::string expected;
    int digits = 7;  // the listing's address width
};

std::vector<uint8_t> run_of_bytes(uint8_t first, int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(first + i));
    }
    return bytes;
}

const std::string EOF_TEXT = "\x03";
std::string blanks(int n) {
    return std::string(static_cast<size_t>(n), ' ');
}

const std::vector<FormatCase>& format_cases() {
    static const std::vector<FormatCase> cases = {
        {"empty_file", 0, true, 0, {}, 0, "0000000 " + EOF_TEXT + blanks(48) + EOF_TEXT},
        {"full_line_hex", 40, true, 0, run_of_bytes(0x40, 40), 1,
         "0000010 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F PQRSTUVWXYZ[\\]^_"},
        {"full_line_decimal", 40, false, 0, run_of_bytes(0x40, 40), 1,
         "0000016 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F PQRSTUVWXYZ[\\]^_"},
        {"first_line", 40, true, 0, run_of_bytes(0x40, 40), 0,
         "0000000 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F @ABCDEFGHIJKLMNO"},
        // The end-of-file line: the mark, then three blanks for it and each position after.
        {"last_partial_line", 40, true, 0, run_of_bytes(0x40, 40), 2,
         "0000020 60 61 62 63 64 65 66 67 " + EOF_TEXT + blanks(24) + "`abcdefg" + EOF_TEXT},
        {"last_partial_line_decimal", 40, false, 0, run_of_bytes(0x40, 40), 2,
         "0000032 60 61 62 63 64 65 66 67 " + EOF_TEXT + blanks(24) + "`abcdefg" + EOF_TEXT},
        {"length_multiple_of_16", 32, true, 0, run_of_bytes(0x40, 32), 2,
         "0000020 " + EOF_TEXT + blanks(48) + EOF_TEXT},
        {"end_in_last_column", 31, true, 0, run_of_bytes(0x40, 31), 1,
         "0000010 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E " + EOF_TEXT + blanks(3) +
             "PQRSTUVWXYZ[\\]^" + EOF_TEXT},
        // Codes below 0x20 print as blanks (the mark 3 among them); the rest as they are.
        {"control_and_high_bytes",
         16,
         true,
         0,
         {0x00, 0x01, 0x03, 0x0A, 0x0D, 0x1F, 0x20, 0x41, 0x7F, 0x80, 0xA0, 0xE8, 0xFF, 0x09, 0x1B,
          0x7E},
         0,
         "0000000 00 01 03 0A 0D 1F 20 41 7F 80 A0 E8 FF 09 1B 7E        A\x7F\x80\xA0\xE8\xFF  ~"},
        // The bytes come from the page at the line's address less page_base.
        {"page_not_at_start_hex", 5000, true, 4000, run_of_bytes(0, 255), 260,
         "0001040 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF "
         "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"},
        {"page_not_at_start_decimal", 5000, false, 4000, run_of_bytes(0, 255), 260,
         "0004160 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF "
         "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"},
        // The last line a 32-bit length can have: the longest text, 76 characters.
        {"largest_address_decimal", 0xFFFFFFFFu, false, 0xFFFFFFF0u, run_of_bytes(0x30, 15),
         0x0FFFFFFFu,
         "4294967280 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E " + EOF_TEXT + blanks(3) +
             "0123456789:;<=>" + EOF_TEXT},
        {"largest_address_hex", 0xFFFFFFFFu, true, 0xFFFFFFF0u, run_of_bytes(0x30, 15), 0x0FFFFFFFu,
         "FFFFFFF0 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E " + EOF_TEXT + blanks(3) +
             "0123456789:;<=>" + EOF_TEXT},
        // A listing whose last address is wide gives every line that width.
        {"listing_width_decimal", 40, false, 0, run_of_bytes(0x40, 40), 1,
         "0000000016 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F PQRSTUVWXYZ[\\]^_", 10},
        {"listing_width_hex", 40, true, 0, run_of_bytes(0x40, 40), 2,
         "00000020 60 61 62 63 64 65 66 67 " + EOF_TEXT + blanks(24) + "`abcdefg" + EOF_TEXT, 8},
        // The widest address a 64-bit length can have still fits the line's buffer.
        {"twenty_digit_width", 32, false, 0, run_of_bytes(0x40, 32), 2,
         "00000000000000000032 " + EOF_TEXT + blanks(48) + EOF_TEXT, 20},
    };
    return cases;
}

// GoogleTest shows a case by its name, not by its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class PrintFormatTest : public ::testing::TestWithParam<FormatCase> {
   protected:
    void SetUp() override {
        saved_buffer_ = store.page_buffer;
        saved_capacity_ = store.page_capacity;
        store_reset();
        select_current_slot();
        buffer_.assign(PAGE_CAPACITY_MIN, 0xEE);
        store.page_buffer = buffer_.data();
        store.page_capacity = PAGE_CAPACITY_MIN;
    }
    void TearDown() override {
        store_reset();
        store.page_buffer = saved_buffer_;
        store.page_capacity = saved_capacity_;
    }
    // Puts the case's file window into the store.
    void load(const FormatCase& c) {
        FileSlot* slot = store.current;
        slot->length = c.length;
        slot->line_count = (static_cast<uint64_t>(c.length) + 16) / 16;
        slot->flags = c.hex_numbering ? FLAG_HEX_NUMBERING : 0;
        slot->page_base = c.page_base;
        if (!c.page.empty()) {
            std::memcpy(buffer_.data(), c.page.data(), c.page.size());
        }
        store.page_length = static_cast<uint16_t>(c.page.size());
    }
    std::vector<uint8_t> buffer_;
    uint8_t* saved_buffer_ = nullptr;
    uint16_t saved_capacity_ = 0;
};

TEST_P(PrintFormatTest, Line) {
    const FormatCase& c = GetParam();
    load(c);
    char out[PRINT_LINE_SIZE];
    std::memset(out, 'x', sizeof out);
    format_print_line(out, c.line, c.digits);
    EXPECT_EQ(std::string(out), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintFormatTest, ::testing::ValuesIn(format_cases()),
                         [](const ::testing::TestParamInfo<FormatCase>& test_info) {
                             return std::string(test_info.param.name);
                         });

TEST(PrintHeaderTest, HexAndDecimalNumbering) {
    store_reset();
    select_current_slot();
    const std::string columns = " 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F 0123456789ABCDEF";
    char out[PRINT_LINE_SIZE];

    store.current->flags = FLAG_HEX_NUMBERING;
    format_print_header(out, 7);
    EXPECT_EQ(std::string(out), std::string(CP("Адрес ш ")) + columns);
    EXPECT_EQ(std::strlen(out), 72u);

    store.current->flags = 0;
    format_print_header(out, 7);
    EXPECT_EQ(std::string(out), std::string(CP("Адрес д ")) + columns);
    store_reset();
}

// For every address width the header's column numbers stand where they stand over a
// listing of seven-digit addresses: "0" over the second digit of the first pair, "F" over
// the last pair's, and the character columns over the characters.
TEST(PrintHeaderTest, ColumnsStayOverTheBytesAtEveryWidth) {
    store_reset();
    select_current_slot();
    std::vector<uint8_t> page = run_of_bytes(0x40, 16);
    uint8_t* saved_buffer = store.page_buffer;
    store.page_buffer = page.data();
    store.page_length = 16;
    store.current->length = 32;
    store.current->line_count = 3;
    for (int digits : {7, 8, 9, 10, 11, 16, 20}) {
        char header[PRINT_LINE_SIZE];
        char line[PRINT_LINE_SIZE];
        format_print_header(header, digits);
        format_print_line(line, 0, digits);
        std::string h(header);
        std::string l(line);
        ASSERT_EQ(h.size(), l.size()) << digits;
        size_t first_pair = static_cast<size_t>(digits) + 1;
        EXPECT_EQ(l.substr(first_pair, 3), "40 ") << digits;
        EXPECT_EQ(h.substr(first_pair, 3), " 0 ") << digits;
        EXPECT_EQ(h.substr(first_pair + 45, 3), " F ") << digits;
        EXPECT_EQ(l.substr(first_pair + 45, 3), "4F ") << digits;
        EXPECT_EQ(h.substr(first_pair + 48), "0123456789ABCDEF") << digits;
        EXPECT_EQ(l.substr(first_pair + 48), "@ABCDEFGHIJKLMNO") << digits;
    }
    store.page_buffer = saved_buffer;
    store_reset();
}

}  // namespace
