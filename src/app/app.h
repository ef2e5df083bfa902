// The application shell: start-up and the key loop, the fixed screen, crash recovery,
// switching files and the shell. The services it shares with the commands are ui/ui.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "store/store.h"
#include "ui/ui.h"
#include "winlib/keys.h"
#include "winlib/window.h"

// Puts the whole editor back to its start state: every subsystem's reset.
void kiv_reset_all();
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
// The fixed texts of the header, as at start-up (the status line's: write_status_texts).
void write_header_texts();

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
