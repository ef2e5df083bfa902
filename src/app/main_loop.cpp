// Start-up, the key loop with its two dispatch tables, leaving the editor, and the clean-up
// when a script ends or a signal ends the editor.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "blocks/blocks.h"
#include "decimal/decimal.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "print/print.h"
#include "search/search.h"
#include "store/journal.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

constexpr uint16_t PAGE_CAPACITY_STEP = 1024;
constexpr char POCKET_STEM[] = "$$KVP$$.";
constexpr int EXIT_SCREEN_LOST = 255;

// What the loop does after a command.
enum Outcome : uint8_t {
    OUTCOME_REFRESH,     // show_cursor
    OUTCOME_NO_REFRESH,  // nothing more
    OUTCOME_BEEP,        // the key could not act: the beep, nothing more
    OUTCOME_LEAVE,       // the user confirmed leaving; the file is closed
};

bool file_loaded() {
    return store.current != nullptr && store.current->state != SLOT_FREE;
}

bool at_end_of_file() {
    return cursor_address() == store.current->length;
}

bool block_fixed() {
    return store.current_block->phase == BLOCK_FIXED;
}

// Esc and Alt-X with a file: the cursor cells go before the question; show_cursor brings
// them back when the user stays.
Outcome exit_with_file() {
    window_close(&app.hex_cursor_window);
    window_close(&app.char_cursor_window);
    return confirm_exit() ? OUTCOME_LEAVE : OUTCOME_REFRESH;
}

// The keys accepted while no file is loaded.
Outcome dispatch_without_file(KeyCode key) {
    switch (key) {
        case KEY_ALT_X:
        case KEY_ESC:
            return confirm_exit() ? OUTCOME_LEAVE : OUTCOME_NO_REFRESH;
        case KEY_ALT_L:
            if (load_other_file() && file_loaded()) {
                return OUTCOME_REFRESH;
            }
            cursor_hide();
            return OUTCOME_NO_REFRESH;
        case KEY_F1:
        case KEY_SHIFT_F1:  // for terminals that keep F1 and Alt-H for their menus
        case KEY_ALT_H:
            show_help();
            return OUTCOME_NO_REFRESH;
        case KEY_ALT_D:
            dos_shell();
            return OUTCOME_NO_REFRESH;
        default:
            return OUTCOME_BEEP;
    }
}

Outcome dispatch_event(KeyCode event);

