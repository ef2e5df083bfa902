// Ctrl-S and Alt-S: saving the current file without leaving it. The save is the one leaving
// with " Да " makes, with all its questions; the view, the block, the pocket, the other file
// and the modes stay, and so does the undo history. The bottom line says what was done until
// the next key or input event, which then acts as usual.
#include <cstring>
#include <string>

#include "app/app.h"
#include "platform/cp866.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

KeyCode save_command() {
    FileSlot* slot = store.current;
    // The cursor cells go before a question may come up; show_cursor brings them back.
    window_close(&app.hex_cursor_window);
    window_close(&app.char_cursor_window);
    app.question_box.title = CP("Запись файла");  // the title of the save's questions
    SaveResult result = save_file();
    if (result == SAVE_NOT_DONE) {
        return 0;  // declined, or the error was shown: the file is as it was
    }
    const char* format = CP(" Файл не изменён, записывать нечего.");
    if (result == SAVE_DONE) {
        format = CP(" Файл записан: %s");
    } else if (result == SAVE_DONE_HISTORY_ENDS) {
        format = CP(" Файл записан без копии, прежние изменения не отменить: %s");
    }
    if (result != SAVE_NOTHING_CHANGED) {
        draw_page();  // the page was read again after the save used its buffer
    }
    char shown[NAME_MAX_LEN + 1];
    name_to_screen(slot->name, shown, sizeof shown);
    // A name longer than the line leaves would go whole past its end: it is shortened in the
    // middle instead (the format's "%s" takes no cell).
    size_t room = SCREEN_LAST_COL + 1 + 2 - strlen(format);
    show_cursor();
    window_open(&app.message_line);
    window_set_pos(0, 0, &app.message_line);
    window_printf(&app.message_line, format, shortened_in_middle(shown, room).c_str());
    KeyCode key = event_read();  // a click or a paste acts too, as a key does
    window_close(&app.message_line);
    return key;
}
