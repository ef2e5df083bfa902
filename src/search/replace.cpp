// F7, the search with replacement: the pattern (the search dialog), the replacement (the same
// dialog under its own title, without the case setting), then forward from the cursor match
// after match, each shown and asked about (" Да ", " Нет ", " Все "; Esc ends).
//
// A replacement of the pattern's length overwrites; another length deletes the match and
// inserts the replacement (an empty one only deletes), through the same store change as the
// block commands, with its space checks. An open nibble of the replacement keeps that nibble
// of the replaced byte, so it may only stand where the match has a byte. The whole run is
// one undo step. The next match is looked for after the bytes just placed, so a replacement
// that contains the pattern is never replaced again.
#include <cstdint>
#include <cstring>

#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "search/search.h"
#include "store/history.h"
#include "store/store.h"
#include "ui/ui.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

// The answers of the question, in the order of their buttons.
enum ReplaceAnswer : int16_t { ANSWER_REPLACE = 0, ANSWER_SKIP = 1, ANSWER_ALL = 2 };

const ChoiceItem replace_items[3] = {
    {2, 4, CP(" Да ")},
    {2, 11, CP(" Нет ")},
    {2, 19, CP(" Все ")},
};

// Screen rows of the question box when it would cover the match's lines.
constexpr int BOX_LOW_TOP = 15;

// 1 when the replacement has an open nibble at a position the match does not have.
bool mask_beyond_match() {
    for (int i = search.search_length; i < search.replace_length; ++i) {
        if (search.replace_wild[i] != 0) {
            return true;
        }
    }
    return false;
}

// The replacement's bytes for one match (original: the match's bytes): a fixed nibble is
// the replacement's, an open one the match's. Past the match's length (a longer replacement)
// every nibble is fixed, and nothing after the match is read: it may lie past the window.
void make_replacement(const uint8_t* original, uint8_t* out) {
    for (int i = 0; i < search.replace_length; ++i) {
        if (i >= search.search_length) {
            out[i] = search.replace_pattern[i];
            continue;
        }
        uint8_t keep = search.replace_wild[i];
        out[i] = static_cast<uint8_t>((search.replace_pattern[i] & ~keep) | (original[i] & keep));
    }
}

// The question about the match under the cursor. The box stands where it always does,
// unless it would cover the match (whose bytes reach at most into the next line): then lower.
int16_t ask_replace() {
    Window box = app.question_box;
    // The match's screen row against the box's rows where the box stands on the screen.
    int row = DATA_TOP_ROW + store.current->cursor_row - window_row_origin(&box);
    if (row + 1 >= box.top && row <= box.bottom) {
        int height = box.bottom - box.top;
        box.top = static_cast<int16_t>(BOX_LOW_TOP);
        box.bottom = static_cast<int16_t>(BOX_LOW_TOP + height);
    }
    box.title = CP("Замена");
    window_open(&box);
    window_write_at(0, -1, CP("Заменить?"), &box);
    int16_t answer = choice_box(replace_items, 3, ATTR_CHOICE, &box);
    window_close(&box);
    return answer;
}

// How a run ended.
struct RunEnd {
    int64_t scan;          // the last scan's result when it ended the run, else 0
    ReplaceResult change;  // a change that failed, else REPLACE_DONE
    int64_t last;          // the last match shown or replaced; -1 when none was found
    int64_t replaced;      // matches replaced
};

// " Все " gathers the matches that lie close together into one change: the replacements
// and the bytes between them, as they are, become one span of new bytes. One change for
// thousands of matches keeps the piece list and the history short (a change per match
// would make every later one walk all the pieces before it). A match further than
// BATCH_GAP_MAX bytes from the last one starts a new batch, so that the bytes kept as
// they are and copied with the batch stay few.
constexpr uint32_t BATCH_MAX = 65536;
constexpr uint32_t BATCH_GAP_MAX = 1024;

