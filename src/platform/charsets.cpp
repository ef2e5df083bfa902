// The character sets of the character field: the tables of the single-byte sets, read from
// the system's iconv once, and the UTF-8 rules.
#include "platform/charsets.h"

#include <iconv.h>
#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cctype>
#include <cstring>

#include "platform/cp866.h"
#include "platform/platform.h"

namespace {

struct CharsetInfo {
    const char* title;   // on the screen
    const char* option;  // on the command line
    const char* iconv;   // the name iconv knows it by; null for the screen's own CP866
};

constexpr CharsetInfo CHARSETS[CHARSET_COUNT] = {
    {"CP866", "cp866", nullptr},         {"CP1251", "cp1251", "CP1251"},
    {"KOI8-R", "koi8-r", "KOI8-R"},      {"ISO-8859-5", "iso-8859-5", "ISO-8859-5"},
    {"Latin-1", "latin1", "ISO-8859-1"}, {"UTF-8", "utf-8", nullptr},
};

constexpr uint8_t PC_CONTROL_MARK = 0x01;  // the cell of bytes 0x07-0x0A
constexpr uint8_t STAND_IN = '?';          // the code under a cell's wide character

// One single-byte set as iconv gives it: every byte's character (0: none, or a control
// character), its cell, and the other case's byte.
struct ByteTable {
    char32_t chars[256];
    CharsetCell cells[256];
    uint8_t other_case[256];
};

struct CharsetTables {
    bool built;                      // ensure_tables has run
    ByteTable bytes[CHARSET_COUNT];  // for the single-byte sets other than CP866
    locale_t utf8_locale;            // for widths and letter case; (locale_t)0 when none
};
CharsetTables tables;

// True when ch is a control character (C0, DEL, C1): such a byte shows the placeholder.
bool is_control(char32_t ch) {
    return ch < 0x20 || (ch >= 0x7F && ch < 0xA0);
}

// The cell of a character: its CP866 code when the code page has it, else the stand-in
// with the character itself, or "?" when it does not take one column.
CharsetCell cell_of(char32_t ch) {
    int code = cp866_from_unicode(ch);
    if (code > 0) {
        return CharsetCell{static_cast<uint8_t>(code), 0};
    }
    if (!charset_one_column(ch)) {
        return CharsetCell{STAND_IN, 0};
    }
    return CharsetCell{STAND_IN, ch};
}

// The character of one byte in a set through iconv, or 0 when it has none.
char32_t iconv_byte(iconv_t cd, uint8_t byte) {
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[8] = {};
    char* in_p = in;
    size_t in_left = 1;
    char* out_p = reinterpret_cast<char*>(out);
    size_t out_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) ||
        sizeof out - out_left != 4) {
        return 0;
    }
    return static_cast<char32_t>(out[0]) | static_cast<char32_t>(out[1]) << 8 |
           static_cast<char32_t>(out[2]) << 16 | static_cast<char32_t>(out[3]) << 24;
}

// The letter of the other case, through the UTF-8 locale where there is one.
char32_t other_case_char(char32_t ch) {
    if (ch < 0x80) {
        int c = static_cast<int>(ch);
        return static_cast<char32_t>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
    }
    if (tables.utf8_locale == static_cast<locale_t>(nullptr)) {
        return ch;
    }
    auto wc = static_cast<wint_t>(ch);
    wint_t other = iswupper_l(wc, tables.utf8_locale) ? towlower_l(wc, tables.utf8_locale)
                                                      : towupper_l(wc, tables.utf8_locale);
    return static_cast<char32_t>(other);
}

// Builds one single-byte table from iconv; a set iconv does not know shows every byte from
// 0x80 on as the placeholder.
void build_byte_table(Charset set) {
    ByteTable* t = &tables.bytes[set];
    iconv_t cd = iconv_open("UTF-32LE", CHARSETS[set].iconv);
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<uint8_t>(b);
        char32_t ch = 0;
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            ch = iconv_byte(cd, byte);
        } else if (b < 0x80) {
            ch = static_cast<char32_t>(b);
        }
        t->chars[b] = is_control(ch) ? 0 : ch;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
    }
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<uint8_t>(b);
        char32_t ch = t->chars[b];
        if (b < 0x20 || b == 0x7F) {
            t->cells[b] = CharsetCell{charset_pc_code(byte), 0};
        } else if (ch == 0) {
            t->cells[b] =
                CharsetCell{static_cast<uint8_t>(cp866_from_unicode(CHARSET_PLACEHOLDER)), 0};
        } else {
            t->cells[b] = cell_of(ch);
        }
        t->other_case[b] = byte;
    }
    for (int b = 0; b < 256; ++b) {
        char32_t ch = t->chars[b];
        char32_t other = ch == 0 ? 0 : other_case_char(ch);
        if (other == ch || other == 0) {
            continue;
        }
        for (int o = 0; o < 256; ++o) {
            if (t->chars[o] == other) {
                t->other_case[b] = static_cast<uint8_t>(o);
                break;
            }
        }
    }
}

// The tables, built on first use.
void ensure_tables() {
    if (tables.built) {
        return;
    }
    tables.built = true;
    tables.utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (tables.utf8_locale == static_cast<locale_t>(nullptr)) {
        tables.utf8_locale = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    }
    for (int s = 0; s < CHARSET_COUNT; ++s) {
        if (CHARSETS[s].iconv != nullptr) {
            build_byte_table(static_cast<Charset>(s));
        }
    }
}

bool single_byte_table(Charset set) {
    return CHARSETS[set].iconv != nullptr;
}

}  // namespace

void charsets_prepare() {
    ensure_tables();
}

const char* charset_title(Charset set) {
    return CHARSETS[set].title;
}

