// Page display: the data rows (nineteen on the classic screen), the block highlight, the cursor
// overlays, the position percentage, the column markers and the header's file name.
//
// Every byte drawn comes from the page buffer; the commands that move the view make sure
// the page holds every byte of the screen before they ask for a redraw.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "store/store.h"
#include "ui/ui.h"
#include "view/view.h"
#include "view/widths.h"
#include "winlib/window.h"

static_assert(ROW_ADDRESS_WIDTH == COL_HEX, "the address column ends where the hex field begins");

namespace {

bool hex_numbering() {
    return (store.current->flags & FLAG_HEX_NUMBERING) != 0;
}

// True when the byte at address a lies inside the block.
bool in_block(uint64_t a) {
    const BlockState* b = store.current_block;
    return b->length != 0 && a >= b->start && a - b->start < b->length;
}

// Writes the whole address column of a line (columns 0-11) at the data window's write
// position, so that no digit of a longer address drawn there before stays.
void write_address(uint64_t address) {
    char text[ROW_ADDRESS_WIDTH + 1];
    format_row_address(address, hex_numbering(), text);
    window_puts(text, &app.data_window);
}

// Moves an open overlay or marker to (top, left), or opens a closed one there.
void place_small_window(Window* w, int top, int left) {
    if (w->inner) {
        window_move(top, left, w);
    } else {
        window_place(top, left, w);
        window_open(w);
    }
}

// The rows of the block on the screen, redrawn after the block is kept or removed; with
// own_overlays the cursor overlays are closed around the drawing here.
void draw_block_rows(int keep, bool own_overlays) {
    FileSlot* s = store.current;
    BlockState* b = store.current_block;
    uint64_t start = b->start;
    uint64_t end = start + b->length;
    uint64_t top = s->top_line * LINE_BYTES;
    uint64_t bottom = (s->top_line + data_rows()) * LINE_BYTES;
    if (bottom <= start || end < top) {
        if (!keep) {
            *b = BlockState{};
        }
        return;
    }
    if (own_overlays) {
        close_cursor_overlays();
        cursor_hide();
    }
    int first = top > start ? 0 : static_cast<int>((start - top) / LINE_BYTES);
    // The last row is the one holding the address just past the block's last byte.
    int last = end >= bottom ? last_data_row() : static_cast<int>((end - top) / LINE_BYTES);
    if (!keep) {
        *b = BlockState{};
    }
    for (int r = first; r <= last; ++r) {
        draw_row(r);
    }
    if (own_overlays) {
        cursor_show();
        open_cursor_overlays();
    }
}

// The file name for header row 0: what fits of it, the tail of a long path behind "...";
// a line feed in a name would break the row and shows as the control mark.
void header_name_text(const char* name, int avail, char* out) {
    size_t n = strlen(name);
    size_t room = avail > 0 ? static_cast<size_t>(avail) : 0;
    size_t o = 0;
    const char* from = name;
    if (n > room) {
        const char* dots = "...";
        size_t d = room < 3 ? room : 3;
        memcpy(out, dots, d);
        o = d;
        from = name + (n - (room - d));
    }
    for (; *from != 0 && o < room; ++from) {
        out[o++] = *from == '\n' ? static_cast<char>(CONTROL_MARK) : *from;
    }
    out[o] = 0;
}

// A view kept for a file that has since become shorter may lie past its end; it is brought
// back within the file. Returns true when the page must be placed anew (not just re-read).
bool fit_view_to_file() {
    FileSlot* s = store.current;
    uint64_t max_top = s->line_count > data_rows() ? s->line_count - data_rows() : 0;
    uint64_t line = s->top_line + s->cursor_row;
    uint64_t address = line * LINE_BYTES + s->cursor_col;
    bool view_fits = s->top_line <= max_top && s->cursor_row <= last_data_row() &&
                     s->cursor_col < LINE_BYTES && line < s->line_count && address <= s->length;
    if (!view_fits) {
        uint64_t a = address <= s->length ? address : s->length;
        place_cursor_at(a);
    }
    uint64_t page_end = s->page_base + store.page_length;
    uint64_t top = s->top_line * LINE_BYTES;
    uint64_t screen_end = (s->top_line + data_rows()) * LINE_BYTES;
    if (screen_end > s->length) {
        screen_end = s->length;
    }
    bool page_fits = page_end <= s->length && s->page_base <= top && screen_end <= page_end;
    return !view_fits || !page_fits;
}

// The bytes of the line from address first on that lie inside the file (0 to 16).
int line_byte_count(uint64_t first, uint64_t length) {
    if (first >= length) {
        return 0;
    }
    return length - first < LINE_BYTES ? static_cast<int>(length - first) : LINE_BYTES;
}

// True when the page holds every byte of display line L (a line past the page is left blank
// rather than shown with bytes the page does not have).
bool page_holds_line(uint64_t line) {
    FileSlot* s = store.current;
    uint64_t first = line * LINE_BYTES;
    uint64_t end = first + LINE_BYTES < s->length ? first + LINE_BYTES : s->length;
    uint64_t page_end = s->page_base + store.page_length;
    return first >= end || (first >= s->page_base && end <= page_end);
}

}  // namespace

