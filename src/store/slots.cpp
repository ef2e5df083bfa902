// The store's one record: the two file slots, the current-slot pointers, the page buffer
// globals and the pocket; its reset; the cursor address; the temporary file names.
//
// Temporary files ("$$KVW$$.nn" working copy, "$$KVI$$.nn" insert file, "$$KVP$$.nn"
// pocket) live in the current directory. Their number is the first of 00..98 under which
// nothing exists; they are created exclusively and never through a symbolic link, so a file
// of another run (or a link planted under the name) is never emptied or followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/internal.h"
#include "store/store.h"

StoreState store;

namespace {

constexpr int TEMP_NUMBER_LAST = 98;  // numbers 00..98 are tried

// Sets up the record before anything else runs (store_reset closes nothing at that point).
const int store_initialised = (store_reset(), 1);

// Closes a stream unless it was closed already through another pointer in closed[].
void close_once(FILE* stream, FILE** closed, int* count) {
    if (stream == nullptr) {
        return;
    }
    for (int i = 0; i < *count; ++i) {
        if (closed[i] == stream) {
            return;
        }
    }
    closed[(*count)++] = stream;
    fclose(stream);  // a reset discards the stream; its result does not matter here
}

// Puts one slot to its start values: free, templates with two blanks, flags 0x17.
void reset_slot(FileSlot* slot) {
    memset(slot, 0, sizeof *slot);
    memcpy(slot->work_template, "$$KVW$$.  ", TEMP_NAME_SIZE);
    memcpy(slot->insert_template, "$$KVI$$.  ", TEMP_NAME_SIZE);
    slot->state = SLOT_FREE;
    slot->work_name = slot->work_template;
    slot->insert_name = slot->insert_template;
    slot->flags = 0x17;
}

// True when something (a file, a directory, a link even if dangling) exists under name.
bool name_exists(const char* name) {
    struct stat st;
    return lstat(name, &st) == 0 || errno != ENOENT;
}

// Writes number n as two digits into the last two characters of name.
void write_number(char* name, unsigned n) {
    size_t len = strlen(name);
    name[len - 2] = static_cast<char>('0' + n / 10);
    name[len - 1] = static_cast<char>('0' + n % 10);
}

// The number in the last two characters of name, or -1 when they are not digits.
int read_number(const char* name) {
    size_t len = strlen(name);
    if (len < 2) {
        return -1;
    }
    char a = name[len - 2];
    char b = name[len - 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') {
        return -1;
    }
    return (a - '0') * 10 + (b - '0');
}

}  // namespace

void store_reset() {
    (void)store_initialised;
    // Close whatever a previous run of a test left open, each stream once.
    FILE* closed[12];
    int count = 0;
    for (FileSlot& slot : store.slots) {
        close_once(slot.source, closed, &count);
        close_once(slot.work_stream, closed, &count);
        close_once(slot.file_stream, closed, &count);
        close_once(slot.insert_stream, closed, &count);
        free_piece_list(&slot.pieces);
        forget_written_ranges(&slot);
    }
    close_once(store.pocket_stream, closed, &count);

    uint8_t* buffer = store.page_buffer;
    uint16_t capacity = store.page_capacity;
    memset(&store, 0, sizeof store);
    for (FileSlot& slot : store.slots) {
        reset_slot(&slot);
    }
    // The page buffer is allocated once for the run and survives a reset.
    store.page_buffer = buffer;
    store.page_capacity = buffer != nullptr ? capacity : PAGE_CAPACITY_MAX;
    memcpy(store.pocket_template, "$$KVP$$.  ", TEMP_NAME_SIZE);
    store.pocket_name = store.pocket_template;
    store.fast_copy = 1;
    store.fake_write_budget = -1;
    store.current_slot = 0;
    select_current_slot();
}

void select_current_slot() {
    store.current = &store.slots[store.current_slot];
    store.current_block = &store.current->block;
    pieces_changed();  // a lookup hint belongs to the list it was found in
}

uint32_t cursor_address() {
    const FileSlot* slot = store.current;
    return (slot->top_line + slot->cursor_row) * 16u + slot->cursor_col;
}

void choose_free_name(char* name) {
    for (unsigned n = 0; n <= TEMP_NUMBER_LAST; ++n) {
        write_number(name, n);
        if (!name_exists(name)) {
            return;
        }
    }
    // Every number is taken: 98 stays in the buffer (and creating it will fail).
}

FILE* create_temp_file(char* name) {
    int n = read_number(name);
    if (n < 0) {
        choose_free_name(name);
        n = read_number(name);
    }
    for (;;) {
        int fd = open(name, O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            FILE* stream = fdopen(fd, "wb+");
            if (stream == nullptr) {
                close(fd);
                unlink(name);
                return nullptr;
            }
            return stream;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
        // Someone took the name since it was chosen: the next number under which nothing
        // exists.
        do {
            ++n;
            if (n > TEMP_NUMBER_LAST) {
                return nullptr;
            }
            write_number(name, static_cast<unsigned>(n));
        } while (name_exists(name));
    }
}