struct Batch {
    uint64_t start;            // first byte replaced (an address of the content as it is)
    uint64_t end;              // end of the last match taken
    uint32_t length;           // bytes in use of bytes
    uint32_t last_offset;      // where the last match's replacement begins in bytes
    int64_t matches;           // matches taken
    uint8_t bytes[BATCH_MAX];  // the new bytes for [start, end)
};
Batch batch;

// Starts a batch with the match at found and its replacement.
void batch_open(uint64_t found, const uint8_t* replacement) {
    uint32_t r = search.replace_length;
    batch.start = found;
    batch.end = found + search.search_length;
    std::memcpy(batch.bytes, replacement, r);
    batch.length = r;
    batch.last_offset = 0;
    batch.matches = 1;
}

// Takes the match at found into the open batch when it lies close enough and the bytes
// before it are in the scan's window (window_base: the address of page_buffer[0]).
bool batch_take(uint64_t found, const uint8_t* replacement, uint64_t window_base) {
    uint32_t r = search.replace_length;
    uint64_t gap = found - batch.end;
    if (batch.matches == 0 || gap > BATCH_GAP_MAX || window_base > batch.end ||
        batch.length + gap + r > BATCH_MAX) {
        return false;
    }
    std::memcpy(batch.bytes + batch.length, store.page_buffer + (batch.end - window_base), gap);
    batch.last_offset = static_cast<uint32_t>(batch.length + gap);
    std::memcpy(batch.bytes + batch.last_offset, replacement, r);
    batch.length = batch.last_offset + r;
    batch.end = found + search.search_length;
    ++batch.matches;
    return true;
}

// Makes the open batch's change. Returns REPLACE_DONE (also for no batch) or the failure;
// on success end counts the batch's matches, and *from moves as the bytes after it did.
ReplaceResult batch_flush(RunEnd* end, uint64_t* from) {
    if (batch.matches == 0) {
        return REPLACE_DONE;
    }
    uint64_t old_count = batch.end - batch.start;
    // The page holds the last scan's window, which the view later replaces without writing
    // it back: an overwrite the store would make in that page (a short batch of the pattern's
    // length) would be lost. So the batch goes into the pieces: the window is emptied first.
    store.io_failed = 0;
    if (store.page_dirty && !transfer_page(TRANSFER_WRITE)) {
        batch.matches = 0;
        return REPLACE_WRITE_BACK_FAILED;
    }
    (void)read_window_at(store.current->page_base, 0);
    ReplaceSource source =
        batch.length == 0 ? source_none() : source_memory(batch.bytes, batch.length);
    ReplaceResult result = history_replace(batch.start, old_count, source, HISTORY_STEP);
    if (result == REPLACE_DONE) {
        end->replaced += batch.matches;
        end->last = static_cast<int64_t>(batch.start + batch.last_offset);
        *from = *from - old_count + batch.length;
    }
    batch.matches = 0;
    return result;
}

