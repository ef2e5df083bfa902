// The error box, the yes/no question box and the one-line prompt in the message line.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/cp866.h"
#include "platform/platform.h"
#include "ui/ui.h"
#include "winlib/keys.h"
#include "winlib/window.h"

const ChoiceItem yes_no_items[2] = {
    {2, 8, CP(" Да ")},
    {2, 15, CP(" Нет ")},
};

Answer answer_of_choice(int16_t chosen) {
    return chosen == 0 ? ANSWER_YES : chosen == 1 ? ANSWER_NO : ANSWER_ESC;
}
// The same buttons with " Нет " first, so that the highlight starts there.
const ChoiceItem no_yes_items[2] = {
    {2, 15, CP(" Нет ")},
    {2, 8, CP(" Да ")},
};
const ChoiceItem block_file_items[2] = {
    {2, 7, CP(" Блок ")},
    {2, 16, CP(" Файл ")},
};

namespace {

constexpr uint8_t ATTR_PROMPT_FIELD = 40;
constexpr int PROMPT_TEXT_WIDTH = 30;

// The first line of the error box for a code; null for a code the editor does not know.
const char* error_text(ErrorCode code) {
    switch (code) {
        case ERR_NO_MEMORY:
            return CP("Мало места в памяти !");
        case ERR_NO_DISK_SPACE:
            return CP("Мало места на диске !");
        case ERR_NOT_FOUND:
            return CP("Файл не найден !");
        case ERR_BAD_NAME:
            return CP("Невеpная спецификация файла!");
        case ERR_WRITE_FAILED:
            return CP("Ошибка записи на диск !");
        case ERR_READ_FAILED:
            return CP("Ошибка чтения с диска !");
        case ERR_TOO_LARGE:
            return CP("Файл слишком велик !");
        case ERR_NO_TEMP_FILE:
            return CP("Нельзя создать рабочий файл !");
        case ERR_IS_DIRECTORY:
            return CP("Это каталог, а не файл !");
        case ERR_NOT_REGULAR:
            return CP("Это не обычный файл !");
        case ERR_NO_PERMISSION:
            return CP("Нет доступа к файлу !");
        default:
            return nullptr;
    }
}

// Opens the question box with its title (null keeps the last one) and two centred lines.
void open_question(const char* title, const char* line0, const char* line1) {
    if (title != nullptr) {
        app.question_box.title = title;
    }
    window_open(&app.question_box);
    window_write_at(0, -1, line0, &app.question_box);
    window_write_at(1, -1, line1, &app.question_box);
}

// The yes/no row of an open question box, then the box closed; the answer as index + 1.
Answer choose_and_close() {
    int16_t chosen = choice_box(yes_no_items, 2, ATTR_CHOICE, &app.question_box);
    window_close(&app.question_box);
    return answer_of_choice(chosen);
}

// Value of a text of decimal or upper-case hexadecimal digits, held at INT64_MAX; it ends at
// the first character that is not a digit of the base.
int64_t number_value(const char* text, int64_t base) {
    int64_t value = 0;
    for (const char* p = text; *p != 0; ++p) {
        int digit = hex_digit_value(*p);
        if (digit < 0 || digit >= base) {
            break;
        }
        if (value > (INT64_MAX - digit) / base) {
            return INT64_MAX;
        }
        value = value * base + digit;
    }
    return value;
}

}  // namespace

void show_error(ErrorCode code) {
    cursor_hide();
    window_open(&app.error_box);
    window_write_at(0, -1, error_text(code), &app.error_box);
    if (code != ERR_NO_MEMORY) {
        window_write_at(1, -1, CP("Опеpация игноpиpуется."), &app.error_box);
    }
    window_write_at(2, -1, CP("Нажмите любую клавишу."), &app.error_box);
    key_read();
    window_close(&app.error_box);
    cursor_show();
    if (code == ERR_NO_MEMORY) {
        // Nothing can go on: close what is open (keeping a changed file's content), give the
        // screen back and end.
        if (platform.hangup != nullptr) {
            platform.hangup(HANGUP_NO_MEMORY);
        }
        suspend_screen(false);
        platform_exit(1);
    }
}

Answer ask_question(const char* title, const char* line0, const char* line1) {
    open_question(title, line0, line1);
    return choose_and_close();
}

