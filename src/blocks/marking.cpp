// Block marking: the F3 command with its length prompt, the resize rule that the movement
// commands apply while marking, the block part of the status line.
//
// Marking keeps a fixed edge: the boundary just before the byte under the cursor when F3 was
// pressed. The block always runs from that edge to the byte under the cursor:
//
//   forward:   edge | start ........ cursor |        block = [start, cursor]
//   backward:       | cursor ........ last  | edge   block = [cursor, edge - 1]
//
// When the cursor crosses the edge, the byte just after the edge leaves the block and the
// block continues on the other side of it.

#include <cstdint>

#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "store/store.h"
#include "ui/ui.h"
#include "view/view.h"
#include "view/widths.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

// Screen layout of the status line and of the length prompt.
constexpr int STATUS_START_LABEL_COL = 8;  // "адрес >"; the other labels follow the numbers
constexpr int PROMPT_TEXT_COL = 3;
constexpr int LENGTH_FIELD_COL = 69;
constexpr int LENGTH_FIELD_WIDTH = 6;
constexpr int LENGTH_DIGITS_MAX = 5;
constexpr uint8_t ATTR_FIELD = 40;

void clear_block(BlockState* b) {
    b->start = 0;
    b->length = 0;
    b->phase = BLOCK_NONE;
    b->direction = BLOCK_FORWARD;
}

// True for the keys that move the cursor: at the length prompt they hand marking over to the
// movement commands.
bool is_movement_key(KeyCode key) {
    switch (key) {
        case KEY_HOME:
        case KEY_UP:
        case KEY_PGUP:
        case KEY_LEFT:
        case KEY_RIGHT:
        case KEY_END:
        case KEY_DOWN:
        case KEY_PGDN:
        case KEY_CTRL_END:
        case KEY_CTRL_HOME:
        case KEY_ALT_LESS:
        case KEY_ALT_GREATER:
            return true;
        default:
            return false;
    }
}

// Closes the prompt and gives the editor its block-shaped cursor back.
void close_length_prompt() {
    window_close(&app.message_line);
    cursor_shape(CURSOR_BLOCK);
}

// Formats the current block's start (in the numbering shown) and length into the two texts
// (NUMBER_TEXT_SIZE bytes each) and gives the status line's layout for them.
StatusLayout block_status_layout(char* start_text, char* length_text) {
    const BlockState* b = store.current_block;
    bool hex = (store.current->flags & FLAG_HEX_NUMBERING) != 0;
    int start_chars = format_number(b->start, hex, NUMBER_DIGITS_MIN, start_text);
    int length_chars = format_number(b->length, false, NUMBER_DIGITS_MIN, length_text);
    return status_layout(start_chars, length_chars);
}

}  // namespace

bool clamp_block() {
    BlockState* b = store.current_block;
    FileSlot* s = store.current;
    if (b == nullptr || s == nullptr) {
        return false;
    }
    int changed = 0;
    if (b->length != 0 || b->phase == BLOCK_MARKING) {
        if (b->start >= s->length) {
            clear_block(b);
            return true;
        }
        if (b->start + b->length > s->length) {
            b->length = s->length - b->start;
            changed = 1;
        }
    } else if (b->start > s->length) {
        // A fixed block of no bytes (left by reading in an empty file): keep it in the file.
        clear_block(b);
        return true;
    }
    if (b->phase == BLOCK_MARKING) {
        // While marking the cursor stands on the block's moving end; a block kept from a file
        // that has changed on disk may no longer meet it, and is then simply fixed.
        uint64_t c = cursor_address();
        uint64_t moving_end = b->direction == BLOCK_FORWARD ? b->start + b->length - 1 : b->start;
        if (b->length == 0 || c != moving_end || c >= s->length) {
            b->phase = BLOCK_FIXED;
            changed = 1;
        }
    }
    return changed;
}