// The keys with a file loaded.
Outcome dispatch_with_file(KeyCode key) {
    for (bool after_line = false;; after_line = true) {
        if (is_input_event(key)) {
            // A paste or a click that ended a line left on show (a save, a count, the block's
            // length prompt) acts too; one that does nothing (a click beside the bytes) still
            // brings the cursor back from that line.
            Outcome outcome = dispatch_event(key);
            return after_line && outcome == OUTCOME_NO_REFRESH ? OUTCOME_REFRESH : outcome;
        }
        FileSlot* slot = store.current;
        switch (key) {
            case KEY_ALT_LESS:  // for terminals that cannot send Ctrl-Home
            case KEY_CTRL_HOME:
                file_start();
                return OUTCOME_REFRESH;
            case KEY_ALT_GREATER:
            case KEY_CTRL_END:
                file_end();
                return OUTCOME_REFRESH;
            case KEY_ALT_N:  // for consoles whose keymap gives no Shift-F5
            case KEY_SHIFT_F5:
                if (search.search_length == 0) {
                    return OUTCOME_BEEP;
                }
                search_command(1);
                return OUTCOME_REFRESH;
            case KEY_DEL:
                if (!block_fixed()) {
                    return OUTCOME_BEEP;
                }
                if (confirm_delete_block() == ANSWER_YES) {
                    delete_block();
                }
                return OUTCOME_REFRESH;
            case KEY_INS:
                if (store.pocket_length == 0) {
                    return OUTCOME_BEEP;
                }
                insert_pocket();
                return OUTCOME_REFRESH;
            case KEY_PGDN:
                page_down();
                return OUTCOME_REFRESH;
            case KEY_DOWN:
                if (!at_end_of_file()) {
                    move_down(false);
                }
                return OUTCOME_REFRESH;
            case KEY_END:
                screen_end();
                return OUTCOME_REFRESH;
            case KEY_RIGHT:
                if (!at_end_of_file()) {
                    move_right();
                }
                return OUTCOME_REFRESH;
            case KEY_LEFT:
                if (!(cursor_address() == 0 && (slot->flags & FLAG_HIGH_NIBBLE) != 0)) {
                    move_left();
                }
                return OUTCOME_REFRESH;
            case KEY_PGUP:
                page_up();
                return OUTCOME_REFRESH;
            case KEY_UP:
                if (cursor_address() != 0) {
                    move_up(false);
                }
                return OUTCOME_REFRESH;
            case KEY_HOME:
                screen_home();
                return OUTCOME_REFRESH;
            case KEY_F6:
                if (store.slots[1 - store.current_slot].state == SLOT_FREE) {
                    return OUTCOME_BEEP;
                }
                switch_to_previous();
                return OUTCOME_REFRESH;
            case KEY_F5:
                if (edit_search_pattern()) {
                    search_command(0);
                }
                return OUTCOME_REFRESH;
            case KEY_F4:
                if (edit_backward_pattern()) {
                    search_backward_command();
                }
                return OUTCOME_REFRESH;
            case KEY_F7: {
                if (store.current_block->phase == BLOCK_MARKING) {
                    return OUTCOME_BEEP;
                }
                // The count of replacements stays on show until the next key, which then
                // acts as usual.
                KeyCode next = replace_command();
                if (next == 0) {
                    return OUTCOME_REFRESH;
                }
                key = next;
                continue;
            }
            case KEY_ALT_B:
                if (search.search_length == 0) {
                    return OUTCOME_BEEP;
                }
                search_backward_command();
                return OUTCOME_REFRESH;
            case KEY_ALT_A: {
                if (search.search_length == 0) {
                    return OUTCOME_BEEP;
                }
                // The count stays on show until the next key, which then acts as usual.
                KeyCode next = count_command();
                if (next == 0) {
                    return OUTCOME_REFRESH;
                }
                key = next;
                continue;
            }
            case KEY_F8:
            case KEY_F9:
                if (store.slots[1 - store.current_slot].state == SLOT_FREE) {
                    return OUTCOME_BEEP;
                }
                compare_command(key == KEY_F8 ? 1 : 0);
                return OUTCOME_REFRESH;
            case KEY_F3: {
                // A movement key, a click or the wheel at the length prompt acts at once.
                KeyCode next = toggle_block_mark();
                if (next == 0) {
                    return OUTCOME_REFRESH;
                }
                key = next;
                continue;
            }
            case KEY_F2:
                switch_field();
                return OUTCOME_REFRESH;
            case KEY_ALT_C:
                if (!block_fixed()) {
                    return OUTCOME_BEEP;
                }
                copy_block();
                return OUTCOME_REFRESH;
            case KEY_ALT_X:
            case KEY_ESC:
                return exit_with_file();
            case KEY_ALT_L:
                (void)load_other_file();  // with a file open the screen is drawn again anyway
                return OUTCOME_REFRESH;
            case KEY_F1:
            case KEY_SHIFT_F1:
            case KEY_ALT_H:
                show_help();
                return OUTCOME_REFRESH;
            case KEY_ALT_G:
                go_to_address();
                return OUTCOME_REFRESH;
            case KEY_ALT_D:
                dos_shell();
                return OUTCOME_REFRESH;
            case KEY_ALT_P:
                print_command();
                return OUTCOME_REFRESH;
            case KEY_ALT_I:
                insert_empty_block();
                return OUTCOME_REFRESH;
            case KEY_ALT_R:
                read_block_from_file();
                return OUTCOME_REFRESH;
            case KEY_ALT_W:
                if (!block_fixed()) {
                    return OUTCOME_BEEP;
                }
                write_block_to_file();
                return OUTCOME_REFRESH;
            case KEY_CTRL_D:
                decimal_view(DECIMAL_DOUBLE);
                return OUTCOME_REFRESH;
            case KEY_CTRL_F:
                decimal_view(DECIMAL_FLOAT);
                return OUTCOME_REFRESH;
            case KEY_TAB:
                decimal_view(DECIMAL_INT);
                return OUTCOME_REFRESH;
            case KEY_CTRL_L:
                decimal_view(DECIMAL_LONG);
                return OUTCOME_REFRESH;
            case KEY_CTRL_N:
                toggle_numbering();
                return OUTCOME_REFRESH;
            case KEY_CTRL_K:
            case KEY_ALT_K:  // Ctrl keys need the Latin layout
                switch_charset();
                return OUTCOME_REFRESH;
            case KEY_CTRL_R:
                toggle_insert_mode();
                return OUTCOME_REFRESH;
            case KEY_CTRL_S:
            case KEY_ALT_S: {  // for terminals that keep Ctrl-S for flow control
                // The line telling what was saved stays until the next key, which then acts.
                KeyCode next = save_command();
                if (next == 0) {
                    return OUTCOME_REFRESH;
                }
                key = next;
                continue;
            }
            case KEY_CTRL_Z:
                return undo_command() ? OUTCOME_REFRESH : OUTCOME_BEEP;
            case KEY_CTRL_Y:
                return redo_command() ? OUTCOME_REFRESH : OUTCOME_BEEP;
            default:
                if (at_end_of_file()) {
                    return OUTCOME_BEEP;
                }
                type_key(key);
                return OUTCOME_REFRESH;
        }
    }
}

