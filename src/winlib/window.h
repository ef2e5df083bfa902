// The text-window library: windows with borders, titles and kept backgrounds, written
// straight into the video memory of the platform layer; text output into windows; text lists.
#pragma once

#include <cstdint>

// Option bits of Window::options.
constexpr uint16_t WIN_WRAP = 0x0001;   // break lines that do not fit at a blank
constexpr uint16_t WIN_NOPAD = 0x0002;  // leave the rest of a written row alone

// Directions of window_scroll.
constexpr int SCROLL_UP = 6;
constexpr int SCROLL_DOWN = 7;

// Hardware cursor shapes of cursor_shape.
constexpr int CURSOR_LINE = 0;
constexpr int CURSOR_BLOCK = 1;
constexpr int CURSOR_HALF = 2;
constexpr int CURSOR_TOP = 3;

constexpr int ATTR_COUNT = 126;  // logical attributes 0..125

// Size of the buffer window_printf formats into: room for a full path inside a message.
constexpr int WINDOW_PRINTF_MAX = 1024;

// Where a window's rows are counted from (Window::anchor). The boxes and dialogs are laid out
// on the classic 80x25 screen; on a taller screen that layout stands in a band of 25 rows in
// its middle, (rows - 25) / 2 rows down, and the lines that belong at the bottom of the
// screen stand on its last rows. On the classic screen all three are the same.
constexpr uint8_t WIN_ON_BAND = 0;    // rows 0-24 of the middle band (the default)
constexpr uint8_t WIN_ON_SCREEN = 1;  // the screen's own rows, 0 to screen_rows - 1
constexpr uint8_t WIN_ON_BOTTOM = 2;  // rows 0-24 of the last 25 rows of the screen
constexpr int BAND_ROWS = 25;         // rows of the band and of the bottom anchor

// Save_under windows off the screen's own rows that are open at one time, kept in the order
// they were opened so that a new screen size can lift and put them back.
constexpr int WIN_KEPT_MAX = 16;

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
    int16_t length;  // characters
    char* text;      // the library's own copy, NUL-terminated
};

struct TextList {
    int16_t count;       // lines stored
    int16_t first;       // line drawn on the window's first row
    int16_t hoff;        // first character drawn of each line
    TextLine** lines;    // capacity + 1 slots; the last is always null
    int16_t capacity;    // usable slots
    int16_t line_width;  // longest line kept
};

struct Window {
    int16_t top;              // first screen row of the rectangle
    int16_t bottom;           // last screen row
    int16_t left;             // first screen column
    int16_t right;            // last screen column
    int16_t row;              // write position, relative to top
    int16_t col;              // write position, relative to left
    uint8_t attr;             // logical attribute of text and blanking
    uint8_t page;             // display page (always 0)
    uint16_t options;         // WIN_WRAP, WIN_NOPAD
    int16_t location;         // where the cells live; only 0, the screen
    int16_t scroll_lines;     // lines one window_puts may scroll in at the bottom
    int16_t pad_left;         // blank columns inside the border, left
    int16_t pad_right;        // blank columns inside the border, right
    const FrameStyle* frame;  // border style
    uint8_t inner;            // 1: the rectangle fields describe the inside (window open)
    TextList* list;           // lines drawn by window_show_list
    uint8_t* image;           // image kept by window_save_image, outside rectangle
    const char* title;        // text in the top border line
    const uint8_t* attr_map;  // own logical-to-physical map; null = attr_table
    uint8_t* under;           // cells that lay under the window when it was opened
    uint8_t frame_attr;       // logical attribute of border and title
    uint8_t save_under;       // 1: keep what the window covers while it is open
    int16_t image_rows;       // size of image, rows by columns (valid while image is held)
    int16_t image_cols;
    int16_t under_rows;  // size of under, rows by columns (valid while under is held)
    int16_t under_cols;
    uint8_t anchor;  // WIN_ON_BAND, WIN_ON_SCREEN or WIN_ON_BOTTOM: what the rows count
                     // from (a field of a window takes its window's)
};

// Library state; one record, put back by winlib_reset; display_init fills the adapter part.
// This machine has no CGA snow and no multitasker shadow buffer: cells are moved in one block
// and no change is reported anywhere.
struct WinlibState {
    uint8_t display_mode = 0;             // video mode read at set-up
    int16_t screen_rows = 25;             // 25, more on a taller display (bios_video_rows)
    int16_t screen_cols = 80;             // 80 (40 in modes 0 and 1)
    int32_t page_size = 4096;             // bytes of one display page; limits cell addresses
    uint8_t* video = nullptr;             // video base (the platform's cell array)
    char32_t* wide = nullptr;             // its Unicode overlay, one entry a cell
    int16_t ega_active = 0;               // an EGA/VGA is active (cursor shapes)
    uint8_t back_attr = 0;                // logical attribute for blanking a closed window
    uint8_t attr_table[ATTR_COUNT] = {};  // physical attribute of every logical one
    Window full_screen = {};              // the whole screen, attribute 0
    int16_t saved_cursor_row = 0;         // recorded by cursor_hide
    int16_t saved_cursor_col = 0;
    uint8_t initialised = 0;          // set by the first display_init
    uint8_t list_markers = 1;         // 1: text lists drawn with marker rows
    Window* kept[WIN_KEPT_MAX] = {};  // open save_under windows not on WIN_ON_SCREEN, oldest
    int16_t kept_count = 0;           // first
};
extern WinlibState winlib;

