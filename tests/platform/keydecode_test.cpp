// Terminal input to KeyCodes.
#define NCURSES_NOMACROS
#include <curses.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

// The UTF-8 text after an Esc as the characters the reader collects.
std::u32string chars_of(const char* utf8) {
    std::u32string out;
    size_t n = std::strlen(utf8);
    for (size_t i = 0; i < n;) {
        char32_t ch;
        i += static_cast<size_t>(utf8_decode(utf8 + i, n - i, &ch));
        out += ch;
    }
    return out;
}

TEST(KeyDecodeTest, CursesKeys) {
    struct Case {
        int code;
        const char* name;
        int16_t key;
    };
    const Case cases[] = {
        {KEY_UP, nullptr, -72},        {KEY_DOWN, nullptr, -80},     {KEY_LEFT, nullptr, -75},
        {KEY_RIGHT, nullptr, -77},     {KEY_HOME, nullptr, -71},     {KEY_END, nullptr, -79},
        {KEY_PPAGE, nullptr, -73},     {KEY_NPAGE, nullptr, -81},    {KEY_IC, nullptr, -82},
        {KEY_DC, nullptr, -83},        {KEY_F(1), nullptr, -59},     {KEY_F(10), nullptr, -68},
        {KEY_F(13), nullptr, -84},     {KEY_F(17), nullptr, -88},    {KEY_F(22), nullptr, -93},
        {KEY_BTAB, nullptr, -15},      {KEY_BACKSPACE, nullptr, 8},  {KEY_ENTER, nullptr, 13},
        {KEY_MAX + 7, "kHOM5", -119},  {KEY_MAX + 8, "kEND5", -117}, {KEY_MAX + 9, "kLFT5", -115},
        {KEY_MAX + 10, "kRIT5", -116}, {KEY_MAX + 11, "kFOO5", 0},   {KEY_MOUSE, nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_function_key(c.code, c.name), c.key)
            << c.code << " " << (c.name ? c.name : "");
    }
}

TEST(KeyDecodeTest, Characters) {
    struct Case {
        char32_t ch;
        int16_t key;
    };
    const Case cases[] = {
        {'a', 'a'},
        {'Z', 'Z'},
        {' ', 32},
        {'\r', 13},
        {'\n', 13},
        {0x7F, 8},
        {0x08, 8},
        {'\t', 9},
        {3, 3},
        {19, 19},  // ^C, ^S
        {17, 17},
        {0x0410, 0x80},
        {0x044F, 0xEF},
        {0x0451, 0xF1},
        {0x2591, 0xB0},
        {0x00A0, 0xFF},
        // A character CP866 lacks is a wide key (the character + 0x80) for the set on show
        // to take or refuse; beyond U+7F7F there is none.
        {0x4E2D, 0x4E2D + 0x80},
        {0x263A, 0x263A + 0x80},  // ☺ and § are characters, not Ctrl-A and Ctrl-U
        {0x00A7, 0x00A7 + 0x80},
        {0x20AC, 0x20AC + 0x80},
        {0x1F600, 0},
        // 8-bit meta as XTerm sends it: Alt-x is 0xF8 (ø), Alt-n 0xEE, Alt-H 0xC8, Alt-<
        // 0xBC; the Latin-1 characters CP866 has stay themselves, the others are wide keys.
        {0x00F8, -45},
        {0x00EE, -49},
        {0x00C8, -35},
        {0x00E8, -35},
        {0x00BC, -51},
        {0x00BE, -52},
        {0x00AC, -51},
        {0x00AE, -52},
        {0x00B0, 0xF8},
        {0x00B7, 0xFA},
        {0x00A4, 0xFD},
        {0x00B1, 0x00B1 + 0x80},
        {0x00BF, 0x00BF + 0x80},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_character(c.ch), c.key) << std::hex << static_cast<uint32_t>(c.ch);
    }
}

