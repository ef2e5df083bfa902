// The terminal backend: curses presents the video memory and the keyboard.
//
// Every key wait draws the cells that changed since the last draw (compared with a copy of
// what the terminal shows), places the cursor and sets its shape, then reads one input
// event and decodes it into KeyCodes (keydecode.cpp). The terminal is taken in raw mode on
// the alternate screen and given back on every way out: a normal exit, exit() from anywhere,
// every terminating signal (noted by the handler, acted on in the key wait) and crashes.
#define NCURSES_NOMACROS
#include <curses.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "platform/backend.h"

// After the editor's headers: terminfo's capability macros (hangup, lines ...) would clash.
#include <term.h>

namespace {

constexpr int ESC_DELAY_MS = 50;         // how long an Esc waits for the rest of a sequence
constexpr int ESC_DELAY_MAX_MS = 10000;  // a user's ESCDELAY above this is taken as a typo
constexpr int KEY_POLL_MS = 1000;        // a key wait looks at the signal flag this often
constexpr int PENDING_MAX = 32;          // decoded keys waiting to be given
constexpr int QUICK_ERRORS_MAX = 50;     // reads failing at once in a row: the terminal is gone

// The PC's colour order (black, blue, green, cyan, red, magenta, brown, grey) in curses.
constexpr short CURSES_COLOUR[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Cursor styles of the DECSCUSR sequence (terminfo Ss): the user's own, blinking block,
// blinking underline.
constexpr int STYLE_DEFAULT = 0;
constexpr int STYLE_BLOCK = 1;
constexpr int STYLE_UNDERLINE = 3;

struct TerminalState {
    bool started;                // terminal_start succeeded and terminal_stop has not run
    bool suspended;              // the terminal is lent out (shell, stdout text)
    SCREEN* screen;              // the curses screen
    bool mono;                   // attributes drawn as on a monochrome adapter
    bool colours16;              // 16 colours; otherwise 8 with bold for the bright ones
    short pair_of[16][8];        // curses colour pair of (foreground, background); 0 = none yet
    short next_pair;             // next pair number to hand out
    wchar_t glyph[256];          // what each CP866 code draws as on this terminal
    uint8_t shown[VIDEO_BYTES];  // the cells as the terminal shows them
    char32_t shown_wide[VIDEO_BYTES / 2];  // and their overlay entries
    bool shown_valid;                      // false: the next draw repaints every cell
    bool too_small;                        // the notice is shown instead of the screen
    int first_row;                         // the screen row the terminal's row 0 shows (1 at 80x24)
    int size_lines;                        // the terminal's size the screen last took (LINES, COLS)
    int size_cols;
    bool linux_console;            // TERM names the Linux console (its own Shift-F5)
    int escape_delay_ms;           // how long an Esc waits for the rest of a sequence
    bool curses_waits_after_esc;   // terminfo has keys that begin with Esc (curses waits)
    int cursor_visibility;         // last curs_set value, -1 unknown
    int cursor_style;              // last DECSCUSR style sent, -1 none
    const char* set_style;         // terminfo Ss, or null
    char reset_style[32];          // Ss with the user's own style (ESC [ 0 q), or empty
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

// Draws the screen cell (row, col) on the terminal's row terminal_row.
void draw_cell(int row, int col, int terminal_row) {
    int i = video_offset(row, col);
    attr_t attrs;
    short pair;
    bool blank;
    rendition(platform.video[i + 1], &attrs, &pair, &blank);
    // A character of the overlay was checked to take one column when it was written.
    char32_t wide = platform.video_wide[i / 2];
    wchar_t glyph = wide != 0 ? static_cast<wchar_t>(wide) : terminal.glyph[platform.video[i]];
    wchar_t text[2] = {blank ? L' ' : glyph, 0};
    cchar_t cell;
    setcchar(&cell, text, attrs, pair, nullptr);
    // The last cell of the screen cannot be added without moving past it; curses still
    // puts it in place and reports ERR, which does not matter here.
    mvwadd_wch(stdscr, terminal_row, col, &cell);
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

// True when leaving now would lose changes the user made.
bool changes_unsaved() {
    return platform.unsaved_changes != nullptr && platform.unsaved_changes();
}

// The terminal shows the screen whole (its rows are the terminal's, up to VIDEO_ROWS_MAX),
// or at exactly 24 rows the 25-row screen but one row: the title row 0, unless a window over
// the whole screen (its top border on row 0, as the help screen has) is open; then that
// window's bottom border row 24 is the one left out. Columns past 80 stay blank.
int rows_shown() {
    return LINES >= VIDEO_ROWS ? std::min(LINES, platform.video_rows) : VIDEO_ROWS - 1;
}

// The screen takes the terminal's size when it changed (at start and after a resize); the
// editor redraws at the new size through platform.resized.
void follow_terminal_size() {
    if (LINES == terminal.size_lines && COLS == terminal.size_cols) {
        return;
    }
    terminal.size_lines = LINES;
    terminal.size_cols = COLS;
    terminal.shown_valid = false;
    if (LINES >= VIDEO_ROWS - 1 && COLS >= VIDEO_COLS) {
        platform_set_size(COLS, LINES);
    }
}

int first_row_shown() {
    if (LINES >= VIDEO_ROWS) {
        return 0;
    }
    auto cell = [](int col) { return platform.video[col * 2]; };
    // The corners of the four frame styles, left and right.
    static constexpr uint8_t LEFT[] = {0xC9, 0xDA, 0xD5, 0xD6};   // ╔ ┌ ╒ ╓
    static constexpr uint8_t RIGHT[] = {0xBB, 0xBF, 0xB8, 0xB7};  // ╗ ┐ ╕ ╖
    for (size_t i = 0; i < sizeof LEFT; ++i) {
        if (cell(0) == LEFT[i] && cell(VIDEO_COLS - 1) == RIGHT[i]) {
            return 0;
        }
    }
    return 1;
}

// The notice of a terminal too small for the screen: how large it must be, and how to leave.
void show_too_small_notice() {
    werase(stdscr);
    char text[400];
    std::snprintf(text, sizeof text, "Kiv: нужен экран 80x%d, а сейчас %dx%d. %s\n%s",
                  VIDEO_ROWS - 1, COLS, LINES, "Увеличьте окно терминала.",
                  changes_unsaved() ? "Файл изменен: Ctrl-C - выход, изменения останутся в файле "
                                      "*.kiv-recovery."
                                    : "Выход: Esc, Alt-X или Ctrl-C.");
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

// A key read while the notice shows: Ctrl-C leaves at once (a changed file is kept in a
// recovery file, as on a hangup), Esc and Alt-X leave when nothing would be lost; the rest
// is dropped, since the user cannot see what it would do.
void take_key_while_too_small(int16_t key) {
    constexpr int16_t CTRL_C = 3;
    constexpr int16_t ALT_X = -45;
    constexpr int EXIT_INTERRUPTED = 128 + SIGINT;
    if (key == CTRL_C) {
        platform_quit(SIGINT, EXIT_INTERRUPTED);
    }
    if (key == 27 || key == ALT_X) {
        if (changes_unsaved()) {
            terminal_bell();
            return;
        }
        platform_quit(SIGINT, 0);
    }
}

// A decoded key: for the editor, or for the notice while it shows.
void take_key(int16_t key) {
    if (terminal.too_small) {
        take_key_while_too_small(key);
    } else {
        push_pending(key);
    }
}

void take_keys(const DecodedKeys& d) {
    for (int i = 0; i < d.count; ++i) {
        take_key(d.keys[i]);
    }
}

int16_t pop_pending() {
    int16_t key = terminal.pending[0];
    --terminal.pending_count;
    std::memmove(terminal.pending, terminal.pending + 1,
                 sizeof(int16_t) * static_cast<size_t>(terminal.pending_count));
    return key;
}

// A key curses recognised: decoded from the bytes terminfo binds to it, so that every
// terminal's variant of a key means the same (rxvt's F13 is Shift-F3, st's KEY_EOS is
// Ctrl-End), else from the curses code.
void take_function_key(wint_t code) {
    if (code == KEY_RESIZE) {
        terminal.shown_valid = false;
        return;
    }
    int curses_code = static_cast<int>(code);
    char* bound = keybound(curses_code, 0);
    int16_t key = decode_bound_key(bound, terminal.linux_console);
    std::free(bound);
    if (key == 0) {
        key = decode_function_key(curses_code, keyname(curses_code));
    }
    take_key(key);
}

// After an Esc: collects what follows within the escape delay and decodes it.
void take_escape() {
    char32_t after[16];
    int count = 0;
    for (;;) {
        // Curses has already waited the escape delay for the rest of a key it knows; what
        // came in that time waits in its queue. Only a sequence it does not know may still
        // be on its way.
        bool curses_waited = count == 0 && terminal.curses_waits_after_esc;
        wtimeout(stdscr, curses_waited ? 0 : terminal.escape_delay_ms);
        wint_t ch;
        int r = wget_wch(stdscr, &ch);
        if (r == ERR) {
            break;
        }
        if (r == KEY_CODE_YES) {
            // Esc and a key curses knows (Alt with an arrow): the key alone. What came
            // before it is decoded first; before a resize, that is the Esc itself.
            if (count > 0 || ch == KEY_RESIZE) {
                take_keys(decode_escape(after, count, terminal.linux_console));
            }
            take_function_key(ch);
            return;
        }
        if (count == 0 && ch == 27) {
            // Esc Esc: the first stands alone, the second may begin something.
            take_key(27);
            continue;
        }
        after[count++] = static_cast<char32_t>(ch);
        if (!escape_needs_more(after, count)) {
            break;
        }
    }
    take_keys(decode_escape(after, count, terminal.linux_console));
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
    take_key(decode_character(static_cast<char32_t>(ch)));
}

// True when terminfo knows TERM and the terminal can place the cursor (TERM=dumb cannot);
// otherwise says so on standard error. Asked before curses takes the terminal, so that a
// refused one is left untouched.
bool terminal_usable() {
    const char* name = std::getenv("TERM");
    std::string shown_name = name_shown(name != nullptr ? name : "");
    const char* shown = shown_name.c_str();
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
        std::fprintf(stderr, "kiv: TERM=%s is unknown here; set TERM to the terminal's type\n",
                     shown);
        return false;
    }
    bool addressable = capability("cup") != nullptr;
    del_curterm(cur_term);
    if (!addressable) {
        std::fprintf(stderr,
                     "kiv: TERM=%s cannot place the cursor; set TERM to the terminal's type\n",
                     shown);
    }
    return addressable;
}

// The user's ESCDELAY (milliseconds) when it is a number, else the editor's short one.
int escape_delay() {
    const char* text = std::getenv("ESCDELAY");
    if (text != nullptr && text[0] != 0) {
        char* end;
        long ms = std::strtol(text, &end, 10);
        if (*end == 0 && ms >= 0 && ms <= ESC_DELAY_MAX_MS) {
            return static_cast<int>(ms);
        }
    }
    return ESC_DELAY_MS;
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
    // Our handlers go in before curses looks, so that curses leaves SIGINT, SIGTERM ... to us.
    platform_install_signals();
    if (!terminal_usable()) {
        return 1;
    }
    terminal.screen = newterm(nullptr, stdout, stdin);
    if (terminal.screen == nullptr) {
        const char* name = std::getenv("TERM");
        std::fprintf(stderr, "kiv: cannot use the terminal \"%s\"\n",
                     name_shown(name ? name : "").c_str());
        return 1;
    }
    set_term(terminal.screen);
    terminal.linux_console = std::strncmp(termname(), "linux", 5) == 0;
    terminal.escape_delay_ms = escape_delay();
    const char* up = capability("kcuu1");
    terminal.curses_waits_after_esc = up != nullptr && up[0] == 27;
    terminal.started = true;
    raw();  // ^C, ^S, ^Q, ^Z, ^V reach the editor as keys
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    set_escdelay(terminal.escape_delay_ms);
    const char* no_color = std::getenv("NO_COLOR");
    terminal.mono = mono || !has_colors() || (no_color != nullptr && no_color[0] != 0);
    if (!terminal.mono) {
        start_color();
        terminal.colours16 = COLORS >= 16 && COLOR_PAIRS > 16 * 8;
    }
    platform.video_mode = terminal.mono ? VIDEO_MODE_MONO : VIDEO_MODE_COLOUR;
    terminal.set_style = capability("Ss");
    if (terminal.set_style != nullptr) {
        // Se often means a steady block; style 0 is the user's own shape.
        const char* reset = tiparm(terminal.set_style, STYLE_DEFAULT);
        if (reset != nullptr && std::strlen(reset) < sizeof terminal.reset_style) {
            std::strcpy(terminal.reset_style, reset);
        }
    }
    add_reset_text(terminal.reset_style);
    add_reset_text(capability("sgr0"));
    add_reset_text(capability("cnorm"));
    add_reset_text(capability("rmcup"));
    follow_terminal_size();
    return 0;
}

void terminal_stop() {
    if (!terminal.started) {
        return;
    }
    terminal.started = false;
    if (!terminal.suspended) {
        if (terminal.cursor_style >= 0 && terminal.reset_style[0] != 0) {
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
    if (terminal.cursor_style >= 0 && terminal.reset_style[0] != 0) {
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
    if (LINES < VIDEO_ROWS - 1 || COLS < VIDEO_COLS) {
        show_too_small_notice();
        return;
    }
    int first = first_row_shown();
    int rows = rows_shown();
    if (first != terminal.first_row) {
        terminal.first_row = first;
        terminal.shown_valid = false;
    }
    if (!terminal.shown_valid) {
        if (terminal.too_small) {
            werase(stdscr);
        }
        clearok(curscr, TRUE);
    }
    terminal.too_small = false;
    for (int row = first; row < first + rows; ++row) {
        for (int col = 0; col < VIDEO_COLS; ++col) {
            int i = video_offset(row, col);
            if (!terminal.shown_valid || platform.video[i] != terminal.shown[i] ||
                platform.video[i + 1] != terminal.shown[i + 1] ||
                platform.video_wide[i / 2] != terminal.shown_wide[i / 2]) {
                draw_cell(row, col, row - first);
            }
        }
    }
    size_t drawn = static_cast<size_t>(video_offset(first + rows, 0));
    std::memcpy(terminal.shown, platform.video, drawn);
    std::memcpy(terminal.shown_wide, platform.video_wide, drawn / 2 * sizeof(char32_t));
    terminal.shown_valid = true;
    int cursor_row = platform.cursor_row - first;
    bool visible = cursor_row >= 0 && cursor_row < rows && platform.cursor_col >= 0 &&
                   platform.cursor_col < VIDEO_COLS;
    if (visible) {
        wmove(stdscr, cursor_row, platform.cursor_col);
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
        // A resize reaches the editor here, where it waits for a key, never in the middle
        // of a command that only looks whether a key is there.
        follow_terminal_size();
        terminal_draw();
        platform_idle();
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

void terminal_restore_from_signal() {
    if (terminal.termios_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved_termios);
    }
    if (terminal.reset_length > 0) {
        ssize_t ignored = write(STDOUT_FILENO, terminal.reset_sequence, terminal.reset_length);
        (void)ignored;
    }
}

int16_t terminal_peek_key() {
    return terminal.pending_count > 0 ? terminal.pending[0] : 0;
}

void terminal_bell() {
    if (terminal_active()) {
        ::beep();
    }
}