Answer ask_question_default_no(const char* title, const char* line0, const char* line1) {
    open_question(title, line0, line1);
    int16_t chosen = choice_box(no_yes_items, 2, ATTR_CHOICE, &app.question_box);
    window_close(&app.question_box);
    switch (chosen) {
        case 0:
            return ANSWER_NO;
        case 1:
            return ANSWER_YES;
        default:
            return ANSWER_ESC;
    }
}

KeyCode show_message(const char* title, const char* line0, const char* line1) {
    open_question(title, line0, line1);
    window_write_at(2, -1, CP("Нажмите любую клавишу."), &app.question_box);
    KeyCode key = key_read();
    window_close(&app.question_box);
    return key;
}

Answer ask_save_changes(const char* title) {
    return ask_question(title, CP("Файл был изменен !"), CP("Изменения сохpанить ?"));
}

namespace {

// Opens the question box with its title and "  Файл:" and the file's name (a name part and an
// extension as on the disk, shown in CP866) on line 0, cut so that a long name cannot run into
// the lines below.
void open_file_question(const char* title, const char* disk_name_part, const char* disk_extension) {
    char name_part[NAME_MAX_LEN + 1];
    char extension[NAME_MAX_LEN + 1];
    name_to_screen(disk_name_part, name_part, sizeof name_part);
    name_to_screen(disk_extension, extension, sizeof extension);
    Window* wn = &app.question_box;
    wn->title = title;
    window_open(wn);
    window_set_pos(0, 0, wn);
    window_puts(CP("  Файл:"), wn);
    bool with_extension = extension[0] != 0 && extension[0] != ' ';
    int room = (wn->right - wn->left + 1) - wn->col - 2;
    int ext_length = with_extension ? static_cast<int>(strlen(extension)) : 0;
    int name_room = room - ext_length;
    if (name_room < 0) {
        name_room = 0;
        ext_length = room > 0 ? room : 0;
    }
    window_printf(wn, "  %.*s", name_room, name_part);
    if (with_extension) {
        window_printf(wn, "%.*s", ext_length, extension);
    }
}

}  // namespace

Answer ask_create(const char* name_part, const char* extension) {
    open_file_question(CP("Загpузка файла"), name_part, extension);
    window_write_at(1, -1, CP(" не существует!  Создать ?"), &app.question_box);
    return choose_and_close();
}

Answer ask_about_file(const char* title, const char* path, const char* line1) {
    char name_part[NAME_MAX_LEN + 1];
    char extension[NAME_MAX_LEN + 1];
    split_path(path, nullptr, name_part, extension);
    open_file_question(title, name_part, extension);
    window_write_at(1, -1, line1, &app.question_box);
    return choose_and_close();
}

int prompt_line(const char* prompt, int column, char* text_result, int64_t* number_result,
                uint8_t kind, int maximum) {
    if (number_result != nullptr) {
        *number_result = 0;
    }
    if (text_result != nullptr) {
        text_result[0] = 0;
    }
    // Without memory for the line nothing can be typed: the same as Esc.
    char* work = static_cast<char*>(malloc(static_cast<size_t>(maximum) + 1));
    if (work == nullptr) {
        return PROMPT_NOTHING;
    }
    work[0] = 0;
    window_open(&app.message_line);
    window_write_at(0, -2, CP(" Esc=отмена "), &app.message_line);
    int width = kind == PROMPT_TEXT ? PROMPT_TEXT_WIDTH : maximum + 1;
    // Every text prompt of the editor asks for a file name: blanks are part of it.
    uint8_t mode = kind == PROMPT_TEXT ? static_cast<uint8_t>(FIELD_TEXT | FIELD_NAME) : kind;
    field_edit(prompt, 0, column, ATTR_PROMPT_FIELD, width, work, maximum, mode, &app.message_line);
    if (work[0] != 0) {
        if (kind == PROMPT_TEXT) {
            if (text_result != nullptr) {
                memcpy(text_result, work, strlen(work) + 1);
            }
        } else if (number_result != nullptr) {
            *number_result = number_value(work, kind == PROMPT_DECIMAL ? 10 : 16);
        }
    }
    int result = work[0] != 0 ? PROMPT_TYPED : PROMPT_NOTHING;
    free(work);
    window_close(&app.message_line);
    return result;
}