// The logical attribute table: [n][0] monochrome, [n][1] colour.
extern const uint8_t ATTR_TABLE[ATTR_COUNT][2];

// Puts the library back to its start state (not initialised, list markers on).
void winlib_reset();

// --- adapter and windows ---
// What the window operations that can find nothing kept or run out of memory give. They are
// not [[nodiscard]]: a caller may ignore them where it has nothing to do about a failure (a
// close or a restore with nothing kept simply draws nothing; the editor's callers of save and
// move go on with the screen as it then is).
enum WinResult : int8_t { WIN_DONE = 0, WIN_FAILED = -1 };
// Reads the video mode, chooses the attribute column and sets up full_screen.
void display_init();
// display_init unless it has run; every drawing operation calls it first.
void display_ensure();
// Takes the screen's new height (bios_video_rows): every kept box and line (the save_under
// windows not on WIN_ON_SCREEN) is lifted off with its look, redraw_screen draws the screen
// beneath at the new size, and the boxes go back at their new places over it, each keeping
// what it now covers. A hidden cursor stays hidden, one in a box moves with it.
void display_resize(void (*redraw_screen)());
// The screen row of a window's row 0 of its rows' origin: 0, the band's top or the bottom
// anchor's top.
int window_row_origin(const Window* wn);
// Fills every field of a closed window (rectangle kept on the screen); draws nothing.
void window_init(Window* wn, int top, int bottom, int left, int right, int pad_left, int pad_right,
                 const FrameStyle* frame);
// Keeps what is under it (save_under), blanks it, draws border and title; ends open at (0,0)
// of the inside. Returns 1, or 0 when refused (off the screen, too small, no memory).
int window_open(Window* wn);
// Puts back what was under it (save_under) or blanks it in back_attr; ends closed.
// Returns WIN_DONE, or WIN_FAILED when a save_under window has nothing kept (nothing drawn).
WinResult window_close(Window* wn);
// Switches the rectangle fields to the outside (0) or the inside (1). Returns 1; -1 for
// another mode.
int window_frame_mode(int mode, Window* wn);
// Keeps the outside rectangle's cells in image. Returns WIN_DONE, or WIN_FAILED when no
// memory.
WinResult window_save_image(Window* wn);
// Draws image back and releases it. Returns WIN_DONE, or WIN_FAILED when there is no image.
WinResult window_restore_image(Window* wn);
// Moves the window with its look; the old place gets back what was under it. Returns
// WIN_DONE, or WIN_FAILED when memory runs out.
WinResult window_move(int top, int left, Window* wn);
// Sets the outside top-left corner keeping the size, pushed back onto the screen; no drawing.
void window_place(int top, int left, Window* wn);
// The physical attribute a window writes for a logical one.
uint8_t window_physical_attr(const Window* wn, uint8_t logical);

// --- hardware cursor ---
// The hardware cursor's screen position.
void cursor_get(int* row, int* col, int page);
// Hardware cursor to the window's write position.
void window_place_cursor(Window* wn);
// Sets the write position, then places the hardware cursor there.
void window_goto(int row, int col, Window* wn);
// Records the cursor position and moves the cursor below the screen (do not nest).
void cursor_hide();
// Puts the cursor back where cursor_hide found it.
void cursor_show();
// CURSOR_LINE (also for unknown kinds), CURSOR_BLOCK, CURSOR_HALF or CURSOR_TOP.
void cursor_shape(int kind);

// --- text output ---
// Sets the write position only.
void window_set_pos(int row, int col, Window* wn);
// Folds the write position into the window: 1 inside, else 0 (one row below the last, col 0).
int window_fit_pos(Window* wn);
// Writes text at the write position (newlines, wrap, blank tail unless WIN_NOPAD; scrolls in
// up to scroll_lines rows when it starts below). Returns the rest not written, or null.
const char* window_puts(const char* text, Window* wn);
// window_puts at (row, col); col -1 centres, -2 right-aligns. Null text: null, nothing written.
const char* window_write_at(int row, int col, const char* text, Window* wn);
// Formats (vsnprintf, WINDOW_PRINTF_MAX bytes) and writes with window_puts. Returns 1, or 0
// when there is no memory (nothing written).
int window_printf(Window* wn, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes one character. Returns 1, or 0 when the position lies below the window.
int window_putc(int ch, Window* wn);
// Writes one cell that shows wide, a character CP866 lacks, instead of the code ch (wide 0:
// window_putc of ch). Returns what window_putc returns.
int window_put_wide(int ch, char32_t wide, Window* wn);
// Writes n copies of ch on from the position, row after row. Returns 1 when all were written,
// 0 when the bottom cut them short.
int window_repeat(int ch, int n, Window* wn);
// Blanks the window in its attribute; position (0,0).
void window_clear(Window* wn);
// Scrolls the contents n rows SCROLL_UP or SCROLL_DOWN (n 0: blank); the position follows
// the contents. Returns 1.
int window_scroll(int n, int dir, Window* wn);

// --- text lists ---
// An empty list of capacity slots. Returns 1, or 0 when no memory (no slots).
int text_list_init(TextList* list, int capacity, int line_width);
// Stores a copy of text in slot i (a longer text is first cut in place to line_width).
// Returns 1, -1 when cut, 0 when not stored (bad i, null text, no memory).
int text_list_set(char* text, int i, TextList* list);
// Releases every line. Returns 1.
int text_list_clear(TextList* list);
// Draws wn's list from line first on, one line a row, each row blanked to the right edge;
// opens a closed window first; rows below the last line are left alone.
void window_show_list(Window* wn);