// A paste and the mouse with a file loaded: a paste types over the bytes at the cursor, the
// wheel scrolls, a click on a byte puts the cursor there. They never run a command.
Outcome dispatch_event(KeyCode event) {
    const InputEvent& data = input_event();
    switch (event) {
        case KEY_PASTE:
            paste_over_bytes(data.text);
            return OUTCOME_REFRESH;
        case KEY_WHEEL_UP:
            scroll_up(WHEEL_ROWS);
            return OUTCOME_REFRESH;
        case KEY_WHEEL_DOWN:
            scroll_down(WHEEL_ROWS);
            return OUTCOME_REFRESH;
        case KEY_CLICK:
            return click_on_byte(data.row, data.col) ? OUTCOME_REFRESH : OUTCOME_NO_REFRESH;
        default:
            return OUTCOME_NO_REFRESH;
    }
}

bool slot_open(const FileSlot* slot) {
    return slot->pieces != nullptr || slot->work_stream != nullptr ||
           slot->insert_stream != nullptr;
}

// Closes the current file without saving when it is open (or a stream opened for it that
// was never loaded).
void close_open_file(int reason) {
    FileSlot* slot = store.current;
    if (slot == nullptr) {
        return;
    }
    if (slot_open(slot)) {
        // A script's end drops the changes as asked: the edited file itself is never given
        // up (no copy of it is made), so nothing lives only in the temporary files.
        bool keep = unsaved_changes() && reason != HANGUP_SCRIPT_END;
        if (keep && !keep_unsaved_content()) {
            return;  // the temporary files and the journal stay for the next start
        }
        (void)close_file(false);  // without a save a close cannot fail
    } else if (slot->source != nullptr) {
        fclose(slot->source);
        slot->source = nullptr;
    }
}

// Closes and deletes the pocket file when it is open.
void remove_pocket() {
    pocket_forget();
    if (store.pocket_stream != nullptr) {
        fclose(store.pocket_stream);
        store.pocket_stream = nullptr;
        if (store.pocket_name != nullptr) {
            remove(store.pocket_name);
        }
    }
}

}  // namespace

bool unsaved_changes() {
    const FileSlot* slot = store.current;
    if (slot == nullptr || !slot_open(slot)) {
        return false;
    }
    return (slot->flags & FLAG_MODIFIED) != 0;
}

void kiv_reset_all() {
    // What an earlier run left open is closed first, so that no temporary file survives.
    close_open_file(HANGUP_SCRIPT_END);
    remove_pocket();
    journal_reset();
    app_reset();
    winlib_reset();
    store_reset();
    view_reset();
    search_reset();
    decimal_reset();
}

bool alloc_page_buffer() {
    // The buffer is allocated once for the run and never given back.
    if (store.page_buffer != nullptr) {
        return true;
    }
    if (store.page_capacity < PAGE_CAPACITY_MIN || store.page_capacity > PAGE_CAPACITY_MAX ||
        store.page_capacity % PAGE_CAPACITY_STEP != 0) {
        store.page_capacity = PAGE_CAPACITY_MAX;
    }
    for (;;) {
        store.page_buffer = static_cast<uint8_t*>(malloc(store.page_capacity));
        if (store.page_buffer != nullptr) {
            return true;
        }
        if (store.page_capacity < PAGE_CAPACITY_MIN + PAGE_CAPACITY_STEP) {
            return false;
        }
        store.page_capacity = static_cast<uint16_t>(store.page_capacity - PAGE_CAPACITY_STEP);
    }
}

