// Printing the block or the whole file as a hexadecimal listing.
#pragma once

#include <cstdint>

constexpr int PRINT_NOTHING = 0;
constexpr int PRINT_BLOCK = 1;
constexpr int PRINT_FILE = 2;

void print_command();
int ask_print_what();
void print_range(int choice);
void format_print_line(char* buffer, uint32_t line_number);
int print_line(const char* text);
int print_char(uint8_t ch);
int ask_print_retry();
