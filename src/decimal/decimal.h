// Decimal editing: the bytes under the cursor as int, long, float or double.
//
// The four number types, indexed by their type number:
//   0 int     2 bytes  signed decimal, typed text kept modulo 2^16
//   1 long    4 bytes  signed decimal, typed text kept modulo 2^32
//   2 float   4 bytes  11 significant digits, typed text rounded to single precision
//   3 double  8 bytes  22 significant digits, typed text read in double precision
// Bytes are little-endian (least significant first); float and double are IEEE 754.
#pragma once

#include <cstdint>

constexpr int DECIMAL_INT = 0;
constexpr int DECIMAL_LONG = 1;
constexpr int DECIMAL_FLOAT = 2;
constexpr int DECIMAL_DOUBLE = 3;
constexpr int DECIMAL_TYPE_COUNT = 4;
constexpr int DECIMAL_TEXT_MAX = 48;        // characters the edit field holds
constexpr int DECIMAL_FLOAT_DIGITS = 11;    // significant digits shown for a float
constexpr int DECIMAL_DOUBLE_DIGITS = 22;   // and for a double
constexpr int DECIMAL_FIELD_WIDTH = 25;     // columns of the edit field
constexpr uint8_t ATTR_DECIMAL_VALUE = 35;  // the value's bytes while it is shown
constexpr uint8_t ATTR_DECIMAL_FIELD = 40;  // the edit field

struct DecimalState {
    char edit_text[DECIMAL_TEXT_MAX + 1];  // the value as text, shared by the four handlers
};
extern DecimalState decimal;

void decimal_reset();

// --- the view ---
// The ^I, ^L, ^F and ^D command: shows and edits consecutive values of the type from the
// cursor on. Beeps and does nothing while marking or when no whole value is left.
void decimal_view(int type);
// Size in bytes of a value of the type: 2, 4, 4, 8.
int decimal_size(int type);
// What a handler did with the value.
enum ValueResult : int8_t {
    VALUE_UNCHANGED = -1,  // go on to the next value without a change
    VALUE_END = 0,         // end the view
    VALUE_STORED = 1,      // new bytes were stored in the copy given
};
// The handlers, given a copy of the value's bytes from the page buffer.
[[nodiscard]] ValueResult edit_int_value(uint8_t* bytes);
[[nodiscard]] ValueResult edit_long_value(uint8_t* bytes);
[[nodiscard]] ValueResult edit_float_value(uint8_t* bytes);
[[nodiscard]] ValueResult edit_double_value(uint8_t* bytes);
// Runs the edit field on the message line; true when the text is not empty.
[[nodiscard]] bool edit_decimal_text(int type);
// True when edit_text is made only of "0" and "." (empty included) and is at most 18 long.
[[nodiscard]] bool text_is_zero();
// The box for a value with no decimal form; VALUE_END for Esc, VALUE_UNCHANGED for any other
// key.
[[nodiscard]] ValueResult show_no_decimal_message();

// --- number texts (no screen, no file) ---
// Writes value with the given significant digits (11 for float, 22 for double) into out
// (at least DECIMAL_TEXT_MAX + 1 bytes). With e the decimal exponent after rounding:
// e < -1 or e > significant - 1 gives the exponent form "d.ddde+XXX", otherwise the fixed
// form; trailing zeros after the point are removed, the point is kept ("12.", "2.5",
// "6.25e-002"). Infinities are "INF" and "-INF", not-a-number values "NAN" and "-NAN".
void format_decimal(double value, int significant, char* out);
// The integer a text reads as: leading blanks and tabs, an optional sign, then digits up to
// the first non-digit, computed modulo 2^32 without overflow checks; 0 when no digit.
uint32_t read_decimal_integer(const char* text);
// The number a text reads as (leading blanks and tabs, an optional sign, digits with an
// optional point and exponent, or "INF" in any case); stops at the first character that
// does not fit, 0 when nothing fits. Returns true, or false when the number lies beyond the
// range of a double (too large, or too small to differ from zero): the value is then not set.
[[nodiscard]] bool read_decimal_number(const char* text, double* value);
// text_is_zero for any text.
[[nodiscard]] bool decimal_text_is_zero(const char* text);
