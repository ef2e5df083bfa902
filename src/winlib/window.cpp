// The adapter set-up, the cell routines, and the windows themselves: opening, closing,
// borders, frame modes, images, moving and placing; the hardware cursor.
//
// Video memory is the platform's array of cells, 80 a row and 25 rows (more on a taller
// display), a character byte then an attribute byte, row after row. A window is a rectangle
// of it, whose rows count from the origin its anchor names (the screen's top, the middle
// band's top, the bottom 25 rows' top). While a window is open its four
// rectangle fields describe the inside (within border and pads, inner = 1); while it is
// closed they describe the outside (inner = 0). Row and column 0 of the write position name
// the first cell of the present rectangle.
#include "winlib/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "winlib/cells.h"

WinlibState winlib;  // starts as winlib_reset leaves it (the record's own initial values)

// Logical attribute n: {monochrome, colour}. In the colour column entries 13 to 124 run
// through the backgrounds blue, black, green, cyan, red, magenta, brown and white, fourteen
// foregrounds each (entry 95 is 0x6E).
const uint8_t ATTR_TABLE[ATTR_COUNT][2] = {
    {0x07, 0x07}, {0x07, 0x17}, {0x70, 0x71}, {0x0F, 0x1F},  // 0
    {0x8F, 0x84}, {0x0F, 0x71}, {0x70, 0x04}, {0x0F, 0x9F},  // 4
    {0x0F, 0x13}, {0x70, 0x30}, {0x70, 0x71}, {0x00, 0x11},  // 8
    {0x70, 0x71}, {0x70, 0x10}, {0x07, 0x12}, {0x07, 0x13},  // 12
    {0x70, 0x14}, {0x70, 0x15}, {0x07, 0x16}, {0x07, 0x17},  // 16
    {0x0F, 0x18}, {0x0F, 0x1A}, {0x0F, 0x1B}, {0x0F, 0x1C},  // 20
    {0x0F, 0x1D}, {0x07, 0x1E}, {0x0F, 0x1F}, {0x07, 0x01},  // 24
    {0x07, 0x02}, {0x07, 0x03}, {0x07, 0x04}, {0x07, 0x05},  // 28
    {0x07, 0x06}, {0x07, 0x07}, {0x0F, 0x09}, {0x0F, 0x0A},  // 32
    {0x0F, 0x0B}, {0x0F, 0x0C}, {0x0F, 0x0D}, {0x07, 0x0E},  // 36
    {0x0F, 0x0F}, {0x70, 0x20}, {0x07, 0x21}, {0x07, 0x23},  // 40
    {0x07, 0x24}, {0x07, 0x25}, {0x07, 0x26}, {0x07, 0x27},  // 44
    {0x0F, 0x28}, {0x0F, 0x29}, {0x0F, 0x2B}, {0x0F, 0x2C},  // 48
    {0x0F, 0x2D}, {0x07, 0x2E}, {0x0F, 0x2F}, {0x70, 0x30},  // 52
    {0x07, 0x31}, {0x07, 0x32}, {0x07, 0x34}, {0x07, 0x35},  // 56
    {0x07, 0x36}, {0x07, 0x37}, {0x0F, 0x38}, {0x0F, 0x39},  // 60
    {0x0F, 0x3A}, {0x0F, 0x3C}, {0x0F, 0x3D}, {0x07, 0x3E},  // 64
    {0x0F, 0x3F}, {0x70, 0x40}, {0x07, 0x41}, {0x07, 0x42},  // 68
    {0x07, 0x43}, {0x07, 0x45}, {0x07, 0x46}, {0x07, 0x47},  // 72
    {0x0F, 0x48}, {0x0F, 0x49}, {0x0F, 0x4A}, {0x0F, 0x4B},  // 76
    {0x0F, 0x4D}, {0x07, 0x4E}, {0x0F, 0x4F}, {0x70, 0x50},  // 80
    {0x07, 0x51}, {0x07, 0x52}, {0x07, 0x53}, {0x07, 0x54},  // 84
    {0x07, 0x56}, {0x07, 0x57}, {0x0F, 0x58}, {0x0F, 0x59},  // 88
    {0x0F, 0x5A}, {0x0F, 0x5B}, {0x0F, 0x5C}, {0x07, 0x6E},  // 92
    {0x0F, 0x5F}, {0x70, 0x60}, {0x07, 0x61}, {0x07, 0x62},  // 96
    {0x07, 0x63}, {0x07, 0x64}, {0x07, 0x65}, {0x07, 0x67},  // 100
    {0x0F, 0x68}, {0x0F, 0x69}, {0x0F, 0x6A}, {0x0F, 0x6B},  // 104
    {0x0F, 0x6C}, {0x0F, 0x6D}, {0x0F, 0x6F}, {0x70, 0x70},  // 108
    {0x70, 0x71}, {0x70, 0x72}, {0x70, 0x73}, {0x70, 0x74},  // 112
    {0x70, 0x75}, {0x70, 0x76}, {0x70, 0x78}, {0x70, 0x79},  // 116
    {0x70, 0x7A}, {0x70, 0x7B}, {0x70, 0x7C}, {0x70, 0x7D},  // 120
    {0x70, 0x7E}, {0x8F, 0x8C},                              // 124
};

