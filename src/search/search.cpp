// The search: the pattern dialog (F5, F4), the scans through the file page by page (forward
// from the cursor, backward from it, counting), and the commands that place the cursor on a
// match: F5, Shift-F5, F4, Alt-B and Alt-A.
//
// Dialog layout (screen rows 15-24, blanked in attribute 26):
//   15  the title ("Поиск. Введите обpаз :")
//   17  "ASCII-> [" ascii_line (columns 10-77) "]"      position i: blank at 10 + 2i,
//   18  a horizontal line                                 the character at 11 + 2i
//   19  tens digits of the positions 0-33
//   20  units digits
//   21  a horizontal line
//   22  "Шестн-> [" hex_line (columns 10-77) "]"        position i: two digits at 10 + 2i
//   24  the case setting at the left (F3), the key help right-aligned
#include "search/search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/store.h"
#include "ui/ui.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

constexpr int DIALOG_TOP = 15;
constexpr int DIALOG_BOTTOM = 24;
constexpr int LINE_LEFT = 10;  // first screen column of both pattern lines
constexpr int LINE_RIGHT = 77;
constexpr int ASCII_ROW = 17;  // screen rows of the two lines
constexpr int HEX_ROW = 22;
constexpr uint8_t RULE_CHAR = 0xC4;  // the horizontal line
constexpr int NIBBLE_OPEN = 16;      // hex_nibble of "?": the nibble matches anything
constexpr int CASE_TEXT_WIDTH = 26;  // the case setting's cells on the help row

// The working state of one dialog.
struct SearchDialog {
    Window frame;                // the whole dialog; keeps the screen beneath it
    Window ascii_line;           // the pattern as characters
    Window hex_line;             // the pattern as hexadecimal pairs
    uint8_t buffer[SEARCH_MAX];  // the pattern being edited
    uint8_t wild[SEARCH_MAX];    // its open nibbles (WILD_* bits)
    uint16_t count;              // bytes in buffer
    uint8_t on_ascii;            // 1: the character line takes the typing
    uint8_t high_next;           // hex line: 1 = the next digit starts a byte
    uint8_t has_case;            // 1: F3 toggles ignore_case
    uint8_t ignore_case;         // the case setting being edited
};

// The value of a hexadecimal digit key, NIBBLE_OPEN for "?", or -1 for any other key.
int hex_nibble(KeyCode key) {
    return key == '?' ? NIBBLE_OPEN : hex_digit_value(key);
}

// Shows the case setting at the left of the help row.
void show_case_setting(SearchDialog* d) {
    if (!d->has_case) {
        return;
    }
    window_set_pos(DIALOG_BOTTOM - DIALOG_TOP, 1, &d->frame);
    window_printf(
        &d->frame, "%-*s", CASE_TEXT_WIDTH,
        d->ignore_case ? CP("F3=регистр: не учитывается") : CP("F3=регистр: учитывается"));
}

// Prepares and opens one of the two pattern lines, blanked in the dialog's attribute.
void open_pattern_line(Window* line, int row) {
    window_init(line, row, row, LINE_LEFT, LINE_RIGHT, 0, 0, &frame_none);
    line->attr = ATTR_SEARCH_DIALOG;
    line->options |= WIN_NOPAD;
    window_open(line);
    line->attr = ATTR_SEARCH_PATTERN;
}

// Opens the dialog window with its fixed texts and rulers, and the two pattern lines.
void open_dialog(SearchDialog* d, const char* title) {
    Window* f = &d->frame;
    window_init(f, DIALOG_TOP, DIALOG_BOTTOM, 0, VIDEO_COLS - 1, 0, 0, &frame_none);
    f->attr = ATTR_SEARCH_DIALOG;
    f->options |= WIN_NOPAD;
    f->save_under = 1;
    window_open(f);
    window_write_at(0, 1, title, f);
    window_write_at(ASCII_ROW - DIALOG_TOP, 1, "ASCII-> [", f);
    window_write_at(ASCII_ROW - DIALOG_TOP, LINE_RIGHT + 1, "]", f);
    window_set_pos(3, LINE_LEFT, f);
    window_repeat(RULE_CHAR, LINE_RIGHT - LINE_LEFT + 1, f);
    window_set_pos(4, LINE_LEFT, f);
    for (int i = 0; i < SEARCH_MAX; ++i) {
        window_printf(f, "%2d", i / 10);
    }
    window_set_pos(5, LINE_LEFT, f);
    for (int i = 0; i < SEARCH_MAX; ++i) {
        window_printf(f, "%2d", i % 10);
    }
    window_set_pos(6, LINE_LEFT, f);
    window_repeat(RULE_CHAR, LINE_RIGHT - LINE_LEFT + 1, f);
    window_write_at(HEX_ROW - DIALOG_TOP, 1, CP("Шестн-> ["), f);
    window_write_at(HEX_ROW - DIALOG_TOP, LINE_RIGHT + 1, "]", f);
    window_write_at(DIALOG_BOTTOM - DIALOG_TOP, -2,
                    CP("F2=смена поля  Enter=начало поиска  Esc=отмена "), f);
    show_case_setting(d);
    open_pattern_line(&d->ascii_line, ASCII_ROW);
    open_pattern_line(&d->hex_line, HEX_ROW);
    cursor_shape(CURSOR_LINE);
}

