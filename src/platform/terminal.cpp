// The terminal backend: curses presents the video memory; the keyboard, a paste and the mouse
// are read from the terminal's bytes directly.
//
// Every key wait draws the cells that changed since the last draw (compared with a copy of
// what the terminal shows), places the cursor and sets its shape, then reads what the
// terminal sent and decodes it into KeyCodes and input events (keydecode.cpp). The terminal
// is taken in raw mode on the alternate screen, with the paste brackets and the mouse
// reports on, and given back on every way out: a normal exit, exit() from anywhere, every
// terminating signal (noted by the handler, acted on in the key wait), crashes, and while
// another program (the shell) has it.
#define NCURSES_NOMACROS
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <deque>
#include <utility>
#include <vector>

#include "platform/backend.h"

// After the editor's headers: terminfo's capability macros (hangup, lines ...) would clash.
#include <term.h>

namespace {

constexpr int ESC_DELAY_MS = 50;         // how long an Esc waits for the rest of a sequence
constexpr int ESC_DELAY_MAX_MS = 10000;  // a user's ESCDELAY above this is taken as a typo
constexpr int KEY_POLL_MS = 1000;        // a key wait looks at the signal flag this often
constexpr int PASTE_WAIT_MS = 1000;      // a paste whose closing bracket stays away this long ends
constexpr size_t READ_CHUNK = 4096;      // bytes taken from the terminal at one read

// The terminal's private modes: the paste brackets, and the mouse reporting presses and
// releases (no motion) in the SGR form.
constexpr char PASTE_ON[] = "\033[?2004h";
constexpr char PASTE_OFF[] = "\033[?2004l";
constexpr char MOUSE_ON[] = "\033[?1000h\033[?1006h";
constexpr char MOUSE_OFF[] = "\033[?1006l\033[?1000l";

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
    bool linux_console;     // TERM names the Linux console (its own Shift-F5)
    int escape_delay_ms;    // how long an Esc waits for the rest of a sequence
    bool mouse;             // the mouse reports to the editor (not --no-mouse)
    int cursor_visibility;  // last curs_set value, -1 unknown
    int cursor_style;       // last DECSCUSR style sent, -1 none
    const char* set_style;  // terminfo Ss, or null
    char reset_style[32];   // Ss with the user's own style (ESC [ 0 q), or empty
    termios saved_termios;  // the terminal as found, for the fatal-signal path
    bool termios_saved;
    char reset_sequence[256];  // what the fatal-signal path writes: normal screen, cursor
    size_t reset_length;
};

TerminalState terminal;

// The input side: the bytes received and their decoder, the keys and events decoded and not
// given yet (an event's data in events, in the same order), the data of the event given last.
struct TerminalInput {
    InputDecoder decoder;
    std::deque<int16_t> pending;
    std::deque<InputEvent> events;
};
TerminalInput input;

// Set by the SIGWINCH handler: the next key wait takes the new size.
volatile sig_atomic_t size_changed;

void note_size_change(int) {
    size_changed = 1;
}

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
    return first_screen_row_shown(LINES);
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

// A decoded key or event for the editor (an invalid byte: one beep).
void push_pending(const DecodedInput& d) {
    if (d.key == 0) {
        speaker_tone();
        return;
    }
    input.pending.push_back(d.key);
    if (is_input_event(d.key)) {
        input.events.push_back(d.event);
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

// The screen row a terminal row shows: the one place that knows how the screen sits on the
// terminal (at 80x24 the title row, or a full-screen window's last row, is left out).
int screen_row_of_terminal_row(int terminal_row) {
    return terminal_row + terminal.first_row;
}

// A decoded input: for the editor, or for the notice while it shows. A click is moved to
// the screen cell it hit; one outside the screen is dropped.
void take_input(DecodedInput d) {
    if (terminal.too_small) {
        take_key_while_too_small(d.key);
        return;
    }
    if (d.key == EVENT_CLICK) {
        d.event.row = screen_row_of_terminal_row(d.event.row);
        if (d.event.row < 0 || d.event.row >= platform.video_rows || d.event.col >= VIDEO_COLS) {
            return;
        }
    }
    push_pending(d);
}

// The terminal's new size: curses takes it, the scroll region is set back to the whole
// terminal (a region set for the old size would keep later output in it) and the next draw
// paints every cell.
void take_new_size() {
    size_changed = 0;
    winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        resize_term(ws.ws_row, ws.ws_col);
    }
    if (const char* region = capability("csr")) {
        putp(tiparm(region, 0, LINES - 1));
        std::fflush(stdout);  // before curses draws: the region moves the cursor home
    }
    clearok(curscr, TRUE);
    terminal.shown_valid = false;
}

enum ReadResult : uint8_t { READ_BYTES, READ_NOTHING, READ_INTERRUPTED };

// Takes what the terminal has sent, waiting at most timeout_ms for it (0: not at all). A
// terminal whose input has ended (read gives 0 or an error) is gone: a hangup.
ReadResult read_bytes(int timeout_ms) {
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready < 0) {
        return errno == EINTR ? READ_INTERRUPTED : READ_NOTHING;
    }
    if (ready == 0) {
        return READ_NOTHING;
    }
    char buffer[READ_CHUNK];
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) {
        input.decoder.bytes.append(buffer, static_cast<size_t>(got));
        return READ_BYTES;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return READ_INTERRUPTED;
    }
    machine.pending_signal = SIGHUP;
    return READ_NOTHING;
}

