// The working copy's bytes set aside: what a page write-back could not put into the working
// copy because its disk was full, or because the file offset lies past the largest file the
// working copy's file system holds (an ext2 of 1 KiB blocks ends at about 16 GiB).
//
// Data model
//   slot->written      the file offsets whose bytes are the working copy's (pieces.cpp)
//   slot->aside        sorted, disjoint parts of those ranges whose bytes lie elsewhere:
//                      appended to the insert file (insert_offset), or held in memory (bytes)
//   store.aside_memory the bytes held in memory; at most store.aside_memory_cap
// Reading the working copy at a file offset takes an aside part from where it lies, the rest
// from the working copy itself, so every reader of the written ranges (the page, the copies,
// the saves) sees one working copy. A write over an aside part rewrites it where it lies: in
// the insert file that needs no new room, in memory none at all. So a byte typed anywhere can
// be written back, and once it is kept, every later write-back over it is too.
//
// Order of the places tried for bytes the working copy refuses: the insert file (past
// insert_end, which no piece names: it needs room too, but the working copy's file system may
// be the one with the smaller largest file, and a full disk may still have room in its last
// block), then memory while the cap allows. Bytes held in memory go to the insert file as
// soon as it takes them (settle_aside, at every write-back and before an in-page change is
// refused for their cap).
//
// The journal names the insert file's aside parts as pieces of the insert file; bytes held in
// memory are on no disk, so no journal can describe the content while they are there (the
// journal on the disk stays the last one written).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "store/internal.h"
#include "store/store.h"

