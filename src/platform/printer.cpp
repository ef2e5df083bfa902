// The printer: KIV_PRINTER names a file or device (appended to) or, as "|command", a
// command the listing is piped to; unset, the listing goes to "|lp". Characters go out in
// UTF-8 with the screen's glyphs, except carriage return and line feed.
//
// The printer takes characters into a buffer and writes it out at every line feed, never
// blocking: a command that does not read leaves the bytes buffered (up to a limit), and while
// the buffer is full the printer waits for the command in short slices, answering at once
// with a time-out when a key is pressed (so Esc stops the listing) or when the command has not
// read anything for a while (the BIOS's printer time-out, and so the retry question). The
// status says whether the character was taken: when a write fails, the bytes that did not go
// out stay buffered and the failing character is given back, so that sending it again (the
// editor's retry) neither loses nor doubles anything. Closing waits only a moment for the
// command to take the rest and to end; a command still running then is left to finish alone.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/backend.h"

namespace {

constexpr size_t PRINTER_BUFFER_MAX = 4096;    // written out at this size even without a line feed
constexpr size_t PRINTER_PENDING_MAX = 65536;  // bytes kept for a command that does not read
constexpr int PRINTER_SLICE_MS = 20;           // one wait for the command, between key checks
constexpr int PRINTER_TIMEOUT_MS = 2000;       // no byte taken for this long: a time-out
constexpr int PRINTER_CLOSE_MS = 300;          // what closing waits, at most, for the command

struct PrinterState {
    bool open;            // fd is valid
    int fd;               // the file, device or pipe written to
    pid_t command;        // the printer command's process, or 0 when the printer is a file
    std::string pending;  // taken bytes not written yet
    bool stalled;         // the last write failed with bytes left in pending
    bool would_block;     // the last write found the command not reading
};

PrinterState printer;

// True when the first word of a printer command names a program that can be run: a path, or
// a name found along PATH. A missing program would otherwise take the listing into a pipe
// whose shell only complains on standard error, and the listing would seem printed. A
// command that starts with shell syntax (a keyword, a variable assignment, a bracket) is
// left to the shell.
bool command_found(const char* command) {
    while (*command == ' ' || *command == '\t') {
        ++command;
    }
    std::string word;
    while (*command != 0 && *command != ' ' && *command != '\t') {
        word += *command++;
    }
    if (word.empty()) {
        return false;
    }
    static constexpr const char* SHELL_WORDS[] = {"while", "until",  "for",      "if", "case",
                                                  "{",     "(",      "!",        "[[", "exec",
                                                  "time",  "select", "function", "."};
    for (const char* keyword : SHELL_WORDS) {
        if (word == keyword) {
            return true;
        }
    }
    if (word.find_first_of("=$`\"'(){};&|<>*?[") != std::string::npos) {
        return true;
    }
    if (word.find('/') != std::string::npos) {
        return access(word.c_str(), X_OK) == 0;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + word;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Opens the printer KIV_PRINTER names; 0, or -1.
int printer_open() {
    const char* name = std::getenv("KIV_PRINTER");
    if (name == nullptr || name[0] == 0) {
        name = "|lp";
    }
    if (name[0] == '|') {
        const char* command = name + 1;
        if (command[0] == 0 || !command_found(command)) {
            return -1;
        }
        if (platform.handover != nullptr) {
            platform.handover();
        }
        std::fflush(stdout);
        std::fflush(stderr);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return -1;
        }
        pid_t pid = fork();
        if (pid == 0) {
            // The command gets the defaults a shell expects and the pipe as its input.
            static constexpr int RESET[] = {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP};
            for (int sig : RESET) {
                signal(sig, SIG_DFL);
            }
            dup2(ends[0], STDIN_FILENO);
            execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[0]);
        if (pid < 0) {
            close(ends[1]);
            return -1;
        }
        // A command that ends early gives a write error (SIGPIPE is ignored); one that does
        // not read must never hold the editor.
        fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        printer.command = pid;
        printer.fd = ends[1];
    } else {
        int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            return -1;
        }
        printer.command = 0;
        printer.fd = fd;
    }
    printer.open = true;
    return 0;
}

// Writes the pending bytes without blocking; 0 when all went out, -1 when some are left
// (would_block tells whether the command merely did not read them yet).
int printer_flush() {
    size_t done = 0;
    int result = 0;
    printer.would_block = false;
    while (done < printer.pending.size()) {
        ssize_t n = write(printer.fd, printer.pending.data() + done, printer.pending.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            printer.would_block = true;
            result = -1;
            break;
        }
        if (n <= 0) {
            result = -1;
            break;
        }
        done += static_cast<size_t>(n);
    }
    printer.pending.erase(0, done);
    return result;
}

// Waits for the command to read, in slices: 0 when the pending bytes went out, -1 on a
// write error, a key pressed, or a time-out.
int printer_wait(int timeout_ms) {
    for (int waited = 0;;) {
        if (printer_flush() == 0) {
            return 0;
        }
        if (!printer.would_block || waited >= timeout_ms || bios_key_ready()) {
            return -1;
        }
        pollfd p = {printer.fd, POLLOUT, 0};
        size_t before = printer.pending.size();
        poll(&p, 1, PRINTER_SLICE_MS);
        waited += PRINTER_SLICE_MS;
        if (printer_flush() == 0) {
            return 0;
        }
        if (printer.pending.size() < before) {
            waited = 0;  // the command reads, slowly: the time-out starts again
        }
    }
}

// Reaps a printer command that has ended, waiting at most ms for it.
void reap_command(int ms) {
    for (int waited = 0; printer.command > 0; waited += 10) {
        int status;
        pid_t done = waitpid(printer.command, &status, WNOHANG);
        if (done == printer.command || (done < 0 && errno != EINTR)) {
            printer.command = 0;
            return;
        }
        if (waited >= ms) {
            return;  // still running: it finishes on its own, unwaited for
        }
        timespec slice = {0, 10 * 1000000L};
        nanosleep(&slice, nullptr);
    }
}

}  // namespace

