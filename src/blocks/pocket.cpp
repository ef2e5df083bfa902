// Deleting the block into the pocket, inserting the pocket back, and the procedures that all
// placing commands share: the placing check, making the change through the store and what
// follows it on the screen.
//
// No command here moves a byte of the file: a deletion copies the deleted bytes to the
// pocket and replaces them by nothing; a placing replaces the bytes at the cursor (none when
// inserting) by new ones, which the store appends to the insert file. Every copy is complete
// before the content changes, so a failed copy leaves the file as it was.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "store/history.h"
#include "store/store.h"
#include "ui/ui.h"
#include "view/view.h"
#include "view/widths.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

constexpr uint8_t ATTR_PREVIEW = 33;

// Reads count bytes of the pocket from offset into out; returns the bytes read (none when
// they cannot be read).
size_t read_pocket(uint64_t offset, int count, uint8_t* out) {
    if (store.pocket_stream == nullptr || count <= 0) {
        return 0;
    }
    // The preview shows what it has and reports nothing (Ins does): a failure the command
    // being drawn is about to report stays as it was.
    uint8_t failed_before = store.io_failed;
    bool ok = pocket_read(offset, out, static_cast<size_t>(count));
    clearerr(store.pocket_stream);
    store.io_failed = failed_before;
    return ok ? static_cast<size_t>(count) : 0;
}

// Writes count bytes of the pocket from offset as preview characters.
void write_preview_bytes(uint64_t offset, int count) {
    uint8_t bytes[STATUS_WIDTH];
    if (count > STATUS_WIDTH) {
        count = STATUS_WIDTH;
    }
    size_t got = read_pocket(offset, count, bytes);
    for (size_t i = 0; i < got; ++i) {
        window_putc(display_char(bytes[i]), &app.status_line);
    }
}

// Redraws the pocket field after the pocket changed. Where it stands depends on the widths
// of the numbers before it, so the whole status line is drawn again.
void show_pocket_field() {
    show_block_status();
}

// Clears the store's failure bits and the error indicators of target and of the streams the
// pieces and the pocket read.
void clear_io_failures(FILE* target) {
    store.io_failed = 0;
    if (target != nullptr) {
        clearerr(target);
    }
    FileSlot* s = store.current;
    if (s->work_stream != nullptr) {
        clearerr(s->work_stream);
    }
    if (s->insert_stream != nullptr) {
        clearerr(s->insert_stream);
    }
    if (store.pocket_stream != nullptr) {
        clearerr(store.pocket_stream);
    }
}

}  // namespace

bool copy_block_bytes(FILE* target, uint64_t target_offset) {
    BlockState* b = store.current_block;
    return copy_content(b->start, b->length, target, target_offset);
}

void report_copy_failure(FILE* target) {
    bool write_failed =
        (store.io_failed & IO_WRITE_FAILED) != 0 || (target != nullptr && ferror(target));
    show_error(write_failed ? ERR_WRITE_FAILED : ERR_READ_FAILED);
    clear_io_failures(target);
}

void report_replace_failure(ReplaceResult result) {
    switch (result) {
        case REPLACE_DONE:
            return;
        case REPLACE_TOO_LARGE:
            show_error(ERR_TOO_LARGE);
            return;
        case REPLACE_NO_DISK_SPACE:
            show_error(ERR_NO_DISK_SPACE);
            return;
        case REPLACE_WRITE_BACK_FAILED:
            show_error(ERR_WRITE_FAILED);
            clear_io_failures(nullptr);
            return;
        case REPLACE_READ_FAILED:
        case REPLACE_WRITE_FAILED:
            show_error(result == REPLACE_WRITE_FAILED ? ERR_WRITE_FAILED : ERR_READ_FAILED);
            clear_io_failures(nullptr);
            break;
        case REPLACE_OUT_OF_RANGE:
        case REPLACE_NO_MEMORY:
            beep();  // nothing was changed
            break;
    }
    // The copy may have borrowed the page buffer: the page is placed and read again.
    place_page(PLACE_FORWARD);
}

bool write_back_page() {
    if (!store.page_dirty) {
        return true;
    }
    store.io_failed = 0;
    if (!transfer_page(TRANSFER_WRITE)) {
        show_error(ERR_WRITE_FAILED);
        store.io_failed = 0;
        return false;
    }
    return true;
}

bool placing_check_eof(uint64_t c) {
    if (view.insert_mode == 0 && c >= store.current->length) {
        beep();  // nothing to overwrite on the end-of-file position
        return false;
    }
    return true;
}

