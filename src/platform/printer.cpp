// The printer: KIV_PRINTER names a file or device (appended to) or, as "|command", a
// command the listing is piped to; unset, the listing goes to "|lp". Characters go out in
// UTF-8 with the screen's glyphs, except carriage return and line feed.
//
// The printer takes characters into a line buffer and writes it out at every line feed.
// The status says whether the character was taken: when a write fails, the bytes that did
// not go out stay buffered and the failing character is given back, so that sending it
// again (the editor's retry) neither loses nor doubles anything.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"

namespace {

constexpr size_t PRINTER_BUFFER_MAX = 4096;  // written out at this size even without a line feed

struct PrinterState {
    bool open;            // fd is valid
    int fd;               // the file, device or pipe written to
    FILE* pipe;           // the popen stream when the printer is a command, else null
    std::string pending;  // taken bytes not written yet
    bool stalled;         // the last write failed with bytes left in pending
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
    static const char* const SHELL_WORDS[] = {"while", "until", "for",  "if",    "case",
                                              "{",     "(",     "!",    "[[",    "exec",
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
        std::fflush(stdout);
        FILE* p = popen(command, "we");
        if (p == nullptr) {
            return -1;
        }
        // A command that ends early must give a write error here, not kill the editor.
        signal(SIGPIPE, SIG_IGN);
        printer.pipe = p;
        printer.fd = fileno(p);
    } else {
        int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            return -1;
        }
        printer.pipe = nullptr;
        printer.fd = fd;
    }
    printer.open = true;
    return 0;
}

// Writes the pending bytes; 0 when all went out, -1 when some are left.
int printer_flush() {
    size_t done = 0;
    int result = 0;
    while (done < printer.pending.size()) {
        ssize_t n = write(printer.fd, printer.pending.data() + done, printer.pending.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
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

}  // namespace

uint8_t bios_printer_char(uint8_t ch) {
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
    if (ch == 0x0D || ch == 0x0A) {
        printer.pending += static_cast<char>(ch);
    } else {
        cp866_append_utf8(ch, &printer.pending);
    }
    size_t added = printer.pending.size() - before;
    if (ch == 0x0A || printer.pending.size() >= PRINTER_BUFFER_MAX) {
        if (printer_flush() != 0) {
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
    // What the printer does not take at the end is lost with it; nothing is left to ask.
    printer_flush();
    if (printer.pipe != nullptr) {
        // The command's exit status says nothing the listing needs.
        pclose(printer.pipe);
    } else {
        close(printer.fd);
    }
    printer.open = false;
    printer.pipe = nullptr;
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
