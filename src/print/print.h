// Printing the block or the whole file as a hexadecimal listing.
//
// The listing: a header line, then one line per 16-byte display line of the range, each sent
// as carriage return, text, line feed:
//   header   "Адрес ш " (or "д"), " 0 " .. " F ", then "0" .. "F"            72 characters
//   line     address "%07lX " (or "%07lu "), sixteen "%02X ", sixteen characters
//   Every address of one listing has the same number of digits: seven, or as many as its
//   last line's address needs; the header gets one blank more after "Адрес ш " for each
//   digit beyond seven, so that its columns stay over the bytes.
//   last     on the end-of-file position the mark 3 ends the hex part, three blanks stand for
//            every position after it, and the mark 3 ends the character part as well
#pragma once

#include <cstdint>

#include "store/store.h"  // Answer

// What ask_print_what chose.
enum PrintWhat : uint8_t { PRINT_NOTHING = 0, PRINT_BLOCK = 1, PRINT_FILE = 2 };

// Bytes of the buffer one print line is built in: the longest line, 86 characters with a
// 20-digit address, and its NUL.
constexpr int PRINT_LINE_SIZE = 88;

// Printer status bits: any of the error bits (time-out, I/O error, out of paper) fails a
// character; at least one of the ready bits (selected, not busy) must be set for success.
constexpr uint8_t PRINT_STATUS_ERRORS = 0x29;
constexpr uint8_t PRINT_STATUS_READY = 0x90;

// Alt-P: asks what to print, prints it with the progress in the question box, puts the page
// back around the cursor.
void print_command();
// Asks for the block or the file (only the file when no block is fixed); PRINT_NOTHING for
// " Нет " or Esc.
[[nodiscard]] PrintWhat ask_print_what();
// Prints the header and the lines of the block or the file; stops early on Esc or on a
// printer error the user does not retry. Expects the question box open and the page written
// back (print_command does both).
void print_range(PrintWhat choice);
// The header line of a listing whose addresses have address_digits digits into buffer
// (PRINT_LINE_SIZE bytes).
void format_print_header(char* buffer, int address_digits);
// The text of display line line_number, its address with at least address_digits digits,
// into buffer (PRINT_LINE_SIZE bytes). The page must hold the line's bytes (those before the
// end-of-file position). The character part follows the set the character field shows: with
// wide given (PRINT_LINE_SIZE entries), wide[i] is the character CP866 lacks that position i
// prints instead of buffer[i] (0: buffer[i] itself); without it such a character is "?".
void format_print_line(char* buffer, uint64_t line_number, int address_digits,
                       char32_t* wide = nullptr);
// Sends carriage return, the text and a line feed (with wide: as format_print_line gave
// it); true when every character was printed, false when one was not (the user gave up).
[[nodiscard]] bool print_line(const char* text, const char32_t* wide = nullptr);
// Sends one character (or the wide one instead, when not 0), asking to retry while the
// printer fails; true when it was taken, false when the user gave up.
[[nodiscard]] bool print_char(uint8_t ch, char32_t wide = 0);
// "Ошибка при выводе на печать!" / "Повторить ?" over the progress in the open question
// box, which comes back afterwards. ANSWER_YES, ANSWER_NO or ANSWER_ESC.
[[nodiscard]] Answer ask_print_retry();
