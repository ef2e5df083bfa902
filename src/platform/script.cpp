// Key scripts for --keys: the token language and reading a script file.
//
// A script is a sequence of tokens separated by white space:
//   Esc Enter F1 Alt-X Ctrl-Home ...   one key by its name
//   "text"                             one key per character (UTF-8 in the script, CP866 out),
//                                      with \" and \\ for the quote and the backslash
//   #N                                 the KeyCode N itself, 1..255 or -255..-1
#include <cerrno>
#include <cstring>

#include "platform/cp866.h"
#include "platform/platform.h"

namespace {

struct KeyName {
    const char* name;
    int16_t code;
};

// The fixed names; F-keys, Alt-letters and Ctrl-letters are worked out in script_key_named.
constexpr KeyName KEY_NAMES[] = {
    {"Esc", 27},         {"Enter", 13},      {"Tab", 9},          {"Shift-Tab", -15},
    {"Backspace", 8},    {"Space", 32},      {"Up", -72},         {"Down", -80},
    {"Left", -75},       {"Right", -77},     {"Home", -71},       {"End", -79},
    {"PgUp", -73},       {"PgDn", -81},      {"Ins", -82},        {"Del", -83},
    {"Ctrl-Home", -119}, {"Ctrl-End", -117}, {"Ctrl-Left", -115}, {"Ctrl-Right", -116},
    {"Alt-<", -51},      {"Alt->", -52},
};

// Scan codes of the letter keys A..Z on the PC keyboard.
constexpr uint8_t LETTER_SCAN[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A-M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N-Z
};

// The number 1..10 of "F1".."F10", or 0.
int function_number(std::string_view text) {
    if (text.size() < 2 || text.size() > 3 || text[0] != 'F') {
        return 0;
    }
    int n = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return 0;
        }
        n = n * 10 + (text[i] - '0');
    }
    if (text[1] == '0' || n < 1 || n > 10) {
        return 0;
    }
    return n;
}

// A token cut to a readable length for a message.
std::string shown_token(std::string_view token) {
    constexpr size_t SHOWN_MAX = 60;
    if (token.size() <= SHOWN_MAX) {
        return std::string(token);
    }
    return std::string(token.substr(0, SHOWN_MAX)) + "...";
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Parses "#N"; returns 0 with *code set, or 1.
int parse_raw_code(std::string_view token, int16_t* code) {
    size_t i = 1;
    bool negative = false;
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) {
        negative = token[i] == '-';
        ++i;
    }
    if (i == token.size()) {
        return 1;
    }
    long value = 0;
    for (; i < token.size(); ++i) {
        if (token[i] < '0' || token[i] > '9') {
            return 1;
        }
        value = value * 10 + (token[i] - '0');
        if (value > 255) {
            return 1;
        }
    }
    if (value == 0) {
        return 1;
    }
    *code = static_cast<int16_t>(negative ? -value : value);
    return 0;
}

// Reads a decimal number of at most five digits from text; false for anything else.
bool parse_small_number(std::string_view text, int* value) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + (c - '0');
    }
    *value = n;
    return true;
}

}  // namespace

bool parse_display_size(std::string_view text, int* cols, int* rows) {
    size_t x = text.find('x');
    int c = 0;
    int r = 0;
    if (x == std::string_view::npos || !parse_small_number(text.substr(0, x), &c) ||
        !parse_small_number(text.substr(x + 1), &r)) {
        return false;
    }
    if (c < VIDEO_COLS || c > DISPLAY_COLS_MAX || r < VIDEO_ROWS - 1 || r > VIDEO_ROWS_MAX) {
        return false;
    }
    *cols = c;
    *rows = r;
    return true;
}

int16_t script_key_named(std::string_view name) {
    for (const KeyName& k : KEY_NAMES) {
        if (name == k.name) {
            return k.code;
        }
    }
    if (int n = function_number(name)) {
        return static_cast<int16_t>(-(58 + n));
    }
    if (name.starts_with("Shift-")) {
        if (int n = function_number(name.substr(6))) {
            return static_cast<int16_t>(-(83 + n));
        }
    }
    if (name.size() == 5 && name[4] >= 'A' && name[4] <= 'Z') {
        if (name.starts_with("Alt-")) {
            return static_cast<int16_t>(-LETTER_SCAN[name[4] - 'A']);
        }
    }
    if (name.size() == 6 && name[5] >= 'A' && name[5] <= 'Z') {
        if (name.starts_with("Ctrl-")) {
            return static_cast<int16_t>(name[5] - 'A' + 1);
        }
    }
    return 0;
}

