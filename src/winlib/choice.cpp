// Button-row choices: one highlighted button in an open window, moved by the cursor keys.
#include <cstring>

#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

// The button a click on the screen cell (row, col) hit, or -1.
int button_clicked(const ChoiceItem* items, int count, const Window* wn, int row, int col) {
    for (int i = 0; i < count; ++i) {
        int top = window_row_origin(wn) + wn->top + items[i].row;
        int left = wn->left + items[i].col;
        auto width = static_cast<int>(std::strlen(items[i].text));
        if (row == top && col >= left && col < left + width) {
            return i;
        }
    }
    return -1;
}

// Writes one button's label at its place in one attribute.
void draw_button(const ChoiceItem* item, uint8_t attr, Window* wn) {
    wn->attr = attr;
    window_set_pos(item->row, item->col, wn);
    window_puts(item->text, wn);
}

}  // namespace

// Lets the user pick one of count buttons drawn in wn (which should have WIN_NOPAD): Tab,
// Right and Down move to the previous index, Shift-Tab, Left and Up to the next, both
// wrapping round; Enter or Space takes the highlighted one, a click any one. Returns its
// index, or -1 for Esc.
int16_t choice_box(const ChoiceItem* items, int count, uint8_t highlight_attr, Window* wn) {
    if (items == nullptr || count < 1) {
        return -1;
    }
    uint8_t normal = wn->attr;
    cursor_hide();
    for (int i = 0; i < count; ++i) {
        draw_button(&items[i], i == 0 ? highlight_attr : normal, wn);
    }
    int sel = 0;
    int result = -1;
    for (bool done = false; !done;) {
        KeyCode key = event_read();
        if (key == KEY_CLICK) {
            int hit = button_clicked(items, count, wn, input_event().row, input_event().col);
            if (hit >= 0) {
                result = hit;
                done = true;
            }
            continue;
        }
        switch (key) {
            case KEY_TAB:
            case KEY_RIGHT:
            case KEY_DOWN:
                draw_button(&items[sel], normal, wn);
                sel = sel == 0 ? count - 1 : sel - 1;
                draw_button(&items[sel], highlight_attr, wn);
                break;
            case KEY_SHIFT_TAB:
            case KEY_LEFT:
            case KEY_UP:
                draw_button(&items[sel], normal, wn);
                sel = sel + 1 == count ? 0 : sel + 1;
                draw_button(&items[sel], highlight_attr, wn);
                break;
            case KEY_ENTER:
            case KEY_SPACE:
                result = sel;
                done = true;
                break;
            case KEY_ESC:
                result = -1;
                done = true;
                break;
            default:
                break;  // every other key (and input event) is ignored, without a beep
        }
    }
    wn->attr = normal;
    cursor_show();
    return static_cast<int16_t>(result);
}
