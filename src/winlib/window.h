// The text-window library: windows with borders, titles and kept backgrounds, written
// straight into the video memory of the platform layer; text output into windows; text lists.
#pragma once

#include <cstdint>

// Option bits of Window::options.
constexpr uint16_t WIN_WRAP = 0x0001;    // break lines that do not fit at a blank
constexpr uint16_t WIN_NOPAD = 0x0002;   // leave the rest of a written row alone

// Directions of window_scroll.
constexpr int SCROLL_UP = 6;
constexpr int SCROLL_DOWN = 7;

// Hardware cursor shapes of cursor_shape.
constexpr int CURSOR_LINE = 0;
constexpr int CURSOR_BLOCK = 1;
constexpr int CURSOR_HALF = 2;
constexpr int CURSOR_TOP = 3;

constexpr int ATTR_COUNT = 126;          // logical attributes 0..125

// Size of the buffer window_printf formats into: room for a full path inside a message.
constexpr int WINDOW_PRINTF_MAX = 1024;

// Border characters: horizontal, vertical, top-left, top-right, bottom-right, bottom-left.
struct FrameStyle {
    uint8_t ch[6];
};
extern const FrameStyle frame_none;
extern const FrameStyle frame_blank;
extern const FrameStyle frame_shade;
extern const FrameStyle frame_double;
extern const FrameStyle frame_single;

struct TextLine {
    int16_t length;          // characters
    char* text;              // the library's own copy, NUL-terminated
};

struct TextList {
    int16_t count;           // lines stored
    int16_t first;           // line drawn on the window's first row
    int16_t hoff;            // first character drawn of each line
    TextLine** lines;        // capacity + 1 slots; the last is always null
    int16_t capacity;        // usable slots
    int16_t line_width;      // longest line kept
};

struct Window {
    int16_t top;             // first screen row of the rectangle
    int16_t bottom;          // last screen row
    int16_t left;            // first screen column
    int16_t right;           // last screen column
    int16_t row;             // write position, relative to top
    int16_t col;             // write position, relative to left
    uint8_t attr;            // logical attribute of text and blanking
    uint8_t page;            // display page (always 0)
    uint16_t options;        // WIN_WRAP, WIN_NOPAD
    int16_t location;        // where the cells live; only 0, the screen
    int16_t scroll_lines;    // lines one window_puts may scroll in at the bottom
    int16_t pad_left;        // blank columns inside the border, left
    int16_t pad_right;       // blank columns inside the border, right
    const FrameStyle* frame; // border style
    uint8_t inner;           // 1: the rectangle fields describe the inside (window open)
    TextList* list;          // lines drawn by window_show_list
    uint8_t* image;          // image kept by window_save_image, outside rectangle
    const char* title;       // text in the top border line
    const uint8_t* attr_map; // own logical-to-physical map; null = attr_table
    uint8_t* under;          // cells that lay under the window when it was opened
    uint8_t frame_attr;      // logical attribute of border and title
    uint8_t save_under;      // 1: keep what the window covers while it is open
    int16_t image_rows;      // size of image, rows by columns (valid while image is held)
    int16_t image_cols;
    int16_t under_rows;      // size of under, rows by columns (valid while under is held)
    int16_t under_cols;
};

// Library state; one record, put back by winlib_reset; display_init fills the adapter part.
// This machine has no CGA snow and no multitasker shadow buffer: cells are moved in one block
// and no change is reported anywhere.
struct WinlibState {
    uint8_t display_mode;                // video mode read at set-up
    int16_t screen_rows;                 // always 25
    int16_t screen_cols;                 // 80
    int16_t page_size;                   // bytes of one display page; limits cell addresses
    uint8_t* video;                      // video base (the platform's cell array)
    int16_t ega_active;                  // an EGA/VGA is active (cursor shapes)
    uint8_t back_attr;                   // logical attribute for blanking a closed window
    uint8_t attr_table[ATTR_COUNT];      // physical attribute of every logical one
    Window full_screen;                  // the whole screen, attribute 0
    int16_t saved_cursor_row;            // recorded by cursor_hide
    int16_t saved_cursor_col;
    uint8_t initialised;                 // set by the first display_init
    uint8_t list_markers;                // 1: text lists drawn with marker rows
};
extern WinlibState winlib;

// The logical attribute table: [n][0] monochrome, [n][1] colour.
extern const uint8_t ATTR_TABLE[ATTR_COUNT][2];

// Puts the library back to its start state (not initialised, list markers on).
void winlib_reset();

// --- adapter and windows ---
void display_init();
void display_ensure();
void window_init(Window* wn, int top, int bottom, int left, int right, int pad_left,
                 int pad_right, const FrameStyle* frame);
int window_open(Window* wn);
int window_close(Window* wn);
int window_frame_mode(int mode, Window* wn);
int window_save_image(Window* wn);
int window_restore_image(Window* wn);
int window_move(int top, int left, Window* wn);
void window_place(int top, int left, Window* wn);
// The physical attribute a window writes for a logical one.
uint8_t window_physical_attr(const Window* wn, uint8_t logical);

// --- hardware cursor ---
void cursor_get(int* row, int* col, int page);
void window_place_cursor(Window* wn);
void window_goto(int row, int col, Window* wn);
void cursor_hide();
void cursor_show();
void cursor_shape(int kind);

// --- text output ---
void window_set_pos(int row, int col, Window* wn);
int window_fit_pos(Window* wn);
const char* window_puts(const char* text, Window* wn);
const char* window_write_at(int row, int col, const char* text, Window* wn);
int window_printf(Window* wn, const char* format, ...) __attribute__((format(printf, 2, 3)));
int window_putc(int ch, Window* wn);
int window_repeat(int ch, int n, Window* wn);
void window_clear(Window* wn);
int window_scroll(int n, int dir, Window* wn);

// --- text lists ---
int text_list_init(TextList* list, int capacity, int line_width);
int text_list_set(char* text, int i, TextList* list);
int text_list_clear(TextList* list);
void window_show_list(Window* wn);