// Writes the character cell of pattern byte i on the character line: a byte with an open
// nibble as "?", any other as the set shown has it.
void show_char_cell(SearchDialog* d, int i, const CharsetCell& cell) {
    window_write_at(0, 2 * i, " ", &d->ascii_line);
    if (d->wild[i] != 0) {
        window_putc('?', &d->ascii_line);
    } else {
        window_put_wide(cell.code, cell.wide, &d->ascii_line);
    }
}

// Shows pattern byte i on both lines: an open nibble as "?" on the hexadecimal line. In a
// set of several bytes a character (UTF-8) the cells of the bytes before it may change with
// it: they are written again.
void show_byte(SearchDialog* d, int i) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    uint8_t b = d->buffer[i];
    uint8_t open = d->wild[i];
    CharsetCell cells[SEARCH_MAX];
    charset_cells(shown_charset(), d->buffer, d->count, 0, d->count, cells);
    int first = shown_charset() == CHARSET_UTF8 ? std::max(0, i - (CHARSET_CHAR_MAX - 1)) : i;
    for (int k = first; k <= i; ++k) {
        show_char_cell(d, k, cells[k]);
    }
    char pair[3] = {(open & WILD_HIGH) != 0 ? '?' : DIGITS[b >> 4],
                    (open & WILD_LOW) != 0 ? '?' : DIGITS[b & 0x0F], 0};
    window_write_at(0, 2 * i, pair, &d->hex_line);
}

// The bytes a key gives on the character line, in the set shown, into out; 0 when it gives
// none. CP866 takes its letters, digits and signs (search_char_accepted).
int text_line_bytes(KeyCode key, uint8_t* out) {
    if (shown_charset() == CHARSET_CP866) {
        if (!search_char_accepted(key)) {
            return 0;
        }
        out[0] = static_cast<uint8_t>(key);
        return 1;
    }
    return key_bytes(key, out);
}

// Blanks position i on both lines.
void blank_position(SearchDialog* d, int i) {
    Window* lines[2] = {&d->ascii_line, &d->hex_line};
    for (Window* line : lines) {
        line->attr = ATTR_SEARCH_DIALOG;
        window_write_at(0, 2 * i, "  ", line);
        line->attr = ATTR_SEARCH_PATTERN;
    }
}

// Blanks both lines whole.
void blank_lines(SearchDialog* d) {
    Window* lines[2] = {&d->ascii_line, &d->hex_line};
    for (Window* line : lines) {
        line->attr = ATTR_SEARCH_DIALOG;
        window_clear(line);
        line->attr = ATTR_SEARCH_PATTERN;
    }
}

// Puts the hardware cursor where the next key lands on the active line.
void place_dialog_cursor(SearchDialog* d) {
    if (d->on_ascii) {
        window_goto(0, 2 * d->count + 1, &d->ascii_line);
    } else {
        window_goto(0, d->high_next ? 2 * d->count : 2 * d->count - 1, &d->hex_line);
    }
}

// F2: the other line takes the typing; a half-entered byte keeps its second digit 0.
void switch_line(SearchDialog* d) {
    d->high_next = 1;
    d->on_ascii = d->on_ascii ? 0 : 1;
    place_dialog_cursor(d);
}

// Backspace: removes the last byte, if any.
void remove_last(SearchDialog* d) {
    if (d->count == 0) {
        return;
    }
    d->count = static_cast<uint16_t>(d->count - 1);
    blank_position(d, d->count);
    d->high_next = 1;
    if (d->count > 0) {
        show_byte(d, d->count - 1);  // a character the removed byte completed shows as cut
    }
    place_dialog_cursor(d);
}

