// The DOS services: free disk space, the command interpreter, console output.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"

uint64_t dos_disk_free() {
    return dos_disk_free_at(".");
}

// Saturates at the largest figure rather than wrapping (a file system of more than 2^64 bytes).
uint64_t dos_disk_free_at(const char* folder) {
    if (platform.fake_disk_free >= 0) {
        return static_cast<uint64_t>(platform.fake_disk_free);
    }
    struct statvfs fs;
    if (statvfs(folder[0] != 0 ? folder : ".", &fs) != 0) {
        // No figure to be had: report no room rather than room that may not exist.
        return 0;
    }
    uint64_t blocks = fs.f_bavail;
    uint64_t size = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    if (size != 0 && blocks > UINT64_MAX / size) {
        return UINT64_MAX;
    }
    return blocks * size;
}

namespace {

// In the child: everything back to the defaults a shell expects, then the shell.
[[noreturn]] void exec_shell(const char* shell, bool quiet, int report_fd) {
    static constexpr int RESET[] = {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTERM,
                                    SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD};
    for (int sig : RESET) {
        signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (quiet) {
        // No person at the keyboard: the shell reads an empty input and ends at once.
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
            if (null_fd > STDERR_FILENO) {
                close(null_fd);
            }
        }
    }
    execl(shell, shell, static_cast<char*>(nullptr));
    if (std::strcmp(shell, "/bin/sh") != 0) {
        execl("/bin/sh", "sh", static_cast<char*>(nullptr));
    }
    int error = errno;
    ssize_t ignored = write(report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

}  // namespace

int dos_run_shell() {
    const char* shell = std::getenv("SHELL");
    if (shell == nullptr || shell[0] == 0) {
        shell = "/bin/sh";
    }
    if (platform.handover != nullptr) {
        platform.handover();
    }
    bool quiet = platform.backend != PLATFORM_TERMINAL;
    // The shell gets the terminal in its normal state, even if nobody lent it out.
    bool lent_here = platform.backend == PLATFORM_TERMINAL && terminal_active();
    if (lent_here) {
        terminal_suspend();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // A pipe closed by a successful exec tells the parent whether the shell started.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        if (lent_here) {
            terminal_resume();
        }
        return -1;
    }
    // While the shell runs, ^C and ^\ belong to it, not to the editor waiting here.
    struct sigaction ignore;
    struct sigaction old_int;
    struct sigaction old_quit;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        exec_shell(shell, quiet, report[1]);
    }
    close(report[1]);
    int result = -1;
    if (pid > 0) {
        int error = 0;
        ssize_t got;
        do {
            got = read(report[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        int status = 0;
        pid_t done;
        do {
            done = waitpid(pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        if (got <= 0 && done == pid) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    close(report[0]);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    if (lent_here) {
        terminal_resume();
    }
    return result;
}

void dos_write_stdout(const char* cp866_text) {
    std::string out;
    for (const char* p = cp866_text; *p != 0; ++p) {
        auto code = static_cast<uint8_t>(*p);
        // The console acts on bell, backspace, tab, line feed and carriage return; every
        // other code shows its picture.
        if (code == 0x07 || code == 0x08 || code == 0x09 || code == 0x0A || code == 0x0D) {
            out += static_cast<char>(code);
        } else {
            cp866_append_utf8(code, &out);
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (platform.backend == PLATFORM_TERMINAL && terminal_active()) {
        // Written over the editor's screen: draw all of it again at the next key.
        terminal_repaint_all();
    }
}

void name_for_stderr(const char* name, char* out, size_t size) {
    if (size == 0) {
        return;
    }
    size_t o = 0;
    size_t length = strlen(name);
    for (size_t i = 0; i < length;) {
        char32_t ch;
        int used = utf8_decode(name + i, length - i, &ch);
        size_t n = static_cast<size_t>(used > 0 ? used : 1);
        // A character stays as it is; control codes (C0, DEL, C1) and bytes that are no
        // UTF-8 become \xNN, so a name cannot drive the terminal. A backslash is doubled.
        bool broken = ch == 0xFFFD && !(n == 3 && memcmp(name + i, "\xEF\xBF\xBD", 3) == 0);
        bool control = ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0);
        char piece[4 * 4 + 1];
        size_t p = 0;
        if (broken || control) {
            for (size_t k = 0; k < n; ++k) {
                p += static_cast<size_t>(snprintf(piece + p, sizeof piece - p, "\\x%02x",
                                                  static_cast<unsigned char>(name[i + k])));
            }
        } else if (name[i] == '\\') {
            memcpy(piece, "\\\\", 2);
            p = 2;
        } else {
            memcpy(piece, name + i, n);
            p = n;
        }
        if (o + p >= size) {
            break;
        }
        memcpy(out + o, piece, p);
        o += p;
        i += n;
    }
    out[o] = 0;
}

std::string name_shown(const char* name) {
    std::string out(4 * std::strlen(name) + 1, '\0');
    name_for_stderr(name, out.data(), out.size());
    out.resize(std::strlen(out.c_str()));
    return out;
}
