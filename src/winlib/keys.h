// Keys, tones, the one-line field editor and button-row choices.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "winlib/window.h"

// A key: the character code for ordinary keys, minus the BIOS scan code for extended keys.
using KeyCode = int16_t;

constexpr KeyCode KEY_CTRL_D = 4;
constexpr KeyCode KEY_CTRL_F = 6;
constexpr KeyCode KEY_BACKSPACE = 8;
constexpr KeyCode KEY_TAB = 9;
constexpr KeyCode KEY_CTRL_K = 11;
constexpr KeyCode KEY_CTRL_L = 12;
constexpr KeyCode KEY_ENTER = 13;
constexpr KeyCode KEY_CTRL_N = 14;
constexpr KeyCode KEY_CTRL_R = 18;
constexpr KeyCode KEY_CTRL_S = 19;
constexpr KeyCode KEY_CTRL_Y = 25;
constexpr KeyCode KEY_CTRL_Z = 26;
constexpr KeyCode KEY_ESC = 27;
constexpr KeyCode KEY_SPACE = 32;
constexpr KeyCode KEY_SHIFT_TAB = -15;
constexpr KeyCode KEY_ALT_W = -17;
constexpr KeyCode KEY_ALT_R = -19;
constexpr KeyCode KEY_ALT_I = -23;
constexpr KeyCode KEY_ALT_P = -25;
constexpr KeyCode KEY_ALT_A = -30;
constexpr KeyCode KEY_ALT_S = -31;
constexpr KeyCode KEY_ALT_D = -32;
constexpr KeyCode KEY_ALT_G = -34;
constexpr KeyCode KEY_ALT_H = -35;
constexpr KeyCode KEY_ALT_K = -37;
constexpr KeyCode KEY_ALT_L = -38;
constexpr KeyCode KEY_ALT_X = -45;
constexpr KeyCode KEY_ALT_C = -46;
constexpr KeyCode KEY_ALT_B = -48;
constexpr KeyCode KEY_ALT_N = -49;
constexpr KeyCode KEY_ALT_LESS = -51;     // Alt-< and Alt-, (one key)
constexpr KeyCode KEY_ALT_GREATER = -52;  // Alt-> and Alt-.
constexpr KeyCode KEY_F1 = -59;
constexpr KeyCode KEY_F2 = -60;
constexpr KeyCode KEY_F3 = -61;
constexpr KeyCode KEY_F4 = -62;
constexpr KeyCode KEY_F5 = -63;
constexpr KeyCode KEY_F6 = -64;
constexpr KeyCode KEY_F7 = -65;
constexpr KeyCode KEY_F8 = -66;
constexpr KeyCode KEY_F9 = -67;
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
constexpr KeyCode KEY_SHIFT_F1 = -84;
// Input events: a paste (its text in input_event().text), a click (input_event().row and
// col), a notch of the wheel.
constexpr KeyCode KEY_PASTE = EVENT_PASTE;
constexpr KeyCode KEY_CLICK = EVENT_CLICK;
constexpr KeyCode KEY_WHEEL_UP = EVENT_WHEEL_UP;
constexpr KeyCode KEY_WHEEL_DOWN = EVENT_WHEEL_DOWN;

// Field editor modes: bits 0-1 the character class, then two flags.
constexpr uint8_t FIELD_TEXT = 0;
constexpr uint8_t FIELD_DECIMAL = 1;
constexpr uint8_t FIELD_BASE16 = 2;
constexpr uint8_t FIELD_NONE = 3;        // refuses every character
constexpr uint8_t FIELD_AT_END = 0x04;   // start with the cursor after the given text
constexpr uint8_t FIELD_REPLACE = 0x08;  // the first typed character replaces the text
constexpr uint8_t FIELD_NAME = 0x10;     // FIELD_TEXT for a file name: the blank and the
                                         // letters 0xF0..0xF7 are taken too

// Waits for a key: its character code, or minus the scan code for an extended key. Input
// events (a paste, the mouse) that come first are dropped: where they have no meaning, they
// never act as a key.
KeyCode key_read();
// Waits for a key or an input event; an event's data is then in input_event().
KeyCode event_read();
const InputEvent& input_event();
// The key waiting, left waiting, or 0 when none is (input events before it are dropped).
// Never blocks.
KeyCode key_waiting();
// The short tone of a refused key: tone(10, 500).
void beep();
// Sounds the speaker (the terminal bell) once for a positive duration and frequency; 0 or
// less is silent, except -1, which rings the bell.
void tone(int duration_ms, int frequency_hz);
// Waits on the tick counter; below 5 ms returns at once.
void delay_ms(int32_t duration_ms);

// Edits text (the caller's buffer of at least maxlen + 1 bytes) in a field of width cells
// after prompt at (row, col) of wn until Enter (text kept) or Esc (text emptied). Returns 0.
int field_edit(const char* prompt, int row, int col, uint8_t attr, int width, char* text,
               int maxlen, uint8_t mode, Window* wn);
// 0 when the field editor takes the key in the mode, 1 when it refuses it; FIELD_BASE16
// turns a lower-case Latin letter into upper case in *key.
int field_char_check(KeyCode* key, uint8_t mode);
// The value of a text of upper-case hexadecimal digits; 0 at the first other character.
uint32_t hex_to_long(const char* text);
// The value 0..15 of a hexadecimal digit key (either case), or -1 for any other key.
int hex_digit_value(int key);

// The state of one field edit. field_edit runs field_begin, then field_key for every key
// until it answers 1; a caller that feeds its own keys may do the same.
struct FieldState {
    Window win;         // the field: one row, no border; win.col is the cursor's column
    char* text;         // the caller's text, NUL-terminated
    int len;            // present length of text
    int off;            // index of the first text character shown
    int width;          // cells of the field
    int maxlen;         // longest text
    uint8_t mode;       // character class and flags
    uint8_t overwrite;  // 1: typing replaces the character under the cursor
    uint8_t replace;    // 1: FIELD_REPLACE still on, the first typed key replaces all
};
// Writes the prompt, opens and shows the field, places the cursor (shape CURSOR_LINE).
void field_begin(FieldState* f, const char* prompt, int row, int col, uint8_t attr, int width,
                 char* text, int maxlen, uint8_t mode, Window* wn);
// Handles one key. Returns 1 when the edit has ended (Enter or Esc: field closed, cursor
// shape CURSOR_BLOCK), else 0.
int field_key(FieldState* f, KeyCode key);
// Shows the text from off on in the field, blanks after it; the field column is kept.
void field_show(FieldState* f);
// A paste into the field: its characters typed up to the first line end (which confirms
// nothing), as far as the field's limit; one beep when a character was refused or did not
// fit. Returns true when the text changed.
bool field_paste(FieldState* f, const std::u32string& text);

// One button of a choice row.
struct ChoiceItem {
    int16_t row;       // row in the window's inside
    int16_t col;       // column of the first character
    const char* text;  // label, written unchanged
};

// Returns the chosen index 0..count-1 (a click on a button chooses it), or -1 for Esc.
int16_t choice_box(const ChoiceItem* items, int count, uint8_t highlight_attr, Window* wn);
