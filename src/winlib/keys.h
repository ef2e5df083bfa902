// Keys, tones, the one-line field editor and button-row choices.
#pragma once

#include <cstdint>

#include "winlib/window.h"

// A key: the character code for ordinary keys, minus the BIOS scan code for extended keys.
using KeyCode = int16_t;

constexpr KeyCode KEY_CTRL_D = 4;
constexpr KeyCode KEY_CTRL_F = 6;
constexpr KeyCode KEY_BACKSPACE = 8;
constexpr KeyCode KEY_TAB = 9;
constexpr KeyCode KEY_CTRL_L = 12;
constexpr KeyCode KEY_ENTER = 13;
constexpr KeyCode KEY_CTRL_N = 14;
constexpr KeyCode KEY_CTRL_R = 18;
constexpr KeyCode KEY_ESC = 27;
constexpr KeyCode KEY_SPACE = 32;
constexpr KeyCode KEY_SHIFT_TAB = -15;
constexpr KeyCode KEY_ALT_W = -17;
constexpr KeyCode KEY_ALT_R = -19;
constexpr KeyCode KEY_ALT_I = -23;
constexpr KeyCode KEY_ALT_P = -25;
constexpr KeyCode KEY_ALT_D = -32;
constexpr KeyCode KEY_ALT_G = -34;
constexpr KeyCode KEY_ALT_H = -35;
constexpr KeyCode KEY_ALT_L = -38;
constexpr KeyCode KEY_ALT_X = -45;
constexpr KeyCode KEY_ALT_C = -46;
constexpr KeyCode KEY_F1 = -59;
constexpr KeyCode KEY_F2 = -60;
constexpr KeyCode KEY_F3 = -61;
constexpr KeyCode KEY_F5 = -63;
constexpr KeyCode KEY_F6 = -64;
constexpr KeyCode KEY_HOME = -71;
constexpr KeyCode KEY_UP = -72;
constexpr KeyCode KEY_PGUP = -73;
constexpr KeyCode KEY_LEFT = -75;
constexpr KeyCode KEY_RIGHT = -77;
constexpr KeyCode KEY_END = -79;
constexpr KeyCode KEY_DOWN = -80;
constexpr KeyCode KEY_PGDN = -81;
constexpr KeyCode KEY_INS = -82;
constexpr KeyCode KEY_DEL = -83;
constexpr KeyCode KEY_SHIFT_F5 = -88;
constexpr KeyCode KEY_CTRL_END = -117;
constexpr KeyCode KEY_CTRL_HOME = -119;

// Field editor modes: bits 0-1 the character class, then two flags.
constexpr uint8_t FIELD_TEXT = 0;
constexpr uint8_t FIELD_DECIMAL = 1;
constexpr uint8_t FIELD_BASE16 = 2;
constexpr uint8_t FIELD_NONE = 3;        // refuses every character
constexpr uint8_t FIELD_AT_END = 0x04;   // start with the cursor after the given text
constexpr uint8_t FIELD_REPLACE = 0x08;  // the first typed character replaces the text

KeyCode key_read();
void beep();
void tone(int duration_ms, int frequency_hz);
void delay_ms(int32_t duration_ms);

int field_edit(const char* prompt, int row, int col, uint8_t attr, int width, char* text,
               int maxlen, uint8_t mode, Window* wn);
int field_char_check(KeyCode* key, uint8_t mode);
uint32_t hex_to_long(const char* text);

// One button of a choice row.
struct ChoiceItem {
    int16_t row;             // row in the window's inside
    int16_t col;             // column of the first character
    const char* text;        // label, written unchanged
};

// Returns the chosen index 0..count-1, or -1 for Esc.
int16_t choice_box(const ChoiceItem* items, int count, uint8_t highlight_attr, Window* wn);