constexpr int ATTR_MONO = 0;          // column of ATTR_TABLE for monochrome adapters
constexpr int ATTR_COLOUR = 1;        // column for colour adapters
constexpr uint8_t ATTR_FALLBACK = 1;  // logical attribute used for numbers beyond the table

const FrameStyle frame_none = {{0, 0, 0, 0, 0, 0}};
const FrameStyle frame_blank = {{0x20, 0x20, 0x20, 0x20, 0x20, 0x20}};
const FrameStyle frame_shade = {{0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2}};
const FrameStyle frame_double = {{0xCD, 0xBA, 0xC9, 0xBB, 0xBC, 0xC8}};
const FrameStyle frame_single = {{0xC4, 0xB3, 0xDA, 0xBF, 0xD9, 0xC0}};

// Positions of the border characters in FrameStyle::ch.
constexpr int FRAME_HORIZONTAL = 0;
constexpr int FRAME_VERTICAL = 1;
constexpr int FRAME_TOP_LEFT = 2;
constexpr int FRAME_TOP_RIGHT = 3;
constexpr int FRAME_BOTTOM_RIGHT = 4;
constexpr int FRAME_BOTTOM_LEFT = 5;

namespace {

constexpr int WIDE_COLS = 80;
constexpr int NARROW_COLS = 40;  // modes 0 and 1
constexpr int16_t WIDE_PAGE = 4096;
constexpr int16_t NARROW_PAGE = 2048;
constexpr uint8_t MODE_BW40 = 0;
constexpr uint8_t MODE_CO40 = 1;
constexpr uint8_t MODE_BW80 = 2;

constexpr const char* LOCATION_FATAL = "The window element wn.location must be 0";

// Cursor shapes (first scan line high, last low), by kind: mode 7, other modes.
constexpr uint16_t SHAPE_MONO[4] = {0x0B0C, 0x030C, 0x070C, 0x0107};
constexpr uint16_t SHAPE_COLOUR[4] = {0x0607, 0x0007, 0x0407, 0x0003};
constexpr uint16_t SHAPE_TOP_EGA = 0x0004;

// Bytes of video memory cells may be written to: one display page, within the platform's
// array. The machine has one page, so a window's page selects nothing.
int video_limit() {
    return std::min<int>(winlib.page_size, VIDEO_BYTES);
}

// Rows a window's rectangle may reach, counted from its origin.
int window_rows_limit(const Window* wn) {
    return wn->anchor == WIN_ON_SCREEN ? winlib.screen_rows
                                       : std::min<int>(BAND_ROWS, winlib.screen_rows);
}

// Display page bytes for a screen of rows x cols cells: at least the classic page.
int32_t page_bytes(int rows, int cols, int32_t classic) {
    return std::max<int32_t>(classic, rows * cols * CELL_BYTES);
}

// Notes an open save_under window off the screen's own rows as the newest one kept.
void keep_window(Window* wn) {
    for (int i = 0; i < winlib.kept_count; ++i) {
        if (winlib.kept[i] == wn) {
            return;  // opened again while open: it keeps its place
        }
    }
    if (winlib.kept_count < WIN_KEPT_MAX) {
        winlib.kept[winlib.kept_count++] = wn;
    }
}

// Forgets a window that closed.
void forget_window(const Window* wn) {
    for (int i = 0; i < winlib.kept_count; ++i) {
        if (winlib.kept[i] == wn) {
            std::memmove(&winlib.kept[i], &winlib.kept[i + 1],
                         sizeof(Window*) * static_cast<size_t>(winlib.kept_count - i - 1));
            --winlib.kept_count;
            return;
        }
    }
}

// How many of n cells from offset fit before the end of video memory.
int run_length(int offset, int n) {
    if (n <= 0 || offset < 0 || winlib.video == nullptr) {
        return 0;
    }
    return std::min(n, (video_limit() - offset) / CELL_BYTES);
}

// Writes the fatal message on the last row, scrolls it up one line, and ends the program.
[[noreturn]] void location_fatal() {
    Window* fs = &winlib.full_screen;
    window_set_pos(winlib.screen_rows - 1, 0, fs);
    window_puts(LOCATION_FATAL, fs);
    window_puts("", fs);
    window_puts("\n", fs);
    window_puts("\n", fs);
    window_set_pos(winlib.screen_rows - 1, 0, fs);
    window_place_cursor(fs);
    platform_exit(1);
}

// Copies the window's present rectangle, row after row, into buf (rows x cols cells, then
// their overlay entries).
void read_rect(const Window* wn, uint8_t* buf, int rows, int cols) {
    uint8_t* wide = buf + rows * cols * CELL_BYTES;
    for (int r = 0; r < rows; ++r) {
        cells_read(cell_offset(wn, r, 0), buf + r * cols * CELL_BYTES,
                   wide + r * cols * CELL_WIDE_BYTES, cols);
    }
}

// Puts a kept rectangle of rows x cols cells back on the present rectangle, cut to its size.
void write_rect(const Window* wn, const uint8_t* buf, int rows, int cols) {
    int n = std::min(cols, window_width(wn));
    int h = std::min(rows, window_height(wn));
    const uint8_t* wide = buf + rows * cols * CELL_BYTES;
    for (int r = 0; r < h; ++r) {
        cells_write(cell_offset(wn, r, 0), buf + r * cols * CELL_BYTES,
                    wide + r * cols * CELL_WIDE_BYTES, n);
    }
}

// A new buffer holding the present rectangle's cells and overlay; null when there is no
// memory.
uint8_t* keep_rect(const Window* wn, int16_t* rows, int16_t* cols) {
    int h = std::max(window_height(wn), 0);
    int w = std::max(window_width(wn), 0);
    auto* buf = static_cast<uint8_t*>(std::calloc(
        static_cast<size_t>(h) * static_cast<size_t>(w) + 1, CELL_BYTES + CELL_WIDE_BYTES));
    if (buf == nullptr) {
        return nullptr;
    }
    read_rect(wn, buf, h, w);
    *rows = static_cast<int16_t>(h);
    *cols = static_cast<int16_t>(w);
    return buf;
}

// Draws the border, and the title into the top line, on the outside rectangle.
void draw_border(Window* wn) {
    int mode = wn->inner;
    window_frame_mode(0, wn);
    int h = window_height(wn);
    int w = window_width(wn);
    const uint8_t* ch = wn->frame->ch;
    uint8_t attr = window_physical_attr(wn, wn->frame_attr);
    // Top line, right column, left column, bottom line.
    cells_fill(cell_offset(wn, 0, 0), 1, ch[FRAME_TOP_LEFT], attr);
    cells_fill(cell_offset(wn, 0, 1), w - 2, ch[FRAME_HORIZONTAL], attr);
    cells_fill(cell_offset(wn, 0, w - 1), 1, ch[FRAME_TOP_RIGHT], attr);
    for (int r = 1; r < h - 1; ++r) {
        cells_fill(cell_offset(wn, r, w - 1), 1, ch[FRAME_VERTICAL], attr);
    }
    cells_fill(cell_offset(wn, h - 1, w - 1), 1, ch[FRAME_BOTTOM_RIGHT], attr);
    for (int r = 1; r < h - 1; ++r) {
        cells_fill(cell_offset(wn, r, 0), 1, ch[FRAME_VERTICAL], attr);
    }
    cells_fill(cell_offset(wn, h - 1, 0), 1, ch[FRAME_BOTTOM_LEFT], attr);
    cells_fill(cell_offset(wn, h - 1, 1), w - 2, ch[FRAME_HORIZONTAL], attr);
    // The title goes from column 1 into a span no longer than the line between the corners;
    // a longer title is cut by the span rule.
    if (wn->title != nullptr) {
        uint8_t saved_attr = wn->attr;
        int16_t saved_row = wn->row;
        int16_t saved_col = wn->col;
        wn->attr = wn->frame_attr;
        window_set_pos(0, 1, wn);
        int len = static_cast<int>(std::strlen(wn->title));
        window_write_span(wn, wn->title, std::min(len, w - 2));
        wn->attr = saved_attr;
        wn->row = saved_row;
        wn->col = saved_col;
    }
    window_frame_mode(mode, wn);
}

// Puts the cursor at a screen position through the full-screen window, whose write
// position stays as it was.
void place_cursor_on_screen(int row, int col) {
    Window* fs = &winlib.full_screen;
    int16_t saved_row = fs->row;
    int16_t saved_col = fs->col;
    window_set_pos(row, col, fs);
    window_place_cursor(fs);
    fs->row = saved_row;
    fs->col = saved_col;
}

}  // namespace

