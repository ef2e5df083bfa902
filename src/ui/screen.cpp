// The editor's screen services: the record of its windows, the hand-over of the screen to the
// terminal's normal screen and back, the boxes prepared at start-up, and the help screen.
#include <cstdlib>
#include <cstring>

#include "platform/cp866.h"
#include "platform/platform.h"
#include "ui/ui.h"
#include "winlib/keys.h"
#include "winlib/window.h"

AppState app;

namespace {

constexpr int LAST_ROW = SCREEN_LAST_ROW;
constexpr int LAST_COL = SCREEN_LAST_COL;

constexpr uint8_t ATTR_ERROR_BOX = 69;
constexpr uint8_t ATTR_QUESTION_BOX = 55;
constexpr uint8_t ATTR_HELP = 5;
constexpr uint8_t ATTR_HELP_TEXT = 115;
constexpr uint8_t ATTR_HELP_CONTROL_LABEL = 110;  // the labels of the control panel
constexpr uint8_t ATTR_MESSAGE = 35;

}  // namespace

// Fills a window record: rectangle, border, attributes and options, closed.
void prepare_window(Window* wn, int top, int bottom, int left, int right, const FrameStyle* frame,
                    uint8_t attr, int frame_attr, bool nopad, bool kept, const char* title) {
    window_init(wn, top, bottom, left, right, 0, 0, frame);
    wn->attr = attr;
    if (frame_attr != FRAME_ATTR_DEFAULT) {
        wn->frame_attr = static_cast<uint8_t>(frame_attr);
    }
    if (nopad) {
        wn->options |= WIN_NOPAD;
    }
    wn->save_under = kept ? 1 : 0;
    wn->title = title;
}
namespace {

// One row of a help panel: the key label at column 1, its description further right.
struct HelpRow {
    const char* label;
    const char* text;
};

// Writes a help panel: every label in the label attribute, then every description.
void write_help_panel(Window* wn, const HelpRow* rows, int count, uint8_t label_attr,
                      int text_col) {
    window_open(wn);
    wn->attr = label_attr;
    for (int i = 0; i < count; ++i) {
        window_write_at(i, 1, rows[i].label, wn);
    }
    wn->attr = ATTR_HELP_TEXT;
    for (int i = 0; i < count; ++i) {
        window_write_at(i, text_col, rows[i].text, wn);
    }
    // The panel keeps its own attribute for the next time it is opened.
    wn->attr = ATTR_HELP;
}

// The undo and redo keys, in the two free rows under the control panel (screen rows 21-22),
// in its columns and attributes: labels from screen column 4, descriptions from column 11.
void write_history_keys() {
    static const HelpRow keys[] = {
        {" ^Z  ", CP("отмена изменения")},
        {" ^Y  ", CP("возврат отменённого изменения")},
    };
    Window* wn = &app.help_frame;
    for (int i = 0; i < 2; ++i) {
        wn->attr = ATTR_HELP_CONTROL_LABEL;
        window_write_at(20 + i, 3, keys[i].label, wn);
        wn->attr = ATTR_HELP_TEXT;
        window_write_at(20 + i, 10, keys[i].text, wn);
    }
    wn->attr = ATTR_HELP;
}

}  // namespace

void write_status_texts() {
    window_write_at(0, 0, CP(" Блок:  адрес > 0000000  длина > 0000000   Карман: <>"),
                    &app.status_line);
}

void app_reset() {
    // Give back what the library holds for the windows, so that a reset leaks nothing.
    Window* windows[] = {
        &app.hex_cursor_window, &app.char_cursor_window, &app.hex_marker,
        &app.char_marker,       &app.error_box,          &app.question_box,
        &app.message_line,      &app.help_frame,         &app.screen_window,
    };
    for (Window* wn : windows) {
        if (wn->image != nullptr) {
            window_restore_image(wn);
        }
        if (wn->under != nullptr) {
            window_close(wn);
        }
    }
    if (app.line_list.lines != nullptr) {
        text_list_clear(&app.line_list);
        free(app.line_list.lines);
    }
    memset(&app, 0, sizeof app);
    install_store_ui();
}

void resume_screen(bool back_from_shell) {
    Window* wn = &app.screen_window;
    if (back_from_shell) {
        terminal_resume();
    }
    // Where the cursor stands now is where it goes back when the editor gives the screen up.
    cursor_get(&app.saved_cursor_row, &app.saved_cursor_col, 0);
    if (!back_from_shell) {
        prepare_window(wn, 0, winlib.screen_rows - 1, 0, LAST_COL, &frame_none, ATTR_SCREEN_OPENING,
                       FRAME_ATTR_DEFAULT, true, true, nullptr);
        wn->anchor = WIN_ON_SCREEN;
    }
    // Opening keeps the terminal's screen under the window and blanks the whole screen.
    wn->attr = ATTR_SCREEN_OPENING;
    window_open(wn);
    wn->attr = ATTR_SCREEN_LABELS;
    if (back_from_shell) {
        window_restore_image(wn);  // the editor's screen as it was left
    }
}

