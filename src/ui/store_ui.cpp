// The application's side of the store: its error boxes, the free-space question, the box and
// the question about a file that another program changed, the progress line of a load or save, and
// the hidden cursor while the store works.
#include <cstdio>

#include "platform/cp866.h"
#include "store/store.h"
#include "ui/ui.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

Answer ask_disk_space(const char* name_part, bool with_bak_line) {
    Window* box = &app.question_box;
    window_open(box);  // the title stays what the command in progress set
    window_write_at(0, -1, CP("Мало места на диске !"), box);
    if (with_bak_line) {
        // A name part is at most one name of a folder: it fits the line.
        char shown[COMPONENT_MAX_LEN + 1];
        char line[MESSAGE_MAX];
        name_to_screen(name_part != nullptr ? name_part : "", shown, sizeof shown);
        snprintf(line, sizeof line, "%s%s.bak ?", CP("  Удалить файл "), shown);
        window_write_at(1, 0, line, box);
    } else {
        window_write_at(1, -1, CP("Сохpанять исходный файл ?"), box);
    }
    int16_t choice = choice_box(yes_no_items, 2, ATTR_CHOICE, box);
    window_close(box);
    return answer_of_choice(choice);
}

// Another program changed the file while it is open: said at once, since from now on the
// pages read from it show its new bytes.
void report_changed() {
    show_message(CP("Внимание"), CP("Файл изменен извне !"), CP("Показано новое содеpжимое."));
}

// Before a save over such a file; " Нет " is the default, as the safe answer.
Answer ask_save_changed() {
    Window* box = &app.question_box;
    box->title = CP("Запись файла");
    window_open(box);
    window_write_at(0, -1, CP("Файл изменен извне !"), box);
    window_write_at(1, -1, CP("Записать повеpх ?"), box);
    // The same two buttons with " Нет " first, so that it is the one highlighted.
    const ChoiceItem no_first[2] = {yes_no_items[1], yes_no_items[0]};
    int16_t choice = choice_box(no_first, 2, ATTR_CHOICE, box);
    window_close(box);
    return choice < 0 ? ANSWER_ESC : choice == 0 ? ANSWER_NO : ANSWER_YES;
}

// The name was turned into a link or another file since the load; " Нет " is the default.
Answer ask_save_replaced() {
    return ask_question_default_no(CP("Запись файла"), CP("Файл подменён !"),
                                   CP("Заменить его новым ?"));
}

Answer ask_read_only() {
    return ask_question_default_no(nullptr, CP("Файл только для чтения."), CP("Записать ?"));
}

// The name is shown in CP866 but otherwise as it is: file names are case-sensitive here.
void show_progress(StoreProgress what, const char* name) {
    char shown[NAME_MAX_LEN + 1];
    name_to_screen(name, shown, sizeof shown);
    window_open(&app.message_line);
    window_set_pos(0, 0, &app.message_line);
    window_printf(&app.message_line,
                  what == PROGRESS_LOAD ? CP(" Загрузка файла %s ...") : CP(" Запись файла %s ..."),
                  shown);
}

void end_progress() {
    window_close(&app.message_line);
}

constexpr StoreUi APP_STORE_UI = {
    show_error,    ask_disk_space, report_changed, ask_save_changed, ask_save_replaced,
    ask_read_only, show_progress,  end_progress,   cursor_hide,      cursor_show,
};

}  // namespace

void install_store_ui() {
    store_set_ui(&APP_STORE_UI);
}

void check_changes_in_memory() {
    if (store.aside_warning_due) {
        store.aside_warning_due = 0;
        show_message(CP("Мало места на диске !"), CP("Изменения хранятся в памяти"),
                     CP("до записи файла."));
    }
}

void refuse_change_for_room() {
    show_message(CP("Мало места на диске !"), CP("Память для изменений полна:"),
                 CP("запишите файл."));
}