// --- cells ---

// Width of the present rectangle.
int window_width(const Window* wn) {
    return wn->right - wn->left + 1;
}

// Height of the present rectangle.
int window_height(const Window* wn) {
    return wn->bottom - wn->top + 1;
}

// True when the window has a border.
bool window_has_border(const Window* wn) {
    return wn->frame != nullptr && wn->frame->ch[FRAME_HORIZONTAL] != 0;
}

// Offset of the cell at (row, col) of the window, limited to the last cell of video memory.
int cell_offset(const Window* wn, int row, int col) {
    if (wn->location != 0) {
        location_fatal();
    }
    long offset = (static_cast<long>(window_row_origin(wn) + wn->top + row) * winlib.screen_cols +
                   wn->left + col) *
                  CELL_BYTES;
    offset = std::clamp<long>(offset, 0, video_limit() - CELL_BYTES);
    return static_cast<int>(offset);
}

// The overlay entries of n cells from a cell offset cleared: the cells show their codes.
static void clear_wide(int offset, int n) {
    if (n > 0 && winlib.wide != nullptr) {
        std::memset(winlib.wide + offset / CELL_BYTES, 0,
                    static_cast<size_t>(n) * sizeof(char32_t));
    }
}

// Writes n characters in one attribute.
void cells_text(int offset, const char* text, int n, uint8_t attr) {
    n = run_length(offset, n);
    uint8_t* cell = winlib.video + offset;
    for (int i = 0; i < n; ++i) {
        cell[i * CELL_BYTES] = static_cast<uint8_t>(text[i]);
        cell[i * CELL_BYTES + 1] = attr;
    }
    clear_wide(offset, n);
}