int data_rows_for_screen() {
    int rows = winlib.screen_rows - FIXED_ROWS;
    int page_rows = (static_cast<int>(store.page_capacity) - PAGE_SPARE_BYTES) / LINE_BYTES;
    if (rows > page_rows) {
        rows = page_rows;
    }
    return rows > SCREEN_LINES ? rows : SCREEN_LINES;
}

bool view_follow_size(bool may_place_page) {
    int rows = data_rows_for_screen();
    store.screen_lines = static_cast<uint16_t>(rows == SCREEN_LINES ? 0 : rows);
    FileSlot* s = store.current;
    if (s == nullptr || s->state == SLOT_FREE) {
        return true;
    }
    // The cursor's line stays on the screen ...
    if (s->cursor_row > last_data_row()) {
        s->top_line += s->cursor_row - last_data_row();
        s->cursor_row = last_data_row();
    }
    // ... and the screen shows no less than the last screenful of the file.
    uint64_t max_top = s->line_count > data_rows() ? s->line_count - data_rows() : 0;
    if (s->top_line > max_top) {
        uint64_t d = s->top_line - max_top;
        s->top_line = max_top;
        s->cursor_row = static_cast<uint16_t>(s->cursor_row + d);
    }
    uint64_t top = s->top_line * LINE_BYTES;
    uint64_t screen_end = (s->top_line + data_rows()) * LINE_BYTES;
    if (screen_end > s->length) {
        screen_end = s->length;
    }
    uint64_t page_end = s->page_base + store.page_length;
    bool held = top >= s->page_base && screen_end <= page_end;
    if (!held && may_place_page && write_back_page()) {
        place_page(PLACE_FORWARD);
        held = true;
    }
    return held;
}

// Appends one field of line text at out[n]: the bytes from address first on as hex pairs
// ("%02X ") or as characters, ending with the end-of-file mark on the end-of-file position.
// Returns the new length.
static int format_line_field(uint64_t first, bool hex, uint64_t length, char* out, int n) {
    CharsetCell cells[LINE_BYTES];
    if (!hex) {
        field_cells(first, line_byte_count(first, length), cells);
    }
    for (int i = 0; i < LINE_BYTES; ++i) {
        uint64_t a = first + static_cast<uint64_t>(i);
        if (a >= length) {
            if (a == length) {
                out[n++] = static_cast<char>(EOF_MARK);
            }
            break;
        }
        uint8_t byte = page_byte(a);
        if (hex) {
            n += snprintf(out + n, static_cast<size_t>(LINE_TEXT_SIZE - n), "%02X ", byte);
        } else {
            out[n++] = static_cast<char>(cells[i].code);  // a wide one is drawn afterwards
        }
    }
    return n;
}

void format_line(uint64_t line, char* out) {
    FileSlot* s = store.current;
    uint64_t first = line * LINE_BYTES;
    // The address column ends before the hex field whatever the address's width.
    format_row_address(first, hex_numbering(), out);
    int n = format_line_field(first, true, s->length, out, ROW_ADDRESS_WIDTH);
    while (n < COL_CHAR) {
        out[n++] = ' ';
    }
    n = format_line_field(first, false, s->length, out, n);
    out[n] = 0;
}

