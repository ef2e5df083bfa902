// Cursor movement and scrolling: the ten movement keys, the page kept around the screen,
// the view of a newly loaded file.
//
// Invariants every command keeps:
//   0 <= top_line <= max(0, line_count - data_rows());  cursor_row 0..last_data_row() (0..18
//   on the classic screen), cursor_col 0..15;
//   top_line + cursor_row <= last line;  cursor address <= length (length - 1 while marking);
//   every byte on the screen lies in the page.
// While a block is being marked every move reports its distance to the block, which
// grows or shrinks with it.

#include <cstdint>

#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "store/store.h"
#include "ui/ui.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

bool marking() {
    return store.current_block->phase == BLOCK_MARKING;
}

uint64_t current_line() {
    return store.current->top_line + store.current->cursor_row;
}

uint64_t last_line() {
    return store.current->line_count - 1;
}

// Column of the end-of-file position on the last line.
uint16_t eof_column() {
    return static_cast<uint16_t>(store.current->length % LINE_BYTES);
}

void set_high_nibble() {
    store.current->flags |= FLAG_HIGH_NIBBLE;
}

void clear_high_nibble() {
    store.current->flags = static_cast<uint8_t>(store.current->flags & ~FLAG_HIGH_NIBBLE);
}

// While marking: resizes the block by the distance the cursor moved from old_address.
void report_move(uint64_t old_address, uint8_t toward_start) {
    if (!marking()) {
        return;
    }
    uint64_t now = cursor_address();
    uint64_t distance = now >= old_address ? now - old_address : old_address - now;
    track_block_movement(distance, toward_start);
}

// Redraws data rows from..to (either order) with the cursor overlays closed.
void draw_rows(int from, int to) {
    if (from > to) {
        int t = from;
        from = to;
        to = t;
    }
    close_cursor_overlays();
    for (int r = from; r <= to; ++r) {
        draw_row(r);
    }
    open_cursor_overlays();
}

// Scrolls the data rows by one in dir and draws the row that came in.
void scroll_one_row(int dir, int new_row) {
    close_cursor_overlays();
    window_scroll(1, dir, &app.data_window);
    draw_row(new_row);
    open_cursor_overlays();
}

// Writes the page back when it holds changes, then places it anew around the cursor; false
// when the write-back failed (the page is left as it is).
bool move_page(PlaceDirection direction) {
    if (!write_back_page()) {
        return false;
    }
    place_page(direction);
    return true;
}

}  // namespace

void move_right() {
    FileSlot* s = store.current;
    uint64_t a = cursor_address();
    // First digit of a hex pair: on to the second digit of the same byte.
    if ((s->flags & FLAG_HEX_FIELD) && (s->flags & FLAG_HIGH_NIBBLE)) {
        if (a < s->length) {
            clear_high_nibble();
            window_goto(0, 1, &app.hex_cursor_window);
            show_column_markers();
        }
        return;
    }
    if (a >= s->length) {
        return;
    }
    if (s->cursor_col == LINE_BYTES - 1) {
        move_down(true);
        return;
    }
    if (marking()) {
        if (!block_step_right()) {
            return;  // refused with a beep: the block would take in the end-of-file position
        }
    } else {
        s->cursor_col += 1;
    }
    set_high_nibble();
}

void move_left() {
    FileSlot* s = store.current;
    // Second digit of a hex pair: back to the first digit of the same byte.
    if ((s->flags & FLAG_HEX_FIELD) && !(s->flags & FLAG_HIGH_NIBBLE)) {
        set_high_nibble();
        window_goto(0, 0, &app.hex_cursor_window);
        show_column_markers();
        return;
    }
    if (cursor_address() == 0) {
        return;
    }
    if (s->cursor_col == 0) {
        move_up(true);
        return;
    }
    if (marking()) {
        block_step_left();
    } else {
        s->cursor_col -= 1;
    }
    clear_high_nibble();  // the second digit of the byte to the left
}

void move_down(bool to_line_start) {
    FileSlot* s = store.current;
    const ViewMark before = view_mark();
    if (current_line() >= last_line()) {
        screen_end();
        return;
    }
    uint64_t old_address = cursor_address();
    if (current_line() == last_line() - 1) {
        // Landing on the last line: no further than the end-of-file position, or than the
        // last byte while marking.
        uint16_t c = eof_column();
        if (marking()) {
            if (c == 0) {
                beep();
                return;
            }
            c -= 1;
        }
        if (s->cursor_col >= c) {
            s->cursor_col = c;
            set_high_nibble();
        }
    }
    if (to_line_start) {
        s->cursor_col = 0;
        set_high_nibble();
    }
    bool scrolled = false;
    if (s->cursor_row == last_data_row()) {
        s->top_line += 1;
        scrolled = true;
    } else {
        s->cursor_row += 1;
    }
    // The page is checked before the new row is drawn, so that the row's bytes are in it.
    if (!page_check_forward(cursor_address())) {
        view_restore(before);
        return;
    }
    if (scrolled) {
        scroll_one_row(SCROLL_UP, last_data_row());
    }
    if (marking()) {
        report_move(old_address, 0);
        draw_rows(s->cursor_row - 1, s->cursor_row);
    }
}

