// Decimal editing: the bytes under the cursor as int, long, float or double.
#pragma once

#include <cstdint>

constexpr int DECIMAL_INT = 0;
constexpr int DECIMAL_LONG = 1;
constexpr int DECIMAL_FLOAT = 2;
constexpr int DECIMAL_DOUBLE = 3;
constexpr int DECIMAL_TEXT_MAX = 30;

struct DecimalState {
    char edit_text[DECIMAL_TEXT_MAX + 1];  // the value as text, edited in the field
};
extern DecimalState decimal;

void decimal_reset();
void decimal_view(int type);
int decimal_size(int type);
int edit_int_value(uint8_t* bytes);
int edit_long_value(uint8_t* bytes);
int edit_float_value(uint8_t* bytes);
int edit_double_value(uint8_t* bytes);
int edit_decimal_text(int type);
int text_is_zero();
int show_no_decimal_message();
// Formats a value with the given significant digits (11 for float, 22 for double).
void format_decimal(double value, int significant, char* out);
