// Terminal input to BIOS KeyCodes and input events. Pure functions: input_decode takes the
// terminal's bytes as they were read (UTF-8, escape sequences of every terminal type, Alt in
// its three forms, kitty's CSI u, the paste brackets, the SGR mouse reports) and keeps what
// may be the start of one more key; the functions below it decode one character, what
// follows an Esc, and a curses key code or the bytes terminfo binds to it.
#define NCURSES_NOMACROS
#include <curses.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/cp866.h"
#include "platform/platform.h"

namespace {

// The keys of the cursor block; with Ctrl and Alt they have their own scan codes.
enum CursorKey : uint8_t {
    CK_UP,
    CK_DOWN,
    CK_LEFT,
    CK_RIGHT,
    CK_HOME,
    CK_END,
    CK_PGUP,
    CK_PGDN,
    CK_INS,
    CK_DEL,
    CK_COUNT
};

// Scan codes: plain (Shift gives the same), with Ctrl, with Alt.
constexpr uint8_t CURSOR_SCAN[CK_COUNT][3] = {
    {72, 141, 152},  // Up
    {80, 145, 160},  // Down
    {75, 115, 155},  // Left
    {77, 116, 157},  // Right
    {71, 119, 151},  // Home
    {79, 117, 159},  // End
    {73, 132, 153},  // PgUp
    {81, 118, 161},  // PgDn
    {82, 146, 162},  // Ins
    {83, 147, 163},  // Del
};

// Modifier bits of xterm's parameter (parameter - 1).
constexpr int MOD_SHIFT = 1;
constexpr int MOD_ALT = 2;
constexpr int MOD_CTRL = 4;

// The KeyCode of a cursor-block key with the xterm modifier parameter (1 = none).
int16_t cursor_key(CursorKey key, int modifier) {
    int bits = modifier > 1 ? modifier - 1 : 0;
    int column = (bits & MOD_CTRL) ? 1 : (bits & MOD_ALT) ? 2 : 0;
    return static_cast<int16_t>(-CURSOR_SCAN[key][column]);
}

// The KeyCode of function key n (1..12) with the xterm modifier parameter.
int16_t function_key(int n, int modifier) {
    if (n < 1 || n > 12) {
        return 0;
    }
    int bits = modifier > 1 ? modifier - 1 : 0;
    int kind = (bits & MOD_CTRL) ? 2 : (bits & MOD_ALT) ? 3 : (bits & MOD_SHIFT) ? 1 : 0;
    if (n <= 10) {
        static constexpr int BASE[4] = {58, 83, 93, 103};  // F1 = 59, Shift-F1 = 84, ...
        return static_cast<int16_t>(-(BASE[kind] + n));
    }
    static constexpr int BASE11[4] = {133, 135, 137, 139};  // F11; F12 is one more
    return static_cast<int16_t>(-(BASE11[kind] + n - 11));
}

// Scan codes of the keys of the main block by their unshifted US character.
int key_scan_of_ascii(char32_t ch) {
    static constexpr char ROWS[] = "qwertyuiop[]";      // scan 16..27
    static constexpr char HOME_ROW[] = "asdfghjkl;'`";  // scan 30..41
    static constexpr char LOW_ROW[] = "zxcvbnm,./";     // scan 44..53
    if (ch >= 'A' && ch <= 'Z') {
        ch = ch - 'A' + 'a';
    }
    for (int i = 0; ROWS[i]; ++i) {
        if (static_cast<char32_t>(ROWS[i]) == ch) {
            return 16 + i;
        }
    }
    for (int i = 0; HOME_ROW[i]; ++i) {
        if (static_cast<char32_t>(HOME_ROW[i]) == ch) {
            return 30 + i;
        }
    }
    for (int i = 0; LOW_ROW[i]; ++i) {
        if (static_cast<char32_t>(LOW_ROW[i]) == ch) {
            return 44 + i;
        }
    }
    if (ch == '\\') {
        return 43;
    }
    return 0;
}

// The Latin key in the same place of the Russian ЙЦУКЕН layout, for Alt with a Cyrillic
// letter; 0 for any other character.
char32_t latin_key_of_cyrillic(char32_t ch) {
    // Small letters а..я (U+0430..U+044F) and ё.
    static constexpr char SMALL[33] = "f,dult;pbqrkvyjghcnea[wxio]sm'.z";
    if (ch >= 0x0410 && ch <= 0x042F) {
        ch += 0x20;
    }
    if (ch == 0x0401 || ch == 0x0451) {
        return '`';
    }
    if (ch >= 0x0430 && ch <= 0x044F) {
        return static_cast<unsigned char>(SMALL[ch - 0x0430]);
    }
    return 0;
}

// The unshifted character of the key that types a shifted US symbol ("<" is the key of ","),
// or ch itself.
char32_t unshifted(char32_t ch) {
    static constexpr char SHIFTED[] = "!@#$%^&*()_+{}|:\"~<>?";
    static constexpr char PLAIN[] = "1234567890-=[]\\;'`,./";
    for (int i = 0; SHIFTED[i]; ++i) {
        if (static_cast<char32_t>(SHIFTED[i]) == ch) {
            return static_cast<unsigned char>(PLAIN[i]);
        }
    }
    return ch;
}

// The KeyCode of Alt with the key that types ch, or 0 when there is none.
int16_t alt_key(char32_t ch) {
    ch = unshifted(ch);
    if (ch >= '1' && ch <= '9') {
        return static_cast<int16_t>(-(120 + (ch - '1')));  // Alt-1 = 0x78
    }
    if (ch == '0') {
        return -129;
    }
    if (ch == '-') {
        return -130;
    }
    if (ch == '=') {
        return -131;
    }
    if (char32_t latin = latin_key_of_cyrillic(ch)) {
        ch = latin;
    }
    int scan = key_scan_of_ascii(ch);
    return static_cast<int16_t>(-scan);
}

// Parameters of a CSI or SS3 sequence: up to four numbers (missing ones 0).
struct SequenceParams {
    int values[4];
    int count;
};

SequenceParams parse_params(const char32_t* text, int count) {
    SequenceParams p = {{0, 0, 0, 0}, 0};
    bool any = false;
    for (int i = 0; i < count; ++i) {
        char32_t c = text[i];
        if (c >= '0' && c <= '9') {
            if (p.count < 4) {
                p.values[p.count] = p.values[p.count] * 10 + static_cast<int>(c - '0');
                if (p.values[p.count] > 10000) {
                    p.values[p.count] = 10000;
                }
            }
            any = true;
        } else if (c == ';') {
            if (p.count < 4) {
                ++p.count;
            }
            any = true;
        }
    }
    if (any && p.count < 4) {
        ++p.count;
    }
    return p;
}

// The keys CSI and SS3 sequences share by their final letter: the arrows, Home, End and F1-F4
// (with the modifier the sequence gave), or 0 for another final.
int16_t decode_common_final(char32_t last, int modifier) {
    // clang-format off
    switch (last) {
        case 'A': return cursor_key(CK_UP, modifier);
        case 'B': return cursor_key(CK_DOWN, modifier);
        case 'C': return cursor_key(CK_RIGHT, modifier);
        case 'D': return cursor_key(CK_LEFT, modifier);
        case 'H': return cursor_key(CK_HOME, modifier);
        case 'F': return cursor_key(CK_END, modifier);
        case 'P': return function_key(1, modifier);
        case 'Q': return function_key(2, modifier);
        case 'R': return function_key(3, modifier);
        case 'S': return function_key(4, modifier);
        default: return 0;
    }
    // clang-format on
}

// The Shift-F key of rxvt's, PuTTY's, the VT220's and the Linux console's ESC [ n ~ for n = 25
// (Shift-F3) to 34 (Shift-F10), with the gaps at 27 and 30; 0 for another n. The Linux
// console's own keymap sends 28 for Shift-F5 and Debian's sends 31, so there both are taken as
// Shift-F5.
int shift_function_number(int n, bool linux_console) {
    if (linux_console && n == 31) {
        return 5;
    }
    // clang-format off
    switch (n) {
        case 25: return 3;
        case 26: return 4;
        case 28: return 5;
        case 29: return 6;
        case 31: return 7;
        case 32: return 8;
        case 33: return 9;
        case 34: return 10;
        default: return 0;
    }
    // clang-format on
}

// Decodes a CSI sequence: after[0] == '[', the last character is the final one.
int16_t decode_csi(const char32_t* after, int count, bool linux_console) {
    if (count >= 3 && after[1] == '[') {
        // The Linux console's F1..F5: ESC [ [ A .. ESC [ [ E.
        if (after[2] >= 'A' && after[2] <= 'E') {
            return function_key(static_cast<int>(after[2] - 'A') + 1, 1);
        }
        return 0;
    }
    char32_t last = after[count - 1];
    SequenceParams p = parse_params(after + 1, count - 2);
    int modifier = p.count >= 2 ? p.values[1] : 1;
    if (int16_t key = decode_common_final(last, modifier); key != 0) {
        return key;
    }
    // clang-format off
    switch (last) {
        case 'Z': return static_cast<int16_t>(-15);
        // rxvt: shifted arrows ESC [ a .. d.
        case 'a': return cursor_key(CK_UP, 1);
        case 'b': return cursor_key(CK_DOWN, 1);
        case 'c': return cursor_key(CK_RIGHT, 1);
        case 'd': return cursor_key(CK_LEFT, 1);
        default: break;
    }
    // clang-format on
    if (last != '~' && last != '^' && last != '$' && last != '@') {
        return 0;
    }
    // ESC [ n ~ with xterm's modifier, or rxvt's ^ (Ctrl) and $ (Shift) finals.
    if (last == '^' || last == '@') {
        modifier = 1 + MOD_CTRL;
    } else if (last == '$') {
        modifier = 1 + MOD_SHIFT;
    }
    if ((p.values[0] == 23 || p.values[0] == 24) && p.count < 2 && last == '~') {
        // xterm's F11 and F12 are Shift-F1 and Shift-F2 of rxvt, PuTTY, the VT220 and the
        // Linux console, and the editor has no F11 or F12: the Shift keys, which have a use.
        return function_key(p.values[0] - 22, 1 + MOD_SHIFT);
    }
    if (int n = shift_function_number(p.values[0], linux_console)) {
        return function_key(n, 1 + ((modifier - 1) | MOD_SHIFT));
    }
    // clang-format off
    switch (p.values[0]) {
        case 1: case 7: return cursor_key(CK_HOME, modifier);
        case 2: return cursor_key(CK_INS, modifier);
        case 3: return cursor_key(CK_DEL, modifier);
        case 4: case 8: return cursor_key(CK_END, modifier);
        case 5: return cursor_key(CK_PGUP, modifier);
        case 6: return cursor_key(CK_PGDN, modifier);
        case 11: case 12: case 13: case 14: case 15:
            return function_key(p.values[0] - 10, modifier);
        case 17: case 18: case 19: case 20: case 21:
            return function_key(p.values[0] - 11, modifier);
        case 23: case 24:
            return function_key(p.values[0] - 12, modifier);
        default: return 0;
    }
    // clang-format on
}

// Decodes an SS3 sequence: after[0] == 'O', then an optional modifier and the final.
int16_t decode_ss3(const char32_t* after, int count) {
    char32_t last = after[count - 1];
    SequenceParams p = parse_params(after + 1, count - 2);
    int modifier = p.count >= 1 && p.values[p.count - 1] > 0 ? p.values[p.count - 1] : 1;
    if (int16_t key = decode_common_final(last, modifier); key != 0) {
        return key;
    }
    // clang-format off
    switch (last) {
        case 'M': return 13;  // keypad Enter
        // rxvt: Ctrl with the arrows.
        case 'a': return cursor_key(CK_UP, 1 + MOD_CTRL);
        case 'b': return cursor_key(CK_DOWN, 1 + MOD_CTRL);
        case 'c': return cursor_key(CK_RIGHT, 1 + MOD_CTRL);
        case 'd': return cursor_key(CK_LEFT, 1 + MOD_CTRL);
        default: return 0;
    }
    // clang-format on
}

// Decodes terminfo's extended names such as kHOM5 (Ctrl-Home) or kLFT3 (Alt-Left).
int16_t decode_extended_name(const char* name) {
    struct Named {
        const char* prefix;
        CursorKey key;
    };
    static constexpr Named NAMES[] = {
        {"kUP", CK_UP},    {"kDN", CK_DOWN}, {"kLFT", CK_LEFT}, {"kRIT", CK_RIGHT},
        {"kHOM", CK_HOME}, {"kEND", CK_END}, {"kPRV", CK_PGUP}, {"kNXT", CK_PGDN},
        {"kIC", CK_INS},   {"kDC", CK_DEL},
    };
    for (const Named& n : NAMES) {
        size_t len = std::strlen(n.prefix);
        if (std::strncmp(name, n.prefix, len) == 0 && name[len] >= '2' && name[len] <= '8' &&
            name[len + 1] == 0) {
            return cursor_key(n.key, name[len] - '0');
        }
    }
    return 0;
}

}  // namespace