void show_block_status() {
    BlockState* b = store.current_block;
    Window* w = &app.status_line;
    char start[NUMBER_TEXT_SIZE];
    char length[NUMBER_TEXT_SIZE];
    StatusLayout layout = block_status_layout(start, length);
    // The whole line is written anew, so that nothing of a longer number shown before stays:
    // the labels in the line's own attribute, the numbers in the block's.
    w->attr = ATTR_STATUS;
    window_set_pos(0, 0, w);
    window_repeat(' ', STATUS_WIDTH, w);
    window_write_at(0, STATUS_START_LABEL_COL, CP("адрес >"), w);
    window_write_at(0, layout.length_label_col, CP("длина >"), w);
    window_write_at(0, layout.pocket_label_col, CP("Карман:"), w);
    draw_pocket_field(layout);
    w->attr = b->phase == BLOCK_FIXED ? ATTR_STATUS_FIXED : ATTR_STATUS;
    window_write_at(0, 0, CP(" Блок:  "), w);
    window_write_at(0, layout.start_col, start, w);
    window_write_at(0, layout.length_col, length, w);
}

namespace {

// The digits of a paste up to its first line end, as many as the length field takes, into
// text; one beep when something else was in it or did not fit. False when it had no digit.
bool paste_digits(const std::u32string& pasted, char* text) {
    int n = 0;
    bool refused = false;
    for (char32_t ch : pasted) {
        if (ch == U'\r') {
            break;
        }
        if (ch >= U'0' && ch <= U'9' && n < LENGTH_DIGITS_MAX) {
            text[n++] = static_cast<char>(ch);
        } else {
            refused = true;
        }
    }
    text[n] = 0;
    if (refused) {
        beep();
    }
    return n > 0;
}

}  // namespace

KeyCode prompt_block_length(int32_t* length) {
    *length = 0;
    window_open(&app.message_line);
    window_write_at(0, PROMPT_TEXT_COL,
                    CP("Задайте блок клавишами движения  или  Введите его длину (байты) : "),
                    &app.message_line);
    cursor_shape(CURSOR_LINE);
    window_place_cursor(&app.message_line);
    for (;;) {
        KeyCode key = event_read();
        char text[LENGTH_DIGITS_MAX + 1] = {};
        if (key == KEY_PASTE && paste_digits(input_event().text, text)) {
            key = static_cast<KeyCode>(
                static_cast<unsigned char>(text[0]));  // a paste is typed as its digits
        } else if (key == KEY_PASTE) {
            continue;  // a paste without a digit does nothing here
        }
        // A click and the wheel move the cursor as the movement keys do.
        if (is_movement_key(key) || is_input_event(key)) {
            close_length_prompt();
            return key;
        }
        if (key == KEY_F3) {
            *length = 1;
            close_length_prompt();
            return 0;
        }
        if (key == KEY_ENTER || key == KEY_ESC) {
            close_length_prompt();
            return 0;
        }
        if (key >= '0' && key <= '9') {
            text[0] = static_cast<char>(key);
            field_edit("", 0, LENGTH_FIELD_COL, ATTR_FIELD, LENGTH_FIELD_WIDTH, text,
                       LENGTH_DIGITS_MAX, FIELD_DECIMAL | FIELD_AT_END, &app.message_line);
            int32_t value = 0;
            for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
                value = value * 10 + (*p - '0');
            }
            *length = value;
            close_length_prompt();
            return 0;
        }
        beep();
    }
}

