// Copying the fixed block to the cursor (Alt-C) and placing a run of zero bytes (Alt-I).
// Both append the new bytes to the insert file and link them in at the cursor, inserting or
// overwriting as the insert/replace mode says; the new bytes become the fixed block.

#include <cstdint>
#include <cstdio>

#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "store/store.h"
#include "ui/ui.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

constexpr int EMPTY_BLOCK_PROMPT_COL = 15;
constexpr int EMPTY_BLOCK_DIGITS = 5;

}  // namespace

void copy_block() {
    FileSlot* s = store.current;
    BlockState* b = store.current_block;
    if (!fixed_block_ready()) {
        return;
    }
    uint64_t c = cursor_address();
    uint64_t count = b->length;
    if (!placing_check_eof(c)) {
        return;
    }
    // Overwriting stops at the end of the file: only the block's first bytes are used.
    if (view.insert_mode == 0 && c + count > s->length) {
        count = s->length - c;
    }
    // The store copies the block to the insert file before the pieces change, so the cursor
    // may lie inside the source block.
    // A failure was shown by place_bytes; the command ends either way.
    (void)place_bytes(c, source_content(b->start, count));
}

void insert_empty_block() {
    FileSlot* s = store.current;
    clamp_block();
    uint64_t c = cursor_address();
    if (!placing_check_eof(c)) {
        return;
    }
    int64_t typed = 0;
    if (prompt_line(CP("Введите длину вставляемого блока ( байты ): "), EMPTY_BLOCK_PROMPT_COL,
                    nullptr, &typed, PROMPT_DECIMAL, EMPTY_BLOCK_DIGITS) != PROMPT_TYPED ||
        typed <= 0) {
        return;  // Esc, an empty line or 0
    }
    uint64_t count = static_cast<uint64_t>(typed);
    if (view.insert_mode == 0 && count > s->length - c) {
        count = s->length - c;
    }
    // A failure was shown by place_bytes; the command ends either way.
    (void)place_bytes(c, source_zeros(count));
}