int16_t decode_function_key(int curses_code, const char* curses_name) {
    if (curses_code >= KEY_F(1) && curses_code <= KEY_F(63)) {
        // xterm's numbering: F1-F12 plain, then +12 Shift, +24 Ctrl, +36 Ctrl-Shift, +48 Alt.
        int n = curses_code - KEY_F(0);
        static constexpr int GROUP_MODIFIER[6] = {
            1,           1 + MOD_SHIFT,          1 + MOD_CTRL, 1 + MOD_CTRL + MOD_SHIFT,
            1 + MOD_ALT, 1 + MOD_ALT + MOD_SHIFT};
        int group = (n - 1) / 12;
        return function_key((n - 1) % 12 + 1, GROUP_MODIFIER[group]);
    }
    // clang-format off
    switch (curses_code) {
        case KEY_UP: case KEY_SR: return cursor_key(CK_UP, 1);
        case KEY_DOWN: case KEY_SF: return cursor_key(CK_DOWN, 1);
        case KEY_LEFT: case KEY_SLEFT: return cursor_key(CK_LEFT, 1);
        case KEY_RIGHT: case KEY_SRIGHT: return cursor_key(CK_RIGHT, 1);
        case KEY_HOME: case KEY_SHOME: case KEY_A1: case KEY_FIND: return cursor_key(CK_HOME, 1);
        case KEY_END: case KEY_SEND: case KEY_C1: case KEY_SELECT: case KEY_LL:
            return cursor_key(CK_END, 1);
        case KEY_PPAGE: case KEY_SPREVIOUS: case KEY_A3: return cursor_key(CK_PGUP, 1);
        case KEY_NPAGE: case KEY_SNEXT: case KEY_C3: return cursor_key(CK_PGDN, 1);
        case KEY_IC: case KEY_SIC: return cursor_key(CK_INS, 1);
        case KEY_DC: case KEY_SDC: return cursor_key(CK_DEL, 1);
        case KEY_BTAB: return -15;
        case KEY_BACKSPACE: return 8;
        case KEY_ENTER: return 13;
        default: break;
    }
    // clang-format on
    if (curses_name != nullptr) {
        return decode_extended_name(curses_name);
    }
    return 0;
}

