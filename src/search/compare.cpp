// Comparing the current file with the file in the other slot, as it is on disk (as F6 would
// load it): F8 goes to the next difference after the cursor, F9 to the previous one before
// it. Both files are read window after window: the current one through the store into the
// first half of the page buffer, the other one straight from its file into the second half.
// The other file is read by positional reads of exactly the window's bytes, never through a
// stream's buffer: a buffered read would read ahead past the window, and near the largest
// length a file can have (2^63 - 1) such a read-ahead would pass the largest offset and fail.
// Runs that are holes in both files (the current one's outside its written-back ranges) are
// equal without reading them: they are stepped over, so sparse files compare quickly.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/cp866.h"
#include "search/search.h"
#include "store/store.h"
#include "ui/ui.h"
#include "winlib/window.h"

namespace {

// Opens the other slot's file by its stored (complete) name; null after the error box.
FILE* open_other_file() {
    const FileSlot* other = &store.slots[1 - store.current_slot];
    char name[NAME_MAX_LEN + 1];
    std::memcpy(name, other->name, sizeof name);
    FILE* f = open_by_name(name, "rb");
    if (f == nullptr) {
        show_error(ERR_NOT_FOUND);
    }
    return f;
}

// The length of an open file, or -1.
int64_t stream_length(FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        return -1;
    }
    return st.st_size;
}

// Reads [base, base + count) of both files: the current one at the buffer's start, the
// other one at its half. Returns 1, or 0 after the error box.
int read_both(FILE* other, uint64_t base, uint32_t count, uint32_t half) {
    if (!read_file_window(base, count)) {
        return 0;
    }
    if (!file_read_at(other, base, store.page_buffer + half, count)) {
        show_error(ERR_READ_FAILED);
        store.io_failed = 0;
        return 0;
    }
    return 1;
}

// How many of the max bytes from offset on lie in a hole of the other file (read only by
// positional reads, so its descriptor's offset does not matter).
uint64_t other_zeros_at(int fd, uint64_t offset, uint64_t max) {
    off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data >= 0) {
        return std::min(static_cast<uint64_t>(data) - offset, max);
    }
    // No data from offset on (inside the compared length, which the file reaches).
    return errno == ENXIO ? max : 0;
}

// How many of the limit bytes from address on are known zeros in both files.
uint64_t shared_zeros_at(uint64_t address, uint64_t limit, void* context) {
    uint64_t mine = zeros_at(address, limit);
    return mine == 0 ? 0 : other_zeros_at(*static_cast<int*>(context), address, mine);
}

// The first (forward) or the last difference of the two files in [from, to), or
// SEARCH_NOT_FOUND: windows of half the page buffer taken from the range's start or end.
int64_t scan_differences(FILE* other, uint64_t from, uint64_t to, int forward) {
    uint32_t half = store.page_capacity / 2u;
    uint64_t lo = from;
    uint64_t hi = to;
    ScanProgress progress;
    progress_begin(&progress, CP("Сравнение"));
    int64_t result = SEARCH_NOT_FOUND;
    int fd = fileno(other);
    while (lo < hi) {
        uint64_t same = forward ? shared_zeros_at(lo, hi - lo, &fd)
                                : zeros_ending(hi, hi - lo, shared_zeros_at, &fd);
        if (same > 0) {
            if (forward) {
                lo += same;
            } else {
                hi -= same;
            }
            if (progress_step(&progress, (to - from) - (hi - lo), to - from)) {
                result = SEARCH_STOPPED;
                break;
            }
            continue;
        }
        auto count = static_cast<uint32_t>(hi - lo < half ? hi - lo : half);
        uint64_t base = forward ? lo : hi - count;
        if (!read_both(other, base, count, half)) {
            result = SEARCH_READ_FAILED;
            break;
        }
        const uint8_t* mine = store.page_buffer;
        size_t i = forward ? first_difference(mine, mine + half, count)
                           : last_difference(mine, mine + half, count);
        if (i < count) {
            result = static_cast<int64_t>(base + i);
            break;
        }
        if (forward) {
            lo += count;
        } else {
            hi -= count;
        }
        if (progress_step(&progress, (to - from) - (hi - lo), to - from)) {
            result = SEARCH_STOPPED;
            break;
        }
    }
    progress_end(&progress);
    return result;
}

}  // namespace

int64_t find_difference(int forward) {
    FILE* other = open_other_file();
    if (other == nullptr) {
        return SEARCH_READ_FAILED;
    }
    int64_t other_length = stream_length(other);
    if (other_length < 0) {
        fclose(other);
        show_error(ERR_READ_FAILED);
        return SEARCH_READ_FAILED;
    }
    if (!begin_scan()) {
        fclose(other);
        return SEARCH_WRITE_FAILED;
    }
    uint64_t length = store.current->length;
    uint64_t cursor = cursor_address();
    auto theirs = static_cast<uint64_t>(other_length);
    // Past the shorter length the files differ only in that: one difference, at that length.
    uint64_t common = length < theirs ? length : theirs;
    bool lengths_differ = length != theirs;
    int64_t result;
    if (forward) {
        result =
            cursor + 1 < common ? scan_differences(other, cursor + 1, common, 1) : SEARCH_NOT_FOUND;
        if (result == SEARCH_NOT_FOUND && lengths_differ && common > cursor) {
            result = static_cast<int64_t>(common);
        }
    } else if (lengths_differ && common < cursor) {
        result = static_cast<int64_t>(common);
    } else {
        result = scan_differences(other, 0, cursor < common ? cursor : common, 0);
    }
    fclose(other);
    return result;
}

void compare_command(int forward) {
    cursor_hide();
    finish_scan(find_difference(forward), CP("Сравнение"), CP("Различий больше нет."));
}