// The run from the cursor on, inside one undo group.
RunEnd run_replace() {
    const uint64_t origin = cursor_address();
    const uint32_t n = search.search_length;
    const uint32_t r = search.replace_length;
    RunEnd end{0, REPLACE_DONE, -1, 0};
    uint64_t from = origin;
    bool all = false;
    batch.matches = 0;
    ScanProgress progress;
    progress_begin(&progress, CP("Замена"));
    history_begin_group();
    // While " Все " gathers a batch the file is not changed, so the window of the last scan
    // still holds the bytes as they are: the next match is looked for there first.
    PatternMatcher matcher;
    prepare_matcher(&matcher, search.search_pattern, search.search_wild, search.search_length,
                    search.search_ignore_case, shown_charset());
    bool window_valid = false;
    for (;;) {
        int64_t found = SEARCH_NOT_FOUND;
        bool scanned = false;
        if (window_valid) {
            uint64_t base = store.current->page_base;
            uint32_t count = store.page_length;
            int64_t s = match_next(&matcher, store.page_buffer, count, from - base);
            if (s >= 0) {
                found = static_cast<int64_t>(base) + s;
                scanned = true;
            } else if (base + count < store.current->length) {
                // Every start up to the window's last n - 1 bytes has been looked at.
                uint64_t rest = base + count - (n - 1);
                from = from > rest ? from : rest;
            } else {
                scanned = true;  // the window reaches the end: no more matches
            }
        }
        if (!scanned) {
            found = find_pattern_at(from, all ? &progress : nullptr, origin);
            window_valid = all;
        }
        if (found < 0) {
            end.scan = found;
            end.change = batch_flush(&end, &from);
            break;
        }
        auto at = static_cast<uint64_t>(found);
        // The scan's window holds the whole match: the replacement is made from it before the
        // page moves.
        uint64_t window_base = store.current->page_base;
        uint8_t bytes[SEARCH_MAX];
        make_replacement(store.page_buffer + (at - window_base), bytes);
        if (all) {
            if (!batch_take(at, bytes, window_base)) {
                if (batch.matches != 0) {
                    // The batch ends before this match: made, then the match found again
                    // where the change has moved it.
                    end.change = batch_flush(&end, &from);
                    window_valid = false;
                    if (end.change != REPLACE_DONE) {
                        break;
                    }
                    continue;
                }
                batch_open(at, bytes);
            }
            from = at + n;  // the bytes after the match are still as they were
            if (progress_step(&progress, from - origin, store.current->length - origin)) {
                end.change = batch_flush(&end, &from);
                break;  // Esc: what is replaced stays replaced
            }
            continue;
        }
        end.last = found;
        place_found(found);
        restore_view();
        show_cursor();
        int16_t answer = ask_replace();
        cursor_hide();
        if (answer < 0) {
            break;
        }
        if (answer == ANSWER_SKIP) {
            from = at + 1;
            continue;
        }
        if (answer == ANSWER_ALL) {
            all = true;
            progress_begin(&progress, CP("Замена"));
            batch_open(at, bytes);
            from = at + n;
            continue;
        }
        ReplaceSource source = r == 0 ? source_none() : source_memory(bytes, r);
        ReplaceResult result = history_replace(at, n, source, HISTORY_STEP);
        if (result != REPLACE_DONE) {
            end.change = result;
            break;
        }
        ++end.replaced;
        from = at + r;
    }
    progress_end(&progress);
    history_end_group();
    count_lines();
    return end;
}

}  // namespace

KeyCode replace_command() {
    PatternRef pattern = stored_search_pattern();
    if (edit_pattern_dialog(CP("Поиск с заменой. Введите обpаз :"), &pattern) != PATTERN_ENTERED) {
        return 0;
    }
    PatternRef replacement{search.replace_pattern, search.replace_wild, &search.replace_length,
                           nullptr};
    if (edit_pattern_dialog(CP("Заменить на. Введите обpаз :"), &replacement) ==
        PATTERN_CANCELLED) {
        return 0;
    }
    if (mask_beyond_match()) {
        show_message(CP("Замена"), CP("Знак ? за концом обpаза !"), CP("Опеpация игноpиpуется."));
        return 0;
    }
    cursor_hide();
    RunEnd end = run_replace();
    if (end.change != REPLACE_DONE) {
        report_replace_failure(end.change);
    }
    if (clamp_block()) {
        show_block_status();
    }
    if (end.scan == SEARCH_WRITE_FAILED) {
        // Bytes in the page could not be written back: the page keeps them and stays put.
        cursor_show();
        return end.replaced > 0 ? show_count_line(CP("Заменено: %lld"), end.replaced) : 0;
    }
    if (end.last >= 0) {
        uint64_t length = store.current->length;
        place_found(static_cast<uint64_t>(end.last) < length ? end.last
                                                             : static_cast<int64_t>(length));
    }
    restore_view();
    if (end.last < 0) {
        if (end.scan == SEARCH_NOT_FOUND) {
            show_message(CP("Поиск"), CP("Образ не найден."), nullptr);
        }
        return 0;
    }
    return show_count_line(CP("Заменено: %lld"), end.replaced);
}