uint8_t bios_printer_char(uint8_t ch) {
    return bios_printer_wide(ch, 0);
}

uint8_t bios_printer_wide(uint8_t ch, char32_t wide) {
    if (!printer.open && printer_open() != 0) {
        return PRINTER_FAILED;
    }
    // Bytes left over from a failed write go first; while they cannot, nothing is taken.
    if (printer.stalled) {
        if (printer_flush() != 0) {
            return PRINTER_FAILED;
        }
        printer.stalled = false;
    }
    size_t before = printer.pending.size();
    if (wide != 0) {
        char bytes[4];
        printer.pending.append(bytes, static_cast<size_t>(utf8_encode(wide, bytes)));
    } else if (ch == 0x0D || ch == 0x0A) {
        printer.pending += static_cast<char>(ch);
    } else {
        cp866_append_utf8(ch, &printer.pending);
    }
    size_t added = printer.pending.size() - before;
    if (ch == 0x0A || printer.pending.size() >= PRINTER_BUFFER_MAX) {
        int flushed = printer_flush();
        if (flushed != 0 && printer.would_block && printer.pending.size() < PRINTER_PENDING_MAX) {
            return PRINTER_OK;  // kept until the command reads
        }
        if (flushed != 0 && printer.would_block) {
            flushed = printer_wait(PRINTER_TIMEOUT_MS);
        }
        if (flushed != 0) {
            printer.stalled = true;
            if (printer.pending.size() >= added) {
                // None of this character went out: give it back, the caller may retry.
                printer.pending.resize(printer.pending.size() - added);
                return PRINTER_FAILED;
            }
            // Part of it went out, so it counts as taken; the rest waits for the next one.
        }
    }
    return PRINTER_OK;
}

void printer_close() {
    if (!printer.open) {
        return;
    }
    // What the printer does not take within a moment is lost with it; nothing is left to ask.
    printer_wait(PRINTER_CLOSE_MS);
    close(printer.fd);
    // The command's exit status says nothing the listing needs.
    reap_command(PRINTER_CLOSE_MS);
    printer.open = false;
    printer.command = 0;
    printer.fd = -1;
    printer.pending.clear();
    printer.stalled = false;
    if (platform.backend == PLATFORM_TERMINAL) {
        // The command may have written to the terminal.
        terminal_repaint_all();
    }
}

void printer_reset() {
    printer_close();
    printer.pending.clear();
}
