// Search: the pattern dialog, the scans through the file (forward, backward, counting) and
// the comparison with the file in the other slot.
//
// The stored pattern lives for the whole run and is shared by both file slots; it changes
// only when the dialog ends with Enter. A pattern position may leave one nibble or the whole
// byte open (typed as "?" on the hexadecimal line), and a pattern may ignore the case of
// Latin and Cyrillic letters. The scans read the file window after window through the page
// buffer, consecutive windows overlapping by the pattern's length less one, so that a match
// that runs over a window's edge lies whole in the next window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/charsets.h"
#include "winlib/keys.h"

constexpr int SEARCH_MAX = 34;

// Logical attributes of the dialog.
constexpr uint8_t ATTR_SEARCH_DIALOG = 26;   // the dialog and the blanks of its lines
constexpr uint8_t ATTR_SEARCH_PATTERN = 68;  // the pattern on its two lines

// search_wild bits: the nibbles of a pattern byte that match anything.
constexpr uint8_t WILD_HIGH = 0xF0;
constexpr uint8_t WILD_LOW = 0x0F;
constexpr uint8_t WILD_BYTE = 0xFF;

struct SearchState {
    uint8_t search_pattern[SEARCH_MAX];   // the stored pattern (open nibbles are 0)
    uint16_t search_length;               // bytes in use; 0 = no pattern
    uint8_t search_wild[SEARCH_MAX];      // WILD_* bits of each byte; 0 = the byte exactly
    uint8_t search_ignore_case;           // 1: letters match either case
    uint8_t replace_pattern[SEARCH_MAX];  // the stored replacement (F7); open nibbles keep
    uint8_t replace_wild[SEARCH_MAX];     // the replaced byte's nibbles (WILD_* bits)
    uint16_t replace_length;              // bytes in use; 0 = the matches are deleted
};
extern SearchState search;

void search_reset();

// --- the dialog ---
// One pattern a dialog edits: where it is kept and whether it has a case setting (null: F3
// is not offered).
struct PatternRef {
    uint8_t* bytes;  // SEARCH_MAX bytes
    uint8_t* wild;   // SEARCH_MAX bytes of WILD_* bits
    uint16_t* length;
    uint8_t* ignore_case;  // null for a pattern without the setting
};
// How a pattern dialog ended.
enum PatternResult : uint8_t {
    PATTERN_CANCELLED = 0,  // Esc: the kept pattern is unchanged
    PATTERN_ENTERED = 1,    // Enter on a pattern of one byte or more
    PATTERN_EMPTIED = 2,    // Enter on an empty pattern: the kept one is now empty
};
// The pattern dialog under a title (row 15). Shows the kept pattern; Enter stores the edited
// one there. Returns one of the PATTERN_* results.
[[nodiscard]] PatternResult edit_pattern_dialog(const char* title, const PatternRef* pattern);
// The stored search pattern as a dialog edits it.
PatternRef stored_search_pattern();
// The F5 dialog on the stored search pattern ("Поиск. Введите обpаз :"); true when a pattern
// of one byte or more was entered (PATTERN_ENTERED).
[[nodiscard]] bool edit_search_pattern();
// The F4 dialog: the same on the stored pattern, titled for the backward search.
[[nodiscard]] bool edit_backward_pattern();

// --- the scans and commands ---
// Searches from the cursor (from_next 0) or from the byte after it (1), puts the cursor on
// the match or reports that there is none, and redraws the data area.
void search_command(int from_next);
// Searches for the match with the greatest start below the cursor (it may cover the
// cursor); otherwise as search_command.
void search_backward_command();
// Alt-A: counts the stored pattern's matches in the whole file and says so on the message
// line until the next key or input event, which it returns (0 when no count was shown:
// stopped, failed).
KeyCode count_command();

// F7: asks for the pattern and the replacement, then replaces matches forward from the
// cursor, asking at each one; one undo step. Returns the key or input event that came while
// the count of replacements was on show (it acts as usual), or 0.
KeyCode replace_command();

// Results of the scans besides an address.
constexpr int64_t SEARCH_NOT_FOUND = -1;
constexpr int64_t SEARCH_WRITE_FAILED = -2;  // the page could not be written back: it was
                                             // left as it was, the error box shown
constexpr int64_t SEARCH_READ_FAILED = -3;   // a page could not be read: the error box shown
constexpr int64_t SEARCH_STOPPED = -4;       // the user stopped a long scan with Esc
// Address of the first match at or after the start, or one of the results above.
// Leaves the page buffer holding the last page scanned: the caller re-places the page.
int64_t find_pattern(int from_next);
struct ScanProgress;
// Address of the first match at or after base, or a result above. A run of scans (a replace
// over the whole file) passes its own progress, counted from origin; null: the scan's own.
int64_t find_pattern_at(uint64_t base, ScanProgress* run_progress, uint64_t origin);
// Address of the match with the greatest start below the cursor, or a result above.
int64_t find_pattern_backward();
// Number of matches in the whole file (overlapping ones each count), or a result above.
int64_t count_pattern();