// 1 when the active line takes the key as (part of) a pattern byte.
bool key_fits_line(const SearchDialog* d, KeyCode key) {
    uint8_t bytes[CHARSET_CHAR_MAX];
    return d->on_ascii ? text_line_bytes(key, bytes) > 0 : hex_nibble(key) >= 0;
}

// A character or a hexadecimal digit typed on the active line (count < SEARCH_MAX).
void type_pattern_key(SearchDialog* d, KeyCode key) {
    if (d->on_ascii) {
        uint8_t bytes[CHARSET_CHAR_MAX];
        int n = text_line_bytes(key, bytes);
        // The limit counts bytes: a character of several that does not fit whole beeps.
        if (n == 0 || d->count + n > SEARCH_MAX) {
            beep();
            return;
        }
        for (int k = 0; k < n; ++k) {
            d->buffer[d->count] = bytes[k];
            d->wild[d->count] = 0;
            d->count = static_cast<uint16_t>(d->count + 1);
            show_byte(d, d->count - 1);
        }
        place_dialog_cursor(d);
        return;
    } else {
        int v = hex_nibble(key);
        if (v < 0) {
            beep();
            return;
        }
        // An open nibble keeps the value 0 and its WILD_* bits.
        bool open = v == NIBBLE_OPEN;
        uint8_t value = open ? 0 : static_cast<uint8_t>(v);
        if (d->high_next) {
            d->buffer[d->count] = static_cast<uint8_t>(value * 16);
            d->wild[d->count] = open ? WILD_HIGH : 0;
            d->count = static_cast<uint16_t>(d->count + 1);
            d->high_next = 0;
        } else {
            int last = d->count - 1;
            d->buffer[last] = static_cast<uint8_t>(d->buffer[last] + value);
            d->wild[last] = static_cast<uint8_t>(d->wild[last] | (open ? WILD_LOW : 0));
            d->high_next = 1;
        }
    }
    show_byte(d, d->count - 1);
    place_dialog_cursor(d);
}

// A paste: its characters (hexadecimal digits on the hexadecimal line, blanks skipped there)
// typed up to the first line end, as far as the pattern's room; one beep when a character
// was refused or did not fit.
void paste_pattern(SearchDialog* d, const std::u32string& text) {
    bool refused = false;
    for (char32_t ch : text) {
        if (ch == U'\r') {
            break;  // a line end ends the pasted text; it starts no search
        }
        if (!d->on_ascii && (ch == U' ' || ch == U'\t')) {
            continue;
        }
        KeyCode key = key_of_character(ch);
        bool room = d->count < SEARCH_MAX || (!d->on_ascii && !d->high_next);
        if (key == 0 || !room || !key_fits_line(d, key)) {
            refused = true;
            continue;
        }
        type_pattern_key(d, key);
    }
    if (refused) {
        beep();
    }
}

// F3: letters match either case, or only their own.
void toggle_case(SearchDialog* d) {
    d->ignore_case = d->ignore_case ? 0 : 1;
    show_case_setting(d);
    place_dialog_cursor(d);
}

// Enter: the edited pattern (and its case setting) becomes the kept one.
void store_pattern(const SearchDialog* d, const PatternRef* pattern) {
    *pattern->length = d->count;
    std::memcpy(pattern->bytes, d->buffer, d->count);
    std::memcpy(pattern->wild, d->wild, d->count);
    if (d->has_case) {
        *pattern->ignore_case = d->ignore_case;
    }
}

}  // namespace