const char* charset_option(Charset set) {
    return CHARSETS[set].option;
}

int charset_by_name(const char* name) {
    for (int s = 0; s < CHARSET_COUNT; ++s) {
        if (strcasecmp(name, CHARSETS[s].option) == 0) {
            return s;
        }
    }
    return -1;
}

Charset charset_next(Charset set) {
    return static_cast<Charset>((set + 1) % CHARSET_COUNT);
}

uint8_t charset_pc_code(uint8_t byte) {
    if (byte == 0x00) {
        return ' ';
    }
    if (byte >= 0x07 && byte <= 0x0A) {
        return PC_CONTROL_MARK;
    }
    return byte;
}

int charset_utf8_sequence(const uint8_t* bytes, size_t length, char32_t* ch) {
    if (length == 0) {
        return 0;
    }
    uint8_t lead = bytes[0];
    int need;
    char32_t value;
    char32_t minimum;
    if (lead < 0x80) {
        *ch = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;  // a continuation byte, or a lead that only starts overlong or too big forms
    }
    if (length < static_cast<size_t>(need) + 1) {
        return 0;
    }
    for (int i = 1; i <= need; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *ch = value;
    return need + 1;
}

void charset_cells(Charset set, const uint8_t* bytes, size_t length, size_t first, size_t count,
                   CharsetCell* out) {
    ensure_tables();
    if (set == CHARSET_CP866) {
        for (size_t i = 0; i < count; ++i) {
            out[i] = CharsetCell{charset_pc_code(bytes[first + i]), 0};
        }
        return;
    }
    if (single_byte_table(set)) {
        const ByteTable* t = &tables.bytes[set];
        for (size_t i = 0; i < count; ++i) {
            out[i] = t->cells[bytes[first + i]];
        }
        return;
    }
    // UTF-8: walk from up to three bytes before first, so that a sequence that starts there
    // marks its continuation bytes; every byte that starts no valid sequence is one cell.
    const CharsetCell placeholder = {static_cast<uint8_t>(cp866_from_unicode(CHARSET_PLACEHOLDER)),
                                     0};
    const CharsetCell continuation = {
        static_cast<uint8_t>(cp866_from_unicode(CHARSET_CONTINUATION)), 0};
    size_t end = first + count;
    size_t p = first >= CHARSET_CHAR_MAX - 1 ? first - (CHARSET_CHAR_MAX - 1) : 0;
    // A byte before first might itself continue an earlier sequence; the walk starts at the
    // first byte that cannot (a lead or an ASCII byte), or at first.
    while (p < first && (bytes[p] & 0xC0) == 0x80) {
        ++p;
    }
    while (p < end) {
        char32_t ch = 0;
        int n = charset_utf8_sequence(bytes + p, length - p, &ch);
        CharsetCell lead_cell;
        if (n == 0) {
            lead_cell = placeholder;
            n = 1;
        } else if (ch < 0x20 || ch == 0x7F) {
            lead_cell = CharsetCell{charset_pc_code(static_cast<uint8_t>(ch)), 0};
        } else if (is_control(ch)) {
            lead_cell = placeholder;
        } else {
            lead_cell = cell_of(ch);
        }
        for (int k = 0; k < n; ++k, ++p) {
            if (p >= first && p < end) {
                out[p - first] = k == 0 ? lead_cell : continuation;
            }
        }
    }
}

int charset_encode(Charset set, char32_t ch, uint8_t* out) {
    if (ch == 0 || is_control(ch)) {
        return 0;
    }
    ensure_tables();
    if (set == CHARSET_CP866) {
        int code = cp866_from_unicode(ch);
        if (code <= 0) {
            return 0;
        }
        out[0] = static_cast<uint8_t>(code);
        return 1;
    }
    if (set == CHARSET_UTF8) {
        if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
            return 0;
        }
        char bytes[CHARSET_CHAR_MAX];
        int n = utf8_encode(ch, bytes);
        std::memcpy(out, bytes, static_cast<size_t>(n));
        return n;
    }
    const ByteTable* t = &tables.bytes[set];
    for (int b = 0; b < 256; ++b) {
        if (t->chars[b] == ch) {
            out[0] = static_cast<uint8_t>(b);
            return 1;
        }
    }
    return 0;
}

bool charset_has(Charset set, char32_t ch) {
    uint8_t bytes[CHARSET_CHAR_MAX];
    return charset_encode(set, ch, bytes) > 0;
}

char32_t charset_other_case(Charset set, char32_t ch) {
    ensure_tables();
    char32_t other = other_case_char(ch);
    uint8_t own[CHARSET_CHAR_MAX];
    uint8_t theirs[CHARSET_CHAR_MAX];
    int n = charset_encode(set, ch, own);
    if (other == ch || n == 0 || charset_encode(set, other, theirs) != n) {
        return ch;
    }
    return other;
}

uint8_t charset_other_case_byte(Charset set, uint8_t byte) {
    ensure_tables();
    if (!single_byte_table(set)) {
        return byte;
    }
    return tables.bytes[set].other_case[byte];
}

char32_t charset_byte_char(Charset set, uint8_t byte) {
    ensure_tables();
    if (single_byte_table(set)) {
        return tables.bytes[set].chars[byte];
    }
    if (set == CHARSET_CP866) {
        return byte < 0x20 ? 0 : cp866_glyph(byte);
    }
    return byte >= 0x20 && byte < 0x7F ? byte : 0;
}

bool charset_one_column(char32_t ch) {
    ensure_tables();
    if (tables.utf8_locale == static_cast<locale_t>(nullptr)) {
        return ch < 0x7F;
    }
    locale_t old = uselocale(tables.utf8_locale);
    int width = wcwidth(static_cast<wchar_t>(ch));
    uselocale(old);
    return width == 1;
}