int script_parse(std::string_view text, std::vector<int16_t>* keys, std::string* error) {
    size_t i = 0;
    size_t n = text.size();
    while (i < n) {
        if (is_space(text[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        if (text[i] == '"') {
            // Quoted text: up to the closing quote, which white space or the end must follow.
            std::vector<int16_t> typed;
            ++i;
            bool closed = false;
            while (i < n) {
                char c = text[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == '\\') {
                    if (i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) {
                        typed.push_back(text[i + 1]);
                        i += 2;
                        continue;
                    }
                    size_t end = i + 1;
                    while (end < n && !is_space(text[end])) {
                        ++end;
                    }
                    *error = "bad escape in quoted text: " +
                             shown_token(text.substr(start, end - start)) +
                             " (only \\\" and \\\\ are allowed)";
                    return 1;
                }
                char32_t ch;
                int used = utf8_decode(text.data() + i, n - i, &ch);
                // A character CP866 lacks is a wide key, for the character sets that have it.
                int code = ch < 0x20 ? -1 : cp866_from_unicode(ch);
                if (code <= 0 && ch >= 0x20) {
                    code = wide_key(ch);
                }
                if (code <= 0) {
                    *error = "character with no key in quoted text: " +
                             shown_token(text.substr(i, static_cast<size_t>(used)));
                    return 1;
                }
                typed.push_back(static_cast<int16_t>(code));
                i += static_cast<size_t>(used);
            }
            if (!closed) {
                *error = "quoted text without its closing quote: " +
                         shown_token(text.substr(start, i - start));
                return 1;
            }
            if (i < n && !is_space(text[i])) {
                size_t end = i;
                while (end < n && !is_space(text[end])) {
                    ++end;
                }
                *error =
                    "no space after quoted text: " + shown_token(text.substr(start, end - start));
                return 1;
            }
            keys->insert(keys->end(), typed.begin(), typed.end());
            continue;
        }
        while (i < n && !is_space(text[i])) {
            ++i;
        }
        std::string_view token = text.substr(start, i - start);
        int16_t code = 0;
        if (token[0] == '#') {
            if (parse_raw_code(token, &code) != 0) {
                *error = "bad raw key code (1..255 or -255..-1): " + shown_token(token);
                return 1;
            }
        } else if (token.starts_with("Size:")) {
            int cols = 0;
            int rows = 0;
            if (!parse_display_size(token.substr(5), &cols, &rows)) {
                *error = "bad size (COLSxROWS, from 80x24 to " + std::to_string(DISPLAY_COLS_MAX) +
                         "x" + std::to_string(VIDEO_ROWS_MAX) + "): " + shown_token(token);
                return 1;
            }
            keys->push_back(SCRIPT_SIZE_MARK);
            keys->push_back(static_cast<int16_t>(cols));
            keys->push_back(static_cast<int16_t>(rows));
            continue;
        } else {
            code = script_key_named(token);
            if (code == 0) {
                *error = "unknown key name: " + shown_token(token);
                return 1;
            }
        }
        keys->push_back(code);
    }
    return 0;
}

int script_read(const char* path, std::string* text, std::string* error) {
    bool from_stdin = std::strcmp(path, "-") == 0;
    FILE* f = from_stdin ? stdin : std::fopen(path, "rb");
    if (f == nullptr) {
        *error = "cannot open key script " + name_shown(path) + ": " + std::strerror(errno);
        return 1;
    }
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text->append(buffer, got);
    }
    bool failed = std::ferror(f) != 0;
    int saved_errno = errno;
    if (!from_stdin) {
        std::fclose(f);
    }
    if (failed) {
        *error = "cannot read key script " + name_shown(path) + ": " + std::strerror(saved_errno);
        return 1;
    }
    return 0;
}
