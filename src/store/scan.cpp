// What the scans (search, count, replace-all) read of the content besides the page: logical
// bytes into a buffer of their own, and the runs of bytes known to be zeros without reading
// them: the holes of the edited file that no write-back covers.
//
// A hole is found with SEEK_DATA on the edited file's descriptor, whose offset is put back
// afterwards (stdio keeps its own idea of it). A file system without holes answers every
// offset as data, so nothing is skipped there. A file changed by another program since it was
// last seen has no known holes (check_file_unchanged tells the user, as a read would).
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "store/internal.h"
#include "store/store.h"

namespace {

// How many of the max bytes of the edited file from offset on lie in a hole and outside every
// written range.
uint64_t file_zeros(const FileSlot* slot, uint64_t offset, uint64_t max) {
    int fd = fileno(slot->file_stream);
    off_t was = lseek(fd, 0, SEEK_CUR);
    if (was < 0) {
        return 0;
    }
    off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    int error = errno;
    (void)lseek(fd, was, SEEK_SET);
    uint64_t hole = 0;
    if (data >= 0) {
        hole = static_cast<uint64_t>(data) - offset;
    } else if (error == ENXIO) {
        // No data from offset to the end of the file, which the piece lies inside.
        hole = max;
    }
    hole = std::min(hole, max);
    // Bytes written back over the file's are the working copy's, whatever they are.
    const WrittenRange* first = slot->written;
    const WrittenRange* end = first + slot->written_count;
    const WrittenRange* r = std::upper_bound(
        first, end, offset, [](uint64_t at, const WrittenRange& range) { return at < range.end; });
    if (r != end && r->start < offset + hole) {
        hole = r->start > offset ? r->start - offset : 0;
    }
    return hole;
}

}  // namespace

uint64_t zeros_at(uint64_t address, uint64_t limit) {
    FileSlot* slot = store.current;
    if (slot->file_stream == nullptr || slot->file_changed || address >= slot->length) {
        return 0;
    }
    limit = std::min(limit, slot->length - address);
    bool checked = false;
    uint64_t total = 0;
    while (total < limit) {
        uint64_t start = 0;
        Piece* p = index_reaching(slot, address + total, true, &start);
        if (p == nullptr || p->stream != slot->file_stream) {
            break;
        }
        if (!checked) {
            if (!check_file_unchanged(false)) {
                return 0;
            }
            checked = true;
        }
        uint64_t o = address + total - start;
        uint64_t want = std::min(p->length - o, limit - total);
        uint64_t run = file_zeros(slot, p->offset + o, want);
        total += run;
        if (run < want) {
            break;
        }
    }
    return total;
}

uint64_t zeros_ending(uint64_t end, uint64_t limit, ZerosAt zeros, void* context) {
    limit = std::min(limit, end);
    // The zeros ending at end: the longest s with [end - s, end) all zeros, found by doubling
    // s and then halving the step (each test costs a lookup and a seek a piece).
    auto all_zeros = [=](uint64_t s) { return zeros(end - s, s, context) == s; };
    uint64_t good = 0;
    uint64_t step = 4096;
    while (good < limit) {
        uint64_t s = std::min(limit, good + step);
        if (!all_zeros(s)) {
            break;
        }
        good = s;
        step *= 2;
    }
    for (step /= 2; step > 0 && good < limit; step /= 2) {
        uint64_t s = std::min(limit, good + step);
        if (all_zeros(s)) {
            good = s;
        }
    }
    return good;
}

uint64_t zeros_before(uint64_t end, uint64_t limit) {
    return zeros_ending(
        end, limit,
        [](uint64_t address, uint64_t count, void*) { return zeros_at(address, count); }, nullptr);
}

bool read_content(uint64_t address, uint8_t* data, size_t count) {
    FileSlot* slot = store.current;
    if (count > slot->length || address > slot->length - count) {
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    uint64_t done = 0;
    while (done < count) {
        uint64_t start = 0;
        Piece* p = index_reaching(slot, address + done, true, &start);
        if (p == nullptr) {
            store.io_failed |= IO_READ_FAILED;
            return false;
        }
        uint64_t o = address + done - start;
        // The pieces that follow back to back in the same stream are read in one call.
        uint64_t take = std::min<uint64_t>(p->length - o, count - done);
        uint64_t at = p->offset + o;
        for (const Piece* q = p->next; q != nullptr && done + take < count; q = q->next) {
            if (q->stream != p->stream || q->offset != at + take) {
                break;
            }
            take += std::min<uint64_t>(q->length, count - done - take);
        }
        if (!read_piece_bytes(p->stream, at, data + done, take)) {
            return false;
        }
        done += take;
    }
    return true;
}
