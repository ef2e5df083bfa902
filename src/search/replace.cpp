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

#include "app/app.h"
#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "search/search.h"
#include "store/history.h"
#include "store/store.h"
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
// the replacement's, an open one the match's.
void make_replacement(const uint8_t* original, uint8_t* out) {
    for (int i = 0; i < search.replace_length; ++i) {
        uint8_t keep = search.replace_wild[i];
        out[i] = static_cast<uint8_t>((search.replace_pattern[i] & ~keep) | (original[i] & keep));
    }
}

// The question about the match under the cursor. The box stands where it always does,
// unless it would cover the match (whose bytes reach at most into the next line): then lower.
int16_t ask_replace() {
    Window box = app.question_box;
    int row = DATA_TOP_ROW + store.current->cursor_row;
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
    int64_t scan;             // the last scan's result when it ended the run, else 0
    ReplaceResult change;     // a change that failed, else REPLACE_DONE
    int64_t last;             // the last match shown or replaced; -1 when none was found
    int64_t replaced;         // matches replaced
};

// The run from the cursor on, inside one undo group.
RunEnd run_replace() {
    const uint64_t origin = cursor_address();
    const uint32_t n = search.search_length;
    const uint32_t r = search.replace_length;
    RunEnd end{0, REPLACE_DONE, -1, 0};
    uint64_t from = origin;
    bool all = false;
    ScanProgress progress;
    progress_begin(&progress, CP("Замена"));
    history_begin_group();
    for (;;) {
        int64_t found = find_pattern_at(from, all ? &progress : nullptr, origin);
        if (found < 0) {
            end.scan = found;
            break;
        }
        end.last = found;
        // The scan's window holds the whole match: the replacement is made from it before the
        // page moves.
        const uint8_t* original =
            store.page_buffer + (static_cast<uint64_t>(found) - store.current->page_base);
        uint8_t bytes[SEARCH_MAX];
        make_replacement(original, bytes);
        if (!all) {
            place_found(found);
            restore_view();
            show_cursor();
            int16_t answer = ask_replace();
            cursor_hide();
            if (answer < 0) {
                break;
            }
            if (answer == ANSWER_SKIP) {
                from = static_cast<uint64_t>(found) + 1;
                continue;
            }
            if (answer == ANSWER_ALL) {
                all = true;
                progress_begin(&progress, CP("Замена"));
            }
        }
        ReplaceSource source = r == 0 ? source_none() : source_memory(bytes, r);
        ReplaceResult result =
            history_replace(static_cast<uint32_t>(found), n, source, HISTORY_STEP);
        if (result != REPLACE_DONE) {
            end.change = result;
            break;
        }
        ++end.replaced;
        from = static_cast<uint64_t>(found) + r;
        if (all && progress_step(&progress, from - origin, store.current->length - origin)) {
            break;  // Esc: what is replaced stays replaced
        }
    }
    progress_end(&progress);
    history_end_group();
    count_lines();
    return end;
}

}  // namespace

KeyCode replace_command() {
    PatternRef pattern = stored_search_pattern();
    if (edit_pattern_dialog(CP("Поиск с заменой. Введите обpаз :"), &pattern) !=
        PATTERN_ENTERED) {
        return 0;
    }
    PatternRef replacement{search.replace_pattern, search.replace_wild, &search.replace_length,
                           nullptr};
    if (edit_pattern_dialog(CP("Заменить на. Введите обpаз :"), &replacement) ==
        PATTERN_CANCELLED) {
        return 0;
    }
    if (mask_beyond_match()) {
        show_message(CP("Замена"), CP("Знак ? за концом обpаза !"),
                     CP("Опеpация игноpиpуется."));
        return 0;
    }
    cursor_hide();
    RunEnd end = run_replace();
    if (end.change != REPLACE_DONE) {
        report_replace_failure(end.change);
    }
    if (clamp_block() == 1) {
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
