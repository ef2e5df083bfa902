// The application shell: start-up and the key loop, the fixed screen and help, messages,
// questions and prompts, switching files and the shell.
#pragma once

#include <cstdint>
#include <cstdio>

#include "store/store.h"
#include "winlib/keys.h"
#include "winlib/window.h"

// The error codes of show_error (ErrorCode: ERR_*) and the answers of a question (ANSWER_*) are the
// store's: store/store.h.

// The cell a character of a file name shows as when CP866 has none for it (0xFE, a small
// square), also for bytes that are no UTF-8 and for control codes.
constexpr uint8_t NAME_STAND_IN = 0xFE;

// Kinds of prompt_line (the field editor's modes).
constexpr uint8_t PROMPT_TEXT = 0;
constexpr uint8_t PROMPT_DECIMAL = 1;
constexpr uint8_t PROMPT_BASE16 = 2;
// Results of prompt_line.
constexpr int PROMPT_NOTHING = 0;  // Esc, or Enter on an empty line
constexpr int PROMPT_TYPED = 1;    // Enter on a typed line

// Logical attribute of every highlighted choice.
constexpr uint8_t ATTR_CHOICE = 82;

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
    TextList line_list;    // the data window's lines (nineteen on the classic screen)
    int saved_cursor_row;  // where the terminal's cursor was at start-up
    int saved_cursor_col;
    char name_buffer[NAME_MAX_LEN + 1];  // a file name from the command line, Alt-L or F6
    bool screen_ready;                   // setup_screen has run
    bool waiting_for_command;            // the key loop waits for the next command's key
    bool page_to_place;                  // a resize inside a command left data rows the
                                         // page does not hold: placed after the command
};
extern AppState app;

extern const ChoiceItem yes_no_items[2];
// The answer of a choice_box over yes_no_items: " Да " (0), " Нет " (1), Esc (-1).
[[nodiscard]] Answer answer_of_choice(int16_t chosen);
extern const ChoiceItem block_file_items[2];

// Puts the whole editor back to its start state: every subsystem's reset.
void kiv_reset_all();
// Puts only this folder's record back to its start state.
void app_reset();
// Installs the application's side of the store (store_ui.cpp); app_reset does it.
void install_store_ui();
// The editor's own start-up, loop and shutdown; returns the exit status.
// other_argument, when given, names the file F6 goes to (kept in the other slot).
// charset is the set the character field shows at start (a Charset; both slots take it).
int kiv_main(const char* file_argument, const char* other_argument = nullptr, uint8_t charset = 0);

// --- start-up and the loop ---
// Allocates the page buffer once for the run (the largest capacity the heap gives, down to
// PAGE_CAPACITY_MIN); true when there is one.
[[nodiscard]] bool alloc_page_buffer();
// Returns true when the pocket file was created, false when it could not be.
[[nodiscard]] bool create_pocket_file();
void main_loop();
// Alt-X and Esc: the save question for a changed file (or "Вы хотите выйти"), then the close.
// True when the editor may end.
[[nodiscard]] bool confirm_exit();
[[nodiscard]] Answer ask_exit();
// Closes the current file without saving, removes the temporary files and the pocket: what
// happens when a script ends (reason HANGUP_SCRIPT_END) or a signal ends the editor (reason =
// the signal; a changed file's content is first kept in a recovery file next to it, whose
// name goes to standard error).
void hangup_cleanup(int reason);
// True while the current file holds changes that leaving without saving would lose.
bool unsaved_changes();
// Reason given by show_error(ERR_NO_MEMORY) when it ends the editor: treated as a signal (a
// changed file is kept in a recovery file).
constexpr int HANGUP_NO_MEMORY = -1;

// --- crash recovery (recovery.cpp) ---
// Before the file of the command line is opened: asks about the journals a killed run left
// for that file (name, as typed; empty: for any file in the temporary folder). An answer to
// bring the changes back may put the journal's file into name (NAME_MAX_LEN + 1 bytes) and
// creates the file when it no longer exists; the content comes back in finish_recovery.
void offer_recovery(char* name);
// Before anything else at the start: removes, without asking, the journals a killed run left
// for this file (name, or null for a start without one) that describe content the file already
// holds (the run was killed after its save), so that neither a question nor the leftover
// cleaning keeps them.
void drop_saved_journals(const char* name);
// After the load of the file offer_recovery chose: its content becomes the journal's.
void finish_recovery();
// The journal a recovery brought back goes once this run's own journal holds the content (or
// nothing is left to keep: saved, or closed without saving); until then it stays, so that a
// crash loses nothing. Called after every command and when the editor ends.
void settle_recovery();
// After every command of the key loop: tells the user once when the journal could no longer
// be written (a crash would lose the changes: save them), and once when no room could be
// reserved for it.
void check_journal_room();
// After every command of the key loop: tells the user once when page write-backs found no
// room on the disk and their bytes are kept in memory until the save (or room comes back).
void check_changes_in_memory();
// A change in the page refused because the bytes kept in memory reached their cap.
void refuse_change_for_room();
// What a signal leaves: the unsaved content in a recovery file when it can be written (after
// giving up the editor's disposable files if the disk is full), else the temporary files and
// the journal, named on standard error. Returns true when the temporary files may go.
bool keep_unsaved_content();