void move_up(bool to_line_end) {
    FileSlot* s = store.current;
    const ViewMark before = view_mark();
    if (current_line() == 0) {
        screen_home();
        return;
    }
    uint64_t old_address = cursor_address();
    if (to_line_end) {
        s->cursor_col = LINE_BYTES - 1;
        clear_high_nibble();
    }
    bool scrolled = false;
    if (s->cursor_row == 0) {
        s->top_line -= 1;
        scrolled = true;
    } else {
        s->cursor_row -= 1;
    }
    // The page is checked before the new row is drawn, so that the row's bytes are in it.
    if (!page_check_backward(cursor_address())) {
        view_restore(before);
        return;
    }
    if (scrolled) {
        scroll_one_row(SCROLL_DOWN, 0);
    }
    if (marking()) {
        report_move(old_address, 1);
        draw_rows(s->cursor_row, s->cursor_row + 1);
    }
}

void scroll_down(int rows) {
    FileSlot* s = store.current;
    const ViewMark before = view_mark();
    if (s->line_count <= data_rows() || s->top_line + data_rows() >= s->line_count) {
        return;  // the last line is on the screen already
    }
    uint64_t old_address = cursor_address();
    if (s->top_line + static_cast<uint64_t>(rows) + data_rows() > s->line_count) {
        s->top_line = s->line_count - data_rows();  // the last screenful
    } else {
        s->top_line += static_cast<uint64_t>(rows);
    }
    // The cursor is kept inside the file before the page moves, so that it never lies past
    // the end while a failed write-back's error box waits.
    if (current_line() == last_line()) {
        uint16_t c = eof_column();
        if (marking()) {
            if (c == 0) {
                c = LINE_BYTES - 1;
                s->cursor_row -= 1;
            } else {
                c -= 1;
            }
        }
        if (s->cursor_col >= c) {
            s->cursor_col = c;
            set_high_nibble();
        }
    }
    if (!page_check_forward((s->top_line + data_rows()) * LINE_BYTES)) {
        view_restore(before);
        return;
    }
    report_move(old_address, 0);
    draw_page();
}

void page_down() {
    scroll_down(data_rows());
}

void scroll_up(int rows) {
    FileSlot* s = store.current;
    const ViewMark before = view_mark();
    if (s->top_line == 0) {
        return;
    }
    uint64_t old_address = cursor_address();
    s->top_line =
        s->top_line < static_cast<uint64_t>(rows) ? 0 : s->top_line - static_cast<uint64_t>(rows);
    if (!page_check_backward(s->top_line * LINE_BYTES)) {
        view_restore(before);
        return;
    }
    report_move(old_address, 1);
    draw_page();
}

void page_up() {
    scroll_up(data_rows());
}

void screen_end() {
    FileSlot* s = store.current;
    uint64_t old_address = cursor_address();
    int old_row = s->cursor_row;
    s->cursor_row =
        static_cast<uint16_t>(s->line_count > data_rows() ? last_data_row() : s->line_count - 1);
    clear_high_nibble();
    if (current_line() == last_line()) {
        s->cursor_col = eof_column();
        if (marking()) {
            if (s->cursor_col == 0) {
                s->cursor_col = LINE_BYTES - 1;
                s->cursor_row -= 1;
            } else {
                s->cursor_col -= 1;
            }
        }
        set_high_nibble();
    } else {
        s->cursor_col = LINE_BYTES - 1;  // the second digit of the row's last byte
    }
    if (marking()) {
        report_move(old_address, 0);
        draw_rows(old_row, s->cursor_row);
    }
}

void screen_home() {
    FileSlot* s = store.current;
    uint64_t old_address = cursor_address();
    int old_row = s->cursor_row;
    s->cursor_row = 0;
    s->cursor_col = 0;
    set_high_nibble();
    if (marking()) {
        report_move(old_address, 1);
        draw_rows(0, old_row);
    }
}

void file_end() {
    FileSlot* s = store.current;
    const ViewMark before = view_mark();
    if (s->line_count <= data_rows()) {
        screen_end();
        return;
    }
    if (s->top_line >= s->line_count - data_rows() && current_line() != last_line()) {
        screen_end();
        return;
    }
    uint64_t old_address = cursor_address();
    s->top_line = s->line_count - data_rows();
    s->cursor_row = last_data_row();
    s->cursor_col = eof_column();
    if (marking()) {
        if (s->cursor_col == 0) {
            s->cursor_col = LINE_BYTES - 1;
            s->cursor_row = last_data_row() - 1;
        } else {
            s->cursor_col -= 1;
        }
    }
    if (s->page_base + store.page_length != s->length && !move_page(PLACE_FORWARD)) {
        view_restore(before);
        return;
    }
    set_high_nibble();
    report_move(old_address, 0);
    draw_page();
}

void file_start() {
    FileSlot* s = store.current;
    const ViewMark before = view_mark();
    if (s->top_line == 0) {
        screen_home();
        return;
    }
    uint64_t old_address = cursor_address();
    s->top_line = 0;
    s->cursor_row = 0;
    s->cursor_col = 0;
    set_high_nibble();
    if (s->page_base != 0 && !move_page(PLACE_BACKWARD)) {
        view_restore(before);
        return;
    }
    report_move(old_address, 1);
    draw_page();
}

void reset_view() {
    FileSlot* s = store.current;
    s->page_base = 0;
    s->top_line = 0;
    s->cursor_row = 0;
    s->cursor_col = 0;
    s->flags = FLAG_HEX_FIELD | FLAG_HIGH_NIBBLE | FLAG_HEX_NUMBERING;
    view.insert_mode = 1;
    window_write_at(mode_label_row(), MODE_LABEL_COL, CP(" Вставка "), &app.screen_window);
    s->block = BlockState{};
    count_lines();
}

void count_lines() {
    FileSlot* s = store.current;
    // ceil((length + 1) / 16): the end-of-file position always has a line.
    uint64_t positions = s->length + 1;
    s->line_count = (positions + LINE_BYTES - 1) / LINE_BYTES;
}