int suspend_screen(bool for_shell) {
    Window* wn = &app.screen_window;
    cursor_shape(CURSOR_LINE);
    window_goto(app.saved_cursor_row, app.saved_cursor_col, wn);
    if (for_shell) {
        window_save_image(wn);  // the editor's screen, put back by resume_screen
        window_close(wn);       // the terminal's screen comes back
        terminal_suspend();
        dos_write_stdout(CP("\n Для возвpата в pедактоp введите exit\n"));
        return 0;
    }
    return window_close(wn);
}

void prepare_boxes() {
    // The boxes, the help and the message line keep the 80x25 layout: the boxes and the help
    // in the band in the middle of a taller screen, the message line on its last row.
    prepare_window(&app.error_box, 8, 12, 20, 60, &frame_double, ATTR_ERROR_BOX, ATTR_ERROR_BOX,
                   false, true, CP("Ошибка"));
    prepare_window(&app.question_box, 8, 12, 25, 55, &frame_double, ATTR_QUESTION_BOX,
                   ATTR_QUESTION_BOX, true, true, nullptr);
    prepare_window(&app.help_frame, 0, LAST_ROW, 0, LAST_COL, &frame_double, ATTR_HELP, ATTR_HELP,
                   true, true, CP("Помощь"));
    prepare_window(&app.help_moves, 1, 9, 2, 44, &frame_single, ATTR_HELP, ATTR_HELP, true, false,
                   CP("Движение по файлу"));
    prepare_window(&app.help_blocks, 1, 15, 46, 78, &frame_single, ATTR_HELP, ATTR_HELP, true,
                   false, CP("Pабота с блоком"));
    prepare_window(&app.help_control, 11, 20, 2, 44, &frame_single, ATTR_HELP, ATTR_HELP, true,
                   false, CP("Упpавление"));
    prepare_window(&app.help_decimal, 17, 22, 46, 78, &frame_single, ATTR_HELP, ATTR_HELP, true,
                   false, CP("Десятичное редактирование"));
    prepare_window(&app.message_line, LAST_ROW, LAST_ROW, 0, LAST_COL, &frame_none, ATTR_MESSAGE,
                   FRAME_ATTR_DEFAULT, true, true, nullptr);
    app.message_line.anchor = WIN_ON_BOTTOM;
}