bool place_bytes(uint64_t c, const ReplaceSource& source) {
    uint64_t n = source.count;
    ReplaceResult result = history_replace(c, view.insert_mode != 0 ? 0 : n, source, HISTORY_STEP);
    if (result != REPLACE_DONE) {
        report_replace_failure(result);
        return false;
    }
    count_lines();
    place_page(PLACE_FORWARD);
    BlockState* b = store.current_block;
    b->start = c;
    b->length = n;
    b->phase = BLOCK_FIXED;
    draw_page();
    show_block_status();
    return true;
}

Answer confirm_delete_block() {
    if (!fixed_block_ready()) {
        return ANSWER_ESC;
    }
    return ask_question(CP("Удаление блока"), CP("Удалять?"), nullptr);
}

void delete_block() {
    FileSlot* s = store.current;
    BlockState* b = store.current_block;
    if (!fixed_block_ready()) {
        return;
    }
    uint64_t start = b->start;
    uint64_t count = b->length;

    // The pocket names where the block's bytes lie; it copies only what lies nowhere else
    // unchanging, holes left out, and needs room for that alone. Typed bytes still in the
    // page count whole (a write-back puts them in the working copy, which is copied).
    uint64_t need = pocket_room_for(start, count) + (store.page_dirty ? store.page_length : 0);
    if (!ensure_disk_space(need < count ? need : count, SPACE_CHANGE)) {
        show_error(ERR_NO_DISK_SPACE);
        return;
    }
    if (store.pocket_stream == nullptr) {
        show_error(ERR_NO_TEMP_FILE);
        return;
    }
    if (!write_back_page()) {
        return;
    }
    cursor_hide();

    // The pocket receives the block; only a complete pocket lets the cut go ahead.
    if (!pocket_take(start, count)) {
        show_pocket_field();  // emptied
        report_copy_failure(store.pocket_stream);
        place_page(PLACE_FORWARD);
        cursor_show();
        return;
    }
    if (history_replace(start, count, source_none(), HISTORY_STEP) != REPLACE_DONE) {
        beep();  // no memory for a piece: the file stays as it was, the pocket holds the copy
        show_pocket_field();
        place_page(PLACE_FORWARD);
        cursor_show();
        return;
    }

    uint64_t c = cursor_address();
    count_lines();
    b->phase = BLOCK_NONE;
    show_block_status();
    if (c == s->length) {
        s->flags |= FLAG_HIGH_NIBBLE;
    }

    // The cursor moves with the bytes: inside the block it lands on the byte that followed.
    uint64_t end = start + count;
    if (c >= start && c <= end) {
        c = start;
    } else if (c > end) {
        c -= count;
    }
    b->start = 0;
    b->length = 0;
    b->direction = BLOCK_FORWARD;

    if (s->top_line + screen_lines() >= s->line_count) {
        s->top_line = s->line_count < screen_lines() ? 0 : s->line_count - screen_lines();
    }
    if (s->top_line * 16 > c) {
        s->top_line = c < 160 ? 0 : (c >> 4) - 9;
    }
    s->cursor_row = static_cast<uint16_t>((c - s->top_line * 16) >> 4);
    s->cursor_col = static_cast<uint16_t>(c - (s->top_line + s->cursor_row) * 16);

    show_pocket_preview();
    place_page(PLACE_FORWARD);
    cursor_show();
    draw_page();
}

void show_pocket_preview() {
    window_write_at(0, 0, CP("Удалено:"), &app.status_line);
}

void draw_pocket_field(const StatusLayout& layout) {
    Window* w = &app.status_line;
    w->attr = ATTR_STATUS;
    window_set_pos(0, layout.pocket_open_col, w);
    window_repeat(' ', STATUS_WIDTH - layout.pocket_open_col, w);
    window_write_at(0, layout.pocket_open_col, "<", w);
    uint64_t n = store.pocket_length;
    PreviewLayout preview = preview_layout(n, layout.preview_room);
    w->attr = ATTR_PREVIEW;
    write_preview_bytes(0, preview.head);
    if (preview.dots) {
        w->attr = ATTR_STATUS;
        window_puts("...", w);
        w->attr = ATTR_PREVIEW;
        write_preview_bytes(n - static_cast<uint64_t>(preview.tail), preview.tail);
    }
    w->attr = ATTR_STATUS;
    window_puts(">", w);
}

void insert_pocket() {
    FileSlot* s = store.current;
    clamp_block();
    uint64_t c = cursor_address();
    uint64_t n = store.pocket_length;
    if (n == 0 || store.pocket_stream == nullptr) {
        beep();
        return;
    }
    if (!placing_check_eof(c)) {
        return;
    }
    if (view.insert_mode == 0 && n > s->length - c) {
        n = s->length - c;  // overwriting stops at the end of the file
    }
    // A failure was shown by place_bytes; the status line then shows the pocket as it is
    // (emptied when its bytes were lost).
    if (!place_bytes(c, source_pocket(0, n))) {
        show_block_status();
    }
}