void draw_page() {
    FileSlot* s = store.current;
    cursor_hide();
    close_cursor_overlays();
    app.data_window.attr = ATTR_DATA;
    // Rows below the end-of-file line must come out blank.
    if (s->line_count < data_rows()) {
        window_clear(&app.data_window);
        text_list_clear(&app.line_list);
    }
    uint64_t rows = s->line_count < data_rows() ? s->line_count : data_rows();
    char text[LINE_TEXT_SIZE];
    for (uint64_t i = 0; i < rows; ++i) {
        if (page_holds_line(s->top_line + i)) {
            format_line(s->top_line + i, text);
        } else {
            text[0] = 0;
        }
        text_list_set(text, static_cast<int>(i), &app.line_list);
    }
    app.data_window.list = &app.line_list;
    window_show_list(&app.data_window);
    // The text list holds CP866 codes only: the cells that show another character get it now.
    for (uint64_t i = 0; i < rows; ++i) {
        uint64_t first = (s->top_line + i) * LINE_BYTES;
        int count = line_byte_count(first, s->length);
        CharsetCell cells[LINE_BYTES];
        field_cells(first, count, cells);
        for (int c = 0; c < count; ++c) {
            if (cells[c].wide != 0) {
                window_set_pos(static_cast<int>(i), char_column(c), &app.data_window);
                window_put_wide(cells[c].code, cells[c].wide, &app.data_window);
            }
        }
    }
    if (store.current_block->length != 0) {
        draw_block_rows(1, false);
    }
    open_cursor_overlays();
    cursor_show();
}

// Writes one field of a data row from column col: the bytes of the line from address first
// on, each in the block or the normal attribute, as hex pairs ("%02X ") in the hex field or
// as characters in the character field, ending with the end-of-file mark on the end-of-file
// position. The blanks between the fields are not written.
static void draw_row_field(uint64_t first, int col, int r, uint64_t length) {
    Window* w = &app.data_window;
    window_set_pos(r, col, w);
    CharsetCell cells[LINE_BYTES];
    if (col != COL_HEX) {
        field_cells(first, line_byte_count(first, length), cells);
    }
    for (int i = 0; i < LINE_BYTES; ++i) {
        uint64_t a = first + static_cast<uint64_t>(i);
        if (a >= length) {
            if (a == length) {
                w->attr = ATTR_DATA;
                window_putc(EOF_MARK, w);
            }
            break;
        }
        w->attr = in_block(a) ? ATTR_BLOCK : ATTR_DATA;
        if (col == COL_HEX) {
            window_printf(w, "%02X ", page_byte(a));
        } else {
            window_put_wide(cells[i].code, cells[i].wide, w);
        }
    }
}

void draw_row(int r) {
    FileSlot* s = store.current;
    if (r < 0 || r > last_data_row()) {
        return;
    }
    uint64_t line = s->top_line + static_cast<uint64_t>(r);
    if (line >= s->line_count || !page_holds_line(line)) {
        return;  // below the end-of-file line (or past the page): the row stays blank
    }
    uint64_t first = line * LINE_BYTES;
    Window* w = &app.data_window;
    w->attr = ATTR_DATA;
    window_set_pos(r, 0, w);
    write_address(first);

    draw_row_field(first, COL_HEX, r, s->length);
    draw_row_field(first, COL_CHAR, r, s->length);
    w->attr = ATTR_DATA;
}

void redraw_block_rows(int keep) {
    draw_block_rows(keep, true);
}

namespace {

// Header row 0: the file's name, with the rest of the row blanked.
void show_header_name() {
    Window* header = &app.header_window;
    char name[LINE_TEXT_SIZE];
    int width = header->right - header->left + 1;
    char shown[NAME_MAX_LEN + 1];  // the name in CP866: never longer than on the disk
    name_to_screen(store.current->name, shown, sizeof shown);
    header_name_text(shown, width - HEADER_NAME_COL, name);
    header->options = static_cast<uint16_t>(header->options & ~WIN_NOPAD);
    window_write_at(0, HEADER_NAME_COL, name, header);
    header->options = static_cast<uint16_t>(header->options | WIN_NOPAD);
}

// The header's numbering letter ending "Адpес ш" / "Адpес д".
void show_numbering_letter() {
    window_write_at(HEADER_NUMBERING_ROW, HEADER_NUMBERING_COL, hex_numbering() ? CP("ш") : CP("д"),
                    &app.header_window);
}

}  // namespace