// --- comparing with the other slot's file ---
// F8 (forward 1): the first address after the cursor where the current file and the other
// slot's file, as it is on disk, differ; F9 (forward 0): the last one before the cursor. A
// length difference is a difference at the shorter length. Puts the cursor there or says
// that there are no more differences. The caller makes sure the other slot holds a file.
void compare_command(int forward);
// The address of that difference, or SEARCH_NOT_FOUND, or another result above (a file
// that cannot be opened gives SEARCH_READ_FAILED after the error box).
int64_t find_difference(int forward);

// --- matching inside one window (no screen, no file) ---
// A letter of several bytes (UTF-8) that matches in either case: the bytes at start must be
// the pattern's own or the other case's, whole (each position alone would take mixtures).
struct FoldedLetter {
    uint8_t start;                  // its first position in the pattern
    uint8_t length;                 // its bytes (both cases take as many)
    uint8_t own[CHARSET_CHAR_MAX];  // as in the pattern
    uint8_t other[CHARSET_CHAR_MAX];
};

// A pattern prepared for scanning: the bytes each position accepts.
struct PatternMatcher {
    uint16_t length;                  // bytes of the pattern, >= 1
    uint8_t plain;                    // 1: every position takes one byte: bytes is exact
    uint8_t anchor;                   // the position that takes the fewest bytes
    uint16_t anchor_count;            // how many bytes it takes
    uint8_t bytes[SEARCH_MAX];        // the pattern (for a plain one)
    uint8_t accept[SEARCH_MAX][256];  // 1 where position i takes byte value b
    uint8_t folded_count;             // letters in folded
    FoldedLetter folded[SEARCH_MAX / 2];
};
// Prepares a matcher from the stored search pattern. With ignore_case, letters match in
// either case as the character set (the one shown) has them: a byte's other-case byte in a
// single-byte set, a whole letter's other-case bytes in UTF-8.
void prepare_matcher(PatternMatcher* m, const uint8_t* bytes, const uint8_t* wild, uint16_t length,
                     uint8_t ignore_case, Charset set = CHARSET_CP866);
// The first start s >= from with s + length <= count at which the pattern matches, or -1.
int64_t match_next(const PatternMatcher* m, const uint8_t* window, size_t count, size_t from);
// The greatest such start, or -1.
int64_t match_last(const PatternMatcher* m, const uint8_t* window, size_t count);
// The number of starts s < limit (and s + length <= count) at which the pattern matches.
uint64_t match_count(const PatternMatcher* m, const uint8_t* window, size_t count, size_t limit);
// The first position i with i + count <= length at which the count bytes of pattern stand
// in bytes, or null. count >= 1.
const uint8_t* find_in_page(const uint8_t* bytes, size_t length, const uint8_t* pattern,
                            size_t count);
// The letter of the other case for a Latin or CP866 Cyrillic letter, else the byte itself.
uint8_t other_case(uint8_t byte);
// True when the dialog's character line takes the key as a pattern byte (codes 32-175,
// 224-239 and the letters Ё, ё at 240, 241).
[[nodiscard]] bool search_char_accepted(int key);
// The first position where a and b differ among their count bytes, or count when none.
size_t first_difference(const uint8_t* a, const uint8_t* b, size_t count);
// The last such position, or count when none.
size_t last_difference(const uint8_t* a, const uint8_t* b, size_t count);

// --- shared by the scans ---
// Writes typed changes back before a scan reads the pieces. Returns true to go on, false when
// they could not go back (the error was shown; the page keeps them).
[[nodiscard]] bool begin_scan();
// Reads the logical bytes [base, base + count) (count <= page_capacity) into the start of
// the page buffer: the only place the scans read the file. Returns true, or false after the
// error box for a failed read.
[[nodiscard]] bool read_file_window(uint64_t base, uint32_t count);
// Puts the cursor on a found address as a found byte is placed (row 9 where it can be; a
// block being marked follows); does nothing for a negative result.
void place_found(int64_t found);
// Gives the view its page around the cursor again and redraws the data area.
void restore_view();
// After a scan: nothing more when the page could not be written back; a box under title
// saying not_found for SEARCH_NOT_FOUND; the cursor to a found address; the view restored.
void finish_scan(int64_t found, const char* title, const char* not_found);
// Says count on the message line (format has one %lld) until the next key or input event
// (a paste, the mouse), which it returns; its data stays in input_event().
KeyCode show_count_line(const char* format, int64_t count);

// --- the progress of a long scan ---
struct ScanProgress {
    const char* label;    // "Поиск" ...; shown with the percentage on the message line
    uint32_t start_tick;  // tick counter when the scan began
    uint32_t last_tick;   // tick of the last look at the keyboard
    int percent;          // percentage on show; -1 = the line is not open
};
void progress_begin(ScanProgress* p, const char* label);
// Between two windows: after the first second shows how much of total is done and looks
// at the keyboard. Returns true when Esc was pressed (taken: the scan stops). Another key stays
// waiting for after the scan.
[[nodiscard]] bool progress_step(ScanProgress* p, uint64_t done, uint64_t total);
// Closes the message line when the progress showed.
void progress_end(ScanProgress* p);