int16_t decode_character(char32_t ch) {
    // clang-format off
    switch (ch) {
        case 0x7F: case 0x08: return 8;       // both Backspace conventions
        case '\r': case '\n': return 13;      // Enter, whether or not the terminal maps it
        case 0: return -3;                    // Ctrl-@ (Ctrl-2 on the PC)
        default: break;
    }
    // clang-format on
    if (ch < 0x20) {
        return static_cast<int16_t>(ch);  // Ctrl-letters, Tab, Esc
    }
    int code = cp866_from_unicode(ch);
    if (code >= 0x20) {
        return static_cast<int16_t>(code);
    }
    // A picture of a control code (☺, §, ¶ ...) is that character, not the control key.
    if (code > 0) {
        return wide_key(ch);
    }
    // A character of the set on show is typed, whatever 8-bit meta would make of it.
    if (platform.typed_in_set != nullptr && platform.typed_in_set(ch)) {
        return wide_key(ch);
    }
    // 8-bit meta, as XTerm sends Alt with a key: the key's character with bit 7 set, which
    // here arrives as a Latin-1 character. Only letters and the keys of Alt-< and Alt-> are
    // taken; the Latin-1 characters CP866 has (the degree sign, the middle dot) stay what
    // they are.
    if (ch >= 0xA0 && ch <= 0xFF) {
        char32_t base = ch - 0x80;
        bool letter = (base >= 'a' && base <= 'z') || (base >= 'A' && base <= 'Z');
        if (letter || base == ',' || base == '.' || base == '<' || base == '>') {
            return alt_key(base);
        }
    }
    // Any other character is a wide key (0 beyond U+7F7F): where the set on show lacks it,
    // the field it is typed into refuses it with a beep.
    return wide_key(ch);
}

