// The piece table and the page buffer of the current slot, and the store's checked I/O.
//
// Data model
//   store.current->pieces   head of a singly linked list of Piece; the file's logical content
//                           is the concatenation of the pieces' bytes, in list order
//   Piece::stream           the slot's file_stream (the edited file, read-only; its bytes as
//                           written back are read from the sparse working copy, see `written`)
//                           or its insert_stream (every inserted byte is appended there first)
//   Piece::offset           where the piece's first byte lies in that stream
//   Piece::length           bytes of the piece; 0 is allowed anywhere in the list
//   store.page_buffer       page_capacity bytes: the logical bytes
//                           [page_base, page_base + page_length) of the current file
//   store.page_dirty        set by every change made in the buffer; write back before moving
//
// Invariants (check_pieces tests them)
//   - the sum of the piece lengths is the slot's length, and the list is never empty while
//     the slot is open (a file of length 0 has one piece of length 0);
//   - every piece's stream is file_stream or insert_stream; an insert piece lies below
//     insert_end, a file piece inside the file as loaded;
//   - the written ranges are sorted, disjoint and do not touch;
//   - page_length <= page_capacity and page_base + page_length <= length.
//
// Addresses, offsets and lengths are 64-bit and never pass FILE_LENGTH_MAX (2^63 - 1), so a
// sum of an address and a length does not wrap; positions inside the page are 16-bit. Every seek,
// read and write is checked: a failure sets store.io_failed and the operation reports it, nothing
// is silently cut short.
//
// This file needs nothing outside the store (no screen, no platform), so its tests link alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/internal.h"
#include "store/journal.h"
#include "store/store.h"

