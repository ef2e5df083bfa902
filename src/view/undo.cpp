// Ctrl-Z and Ctrl-Y: taking the latest step of the history back and making it again. The
// cursor goes onto the change, the page and the screen placed as a jump to that address
// places them; the block and the pocket stay as they are (a block is only brought back
// within the file when the file became shorter).

#include <cstdint>

#include "blocks/blocks.h"
#include "store/history.h"
#include "store/store.h"
#include "ui/ui.h"
#include "view/view.h"

namespace {

// True when the page holds every byte on the screen.
bool page_holds_screen() {
    const FileSlot* s = store.current;
    uint64_t first = static_cast<uint64_t>(s->top_line) * LINE_BYTES;
    uint64_t end = (static_cast<uint64_t>(s->top_line) + data_rows()) * LINE_BYTES;
    if (end > s->length) {
        end = s->length;
    }
    return first >= end || (s->page_base <= first &&
                            end <= static_cast<uint64_t>(s->page_base) + store.page_length);
}

// Puts the cursor on address (the end-of-file position at most) with its line where Alt-G
// puts it, and the page around it when the page does not hold the screen already; from is
// the cursor address the command started at. Returns false when a dirty page could not be
// written back (the error was shown; the page was not moved).
bool place_on(uint64_t address, uint64_t from) {
    FileSlot* s = store.current;
    uint64_t a = address < s->length ? address : s->length;
    place_cursor_at(a);
    if (page_holds_screen()) {
        return true;  // a change made in the page stays there, as a typed byte does
    }
    if (!write_back_page()) {
        return false;
    }
    place_page(from < a ? PLACE_FORWARD : PLACE_BACKWARD);
    return true;
}

// One step back (undo) or forward. Returns false when there is nothing to do or a block is
// being marked: the caller beeps.
bool turn_step(bool undo) {
    if (store.current_block->phase == BLOCK_MARKING ||
        !(undo ? history_can_undo() : history_can_redo())) {
        return false;
    }
    uint64_t from = cursor_address();
    const ViewMark before = view_mark();
    uint64_t where = undo ? history_undo_address() : history_redo_address();
    // The page is placed around the change first, so that a change made in the page finds
    // its bytes there and the screen stays in the page whatever happens next.
    if (!place_on(where, from)) {
        view_restore(before);  // the typed bytes stay in the page; the cursor stays put
        return true;
    }
    HistoryResult result = undo ? history_undo(&where) : history_redo(&where);
    if (result == HISTORY_FAILED) {
        show_error((store.io_failed & IO_WRITE_FAILED) != 0 ? ERR_WRITE_FAILED : ERR_READ_FAILED);
        store.io_failed = 0;
    }
    if (clamp_block()) {
        show_block_status();
    }
    // A change of pieces leaves no page window: it is read again around the cursor. A page
    // changed in place holds the screen already and stays.
    place_on(where, from);
    draw_page();
    return true;
}

}  // namespace

bool undo_command() {
    return turn_step(true);
}

bool redo_command() {
    return turn_step(false);
}
