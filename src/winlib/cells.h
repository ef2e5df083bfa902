// Inside the window library: moving runs of cells in video memory, and the span writer
// shared by text output and border titles. Not for use outside src/winlib/.
#pragma once

#include <cstdint>

#include "winlib/window.h"

constexpr uint8_t CELL_BLANK = 0x20;  // the blank character of every blanked cell
constexpr int CELL_BYTES = 2;         // character, then attribute
// Bytes of a cell's overlay entry in a kept rectangle, which holds rows x cols cells and then
// their overlay entries.
constexpr int CELL_WIDE_BYTES = static_cast<int>(sizeof(char32_t));

// Width and height of a window's present rectangle (0 or less for a broken one).
int window_width(const Window* wn);
int window_height(const Window* wn);

// True when the window has a border: a frame whose horizontal character is not 0.
bool window_has_border(const Window* wn);

// Byte offset in video memory of the cell at (row, col) of the window's present rectangle,
// limited to the last cell of the screen. A window whose location is not 0 ends the program.
int cell_offset(const Window* wn, int row, int col);

// The five ways cells move. Every run is n cells (n of 0 or less: nothing) and is cut where
// video memory ends.
// Writes n characters from text, all in one physical attribute.
void cells_text(int offset, const char* text, int n, uint8_t attr);
// Writes one character n times in one physical attribute.
void cells_fill(int offset, int n, uint8_t ch, uint8_t attr);
// Writes n cells exactly as they are stored in buf (two bytes a cell), with their overlay
// entries from wide (CELL_WIDE_BYTES a cell, unaligned).
void cells_write(int offset, const uint8_t* buf, const uint8_t* wide, int n);
// Reads n cells from video memory into buf, their overlay entries into wide.
void cells_read(int offset, uint8_t* buf, uint8_t* wide, int n);
// Moves n cells within video memory, overlay included; overlapping runs are copied safely.
void cells_move(int to_offset, int from_offset, int n);
// Sets the overlay entry of the cell at offset: the character it shows instead of its code.
void cells_wide(int offset, char32_t wide);

// Blanks the whole present rectangle of the window in one logical attribute.
void window_blank_rect(const Window* wn, uint8_t logical_attr);

// Writes one span of at most avail characters of text at the window's write position by the
// line rules of window_puts (newline, wrap at a blank, blank tail unless WIN_NOPAD), moves the
// write position behind it, and returns where the rest of the text starts (at its NUL when
// all of it was used).
const char* window_write_span(Window* wn, const char* text, int avail);