bool escape_needs_more(const char32_t* after, int count) {
    constexpr int SEQUENCE_MAX = 32;  // kitty's longest keys need about 24
    if (count == 0 || count >= SEQUENCE_MAX) {
        return count == 0;
    }
    if (after[0] == '[') {
        if (count == 1) {
            return true;
        }
        if (after[1] == '[') {
            return count < 3;  // ESC [ [ A: one more after the second bracket
        }
        char32_t last = after[count - 1];
        return !((last >= 0x40 && last <= 0x7E) || last == '$');
    }
    if (after[0] == 'O') {
        if (count == 1) {
            return true;
        }
        char32_t last = after[count - 1];
        return !(last >= 0x40 && last <= 0x7E);
    }
    return false;
}

DecodedKeys decode_escape(const char32_t* after, int count, bool linux_console) {
    DecodedKeys out = {{0, 0}, 0};
    if (count == 0) {
        out.keys[out.count++] = 27;
        return out;
    }
    if (count >= 2 && (after[0] == '[' || after[0] == 'O')) {
        int16_t key =
            after[0] == '[' ? decode_csi(after, count, linux_console) : decode_ss3(after, count);
        if (key != 0) {
            out.keys[out.count++] = key;
        }
        return out;  // an unknown sequence gives no key at all
    }
    if (count == 1) {
        if (int16_t key = alt_key(after[0])) {
            out.keys[out.count++] = key;
            return out;
        }
    }
    // Not an Alt combination: the Esc, then what followed as a key of its own.
    out.keys[out.count++] = 27;
    if (count == 1) {
        if (int16_t key = decode_character(after[0])) {
            out.keys[out.count++] = key;
        }
    }
    return out;
}