namespace {

// Longest single kernel copy asked for at a time (also the step of the write-behind).
constexpr uint64_t KERNEL_COPY_CHUNK = 8u << 20;
// A save starts the writes of every this many bytes on their way to the disk, and waits for
// those of the window before, so that the final fsync finds little left.
constexpr uint64_t WRITE_BEHIND_STEP = 8u << 20;

// The write-behind of the file a save is writing (fd -1: none).
struct WriteBehind {
    int fd;
    uint64_t started;  // writes before this offset were started
    uint64_t waited;   // writes before this offset are on the disk
};
WriteBehind behind = {-1, 0, 0};

// Called after bytes up to end were handed to the kernel for fd.
void wrote_up_to(int fd, uint64_t end) {
    if (behind.fd < 0 || fd != behind.fd || end < behind.started + WRITE_BEHIND_STEP) {
        return;
    }
    (void)sync_file_range(fd, static_cast<off_t>(behind.started),
                          static_cast<off_t>(end - behind.started), SYNC_FILE_RANGE_WRITE);
    if (behind.waited < behind.started) {
        (void)sync_file_range(
            fd, static_cast<off_t>(behind.waited),
            static_cast<off_t>(behind.started - behind.waited),
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    behind.waited = behind.started;
    behind.started = end;
}
// Forward placement keeps the cursor this many bytes after the start of the window.
constexpr uint64_t PLACE_MARGIN = 300;

}  // namespace

size_t write_allowance(size_t count) {
    if (store.fake_write_budget < 0 || static_cast<uint64_t>(store.fake_write_budget) >= count) {
        return count;
    }
    return static_cast<size_t>(store.fake_write_budget);
}

void charge_written(size_t count) {
    if (store.fake_write_budget >= 0) {
        store.fake_write_budget -= static_cast<int64_t>(count);
    }
}

namespace {

bool seek_to(FILE* stream, uint64_t offset) {
    return stream != nullptr && fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Copies between offsets that lie differently in a page (the bytes after an insertion of one
// byte): the kernel's copy moves such bytes a page at a time, at half the speed of reads and
// writes of a MiB (1 GiB: 1.0 s against 0.5 s on ext4, 0.85 s against 0.33 s on xfs, where
// it cannot share them either), so shorter ones than SHIFTED_COPY_MIN alone go to it.
constexpr uint64_t SHIFTED_COPY_MIN = 256u << 10;
constexpr size_t SHIFTED_COPY_CHUNK = 1u << 20;

// The buffer of those copies, taken at the first and kept (null when none can be had).
uint8_t* shifted_copy_buffer() {
    static uint8_t* buffer = static_cast<uint8_t*>(malloc(SHIFTED_COPY_CHUNK));
    return buffer;
}

// Copies count bytes between the descriptors as copy_by_kernel does, through the buffer of
// shifted copies: false when a read or a write failed (io_failed set); a source that ends
// early leaves the rest to the caller, which reports it.
bool copy_shifted(int in, uint64_t* source_offset, int out, uint64_t* target_offset, uint64_t* left,
                  uint8_t* buffer) {
    while (*left > 0) {
        size_t chunk = write_allowance(
            static_cast<size_t>(*left < SHIFTED_COPY_CHUNK ? *left : SHIFTED_COPY_CHUNK));
        if (chunk == 0) {
            break;
        }
        int error = 0;
        size_t got = fd_move_at(false, in, *source_offset, buffer, chunk, &error);
        if (error != 0) {
            store.io_failed |= IO_READ_FAILED;
            return false;
        }
        size_t put = fd_move_at(true, out, *target_offset, buffer, got, &error);
        charge_written(put);
        if (put < got) {
            note_write_failure(error);
            return false;
        }
        *source_offset += got;
        *target_offset += got;
        *left -= got;
        wrote_up_to(out, *target_offset);
        if (got < chunk) {
            break;  // the source ended early
        }
    }
    return true;
}

// Copies as much as copy_file_range(2) does between the two streams, advancing the offsets
// and the count left; what it cannot do (another file system, overlapping ranges, an error)
// is left to the buffered loop, which then reports any real failure. Offsets that lie
// differently in a page go through copy_shifted instead. False when a stream's buffer could
// not be written out first (bytes written before may be lost) or a shifted copy failed: the
// copy fails.
bool copy_by_kernel(FILE* source, uint64_t* source_offset, FILE* target, uint64_t* target_offset,
                    uint64_t* left) {
    // The descriptors are used directly: nothing may wait in the stdio buffers.
    if (fflush(source) != 0 || fflush(target) != 0) {
        note_write_failure(errno);
        return false;
    }
    int in = fileno(source);
    int out = fileno(target);
    if (in < 0 || out < 0) {
        return true;
    }
    bool overlap = in == out && *source_offset < *target_offset + *left &&
                   *target_offset < *source_offset + *left;
    if (*source_offset % 4096 != *target_offset % 4096 && *left >= SHIFTED_COPY_MIN && !overlap &&
        shifted_copy_buffer() != nullptr) {
        bool ok = copy_shifted(in, source_offset, out, target_offset, left, shifted_copy_buffer());
        (void)seek_to(source, *source_offset);
        (void)seek_to(target, *target_offset);
        return ok;
    }
    while (*left > 0) {
        size_t chunk = write_allowance(
            static_cast<size_t>(*left < KERNEL_COPY_CHUNK ? *left : KERNEL_COPY_CHUNK));
        if (chunk == 0) {
            break;
        }
        off_t in_offset = static_cast<off_t>(*source_offset);
        off_t out_offset = static_cast<off_t>(*target_offset);
        ssize_t done = copy_file_range(in, &in_offset, out, &out_offset, chunk, 0);
        if (done <= 0) {
            break;  // 0: the source ended early; the buffered loop reports it
        }
        charge_written(static_cast<size_t>(done));
        *source_offset += static_cast<uint64_t>(done);
        *target_offset += static_cast<uint64_t>(done);
        *left -= static_cast<uint64_t>(done);
        wrote_up_to(out, *target_offset);
    }
    // The copy gave explicit offsets, so the descriptors' positions did not move; seek the
    // streams anyway so that stdio starts afresh. The next access seeks again and checks.
    (void)seek_to(source, *source_offset);
    (void)seek_to(target, *target_offset);
    return true;
}

}  // namespace

// --- the edited file under the pieces, and the written ranges over it ---

size_t fd_move_at(bool write, int fd, uint64_t offset, uint8_t* data, size_t count, int* error) {
    size_t done = 0;
    while (done < count) {
        if (fd < 0) {
            *error = EBADF;
            break;
        }
        auto at = static_cast<off_t>(offset + done);
        ssize_t n = write ? pwrite(fd, data + done, count - done, at)
                          : pread(fd, data + done, count - done, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *error = n < 0 ? errno : write ? ENOSPC : 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// Reads count bytes at offset from fd; the bytes that cannot be had (the file ended early, an
// error) are set to 0 so that no stale bytes pass for the file's.
bool read_fd_at(int fd, uint64_t offset, uint8_t* data, size_t count) {
    int error = 0;
    size_t done = fd_move_at(false, fd, offset, data, count, &error);
    if (done < count) {
        memset(data + done, 0, count - done);
        return false;
    }
    return true;
}

namespace {

// Calls part(in_work, start, end) for the consecutive parts of [start, end) of the file: in the
// working copy (written back) or in the file itself. Stops at the first part that gives false.
template <typename Part>
bool for_each_part(const FileSlot* slot, uint64_t start, uint64_t end, Part part) {
    return for_each_written_part(slot->written, slot->written_count, start, end, part);
}

bool same_time(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec;
}

// The size the edited file has now (0 when it cannot be had).
uint64_t file_size_now(const FileSlot* slot) {
    struct stat st;
    if (slot->file_stream == nullptr || fstat(fileno(slot->file_stream), &st) != 0 ||
        st.st_size < 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

// How many of count bytes at offset the edited file still holds while a save writes a file
// cut short by another program (store.zero_missing): the rest is taken as zeros. Without that
// mode, all of them (a missing byte then fails the read).
uint64_t own_bytes_present(const FileSlot* slot, uint64_t offset, uint64_t count) {
    if (!store.zero_missing) {
        return count;
    }
    uint64_t size = file_size_now(slot);
    return offset >= size ? 0 : (size - offset < count ? size - offset : count);
}

// Reads the edited file's own bytes (outside the written ranges); the bytes own_bytes_present
// leaves out are zeros.
bool read_file_own_bytes(const FileSlot* slot, uint64_t offset, uint8_t* data, size_t count) {
    auto have = own_bytes_present(slot, offset, count);
    memset(data + have, 0, count - have);
    return read_fd_at(slot->file_stream != nullptr ? fileno(slot->file_stream) : -1, offset, data,
                      have);
}

// The file's bytes [offset, offset + count) must still be there: the file is as loaded (or
// the user was told), and long enough. Sets IO_READ_FAILED when it is too short now.
bool file_range_readable(uint64_t offset, uint64_t count) {
    FileSlot* slot = store.current;
    // A change is noted in file_changed (and told), which is looked at next; a file that
    // cannot be looked at fails the read (io_failed set).
    bool failed_before = (store.io_failed & IO_READ_FAILED) != 0;
    (void)check_file_unchanged(false);
    if (!failed_before && (store.io_failed & IO_READ_FAILED) != 0) {
        return false;
    }
    if (slot->file_changed && !store.zero_missing &&
        static_cast<uint64_t>(slot->stamp.size) < offset + count) {
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    return true;
}

// Reads bytes of the edited file as its pieces see them (the caller checked the file).
bool read_file_bytes(uint64_t offset, uint8_t* data, size_t count) {
    FileSlot* slot = store.current;
    if (count == 0) {
        return true;
    }
    bool ok =
        for_each_part(slot, offset, offset + count, [&](bool in_work, uint64_t a, uint64_t b) {
            if (in_work) {
                return read_work_bytes(a, data + (a - offset), b - a);
            }
            return read_file_own_bytes(slot, a, data + (a - offset), b - a);
        });
    if (!ok) {
        store.io_failed |= IO_READ_FAILED;
    }
    return ok;
}

}  // namespace

int piece_stream_id(const FileSlot* slot, const FILE* stream) {
    if (stream == nullptr) {
        return -1;
    }
    if (stream == slot->file_stream) {
        return STREAM_FILE;
    }
    if (stream == slot->insert_stream) {
        return STREAM_INSERT;
    }
    if (stream == slot->work_stream) {
        return STREAM_WORK;
    }
    return -1;
}

bool take_stamp(int fd, FileStamp* stamp) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        return false;
    }
    stamp->device = st.st_dev;
    stamp->inode = st.st_ino;
    stamp->size = st.st_size;
    stamp->mtime_sec = st.st_mtim.tv_sec;
    stamp->mtime_nsec = st.st_mtim.tv_nsec;
    return true;
}

bool name_changed_since_save(FileSlot* slot) {
    if (slot->saved_stamp.inode == 0) {
        return false;  // not known: the save did not see what it left
    }
    struct stat st;
    FileStamp now = {};
    if (stat(slot->name, &st) == 0) {
        now = FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    } else if (io_errno(errno)) {
        // An I/O error is no change from outside: the caller tells it (io_failed).
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    bool changed = now.device != slot->saved_stamp.device || now.inode != slot->saved_stamp.inode ||
                   !same_time(now, slot->saved_stamp);
    if (changed) {
        slot->saved_stamp = now;  // told once for each change
    }
    return changed;
}

bool check_file_unchanged(bool by_name, bool tell) {
    return check_slot_file_unchanged(store.current, by_name, tell);
}

bool check_slot_file_unchanged(FileSlot* slot, bool by_name, bool tell) {
    if (slot->file_stream == nullptr || store.own_writes) {
        return true;
    }
    FileStamp now = {0, 0, -1, 0, 0};  // size -1: not seen (fstat failed), the stamp stays
    bool seen = take_stamp(fileno(slot->file_stream), &now);
    if (!seen && io_errno(errno)) {
        // An I/O error is no changed file: it is the caller's to tell (io_failed), and
        // nothing is taken for a change from outside.
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    bool changed = !seen || !same_time(now, slot->stamp);
    if (!changed && by_name && slot->reading_backup) {
        // The pieces read the old version a save kept; the file under the name is the one
        // that save wrote, and another program's change to it is told all the same (the
        // next save would replace it). The stamp of the pieces' file stays.
        if (!name_changed_since_save(slot)) {
            return true;
        }
        slot->file_changed = 1;
        if (tell) {
            ui_report_changed();
        }
        return false;
    }
    if (!changed && by_name && !slot->reading_backup) {
        // Another file under the name (replaced by a rename, or gone): the pieces still read
        // the one loaded, but the save would replace the other one.
        struct stat st;
        bool found = stat(slot->name, &st) == 0;
        if (!found && io_errno(errno)) {
            store.io_failed |= IO_READ_FAILED;
            return false;
        }
        changed = !found || st.st_dev != slot->stamp.device || st.st_ino != slot->stamp.inode;
        if (changed && found) {
            now.device = st.st_dev;
            now.inode = st.st_ino;
        }
    } else {
        now.device = slot->stamp.device;
        now.inode = slot->stamp.inode;
    }
    if (!changed) {
        return true;
    }
    // Told once for each change: the stamp becomes what was seen now.
    if (now.size >= 0) {
        slot->stamp = now;
    }
    slot->file_changed = 1;
    if (tell) {
        ui_report_changed();
    }
    return false;
}

bool read_piece_bytes(FILE* stream, uint64_t offset, void* data, size_t count) {
    if (stream != nullptr && stream == store.current->file_stream) {
        // A change is told here; read_file_bytes checks the range against it.
        (void)check_file_unchanged(false);
        return read_file_bytes(offset, static_cast<uint8_t*>(data), count);
    }
    return stream_read_at(stream, offset, data, count);
}

bool add_written_range(uint64_t start, uint64_t end) {
    FileSlot* slot = store.current;
    if (start >= end) {
        return true;
    }
    // Ranges [i, j) overlap or touch [start, end): they become one.
    uint32_t i = 0;
    while (i < slot->written_count && slot->written[i].end < start) {
        ++i;
    }
    uint32_t j = i;
    while (j < slot->written_count && slot->written[j].start <= end) {
        ++j;
    }
    if (i == j) {
        if (slot->written_count == slot->written_room) {
            uint32_t room = slot->written_room == 0 ? 16 : slot->written_room * 2;
            void* grown = realloc(slot->written, room * sizeof(WrittenRange));
            if (grown == nullptr) {
                return false;
            }
            slot->written = static_cast<WrittenRange*>(grown);
            slot->written_room = room;
        }
        memmove(slot->written + i + 1, slot->written + i,
                (slot->written_count - i) * sizeof(WrittenRange));
        slot->written[i] = WrittenRange{start, end};
        ++slot->written_count;
        return true;
    }
    WrittenRange merged{start < slot->written[i].start ? start : slot->written[i].start,
                        end > slot->written[j - 1].end ? end : slot->written[j - 1].end};
    slot->written[i] = merged;
    memmove(slot->written + i + 1, slot->written + j,
            (slot->written_count - j) * sizeof(WrittenRange));
    slot->written_count -= j - i - 1;
    return true;
}

void forget_written_ranges(FileSlot* slot) {
    forget_aside(slot);
    free(slot->written);
    slot->written = nullptr;
    slot->written_count = 0;
    slot->written_room = 0;
}

// --- checked stream I/O ---

bool stream_read_at(FILE* stream, uint64_t offset, void* data, size_t count) {
    if (!seek_to(stream, offset)) {
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (fread(data, 1, count, stream) != count) {
        clearerr(stream);
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    return true;
}

bool file_read_at(FILE* stream, uint64_t offset, void* data, size_t count) {
    if (!read_fd_at(fileno(stream), offset, static_cast<uint8_t*>(data), count)) {
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    return true;
}

bool stream_write_at(FILE* stream, uint64_t offset, const void* data, size_t count) {
    if (!seek_to(stream, offset)) {
        note_write_failure(stream != nullptr ? errno : 0);
        return false;
    }
    size_t allowed = write_allowance(count);
    size_t done = allowed > 0 ? fwrite(data, 1, allowed, stream) : 0;
    charge_written(done);
    if (done != count) {
        note_write_failure(done < allowed ? errno : 0);
        clearerr(stream);
        return false;
    }
    return true;
}

void note_write_failure(int error) {
    store.io_failed |= IO_WRITE_FAILED;
    if (error == ENOSPC || error == EDQUOT) {
        store.io_failed |= IO_NO_ROOM;
    }
}

bool stream_sync(FILE* stream) {
    if (stream == nullptr || fflush(stream) != 0 || fsync(fileno(stream)) != 0) {
        note_write_failure(stream != nullptr ? errno : 0);
        if (stream != nullptr) {
            clearerr(stream);
        }
        return false;
    }
    return true;
}

// --- the list ---

Piece* new_piece() {
    return static_cast<Piece*>(calloc(1, sizeof(Piece)));
}

void pieces_changed() {
    ++store.piece_generation;
    ++store.content_changes;
}

void free_piece_list(Piece** head) {
    pieces_changed();
    Piece* p = *head;
    while (p != nullptr) {
        Piece* next = p->next;
        free(p);
        p = next;
    }
    *head = nullptr;
}

void free_pieces() {
    free_piece_list(&store.current->pieces);
}

// The first piece whose end reaches the address, found in the index:
//   address 0                      -> the head, offset 0 (even when the head is empty);
//   address on an edge of A and B  -> A with offset A.length (its end), not B at 0;
//   address == length              -> the first piece that ends at the end of the file
//                                     (empty pieces after it are never returned).
// Past the end, or with no list, it gives null and offset 0.
Piece* find_piece(uint64_t address, uint64_t* offset_in_piece) {
    uint64_t start = 0;
    Piece* p = index_reaching(store.current, address, false, &start);
    *offset_in_piece = p != nullptr ? address - start : 0;
    return p;
}

// --- the page ---

// A run of pieces of one stream whose bytes lie back to back in that stream, wherever they
// lie in the page: one preadv/pwritev moves them all.
struct SpanRun {
    FILE* stream;            // null while the run is empty
    uint64_t start;          // stream offset of the run's first byte
    uint64_t end;            // stream offset just past its last byte
    int count;               // iovecs in use
    struct iovec parts[64];  // page positions of the pieces, in stream order
};

// Puts the written-back bytes over a run just read from the edited file: each written range
// inside the run is read from the working copy into the page positions of its bytes.
bool overlay_written(const FileSlot* slot, const SpanRun* run) {
    bool ok = true;
    (void)for_each_written_in(slot, run->start, run->end, [&](uint64_t a, uint64_t b) {
        uint64_t at = run->start;
        for (int k = 0; k < run->count && at < b; ++k) {
            uint64_t part_end = at + run->parts[k].iov_len;
            uint64_t from = a > at ? a : at;
            uint64_t to = b < part_end ? b : part_end;
            if (from < to) {
                ok &= read_work_bytes(
                    from, static_cast<uint8_t*>(run->parts[k].iov_base) + (from - at), to - from);
            }
            at = part_end;
        }
        return true;  // a failed read leaves the others to be read all the same
    });
    return ok;
}

// Moves up to allowed bytes of a run through fd (preadv/pwritev until done); the bytes that
// moved. A failed call leaves its errno in *error.
size_t move_run(TransferDirection direction, int fd, const SpanRun* run, size_t allowed,
                int* error) {
    size_t done = 0;
    while (done < allowed && fd >= 0) {
        // Skip the iovecs already moved and trim a partly moved one.
        size_t skip = done;
        int first = 0;
        while (skip >= run->parts[first].iov_len) {
            skip -= run->parts[first].iov_len;
            ++first;
        }
        struct iovec local[64];
        int n_local = 0;
        size_t room = allowed - done;
        for (int i = first; i < run->count && room > 0; ++i) {
            local[n_local] = run->parts[i];
            if (i == first) {
                local[n_local].iov_base = static_cast<uint8_t*>(local[n_local].iov_base) + skip;
                local[n_local].iov_len -= skip;
            }
            if (local[n_local].iov_len > room) {
                local[n_local].iov_len = room;
            }
            room -= local[n_local].iov_len;
            ++n_local;
        }
        off_t at = static_cast<off_t>(run->start + done);
        ssize_t n = direction == TRANSFER_READ ? preadv(fd, local, n_local, at)
                                               : pwritev(fd, local, n_local, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = errno;
        }
        if (n <= 0) {
            break;  // an error, or the end of the file before the run's end
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// Writes a run over the edited file's offsets back into the working copy: one pwritev while
// nothing of it is set aside. What the working copy refuses for lack of room or past the
// largest file its file system holds, and every part over bytes set aside, then goes through
// write_work_bytes (which sets bytes aside). Returns 1 when every byte is kept.
int write_file_run(const SpanRun* run) {
    FileSlot* slot = store.current;
    size_t want = run->end - run->start;
    size_t done = 0;
    if (!aside_overlaps(run->start, run->end)) {
        size_t allowed = write_allowance(want);
        int error = 0;
        done =
            move_run(TRANSFER_WRITE, slot->work_stream != nullptr ? fileno(slot->work_stream) : -1,
                     run, allowed, &error);
        charge_written(done);
        if (done == want) {
            return add_written_range(run->start, run->end) ? 1 : 0;
        }
        // The test budget's cut, or another failure than room: the page stays dirty.
        if (done == allowed || !work_refusal(error)) {
            store.io_failed |= IO_WRITE_FAILED;
            return 0;
        }
        if (!add_written_range(run->start, run->start + done)) {
            return 0;
        }
    }
    size_t at = 0;
    for (int i = 0; i < run->count; ++i) {
        size_t length = run->parts[i].iov_len;
        size_t from = done > at ? done : at;
        if (from < at + length &&
            !write_work_bytes(run->start + from,
                              static_cast<const uint8_t*>(run->parts[i].iov_base) + (from - at),
                              at + length - from)) {
            return 0;
        }
        at += length;
    }
    return 1;
}

// Moves a run through its stream's descriptor; returns 1 when every byte moved.
int flush_run(TransferDirection direction, SpanRun* run) {
    if (run->stream == nullptr || run->count == 0) {
        return 1;
    }
    FileSlot* slot = store.current;
    bool of_file = run->stream == slot->file_stream;
    if (of_file && direction == TRANSFER_WRITE) {
        // The file's own bytes are read from it; what is written back over them goes into the
        // working copy at the same offsets.
        int ok = write_file_run(run);
        run->stream = nullptr;
        run->count = 0;
        return ok;
    }
    size_t want = run->end - run->start;
    size_t allowed = direction == TRANSFER_READ ? want : write_allowance(want);
    int error = 0;
    size_t done = move_run(direction, fileno(run->stream), run, allowed, &error);
    if (direction == TRANSFER_WRITE) {
        charge_written(done);
    } else if (of_file && done == want) {
        if (!overlay_written(slot, run)) {
            done = 0;
        }
    } else if (of_file) {
        // The file ended early (cut by another program): no stale bytes pass for its own.
        size_t skip = done;
        for (int i = 0; i < run->count; ++i) {
            size_t length = run->parts[i].iov_len;
            if (skip < length) {
                memset(static_cast<uint8_t*>(run->parts[i].iov_base) + skip, 0, length - skip);
            }
            skip = skip > length ? skip - length : 0;
        }
    }
    run->stream = nullptr;
    run->count = 0;
    return done == want;
}

namespace {
// Set while place_page reads the page the view shows.
bool view_read = false;
}  // namespace

// Moves the page bytes [from, to) between the buffer and the pieces, straight through the
// descriptors (the stdio buffers are flushed first, and every other access of these streams
// seeks afresh). Pieces whose bytes follow each other in their stream travel together, one
// system call a run, so a page over many small pieces costs few calls. find_piece gives the
// earlier piece at an edge, so a span starting exactly at a piece's end takes 0 bytes from
// it and goes on with the next pieces (empty pieces take 0 bytes each).
// Returns true when every byte moved.
bool transfer_span(TransferDirection direction, uint64_t from, uint64_t to) {
    FileSlot* slot = store.current;
    uint8_t failure = direction == TRANSFER_READ ? IO_READ_FAILED : IO_WRITE_FAILED;
    if (store.page_buffer == nullptr ||
        (slot->work_stream != nullptr && fflush(slot->work_stream) != 0) ||
        (slot->insert_stream != nullptr && fflush(slot->insert_stream) != 0)) {
        store.io_failed |= failure;
        return false;
    }
    // Before a page is read from the edited file: is it still the file loaded? (Which file
    // the name names is asked for the pages the view shows; the streaming reads of search and
    // print look at the open file only, which is what their bytes come from.)
    if (direction == TRANSFER_READ && slot->file_stream != nullptr) {
        // Only told here: the read goes on, and each piece's range is checked as it is read.
        (void)check_file_unchanged(view_read);
    }
    // Bytes the pocket names in the insert file are copied out before they are written over.
    if (direction == TRANSFER_WRITE && slot->insert_stream != nullptr) {
        uint64_t o = 0;
        uint64_t done = from;
        for (Piece* q = find_piece(slot->page_base + from, &o); q != nullptr && done < to;
             q = q->next, o = 0) {
            uint64_t n = q->length - o < to - done ? q->length - o : to - done;
            if (n > 0 && q->stream == slot->insert_stream) {
                // (A pocket that cannot keep its bytes is emptied: the write goes on.)
                (void)pocket_keep_before_overwrite(q->stream, q->offset + o, n);
            }
            done += n;
        }
    }
    // One open run for each of the two streams the pieces can lie in.
    SpanRun runs[2];
    runs[0].stream = runs[1].stream = nullptr;
    runs[0].count = runs[1].count = 0;
    // Short pieces of the insert file that do not follow the open run (one-byte insertions
    // lie apart in it) are read together afterwards, a few calls for the whole page.
    static Gather gather;
    int ok = 1;
    uint64_t o = 0;
    Piece* p = find_piece(slot->page_base + from, &o);
    uint64_t done = from;
    for (; done < to; p = p->next, o = 0) {
        if (p == nullptr) {
            ok = 0;  // the page reaches past the list: broken invariant
            break;
        }
        uint64_t count = p->length - o;
        if (count > to - done) {
            count = to - done;
        }
        if (count > 0) {
            SpanRun* run = &runs[p->stream == slot->insert_stream ? 1 : 0];
            uint64_t at = p->offset + o;
            bool follows = run->stream == p->stream && run->end == at && run->count < 64;
            if (direction == TRANSFER_READ && p->stream == slot->insert_stream && !follows &&
                count < GATHER_PIECE) {
                ok &= gather.add(p->stream, at, store.page_buffer + done, count) ? 1 : 0;
                done += count;
                continue;
            }
            if (!follows) {
                ok &= flush_run(direction, run);
                run->stream = p->stream;
                run->start = at;
                run->end = at;
            }
            run->parts[run->count].iov_base = store.page_buffer + done;
            run->parts[run->count].iov_len = count;
            ++run->count;
            run->end += count;
        }
        done += count;
    }
    ok &= flush_run(direction, &runs[0]);
    ok &= flush_run(direction, &runs[1]);
    ok &= gather.flush() ? 1 : 0;
    if (!ok) {
        store.io_failed |= failure;
    }
    return ok;
}

// Moves page_length bytes between the buffer and the pieces from page_base on. A write-back
// writes only the span mark_page_dirty recorded (the whole page when none was recorded).
bool transfer_page(TransferDirection direction) {
    if (direction == TRANSFER_WRITE && store.page_unreadable) {
        // Nothing goes back from a page that was not read whole.
        store.io_failed |= IO_WRITE_FAILED;
        return false;
    }
    if (direction == TRANSFER_WRITE) {
        ++store.content_changes;  // the written ranges and where the bytes lie may change
    }
    if (direction == TRANSFER_WRITE && !journal_before_write_back()) {
        // The journal still reads the bytes the page would change and can be neither
        // updated nor removed: the page stays in the buffer.
        store.io_failed |= IO_WRITE_FAILED;
        return false;
    }
    if (direction == TRANSFER_WRITE && store.aside_memory > 0) {
        // Room may have come back: bytes waiting in memory go to the disk first.
        (void)settle_aside();
    }
    uint32_t from = 0;
    uint32_t to = store.page_length;
    if (direction == TRANSFER_WRITE && store.dirty_high > store.dirty_low &&
        store.dirty_high <= store.page_length) {
        from = store.dirty_low;
        to = store.dirty_high;
    }
    if (!transfer_span(direction, from, to)) {
        if (direction == TRANSFER_READ) {
            // What a failed read left in the buffer is not the file's: it shows as zeros, the
            // failure is reported by whoever looks at io_failed, and nothing of it is written.
            if (store.page_buffer != nullptr) {
                memset(store.page_buffer, 0, store.page_length);
            }
            store.page_unreadable = 1;
            store.page_dirty = 0;
        }
        return false;
    }
    if (direction == TRANSFER_READ) {
        store.page_unreadable = 0;
    }
    store.page_dirty = 0;
    store.dirty_low = 0;
    store.dirty_high = 0;
    return true;
}

bool read_window_at(uint64_t base, uint32_t count) {
    FileSlot* slot = store.current;
    uint64_t left = base < slot->length ? slot->length - base : 0;
    if (count > store.page_capacity) {
        count = store.page_capacity;
    }
    slot->page_base = base < slot->length ? base : slot->length;
    store.page_length = static_cast<uint16_t>(left < count ? left : count);
    store.page_dirty = 0;  // whatever the buffer held is dropped
    return transfer_page(TRANSFER_READ);
}

bool read_page_at(uint64_t base) {
    return read_window_at(base, store.page_capacity);
}

void mark_page_dirty(uint32_t pos, uint32_t count) {
    uint32_t end = pos + count;
    if (!store.page_dirty) {
        store.dirty_low = static_cast<uint16_t>(pos);
        store.dirty_high = static_cast<uint16_t>(end);
    } else if (store.dirty_high > store.dirty_low) {
        if (pos < store.dirty_low) {
            store.dirty_low = static_cast<uint16_t>(pos);
        }
        if (end > store.dirty_high) {
            store.dirty_high = static_cast<uint16_t>(end);
        }
    }
    // page_dirty already set without a span: the whole page stays to be written.
    store.page_dirty = 1;
    ++store.content_changes;
}

// Sets page_length to the whole file or the whole buffer, chooses page_base around the
// cursor and reads the page. Placement, c being the cursor address and n the page length:
//   forward:  c + n >= length + 299  -> the last full window (length - n);
//             otherwise              -> c - 300 (0 when c <= 300): the cursor 300 bytes in;
//   backward: c + 300 > n            -> c + 300 - n: the cursor 300 bytes before the end;
//             otherwise              -> 0.
// Then the window is pulled over every byte on the screen, [top_line*16, E) with E the
// smaller of length and (top_line + screen_lines()) * 16, and kept inside the file.
void place_page(PlaceDirection direction) {
    FileSlot* slot = store.current;
    uint64_t c = cursor_address();
    uint64_t length = slot->length;
    uint64_t n = length <= store.page_capacity ? length : store.page_capacity;
    store.page_length = static_cast<uint16_t>(n);

    uint64_t base;
    if (direction == PLACE_FORWARD) {
        if (c + n >= length + (PLACE_MARGIN - 1)) {
            base = length - n;
        } else {
            base = c > PLACE_MARGIN ? c - PLACE_MARGIN : 0;
        }
    } else {
        base = c + PLACE_MARGIN > n ? c + PLACE_MARGIN - n : 0;
    }

    uint64_t screen_first = slot->top_line * 16;
    uint64_t screen_end = (slot->top_line + screen_lines()) * 16;
    if (screen_end > length) {
        screen_end = length;
    }
    if (screen_end > n && base < screen_end - n) {
        base = screen_end - n;
    }
    if (base > length - n) {
        base = length - n;
    }
    if (base > screen_first) {
        base = screen_first;
    }
    slot->page_base = base;
    view_read = true;
    // A failed read leaves the page zeroed and unreadable, and io_failed set: the main loop
    // tells it after the command.
    (void)transfer_page(TRANSFER_READ);
    view_read = false;
}

// --- copying ---

// Copies count bytes between two plain streams: by the kernel where it can, else through
// the buffer.
int copy_plain(FILE* source, uint64_t source_offset, FILE* target, uint64_t target_offset,
               uint64_t count, uint8_t* buffer, size_t buffer_size) {
    uint64_t left = count;
    if (store.fast_copy && left > 0 && source != nullptr && target != nullptr) {
        if (!copy_by_kernel(source, &source_offset, target, &target_offset, &left)) {
            return 0;
        }
    }
    while (left > 0) {
        size_t chunk = left < buffer_size ? left : buffer_size;
        if (!stream_read_at(source, source_offset, buffer, chunk) ||
            !stream_write_at(target, target_offset, buffer, chunk)) {
            return 0;
        }
        source_offset += chunk;
        target_offset += chunk;
        left -= chunk;
        wrote_up_to(fileno(target), target_offset);
    }
    return 1;
}

DataRun next_data_run(int fd, uint64_t at, off_t* data, off_t* hole) {
    off_t was = lseek(fd, 0, SEEK_CUR);
    *data = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    int error = errno;
    *hole = *data >= 0 ? lseek(fd, *data, SEEK_HOLE) : -1;
    if (was >= 0) {
        (void)lseek(fd, was, SEEK_SET);
    }
    if (*data >= 0) {
        return RUN_FOUND;
    }
    return error == ENXIO ? RUN_NONE : RUN_UNKNOWN;
}

uint64_t fd_data_bytes(int fd, uint64_t offset, uint64_t end) {
    uint64_t total = 0;
    for (uint64_t at = offset; at < end;) {
        off_t data = 0;
        off_t hole = 0;
        DataRun run = next_data_run(fd, at, &data, &hole);
        if (run == RUN_NONE || (run == RUN_FOUND && static_cast<uint64_t>(data) >= end)) {
            break;
        }
        uint64_t stop =
            hole < 0 || static_cast<uint64_t>(hole) > end ? end : static_cast<uint64_t>(hole);
        if (run == RUN_UNKNOWN || stop <= static_cast<uint64_t>(data)) {
            return total + (end - at);
        }
        total += stop - static_cast<uint64_t>(data);
        at = stop;
    }
    return total;
}

uint64_t stream_data_bytes(FILE* stream, uint64_t offset, uint64_t count) {
    if (stream == nullptr || count == 0) {
        return 0;
    }
    const FileSlot* slot = store.current;
    if (stream != slot->file_stream) {
        return fd_data_bytes(fileno(stream), offset, offset + count);
    }
    // The edited file as its pieces see it: what was written back counts whole, the rest as
    // the file holds it. A file another program changed is not trusted to have holes.
    if (slot->file_changed) {
        return count;
    }
    uint64_t total = 0;
    (void)for_each_written_part(slot->written, slot->written_count, offset, offset + count,
                                [&](bool in_work, uint64_t a, uint64_t b) {
                                    total += in_work ? b - a : fd_data_bytes(fileno(stream), a, b);
                                    return true;
                                });
    return total;
}

uint64_t content_data_bytes(uint64_t address, uint64_t count) {
    uint64_t o = 0;
    uint64_t total = 0;
    uint64_t done = 0;
    for (Piece* p = count > 0 ? find_piece(address, &o) : nullptr; p != nullptr && done < count;
         p = p->next, o = 0) {
        uint64_t take = p->length - o < count - done ? p->length - o : count - done;
        total += stream_data_bytes(p->stream, p->offset + o, take);
        done += take;
    }
    return total + (count - done);
}

// copy_plain of a plain stream's bytes [offset, offset + count), skipping what the file holds
// as holes (SEEK_DATA / SEEK_HOLE): the target, written once and truncated to its length at the
// end, has holes there too.
bool copy_keeping_holes(FILE* source, uint64_t offset, FILE* target, uint64_t target_offset,
                        uint64_t count, uint8_t* buffer, size_t buffer_size) {
    int fd = fileno(source);
    uint64_t end = offset + count;
    // Past the source's end no byte is a hole: those the buffered copy reports as not read.
    struct stat st {};
    if (fflush(source) != 0) {
        note_write_failure(errno);
        return false;
    }
    if (fstat(fd, &st) != 0) {
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) < end) {
        end =
            static_cast<uint64_t>(st.st_size) > offset ? static_cast<uint64_t>(st.st_size) : offset;
    }
    uint64_t at = offset;
    while (at < end) {
        // The descriptor answers only for bytes that left the stdio buffers (the source may be
        // the target, as when bytes of the insert file are copied to its end).
        if (fflush(source) != 0 || fflush(target) != 0) {
            note_write_failure(errno);
            return false;
        }
        off_t data = 0;
        off_t hole = 0;
        DataRun run = next_data_run(fd, at, &data, &hole);
        if (run == RUN_NONE) {
            at = end;  // only a hole from here to the end of the file
            break;
        }
        if (run == RUN_UNKNOWN) {
            break;  // no hole information here: copy the rest as it is
        }
        if (static_cast<uint64_t>(data) >= end) {
            at = end;
            break;
        }
        uint64_t stop =
            hole < 0 || static_cast<uint64_t>(hole) > end ? end : static_cast<uint64_t>(hole);
        if (stop <= static_cast<uint64_t>(data)) {
            break;
        }
        if (!copy_plain(source, static_cast<uint64_t>(data), target,
                        target_offset + (static_cast<uint64_t>(data) - offset),
                        stop - static_cast<uint64_t>(data), buffer, buffer_size)) {
            return false;
        }
        if (static_cast<uint64_t>(data) > at && fflush(target) == 0) {
            // The hole left out before this run: a file system that reserves blocks ahead of
            // the writes (xfs) may have put some there, and they go back. Only room is at
            // stake (the bytes read as zeros either way), so a failure is none of the copy's.
            (void)fallocate(fileno(target), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                            static_cast<off_t>(target_offset + (at - offset)),
                            static_cast<off_t>(static_cast<uint64_t>(data) - at));
        }
        at = stop;
    }
    uint64_t all = offset + count;
    return at >= all || copy_plain(source, at, target, target_offset + (at - offset), all - at,
                                   buffer, buffer_size) == 1;
}

namespace {

// Copies the edited file's own bytes [a, b) (outside the written ranges) to target at t,
// keeping its holes when keep_holes; the bytes own_bytes_present leaves out are zeros (holes
// too when keep_holes: the target is truncated to its length at the end).
bool copy_file_own_part(uint64_t a, uint64_t b, FILE* target, uint64_t t, uint8_t* buffer,
                        size_t buffer_size, bool keep_holes) {
    FileSlot* slot = store.current;
    uint64_t have = own_bytes_present(slot, a, b - a);
    bool ok =
        have == 0 ||
        (keep_holes ? copy_keeping_holes(slot->file_stream, a, target, t, have, buffer, buffer_size)
                    : copy_plain(slot->file_stream, a, target, t, have, buffer, buffer_size) == 1);
    return ok && (keep_holes || write_zeros(target, t + have, b - a - have));
}

// Copies [offset, offset + count) of the edited file as its pieces see it: the written ranges
// from the working copy, the rest from the file (keeping its holes when keep_holes).
int copy_file_part(uint64_t offset, FILE* target, uint64_t target_offset, uint64_t count,
                   uint8_t* buffer, size_t buffer_size, bool keep_holes) {
    FileSlot* slot = store.current;
    if (count == 0) {
        return 1;
    }
    if (!file_range_readable(offset, count)) {
        return 0;
    }
    return for_each_part(slot, offset, offset + count,
                         [&](bool in_work, uint64_t a, uint64_t b) {
                             uint64_t t = target_offset + (a - offset);
                             if (in_work) {
                                 return copy_work_bytes(a, target, t, b - a, buffer, buffer_size);
                             }
                             return copy_file_own_part(a, b, target, t, buffer, buffer_size,
                                                       keep_holes);
                         })
               ? 1
               : 0;
}

}  // namespace

bool copy_with_buffer(FILE* source, uint64_t source_offset, FILE* target, uint64_t target_offset,
                      uint64_t count, uint8_t* buffer, size_t buffer_size, bool keep_holes) {
    if (source != nullptr && source == store.current->file_stream) {
        return copy_file_part(source_offset, target, target_offset, count, buffer, buffer_size,
                              keep_holes);
    }
    if (source != nullptr && source == store.current->work_stream) {
        // The working copy as the written ranges see it: bytes set aside from where they lie.
        return copy_work_bytes(source_offset, target, target_offset, count, buffer, buffer_size);
    }
    if (keep_holes && source != nullptr && target != nullptr) {
        // The insert file and the pocket are the editor's own: their holes are zeros.
        return copy_keeping_holes(source, source_offset, target, target_offset, count, buffer,
                                  buffer_size);
    }
    return copy_plain(source, source_offset, target, target_offset, count, buffer, buffer_size);
}

// Copies count bytes, in page_capacity chunks through the page buffer (whose contents are
// lost: the caller writes a dirty page back first and reads a page again afterwards), or by
// the kernel where it can. There is no limit on the count.
bool copy_range(FILE* source, uint64_t source_offset, FILE* target, uint64_t target_offset,
                uint64_t count) {
    if (store.page_buffer == nullptr || store.page_capacity == 0) {
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    return copy_with_buffer(source, source_offset, target, target_offset, count, store.page_buffer,
                            store.page_capacity);
}

void write_behind_begin(FILE* target) {
    behind = WriteBehind{fileno(target), 0, 0};  // (only advice to the kernel)
}

void write_behind_end() {
    behind.fd = -1;
}

bool write_pieces_with_buffer(FILE* target, uint8_t* buffer, size_t buffer_size,
                              bool write_behind) {
    uint64_t t = 0;
    if (write_behind) {
        write_behind_begin(target);
    }
    // A run of pieces lying back to back in one stream is copied in one call. Short runs that
    // follow one another (many small insertions) are read as the scans read them, a buffer
    // at a time (read_content gathers their reads), and written with one call.
    uint64_t short_run = std::min<uint64_t>(GATHER_PIECE, buffer_size);
    uint64_t batch_at = 0;
    uint64_t batch = 0;  // the bytes of short runs from batch_at on, not written yet
    auto write_batch = [&] {
        bool done = batch == 0 || (read_content(batch_at, buffer, batch) &&
                                   stream_write_at(target, batch_at, buffer, batch));
        wrote_up_to(fileno(target), batch_at + batch);
        batch = 0;
        return done;
    };
    bool all = for_each_piece_run(
        store.current, [&](FILE* stream, uint64_t offset, uint64_t at, uint64_t count) {
            t = at + count;
            if (count >= short_run) {
                return write_batch() && copy_with_buffer(stream, offset, target, at, count, buffer,
                                                         buffer_size, true);
            }
            if (batch > 0 && batch + count > buffer_size && !write_batch()) {
                return false;
            }
            if (batch == 0) {
                batch_at = at;
            }
            batch += count;
            return true;
        });
    int ok = all && write_batch() ? 1 : 0;
    write_behind_end();
    // Holes left at the end still count in the length.
    if (ok && (fflush(target) != 0 || ftruncate(fileno(target), static_cast<off_t>(t)) != 0)) {
        note_write_failure(errno);
        ok = 0;
    }
    return ok;
}

// The whole logical file to target from offset 0, piece after piece.
bool write_pieces(FILE* target) {
    if (store.page_buffer == nullptr || store.page_capacity == 0) {
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    return write_pieces_with_buffer(target, store.page_buffer, store.page_capacity);
}

bool check_pieces() {
    const FileSlot* slot = store.current;
    if (slot->pieces == nullptr) {
        // Only a closed slot has no list.
        return slot->work_stream == nullptr && slot->insert_stream == nullptr;
    }
    // A file piece lies inside the file as loaded (unless another program changed it since).
    uint64_t file_size = slot->file_changed ? UINT64_MAX : static_cast<uint64_t>(slot->stamp.size);
    for (uint32_t i = 0; i < slot->written_count; ++i) {
        if (slot->written[i].start >= slot->written[i].end ||
            (i > 0 && slot->written[i - 1].end >= slot->written[i].start)) {
            return false;
        }
    }
    if (!check_aside()) {
        return false;
    }
    // A loop in the list: a walker going two steps at a time meets one going one step.
    const Piece* slow = slot->pieces;
    const Piece* fast = slot->pieces;
    while (fast != nullptr && fast->next != nullptr) {
        slow = slow->next;
        fast = fast->next->next;
        if (slow == fast) {
            return false;
        }
    }
    uint64_t sum = 0;
    for (const Piece* p = slot->pieces; p != nullptr; p = p->next) {
        uint64_t end = static_cast<uint64_t>(p->offset) + p->length;
        if (p->stream == slot->insert_stream && p->stream != nullptr) {
            if (end > slot->insert_end) {
                return false;
            }
        } else if (p->stream == slot->file_stream && p->stream != nullptr) {
            if (end > file_size) {
                return false;
            }
        } else {
            return false;
        }
        sum += p->length;
    }
    if (sum != slot->length) {
        return false;
    }
    if (!check_index(slot)) {
        return false;
    }
    if (store.page_length > store.page_capacity ||
        static_cast<uint64_t>(slot->page_base) + store.page_length > slot->length) {
        return false;
    }
    return true;
}