// A character of the set on show is typed, never read as 8-bit meta; the others still are.
TEST(KeyDecodeTest, CharactersOfTheSetOnShowAreTyped) {
    platform.typed_in_set = [](char32_t ch) { return ch >= 0xA0 && ch <= 0xFF; };  // Latin-1
    EXPECT_EQ(decode_character(0x00F8), 0x00F8 + 0x80);                            // ø, not Alt-X
    EXPECT_EQ(decode_character(0x00E9), 0x00E9 + 0x80);                            // é, not Alt-I
    EXPECT_EQ(decode_character(0x0410), 0x80);                         // А keeps its CP866 code
    platform.typed_in_set = [](char32_t ch) { return ch == 0x20AC; };  // a set without ø
    EXPECT_EQ(decode_character(0x00F8), -45);
    platform.typed_in_set = nullptr;
}

// The BIOS word carries every key and gives it back: characters, extended keys, wide keys.
TEST(KeyDecodeTest, BiosWordsCarryWideKeys) {
    const int16_t keys[] = {'a', 0x80, 0xFF, 1, 27, -59, -119, -255, 0x100, 0x20AC + 0x80, 0x7FFF};
    for (int16_t key : keys) {
        EXPECT_EQ(key_code_of_word(bios_key_word(key)), key) << key;
    }
    EXPECT_EQ(bios_key_word('a'), 0x0061);
    EXPECT_EQ(bios_key_word(-59), 59 << 8);
}

TEST(KeyDecodeTest, WhatFollowsAnEsc) {
    struct Case {
        const char* after;
        std::vector<int16_t> keys;
    };
    // clang-format off
    const Case cases[] = {
        {"", {27}},                  // a lone Esc
        {"x", {-45}},                // Alt-X
        {"X", {-45}},
        {"h", {-35}},
        {"ч", {-45}},                // Alt with the Russian layout on
        {"Ч", {-45}},
        {"р", {-35}},
        {"д", {-38}},
        {"в", {-32}},
        {"й", {-16}},
        {"1", {-120}},
        {"\r", {27, 13}},            // no Alt key: the Esc, then the key
        {"[A", {-72}},
        {"OB", {-80}},
        {"[1;5H", {-119}},           // xterm's Ctrl-Home and Ctrl-End
        {"[1;5F", {-117}},
        {"[1;5D", {-115}},
        {"[1;5C", {-116}},
        {"[7^", {-119}},             // rxvt
        {"[8^", {-117}},
        {"O5H", {-119}},
        {"[H", {-71}},
        {"[F", {-79}},
        {"[1~", {-71}},
        {"[4~", {-79}},
        {"[2~", {-82}},
        {"[3~", {-83}},
        {"[5~", {-73}},
        {"[6~", {-81}},
        {"OP", {-59}},
        {"[11~", {-59}},
        {"[15~", {-63}},
        {"[21~", {-68}},
        {"[15;2~", {-88}},           // Shift-F5
        {"[1;2P", {-84}},            // Shift-F1
        {"[[A", {-59}},              // the Linux console's F1
        {"[Z", {-15}},
        {"[99~", {}},                // unknown: nothing
        {"[1;5X", {}},
        // rxvt, PuTTY, the VT220: ESC [ 25 ~ .. ESC [ 34 ~ are Shift-F3 .. Shift-F10.
        {"[23~", {-84}},             // Shift-F1 of rxvt and the VT220 (and xterm's F11)
        {"[25~", {-86}},
        {"[26~", {-87}},
        {"[28~", {-88}},
        {"[29~", {-89}},
        {"[31~", {-90}},
        {"[32~", {-91}},
        {"[33~", {-92}},
        {"[34~", {-93}},
        {"[27~", {}},
        {"[30~", {}},
        {"[35~", {}},
        {"[28^", {-98}},             // rxvt's Ctrl-Shift-F5: Ctrl-F5
        {"[1;5F", {-117}},           // st's Ctrl-End, Ctrl-Home
        {"[1;5H", {-119}},
        {"<", {-51}},                // Alt-< and Alt-> with or without Shift
        {">", {-52}},
        {",", {-51}},
        {".", {-52}},
        {"б", {-51}},                // the same keys with the Russian layout on
        {"ю", {-52}},
        {"n", {-49}},
        {"\xc3\xb8", {27, -45}},     // Esc, then XTerm's 8-bit Alt-x
    };
    // clang-format on
    for (const Case& c : cases) {
        std::u32string after = chars_of(c.after);
        DecodedKeys d = decode_escape(after.data(), static_cast<int>(after.size()), false);
        std::vector<int16_t> got(d.keys, d.keys + d.count);
        EXPECT_EQ(got, c.keys) << "Esc " << c.after;
    }
}

