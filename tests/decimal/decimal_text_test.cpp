// Number texts of the decimal view: formatting with 11 and 22 significant digits, reading
// typed integers and numbers, and the zero test.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "decimal/decimal.h"

namespace {

// Returns what format_decimal writes for the value. The extra byte in the buffer is room for the
// terminating zero beyond DECIMAL_TEXT_MAX characters.
std::string formatted(double value, int digits) {
    char out[DECIMAL_TEXT_MAX + 1];
    // With no zero byte left in the buffer, the returned string can only end where format_decimal
    // itself puts its terminator.
    std::memset(out, 'x', sizeof out);
    format_decimal(value, digits, out);
    return out;
}

// Copies the bit pattern without converting it, so 0x3D800000 becomes 0.0625. This also reaches
// values awkward to write as literals, such as the smallest subnormal (bits 1) or a NaN with its
// sign bit set.
float float_of_bits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double double_of_bits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

struct FormatCase {
    double value;
    int digits;
    const char* text;
};

TEST(FormatDecimalTest, Table) {
    const double inf = std::numeric_limits<double>::infinity();
    const FormatCase cases[] = {
        // Fixed form, trailing zeros removed, the point kept.
        {2.5, 11, "2.5"},
        {1.0, 11, "1."},
        {12.0, 11, "12."},
        {-2.5, 11, "-2.5"},
        {4660.0, 11, "4660."},
        {0.5, 11, "0.5"},  // exponent -1 is still fixed
        {0.25, 11, "0.25"},
        {1e10, 11, "10000000000."},  // exponent n - 1: fixed, no fraction
        {1e10, 22, "10000000000."},
        // Exponent form below 0.1 and from 10^n on: sign and three exponent digits.
        {0.0625, 11, "6.25e-002"},
        {0.0625, 22, "6.25e-002"},
        {-0.0625, 11, "-6.25e-002"},
        {1e11, 11, "1.e+011"},
        {123456789012.0, 11, "1.2345678901e+011"},
        {1e300, 11, "1.e+300"},
        {1e-300, 11, "1.e-300"},
        {5e-324, 22, "4.940656458412465441766e-324"},
        // The exponent is taken after rounding to the digits shown.
        {99999999999.5, 11, "1.e+011"},
        {0.0999999999999, 11, "0.1"},
        {9.999999999999, 11, "10."},
        // 11 against 22 digits of the same number.
        {0.1, 11, "0.1"},
        {0.1, 22, "0.1000000000000000055511"},
        {1.0 / 3.0, 11, "0.33333333333"},
        {1.0 / 3.0, 22, "0.3333333333333333148296"},
        {1180591620717411303424.0, 22, "1180591620717411303424."},        // 2^70, 22 digits
        {18889465931478580854784.0, 22, "1.888946593147858085478e+022"},  // 2^74
        // Float values widened to double.
        {static_cast<double>(0.1f), 11, "0.10000000149"},
        {static_cast<double>(FLT_MAX), 11, "3.4028234664e+038"},
        {static_cast<double>(float_of_bits(1)), 11, "1.4012984643e-045"},
        {static_cast<double>(float_of_bits(0x3F800000)), 11, "1."},
        {static_cast<double>(float_of_bits(0x3D800000)), 11, "6.25e-002"},
        {static_cast<double>(float_of_bits(0x40200000)), 11, "2.5"},
        // Zero keeps its sign.
        {0.0, 11, "0."},
        {-0.0, 11, "-0."},
        {0.0, 22, "0."},
        // No digits: infinities and not-a-number values.
        {inf, 11, "INF"},
        {-inf, 22, "-INF"},
        {std::nan(""), 11, "NAN"},
        {static_cast<double>(float_of_bits(0x7FC00000)), 11, "NAN"},
        {static_cast<double>(float_of_bits(0xFFC00000)), 11, "-NAN"},  // indefinite
        {double_of_bits(0xFFF8000000000000ull), 22, "-NAN"},
    };
    // The expected text is compared as a string, character by character, so a missing point or a
    // two-digit exponent fails.
    for (const FormatCase& c : cases) {
        EXPECT_EQ(formatted(c.value, c.digits), c.text)
            << "value " << c.value << " with " << c.digits << " digits";
    }
}

// Negative values with many digits give the longest texts. With 22 digits, -5e-324 takes 29
// characters: the sign, 22 digits, the point and "e-324".
TEST(FormatDecimalTest, LongestTextsFitTheField) {
    const double values[] = {
        -DBL_MAX, -DBL_MIN, -5e-324, -1.2345678901234567e21, -0.12345678901234567, -1e22};
    for (double v : values) {
        EXPECT_LE(formatted(v, DECIMAL_DOUBLE_DIGITS).size(), size_t{DECIMAL_TEXT_MAX}) << v;
    }
}

// Nine significant digits are enough to identify a float and 17 a double, so a correctly rounded
// text with more digits must read back exactly. Infinities take part through their INF text; NaN
// cannot, because it never equals itself.
TEST(FormatDecimalTest, ShownTextReadsBackToTheSameValue) {
    const uint32_t float_bits[] = {0x3DCCCCCD, 0x7F7FFFFF, 0x00000001, 0x80800000,
                                   0x4B800001, 0xC2F6E979, 0x7F800000, 0xFF800000};
    for (uint32_t bits : float_bits) {
        float f = float_of_bits(bits);
        double read = 0;
        ASSERT_TRUE(read_decimal_number(formatted(f, DECIMAL_FLOAT_DIGITS).c_str(), &read));
        // The comparison is made as float. 0x3DCCCCCD is shown as 0.10000000149, which as a double
        // differs from the widened float but rounds back to the same float.
        EXPECT_EQ(static_cast<float>(read), f) << std::hex << bits;
    }
    const double doubles[] = {0.1, 1.0 / 3.0, DBL_MAX, 5e-324, -123.456e200, 1e22};
    for (double d : doubles) {
        double read = 0;
        ASSERT_TRUE(read_decimal_number(formatted(d, DECIMAL_DOUBLE_DIGITS).c_str(), &read));
        EXPECT_EQ(read, d);
    }
}

// The value is the 32-bit pattern expected, negative numbers in two's complement: -7 is 2^32 - 7,
// or 0xFFFFFFF9.
struct IntegerCase {
    const char* text;
    uint32_t value;
};

// Reading stops at the first character that does not fit, and a text without a leading number
// gives 0. Large numbers wrap: 99999999999 - 23 * 2^32 = 1215752191.
TEST(ReadDecimalIntegerTest, Table) {
    const IntegerCase cases[] = {
        {"4660", 4660},
        {"-1", 0xFFFFFFFFu},
        {"65535", 65535},
        {"70000", 70000},  // 4464 once cut to 16 bits
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0},  // computed modulo 2^32
        {"99999999999", 1215752191u},
        {"12abc", 12},
        {"abc", 0},
        {"-0", 0},
        {"+5", 5},
        {" \t-7", 0xFFFFFFF9u},
        {"1.9", 1},
        {"", 0},
        {"- 5", 0},
    };
    for (const IntegerCase& c : cases) {
        EXPECT_EQ(read_decimal_integer(c.text), c.value) << c.text;
    }
    // The reader keeps all 32 bits; cutting to 16 is a separate step: 70000 - 65536 = 4464.
    EXPECT_EQ(read_decimal_integer("70000") & 0xFFFFu, 4464u);
}