namespace {

constexpr uint8_t ATTR_HELP_MOVES_LABEL = 26;
constexpr uint8_t ATTR_HELP_BLOCKS_LABEL = 68;
constexpr uint8_t ATTR_HELP_DECIMAL_LABEL = 54;
constexpr int HELP_LAST_ROW = 22;  // the frame's last inside row: the key hint

// The first help page: the four panels of the fixed keys.
void draw_help_keys() {
    static const HelpRow moves[] = {
        {"\x20\x11\xC4\x2F\xC4\x10\x20\x18\x2F\x19\x20", CP("влево/вправо  вверх/вниз")},
        {" Home/End  ", CP("в начало/конец страницы")},
        {" PGUP/PGDN ", CP("на страницу ввеpх/вниз")},
        {"^Home/^End ", CP("в начало/конец файла")},
        {"  Alt-G    ", CP("переход по адресу")},
        {"    F5     ", CP("поиск данных")},
        {" Shift-F5  ", CP("повторение поиска")},
    };
    static const HelpRow blocks[] = {
        {" F3  ", CP("маркировка блока:")},     {"", CP("1.включение режима")},
        {"", CP("          маркировки")},       {"", CP("2.фиксация блока")},
        {"", CP("3.снятие отметки")},           {"Alt-C", CP("копирование блока")},
        {"Alt-I", CP("вставка пустого блока")}, {"Alt-W", CP("вывод блока в файл")},
        {"Alt-R", CP("ввод блока из файла")},   {"Alt-P", CP("вывод блока/файла на")},
        {"", CP("               печать")},      {" Del ", CP("удаление блока")},
        {" Ins ", CP("вставка удал. блока")},
    };
    static const HelpRow control[] = {
        {"Alt-H", CP("получение данного текста(помощь)")},
        {" F2  ", CP("смена текущего поля(шест./симв.)")},
        {" ^N  ", CP("смена нумерации")},
        {" ^R  ", CP("смена режима вставка/замена")},
        {"Alt-L", CP("загрузка файла")},
        {" F6  ", CP("загрузка предыдущего файла")},
        {"Alt-D", CP("выход в DOS")},
        {"Alt-X", CP("выход из редактора")},
    };
    static const HelpRow decimal_keys[] = {
        {" ^I ", CP("режим int")},
        {" ^L ", CP("режим long")},
        {" ^F ", CP("режим float")},
        {" ^D ", CP("режим double")},
    };
    write_help_panel(&app.help_moves, moves, 7, ATTR_HELP_MOVES_LABEL, 14);
    write_help_panel(&app.help_blocks, blocks, 13, ATTR_HELP_BLOCKS_LABEL, 8);
    write_help_panel(&app.help_control, control, 8, ATTR_HELP_CONTROL_LABEL, 8);
    write_help_panel(&app.help_decimal, decimal_keys, 4, ATTR_HELP_DECIMAL_LABEL, 8);
    window_write_at(HELP_LAST_ROW, -2, CP("PgDn=следующая страница "), &app.help_frame);
}

// The second help page: searching and comparing, the keys of the pattern dialog, and the
// twins of keys on the first page for terminals that cannot send those. The frame below the
// panels is room for more keys.
void draw_help_search_keys() {
    static const HelpRow search_keys[] = {
        {"    F4     ", CP("поиск назад")},
        {"   Alt-B   ", CP("повторение поиска назад")},
        {"   Alt-N   ", CP("повторение поиска")},
        {"    F7     ", CP("поиск с заменой")},
        {"   Alt-A   ", CP("подсчет найденных")},
        {"    F8     ", CP("следующее отличие от")},
        {"", CP("предыдущего файла")},
        {"    F9     ", CP("предыдущее отличие")},
    };
    static const HelpRow dialog_keys[] = {
        {" F2  ", CP("смена строки")},       {" F3  ", CP("учет регистра букв")},
        {"  ?  ", CP("любая шестн. цифра")}, {" ??  ", CP("любой байт")},
        {"", CP("(в замене - прежний)")},
    };
    static const HelpRow charset_keys[] = {
        {" ^K  ", CP("смена набора символов")},
        {"Alt-K", CP("(то же)")},
        {"", "CP866 CP1251 KOI8-R"},
        {"", "ISO-8859-5 Latin-1"},
        {"", "UTF-8"},
        {"", CP("░ - нет символа")},
        {"", CP("· - продолжение UTF-8")},
    };
    static const HelpRow twin_keys[] = {
        {"F1/Shift-F1", CP("получение помощи (Alt-H)")},
        {"Alt-</Alt->", CP("в начало/конец файла")},
    };
    static const HelpRow save_keys[] = {
        {" ^S/Alt-S  ", CP("запись файла без выхода")},
    };
    Window search_panel;
    Window dialog_panel;
    Window twin_panel;
    Window charset_panel;
    Window save_panel;
    prepare_window(&search_panel, 1, 10, 2, 44, &frame_single, ATTR_HELP, ATTR_HELP, true, false,
                   CP("Поиск и сравнение"));
    prepare_window(&dialog_panel, 1, 7, 46, 78, &frame_single, ATTR_HELP, ATTR_HELP, true, false,
                   CP("В окне поиска"));
    prepare_window(&twin_panel, 12, 15, 2, 44, &frame_single, ATTR_HELP, ATTR_HELP, true, false,
                   CP("Дублирующие клавиши"));
    write_help_panel(&search_panel, search_keys, 8, ATTR_HELP_MOVES_LABEL, 14);
    write_help_panel(&dialog_panel, dialog_keys, 5, ATTR_HELP_BLOCKS_LABEL, 8);
    prepare_window(&charset_panel, 9, 17, 46, 78, &frame_single, ATTR_HELP, ATTR_HELP, true, false,
                   CP("Символьное поле"));
    prepare_window(&save_panel, 17, 19, 2, 44, &frame_single, ATTR_HELP, ATTR_HELP, true, false,
                   CP("Запись"));
    write_help_panel(&twin_panel, twin_keys, 2, ATTR_HELP_MOVES_LABEL, 14);
    write_help_panel(&charset_panel, charset_keys, 7, ATTR_HELP_BLOCKS_LABEL, 8);
    write_help_panel(&save_panel, save_keys, 1, ATTR_HELP_CONTROL_LABEL, 14);
    window_write_at(HELP_LAST_ROW, -2, CP("PgUp=предыдущая страница "), &app.help_frame);
}

// One help page inside the frame, which is open: the whole inside drawn afresh.
void draw_help_page(int page) {
    window_clear(&app.help_frame);
    if (page == 1) {
        draw_help_keys();
        write_history_keys();
    } else {
        draw_help_search_keys();
    }
    window_write_at(HELP_LAST_ROW, 1, CP("Нажмите любую клавишу."), &app.help_frame);
}

}  // namespace

void show_help() {
    cursor_hide();
    window_open(&app.help_frame);
    int page = 1;
    draw_help_page(page);
    // PgDn and PgUp turn the pages; any other key closes the help.
    for (;;) {
        KeyCode key = key_read();
        int wanted = key == KEY_PGDN ? 2 : key == KEY_PGUP ? 1 : 0;
        if (wanted == 0) {
            break;
        }
        if (wanted != page) {
            page = wanted;
            draw_help_page(page);
        }
    }
    // The inner panels keep nothing: the frame's close puts back everything they covered.
    window_close(&app.help_frame);
    cursor_show();
}
