// The command line: the choice of backend, then the editor's own start-up.
//
//   kiv [--mono] [--no-mouse] [--charset SET] [--keys SCRIPT [--size COLSxROWS] [--dump SCREEN]
//       [--dump-attrs ATTRS]] [FILE [OTHER]]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/charsets.h"
#include "platform/platform.h"
#include "store/journal.h"

namespace {

// Also the status for a script that cannot be read or parsed, for a bad --size or character set,
// and for a failed platform start other than a missing terminal.
constexpr int EXIT_BAD_COMMAND_LINE = 2;
constexpr int EXIT_NO_TERMINAL = 3;

constexpr const char USAGE[] =
    "usage: kiv [--mono] [--no-mouse] [--charset SET]\n"
    "           [--keys SCRIPT [--size COLSxROWS] [--dump SCREEN] [--dump-attrs ATTRS]]\n"
    "           [FILE [OTHER]]\n"
    "\n"
    "A full-screen hexadecimal file editor.\n"
    "\n"
    "  FILE                the file to edit (without it, load one later with Alt-L)\n"
    "  OTHER               a second file, at hand for F6\n"
    "  --mono              draw in monochrome\n"
    "  --no-mouse          leave the mouse to the terminal (as KIV_MOUSE=0 does)\n"
    "  --charset SET       the character field's set: cp866 (the default), cp1251, koi8-r,\n"
    "                      iso-8859-5, latin1 or utf-8 (Ctrl-K switches in the editor)\n"
    "  --keys SCRIPT       take the keys from SCRIPT (- for standard input), no terminal\n"
    "  --size COLSxROWS    with --keys: the display the script runs on (default 80x25; a\n"
    "                      taller one shows more data rows)\n"
    "  --dump SCREEN       with --keys: write the screen to SCREEN at the end (- for stdout)\n"
    "  --dump-attrs ATTRS  with --keys: write the attribute bytes to ATTRS at the end\n"
    "  --help              show this help\n"
    "  --version           show the version\n"
    "\n"
    "A script is a list of keys separated by white space: names (Esc Enter Tab Shift-Tab\n"
    "Backspace Space Up Down Left Right Home End PgUp PgDn Ins Del Ctrl-Home Ctrl-End\n"
    "Ctrl-Left Ctrl-Right F1..F10 Shift-F1..Shift-F10 Alt-A..Alt-Z Alt-< Alt->\n"
    "Ctrl-A..Ctrl-Z),\n"
    "\"quoted text\" (one key per character; \\\" and \\\\ inside), #N (the key code N),\n"
    "the events Paste\"text\" (\\n a line end), Click:ROW,COL (from 0), WheelUp and\n"
    "WheelDown, and Size:COLSxROWS (the display takes that size at the next key wait).\n"
    "\n"
    "KIV_PRINTER names the printer: a file or device, or |command (default |lp).\n"
    "KIV_CHARSET chooses the character set as --charset does (the option wins).\n"
    "\n"
    "Keys: Alt-H shows them in the editor, Esc or Alt-X leaves. The table of every key, the\n"
    "files and the exit statuses are in the manual page kiv(1): man kiv (in the source tree:\n"
    "man -l man/kiv.1).\n";

// The strings are not copied: each pointer refers into argv, which lasts for the whole run. Null
// stands for "not given", and the parser relies on it to notice repeated options and to tell the
// first file name from the second, so the struct must be zeroed before parsing.
struct CommandLine {
    bool mono;
    bool no_mouse;        // --no-mouse
    const char* keys;     // --keys, or null
    const char* dump;     // --dump, or null
    const char* attrs;    // --dump-attrs, or null
    const char* charset;  // --charset, or null
    const char* size;     // --size, or null
    const char* file;     // the file to edit, or null
    const char* other;    // the file F6 goes to, or null
};

// Joins message and detail with nothing between them, so one of the two has to bring the blank, as
// in "unknown option " or " needs --keys". The status is returned so that a caller can report and
// leave in one statement.
int bad_command_line(const char* message, const char* detail) {
    std::fprintf(stderr, "kiv: %s%s\n", message, detail);
    std::fprintf(stderr, "Try 'kiv --help'.\n");
    return EXIT_BAD_COMMAND_LINE;
}

// Parses the arguments; -1 to go on, otherwise the exit status.
int parse_command_line(int argc, char** argv, CommandLine* cl) {
    // Set by a bare "--": whatever follows is a file name, even when it starts with a dash.
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A lone "-" fails the second test and is taken as a file name.
        if (!options_done && arg[0] == '-' && arg[1] != 0) {
            std::string name = arg;
            const char* value = nullptr;
            size_t eq = name.find('=');
            // Splits the joined form: "--size=100x40" becomes the name "--size" and the value
            // "100x40". The value points into argv, not into name, so it stays valid when name
            // goes away at the end of this pass. Arguments with a single dash are not split.
            if (name.starts_with("--") && eq != std::string::npos) {
                value = arg + eq + 1;
                name.resize(eq);
            }
            if (name == "--") {
                options_done = true;
                continue;
            }
            // Leaves at once with status 0: a mistake before this argument has already been
            // reported, while those after it are not looked at.
            if (name == "--help" || name == "-h") {
                std::fputs(USAGE, stdout);
                return 0;
            }
            if (name == "--version") {
                std::puts("kiv 1.0");
                return 0;
            }
            if (name == "--mono") {
                if (value != nullptr) {
                    return bad_command_line("--mono takes no value", "");
                }
                cl->mono = true;
                continue;
            }
            if (name == "--no-mouse") {
                if (value != nullptr) {
                    return bad_command_line("--no-mouse takes no value", "");
                }
                cl->no_mouse = true;
                continue;
            }
            // The address of the field to fill, so that the checks below are written once for the
            // five options that take a value.
            const char** target = name == "--keys"         ? &cl->keys
                                  : name == "--dump"       ? &cl->dump
                                  : name == "--dump-attrs" ? &cl->attrs
                                  : name == "--size"       ? &cl->size
                                  : name == "--charset"    ? &cl->charset
                                                           : nullptr;
            if (target == nullptr) {
                return bad_command_line("unknown option ", name_shown(arg).c_str());
            }
            // In the separate form the next argument is the value whatever it looks like, which
            // lets "--keys -" name standard input; ++i keeps the loop from reading it again.
            if (value == nullptr) {
                if (i + 1 >= argc) {
                    return bad_command_line("missing value after ", arg);
                }
                value = argv[++i];
            }
            // Catches both "--size=" and a separate empty argument.
            if (value[0] == 0) {
                return bad_command_line("empty value for ", name.c_str());
            }
            if (*target != nullptr) {
                return bad_command_line("given twice: ", name.c_str());
            }
            *target = value;
            continue;
        }
        if (std::strlen(arg) > static_cast<size_t>(NAME_MAX_LEN)) {
            return bad_command_line("file name too long: ", name_shown(arg).c_str());
        }
        // The first name goes to file and the second to other, so a filled other means this is the
        // third.
        if (cl->other != nullptr) {
            return bad_command_line("at most two files can be named; also given: ",
                                    name_shown(arg).c_str());
        }
        (cl->file == nullptr ? cl->file : cl->other) = arg;
    }
    // Tested after the loop, so --keys may come before or after the options that need it. With
    // several of them given, the message names just one, in the fixed order --dump, --dump-attrs,
    // --size.
    if (cl->keys == nullptr &&
        (cl->dump != nullptr || cl->attrs != nullptr || cl->size != nullptr)) {
        return bad_command_line(cl->dump != nullptr    ? "--dump"
                                : cl->attrs != nullptr ? "--dump-attrs"
                                                       : "--size",
                                " needs --keys");
    }
    // Has to differ from 0, which is the finished --help or --version.
    return -1;
}