KeyCode toggle_block_mark() {
    BlockState* b = store.current_block;
    FileSlot* s = store.current;

    // Marking in progress: fix the block.
    if (b->phase == BLOCK_MARKING) {
        clamp_block();
        if (b->length != 0) {
            b->phase = BLOCK_FIXED;
        }
        show_block_status();
        return 0;
    }
    clamp_block();
    // A fixed block: remove the mark.
    if (b->length != 0) {
        redraw_block_rows(0);
        show_block_status();
        return 0;
    }
    // No block: start marking at the cursor, which must stand on a byte.
    uint64_t c = cursor_address();
    if (c >= s->length) {
        beep();
        return 0;
    }
    b->start = c;
    b->length = 0;
    show_block_status();
    b->length = 1;
    b->phase = BLOCK_MARKING;
    b->direction = BLOCK_FORWARD;
    mark_cursor_byte(1);
    show_cursor();

    int32_t typed = 0;
    KeyCode key = prompt_block_length(&typed);
    if (key != 0) {
        return key;  // the loop performs the move, which already resizes the one-byte block
    }
    if (typed <= 0) {
        redraw_block_rows(0);
        show_block_status();
        return 0;
    }

    // The page is read again around the block's end: typed bytes go to the pieces first.
    if (!write_back_page()) {
        redraw_block_rows(0);
        show_block_status();
        return 0;
    }
    uint64_t left = s->length - c;
    uint64_t wanted = static_cast<uint64_t>(typed);
    b->start = c;
    b->length = wanted < left ? wanted : left;

    // Bring the block's end into view and put the cursor on its last byte.
    uint64_t e = b->start + b->length;
    if (e > (s->top_line + screen_lines()) * 16) {
        s->top_line = (e >> 4) - 9;
        if (s->top_line + screen_lines() > s->line_count) {
            s->top_line = s->line_count - screen_lines();
        }
    }
    s->cursor_row = static_cast<uint16_t>((e - 1 - s->top_line * 16) >> 4);
    s->cursor_col = static_cast<uint16_t>(e - 1 - (s->top_line + s->cursor_row) * 16);

    place_page(PLACE_FORWARD);
    draw_page();

    if (typed == 1) {
        b->phase = BLOCK_FIXED;
    } else {
        b->phase = BLOCK_MARKING;
        b->direction = BLOCK_FORWARD;
    }
    show_block_status();
    return 0;
}

void track_block_movement(uint64_t distance, uint8_t toward_start) {
    BlockState* b = store.current_block;
    uint64_t d = distance;
    if (d == 0) {
        return;
    }
    if (b->direction == BLOCK_FORWARD) {
        if (!toward_start) {
            b->length += d;
        } else if (b->length > d) {
            b->length -= d;
        } else {
            // The cursor crossed the fixed edge, which lies just before start.
            b->direction = BLOCK_BACKWARD;
            b->start = b->start + b->length - d - 1;
            b->length = d - b->length + 1;
        }
    } else {
        if (toward_start) {
            b->start -= d;
            b->length += d;
        } else if (b->length > d) {
            b->start += d;
            b->length -= d;
        } else {
            // The cursor crossed the fixed edge, which lies just after the block.
            b->direction = BLOCK_FORWARD;
            uint64_t edge = b->start + b->length;
            b->length = d - b->length + 1;
            b->start = edge;
        }
    }
    show_block_status();
}

bool block_step_right() {
    BlockState* b = store.current_block;
    FileSlot* s = store.current;
    uint64_t c = cursor_address();
    if (b->direction == BLOCK_FORWARD) {
        // The block may not take in the end-of-file position.
        if (c + 1 >= s->length) {
            beep();
            return false;
        }
        b->length += 1;
        s->cursor_col += 1;
        mark_cursor_byte(1);
    } else {
        if (b->length <= 1 && c + 1 >= s->length) {
            beep();
            return false;
        }
        mark_cursor_byte(0);
        s->cursor_col += 1;
        b->start += 1;
        if (b->length > 1) {
            b->length -= 1;
        } else {
            // Across the fixed edge: the block is now the byte just after it.
            b->direction = BLOCK_FORWARD;
            mark_cursor_byte(1);
        }
    }
    show_block_status();
    return true;
}

void block_step_left() {
    BlockState* b = store.current_block;
    FileSlot* s = store.current;
    if (b->direction == BLOCK_BACKWARD) {
        b->length += 1;
        b->start -= 1;
        s->cursor_col -= 1;
        mark_cursor_byte(1);
    } else {
        mark_cursor_byte(0);
        s->cursor_col -= 1;
        if (b->length > 1) {
            b->length -= 1;
        } else {
            // Across the fixed edge: the block is now the byte just before it.
            b->direction = BLOCK_BACKWARD;
            b->start -= 1;
            mark_cursor_byte(1);
        }
    }
    show_block_status();
}

bool fixed_block_ready() {
    clamp_block();
    const BlockState* b = store.current_block;
    if (b->phase != BLOCK_FIXED || b->length == 0) {
        show_block_status();
        beep();
        return false;
    }
    return true;
}