struct NumberCase {
    const char* text;
    double value;
};

TEST(ReadDecimalNumberTest, Table) {
    const double inf = std::numeric_limits<double>::infinity();
    const NumberCase cases[] = {
        {"0.0625", 0.0625},
        {"2.5", 2.5},
        {"-2.5e-1", -0.25},
        {"1.", 1.0},
        {".5", 0.5},
        {"1e3", 1000.0},
        {"1E+3", 1000.0},
        {"1e", 1.0},  // an exponent needs a digit
        {"1e+", 1.0},
        {"12abc", 12.0},
        {"abc", 0.0},
        {"0x10", 0.0},  // no hexadecimal
                        // numbers
        {"nan", 0.0},
        {".", 0.0},
        {"+7", 7.0},
        {"\t 3", 3.0},
        {"INF", inf},
        {"-inf", -inf},
        {"Infinity", inf},
        {"1e-320", 1e-320},  // a subnormal double is kept
    };
    for (const NumberCase& c : cases) {
        // No row expects this start value, so a reader that returned true without storing a result
        // would fail, even in the rows that expect 0.
        double read = -12345.0;
        EXPECT_TRUE(read_decimal_number(c.text, &read)) << c.text;
        EXPECT_EQ(read, c.value) << c.text;
    }
    double read = 0.0;
    EXPECT_TRUE(read_decimal_number("-0", &read));
    // -0.0 == 0.0 holds, so the table's comparison could not see a lost sign; signbit can.
    EXPECT_TRUE(read == 0.0 && std::signbit(read));
}

// Refusal covers results too small as well as too large: 1e-400 lies below the smallest subnormal,
// while 1e-320 in the table above is still accepted. The last exponent does not even fit a signed
// 64-bit integer.
TEST(ReadDecimalNumberTest, BeyondTheRangeOfADoubleIsRefused) {
    const char* texts[] = {"1e400", "-1e309", "1e-400", "1e99999999999999999999"};
    for (const char* t : texts) {
        double read = 42.0;
        EXPECT_FALSE(read_decimal_number(t, &read)) << t;
        // A refused text must leave the caller's variable untouched.
        EXPECT_EQ(read, 42.0) << t;
    }
}

// Both readers give 0 for "abc" as well as for "0", so this test is what tells a typed zero from a
// text without a number. It accepts only zeros and points, up to 18 characters; a sign, a blank or
// an exponent makes it fail.
TEST(TextIsZeroTest, Table) {
    struct {
        const char* text;
        int zero;
    } cases[] = {
        {"", 1},
        {"0", 1},
        {"0.0", 1},
        {".", 1},
        {"00.00", 1},
        {"000000000000000000", 1},   // 18 characters
        {"0000000000000000000", 0},  // 19
        {"-0", 0},
        {"+0", 0},
        {"0e0", 0},
        {"abc", 0},
        {"0.01", 0},
        {" 0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimal_text_is_zero(c.text), c.zero) << '"' << c.text << '"';
    }
    // text_is_zero takes no argument and judges edit_text in the global decimal state, so the
    // reset keeps text left by earlier tests from deciding the result.
    decimal_reset();
    EXPECT_TRUE(text_is_zero());
    std::strcpy(decimal.edit_text, "0.");
    EXPECT_TRUE(text_is_zero());
    std::strcpy(decimal.edit_text, "12abc");
    EXPECT_FALSE(text_is_zero());
}

}  // namespace
