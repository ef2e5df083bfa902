// Writing the fixed block to a file (Alt-W) and reading a whole file in at the cursor
// (Alt-R). A block file is the raw bytes of the block, nothing added.

#include <sys/stat.h>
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

constexpr int FILE_PROMPT_COL = 5;
constexpr int FILE_NAME_MAX = 144;

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_stream_file(FILE* f, const struct stat& target) {
    struct stat st;
    return f != nullptr && fstat(fileno(f), &st) == 0 && same_file(st, target);
}

// True when the path names the edited file or one of the editor's own temporary files (the
// working copy, the insert file, the pocket): writing a block there would destroy bytes that
// the piece list still reads. Links and other names of the same file count as the same.
bool is_own_file(const char* path) {
    struct stat target;
    if (stat(path, &target) != 0) {
        return false;  // does not exist yet: it cannot be one of ours
    }
    FileSlot* s = store.current;
    struct stat st;
    if (s->name[0] != 0 && stat(s->name, &st) == 0 && same_file(st, target)) {
        return true;
    }
    return is_stream_file(s->work_stream, target) || is_stream_file(s->insert_stream, target) ||
           is_stream_file(s->file_stream, target) || is_stream_file(s->source, target) ||
           is_stream_file(store.pocket_stream, target);
}

}  // namespace

void write_block_to_file() {
    clamp_block();
    BlockState* b = store.current_block;
    if (b->phase != BLOCK_FIXED) {
        show_block_status();
        beep();
        return;
    }
    char name[NAME_MAX_LEN + 1];  // open_by_name completes a bare name in place
    prompt_line(CP(" Вывод блока в файл. Имя файла: "), FILE_PROMPT_COL, name, nullptr, PROMPT_TEXT,
                FILE_NAME_MAX);
    if (name[0] == 0) {
        return;
    }
    // Checked before the open, which empties an existing file.
    if (is_own_file(name)) {
        show_error(ERR_BAD_NAME);
        return;
    }
    // The copy reads the pieces: typed bytes go there first.
    if (!write_back_page()) {
        return;
    }
    FILE* f = open_by_name(name, "wb");
    if (f == nullptr) {
        show_error(ERR_BAD_NAME);
        return;
    }
    int copied = copy_block_bytes(f, 0);
    if (!copied) {
        report_copy_failure(f);
    }
    if (fclose(f) != 0 && copied) {
        show_error(ERR_WRITE_FAILED);
    }
    // The copy used the page buffer: read the page again.
    place_page(PLACE_FORWARD);
}

void read_block_from_file() {
    FileSlot* s = store.current;
    clamp_block();
    uint32_t c = cursor_address();
    if (!placing_check_eof(c)) {
        return;
    }
    char name[NAME_MAX_LEN + 1];  // open_by_name completes a bare name in place
    prompt_line(CP(" Ввод блока из файла. Имя файла: "), FILE_PROMPT_COL, name, nullptr,
                PROMPT_TEXT, FILE_NAME_MAX);
    if (name[0] == 0) {
        return;
    }
    FILE* f = open_by_name(name, "rb");
    struct stat st;
    if (f != nullptr && (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))) {
        fclose(f);  // a directory or a device has no bytes to read in
        f = nullptr;
    }
    if (f == nullptr) {
        show_error(ERR_NOT_FOUND);
        return;
    }
    if (static_cast<uint64_t>(st.st_size) > FILE_LENGTH_MAX) {
        fclose(f);
        show_error(ERR_TOO_LARGE);
        return;
    }
    uint32_t count = static_cast<uint32_t>(st.st_size);
    if (view.insert_mode == 0 && count > s->length - c) {
        count = s->length - c;  // only the file's first bytes are used
    }
    place_bytes(c, source_stream(f, 0, count));
    fclose(f);
}
