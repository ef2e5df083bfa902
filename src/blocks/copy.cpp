// Copying the fixed block to the cursor (Alt-C) and placing a run of zero bytes (Alt-I).
// Both append the new bytes to the insert file and link them in at the cursor, inserting or
// overwriting as the insert/replace mode says; the new bytes become the fixed block.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "app/app.h"
#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

constexpr int EMPTY_BLOCK_PROMPT_COL = 15;
constexpr int EMPTY_BLOCK_DIGITS = 5;

// Writes count zero bytes to the insert file at insert_end, one at a time through the
// stream's buffer. Returns 1 when all were written.
int append_zero_bytes(uint32_t count) {
    FILE* f = store.current->insert_stream;
    clearerr(f);
    if (fseeko(f, static_cast<off_t>(store.current->insert_end), SEEK_SET) != 0) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (fputc(0, f) == EOF) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

void copy_block() {
    FileSlot* s = store.current;
    BlockState* b = store.current_block;
    if (!fixed_block_ready()) {
        return;
    }
    uint32_t c = cursor_address();
    uint32_t count = b->length;
    if (!placing_check_eof(c) || !placing_check_space(c, count)) {
        return;
    }
    if (!write_back_page()) {
        return;
    }
    cursor_hide();
    // Overwriting stops at the end of the file: only the block's first bytes are used.
    if (view.insert_mode == 0 && static_cast<uint64_t>(c) + count > s->length) {
        count = s->length - c;
    }
    // The copy is complete in the insert file before the piece list changes, so the cursor
    // may lie inside the source block.
    if (!copy_logical_bytes(b->start, count, s->insert_stream, s->insert_end)) {
        report_copy_failure(s->insert_stream);
        place_page(PLACE_FORWARD);
        cursor_show();
        return;
    }
    place_appended_bytes(c, count);
}

void insert_empty_block() {
    FileSlot* s = store.current;
    clamp_block();
    uint32_t c = cursor_address();
    if (!placing_check_eof(c)) {
        return;
    }
    int64_t typed = 0;
    if (prompt_line(CP("Введите длину вставляемого блока ( байты ): "), EMPTY_BLOCK_PROMPT_COL,
                    nullptr, &typed, PROMPT_DECIMAL, EMPTY_BLOCK_DIGITS) != PROMPT_TYPED ||
        typed <= 0) {
        return;  // Esc, an empty line or 0
    }
    uint32_t count = static_cast<uint32_t>(typed);
    if (view.insert_mode != 0) {
        if (!placing_check_space(c, count)) {
            return;
        }
    } else if (count > s->length - c) {
        count = s->length - c;
    }
    if (!write_back_page()) {
        return;
    }
    cursor_hide();
    if (!append_zero_bytes(count)) {
        show_error(ERR_WRITE_FAILED);
        clearerr(s->insert_stream);
        cursor_show();
        return;
    }
    place_appended_bytes(c, count);
}