void show_loaded_file() {
    show_header_name();
    if (fit_view_to_file()) {
        place_page(PLACE_FORWARD);
    } else {
        // A failed read shows zeros and leaves io_failed set for the main loop to tell.
        (void)transfer_page(TRANSFER_READ);
    }
    clamp_block();
    show_block_status();
    show_position();
    show_numbering_letter();
    show_charset_name();

    open_cursor_overlays();
    cursor_show();
    draw_page();
    show_cursor();
}

void show_view_again() {
    show_header_name();
    show_block_status();
    show_numbering_letter();
    show_charset_name();
    draw_page();
}

void show_cursor() {
    FileSlot* s = store.current;
    int row = DATA_TOP_ROW + s->cursor_row;
    place_small_window(&app.hex_cursor_window, row, hex_column(s->cursor_col, 0));
    place_small_window(&app.char_cursor_window, row, char_column(s->cursor_col));

    uint64_t a = cursor_address();
    bool at_end = a >= s->length;
    uint8_t byte = at_end ? 0 : page_byte(a);
    window_set_pos(0, 0, &app.hex_cursor_window);
    if (at_end) {
        window_printf(&app.hex_cursor_window, "%c ", EOF_MARK);
    } else {
        window_printf(&app.hex_cursor_window, "%02X", byte);
    }
    window_set_pos(0, 0, &app.char_cursor_window);
    CharsetCell cell = {EOF_MARK, 0};
    if (!at_end) {
        field_cells(a, 1, &cell);
    }
    window_put_wide(cell.code, cell.wide, &app.char_cursor_window);

    if (s->flags & FLAG_HEX_FIELD) {
        window_goto(0, (s->flags & FLAG_HIGH_NIBBLE) ? 0 : 1, &app.hex_cursor_window);
        cursor_shape(CURSOR_BLOCK);
    } else {
        window_goto(0, 0, &app.char_cursor_window);
        cursor_shape(CURSOR_LINE);
    }
    show_position();
    show_column_markers();
}

void show_position() {
    FileSlot* s = store.current;
    uint64_t line = s->top_line + s->cursor_row;
    uint64_t count = s->line_count != 0 ? s->line_count : 1;
    // Worked out exactly: the end-of-file line gives 100, a whole percentage is never one less.
    unsigned percent = position_percent(line, count);
    // A row address cut short is shown whole for the cursor's line on the same header row.
    char full[HEADER_ADDRESS_WIDTH + 1];
    format_header_address(cursor_address(), hex_numbering(), full);
    window_write_at(HEADER_POSITION_ROW, HEADER_ADDRESS_COL, full, &app.header_window);
    window_set_pos(HEADER_POSITION_ROW, HEADER_POSITION_COL, &app.header_window);
    window_printf(&app.header_window, "%3u ", percent);
    window_putc('%', &app.header_window);
}

void show_column_markers() {
    FileSlot* s = store.current;
    int digit = (s->flags & FLAG_HIGH_NIBBLE) ? 0 : 1;
    place_small_window(&app.hex_marker, marker_row(), hex_column(s->cursor_col, digit));
    place_small_window(&app.char_marker, marker_row(), char_column(s->cursor_col));
    window_set_pos(0, 0, &app.hex_marker);
    window_printf(&app.hex_marker, "%1X", static_cast<unsigned>(s->cursor_col));
    window_set_pos(0, 0, &app.char_marker);
    window_printf(&app.char_marker, "%1X", static_cast<unsigned>(s->cursor_col));
}

void mark_cursor_byte(int on) {
    close_cursor_overlays();
    draw_cursor_byte(on ? ATTR_BLOCK : ATTR_DATA);
    open_cursor_overlays();
}

void draw_cursor_byte(uint8_t attr) {
    FileSlot* s = store.current;
    uint64_t a = cursor_address();
    if (a >= s->length) {
        return;  // the end-of-file position holds no byte
    }
    uint8_t byte = page_byte(a);
    Window* w = &app.data_window;
    w->attr = attr;
    window_set_pos(s->cursor_row, hex_column(s->cursor_col, 0), w);
    window_printf(w, "%02X ", byte);
    window_set_pos(s->cursor_row, char_column(s->cursor_col), w);
    CharsetCell cell;
    field_cells(a, 1, &cell);
    window_put_wide(cell.code, cell.wide, w);
    w->attr = ATTR_DATA;
}
