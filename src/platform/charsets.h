// The character sets the character field can show: CP866 (the screen's own code page),
// CP1251, KOI8-R, ISO-8859-5, Latin-1 and UTF-8.
//
// The tables of the single-byte sets come from the system's iconv, built once on first use;
// CP866 is drawn with the screen's own glyphs (cp866.h). Every set keeps the PC's pictures
// for the bytes 0x00-0x1F and 0x7F, as the character field always showed them.
//
// What a byte shows as, in a cell of its own:
//   - its character in the set;
//   - CHARSET_PLACEHOLDER where the set has none, or maps it to a control character
//     (Latin-1 0x80-0x9F, for example), and for a byte that is no part of a valid UTF-8
//     sequence;
//   - in UTF-8, the character of a valid sequence on the cell of its first byte, and
//     CHARSET_CONTINUATION on the cells of the others;
//   - "?" for a character the terminal cannot show in one column.
#pragma once

#include <cstddef>
#include <cstdint>

enum Charset : uint8_t {
    CHARSET_CP866 = 0,
    CHARSET_CP1251 = 1,
    CHARSET_KOI8R = 2,
    CHARSET_ISO8859_5 = 3,
    CHARSET_LATIN1 = 4,
    CHARSET_UTF8 = 5,
};
constexpr int CHARSET_COUNT = 6;

// The glyph of a byte that shows no character of the set: the light shade.
constexpr char32_t CHARSET_PLACEHOLDER = 0x2591;
// The glyph on the cells of a UTF-8 sequence's second, third and fourth bytes: the middle
// dot.
constexpr char32_t CHARSET_CONTINUATION = 0x00B7;
// The most bytes one character takes in any set (UTF-8).
constexpr int CHARSET_CHAR_MAX = 4;

// Builds the tables from iconv (once; every procedure below does it on first use).
void charsets_prepare();

// The set's name as the screen shows it ("CP866", "KOI8-R", "UTF-8" ...).
const char* charset_title(Charset set);
// The set's name on the command line and in KIV_CHARSET ("cp866", "koi8-r", "utf-8" ...).
const char* charset_option(Charset set);
// The set named name (as charset_option gives it, either case), or -1.
int charset_by_name(const char* name);
// The next set in turn: CP866, CP1251, KOI8-R, ISO-8859-5, Latin-1, UTF-8, and back.
Charset charset_next(Charset set);

// What one cell of the character field shows: a CP866 code, or a character CP866 lacks.
struct CharsetCell {
    uint8_t code;   // the CP866 code shown; with wide set, the stand-in '?'
    char32_t wide;  // 0, or the Unicode character shown instead of code
};

// The cells of count bytes: out[i] for bytes[first + i], i < count, where bytes[0..length)
// holds the bytes around them (up to three before first and three after first + count
// decide UTF-8 sequences that run over the edges; a sequence that runs past length counts
// as cut, so the caller gives the bytes up to the file's end where it can).
void charset_cells(Charset set, const uint8_t* bytes, size_t length, size_t first, size_t count,
                   CharsetCell* out);

// The CP866 code the character field shows a byte as in CP866: 0x00 a blank, 0x07-0x0A the
// control mark (they would disturb the row), any other byte as itself.
uint8_t charset_pc_code(uint8_t byte);

// Writes the bytes of ch in the set into out (CHARSET_CHAR_MAX bytes); returns their count,
// or 0 when the set lacks the character (or it is a control character).
int charset_encode(Charset set, char32_t ch, uint8_t* out);
// True when the set has the character (charset_encode would give bytes).
bool charset_has(Charset set, char32_t ch);

// The letter of the other case of ch when the set has both and they take the same number of
// bytes; otherwise ch itself.
char32_t charset_other_case(Charset set, char32_t ch);
// For a single-byte set: the byte of the other case's letter, or the byte itself.
uint8_t charset_other_case_byte(Charset set, uint8_t byte);

// The Unicode character of one byte of a single-byte set, or 0 when it has none (UTF-8: the
// ASCII bytes only).
char32_t charset_byte_char(Charset set, uint8_t byte);
// Decodes one valid UTF-8 sequence at bytes[0..length): its length (1-4) and the character
// in *ch, or 0 when the bytes start no valid sequence (overlong, surrogate, beyond
// U+10FFFF, cut short, a continuation byte).
int charset_utf8_sequence(const uint8_t* bytes, size_t length, char32_t* ch);

// True when the character takes exactly one column on a UTF-8 terminal.
bool charset_one_column(char32_t ch);