int16_t decode_bound_key(const char* bound, bool linux_console) {
    constexpr int SEQUENCE_MAX = 16;
    if (bound == nullptr || bound[0] != 27) {
        return 0;
    }
    char32_t after[SEQUENCE_MAX];
    int count = 0;
    for (const char* c = bound + 1; *c != 0; ++c) {
        if (count == SEQUENCE_MAX) {
            return 0;
        }
        after[count++] = static_cast<unsigned char>(*c);
    }
    if (count == 0) {
        return 0;
    }
    DecodedKeys d = decode_escape(after, count, linux_console);
    // Only a string that is one key of its own counts (Esc Tab, say, is two keys).
    return d.count == 1 && d.keys[0] != 27 ? d.keys[0] : 0;
}

// --- the terminal's bytes ---

namespace {

constexpr std::string_view PASTE_END = "\x1b[201~";
constexpr size_t PASTE_MAX = size_t{1} << 20;  // bytes of one paste kept; the rest is dropped
constexpr int SEQUENCE_MAX = 32;
// kitty's codes for keys without a character (the keypad, media keys, lone modifiers).
constexpr char32_t KITTY_PRIVATE_FIRST = 57344;
constexpr char32_t KITTY_PRIVATE_LAST = 63743;

// The bytes of a UTF-8 character that begins with lead, or 0 when no character begins so.
int utf8_length(uint32_t lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// Whether b may be byte k (1 = the first after lead) of lead's character: no overlong form,
// no surrogate, nothing beyond U+10FFFF.
bool utf8_follows(uint32_t lead, int k, uint32_t b) {
    if (b < 0x80 || b > 0xBF) {
        return false;
    }
    if (k == 1) {
        switch (lead) {
            case 0xE0:
                return b >= 0xA0;
            case 0xED:
                return b <= 0x9F;
            case 0xF0:
                return b >= 0x90;
            case 0xF4:
                return b <= 0x8F;
            default:
                break;
        }
    }
    return true;
}

enum Utf8Read : uint8_t { UTF8_DONE, UTF8_SHORT, UTF8_BAD };

// Reads one UTF-8 character from units[0..n) (bytes, or the Latin-1 characters of 8-bit
// meta): *used units, the character in *ch.
template <typename Unit>
Utf8Read utf8_read(const Unit* units, size_t n, char32_t* ch, size_t* used) {
    auto lead = static_cast<uint32_t>(units[0]);
    int length = utf8_length(lead);
    if (length == 0) {
        return UTF8_BAD;
    }
    uint32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
    for (int k = 1; k < length; ++k) {
        if (static_cast<size_t>(k) >= n) {
            return UTF8_SHORT;
        }
        auto b = static_cast<uint32_t>(units[k]);
        if (!utf8_follows(lead, k, b)) {
            return UTF8_BAD;
        }
        value = value << 6 | (b & 0x3F);
    }
    *ch = value;
    *used = static_cast<size_t>(length);
    return UTF8_DONE;
}

// Upper case of a Latin or Cyrillic small letter (kitty sends Shift with the small one).
char32_t shifted_letter(char32_t ch) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 0x0430 && ch <= 0x044F)) {
        return ch - 0x20;
    }
    if (ch == 0x0451) {
        return 0x0401;  // ё
    }
    return ch;
}

