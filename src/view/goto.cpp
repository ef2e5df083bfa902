// Going to an address: Alt-G asks for it in the base the addresses are shown in and puts
// the cursor on that byte, its line on the tenth data row where the file allows.

#include <cstdint>

#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "store/store.h"
#include "ui/ui.h"
#include "view/view.h"
#include "view/widths.h"

namespace {

constexpr int GOTO_PROMPT_COL = 20;

}  // namespace

void go_to_address() {
    FileSlot* s = store.current;
    bool hex = (s->flags & FLAG_HEX_NUMBERING) != 0;
    // The field takes every address of the file, at least five hex or seven decimal digits.
    uint64_t last = s->length != 0 ? s->length - 1 : 0;
    int64_t x = 0;
    if (prompt_line(CP("Введите адpес: "), GOTO_PROMPT_COL, nullptr, &x,
                    hex ? PROMPT_BASE16 : PROMPT_DECIMAL, goto_digits(last, hex)) != PROMPT_TYPED) {
        return;  // Esc, or Enter on an empty field
    }
    uint64_t old_address = cursor_address();
    const ViewMark before = view_mark();
    // An address past the last byte is taken as the last byte.
    uint64_t a = static_cast<uint64_t>(x) > last ? last : static_cast<uint64_t>(x);
    place_cursor_at(a);
    if (!write_back_page()) {
        view_restore(before);  // the typed bytes stay in the page; the cursor stays put
        return;
    }
    place_page(old_address < a ? PLACE_FORWARD : PLACE_BACKWARD);
    if (store.current_block->phase == BLOCK_MARKING) {
        uint64_t distance = old_address < a ? a - old_address : old_address - a;
        track_block_movement(distance, old_address >= a ? 1 : 0);
    }
    draw_page();
}

void place_cursor_at(uint64_t address) {
    FileSlot* s = store.current;
    if (address == 0) {
        s->top_line = 0;
        s->cursor_row = 0;
        s->cursor_col = 0;
    } else {
        uint64_t t = address / LINE_BYTES;
        s->top_line = t > goto_row() ? t - goto_row() : 0;
        if (s->top_line + data_rows() > s->line_count) {
            s->top_line = s->line_count < static_cast<uint64_t>(data_rows())
                              ? 0
                              : s->line_count - data_rows();
        }
        s->cursor_row = static_cast<uint16_t>(t - s->top_line);
        s->cursor_col = static_cast<uint16_t>(address % LINE_BYTES);
    }
    s->flags |= FLAG_HIGH_NIBBLE;
}

bool click_on_byte(int row, int col) {
    FileSlot* s = store.current;
    int r = row - DATA_TOP_ROW;
    if (r < 0 || r >= data_rows()) {
        return false;
    }
    int byte = 0;
    bool hex = col >= COL_HEX && col < COL_HEX_END;
    bool high = true;
    if (hex) {
        int digit = (col - COL_HEX) % HEX_CELL_WIDTH;
        if (digit == 2) {
            return false;  // the blank between two bytes
        }
        byte = (col - COL_HEX) / HEX_CELL_WIDTH;
        high = digit == 0;
    } else if (col >= COL_CHAR && col < COL_CHAR + LINE_BYTES) {
        byte = col - COL_CHAR;
    } else {
        return false;
    }
    uint64_t line = s->top_line + static_cast<uint64_t>(r);
    uint64_t a = line * LINE_BYTES + static_cast<uint64_t>(byte);
    bool marking = store.current_block->phase == BLOCK_MARKING;
    // While marking the block ends on a byte; otherwise the end-of-file position may take
    // the cursor (its one cell, the first digit).
    if (line >= s->line_count || a > s->length || (marking && a >= s->length)) {
        return false;
    }
    if (a == s->length) {
        high = true;
    }
    uint64_t old_address = cursor_address();
    s->cursor_row = static_cast<uint16_t>(r);
    s->cursor_col = static_cast<uint16_t>(byte);
    s->flags = static_cast<uint8_t>(hex ? s->flags | FLAG_HEX_FIELD : s->flags & ~FLAG_HEX_FIELD);
    s->flags =
        static_cast<uint8_t>(high ? s->flags | FLAG_HIGH_NIBBLE : s->flags & ~FLAG_HIGH_NIBBLE);
    if (marking && a != old_address) {
        uint64_t distance = old_address < a ? a - old_address : old_address - a;
        track_block_movement(distance, old_address >= a ? 1 : 0);
        draw_page();
    }
    return true;
}
