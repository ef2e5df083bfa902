// Number texts of the decimal view: formatting a value with a fixed count of significant
// digits, and reading typed integers and numbers back. Nothing here depends on the locale:
// the point is always "." and the digits come from std::to_chars / std::from_chars.
//
// Values without digits (decisions of this editor):
//   - A not-a-number value (the processor's indefinite value included) is written "NAN" or
//     "-NAN"; the float and double handlers see "NAN" and never offer it for editing.
//   - An infinity is written "INF" or "-INF", and "INF" (any case, optional sign) reads back
//     as that infinity, so Enter on the text shown leaves the bytes alone.
//   - A typed number beyond the range of a double is refused (read_decimal_number says 0);
//     the handlers refuse a number beyond the range of a float the same way: both beep and
//     keep the text for correction, as for a text that does not read as a number.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "decimal/decimal.h"

DecimalState decimal;

void decimal_reset() {
    decimal = DecimalState{};
}

namespace {

constexpr int ZERO_TEXT_MAX = 18;  // longest text text_is_zero accepts
constexpr int DIGITS_MAX = 40;     // significant digits format_decimal can produce

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Skips the blanks and tabs that may lead a number.
const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    return p;
}

// Removes the zeros at the end of the digits after the point in text[0..len); the point
// stays. Returns the new length.
size_t strip_fraction_zeros(char* text, size_t len) {
    if (std::memchr(text, '.', len) == nullptr) {
        return len;
    }
    while (len > 0 && text[len - 1] == '0') {
        --len;
    }
    return len;
}

}  // namespace

void format_decimal(double value, int significant, char* out) {
    if (significant < 1) {
        significant = 1;
    }
    if (significant > DIGITS_MAX) {
        significant = DIGITS_MAX;
    }
    bool negative = std::signbit(value);
    size_t o = 0;
    if (std::isnan(value) || std::isinf(value)) {
        if (negative) {
            out[o++] = '-';
        }
        std::memcpy(out + o, std::isnan(value) ? "NAN" : "INF", 4);
        return;
    }
    // The digits rounded to the asked count, in exponent form: "d.ddd...e+XX".
    char sci[DIGITS_MAX + 16];
    auto done = std::to_chars(sci, sci + sizeof sci - 1, std::fabs(value),
                              std::chars_format::scientific, significant - 1);
    *done.ptr = 0;
    char digits[DIGITS_MAX + 1] = {};
    int count = 0;
    const char* p = sci;
    for (; *p != 'e'; ++p) {
        if (is_digit(*p)) {
            digits[count++] = *p;
        }
    }
    int exponent = std::atoi(p + 1);

    if (negative) {
        out[o++] = '-';
    }
    if (exponent < -1 || exponent > significant - 1) {
        // Exponent form: one digit, the point, the rest, then e, the sign, three digits.
        out[o++] = digits[0];
        out[o++] = '.';
        std::memcpy(out + o, digits + 1, static_cast<size_t>(count - 1));
        o = strip_fraction_zeros(out, o + static_cast<size_t>(count - 1));
        int magnitude = exponent < 0 ? -exponent : exponent;  // at most 324 for a double
        out[o++] = 'e';
        out[o++] = exponent < 0 ? '-' : '+';
        out[o++] = static_cast<char>('0' + magnitude / 100 % 10);
        out[o++] = static_cast<char>('0' + magnitude / 10 % 10);
        out[o++] = static_cast<char>('0' + magnitude % 10);
        out[o] = 0;
        return;
    }
    // Fixed form with significant - exponent - 1 digits after the point.
    if (exponent == -1) {
        out[o++] = '0';
        out[o++] = '.';
        std::memcpy(out + o, digits, static_cast<size_t>(count));
        o += static_cast<size_t>(count);
    } else {
        std::memcpy(out + o, digits, static_cast<size_t>(exponent + 1));
        o += static_cast<size_t>(exponent + 1);
        out[o++] = '.';
        std::memcpy(out + o, digits + exponent + 1, static_cast<size_t>(count - exponent - 1));
        o += static_cast<size_t>(count - exponent - 1);
    }
    o = strip_fraction_zeros(out, o);
    out[o] = 0;
}

uint32_t read_decimal_integer(const char* text) {
    const char* p = skip_blanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    uint32_t value = 0;
    for (; is_digit(*p); ++p) {
        value = value * 10u + static_cast<uint32_t>(*p - '0');
    }
    return negative ? 0u - value : value;
}

bool read_decimal_number(const char* text, double* value) {
    const char* p = skip_blanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if ((p[0] == 'I' || p[0] == 'i') && (p[1] == 'N' || p[1] == 'n') &&
        (p[2] == 'F' || p[2] == 'f')) {
        *value = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    // The longest prefix of the form digits [. digits] [e [sign] digits], one digit at least.
    const char* start = p;
    int mantissa_digits = 0;
    while (is_digit(*p)) {
        ++p;
        ++mantissa_digits;
    }
    if (*p == '.') {
        ++p;
        while (is_digit(*p)) {
            ++p;
            ++mantissa_digits;
        }
    }
    if (mantissa_digits == 0) {
        *value = 0.0;
        return true;
    }
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') {
            ++q;
        }
        if (is_digit(*q)) {
            while (is_digit(*q)) {
                ++q;
            }
            p = q;
        }
    }
    double read = 0.0;
    auto result = std::from_chars(start, p, read);
    if (result.ec == std::errc::result_out_of_range) {
        return false;
    }
    *value = negative ? -read : read;
    return true;
}

bool decimal_text_is_zero(const char* text) {
    size_t len = std::strlen(text);
    if (len > ZERO_TEXT_MAX) {
        return false;
    }
    for (size_t i = 0; i < len; ++i) {
        if (text[i] != '0' && text[i] != '.') {
            return false;
        }
    }
    return true;
}

bool text_is_zero() {
    return decimal_text_is_zero(decimal.edit_text);
}