// Writes one character n times.
void cells_fill(int offset, int n, uint8_t ch, uint8_t attr) {
    n = run_length(offset, n);
    uint8_t* cell = winlib.video + offset;
    for (int i = 0; i < n; ++i) {
        cell[i * CELL_BYTES] = ch;
        cell[i * CELL_BYTES + 1] = attr;
    }
    clear_wide(offset, n);
}

// Writes n stored cells as they are, with their overlay entries.
void cells_write(int offset, const uint8_t* buf, const uint8_t* wide, int n) {
    n = run_length(offset, n);
    if (n > 0) {
        std::memcpy(winlib.video + offset, buf, static_cast<size_t>(n) * CELL_BYTES);
        if (winlib.wide != nullptr) {
            std::memcpy(winlib.wide + offset / CELL_BYTES, wide,
                        static_cast<size_t>(n) * CELL_WIDE_BYTES);
        }
    }
}

// Reads n cells and their overlay entries.
void cells_read(int offset, uint8_t* buf, uint8_t* wide, int n) {
    n = run_length(offset, n);
    if (n > 0) {
        std::memcpy(buf, winlib.video + offset, static_cast<size_t>(n) * CELL_BYTES);
        if (winlib.wide != nullptr) {
            std::memcpy(wide, winlib.wide + offset / CELL_BYTES,
                        static_cast<size_t>(n) * CELL_WIDE_BYTES);
        }
    }
}