PatternResult edit_pattern_dialog(const char* title, const PatternRef* pattern) {
    SearchDialog d{};
    d.has_case = pattern->ignore_case != nullptr ? 1 : 0;
    d.ignore_case = d.has_case ? *pattern->ignore_case : 0;
    open_dialog(&d, title);
    d.count = *pattern->length;
    std::memcpy(d.buffer, pattern->bytes, d.count);
    std::memcpy(d.wild, pattern->wild, d.count);
    d.on_ascii = 1;
    d.high_next = 1;
    for (int i = 0; i < d.count; ++i) {
        show_byte(&d, i);
    }
    place_dialog_cursor(&d);

    // The first key decides what becomes of a stored pattern on show.
    bool first_key = d.count != 0;
    PatternResult result = PATTERN_CANCELLED;
    for (;;) {
        KeyCode key = event_read();
        if (key == KEY_PASTE) {
            if (first_key) {
                // A paste, as a typed key, begins a new pattern.
                first_key = false;
                blank_lines(&d);
                d.count = 0;
                d.high_next = 1;
            }
            paste_pattern(&d, input_event().text);
            continue;
        }
        if (is_input_event(key)) {
            continue;  // the mouse does nothing here
        }
        if (key == KEY_F3 && d.has_case) {
            // Like F2, the setting keeps a stored pattern on show.
            toggle_case(&d);
            continue;
        }
        if (first_key) {
            if (key == KEY_F2) {
                switch_line(&d);
                continue;
            }
            first_key = false;
            if (key == KEY_ENTER) {
                store_pattern(&d, pattern);
                result = PATTERN_ENTERED;
                break;
            }
            if (key == KEY_ESC) {
                break;
            }
            if (key == KEY_BACKSPACE) {
                remove_last(&d);
                continue;
            }
            if (!key_fits_line(&d, key)) {
                beep();
                continue;
            }
            // A new pattern begins with this key.
            blank_lines(&d);
            d.count = 0;
            d.high_next = 1;
            type_pattern_key(&d, key);
            continue;
        }
        if (key == KEY_F2) {
            switch_line(&d);
        } else if (key == KEY_BACKSPACE) {
            remove_last(&d);
        } else if (key == KEY_ENTER) {
            store_pattern(&d, pattern);
            result = d.count > 0 ? PATTERN_ENTERED : PATTERN_EMPTIED;
            break;
        } else if (key == KEY_ESC) {
            break;
        } else if (d.count < SEARCH_MAX) {
            type_pattern_key(&d, key);
        }
        // With all 34 bytes entered every other key is ignored, without a beep.
    }
    // The dialog's close puts back the screen beneath it, both lines included.
    window_close(&d.frame);
    return result;
}

PatternRef stored_search_pattern() {
    return PatternRef{search.search_pattern, search.search_wild, &search.search_length,
                      &search.search_ignore_case};
}

bool edit_search_pattern() {
    PatternRef stored = stored_search_pattern();
    return edit_pattern_dialog(CP("Поиск. Введите обpаз :"), &stored) == PATTERN_ENTERED;
}

bool edit_backward_pattern() {
    PatternRef stored = stored_search_pattern();
    return edit_pattern_dialog(CP("Поиск назад. Введите обpаз :"), &stored) == PATTERN_ENTERED;
}

// --- the scans ---

bool begin_scan() {
    if (!write_back_page()) {
        return false;
    }
    // The pieces now hold every change: the pages read from here on are clean, so a page that
    // fails to read can never be written back over the file.
    store.page_dirty = 0;
    store.io_failed = 0;
    return true;
}

