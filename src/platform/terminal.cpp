// The terminal backend: curses presents the video memory and the keyboard.
//
// Every key wait draws the cells that changed since the last draw (compared with a copy of
// what the terminal shows), places the cursor and sets its shape, then reads one input
// event and decodes it into KeyCodes (keydecode.cpp). The terminal is taken in raw mode on
// the alternate screen and given back on every way out: a normal exit, exit() from anywhere,
// SIGTERM/SIGHUP (noted by the handler, acted on in the key wait) and fatal signals.
#define NCURSES_NOMACROS
#include <curses.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "platform/backend.h"

namespace {

constexpr int ESC_DELAY_MS = 25;      // how long an Esc waits for the rest of a sequence
constexpr int KEY_POLL_MS = 1000;     // a key wait looks at the signal flag this often
constexpr int PENDING_MAX = 32;       // decoded keys waiting to be given
constexpr int QUICK_ERRORS_MAX = 50;  // reads failing at once in a row: the terminal is gone

// The PC's colour order (black, blue, green, cyan, red, magenta, brown, grey) in curses.
constexpr short CURSES_COLOUR[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Cursor styles of the DECSCUSR sequence (terminfo Ss): blinking block, blinking underline.
constexpr int STYLE_BLOCK = 1;
constexpr int STYLE_UNDERLINE = 3;

struct TerminalState {
    bool started;                  // terminal_start succeeded and terminal_stop has not run
    bool suspended;                // the terminal is lent out (shell, stdout text)
    SCREEN* screen;                // the curses screen
    bool mono;                     // attributes drawn as on a monochrome adapter
    bool colours16;                // 16 colours; otherwise 8 with bold for the bright ones
    short pair_of[16][8];          // curses colour pair of (foreground, background); 0 = none yet
    short next_pair;               // next pair number to hand out
    wchar_t glyph[256];            // what each CP866 code draws as on this terminal
    uint8_t shown[VIDEO_BYTES];    // the cells as the terminal shows them
    bool shown_valid;              // false: the next draw repaints every cell
    bool too_small;                // the notice is shown instead of the screen
    int cursor_visibility;         // last curs_set value, -1 unknown
    int cursor_style;              // last DECSCUSR style sent, -1 none
    const char* set_style;         // terminfo Ss, or null
    const char* reset_style;       // terminfo Se, or null
    int16_t pending[PENDING_MAX];  // decoded keys not given yet
    int pending_count;
    int quick_errors;       // key reads that failed without waiting, in a row
    termios saved_termios;  // the terminal as found, for the fatal-signal path
    bool termios_saved;
    char reset_sequence[256];  // what the fatal-signal path writes: normal screen, cursor
    size_t reset_length;
};

TerminalState terminal;

// A terminfo string capability, or null when the terminal has none.
const char* capability(const char* name) {
    char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) {
        return nullptr;
    }
    return s;
}

void add_reset_text(const char* text) {
    if (text == nullptr) {
        return;
    }
    size_t n = std::strlen(text);
    if (terminal.reset_length + n < sizeof terminal.reset_sequence) {
        std::memcpy(terminal.reset_sequence + terminal.reset_length, text, n);
        terminal.reset_length += n;
    }
}

// Fatal signals: give the terminal back with async-signal-safe calls only, then die of the
// signal as before.
void fatal_signal(int sig) {
    if (terminal.termios_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved_termios);
    }
    if (terminal.reset_length > 0) {
        ssize_t ignored = write(STDOUT_FILENO, terminal.reset_sequence, terminal.reset_length);
        (void)ignored;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void catch_fatal_signals() {
    static constexpr int FATAL[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    for (int sig : FATAL) {
        struct sigaction old;
        sigaction(sig, nullptr, &old);
        // A handler someone else installed (a sanitizer) keeps its place.
        if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) {
            continue;
        }
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

// Makes sure characters are UTF-8: the user's locale, else C.UTF-8.
void choose_utf8_locale() {
    const char* set = std::setlocale(LC_CTYPE, "");
    const char* codeset = set != nullptr ? nl_langinfo(CODESET) : "";
    if (std::strcmp(codeset, "UTF-8") != 0) {
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
            std::setlocale(LC_CTYPE, "C.utf8");
        }
    }
}

// The glyph table for this terminal: a glyph that does not take exactly one column here
// would push the rest of its row aside, so it becomes a plain substitute.
void prepare_glyphs() {
    for (int code = 0; code < 256; ++code) {
        auto wc = static_cast<wchar_t>(cp866_glyph(static_cast<uint8_t>(code)));
        terminal.glyph[code] = wcwidth(wc) == 1 ? wc : L'?';
    }
}

// The colour pair for foreground fg (0..15) on background bg (0..7), made on first use.
short colour_pair(int fg, int bg) {
    short& pair = terminal.pair_of[fg][bg];
    if (pair == 0 && terminal.next_pair < COLOR_PAIRS) {
        short curses_fg = CURSES_COLOUR[fg & 7];
        if (fg & 8) {
            curses_fg = static_cast<short>(curses_fg + 8);
        }
        if (init_pair(terminal.next_pair, curses_fg, CURSES_COLOUR[bg]) == OK) {
            pair = terminal.next_pair++;
        }
    }
    return pair;
}

// The curses rendition of a PC attribute byte; *blank when the cell shows nothing.
void rendition(uint8_t attr, attr_t* attrs, short* pair, bool* blank) {
    *attrs = A_NORMAL;
    *pair = 0;
    *blank = false;
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    if (attr & 0x80) {
        *attrs |= A_BLINK;
    }
    if (terminal.mono) {
        // The monochrome adapter: black on black is invisible, black on grey reverse,
        // blue on black underlined; bit 3 intense.
        if ((fg & 7) == 0 && bg == 0) {
            *blank = true;
            return;
        }
        if ((fg & 7) == 0 && bg == 7) {
            *attrs |= A_REVERSE;
        } else if ((fg & 7) == 1 && bg == 0) {
            *attrs |= A_UNDERLINE;
        }
        if (fg & 8) {
            *attrs |= A_BOLD;
        }
        return;
    }
    if (terminal.colours16) {
        *pair = colour_pair(fg, bg);
    } else {
        *pair = colour_pair(fg & 7, bg);
        if (fg & 8) {
            *attrs |= A_BOLD;
        }
    }
}

void draw_cell(int row, int col) {
    int i = (row * VIDEO_COLS + col) * 2;
    attr_t attrs;
    short pair;
    bool blank;
    rendition(platform.video[i + 1], &attrs, &pair, &blank);
    wchar_t text[2] = {blank ? L' ' : terminal.glyph[platform.video[i]], 0};
    cchar_t cell;
    setcchar(&cell, text, attrs, pair, nullptr);
    // The last cell of the screen cannot be added without moving past it; curses still
    // puts it in place and reports ERR, which does not matter here.
    mvwadd_wch(stdscr, row, col, &cell);
}

void set_cursor_visibility(int visibility) {
    if (visibility != terminal.cursor_visibility) {
        if (curs_set(visibility) == ERR && visibility == 2) {
            curs_set(1);
        }
        terminal.cursor_visibility = visibility;
    }
}

// Sets the terminal's cursor style for the PC's cursor shape, where the terminal has one.
void set_cursor_style(uint16_t shape) {
    int style = (shape == 0x0607 || shape == 0x0B0C) ? STYLE_UNDERLINE : STYLE_BLOCK;
    if (terminal.set_style == nullptr || style == terminal.cursor_style) {
        return;
    }
    putp(tiparm(terminal.set_style, style));
    terminal.cursor_style = style;
}

void show_too_small_notice() {
    werase(stdscr);
    char text[160];
    std::snprintf(text, sizeof text, "Kiv: нужен экран 80x25, а сейчас %dx%d. %s", COLS, LINES,
                  "Увеличьте окно терминала.");
    mvwaddstr(stdscr, 0, 0, text);
    set_cursor_visibility(0);
    wnoutrefresh(stdscr);
    doupdate();
    terminal.too_small = true;
    terminal.shown_valid = false;
}

void push_pending(int16_t key) {
    if (key != 0 && terminal.pending_count < PENDING_MAX) {
        terminal.pending[terminal.pending_count++] = key;
    }
}

int16_t pop_pending() {
    int16_t key = terminal.pending[0];
    --terminal.pending_count;
    std::memmove(terminal.pending, terminal.pending + 1, sizeof(int16_t) * terminal.pending_count);
    return key;
}

// A key curses recognised.
void take_function_key(wint_t code) {
    if (code == KEY_RESIZE) {
        terminal.shown_valid = false;
        return;
    }
    if (!terminal.too_small) {
        push_pending(decode_function_key(static_cast<int>(code), keyname(static_cast<int>(code))));
    }
}

// After an Esc: collects what follows within the escape delay and decodes it.
void take_escape() {
    char32_t after[16];
    int count = 0;
    for (;;) {
        wtimeout(stdscr, ESC_DELAY_MS);
        wint_t ch;
        int r = wget_wch(stdscr, &ch);
        if (r == ERR) {
            break;
        }
        if (r == KEY_CODE_YES) {
            // Esc and a key curses knows (Alt with an arrow): the key alone. What came
            // before it is decoded first; before a resize, that is the Esc itself.
            if (count > 0 || ch == KEY_RESIZE) {
                DecodedKeys d = decode_escape(after, count);
                for (int i = 0; i < d.count && !terminal.too_small; ++i) {
                    push_pending(d.keys[i]);
                }
            }
            take_function_key(ch);
            return;
        }
        if (count == 0 && ch == 27) {
            // Esc Esc: the first stands alone, the second may begin something.
            if (!terminal.too_small) {
                push_pending(27);
            }
            continue;
        }
        after[count++] = static_cast<char32_t>(ch);
        if (!escape_needs_more(after, count)) {
            break;
        }
    }
    if (terminal.too_small) {
        return;
    }
    DecodedKeys d = decode_escape(after, count);
    for (int i = 0; i < d.count; ++i) {
        push_pending(d.keys[i]);
    }
}

// Reads one input event, waiting at most timeout_ms (0: not at all); decoded keys go to
// the pending list.
void read_event(int timeout_ms) {
    wtimeout(stdscr, timeout_ms);
    timespec before;
    clock_gettime(CLOCK_MONOTONIC, &before);
    wint_t ch;
    int r = wget_wch(stdscr, &ch);
    if (r == ERR) {
        if (timeout_ms > 0 && machine.pending_signal == 0) {
            // A read that fails at once although it may wait means the terminal is gone
            // (its input reached its end): after a run of them, treat it as a hangup.
            timespec after_read;
            clock_gettime(CLOCK_MONOTONIC, &after_read);
            long elapsed_ms = (after_read.tv_sec - before.tv_sec) * 1000 +
                              (after_read.tv_nsec - before.tv_nsec) / 1000000;
            if (elapsed_ms < timeout_ms / 10) {
                if (++terminal.quick_errors >= QUICK_ERRORS_MAX) {
                    machine.pending_signal = SIGHUP;
                }
            } else {
                terminal.quick_errors = 0;
            }
        }
        return;
    }
    terminal.quick_errors = 0;
    if (r == KEY_CODE_YES) {
        take_function_key(ch);
        return;
    }
    if (ch == 27) {
        take_escape();
        return;
    }
    if (!terminal.too_small) {
        push_pending(decode_character(static_cast<char32_t>(ch)));
    }
}

}  // namespace

int terminal_start(bool mono) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr,
                     "kiv: standard input and output must be a terminal (or give --keys)\n");
        return 1;
    }
    std::memset(&terminal, 0, sizeof terminal);
    terminal.cursor_visibility = -1;
    terminal.cursor_style = -1;
    terminal.next_pair = 1;
    choose_utf8_locale();
    prepare_glyphs();
    terminal.termios_saved = tcgetattr(STDIN_FILENO, &terminal.saved_termios) == 0;
    // Our handlers go in before curses looks, so that curses leaves SIGTERM to us.
    platform_catch_hangup_signals();
    terminal.screen = newterm(nullptr, stdout, stdin);
    if (terminal.screen == nullptr) {
        const char* name = std::getenv("TERM");
        std::fprintf(stderr, "kiv: cannot use the terminal \"%s\"\n", name ? name : "");
        return 1;
    }
    set_term(terminal.screen);
    terminal.started = true;
    raw();  // ^C, ^S, ^Q, ^Z, ^V reach the editor as keys
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    set_escdelay(ESC_DELAY_MS);
    const char* no_color = std::getenv("NO_COLOR");
    terminal.mono = mono || !has_colors() || (no_color != nullptr && no_color[0] != 0);
    if (!terminal.mono) {
        start_color();
        terminal.colours16 = COLORS >= 16 && COLOR_PAIRS > 16 * 8;
    }
    platform.video_mode = terminal.mono ? VIDEO_MODE_MONO : VIDEO_MODE_COLOUR;
    terminal.set_style = capability("Ss");
    terminal.reset_style = capability("Se");
    add_reset_text(terminal.reset_style);
    add_reset_text(capability("sgr0"));
    add_reset_text(capability("cnorm"));
    add_reset_text(capability("rmcup"));
    catch_fatal_signals();
    return 0;
}