// Moves n cells within video memory (backwards when the destination lies higher), the
// overlay with them.
void cells_move(int to_offset, int from_offset, int n) {
    n = std::min(run_length(to_offset, n), run_length(from_offset, n));
    if (n > 0) {
        std::memmove(winlib.video + to_offset, winlib.video + from_offset,
                     static_cast<size_t>(n) * CELL_BYTES);
        if (winlib.wide != nullptr) {
            std::memmove(winlib.wide + to_offset / CELL_BYTES,
                         winlib.wide + from_offset / CELL_BYTES,
                         static_cast<size_t>(n) * sizeof(char32_t));
        }
    }
}

// Sets the overlay entry of one cell.
void cells_wide(int offset, char32_t wide) {
    if (run_length(offset, 1) == 1 && winlib.wide != nullptr) {
        winlib.wide[offset / CELL_BYTES] = wide;
    }
}

// Blanks the present rectangle in one logical attribute; the write position is untouched.
void window_blank_rect(const Window* wn, uint8_t logical_attr) {
    uint8_t attr = window_physical_attr(wn, logical_attr);
    int w = window_width(wn);
    for (int r = 0; r < window_height(wn); ++r) {
        cells_fill(cell_offset(wn, r, 0), w, CELL_BLANK, attr);
    }
}

// The physical attribute the window writes for a logical one.
uint8_t window_physical_attr(const Window* wn, uint8_t logical) {
    if (logical >= ATTR_COUNT) {
        logical = ATTR_FALLBACK;
    }
    if (wn != nullptr && wn->attr_map != nullptr) {
        return wn->attr_map[logical];
    }
    return winlib.attr_table[logical];
}

// --- adapter ---

// Puts the library back to its start: not initialised, 25 x 80, list markers on.
void winlib_reset() {
    winlib = WinlibState{};
}

// Reads the adapter's mode, chooses the attribute column and the screen size, and sets up
// the full-screen window.
void display_init() {
    winlib.initialised = 1;
    winlib.display_mode = bios_video_mode();
    winlib.ega_active = bios_ega_active() ? 1 : 0;
    uint8_t mode = winlib.display_mode;
    int column = (mode == MODE_BW40 || mode == MODE_BW80 || mode == VIDEO_MODE_MONO) ? ATTR_MONO
                                                                                     : ATTR_COLOUR;
    for (int n = 0; n < ATTR_COUNT; ++n) {
        winlib.attr_table[n] = ATTR_TABLE[n][column];
    }
    winlib.screen_rows = static_cast<int16_t>(bios_video_rows());
    winlib.video = video_base();
    winlib.wide = video_wide_base();
    if (mode == MODE_BW40 || mode == MODE_CO40) {
        winlib.screen_cols = NARROW_COLS;
        winlib.page_size = page_bytes(winlib.screen_rows, NARROW_COLS, NARROW_PAGE);
    } else {
        winlib.screen_cols = WIDE_COLS;
        winlib.page_size = page_bytes(winlib.screen_rows, WIDE_COLS, WIDE_PAGE);
    }
    window_init(&winlib.full_screen, 0, winlib.screen_rows - 1, 0, winlib.screen_cols - 1, 0, 0,
                &frame_none);
    winlib.full_screen.anchor = WIN_ON_SCREEN;
    winlib.full_screen.attr = 0;
    winlib.back_attr = 0;
}

int window_row_origin(const Window* wn) {
    int extra = std::max(winlib.screen_rows - BAND_ROWS, 0);
    switch (wn->anchor) {
        case WIN_ON_BAND:
            return extra / 2;
        case WIN_ON_BOTTOM:
            return extra;
        default:
            return 0;
    }
}

