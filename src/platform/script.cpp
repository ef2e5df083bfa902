// Key scripts for --keys: the token language and reading a script file.
//
// A script is a sequence of tokens separated by white space:
//   Esc Enter F1 Alt-X Ctrl-Home ...   one key by its name
//   "text"                             one key per character (UTF-8 in the script, CP866 out),
//                                      with \" and \\ for the quote and the backslash
//   #N                                 the KeyCode N itself, 1..255 or -255..-1
//   Paste"text"                        one paste of the text (any character; \n a line end,
//                                      \t a tab, \" and \\ as above)
//   Click:ROW,COL                      a click on the screen cell (from 0, as in the dump)
//   WheelUp WheelDown                  one notch of the mouse wheel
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

namespace {

// Reads a quoted text starting at text[*i] == '"' (its token at token_start) up to its closing
// quote, which white space or the end must follow; the characters go to *out. A paste's text
// (paste) may hold any character and \n and \t for a line end and a tab; a typed text only
// characters with a CP866 key. Returns 0 with *i past the text, or 1 with the message in *error.
int parse_quoted(std::string_view text, size_t token_start, size_t* i, bool paste,
                 std::u32string* out, std::string* error) {
    size_t n = text.size();
    size_t start = token_start;
    size_t at = *i + 1;
    auto token_end = [&](size_t from) {
        while (from < n && !is_space(text[from])) {
            ++from;
        }
        return from;
    };
    bool closed = false;
    while (at < n) {
        char c = text[at];
        if (c == '"') {
            closed = true;
            ++at;
            break;
        }
        if (c == '\\') {
            char next = at + 1 < n ? text[at + 1] : 0;
            if (next == '"' || next == '\\') {
                out->push_back(static_cast<char32_t>(next));
                at += 2;
                continue;
            }
            if (paste && (next == 'n' || next == 't')) {
                out->push_back(next == 'n' ? U'\r' : U'\t');
                at += 2;
                continue;
            }
            *error = "bad escape in quoted text: " +
                     shown_token(text.substr(start, token_end(at + 1) - start)) +
                     (paste ? " (only \\\", \\\\, \\n and \\t are allowed)"
                            : " (only \\\" and \\\\ are allowed)");
            return 1;
        }
        char32_t ch;
        int used = utf8_decode(text.data() + at, n - at, &ch);
        // A character CP866 lacks is a wide key, for the character sets that have it.
        bool typable = ch >= 0x20 && key_of_character(ch) > 0;
        if (!typable && (!paste || ch < 0x20)) {
            *error = std::string(paste ? "control character in pasted text: "
                                       : "character with no key in quoted text: ") +
                     shown_token(text.substr(at, static_cast<size_t>(used)));
            return 1;
        }
        out->push_back(ch);
        at += static_cast<size_t>(used);
    }
    if (!closed) {
        *error =
            "quoted text without its closing quote: " + shown_token(text.substr(start, at - start));
        return 1;
    }
    if (at < n && !is_space(text[at])) {
        *error =
            "no space after quoted text: " + shown_token(text.substr(start, token_end(at) - start));
        return 1;
    }
    *i = at;
    return 0;
}

// Parses the number of "Click:ROW,COL" from text; false when it is none (0..9999).
bool parse_coordinate(std::string_view text, int* value) {
    if (text.empty() || text.size() > 4) {
        return false;
    }
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

// An event token other than a paste (Click:ROW,COL, WheelUp, WheelDown): 0 with the key
// and data set, 1 when the token is none.
int parse_event_token(std::string_view token, int16_t* key, InputEvent* data) {
    if (token == "WheelUp" || token == "WheelDown") {
        *key = token == "WheelUp" ? EVENT_WHEEL_UP : EVENT_WHEEL_DOWN;
        return 0;
    }
    constexpr std::string_view CLICK = "Click:";
    if (!token.starts_with(CLICK)) {
        return 1;
    }
    std::string_view place = token.substr(CLICK.size());
    size_t comma = place.find(',');
    if (comma == std::string_view::npos || !parse_coordinate(place.substr(0, comma), &data->row) ||
        !parse_coordinate(place.substr(comma + 1), &data->col)) {
        return 1;
    }
    *key = EVENT_CLICK;
    return 0;
}

}  // namespace

int script_parse(std::string_view text, std::vector<int16_t>* keys, std::string* error,
                 std::vector<InputEvent>* events) {
    constexpr std::string_view PASTE = "Paste\"";
    size_t i = 0;
    size_t n = text.size();
    while (i < n) {
        if (is_space(text[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        bool paste = text.substr(i).starts_with(PASTE);
        if (text[i] == '"' || paste) {
            std::u32string typed;
            size_t at = paste ? i + PASTE.size() - 1 : i;
            if (parse_quoted(text, start, &at, paste, &typed, error) != 0) {
                return 1;
            }
            i = at;
            if (paste) {
                if (events == nullptr) {
                    *error = "no events here: " + shown_token(text.substr(start, i - start));
                    return 1;
                }
                keys->push_back(EVENT_PASTE);
                events->push_back(InputEvent{typed, 0, 0});
                continue;
            }
            for (char32_t ch : typed) {
                keys->push_back(key_of_character(ch));
            }
            continue;
        }
        while (i < n && !is_space(text[i])) {
            ++i;
        }
        std::string_view token = text.substr(start, i - start);
        int16_t code = 0;
        InputEvent data{};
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
        } else if (parse_event_token(token, &code, &data) == 0) {
            if (events == nullptr) {
                *error = "no events here: " + shown_token(token);
                return 1;
            }
            events->push_back(data);
        } else {
            code = script_key_named(token);
            if (code == 0) {
                *error = token.starts_with("Click:")
                             ? "bad click (Click:ROW,COL, from 0): " + shown_token(token)
                             : "unknown key name: " + shown_token(token);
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