// A character with a modifier (kitty's CSI u, xterm's modifyOtherKeys): Ctrl with a letter
// (of either layout: the Latin key in its place), Alt with any key, Shift with a character.
int16_t modified_character(char32_t ch, int modifier) {
    int bits = modifier > 1 ? modifier - 1 : 0;
    // clang-format off
    switch (ch) {
        case 13: return 13;
        case 9: return (bits & MOD_SHIFT) ? -15 : 9;
        case 27: return 27;
        case 8: case 127: return 8;
        default: break;
    }
    // clang-format on
    if (ch >= KITTY_PRIVATE_FIRST && ch <= KITTY_PRIVATE_LAST) {
        return 0;
    }
    if (bits & MOD_CTRL) {
        if (char32_t latin = latin_key_of_cyrillic(ch)) {
            ch = latin;
        }
        ch = shifted_letter(ch);
        return ch >= 'A' && ch <= 'Z' ? static_cast<int16_t>(ch - 'A' + 1) : 0;
    }
    if (bits & MOD_ALT) {
        return alt_key(ch);
    }
    return decode_character((bits & MOD_SHIFT) ? shifted_letter(ch) : ch);
}

// kitty's ESC [ code[:shifted[:base]] [; modifier[:kind]] u: the first number of the first
// two fields.
int16_t decode_kitty(const char32_t* after, int count) {
    int field = 0;
    bool first_of_field = true;
    int values[2] = {0, 1};
    bool seen[2] = {false, false};
    for (int i = 1; i < count - 1; ++i) {
        char32_t c = after[i];
        if (c == ';') {
            ++field;
            first_of_field = true;
        } else if (c == ':') {
            first_of_field = false;
        } else if (c >= '0' && c <= '9' && first_of_field && field < 2) {
            if (!seen[field]) {
                values[field] = 0;
                seen[field] = true;
            }
            values[field] = std::min(values[field] * 10 + static_cast<int>(c - '0'), 0x10FFFF);
        } else if (c < '0' || c > ';') {
            return 0;
        }
    }
    return seen[0] ? modified_character(static_cast<char32_t>(values[0]), values[1]) : 0;
}

// The SGR mouse report ESC [ < button ; column ; row M (press) or m (release): a left press
// is a click at the terminal's cell (from 0), a wheel notch up or down; nothing else.
DecodedInput decode_mouse(const char32_t* after, int count) {
    constexpr int BUTTON_MASK = 3;
    constexpr int MOTION = 32;
    constexpr int WHEEL = 64;
    constexpr int EXTRA_BUTTONS = 128;
    DecodedInput d{};
    SequenceParams p = parse_params(after + 2, count - 3);
    if (after[count - 1] != 'M' || p.count != 3 || (p.values[0] & MOTION) != 0) {
        return d;
    }
    int button = p.values[0];
    if ((button & EXTRA_BUTTONS) != 0) {
        return d;
    }
    if ((button & WHEEL) != 0) {
        int which = button & BUTTON_MASK;
        d.key = which == 0 ? EVENT_WHEEL_UP : which == 1 ? EVENT_WHEEL_DOWN : 0;
        return d;
    }
    if ((button & BUTTON_MASK) == 0 && p.values[1] >= 1 && p.values[2] >= 1) {
        d.key = EVENT_CLICK;
        d.event.row = p.values[2] - 1;
        d.event.col = p.values[1] - 1;
    }
    return d;
}

