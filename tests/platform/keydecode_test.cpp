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
        {'a', 'a'},     {'Z', 'Z'},     {' ', 32},      {'\r', 13},     {'\n', 13},
        {0x7F, 8},      {0x08, 8},      {'\t', 9},      {3, 3},         {19, 19},  // ^C, ^S
        {17, 17},       {0x0410, 0x80}, {0x044F, 0xEF}, {0x0451, 0xF1}, {0x2591, 0xB0},
        {0x00A0, 0xFF}, {0x4E2D, 0},    {0x1F600, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_character(c.ch), c.key) << std::hex << static_cast<uint32_t>(c.ch);
    }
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
    };
    // clang-format on
    for (const Case& c : cases) {
        std::u32string after = chars_of(c.after);
        DecodedKeys d = decode_escape(after.data(), static_cast<int>(after.size()));
        std::vector<int16_t> got(d.keys, d.keys + d.count);
        EXPECT_EQ(got, c.keys) << "Esc " << c.after;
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