namespace {

// The matcher of the stored pattern.
void prepare_stored(PatternMatcher* m) {
    prepare_matcher(m, search.search_pattern, search.search_wild, search.search_length,
                    search.search_ignore_case, shown_charset());
}

// What one forward pass does with each window.
enum ForwardMode : uint8_t { FORWARD_FIND, FORWARD_COUNT };

// The scans read windows into a buffer of their own, starting with a page and doubling up to
// CHUNK_PAGES pages (fewer calls than page by page on a long scan, little read past a match
// that is near, as the next of a run of replacements mostly is), and step over runs of known
// zeros of at least HOLE_MIN bytes (holes of the edited file) without reading them.
constexpr uint32_t CHUNK_PAGES = 32;
constexpr uint64_t HOLE_MIN = 65536;

// The size of the next window after one of size (0: the first).
uint32_t next_window(uint32_t size) {
    uint32_t most = static_cast<uint32_t>(store.page_capacity) * CHUNK_PAGES;
    return size == 0 ? store.page_capacity : size >= most / 2 ? most : size * 2;
}

// Reads the window [base, base + count) into the scans' buffer; on a failure the error is
// shown (a window that could not be read would give a wrong answer either way).
const uint8_t* read_chunk(uint64_t base, uint32_t count) {
    static std::vector<uint8_t> buffer;
    if (buffer.size() < count) {
        buffer.resize(count);
    }
    store.io_failed = 0;
    if (!read_content(base, buffer.data(), count) || store.io_failed != 0) {
        show_error(ERR_READ_FAILED);
        store.io_failed = 0;
        return nullptr;
    }
    return buffer.data();
}

// True when n zero bytes match the pattern (then every start inside a run of zeros does).
bool zeros_match(const PatternMatcher* m) {
    static const uint8_t zeros[SEARCH_MAX] = {};
    return match_next(m, zeros, m->length, 0) == 0;
}

// Scans [base, length) window after window. FORWARD_FIND: the first match's address;
// FORWARD_COUNT: the number of matches. Or a SEARCH_* result. The progress is a run's own
// (run_progress, counted from origin) or, without one, this scan's under label.
int64_t scan_forward(const PatternMatcher* m, uint64_t base, ForwardMode mode, const char* label,
                     ScanProgress* run_progress, uint64_t origin) {
    uint64_t length = store.current->length;
    uint64_t from = run_progress != nullptr ? origin : base;
    size_t n = m->length;
    bool zeros_are_matches = zeros_match(m);
    int64_t matches = 0;
    ScanProgress own;
    ScanProgress* progress = run_progress != nullptr ? run_progress : &own;
    if (run_progress == nullptr) {
        progress_begin(&own, label);
    }
    int64_t result = SEARCH_NOT_FOUND;
    uint32_t window_size = 0;
    for (;;) {
        uint64_t rest = length - base;
        // A window is either a run of known zeros, matched without reading, or read.
        uint64_t zeros = zeros_at(base, rest);
        bool hole = zeros >= HOLE_MIN;
        window_size = next_window(window_size);
        uint64_t count = hole ? zeros : std::min<uint64_t>(rest, window_size);
        const uint8_t* window = nullptr;
        if (!hole) {
            window = read_chunk(base, static_cast<uint32_t>(count));
            if (window == nullptr) {
                result = SEARCH_READ_FAILED;
                break;
            }
        }
        bool last = base + count >= length;
        if (mode == FORWARD_FIND) {
            int64_t s = hole ? (zeros_are_matches ? 0 : -1) : match_next(m, window, count, 0);
            if (s >= 0) {
                // The page holds the match from its start on: a run of replacements goes on
                // looking there.
                result = static_cast<int64_t>(base) + s;
                uint64_t at = base + static_cast<uint64_t>(s);
                uint64_t page = std::min<uint64_t>(length - at, store.page_capacity);
                if (!read_file_window(at, static_cast<uint32_t>(page))) {
                    result = SEARCH_READ_FAILED;
                }
                break;
            }
        } else {
            // The starts from count - n + 1 on are counted in the next window, which begins
            // there.
            uint64_t limit = last ? count : count - n + 1;
            if (!hole) {
                matches += static_cast<int64_t>(match_count(m, window, count, limit));
            } else if (zeros_are_matches) {
                matches += static_cast<int64_t>(std::min<uint64_t>(limit, count - n + 1));
            }
        }
        if (last) {
            result = mode == FORWARD_COUNT ? matches : SEARCH_NOT_FOUND;
            break;
        }
        // The next window starts n - 1 bytes before this one's end: a match that begins in
        // the last n - 1 positions of this window lies whole in the next.
        base += count - (n - 1);
        if (progress_step(progress, base - from, length - from)) {
            result = SEARCH_STOPPED;
            break;
        }
    }
    if (run_progress == nullptr) {
        progress_end(&own);
    }
    return result;
}

}  // namespace

bool read_file_window(uint64_t base, uint32_t count) {
    if (!read_window_at(base, count) || store.io_failed != 0 || store.page_length < count) {
        // A page that could not be read would give a wrong answer either way.
        show_error(ERR_READ_FAILED);
        store.io_failed = 0;
        return false;
    }
    return true;
}

int64_t find_pattern(int from_next) {
    return find_pattern_at(cursor_address() + (from_next ? 1u : 0u), nullptr, 0);
}

int64_t find_pattern_at(uint64_t base, ScanProgress* run_progress, uint64_t origin) {
    if (!begin_scan()) {
        return SEARCH_WRITE_FAILED;
    }
    if (base >= store.current->length || search.search_length == 0) {
        return SEARCH_NOT_FOUND;
    }
    PatternMatcher m;
    prepare_stored(&m);
    return scan_forward(&m, base, FORWARD_FIND, CP("Поиск"), run_progress, origin);
}

int64_t count_pattern() {
    if (!begin_scan()) {
        return SEARCH_WRITE_FAILED;
    }
    if (store.current->length == 0 || search.search_length == 0) {
        return 0;
    }
    PatternMatcher m;
    prepare_stored(&m);
    return scan_forward(&m, 0, FORWARD_COUNT, CP("Подсчет"), nullptr, 0);
}