void display_resize(void (*redraw_screen)()) {
    display_ensure();
    int kept = winlib.kept_count;
    Window* windows[WIN_KEPT_MAX];
    uint8_t* looks[WIN_KEPT_MAX] = {};
    int16_t look_rows[WIN_KEPT_MAX] = {};
    int16_t look_cols[WIN_KEPT_MAX] = {};
    int origins[WIN_KEPT_MAX];
    std::memcpy(windows, winlib.kept, sizeof(Window*) * static_cast<size_t>(kept));
    int cursor_row = 0;
    int cursor_col = 0;
    cursor_get(&cursor_row, &cursor_col, 0);
    uint16_t shape = bios_get_cursor_shape();  // the redraw beneath may set its own
    bool hidden = cursor_row >= winlib.screen_rows;
    int saved_row = winlib.saved_cursor_row;
    int saved_col = winlib.saved_cursor_col;
    // The box a screen position lies in (the newest that covers it), or -1.
    auto box_at = [&](int row, int col) {
        for (int i = kept - 1; i >= 0; --i) {
            const Window* w = windows[i];
            int mode = w->inner;
            window_frame_mode(0, windows[i]);
            int origin = window_row_origin(w);
            bool inside = row >= origin + w->top && row <= origin + w->bottom && col >= w->left &&
                          col <= w->right;
            window_frame_mode(mode, windows[i]);
            if (inside) {
                return i;
            }
        }
        return -1;
    };
    int cursor_box = box_at(hidden ? saved_row : cursor_row, hidden ? saved_col : cursor_col);

    // Newest first, each box's look is kept and what lay under it put back: the screen
    // beneath them all is left, at the old size.
    for (int i = kept - 1; i >= 0; --i) {
        Window* w = windows[i];
        int mode = w->inner;
        window_frame_mode(0, w);
        looks[i] = keep_rect(w, &look_rows[i], &look_cols[i]);
        if (w->under != nullptr) {
            write_rect(w, w->under, w->under_rows, w->under_cols);
        }
        origins[i] = window_row_origin(w);
        window_frame_mode(mode, w);
    }

    winlib.screen_rows = static_cast<int16_t>(bios_video_rows());
    winlib.page_size = page_bytes(winlib.screen_rows, winlib.screen_cols,
                                  winlib.screen_cols == NARROW_COLS ? NARROW_PAGE : WIDE_PAGE);
    winlib.full_screen.bottom = static_cast<int16_t>(winlib.screen_rows - 1);
    if (redraw_screen != nullptr) {
        redraw_screen();
    }
    int base_row = 0;
    int base_col = 0;
    cursor_get(&base_row, &base_col, 0);

    // Oldest first, each box takes what now lies under its new place and is drawn there.
    for (int i = 0; i < kept; ++i) {
        Window* w = windows[i];
        int mode = w->inner;
        window_frame_mode(0, w);
        int16_t rows = 0;
        int16_t cols = 0;
        uint8_t* under = keep_rect(w, &rows, &cols);
        if (under != nullptr) {
            std::free(w->under);
            w->under = under;
            w->under_rows = rows;
            w->under_cols = cols;
        }
        if (looks[i] != nullptr) {
            write_rect(w, looks[i], look_rows[i], look_cols[i]);
            std::free(looks[i]);
        }
        window_frame_mode(mode, w);
    }

    // The cursor: in a box it moves with the box; otherwise it stays where the screen beneath
    // put it. A hidden one is hidden again, to come back at its new place.
    int row = base_row;
    int col = base_col;
    if (cursor_box >= 0) {
        int shift = window_row_origin(windows[cursor_box]) - origins[cursor_box];
        row = (hidden ? saved_row : cursor_row) + shift;
        col = hidden ? saved_col : cursor_col;
    } else if (hidden && base_row >= winlib.screen_rows) {
        row = saved_row < winlib.screen_rows ? saved_row : 0;  // the screen beneath hid it too
        col = saved_col;
    }
    place_cursor_on_screen(row, col);
    if (hidden) {
        cursor_hide();
    }
    bios_set_cursor_shape(shape);
}

// Runs display_init the first time only.
void display_ensure() {
    if (!winlib.initialised) {
        display_init();
    }
}

// --- windows ---

// Fills every field of a closed window; the rectangle is kept on the screen; draws nothing.
void window_init(Window* wn, int top, int bottom, int left, int right, int pad_left, int pad_right,
                 const FrameStyle* frame) {
    std::memset(wn, 0, sizeof *wn);
    wn->top = static_cast<int16_t>(std::max(top, 0));
    wn->bottom = static_cast<int16_t>(std::min<int>(bottom, winlib.screen_rows - 1));
    wn->left = static_cast<int16_t>(std::max(left, 0));
    wn->right = static_cast<int16_t>(std::min<int>(right, winlib.screen_cols - 1));
    wn->attr = 1;
    wn->options = WIN_WRAP;
    wn->scroll_lines = 1;
    wn->pad_left = static_cast<int16_t>(pad_left);
    wn->pad_right = static_cast<int16_t>(pad_right);
    wn->frame = frame;
    wn->frame_attr = 1;
}

