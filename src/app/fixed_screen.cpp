// The editor's fixed screen: the title, the header, the data area, the mode line and the
// status line placed for the present height, and all of it drawn again at a new size.
#include <cstdlib>

#include "app/app.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

constexpr int LAST_ROW = SCREEN_LAST_ROW;
constexpr int LAST_COL = SCREEN_LAST_COL;

constexpr uint8_t ATTR_TITLE = 26;
constexpr uint8_t ATTR_TITLE_TEXT = 1;
constexpr uint8_t ATTR_HEADER = 28;
constexpr uint8_t ATTR_DATA_AREA = 33;
constexpr uint8_t ATTR_MARKER = 111;
constexpr uint8_t ATTR_CURSOR_CELL = 3;

}  // namespace

void write_header_texts() {
    Window* wn = &app.header_window;
    window_write_at(0, 1, CP("Файл="), wn);
    window_write_at(2, 2, CP("Адpес ш"), wn);
    window_set_pos(2, 12, wn);
    for (int i = 0; i < 16; ++i) {
        window_printf(wn, " %1X ", i);
    }
    window_set_pos(2, 62, wn);
    for (int i = 0; i < 16; ++i) {
        window_printf(wn, "%1X", i);
    }
    show_charset_name();
}

namespace {

// The mode line and the status line are the last two rows of the screen.
int mode_line_row() {
    return winlib.screen_rows - 2;
}

// The two cursor overlays, closed, at data row 0 (show_cursor moves them).
void prepare_cursor_windows() {
    prepare_window(&app.hex_cursor_window, DATA_TOP_ROW, DATA_TOP_ROW, COL_HEX, COL_HEX + 1,
                   &frame_none, ATTR_CURSOR_CELL, FRAME_ATTR_DEFAULT, true, true, nullptr);
    app.hex_cursor_window.anchor = WIN_ON_SCREEN;
    prepare_window(&app.char_cursor_window, DATA_TOP_ROW, DATA_TOP_ROW, COL_CHAR, COL_CHAR,
                   &frame_none, ATTR_CURSOR_CELL, FRAME_ATTR_DEFAULT, true, true, nullptr);
    app.char_cursor_window.anchor = WIN_ON_SCREEN;
}

// The windows of the screen's own rows, placed for its present height and drawn with their
// fixed texts: the title, the header, the status line, the data area, the mode label and
// the column markers.
void draw_fixed_screen() {
    // Title row: the program's name, then the subtitle in another attribute.
    prepare_window(&app.title_window, 0, 0, 0, LAST_COL, &frame_none, ATTR_TITLE,
                   FRAME_ATTR_DEFAULT, true, false, nullptr);
    app.title_window.anchor = WIN_ON_SCREEN;
    window_open(&app.title_window);
    window_write_at(0, 0, " Kiv", &app.title_window);
    app.title_window.attr = ATTR_TITLE_TEXT;
    window_puts(CP(" Шестнадцатиричное редактиpование  (Alt-H=помощь)"), &app.title_window);
    app.title_window.attr = ATTR_TITLE;

    prepare_window(&app.header_window, 1, 3, 0, LAST_COL, &frame_none, ATTR_HEADER,
                   FRAME_ATTR_DEFAULT, true, false, nullptr);
    app.header_window.anchor = WIN_ON_SCREEN;
    window_open(&app.header_window);
    write_header_texts();

    prepare_window(&app.status_line, LAST_ROW, LAST_ROW, 0, LAST_COL, &frame_none, ATTR_HEADER,
                   FRAME_ATTR_DEFAULT, true, false, nullptr);
    app.status_line.anchor = WIN_ON_BOTTOM;
    window_open(&app.status_line);
    write_status_texts();

    prepare_window(&app.data_window, DATA_TOP_ROW, DATA_TOP_ROW + data_rows_for_screen() - 1, 0,
                   LAST_COL, &frame_none, ATTR_DATA_AREA, FRAME_ATTR_DEFAULT, true, false, nullptr);
    app.data_window.anchor = WIN_ON_SCREEN;
    window_open(&app.data_window);

    // The mode label on the mode line belongs to the whole-screen window.
    window_write_at(mode_line_row(), 1, view.insert_mode ? CP(" Вставка ") : CP(" Замена  "),
                    &app.screen_window);

    Window* markers[2] = {&app.hex_marker, &app.char_marker};
    int marker_cols[2] = {COL_HEX, COL_CHAR};
    for (int i = 0; i < 2; ++i) {
        int row = mode_line_row();
        prepare_window(markers[i], row, row, marker_cols[i], marker_cols[i], &frame_none,
                       ATTR_MARKER, FRAME_ATTR_DEFAULT, false, true, nullptr);
        markers[i]->anchor = WIN_ON_SCREEN;
        window_open(markers[i]);
        window_printf(markers[i], "%1X", 0);
    }
}

// The screen beneath the boxes at a new size (display_resize calls it with the boxes lifted
// off): every cell of it drawn afresh, the file's view fitted to the new data rows.
void draw_screen_at_new_size() {
    // What the screen's own small windows kept is drawn anew below; the cursor cells come
    // back only if they were there (a command may have put them aside).
    bool overlays_open = app.hex_cursor_window.inner != 0;
    close_cursor_overlays();
    Window* markers[2] = {&app.hex_marker, &app.char_marker};
    for (Window* wn : markers) {
        if (wn->inner) {
            window_close(wn);
        }
    }
    // The data rows as they look (typed bytes, a decimal value in their own colours), to be
    // put back over the same lines.
    bool file_shown = store.current != nullptr && store.current->state != SLOT_FREE;
    Window old_data = app.data_window;
    old_data.image = nullptr;
    bool data_kept = file_shown && window_save_image(&old_data) == WIN_DONE;
    uint64_t old_top = file_shown ? store.current->top_line : 0;

    // The whole-screen window grows or shrinks with the screen; what it keeps for the end of
    // the run (the terminal's screen as found: blank) grows with it. Opened again while open,
    // it keeps the blank screen beneath it afresh.
    Window* screen = &app.screen_window;
    window_clear(&winlib.full_screen);
    screen->bottom = static_cast<int16_t>(winlib.screen_rows - 1);
    screen->attr = ATTR_SCREEN_OPENING;
    window_open(screen);
    screen->attr = ATTR_SCREEN_LABELS;
    prepare_cursor_windows();
    draw_fixed_screen();
    if (!file_shown) {
        view_follow_size(false);
        cursor_hide();
        return;
    }
    // The page is placed anew only between commands: a command waiting in a box may be using
    // it. Until then the rows it does not hold stay blank.
    if (!view_follow_size(app.waiting_for_command)) {
        app.page_to_place = true;
    }
    show_view_again();
    close_cursor_overlays();  // draw_page opened them at their first place
    if (data_kept && store.current->top_line == old_top) {
        Window now = app.data_window;
        now.image = old_data.image;
        now.image_rows = old_data.image_rows;
        now.image_cols = old_data.image_cols;
        window_restore_image(&now);  // cut to the new height
    } else {
        free(old_data.image);
    }
    show_cursor();
    if (!overlays_open) {
        close_cursor_overlays();
    }
}

}  // namespace

void screen_resized() {
    if (!winlib.initialised) {
        return;  // display_init reads the size when it runs
    }
    display_resize(app.screen_ready ? draw_screen_at_new_size : nullptr);
}

void place_page_after_resize() {
    if (!app.page_to_place) {
        return;
    }
    app.page_to_place = false;
    if (store.current != nullptr && store.current->state != SLOT_FREE && view_follow_size(true)) {
        draw_page();
        show_cursor();
    }
}

void setup_screen() {
    view_follow_size(false);
    draw_fixed_screen();
    prepare_cursor_windows();
    text_list_init(&app.line_list, VIDEO_ROWS_MAX, winlib.screen_cols);
    winlib.list_markers = 0;
    prepare_boxes();
    app.screen_ready = true;
}