bool create_pocket_file() {
    // In the current folder, or where temp_folder_order says when it is not writable (the
    // folder of the file named on the command line first).
    choose_temp_folder(app.name_buffer[0] != 0 ? app.name_buffer : nullptr, store.temp_folder);
    set_temp_template(store.pocket_template, store.temp_folder, POCKET_STEM);
    store.pocket_name = store.pocket_template;
    choose_free_name(store.pocket_template);
    store.pocket_stream = create_temp_file(store.pocket_template);
    store.pocket_length = 0;
    return store.pocket_stream != nullptr;
}

Answer ask_exit() {
    return ask_question(CP("Выход из pедактоpа"), CP("Вы хотите выйти"), CP("из pедактоpа?"));
}

bool confirm_exit() {
    FileSlot* slot = store.current;
    if (slot->state == SLOT_WORK_COPY && (slot->flags & FLAG_MODIFIED) != 0) {
        switch (ask_save_changes(CP("Выход из редактора"))) {
            case ANSWER_YES:
                // A failed save keeps the file open and the editor running.
                return close_file(true);
            case ANSWER_NO:
                (void)close_file(false);  // without a save a close cannot fail
                return true;
            default:
                return false;
        }
    }
    if (ask_exit() != ANSWER_YES) {
        return false;
    }
    if (slot->state != SLOT_FREE && close_file(false) != 1) {
        return 0;
    }
    return 1;
}

void main_loop() {
    FileSlot* slot = store.current;
    if (slot->source != nullptr) {
        if (load_file()) {
            reset_view();
            finish_recovery();
            show_loaded_file();
        } else {
            forget_failed_load();
        }
    }
    for (;;) {
        app.waiting_for_command = true;
        KeyCode key = event_read();
        app.waiting_for_command = false;
        Outcome outcome = is_input_event(key)
                              ? (file_loaded() ? dispatch_event(key) : OUTCOME_NO_REFRESH)
                          : file_loaded() ? dispatch_with_file(key)
                                          : dispatch_without_file(key);
        switch (outcome) {
            case OUTCOME_LEAVE:
                return;
            case OUTCOME_BEEP:
                beep();
                break;
            case OUTCOME_REFRESH:
                // A switch whose load failed leaves no file to show.
                if (file_loaded()) {
                    show_cursor();
                } else {
                    cursor_hide();
                }
                break;
            case OUTCOME_NO_REFRESH:
                break;
        }
        place_page_after_resize();
        if ((store.io_failed & IO_READ_FAILED) != 0) {
            // A page that could not be read, wherever the command met it.
            store.io_failed = 0;
            show_error(ERR_READ_FAILED);
        }
        check_journal_room();
        check_changes_in_memory();
    }
}

void hangup_cleanup(int reason) {
    close_open_file(reason);
    remove_pocket();
}