// Shows the window: keeps what is under it if asked, blanks it, draws the border; ends open,
// at (0,0) of the inside. Returns 1, or 0 when refused (nothing drawn).
int window_open(Window* wn) {
    display_ensure();
    window_frame_mode(0, wn);
    if (wn->top < 0 || wn->bottom < 0 || wn->left < 0 || wn->right < 0) {
        return 0;
    }
    wn->right = static_cast<int16_t>(std::min<int>(wn->right, winlib.screen_cols - 1));
    wn->bottom = static_cast<int16_t>(std::min<int>(wn->bottom, window_rows_limit(wn) - 1));
    int b = window_has_border(wn) ? 2 : 0;
    if (wn->right - wn->left - wn->pad_left - wn->pad_right < b || wn->bottom - wn->top < b) {
        return 0;
    }
    if (wn->save_under) {
        // A window opened again while open keeps its present look as what lies under it.
        int16_t rows = 0;
        int16_t cols = 0;
        uint8_t* under = keep_rect(wn, &rows, &cols);
        if (under == nullptr) {
            return 0;
        }
        std::free(wn->under);
        wn->under = under;
        wn->under_rows = rows;
        wn->under_cols = cols;
        if (wn->anchor != WIN_ON_SCREEN) {
            keep_window(wn);
        }
    }
    window_blank_rect(wn, wn->attr);
    window_set_pos(0, 0, wn);
    if (window_has_border(wn)) {
        draw_border(wn);
    }
    window_frame_mode(1, wn);
    window_set_pos(0, 0, wn);
    return 1;
}

// Takes the window off the screen: puts back what was under it, or blanks it in back_attr.
// Returns WIN_DONE, or WIN_FAILED when a save_under window has nothing kept (nothing drawn).
WinResult window_close(Window* wn) {
    display_ensure();
    window_frame_mode(0, wn);
    if (wn->save_under) {
        if (wn->under == nullptr) {
            return WIN_FAILED;
        }
        forget_window(wn);
        write_rect(wn, wn->under, wn->under_rows, wn->under_cols);
        std::free(wn->under);
        wn->under = nullptr;
        window_set_pos(0, 0, wn);
        return WIN_DONE;
    }
    window_blank_rect(wn, winlib.back_attr);
    window_set_pos(0, 0, wn);
    return WIN_DONE;
}

// Switches the rectangle fields between the outside (0) and the inside (1) of border and
// pads; the write position is untouched. Returns 1, or -1 for another mode.
int window_frame_mode(int mode, Window* wn) {
    if (mode != 0 && mode != 1) {
        return -1;
    }
    if (mode == wn->inner) {
        return 1;
    }
    int step = mode == 1 ? 1 : -1;
    int border = window_has_border(wn) ? 1 : 0;
    wn->top = static_cast<int16_t>(wn->top + step * border);
    wn->bottom = static_cast<int16_t>(wn->bottom - step * border);
    wn->left = static_cast<int16_t>(wn->left + step * (border + wn->pad_left));
    wn->right = static_cast<int16_t>(wn->right - step * (border + wn->pad_right));
    wn->inner = static_cast<uint8_t>(mode);
    return 1;
}

// Keeps the outside rectangle's present look in image. Returns WIN_DONE, or WIN_FAILED when
// no memory.
WinResult window_save_image(Window* wn) {
    display_ensure();
    int mode = wn->inner;
    window_frame_mode(0, wn);
    int16_t rows = 0;
    int16_t cols = 0;
    uint8_t* image = keep_rect(wn, &rows, &cols);
    window_frame_mode(mode, wn);
    if (image == nullptr) {
        return WIN_FAILED;
    }
    std::free(wn->image);  // an image not restored before is given up
    wn->image = image;
    wn->image_rows = rows;
    wn->image_cols = cols;
    return WIN_DONE;
}