// --- screen ---
void setup_screen();
// platform.resized: the screen at its new height, the boxes open moved with it
// (display_resize).
void screen_resized();
// After a command: places the page when a resize during it left rows the page does not hold,
// and draws them.
void place_page_after_resize();
void resume_screen(bool back_from_shell);
int suspend_screen(bool for_shell);
void show_help();
// The fixed texts of the header and of the status line, as at start-up.
void write_header_texts();
void write_status_texts();

// --- messages ---
void show_error(ErrorCode code);
// The question box protocol: title (null keeps the last one), two lines centred, the
// yes/no choice. Returns ANSWER_YES, ANSWER_NO or ANSWER_ESC.
[[nodiscard]] Answer ask_question(const char* title, const char* line0, const char* line1);
// The same question with the highlight starting on " Нет " (Enter alone says no).
[[nodiscard]] Answer ask_question_default_no(const char* title, const char* line0,
                                             const char* line1);
// The same box with "Нажмите любую клавишу." on line 2, waiting for any key; returns it.
KeyCode show_message(const char* title, const char* line0, const char* line1);
// The question before leaving a changed file: ANSWER_YES, ANSWER_NO or ANSWER_ESC.
[[nodiscard]] Answer ask_save_changes(const char* title);
// The question whether a file that does not exist is to be created.
[[nodiscard]] Answer ask_create(const char* name_part, const char* extension);
// Reads one line in the message line: a text (PROMPT_TEXT) into text_result (maximum + 1
// bytes), or a number of at most maximum digits into number_result, held at INT64_MAX.
// Returns PROMPT_TYPED for Enter on a typed line; PROMPT_NOTHING for Esc or an empty line,
// with the text empty and the number 0.
int prompt_line(const char* prompt, int column, char* text_result, int64_t* number_result,
                uint8_t kind, int maximum);
// The question box with a title, "  Файл:" and the name part of path on line 0, line1
// centred, the yes/no choice. Returns ANSWER_YES, ANSWER_NO or ANSWER_ESC.
[[nodiscard]] Answer ask_about_file(const char* title, const char* path, const char* line1);

// --- paths ---
// Splits a path into directory (with its trailing '/') and the name part and extension
// (from the last dot of the last component, with its dot; the leading dots of a hidden file's
// name are part of the name); each output may be null. Buffers are NAME_MAX_LEN + 1 bytes.
void split_path(const char* path, char* directory, char* name_part, char* extension);
// Completes a bare name (no '/') in the buffer with the current directory; false (errno set,
// the buffer as it was) when the full path would not fit in NAME_MAX_LEN bytes.
bool complete_name(char* name);
// Opens a file by name. A bare name (no '/') is first completed in the buffer with the current
// directory; when the full path would not fit in NAME_MAX_LEN characters the buffer keeps the
// name as typed and null is returned. Only regular files are opened: for another kind errno
// is EISDIR (a directory) or ENODEV (a device, a pipe, a socket).
FILE* open_by_name(char* name, const char* mode);
// The show_error code for why a file could not be opened (errno of open_by_name), or
// STORE_NO_ERROR when nothing exists under the name (the create question is then the answer).
[[nodiscard]] ErrorCode open_failure_code(int error);
// A file name (UTF-8 bytes, as on the disk) in CP866 for the screen, into out (size bytes;
// strlen(name) + 1 always suffice): NAME_STAND_IN for what has no cell.
void name_to_screen(const char* name, char* out, size_t size);
// A name typed in CP866 as UTF-8 bytes, into out; false (out empty) when it does not fit.
bool name_from_screen(const char* typed, char* out, size_t size);
// The same in place, for a buffer of NAME_MAX_LEN + 1 bytes.
bool typed_name_to_disk(char* buffer);
// Creates a new file as "wb" exclusively and never through a symbolic link; null on failure
// (also for a bare name, which open_by_name could not complete).
FILE* create_new_file(const char* path);

// --- switching files and the shell ---
// Alt-L: asks for a name and loads that file in place of the current one. True when the
// screen changed (a file was loaded, or the current one is kept after a cancelled save
// question or a failed save; after a failed load, when there had been a file).
[[nodiscard]] bool load_other_file();
// After a load that failed (the error was shown): the slot is given up and the editor goes on
// without a file, its screen as at start-up.
void forget_failed_load();
void switch_to_previous();
// Ctrl-S / Alt-S: saves the current file and keeps editing it (saving.cpp). Returns the key
// or input event (a paste, the mouse) that came while the bottom line told what was done (it
// then acts as usual), or 0 when nothing was saved (the user declined, or the error was shown).
[[nodiscard]] KeyCode save_command();
void dos_shell();