int64_t find_pattern_backward() {
    if (!begin_scan()) {
        return SEARCH_WRITE_FAILED;
    }
    uint64_t length = store.current->length;
    uint64_t cursor = cursor_address();
    uint64_t n = search.search_length;
    if (cursor == 0 || n == 0) {
        return SEARCH_NOT_FOUND;
    }
    PatternMatcher m;
    prepare_stored(&m);
    // A match lying whole in [start, end) starts below the cursor exactly when end is at most
    // cursor - 1 + n: the first window ends there (or at the file's end).
    uint64_t end = cursor - 1 + n < length ? cursor - 1 + n : length;
    uint64_t first_end = end;
    ScanProgress progress;
    progress_begin(&progress, CP("Поиск"));
    int64_t result = SEARCH_NOT_FOUND;
    bool zeros_are_matches = zeros_match(&m);
    uint32_t window_size = 0;
    for (;;) {
        // A window is either a run of known zeros before end, matched without reading, or
        // read.
        uint64_t zeros = zeros_before(end, end);
        bool hole = zeros >= HOLE_MIN;
        window_size = next_window(window_size);
        uint64_t start = hole ? end - zeros : end > window_size ? end - window_size : 0;
        if (end - start < n) {
            break;  // the file's first bytes, fewer than the pattern
        }
        uint64_t count = end - start;
        int64_t s = -1;
        if (hole) {
            s = zeros_are_matches ? static_cast<int64_t>(count - n) : -1;
        } else {
            const uint8_t* window = read_chunk(start, static_cast<uint32_t>(count));
            if (window == nullptr) {
                result = SEARCH_READ_FAILED;
                break;
            }
            s = match_last(&m, window, count);
        }
        if (s >= 0) {
            result = static_cast<int64_t>(start) + s;
            break;
        }
        if (start == 0) {
            break;
        }
        // The window before ends n - 1 bytes after this one's start: every match that starts
        // before this window lies whole in it.
        end = start + n - 1;
        if (progress_step(&progress, first_end - end, first_end)) {
            result = SEARCH_STOPPED;
            break;
        }
    }
    progress_end(&progress);
    return result;
}

void place_found(int64_t found) {
    if (found < 0) {
        return;
    }
    auto a = static_cast<uint64_t>(found);
    uint64_t old = cursor_address();
    bool marking = store.current_block->phase == BLOCK_MARKING;
    if (marking && a >= store.current->length && a > 0) {
        // A difference at the end of the shorter file lies on the end-of-file position,
        // which a block being marked may not take in: the last byte, as Ctrl-End goes.
        a = store.current->length - 1;
    }
    place_cursor_at(a);
    if (marking) {
        // A match at the cursor itself counts as a move toward the start, of 0 bytes.
        uint8_t toward_start = a <= old ? 1 : 0;
        track_block_movement(toward_start ? old - a : a - old, toward_start);
    }
}

void restore_view() {
    place_page(PLACE_FORWARD);
    cursor_show();
    draw_page();
}

void finish_scan(int64_t found, const char* title, const char* not_found) {
    if (found == SEARCH_WRITE_FAILED) {
        // The typed bytes could not be written back: the page keeps them and stays put.
        cursor_show();
        return;
    }
    if (found == SEARCH_NOT_FOUND) {
        show_message(title, not_found, nullptr);
    }
    place_found(found);
    restore_view();
}

void search_command(int from_next) {
    cursor_hide();
    finish_scan(find_pattern(from_next), CP("Поиск"), CP("Образ не найден."));
}

void search_backward_command() {
    cursor_hide();
    finish_scan(find_pattern_backward(), CP("Поиск"), CP("Образ не найден."));
}

KeyCode count_command() {
    cursor_hide();
    int64_t matches = count_pattern();
    if (matches == SEARCH_WRITE_FAILED) {
        cursor_show();
        return 0;
    }
    // The count leaves the cursor where it is: only the page goes back.
    restore_view();
    if (matches < 0) {
        return 0;
    }
    return show_count_line(CP("Найдено: %lld"), matches);
}

KeyCode show_count_line(const char* format, int64_t count) {
    show_cursor();
    window_open(&app.message_line);
    window_set_pos(0, 1, &app.message_line);
    window_printf(&app.message_line, format, static_cast<long long>(count));
    KeyCode key = event_read();
    window_close(&app.message_line);
    return key;
}