// Draws the kept image back on the outside rectangle and releases it. Returns WIN_DONE, or
// WIN_FAILED when there is no image.
WinResult window_restore_image(Window* wn) {
    if (wn->image == nullptr) {
        return WIN_FAILED;
    }
    display_ensure();
    int mode = wn->inner;
    window_frame_mode(0, wn);
    write_rect(wn, wn->image, wn->image_rows, wn->image_cols);
    window_frame_mode(mode, wn);
    std::free(wn->image);
    wn->image = nullptr;
    return WIN_DONE;
}

// Moves the window with its look to a new top-left corner; the old place gets back what was
// under it. Returns WIN_DONE, or WIN_FAILED when memory runs out.
WinResult window_move(int top, int left, Window* wn) {
    display_ensure();
    int mode = wn->inner;
    int16_t row = wn->row;
    int16_t col = wn->col;
    window_frame_mode(0, wn);
    if (window_save_image(wn) != WIN_DONE) {
        window_frame_mode(mode, wn);
        return WIN_FAILED;
    }
    window_close(wn);
    window_place(top, left, wn);
    if (wn->save_under) {
        int16_t rows = 0;
        int16_t cols = 0;
        uint8_t* under = keep_rect(wn, &rows, &cols);
        if (under == nullptr) {
            // The window has left its old place and is not drawn at the new one.
            std::free(wn->image);
            wn->image = nullptr;
            return WIN_FAILED;
        }
        std::free(wn->under);
        wn->under = under;
        wn->under_rows = rows;
        wn->under_cols = cols;
        if (wn->anchor != WIN_ON_SCREEN) {
            keep_window(wn);
        }
    }
    window_restore_image(wn);
    window_frame_mode(mode, wn);
    wn->row = row;
    wn->col = col;
    return WIN_DONE;
}

// Sets the outside rectangle's top-left corner, keeping its size and pushing it back onto
// the screen at the right and the bottom; draws nothing.
void window_place(int top, int left, Window* wn) {
    int mode = wn->inner;
    window_frame_mode(0, wn);
    int dh = wn->bottom - wn->top;
    int dw = wn->right - wn->left;
    top = std::max(top, 0);
    left = std::max(left, 0);
    wn->right = static_cast<int16_t>(std::min<int>(left + dw, winlib.screen_cols - 1));
    wn->left = static_cast<int16_t>(wn->right - dw);
    wn->bottom = static_cast<int16_t>(std::min<int>(top + dh, window_rows_limit(wn) - 1));
    wn->top = static_cast<int16_t>(wn->bottom - dh);
    window_frame_mode(mode, wn);
}

// --- hardware cursor ---

// The hardware cursor's screen position (the machine has one page).
void cursor_get(int* row, int* col, int page) {
    (void)page;
    bios_get_cursor_pos(row, col);
}

// Puts the hardware cursor at the window's write position.
void window_place_cursor(Window* wn) {
    bios_set_cursor_pos(window_row_origin(wn) + wn->top + wn->row, wn->left + wn->col);
}

// Sets the write position and puts the hardware cursor there.
void window_goto(int row, int col, Window* wn) {
    window_set_pos(row, col, wn);
    window_place_cursor(wn);
}

// Records the cursor position and moves the cursor one row below the screen.
void cursor_hide() {
    display_ensure();
    int row = 0;
    int col = 0;
    cursor_get(&row, &col, 0);
    winlib.saved_cursor_row = static_cast<int16_t>(row);
    winlib.saved_cursor_col = static_cast<int16_t>(col);
    place_cursor_on_screen(winlib.screen_rows, 0);
}

// Puts the cursor back where cursor_hide found it.
void cursor_show() {
    display_ensure();
    place_cursor_on_screen(winlib.saved_cursor_row, winlib.saved_cursor_col);
}

// Sets the cursor's shape: CURSOR_LINE (also for unknown kinds), _BLOCK, _HALF or _TOP.
void cursor_shape(int kind) {
    display_ensure();
    if (kind < CURSOR_LINE || kind > CURSOR_TOP) {
        kind = CURSOR_LINE;
    }
    uint16_t shape;
    if (winlib.display_mode == VIDEO_MODE_MONO) {
        shape = SHAPE_MONO[kind];
    } else if (kind == CURSOR_TOP && winlib.ega_active) {
        shape = SHAPE_TOP_EGA;
    } else {
        shape = SHAPE_COLOUR[kind];
    }
    bios_set_cursor_shape(shape);
}