// The pasted text: UTF-8 (a byte that is none as U+FFFD), every line end (CR LF, LF, CR) as
// one CR.
std::u32string paste_text(const std::string& bytes) {
    std::u32string text;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        char32_t ch = 0xFFFD;
        size_t used = 1;
        if (utf8_read(b + i, n - i, &ch, &used) != UTF8_DONE) {
            ch = 0xFFFD;
            used = 1;
        }
        if (ch == '\n' && !text.empty() && text.back() == '\r' && i > 0 && b[i - 1] == '\r') {
            i += used;
            continue;  // the LF of CR LF
        }
        text.push_back(ch == '\n' ? U'\r' : ch);
        i += used;
    }
    return text;
}

// Decodes one input at bytes[i..): the units it used in *used, or false when it may go on
// in bytes still to come (never with flush).
class Step {
   public:
    Step(InputDecoder* d, bool at_end, std::vector<DecodedInput>* events)
        : decoder(d), flush(at_end), out(events) {}

    bool decode(size_t i, size_t* used) {
        const std::string& b = decoder->bytes;
        auto c = static_cast<unsigned char>(b[i]);
        if (c == 27) {
            return escape(i, used);
        }
        *used = 1;
        if (c < 0x80) {
            key(decode_character(c));
            return true;
        }
        char32_t ch;
        switch (utf8_read(bytes() + i, b.size() - i, &ch, used)) {
            case UTF8_SHORT:
                if (!flush) {
                    return false;
                }
                [[fallthrough]];
            case UTF8_BAD:
                *used = 1;
                out->push_back(DecodedInput{});  // dropped with one beep
                return true;
            case UTF8_DONE:
                break;
        }
        return character(i + *used, ch, used);
    }

   private:
    const unsigned char* bytes() const {
        return reinterpret_cast<const unsigned char*>(decoder->bytes.data());
    }

    void key(int16_t k) {
        if (k != 0) {
            out->push_back(DecodedInput{k, {}});
        }
    }

    // A character that is no control code ends at next; 8-bit meta of a UTF-8 character
    // (its bytes sent as Latin-1 characters, U+00C2..U+00F4 and U+0080..U+00BF) is Alt with
    // that character.
    bool character(size_t next, char32_t ch, size_t* used) {
        int length = utf8_length(ch);
        // A character of the set on show is typed, never taken as 8-bit meta.
        bool in_set = platform.typed_in_set != nullptr && platform.typed_in_set(ch);
        if (ch < 0xC2 || ch > 0xF4 || length < 2 || in_set) {
            key(decode_character(ch));
            return true;
        }
        char32_t meta[4] = {ch, 0, 0, 0};
        size_t at = next;
        const std::string& b = decoder->bytes;
        for (int k = 1; k < length; ++k) {
            char32_t follow;
            size_t follow_used;
            Utf8Read r = at < b.size()
                             ? utf8_read(bytes() + at, b.size() - at, &follow, &follow_used)
                             : UTF8_SHORT;
            if (r == UTF8_SHORT && !flush) {
                return false;
            }
            if (r != UTF8_DONE || !utf8_follows(ch, k, follow)) {
                key(decode_character(ch));  // a Latin-1 character of its own
                return true;
            }
            meta[k] = follow;
            at += follow_used;
        }
        char32_t meant;
        size_t meant_units;
        if (utf8_read(meta, static_cast<size_t>(length), &meant, &meant_units) == UTF8_DONE) {
            key(alt_key(meant));
        }
        *used = at - (next - *used);
        return true;
    }

    // Esc and what follows it.
    bool escape(size_t i, size_t* used) {
        const std::string& b = decoder->bytes;
        *used = 1;
        if (i + 1 >= b.size() || b[i + 1] == 27) {
            if (i + 1 >= b.size() && !flush) {
                return false;
            }
            key(27);  // a lone Esc; of two, the second may begin something
            return true;
        }
        char first = b[i + 1];
        if (first == '[' || first == 'O') {
            return sequence(i, used);
        }
        // Alt with a character (Esc and its UTF-8 bytes).
        char32_t ch;
        size_t length;
        Utf8Read r = utf8_read(bytes() + i + 1, b.size() - i - 1, &ch, &length);
        if (r == UTF8_SHORT && !flush) {
            return false;
        }
        if (r != UTF8_DONE) {
            key(27);  // the byte after it is dropped on its own
            return true;
        }
        DecodedKeys k = decode_escape(&ch, 1, decoder->linux_console);
        for (int j = 0; j < k.count; ++j) {
            key(k.keys[j]);
        }
        *used = 1 + length;
        return true;
    }

