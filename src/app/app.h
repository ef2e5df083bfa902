// The application shell: start-up and the key loop, the fixed screen and help, messages,
// questions and prompts, switching files and the shell.
#pragma once

#include <cstdint>
#include <cstdio>

#include "store/store.h"
#include "winlib/keys.h"
#include "winlib/window.h"

// Error codes of show_error.
constexpr int ERR_NO_MEMORY = 0;
constexpr int ERR_NO_DISK_SPACE = 2;
constexpr int ERR_NOT_FOUND = 3;
constexpr int ERR_BAD_NAME = 4;
// Errors this editor adds for what the disk can refuse; the box reads as the others do, with
// "Опеpация игноpиpуется." on line 1.
constexpr int ERR_WRITE_FAILED = 5;    // "Ошибка записи на диск !"
constexpr int ERR_READ_FAILED = 6;     // "Ошибка чтения с диска !"
constexpr int ERR_TOO_LARGE = 7;       // "Файл больше 4 Гбайт !"
constexpr int ERR_NO_TEMP_FILE = 8;    // "Нельзя создать рабочий файл !"

// Kinds of prompt_line (the field editor's modes).
constexpr uint8_t PROMPT_TEXT = 0;
constexpr uint8_t PROMPT_DECIMAL = 1;
constexpr uint8_t PROMPT_BASE16 = 2;

// Logical attribute of every highlighted choice.
constexpr uint8_t ATTR_CHOICE = 82;

// Answers of the question box.
constexpr int ANSWER_ESC = 0;
constexpr int ANSWER_YES = 1;
constexpr int ANSWER_NO = 2;

// Longest message text the editor formats (a full path fits with room to spare).
constexpr int MESSAGE_MAX = 1024;

struct AppState {
    // The fixed screen, prepared by setup_screen.
    Window title_window;
    Window header_window;
    Window status_line;
    Window data_window;
    Window hex_marker;
    Window char_marker;
    Window hex_cursor_window;
    Window char_cursor_window;
    Window error_box;
    Window question_box;
    Window help_frame;
    Window help_moves;
    Window help_blocks;
    Window help_control;
    Window help_decimal;
    Window message_line;
    Window screen_window;
    TextList line_list;                  // the data window's nineteen lines
    int saved_cursor_row;                // where the terminal's cursor was at start-up
    int saved_cursor_col;
    char name_buffer[NAME_MAX_LEN + 1];  // a file name from the command line, Alt-L or F6
    bool screen_ready;                   // setup_screen has run
};
extern AppState app;

extern const ChoiceItem yes_no_items[2];
extern const ChoiceItem block_file_items[2];

// Puts the whole editor back to its start state: every subsystem's reset.
void kiv_reset_all();
// Puts only this folder's record back to its start state.
void app_reset();
// The editor's own start-up, loop and shutdown; returns the exit status.
int kiv_main(const char* file_argument);

// --- start-up and the loop ---
int alloc_page_buffer();
// Returns 1 when the pocket file was created, 0 when it could not be.
int create_pocket_file();
void main_loop();
int confirm_exit();
int ask_exit();
// Closes the current file without saving, removes the temporary files and the pocket: what
// happens when a script ends (reason HANGUP_SCRIPT_END) or a signal ends the editor (reason =
// the signal; a changed file's content is first kept in a recovery file next to it, whose
// name goes to standard error).
void hangup_cleanup(int reason);
// Reason given by show_error(ERR_NO_MEMORY) when it ends the editor: treated as a signal (a
// changed file is kept in a recovery file).
constexpr int HANGUP_NO_MEMORY = -1;

// --- crash recovery (recovery.cpp) ---
// Before the file of the command line is opened: asks about the journals a killed run left
// for that file (name, as typed; empty: for any file in the temporary folder). An answer to
// bring the changes back may put the journal's file into name (NAME_MAX_LEN + 1 bytes) and
// creates the file when it no longer exists; the content comes back in finish_recovery.
void offer_recovery(char* name);
// After the load of the file offer_recovery chose: its content becomes the journal's.
void finish_recovery();
// After every command of the key loop: tells the user once when no room could be reserved
// for the journal, and what a crash would then lose.
void check_journal_room();
// What a signal leaves: the unsaved content in a recovery file when it can be written (after
// giving up the editor's disposable files if the disk is full), else the temporary files and
// the journal, named on standard error. Returns true when the temporary files may go.
bool keep_unsaved_content();

// --- screen ---
void setup_screen();
void resume_screen(bool back_from_shell);
int suspend_screen(bool for_shell);
void show_help();
// The fixed texts of the header and of the status line, as at start-up.
void write_header_texts();
void write_status_texts();

// --- messages ---
void show_error(int code);
// The question box protocol: title (null keeps the last one), two lines centred, the
// yes/no choice. Returns ANSWER_YES, ANSWER_NO or ANSWER_ESC.
int ask_question(const char* title, const char* line0, const char* line1);
// The same box with "Нажмите любую клавишу." on line 2, waiting for any key; returns it.
KeyCode show_message(const char* title, const char* line0, const char* line1);
int ask_save_changes(const char* title);
int ask_create(const char* name_part, const char* extension);
// The question box with a title, "  Файл:" and the name part of path on line 0, line1
// centred, the yes/no choice. Returns ANSWER_YES, ANSWER_NO or ANSWER_ESC.
int ask_about_file(const char* title, const char* path, const char* line1);
void prompt_line(const char* prompt, int column, char* text_result, int32_t* number_result,
                 uint8_t kind, int maximum);

// --- paths ---
// Splits a path into directory (with its trailing '/') and the name part and extension
// (from the last dot of the last component, with its dot; the leading dots of a hidden file's
// name are part of the name); each output may be null. Buffers are NAME_MAX_LEN + 1 bytes.
void split_path(const char* path, char* directory, char* name_part, char* extension);
// Opens a file by name. A bare name (no '/') is first completed in the buffer with the current
// directory; when the full path would not fit in NAME_MAX_LEN characters the buffer keeps the
// name as typed and null is returned. Only regular files are opened.
FILE* open_by_name(char* name, const char* mode);
// Creates a new file as "wb" exclusively and never through a symbolic link; null on failure
// (also for a bare name, which open_by_name could not complete).
FILE* create_new_file(const char* path);

// --- switching files and the shell ---
int load_other_file();
// After a load that failed (the error was shown): the slot is given up and the editor goes on
// without a file, its screen as at start-up.
void forget_failed_load();
void switch_to_previous();
void dos_shell();
