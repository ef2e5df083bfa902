// The services every command uses: the record of the screen's windows and its hand-over to
// the terminal, the help screen, the error box, questions and prompts, file names and paths,
// and the editor's side of the store (its StoreUi). They sit below the commands and the key
// loop and use only the platform, the window library and the store.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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

// Puts the record of the screen's windows back to its start state (and installs the StoreUi).
void app_reset();
// Installs the application's side of the store (store_ui.cpp); app_reset does it.
void install_store_ui();
// Reason given by show_error(ERR_NO_MEMORY) when it ends the editor: treated as a signal (a
// changed file is kept in a recovery file).
constexpr int HANGUP_NO_MEMORY = -1;

// After every command of the key loop: tells the user once when page write-backs found no
// room on the disk and their bytes are kept in memory until the save (or room comes back).
void check_changes_in_memory();
// A change in the page refused because the bytes kept in memory reached their cap.
void refuse_change_for_room();

// --- screen (screen.cpp) ---
// The last row and column of the 80x25 layout (of the band of the boxes, of the bottom); the
// library clips the column on a narrower screen.
constexpr int SCREEN_LAST_ROW = 24;
constexpr int SCREEN_LAST_COL = 79;
// prepare_window's frame_attr for a frame in the window's own attribute.
constexpr int FRAME_ATTR_DEFAULT = -1;
// The whole-screen window's attribute when it opens (the blank screen), and then.
constexpr uint8_t ATTR_SCREEN_OPENING = 33;
constexpr uint8_t ATTR_SCREEN_LABELS = 112;
// Fills a window record: rectangle, border, attributes and options, closed.
void prepare_window(Window* wn, int top, int bottom, int left, int right, const FrameStyle* frame,
                    uint8_t attr, int frame_attr, bool nopad, bool kept, const char* title);
// The boxes, the help and the message line, prepared closed in the 80x25 layout.
void prepare_boxes();
void resume_screen(bool back_from_shell);
int suspend_screen(bool for_shell);
void show_help();
// The fixed text of the status line, as at start-up.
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
// A text of single-cell characters (a name from name_to_screen) cut to width cells: its head
// and its tail with "..." between them; the text itself when it fits.
std::string shortened_in_middle(const std::string& text, size_t width);
// A name typed in CP866 as UTF-8 bytes, into out; false (out empty) when it does not fit.
bool name_from_screen(const char* typed, char* out, size_t size);
// The same in place, for a buffer of NAME_MAX_LEN + 1 bytes.
bool typed_name_to_disk(char* buffer);
// Creates a new file as "wb" exclusively and never through a symbolic link; null on failure
// (also for a bare name, which open_by_name could not complete).
FILE* create_new_file(const char* path);