namespace {

// Removes what runs that are gone left behind for this start (their temporary files, a
// save's new file or backup link) and says in one line what went, on standard error before
// the screen is taken, beside the editor's other notes there.
void report_cleaned_leftovers(const char* file_argument) {
    char name[PATH_MAX];
    const char* edited = nullptr;
    if (file_argument != nullptr && strlen(file_argument) < sizeof name) {
        current_dir_path(file_argument, name);
        edited = name;
    }
    drop_saved_journals(edited);
    std::vector<std::string> removed = clean_leftovers(edited);
    if (removed.empty()) {
        return;
    }
    constexpr size_t NAMED = 4;  // the line names a few; a count says the rest
    std::string line = "kiv: removed " + std::to_string(removed.size()) +
                       (removed.size() == 1 ? " leftover" : " leftovers") +
                       " of runs that are gone:";
    for (size_t i = 0; i < removed.size() && i < NAMED; ++i) {
        line += ' ';
        line += name_shown(removed[i].c_str());
    }
    if (removed.size() > NAMED) {
        line += " and " + std::to_string(removed.size() - NAMED) + " more";
    }
    fprintf(stderr, "%s\n", line.c_str());
}

// Puts the file named second on the command line into the other slot, as a file that was
// left at its start: F6 loads it afresh with the view of a new file.
void keep_other_file(const char* other_argument) {
    FileSlot* other = &store.slots[1];
    char name[NAME_MAX_LEN + 1];
    if (strlen(other_argument) > static_cast<size_t>(NAME_MAX_LEN)) {
        return;  // refused by the command line already
    }
    memcpy(name, other_argument, strlen(other_argument) + 1);
    if (name[0] == 0 || !complete_name(name)) {
        return;
    }
    memcpy(other->name, name, strlen(name) + 1);
    other->state = SLOT_WORK_COPY;  // closed but known
    other->flags = FLAG_HEX_FIELD | FLAG_HIGH_NIBBLE | FLAG_HEX_NUMBERING;
    other->page_base = 0;
    other->top_line = 0;
    other->cursor_row = 0;
    other->cursor_col = 0;
    other->block = BlockState{};
}

}  // namespace

int kiv_main(const char* file_argument, const char* other_argument, uint8_t charset) {
    kiv_reset_all();
    // The character set of both slots, and the keys its characters make; the tables are
    // built now, once.
    charsets_prepare();
    store.slots[0].charset = charset;
    store.slots[1].charset = charset;
    platform.typed_in_set = typed_in_shown_set;
    report_cleaned_leftovers(file_argument);
    // The adapter, the terminal's screen kept aside, the editor's screen.
    display_init();
    resume_screen(false);
    cursor_hide();
    setup_screen();

    // The file named on the command line, or a new one after the question.
    app.name_buffer[0] = 0;
    bool name_fits = true;
    if (file_argument != nullptr) {
        // A path is kept whole; one too long for the system is refused, never cut.
        size_t n = strlen(file_argument);
        name_fits = n <= static_cast<size_t>(NAME_MAX_LEN);
        if (name_fits) {
            memcpy(app.name_buffer, file_argument, n + 1);
        } else {
            show_error(ERR_BAD_NAME);
        }
    }
    // What a killed run left for this file (or, without one, for any in the folder).
    offer_recovery(app.name_buffer);
    FILE* source = nullptr;
    if (app.name_buffer[0] != 0) {
        source = open_by_name(app.name_buffer, "rb");
        ErrorCode reason = source == nullptr ? open_failure_code(errno) : STORE_NO_ERROR;
        if (reason != STORE_NO_ERROR) {
            // A folder, a device, a file that may not be read: said so, nothing created.
            show_error(reason);
            app.name_buffer[0] = 0;
        } else if (source == nullptr) {
            char name_part[NAME_MAX_LEN + 1];
            char extension[NAME_MAX_LEN + 1];
            split_path(app.name_buffer, nullptr, name_part, extension);
            if (ask_create(name_part, extension) == ANSWER_YES) {
                source = create_new_file(app.name_buffer);
                if (source == nullptr) {
                    show_error(ERR_BAD_NAME);
                }
            }
            if (source == nullptr) {
                app.name_buffer[0] = 0;
            }
        }
    }

    // The page buffer and the pocket.
    if (!alloc_page_buffer()) {
        show_error(ERR_NO_MEMORY);  // does not return
    }
    if (!create_pocket_file()) {
        // Block deletion needs the pocket: say so and end with the screen given back.
        show_error(ERR_NO_TEMP_FILE);
        if (source != nullptr) {
            fclose(source);
        }
        suspend_screen(false);
        return 1;
    }

    // The current slot, the file handed to it, the loop.
    store.current_slot = 0;
    select_current_slot();
    show_charset_name();
    if (source != nullptr) {
        memcpy(store.current->name, app.name_buffer, sizeof store.current->name);
        store.current->source = source;
    }
    if (other_argument != nullptr && name_fits) {
        keep_other_file(other_argument);
    }
    main_loop();
    settle_recovery();  // the file was closed: a journal brought back at the start goes

    // The pocket goes, the terminal's screen comes back.
    remove_pocket();
    return suspend_screen(false) == 0 ? 0 : EXIT_SCREEN_LOST;
}