namespace {

// The index of the first aside range of the slot that ends after offset.
uint32_t first_aside_after(const FileSlot* slot, uint64_t offset) {
    uint32_t low = 0;
    uint32_t high = slot->aside_count;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (slot->aside[mid].end <= offset) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

// Calls part(range, start, end) for the consecutive parts of [start, end): range is the aside
// range holding the part, or null for a part in the working copy itself. Stops at the first
// part that gives false.
template <typename Part>
bool for_each_aside_part(const FileSlot* slot, uint64_t start, uint64_t end, Part part) {
    uint32_t i = first_aside_after(slot, start);
    uint64_t at = start;
    while (at < end) {
        const AsideRange* range = nullptr;
        uint64_t stop = end;
        if (i < slot->aside_count && slot->aside[i].start <= at) {
            range = &slot->aside[i];
            stop = range->end < end ? range->end : end;
            ++i;
        } else if (i < slot->aside_count && slot->aside[i].start < end) {
            stop = slot->aside[i].start;
        }
        if (!part(range, at, stop)) {
            return false;
        }
        at = stop;
    }
    return true;
}

// Writes through the descriptor of a stream whose stdio buffer may hold writes: flushed first.
size_t write_stream_at(FILE* stream, uint64_t offset, const uint8_t* data, size_t count,
                       int* error) {
    if (stream == nullptr || fflush(stream) != 0) {
        *error = stream != nullptr ? errno : EBADF;
        return 0;
    }
    size_t allowed = write_allowance(count);
    size_t done =
        fd_move_at(true, fileno(stream), offset, const_cast<uint8_t*>(data), allowed, error);
    charge_written(done);
    if (done == allowed && allowed < count) {
        *error = EIO;  // the tests' budget: a plain write failure, never set aside
    }
    return done;
}

// Adds a range to the slot's aside list at its place (it overlaps none); false when no memory.
bool insert_aside(FileSlot* slot, const AsideRange& range) {
    if (slot->aside_count == slot->aside_room) {
        uint32_t room = slot->aside_room == 0 ? 16 : slot->aside_room * 2;
        void* grown = realloc(slot->aside, room * sizeof(AsideRange));
        if (grown == nullptr) {
            return false;
        }
        slot->aside = static_cast<AsideRange*>(grown);
        slot->aside_room = room;
    }
    uint32_t i = first_aside_after(slot, range.start);
    memmove(slot->aside + i + 1, slot->aside + i, (slot->aside_count - i) * sizeof(AsideRange));
    slot->aside[i] = range;
    ++slot->aside_count;
    return true;
}

// Appends bytes to the insert file past insert_end; their offset there in *at. False when it
// takes them not whole.
bool append_to_insert(const uint8_t* data, size_t count, uint64_t* at) {
    FileSlot* slot = store.current;
    int error = 0;
    if (slot->insert_stream == nullptr ||
        write_stream_at(slot->insert_stream, slot->insert_end, data, count, &error) != count) {
        return false;
    }
    *at = slot->insert_end;
    slot->insert_end += count;
    return true;
}

// Keeps the bytes of the file offsets [start, start + count), which the working copy refused,
// elsewhere: the insert file, else memory under the cap.
bool set_aside(uint64_t start, const uint8_t* data, size_t count) {
    FileSlot* slot = store.current;
    AsideRange range{start, start + count, 0, nullptr};
    if (append_to_insert(data, count, &range.insert_offset)) {
        return insert_aside(slot, range);
    }
    if (store.aside_memory + count > store.aside_memory_cap) {
        store.io_failed |= IO_WRITE_FAILED | IO_NO_ROOM;
        return false;
    }
    range.bytes = static_cast<uint8_t*>(malloc(count));
    if (range.bytes == nullptr) {
        store.io_failed |= IO_WRITE_FAILED;
        return false;
    }
    memcpy(range.bytes, data, count);
    if (!insert_aside(slot, range)) {
        free(range.bytes);
        store.io_failed |= IO_WRITE_FAILED;
        return false;
    }
    store.aside_memory += count;
    if (!store.aside_told) {
        store.aside_told = 1;
        store.aside_warning_due = 1;
    }
    return true;
}

// Rewrites the part [at, at + count) of an aside range where it lies.
bool rewrite_aside(AsideRange* range, uint64_t at, const uint8_t* data, size_t count) {
    if (range->bytes != nullptr) {
        memcpy(range->bytes + (at - range->start), data, count);
        return true;
    }
    int error = 0;
    FileSlot* slot = store.current;
    if (write_stream_at(slot->insert_stream, range->insert_offset + (at - range->start), data,
                        count, &error) != count) {
        note_write_failure(error);
        return false;
    }
    return true;
}

}  // namespace

bool work_refusal(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

bool aside_overlaps(uint64_t start, uint64_t end) {
    const FileSlot* slot = store.current;
    uint32_t i = first_aside_after(slot, start);
    return i < slot->aside_count && slot->aside[i].start < end;
}

bool read_work_bytes(uint64_t offset, uint8_t* data, size_t count) {
    const FileSlot* slot = store.current;
    return for_each_aside_part(
        slot, offset, offset + count, [&](const AsideRange* range, uint64_t a, uint64_t b) {
            uint8_t* to = data + (a - offset);
            auto n = b - a;
            if (range == nullptr) {
                return read_fd_at(slot->work_stream != nullptr ? fileno(slot->work_stream) : -1, a,
                                  to, n);
            }
            if (range->bytes != nullptr) {
                memcpy(to, range->bytes + (a - range->start), n);
                return true;
            }
            return read_fd_at(slot->insert_stream != nullptr ? fileno(slot->insert_stream) : -1,
                              range->insert_offset + (a - range->start), to, n);
        });
}

bool copy_work_bytes(uint64_t offset, FILE* target, uint64_t target_offset, uint64_t count,
                     uint8_t* buffer, size_t buffer_size) {
    const FileSlot* slot = store.current;
    return for_each_aside_part(
        slot, offset, offset + count, [&](const AsideRange* range, uint64_t a, uint64_t b) {
            uint64_t t = target_offset + (a - offset);
            if (range == nullptr) {
                return copy_plain(slot->work_stream, a, target, t, b - a, buffer, buffer_size) == 1;
            }
            if (range->bytes != nullptr) {
                return stream_write_at(target, t, range->bytes + (a - range->start), b - a);
            }
            return copy_plain(slot->insert_stream, range->insert_offset + (a - range->start),
                              target, t, b - a, buffer, buffer_size) == 1;
        });
}

bool write_work_bytes(uint64_t offset, const uint8_t* data, size_t count) {
    FileSlot* slot = store.current;
    uint64_t end = offset + count;
    uint64_t at = offset;
    while (at < end) {
        uint32_t i = first_aside_after(slot, at);
        const uint8_t* from = data + (at - offset);
        if (i < slot->aside_count && slot->aside[i].start <= at) {
            uint64_t stop = slot->aside[i].end < end ? slot->aside[i].end : end;
            if (!rewrite_aside(&slot->aside[i], at, from, stop - at)) {
                return false;
            }
            at = stop;
            continue;
        }
        uint64_t stop =
            i < slot->aside_count && slot->aside[i].start < end ? slot->aside[i].start : end;
        auto n = stop - at;
        int error = 0;
        size_t done = write_stream_at(slot->work_stream, at, from, n, &error);
        if (!add_written_range(at, at + done)) {
            store.io_failed |= IO_WRITE_FAILED;
            return false;
        }
        if (done < n) {
            if (!work_refusal(error)) {
                note_write_failure(error);
                return false;
            }
            if (!set_aside(at + done, from + done, n - done) ||
                !add_written_range(at + done, stop)) {
                return false;
            }
        }
        at = stop;
    }
    return true;
}

bool settle_aside() {
    FileSlot* slot = store.current;
    for (uint32_t i = 0; i < slot->aside_count && store.aside_memory > 0; ++i) {
        AsideRange* range = &slot->aside[i];
        if (range->bytes == nullptr) {
            continue;
        }
        auto n = range->end - range->start;
        uint64_t at = 0;
        if (!append_to_insert(range->bytes, n, &at)) {
            break;  // still no room
        }
        free(range->bytes);
        range->bytes = nullptr;
        range->insert_offset = at;
        store.aside_memory -= n;
    }
    if (store.aside_memory == 0) {
        store.aside_told = 0;  // a new lack of room is told again
        return true;
    }
    return false;
}

bool aside_memory_full() {
    if (store.aside_memory == 0) {
        return false;
    }
    if (store.aside_memory + store.page_capacity <= store.aside_memory_cap) {
        return false;
    }
    return !settle_aside() && store.aside_memory + store.page_capacity > store.aside_memory_cap;
}

void forget_aside(FileSlot* slot) {
    for (uint32_t i = 0; i < slot->aside_count; ++i) {
        if (slot->aside[i].bytes != nullptr) {
            uint64_t n = slot->aside[i].end - slot->aside[i].start;
            store.aside_memory = store.aside_memory > n ? store.aside_memory - n : 0;
            free(slot->aside[i].bytes);
        }
    }
    free(slot->aside);
    slot->aside = nullptr;
    slot->aside_count = 0;
    slot->aside_room = 0;
    if (store.aside_memory == 0) {
        store.aside_told = 0;
    }
}

bool file_piece_parts(uint64_t offset, uint64_t length, std::vector<StoredPart>* out) {
    const FileSlot* slot = store.current;
    return for_each_aside_part(
        slot, offset, offset + length, [&](const AsideRange* range, uint64_t a, uint64_t b) {
            if (range == nullptr) {
                out->push_back(StoredPart{STREAM_FILE, a, b - a});
                return true;
            }
            if (range->bytes != nullptr) {
                return false;
            }
            out->push_back(
                StoredPart{STREAM_INSERT, range->insert_offset + (a - range->start), b - a});
            return true;
        });
}

void written_in_work_file(std::vector<WrittenRange>* out) {
    const FileSlot* slot = store.current;
    out->clear();
    for (uint32_t i = 0; i < slot->written_count; ++i) {
        (void)for_each_aside_part(slot, slot->written[i].start, slot->written[i].end,
                                  [&](const AsideRange* range, uint64_t a, uint64_t b) {
                                      if (range == nullptr) {
                                          out->push_back(WrittenRange{a, b});
                                      }
                                      return true;
                                  });
    }
}

bool write_zeros(FILE* target, uint64_t offset, uint64_t count) {
    static const uint8_t zeros[4096] = {};
    for (uint64_t done = 0; done < count;) {
        uint64_t chunk = count - done < sizeof zeros ? count - done : sizeof zeros;
        if (!stream_write_at(target, offset + done, zeros, chunk)) {
            return false;
        }
        done += chunk;
    }
    return true;
}

bool check_aside() {
    const FileSlot* slot = store.current;
    uint64_t in_memory = 0;
    for (uint32_t i = 0; i < slot->aside_count; ++i) {
        const AsideRange& range = slot->aside[i];
        if (range.start >= range.end || (i > 0 && slot->aside[i - 1].end > range.start)) {
            return false;
        }
        // Inside one written range.
        uint32_t low = 0;
        while (low < slot->written_count && slot->written[low].end < range.end) {
            ++low;
        }
        if (low == slot->written_count || slot->written[low].start > range.start) {
            return false;
        }
        if (range.bytes != nullptr) {
            in_memory += range.end - range.start;
        } else if (range.insert_offset + (range.end - range.start) > slot->insert_end) {
            return false;
        }
    }
    return in_memory == store.aside_memory;
}