    // ESC [ or ESC O and the rest of the sequence.
    bool sequence(size_t i, size_t* used) {
        const std::string& b = decoder->bytes;
        char32_t after[SEQUENCE_MAX];
        int count = 0;
        size_t at = i + 1;
        bool complete = false;
        while (at < b.size() && count < SEQUENCE_MAX) {
            auto c = static_cast<unsigned char>(b[at]);
            if (count > 0 && (c < 0x20 || c >= 0x7F)) {
                complete = true;  // no sequence holds it: the sequence is dropped before it
                break;
            }
            after[count++] = c;
            ++at;
            if (!escape_needs_more(after, count)) {
                complete = true;
                break;
            }
        }
        if (!complete && count < SEQUENCE_MAX && !flush) {
            return false;
        }
        *used = at - i;
        std::u32string_view seq(after, static_cast<size_t>(count));
        if (seq == U"[200~") {
            decoder->in_paste = true;
            decoder->paste.clear();
            decoder->paste_cut = false;
            return true;
        }
        if (seq == U"[M") {
            // An X10 mouse report (a terminal without the SGR form): three bytes follow.
            if (at + 3 > b.size() && !flush) {
                return false;
            }
            *used = std::min(at + 3, b.size()) - i;
            return true;
        }
        if (count >= 3 && seq[0] == '[' && seq[1] == '<') {
            DecodedInput m = decode_mouse(after, count);
            if (m.key != 0) {
                out->push_back(m);
            }
            return true;
        }
        if (count >= 3 && seq[0] == '[' && seq.back() == 'u') {
            key(decode_kitty(after, count));
            return true;
        }
        if (count >= 3 && seq[0] == '[' && seq.back() == '~') {
            SequenceParams p = parse_params(after + 1, count - 2);
            if (p.count == 3 && p.values[0] == 27) {
                // xterm's modifyOtherKeys: ESC [ 27 ; modifier ; code ~
                key(modified_character(static_cast<char32_t>(p.values[2]), p.values[1]));
                return true;
            }
        }
        DecodedKeys k = decode_escape(after, count, decoder->linux_console);
        if (k.count == 0) {
            // A sequence no terminal type here sends: the key terminfo names for it, if any.
            std::string_view bytes(b.data() + i + 1, *used - 1);
            for (const TerminfoKey& t : decoder->terminfo_keys) {
                if (t.after_esc == bytes) {
                    key(t.key);
                    break;
                }
            }
        }
        for (int j = 0; j < k.count; ++j) {
            key(k.keys[j]);
        }
        return true;
    }

    InputDecoder* decoder;
    bool flush;
    std::vector<DecodedInput>* out;
};

// Inside the paste brackets: the bytes up to the closing bracket. Returns the bytes used.
size_t take_paste(InputDecoder* d, size_t i, bool flush, std::vector<DecodedInput>* out) {
    const std::string& b = d->bytes;
    size_t end = b.find(PASTE_END, i);
    size_t stop = end;
    if (end == std::string::npos) {
        // What may be the start of the closing bracket waits for the rest.
        stop = flush ? b.size() : std::max(i, b.size() - std::min(b.size(), PASTE_END.size() - 1));
    }
    size_t room = PASTE_MAX - std::min(PASTE_MAX, d->paste.size());
    d->paste.append(b, i, std::min(stop - i, room));
    d->paste_cut = d->paste_cut || stop - i > room;
    if (end == std::string::npos && !flush) {
        return stop - i;
    }
    d->in_paste = false;
    out->push_back(DecodedInput{EVENT_PASTE, InputEvent{paste_text(d->paste), 0, 0}});
    if (d->paste_cut) {
        out->push_back(DecodedInput{});  // the part dropped is told by one beep
    }
    d->paste.clear();
    return end == std::string::npos ? stop - i : end + PASTE_END.size() - i;
}

}  // namespace

void input_decode(InputDecoder* d, bool flush, std::vector<DecodedInput>* out) {
    Step step(d, flush, out);
    size_t i = 0;
    while (i < d->bytes.size() || (flush && d->in_paste)) {
        if (d->in_paste) {
            size_t used = take_paste(d, i, flush, out);
            if (used == 0 && d->in_paste) {
                break;
            }
            i += used;
            continue;
        }
        size_t used = 0;
        if (!step.decode(i, &used)) {
            break;
        }
        i += used;
    }
    d->bytes.erase(0, i);
}