constexpr const char CHARSET_NAMES[] = " (one of cp866, cp1251, koi8-r, iso-8859-5, latin1, utf-8)";

// The character set of --charset, else of KIV_CHARSET, else CP866; -1 after the message for
// a name that is no set.
int choose_charset(const CommandLine& cl) {
    const char* name = cl.charset;
    const char* from = "unknown character set: ";
    if (name == nullptr) {
        name = std::getenv("KIV_CHARSET");
        from = "KIV_CHARSET names an unknown character set: ";
        // An empty KIV_CHARSET counts as unset, whereas an empty --charset has already been
        // refused by the parser.
        if (name == nullptr || name[0] == 0) {
            return CHARSET_CP866;
        }
    }
    int set = charset_by_name(name);
    if (set < 0) {
        std::string detail = name_shown(name) + CHARSET_NAMES;
        // The status returned here is dropped: the negative set tells main to leave with the same
        // one.
        bad_command_line(from, detail.c_str());
    }
    return set;
}

}  // namespace

// Whatever can be refused is checked before platform_start, so the messages reach standard error
// while the terminal is still in its normal state.
int main(int argc, char** argv) {
    CommandLine cl = {};
    int status = parse_command_line(argc, argv, &cl);
    if (status >= 0) {
        return status;
    }
    int charset = choose_charset(cl);
    if (charset < 0) {
        return EXIT_BAD_COMMAND_LINE;
    }
    // Declared outside the block below because script keeps pointers to their contents; keys must
    // not grow once data() has been taken.
    std::vector<int16_t> keys;
    std::vector<InputEvent> events;
    ScriptOptions script = {};
    if (cl.keys != nullptr) {
        std::string text;
        std::string error;
        // Parsing runs only when reading succeeded; whichever step fails leaves its message in
        // error.
        if (script_read(cl.keys, &text, &error) != 0 ||
            script_parse(text, &keys, &error, &events) != 0) {
            std::fprintf(stderr, "kiv: %s\n", error.c_str());
            return EXIT_BAD_COMMAND_LINE;
        }
        script.keys = keys.data();
        script.count = static_cast<int>(keys.size());
        script.dump_path = cl.dump;
        script.attrs_path = cl.attrs;
        script.events = &events;
        // Without --size, cols and rows keep the 0 they were initialised with.
        if (cl.size != nullptr && !parse_display_size(cl.size, &script.cols, &script.rows)) {
            std::fprintf(stderr, "kiv: bad --size %s (COLSxROWS, from 80x24 to %dx%d)\n",
                         name_shown(cl.size).c_str(), DISPLAY_COLS_MAX, VIDEO_ROWS_MAX);
            return EXIT_BAD_COMMAND_LINE;
        }
    }
    platform.no_mouse = cl.no_mouse;
    PlatformBackend backend = cl.keys != nullptr ? PLATFORM_SCRIPT : PLATFORM_TERMINAL;
    // The terminal backend gets script too, still all zero.
    if (int started = platform_start(backend, cl.mono, &script); started != 0) {
        return started == PLATFORM_NO_TERMINAL ? EXIT_NO_TERMINAL : EXIT_BAD_COMMAND_LINE;
    }
    // The platform layer reaches the editor through these hooks, so they are set before kiv_main
    // starts waiting for keys. A terminating signal is only noted when it arrives and calls hangup
    // at the next key check.
    platform.hangup = hangup_cleanup;
    platform.unsaved_changes = unsaved_changes;
    platform.idle = journal_idle;
    platform.handover = journal_handover;
    platform.resized = screen_resized;
    // The cast loses nothing, as a negative charset has already left above.
    platform_exit(kiv_main(cl.file, cl.other, static_cast<uint8_t>(charset)));
}
