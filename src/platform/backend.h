// Inside the platform layer: the state of the key sources and the life cycle, shared by
// machine.cpp, terminal.cpp, dos.cpp and printer.cpp. Nothing outside this folder includes it.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "platform/platform.h"

// The key sources and the run's life cycle.
struct MachineState {
    bool started;                           // platform_start chose the script or terminal backend
    std::vector<int16_t> queue;             // memory backend: keys pushed by a test
    size_t queue_next;                      // next key of queue to give
    std::deque<InputEvent> queue_events;    // memory backend: the data of queued events
    std::vector<int16_t> script;            // script backend: the parsed script
    size_t script_next;                     // next key of script to give
    std::vector<InputEvent> script_events;  // script backend: the data of its events
    size_t script_event_next;               // next of them to give
    InputEvent event;                       // the data of the event given last
    FILE* dump_file;                        // --dump, opened at start (null when not asked)
    FILE* attrs_file;                       // --dump-attrs, opened at start (null when not asked)
    bool dumps_written;                     // the dumps went out (they are written once)
    bool dump_failed;                       // writing a dump failed; the run's status becomes 2
    bool finishing;                         // platform_exit or a hangup is under way
    uint32_t virtual_ticks;                 // tick counter of the script and memory backends
    volatile sig_atomic_t pending_signal;   // a terminating signal caught, 0 when none
};
extern MachineState machine;

// Acts on a caught terminating signal, if any: restores the terminal, lets the editor clean
// up through platform.hangup, exits with 128 + the signal. Returns when none is pending.
void platform_check_signal();
// Ends the run at once from inside the platform layer: restores the terminal, lets the editor
// clean up through platform.hangup(reason) (a changed file goes to a recovery file), exits.
[[noreturn]] void platform_quit(int reason, int status);
// The one table of signals, installed before curses starts (so curses takes none of them):
// every signal whose default ends the process is only noted, to be acted on at the next key
// check; SIGPIPE and SIGXFSZ are ignored (a write fails instead); a crash (SEGV, BUS, FPE,
// ILL, ABRT) only gives the terminal back and dies, leaving the journal and the temporary
// files for the next start.
void platform_install_signals();
// The screen row a display of display_rows rows shows on its row 0: 0, or at 24 rows 1 (the
// title row left out) unless a window over the whole screen has its top border on row 0.
int first_screen_row_shown(int display_rows);
// Runs platform.idle when it is set.
void platform_idle();

// --- the terminal backend (terminal.cpp) ---
// Takes the terminal: curses, alternate screen, raw keys, colours. Returns 0, or 1 with a
// message on standard error.
int terminal_start(bool mono);
// Gives the terminal back for good (also from exit handlers); safe to call twice.
void terminal_stop();
// True while curses owns the screen (started, not stopped, not suspended).
bool terminal_active();
// Draws the cells that changed, the cursor and its shape.
void terminal_draw();
// Waits for the next key (drawing first); the KeyCode.
int16_t terminal_wait_key();
// True when a key is waiting; never blocks.
bool terminal_key_ready();
// The first decoded key not given yet (after terminal_key_ready said there is one).
int16_t terminal_peek_key();
// The data of the event terminal_wait_key gave last.
InputEvent terminal_take_event();
// Sounds the terminal bell.
void terminal_bell();
// Puts the terminal back as found with async-signal-safe calls only (a crash handler).
void terminal_restore_from_signal();
// Something else wrote to the terminal: the next draw repaints every cell.
void terminal_repaint_all();

// --- the printer (printer.cpp) ---
// Closes the printer without looking at errors and forgets it; called by platform_reset.
void printer_reset();