void terminal_stop() {
    if (!terminal.started) {
        return;
    }
    terminal.started = false;
    if (!terminal.suspended) {
        if (terminal.cursor_style >= 0 && terminal.reset_style != nullptr) {
            putp(terminal.reset_style);
        }
        endwin();
    }
    terminal.suspended = false;
    std::fflush(stdout);
    delscreen(terminal.screen);
    terminal.screen = nullptr;
}

bool terminal_active() {
    return terminal.started && !terminal.suspended;
}

void terminal_suspend() {
    if (platform.backend != PLATFORM_TERMINAL || !terminal_active()) {
        return;
    }
    if (terminal.cursor_style >= 0 && terminal.reset_style != nullptr) {
        putp(terminal.reset_style);
    }
    terminal.cursor_style = -1;
    endwin();
    std::fflush(stdout);
    terminal.suspended = true;
}

void terminal_resume() {
    if (platform.backend != PLATFORM_TERMINAL || !terminal.started || !terminal.suspended) {
        return;
    }
    terminal.suspended = false;
    terminal.cursor_visibility = -1;
    terminal.shown_valid = false;
    terminal_draw();
}

void terminal_repaint_all() {
    terminal.shown_valid = false;
}

void terminal_draw() {
    if (!terminal_active()) {
        return;
    }
    if (LINES < VIDEO_ROWS || COLS < VIDEO_COLS) {
        show_too_small_notice();
        return;
    }
    if (!terminal.shown_valid) {
        if (terminal.too_small) {
            werase(stdscr);
        }
        clearok(curscr, TRUE);
    }
    terminal.too_small = false;
    for (int row = 0; row < VIDEO_ROWS; ++row) {
        for (int col = 0; col < VIDEO_COLS; ++col) {
            int i = (row * VIDEO_COLS + col) * 2;
            if (!terminal.shown_valid || platform.video[i] != terminal.shown[i] ||
                platform.video[i + 1] != terminal.shown[i + 1]) {
                draw_cell(row, col);
            }
        }
    }
    std::memcpy(terminal.shown, platform.video, VIDEO_BYTES);
    terminal.shown_valid = true;
    bool visible = platform.cursor_row >= 0 && platform.cursor_row < VIDEO_ROWS &&
                   platform.cursor_col >= 0 && platform.cursor_col < VIDEO_COLS;
    if (visible) {
        wmove(stdscr, platform.cursor_row, platform.cursor_col);
    }
    wnoutrefresh(stdscr);
    doupdate();
    if (visible) {
        bool block = !(platform.cursor_shape == 0x0607 || platform.cursor_shape == 0x0B0C);
        set_cursor_visibility(block && terminal.set_style == nullptr ? 2 : 1);
        set_cursor_style(platform.cursor_shape);
    } else {
        set_cursor_visibility(0);
    }
    std::fflush(stdout);
}

int16_t terminal_wait_key() {
    for (;;) {
        platform_check_signal();
        if (terminal.pending_count > 0) {
            return pop_pending();
        }
        if (!terminal_active()) {
            // The editor waits for a key with the terminal lent out: take it back first.
            terminal_resume();
        }
        terminal_draw();
        read_event(KEY_POLL_MS);
    }
}

bool terminal_key_ready() {
    platform_check_signal();
    if (terminal.pending_count == 0 && terminal_active()) {
        terminal_draw();
        read_event(0);
    }
    return terminal.pending_count > 0;
}

int16_t terminal_peek_key() {
    return terminal.pending_count > 0 ? terminal.pending[0] : 0;
}

void terminal_bell() {
    if (terminal_active()) {
        ::beep();
    }
}
