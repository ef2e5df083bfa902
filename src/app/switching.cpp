// Switching files (Alt-L loads a named file, F6 returns to the previous one) and the shell.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

// Makes sure the file named in name_buffer exists: opens it to see, or creates it after the
// question. The stream is closed again: the file is opened for the load only once the
// current file has been closed (and perhaps saved under that very name). Returns true when
// the file is there.
bool file_ready() {
    FILE* stream = open_by_name(app.name_buffer, "rb");
    if (stream == nullptr) {
        // A folder, a device or a file that may not be read is not offered for creation.
        ErrorCode reason = open_failure_code(errno);
        if (reason != STORE_NO_ERROR) {
            show_error(reason);
            return false;
        }
        char name_part[NAME_MAX_LEN + 1];
        char extension[NAME_MAX_LEN + 1];
        split_path(app.name_buffer, nullptr, name_part, extension);
        if (ask_create(name_part, extension) != ANSWER_YES) {
            return false;
        }
        stream = create_new_file(app.name_buffer);
        if (stream == nullptr) {
            show_error(ERR_BAD_NAME);
            return false;
        }
    }
    fclose(stream);
    return true;
}

// Leaves the current file: the save question when it was changed, then close_file. Returns
// true when the file was closed, false when the user cancelled or the save failed (the file is then
// still open and nothing was lost).
bool leave_current_file() {
    FileSlot* slot = store.current;
    if (slot->state == SLOT_FREE) {
        return true;
    }
    bool save = false;
    if ((slot->flags & FLAG_MODIFIED) != 0) {
        int answer = ask_save_changes(CP("Загрузка файла"));
        if (answer == ANSWER_ESC) {
            return false;
        }
        save = answer == ANSWER_YES;
    }
    window_close(&app.hex_cursor_window);
    window_close(&app.char_cursor_window);
    cursor_hide();
    if (!close_file(save)) {
        return false;
    }
    slot->flags &= static_cast<uint8_t>(~FLAG_MODIFIED);
    window_clear(&app.data_window);
    return true;
}

// Flips to the other slot and opens its file (named in its name) for the load.
bool open_other_slot() {
    store.current_slot = static_cast<uint8_t>(1 - store.current_slot);
    select_current_slot();
    FileSlot* slot = store.current;
    slot->source = open_by_name(slot->name, "rb");
    if (slot->source == nullptr) {
        ErrorCode reason = open_failure_code(errno);
        show_error(reason != STORE_NO_ERROR ? reason : ERR_NOT_FOUND);
        return false;
    }
    return true;
}

// Brings the kept view of a file that became shorter on disk back within the file.
void clamp_kept_view() {
    FileSlot* slot = store.current;
    uint64_t max_top = slot->line_count > screen_lines() ? slot->line_count - screen_lines() : 0;
    uint64_t cursor = cursor_address();
    bool cursor_inside = cursor <= slot->length;
    bool top_inside = slot->top_line <= max_top;
    bool page_inside =
        slot->page_base + store.page_length <= slot->length && slot->page_base <= slot->length;
    if (!cursor_inside || !top_inside) {
        if (!cursor_inside) {
            cursor = slot->length;
            slot->flags |= FLAG_HIGH_NIBBLE;
        }
        uint64_t line = cursor / 16;
        uint64_t top = slot->top_line < max_top ? slot->top_line : max_top;
        if (line < top) {
            top = line;
        }
        if (line >= top + screen_lines()) {
            top = line - (screen_lines() - 1);
        }
        slot->top_line = top;
        slot->cursor_row = static_cast<uint16_t>(line - top);
        slot->cursor_col = static_cast<uint16_t>(cursor % 16);
    }
    if (!cursor_inside || !top_inside || !page_inside) {
        place_page(PLACE_FORWARD);
    }
    clamp_block();
}

}  // namespace

void forget_failed_load() {
    FileSlot* slot = store.current;
    if (slot->source != nullptr) {
        fclose(slot->source);
        slot->source = nullptr;
    }
    // The slot holds nothing any more: the editor goes on without a file.
    slot->state = SLOT_FREE;
    slot->name[0] = 0;
    memset(&slot->block, 0, sizeof slot->block);
    window_close(&app.hex_cursor_window);
    window_close(&app.char_cursor_window);
    window_clear(&app.data_window);
    window_clear(&app.header_window);
    write_header_texts();
    window_clear(&app.status_line);
    write_status_texts();
    cursor_hide();
}

bool load_other_file() {
    app.name_buffer[0] = 0;
    prompt_line(CP(" Загpузка файла. Имя файла: "), 5, app.name_buffer, nullptr, PROMPT_TEXT, 144);
    cursor_hide();
    // Typed in CP866, named on the disk in UTF-8.
    if (app.name_buffer[0] == 0 || !typed_name_to_disk(app.name_buffer)) {
        return false;
    }
    bool had_file = store.current->state != SLOT_FREE;
    if (!file_ready()) {
        return false;
    }
    if (!leave_current_file()) {
        return true;  // cancelled at the save question, or the save failed: nothing changed
    }
    // The previous file's slot keeps its name, view and block for F6; the new file goes into
    // the other slot.
    memcpy(store.slots[1 - store.current_slot].name, app.name_buffer, sizeof app.name_buffer);
    // The new file is shown in the character set on show now.
    store.slots[1 - store.current_slot].charset = store.current->charset;
    if (!open_other_slot() || !load_file()) {
        forget_failed_load();
        return had_file;
    }
    reset_view();
    show_loaded_file();
    return true;
}

void switch_to_previous() {
    FileSlot* other = &store.slots[1 - store.current_slot];
    memcpy(app.name_buffer, other->name, sizeof app.name_buffer);
    if (!file_ready()) {
        return;
    }
    if (!leave_current_file()) {
        return;
    }
    if (!open_other_slot() || !load_file()) {
        forget_failed_load();
        return;
    }
    count_lines();
    clamp_kept_view();
    show_loaded_file();
}

void dos_shell() {
    suspend_screen(true);
    dos_run_shell();  // whatever the shell ends with, the editor takes the screen back
    resume_screen(true);
    if (store.current == nullptr || store.current->state == SLOT_FREE) {
        cursor_hide();  // without a file the cursor stays hidden, as it was
    }
}