void decode_input(bool flush) {
    std::vector<DecodedInput> decoded;
    input_decode(&input.decoder, flush, &decoded);
    for (const DecodedInput& d : decoded) {
        take_input(d);
    }
}

// Reads what the terminal sends, waiting at most timeout_ms for the first byte, and decodes
// every whole key of it. Input that stops inside a key that may go on (an Esc, a sequence, a
// UTF-8 character, a paste) waits the escape delay (a paste its own) for the rest and then
// decodes as it stands.
void read_event(int timeout_ms) {
    ReadResult r = read_bytes(timeout_ms);
    if (r != READ_BYTES) {
        return;
    }
    decode_input(false);
    while (!input.decoder.bytes.empty() || input.decoder.in_paste) {
        int wait = input.decoder.in_paste ? PASTE_WAIT_MS : terminal.escape_delay_ms;
        r = read_bytes(wait);
        if (r == READ_INTERRUPTED) {
            if (machine.pending_signal != 0) {
                return;
            }
            if (size_changed) {
                take_new_size();
            }
            continue;
        }
        decode_input(r == READ_NOTHING);
    }
}

// Turns the paste brackets and the mouse reports on or off.
void set_input_modes(bool on) {
    putp(on ? PASTE_ON : PASTE_OFF);
    if (terminal.mouse) {
        putp(on ? MOUSE_ON : MOUSE_OFF);
    }
    std::fflush(stdout);
}

// The keys of this terminal's terminfo whose bytes (an Esc and more) the byte decoder does
// not take as a key itself: their curses code decides (an extended name such as kHOM5).
// Keys that are a plain byte (^Z as the suspend key, ^H as Backspace) are left out: a byte
// stays that byte's key.
std::vector<TerminfoKey> terminfo_keys() {
    constexpr int EXTENDED_NAMES_MAX = 512;  // codes past KEY_MAX that terminfo may name
    std::vector<TerminfoKey> keys;
    for (int code = KEY_MIN; code <= KEY_MAX + EXTENDED_NAMES_MAX; ++code) {
        char* bound = keybound(code, 0);
        if (bound == nullptr) {
            continue;
        }
        if (bound[0] == 27 && bound[1] != 0 &&
            decode_bound_key(bound, terminal.linux_console) == 0) {
            int16_t key = decode_function_key(code, keyname(code));
            if (key != 0) {
                keys.push_back(TerminfoKey{std::string(bound + 1), key});
            }
        }
        std::free(bound);
    }
    return keys;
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
    input = TerminalInput{};
    size_changed = 0;
    const char* mouse_setting = std::getenv("KIV_MOUSE");
    terminal.mouse =
        !platform.no_mouse && !(mouse_setting != nullptr && std::strcmp(mouse_setting, "0") == 0);
    terminal.cursor_visibility = -1;
    terminal.cursor_style = -1;
    terminal.next_pair = 1;
    choose_utf8_locale();
    prepare_glyphs();
    terminal.termios_saved = tcgetattr(STDIN_FILENO, &terminal.saved_termios) == 0;
    // Our handlers go in before curses looks, so that curses leaves SIGINT, SIGTERM ... and
    // SIGWINCH to us.
    platform_install_signals();
    struct sigaction resize_action;
    std::memset(&resize_action, 0, sizeof resize_action);
    resize_action.sa_handler = note_size_change;
    sigemptyset(&resize_action.sa_mask);
    sigaction(SIGWINCH, &resize_action, nullptr);  // no SA_RESTART: the wait wakes up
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
    input.decoder.linux_console = terminal.linux_console;
    input.decoder.terminfo_keys = terminfo_keys();
    terminal.escape_delay_ms = escape_delay();
    terminal.started = true;
    raw();  // ^C, ^S, ^Q, ^Z, ^V reach the editor as keys
    noecho();
    nonl();
    // The editor reads the terminal's bytes itself (keydecode.cpp): curses only draws, and
    // does not stop a draw for input waiting.
    keypad(stdscr, FALSE);
    typeahead(-1);
    intrflush(stdscr, FALSE);
    scrollok(stdscr, FALSE);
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
            std::memcpy(terminal.reset_style, reset, std::strlen(reset) + 1);
        }
    }
    add_reset_text(PASTE_OFF);
    if (terminal.mouse) {
        add_reset_text(MOUSE_OFF);
    }
    add_reset_text(terminal.reset_style);
    add_reset_text(capability("sgr0"));
    add_reset_text(capability("cnorm"));
    add_reset_text(capability("rmcup"));
    set_input_modes(true);
    follow_terminal_size();
    return 0;
}

void terminal_stop() {
    if (!terminal.started) {
        return;
    }
    terminal.started = false;
    if (!terminal.suspended) {
        set_input_modes(false);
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
    set_input_modes(false);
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
    // The other program may have left the size changed.
    take_new_size();
    terminal_draw();
    set_input_modes(true);
    std::fflush(stdout);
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
        if (size_changed) {
            take_new_size();
        }
        if (!input.pending.empty()) {
            int16_t key = input.pending.front();
            input.pending.pop_front();
            return key;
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
    if (input.pending.empty() && terminal_active()) {
        if (size_changed) {
            take_new_size();
        }
        terminal_draw();
        read_event(0);
    }
    return !input.pending.empty();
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
    return input.pending.empty() ? 0 : input.pending.front();
}

InputEvent terminal_take_event() {
    InputEvent data;
    if (!input.events.empty()) {
        data = std::move(input.events.front());
        input.events.pop_front();
    }
    return data;
}

void terminal_bell() {
    if (terminal_active()) {
        ::beep();
    }
}