// The Linux console: its kernel keymap sends ESC [ 28 ~ for Shift-F5, Debian's ESC [ 31 ~;
// both are Shift-F5 there. Elsewhere ESC [ 31 ~ is Shift-F7.
TEST(KeyDecodeTest, LinuxConsoleTakesBothShiftF5) {
    struct Case {
        const char* after;
        bool linux_console;
        std::vector<int16_t> keys;
    };
    const Case cases[] = {
        {"[28~", true, {-88}}, {"[31~", true, {-88}}, {"[31~", false, {-90}},
        {"[25~", true, {-86}}, {"[[E", true, {-63}},  {"[Z", true, {-15}},
    };
    for (const Case& c : cases) {
        std::u32string after = chars_of(c.after);
        DecodedKeys d =
            decode_escape(after.data(), static_cast<int>(after.size()), c.linux_console);
        std::vector<int16_t> got(d.keys, d.keys + d.count);
        EXPECT_EQ(got, c.keys) << "Esc " << c.after << " linux " << c.linux_console;
    }
}

// What curses reports is decoded from the bytes terminfo binds to the key: the same curses
// code means another key on another terminal.
TEST(KeyDecodeTest, BoundStrings) {
    struct Case {
        const char* bound;  // what keybound gives (terminfo entry named)
        bool linux_console;
        int16_t key;
    };
    const Case cases[] = {
        {"\033[25~", false, -86},  // rxvt, putty, linux kf13: Shift-F3 (not Shift-F1)
        {"\033[28~", false, -88},  // kf15: Shift-F5
        {"\033[28~", true, -88},    {"\033[31~", true, -88},  // linux kf17
        {"\033[31~", false, -90},                             // rxvt kf17: Shift-F7
        {"\033[1;2P", false, -84},                            // xterm kf13: Shift-F1
        {"\033[15;2~", false, -88},                           // xterm kf17: Shift-F5
        {"\033[1;5F", false, -117},                           // st ked (KEY_EOS): Ctrl-End
        {"\033[8^", false, -117},                             // rxvt kel (KEY_EOL): Ctrl-End
        {"\033[7^", false, -119},                             // rxvt kHOM5: Ctrl-Home
        {"\033[7$", false, -71},                              // rxvt kHOM (Shift-Home): Home
        {"\033[1;2F", false, -79},                            // st kel (Shift-End): End
        {"\033[4~", false, -79},                              // rxvt kslt, st kc1: End
        {"\033[1~", false, -71},                              // rxvt kfnd, st ka1: Home
        {"\033OM", false, 13},                                // keypad Enter
        {"\033[Z", false, -15},                               // kcbt
        {"\033\t", true, 0},   // linux kcbt: two keys, left to the curses code
        {"\033[M", false, 0},  // kmous
        {"\177", false, 0},    // kbs: no escape sequence
        {"\033", false, 0},         {"", false, 0},          {nullptr, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_bound_key(c.bound, c.linux_console), c.key)
            << (c.bound ? c.bound + 1 : "null");
    }
}

TEST(KeyDecodeTest, SequencesEndAtTheirFinalCharacter) {
    struct Case {
        const char* after;
        bool more;
    };
    const Case cases[] = {
        {"", true},     {"x", false},     {"[", true},     {"[1", true},   {"[1;", true},
        {"[1;5", true}, {"[1;5H", false}, {"[15~", false}, {"O", true},    {"OP", false},
        {"[[", true},   {"[[A", false},   {"[7^", false},  {"[2$", false},
    };
    for (const Case& c : cases) {
        std::u32string after = chars_of(c.after);
        EXPECT_EQ(escape_needs_more(after.data(), static_cast<int>(after.size())), c.more)
            << "Esc " << c.after;
    }
}

}  // namespace
