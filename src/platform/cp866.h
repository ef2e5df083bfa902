// Code page 866: the table from codes to Unicode, and compile-time conversion of the
// editor's UTF-8 source texts into the CP866 bytes the screen holds.
//
//   window_puts(CP("Файл="), &wn);   // the bytes 0x94 0xA0 0xA9 0xAB 0x3D
#pragma once

#include <cstddef>
#include <cstdint>

// Unicode of each CP866 code as the PC screen draws it: the pictures for the control codes,
// the box characters and the Cyrillic letters. 0x00 draws as a blank.
inline constexpr char32_t CP866_GLYPHS[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 80 А-Я
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 90
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // A0 а-п
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0 boxes
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0 р-я
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// The CP866 code of a Unicode character, or -1. Plain ASCII maps to itself.
constexpr int cp866_code_of(char32_t ch) {
    if (ch >= 0x20 && ch < 0x7F) {
        return static_cast<int>(ch);
    }
    for (int i = 0; i < 256; ++i) {
        if (CP866_GLYPHS[i] == ch) {
            return i;
        }
    }
    return -1;
}

// Keys carry CP866 codes (0-255), or minus an extended key's scan code. A character CP866
// lacks travels as a wide key: KeyCode U + 0x80 for U+0080..U+7F7F (0x100..0x7FFF, a range
// no other key uses); the characters beyond cannot be typed.
constexpr int16_t KEY_WIDE_FIRST = 0x100;
constexpr char32_t WIDE_KEY_OFFSET = 0x80;
constexpr char32_t WIDE_KEY_LAST_CHAR = 0x7FFF - WIDE_KEY_OFFSET;

// The wide key of a character, or 0 when it has none (below U+0080, beyond U+7F7F).
constexpr int16_t wide_key(char32_t ch) {
    if (ch < WIDE_KEY_OFFSET || ch > WIDE_KEY_LAST_CHAR) {
        return 0;
    }
    return static_cast<int16_t>(ch + WIDE_KEY_OFFSET);
}

// The character a key types: a CP866 code from 0x20 on as its glyph, a wide key as its
// character; 0 for control and extended keys.
constexpr char32_t key_character(int key) {
    if (key >= KEY_WIDE_FIRST && key <= 0x7FFF) {
        return static_cast<char32_t>(key) - WIDE_KEY_OFFSET;
    }
    if (key >= 0x20 && key <= 0xFF) {
        return CP866_GLYPHS[key];
    }
    return 0;
}

// A CP866 text converted at compile time; N is the size of the UTF-8 literal.
template <size_t N>
struct Cp866Text {
    char text[N];
};

// Converts a UTF-8 literal to CP866. A character outside the code page stops compilation.
template <size_t N>
consteval Cp866Text<N> cp866_convert(const char (&utf8)[N]) {
    Cp866Text<N> out{};
    size_t o = 0;
    for (size_t i = 0; i < N && utf8[i] != 0;) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        char32_t ch;
        if (b < 0x80) {
            ch = b;
            i += 1;
        } else if ((b & 0xE0) == 0xC0) {
            ch = (char32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
            i += 2;
        } else {
            ch = (char32_t(b & 0x0F) << 12) |
                 (char32_t(static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(utf8[i + 2]) & 0x3F);
            i += 3;
        }
        int code = ch < 0x80 ? static_cast<int>(ch) : cp866_code_of(ch);
        if (code < 0) {
            throw "character outside code page 866";  // only reachable at compile time
        }
        out.text[o++] = static_cast<char>(code);
    }
    out.text[o] = 0;
    return out;
}

// A string literal in CP866, with static storage.
#define CP(utf8_literal)                                                 \
    ([]() -> const char* {                                               \
        static constexpr auto cp866_text_ = cp866_convert(utf8_literal); \
        return cp866_text_.text;                                         \
    }())
