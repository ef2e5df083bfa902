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
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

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

// Small pieces are not read one call each (Gather): their parts are collected (up to
// GATHER_BATCH), sorted by stream and offset, and those lying close together in their stream
// (GATHER_GAP bytes between them at most) are read with one call into a scratch buffer and
// copied from there (a run of pieces shorter than GATHER_PIECE is such a part). Many one-byte
// insertions between the file's own bytes thus cost a few reads of the file and of the insert
// file, instead of one read (and one look at the file's stamp) each.
constexpr uint64_t GATHER_GAP = 4096;      // bytes no part needs that one read may take along
constexpr size_t GATHER_READ = 256 << 10;  // the longest read of a gather (its scratch buffer)
constexpr size_t GATHER_BATCH = 8192;      // parts collected before they are read

}  // namespace

bool Gather::add(FILE* stream, uint64_t offset, uint8_t* data, uint64_t count) {
    parts_.push_back(Part{stream, offset, count, data});
    return parts_.size() < GATHER_BATCH || flush();
}

bool Gather::flush() {
    // By stream, then by offset. The parts of the stream first met usually come in order
    // already (the file's own bytes between insertions): they are set apart first, and
    // only the parts out of order are sorted.
    auto by_place = [](const Part& a, const Part& b) {
        return a.stream != b.stream ? std::less<FILE*>()(a.stream, b.stream) : a.offset < b.offset;
    };
    if (!parts_.empty()) {
        FILE* first_stream = parts_.front().stream;
        auto rest = std::stable_partition(parts_.begin(), parts_.end(),
                                          [&](const Part& p) { return p.stream == first_stream; });
        for (auto [from, to] : {std::pair(parts_.begin(), rest), std::pair(rest, parts_.end())}) {
            if (!std::is_sorted(from, to, by_place)) {
                std::sort(from, to, by_place);
            }
        }
    }
    bool ok = true;
    for (size_t i = 0; ok && i < parts_.size();) {
        uint64_t first = parts_[i].offset;
        uint64_t end = first + parts_[i].count;
        size_t j = i + 1;
        for (; j < parts_.size() && parts_[j].stream == parts_[i].stream &&
               parts_[j].offset <= end + GATHER_GAP &&
               std::max(end, parts_[j].offset + parts_[j].count) - first <= GATHER_READ;
             ++j) {
            end = std::max(end, parts_[j].offset + parts_[j].count);
        }
        if (j == i + 1) {
            ok = read_piece_bytes(parts_[i].stream, first, parts_[i].data, parts_[i].count);
        } else {
            scratch_.resize(GATHER_READ);
            ok = read_piece_bytes(parts_[i].stream, first, scratch_.data(), end - first);
            for (size_t k = i; ok && k < j; ++k) {
                memcpy(parts_[k].data, scratch_.data() + (parts_[k].offset - first),
                       parts_[k].count);
            }
        }
        i = j;
    }
    parts_.clear();
    return ok;
}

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
    // A look at the edited file's stamp that failed (read_piece_bytes goes on after it) fails
    // the read all the same.
    bool failed_before = (store.io_failed & IO_READ_FAILED) != 0;
    // The scratch buffer and the list of parts stay for the next call.
    static Gather gather;
    uint64_t start = 0;
    Piece* p = index_reaching(slot, address, true, &start);
    uint64_t o = address - start;
    uint64_t done = 0;
    while (done < count) {
        if (p == nullptr) {
            store.io_failed |= IO_READ_FAILED;
            gather.drop();
            return false;
        }
        // The pieces that follow back to back in the same stream are read in one call.
        uint64_t take = std::min<uint64_t>(p->length - o, count - done);
        uint64_t at = p->offset + o;
        Piece* q = p->next;
        for (; q != nullptr && done + take < count; q = q->next) {
            if (q->stream != p->stream || q->offset != at + take) {
                break;
            }
            take += std::min<uint64_t>(q->length, count - done - take);
        }
        bool ok =
            take == 0 || (take >= GATHER_PIECE ? read_piece_bytes(p->stream, at, data + done, take)
                                               : gather.add(p->stream, at, data + done, take));
        if (!ok) {
            gather.drop();
            return false;
        }
        done += take;
        p = q;
        o = 0;
    }
    return gather.flush() && (failed_before || (store.io_failed & IO_READ_FAILED) == 0);
}
