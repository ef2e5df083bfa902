// The stand-in PC itself: its state, the video and cursor calls, the keyboard calls of the
// three backends, the speaker and the tick counter, the screen dumps and the life cycle.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/backend.h"
#include "platform/cp866.h"

PlatformState platform;
MachineState machine;

namespace {

constexpr uint16_t CURSOR_SHAPE_UNDERLINE = 0x0607;

// Writes text to an open dump file and closes it; false when anything failed.
bool write_and_close(FILE* f, const std::string& text) {
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    if (f != stdout) {
        ok = std::fclose(f) == 0 && ok;
    }
    return ok;
}

// What exit handlers do when the program ends without platform_exit (a fatal exit(1)
// somewhere): the dumps of a script run still go out, the terminal is given back.
void finish_at_exit() {
    if (machine.finishing) {
        return;
    }
    machine.finishing = true;
    if (platform.backend == PLATFORM_SCRIPT) {
        platform_write_dumps();
    } else if (platform.backend == PLATFORM_TERMINAL) {
        terminal_stop();
    }
}

// The script has run out while the editor waits for a key: the run ends here.
[[noreturn]] void end_of_script() {
    machine.finishing = true;
    platform_write_dumps();
    if (platform.hangup != nullptr) {
        platform.hangup(HANGUP_SCRIPT_END);
    }
    std::fflush(stdout);
    std::exit(machine.dump_failed ? 2 : 0);
}

// Where the script's next key is, past the size changes waiting before it (they are made at
// the next key wait).
size_t script_key_index() {
    size_t i = machine.script_next;
    while (i < machine.script.size() && machine.script[i] == SCRIPT_SIZE_MARK) {
        i += 3;
    }
    return i;
}

void note_signal(int sig) {
    machine.pending_signal = sig;
}

// A crash: the heap may be broken, so only the terminal is given back (async-signal-safe
// calls on strings prepared at start-up); the journal and the temporary files stay for the
// next start. Then the process dies of the signal as it would have.
void crash_signal(int sig) {
    if (platform.backend == PLATFORM_TERMINAL) {
        terminal_restore_from_signal();
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void set_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

uint16_t bios_key_word(int16_t key) {
    if (key < 0) {
        return static_cast<uint16_t>((-key) << 8);
    }
    if (key >= KEY_WIDE_FIRST) {
        // Both bytes non-zero: neither a character alone nor an extended key alone.
        return static_cast<uint16_t>(((key >> 7) << 8) | 0x80 | (key & 0x7F));
    }
    return static_cast<uint16_t>(key & 0xFF);
}

int16_t key_code_of_word(uint16_t word) {
    int ch = word & 0xFF;
    int scan = word >> 8;
    if (ch != 0 && scan != 0) {
        return static_cast<int16_t>((scan << 7) | (ch & 0x7F));
    }
    if (ch != 0) {
        return static_cast<int16_t>(ch);
    }
    return static_cast<int16_t>(-scan);
}

void platform_reset() {
    // A backend chosen by platform_start stays chosen, with its keys, its terminal and the
    // hangup procedure: resetting the editor in a real run must not end the run's input.
    bool keep = machine.started;
    if (!keep) {
        platform.backend = PLATFORM_MEMORY;
        platform.video_mode = VIDEO_MODE_COLOUR;
        platform.hangup = nullptr;
        platform.unsaved_changes = nullptr;
        platform.idle = nullptr;
        platform.handover = nullptr;
        platform.key_hook = nullptr;
        platform.resized = nullptr;
        platform.video_rows = VIDEO_ROWS;
        platform.display_rows = VIDEO_ROWS;
        platform.display_cols = VIDEO_COLS;
        platform.typed_in_set = nullptr;
        platform.ready_hook = nullptr;
    }
    for (int i = 0; i < VIDEO_BYTES; i += 2) {
        platform.video[i] = 0x20;
        platform.video[i + 1] = 0x07;
    }
    std::memset(platform.video_wide, 0, sizeof platform.video_wide);
    platform.cursor_row = 0;
    platform.cursor_col = 0;
    platform.cursor_shape = CURSOR_SHAPE_UNDERLINE;
    platform.beeps = 0;
    platform.fake_disk_free = -1;
    platform.keys_exhausted = 0;
    machine.queue.clear();
    machine.queue_next = 0;
    machine.queue_events.clear();
    machine.event = InputEvent{};
    machine.virtual_ticks = 0;
    printer_reset();
}

// --- video ---

uint8_t bios_video_mode() {
    return platform.video_mode;
}

bool bios_ega_active() {
    return true;
}

void bios_set_cursor_pos(int row, int col) {
    platform.cursor_row = row;
    platform.cursor_col = col;
}

void bios_get_cursor_pos(int* row, int* col) {
    *row = platform.cursor_row;
    *col = platform.cursor_col;
}

void bios_set_cursor_shape(uint16_t shape) {
    platform.cursor_shape = shape;
}

uint16_t bios_get_cursor_shape() {
    return platform.cursor_shape;
}

uint8_t* video_base() {
    return platform.video;
}

char32_t* video_wide_base() {
    return platform.video_wide;
}

int bios_video_rows() {
    return platform.video_rows;
}

int first_screen_row_shown(int display_rows) {
    if (display_rows >= VIDEO_ROWS) {
        return 0;
    }
    auto cell = [](int col) { return platform.video[video_offset(0, col)]; };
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

void platform_set_size(int cols, int rows) {
    platform.display_cols = std::clamp(cols, VIDEO_COLS, DISPLAY_COLS_MAX);
    platform.display_rows = std::clamp(rows, VIDEO_ROWS - 1, VIDEO_ROWS_MAX);
    int old_rows = platform.video_rows;
    // A display one row short of the classic screen shows it less one row (the terminal
    // backend chooses which); the screen itself keeps its 25 rows.
    int new_rows = std::clamp(rows, VIDEO_ROWS, VIDEO_ROWS_MAX);
    if (new_rows == old_rows) {
        return;
    }
    // Rows coming into sight start blank, whatever an earlier, taller screen left there.
    for (int i = video_offset(old_rows, 0); i < video_offset(new_rows, 0); i += 2) {
        platform.video[i] = 0x20;
        platform.video[i + 1] = 0x07;
        platform.video_wide[i / 2] = 0;
    }
    platform.video_rows = new_rows;
    if (platform.resized != nullptr) {
        platform.resized();
    }
}

// --- keyboard ---

namespace {

// The data of the event key the backend gave now: the next of its events in order.
InputEvent next_event_data() {
    InputEvent data;
    switch (platform.backend) {
        case PLATFORM_MEMORY:
            if (!machine.queue_events.empty()) {
                data = std::move(machine.queue_events.front());
                machine.queue_events.pop_front();
            }
            break;
        case PLATFORM_SCRIPT:
            if (machine.script_event_next < machine.script_events.size()) {
                // Each event is given once: its data (a paste of a MiB) moves, never copied.
                data = std::move(machine.script_events[machine.script_event_next++]);
                // A click's row is a row of the display, as the terminal reports it: on one
                // of 24 rows the screen row one further down, unless row 0 is shown.
                data.row += first_screen_row_shown(platform.display_rows);
            }
            break;
        case PLATFORM_TERMINAL:
            data = terminal_take_event();
            break;
    }
    return data;
}

}  // namespace

const InputEvent& platform_event() {
    return machine.event;
}

void platform_push_event(int16_t event_key, const InputEvent& data) {
    machine.queue.push_back(event_key);
    machine.queue_events.push_back(data);
}

uint16_t bios_key_wait() {
    int16_t key = 27;
    if (machine.finishing) {
        // The editor's own clean-up asked for a key: nobody is there to answer but Esc.
        return bios_key_word(key);
    }
    switch (platform.backend) {
        case PLATFORM_MEMORY:
            if (platform.key_hook != nullptr) {
                platform.key_hook();
            }
            if (machine.queue_next < machine.queue.size()) {
                key = machine.queue[machine.queue_next++];
            } else {
                // An empty queue answers Esc, so that a faulty test ends instead of hanging.
                ++platform.keys_exhausted;
            }
            break;
        case PLATFORM_SCRIPT:
            platform_check_signal();
            platform_idle();
            // A size change in the script comes to the editor at this wait, as a resize of
            // the terminal does.
            while (machine.script_next + 2 < machine.script.size() &&
                   machine.script[machine.script_next] == SCRIPT_SIZE_MARK) {
                int cols = machine.script[machine.script_next + 1];
                int rows = machine.script[machine.script_next + 2];
                machine.script_next += 3;
                platform_set_size(cols, rows);
            }
            if (machine.script_next >= machine.script.size()) {
                end_of_script();
            }
            key = machine.script[machine.script_next++];
            break;
        case PLATFORM_TERMINAL:
            key = terminal_wait_key();
            break;
    }
    machine.event = is_input_event(key) ? next_event_data() : InputEvent{};
    return bios_key_word(key);
}

bool bios_key_ready() {
    if (machine.finishing) {
        return false;
    }
    switch (platform.backend) {
        case PLATFORM_MEMORY:
            if (platform.ready_hook != nullptr) {
                platform.ready_hook();
            }
            return machine.queue_next < machine.queue.size();
        case PLATFORM_SCRIPT:
            platform_check_signal();
            return script_key_index() < machine.script.size();
        case PLATFORM_TERMINAL:
            return terminal_key_ready();
    }
    return false;
}

uint16_t bios_key_peek() {
    if (!bios_key_ready()) {
        return 0;
    }
    switch (platform.backend) {
        case PLATFORM_MEMORY:
            return bios_key_word(machine.queue[machine.queue_next]);
        case PLATFORM_SCRIPT:
            return bios_key_word(machine.script[script_key_index()]);
        case PLATFORM_TERMINAL:
            return bios_key_word(terminal_peek_key());
    }
    return 0;
}

void platform_push_key(int16_t key_code) {
    machine.queue.push_back(key_code);
}

// --- speaker and timer ---

void speaker_tone() {
    ++platform.beeps;
    if (platform.backend == PLATFORM_TERMINAL) {
        terminal_bell();
    }
}

uint32_t bios_tick_count() {
    if (platform.backend != PLATFORM_TERMINAL) {
        // Without a person watching, time advances one tick at every reading: delays end
        // at once and every run of a script is the same.
        return ++machine.virtual_ticks;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 1193180 / 65536 = 18.2065 ticks a second.
    long double seconds = static_cast<long double>(now.tv_sec) + now.tv_nsec / 1e9L;
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds * 1193180.0L / 65536.0L));
}

void platform_sleep_ms(uint32_t ms) {
    if (platform.backend != PLATFORM_TERMINAL) {
        return;
    }
    timespec wait = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// --- dumps ---

std::string cursor_shape_name(uint16_t shape) {
    switch (shape) {
        case 0x0607:
        case 0x0B0C:
            return "line";
        case 0x0007:
        case 0x030C:
            return "block";
        case 0x0407:
        case 0x070C:
            return "half";
        case 0x0003:
        case 0x0004:
        case 0x0107:
            return "top";
        default:
            break;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", shape);
    return hex;
}

std::string dump_screen_text() {
    std::string out;
    int blank_cols = platform.display_cols - VIDEO_COLS;
    out.reserve(static_cast<size_t>(platform.video_rows) *
                    static_cast<size_t>(VIDEO_COLS * 3 + blank_cols + 1) +
                64);
    for (int r = 0; r < platform.video_rows; ++r) {
        for (int c = 0; c < VIDEO_COLS; ++c) {
            int cell = video_offset(r, c) / 2;
            char32_t wide = platform.video_wide[cell];
            if (wide != 0) {
                char bytes[4];
                out.append(bytes, static_cast<size_t>(utf8_encode(wide, bytes)));
            } else {
                cp866_append_utf8(platform.video[cell * 2], &out);
            }
        }
        out.append(static_cast<size_t>(blank_cols), ' ');
        out += '\n';
    }
    char line[96];
    std::snprintf(line, sizeof line, "cursor=%d,%d shape=%s beeps=%u\n", platform.cursor_row,
                  platform.cursor_col, cursor_shape_name(platform.cursor_shape).c_str(),
                  platform.beeps);
    out += line;
    return out;
}

std::string dump_attr_text() {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    int blank_cols = platform.display_cols - VIDEO_COLS;
    out.reserve(static_cast<size_t>(platform.video_rows) *
                static_cast<size_t>(platform.display_cols * 2 + 1));
    for (int r = 0; r < platform.video_rows; ++r) {
        for (int c = 0; c < VIDEO_COLS; ++c) {
            uint8_t a = platform.video[video_offset(r, c) + 1];
            out += HEX[a >> 4];
            out += HEX[a & 0x0F];
        }
        for (int c = 0; c < blank_cols; ++c) {
            out += "07";
        }
        out += '\n';
    }
    return out;
}

void platform_write_dumps() {
    if (machine.dumps_written) {
        return;
    }
    machine.dumps_written = true;
    if (machine.dump_file != nullptr) {
        if (!write_and_close(machine.dump_file, dump_screen_text())) {
            std::fprintf(stderr, "kiv: cannot write the screen dump: %s\n", std::strerror(errno));
            machine.dump_failed = true;
        }
        machine.dump_file = nullptr;
    }
    if (machine.attrs_file != nullptr) {
        if (!write_and_close(machine.attrs_file, dump_attr_text())) {
            std::fprintf(stderr, "kiv: cannot write the attribute dump: %s\n",
                         std::strerror(errno));
            machine.dump_failed = true;
        }
        machine.attrs_file = nullptr;
    }
}

// --- life cycle ---

void platform_install_signals() {
    static constexpr int ENDING[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM,
                                     SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
                                     SIGPOLL, SIGPWR,  SIGSYS,  SIGTRAP,   SIGSTKFLT};
    static constexpr int IGNORED[] = {SIGPIPE, SIGXFSZ};
    static constexpr int CRASH[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    // No SA_RESTART: a blocked key read returns and notices the flag.
    for (int sig : ENDING) {
        set_handler(sig, note_signal, 0);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        set_handler(sig, note_signal, 0);
    }
    for (int sig : IGNORED) {
        set_handler(sig, SIG_IGN, 0);
    }
    for (int sig : CRASH) {
        struct sigaction old;
        sigaction(sig, nullptr, &old);
        // A handler someone else installed (a sanitizer) keeps its place.
        if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) {
            continue;
        }
        set_handler(sig, crash_signal, static_cast<int>(SA_RESETHAND));  // an unsigned constant
    }
}

void platform_idle() {
    if (platform.idle != nullptr && !machine.finishing) {
        platform.idle();
    }
}

void platform_check_signal() {
    int sig = machine.pending_signal;
    if (sig == 0 || machine.finishing) {
        return;
    }
    platform_quit(sig, 128 + sig);
}

void platform_quit(int reason, int status) {
    machine.finishing = true;
    // The terminal first, so that what the clean-up reports (a recovery file's name) lands
    // on the normal screen.
    if (platform.backend == PLATFORM_TERMINAL) {
        terminal_stop();
    }
    if (platform.hangup != nullptr) {
        platform.hangup(reason);
    }
    std::fflush(stdout);
    std::exit(status);
}

int platform_start(PlatformBackend backend, bool mono, const ScriptOptions* script) {
    machine.started = false;
    platform_reset();
    platform.backend = backend;
    platform.video_mode = mono ? VIDEO_MODE_MONO : VIDEO_MODE_COLOUR;
    if (backend == PLATFORM_MEMORY) {
        return 0;
    }
    if (backend == PLATFORM_SCRIPT) {
        if (script != nullptr) {
            machine.script.assign(script->keys, script->keys + script->count);
            machine.script_events.clear();
            if (script->events != nullptr) {
                machine.script_events = std::move(*script->events);
            }
            machine.script_event_next = 0;
            if (script->cols != 0 && script->rows != 0) {
                platform_set_size(script->cols, script->rows);  // before the editor looks
            }
            const char* paths[2] = {script->dump_path, script->attrs_path};
            FILE** files[2] = {&machine.dump_file, &machine.attrs_file};
            for (int i = 0; i < 2; ++i) {
                if (paths[i] == nullptr) {
                    continue;
                }
                // Created now, so that a path that cannot be written stops the run before
                // it starts; written when the run ends.
                // "-" is standard output.
                bool to_stdout = std::strcmp(paths[i], "-") == 0;
                *files[i] = to_stdout ? stdout : std::fopen(paths[i], "we");
                if (*files[i] == nullptr) {
                    std::fprintf(stderr, "kiv: cannot create %s: %s\n",
                                 name_shown(paths[i]).c_str(), std::strerror(errno));
                    return 1;
                }
            }
        }
        machine.script_next = 0;
        platform_install_signals();
    } else if (terminal_start(mono) != 0) {
        platform.backend = PLATFORM_MEMORY;
        return PLATFORM_NO_TERMINAL;
    }
    machine.started = true;
    std::atexit(finish_at_exit);
    return 0;
}

void platform_exit(int status) {
    machine.finishing = true;
    if (platform.backend == PLATFORM_SCRIPT) {
        platform_write_dumps();
        if (machine.dump_failed && status == 0) {
            status = 2;
        }
    } else if (platform.backend == PLATFORM_TERMINAL) {
        terminal_stop();
    }
    std::fflush(stdout);
    std::exit(status);
}
