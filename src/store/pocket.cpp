// The pocket: the bytes the last deletion took out of a file, kept as parts that name where
// the bytes lie rather than as a copy of them, so that deleting a block of any size costs a
// few descriptors and no disk.
//
// A part lies in one of three places:
//   - an insert file (of either slot): appended to, and written over only where a page
//     write-back changes bytes inserted earlier; before that the parts there are copied into
//     the pocket file (pocket_keep_before_overwrite), so the rest stays as it is for as long as
//     the pocket keeps a descriptor of it;
//   - an edited file, read by its own bytes (never through the written ranges: what a page
//     write-back changes later lies in the working copy and leaves the file alone). The
//     editor writes an edited file only when a save writes into the file itself: before that
//     the parts in it are copied into the pocket file (pocket_keep_before_write). A change by
//     another program is seen by the file's size and modification time and makes a read of
//     the pocket fail instead of giving other bytes;
//   - the pocket file, for what lies nowhere else unchanging: the bytes the working copy
//     holds (written back over the edited file's), the edited file's when another program
//     changed it, and the parts copied out before a save into their file.
// The descriptors are duplicates of the slots' own (never a name opened again), so the bytes
// stay when the slot closes its streams, loads another file or its names are removed. A
// duplicate shares its position with the slot's stream, whose stdio buffer trusts that
// position: the pocket reads only by positional calls and puts back every seek.
//
// Without parts and with pocket_length above 0, the pocket is the first pocket_length bytes of
// the pocket file (as a caller that fills the pocket file itself leaves it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "store/internal.h"
#include "store/store.h"

namespace {

// A file the parts read, by a descriptor of the pocket's own.
struct Source {
    int fd;
    uint64_t device;
    uint64_t inode;
    bool edited;  // an edited file: checked against the size and time below at every read
    int64_t size;
    int64_t mtime_sec;
    int64_t mtime_nsec;
};

constexpr int IN_POCKET_FILE = -1;

struct Part {
    uint64_t start;   // position of its first byte in the pocket
    int source;       // index into sources, or IN_POCKET_FILE
    uint64_t offset;  // position of its first byte in that file
    uint64_t length;
};

struct Pocket {
    std::vector<Source> sources;
    std::vector<Part> parts;  // in order, back to back from 0
    uint64_t file_end = 0;    // bytes of the pocket file the parts use
};

Pocket pocket;

// The pocket's own copy buffer: its copies never touch the page buffer, which may hold typed
// bytes not yet written back when a save calls in.
constexpr size_t BUFFER_SIZE = 65536;
uint8_t buffer[BUFFER_SIZE];

void close_sources() {
    for (const Source& s : pocket.sources) {
        close(s.fd);
    }
    pocket.sources.clear();
}

// The index of the source that is the file under stream (a new duplicate of its descriptor
// the first time), or -1 when none can be had.
int source_of(FILE* stream, bool edited) {
    struct stat st {};
    if (stream == nullptr || fstat(fileno(stream), &st) != 0) {
        return -1;
    }
    for (size_t i = 0; i < pocket.sources.size(); ++i) {
        if (pocket.sources[i].device == st.st_dev && pocket.sources[i].inode == st.st_ino) {
            return static_cast<int>(i);
        }
    }
    int fd = fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    pocket.sources.push_back(Source{fd, st.st_dev, st.st_ino, edited, st.st_size, st.st_mtim.tv_sec,
                                    st.st_mtim.tv_nsec});
    return static_cast<int>(pocket.sources.size() - 1);
}

// True when the source still holds what it held when the parts were taken.
bool source_unchanged(const Source& s) {
    struct stat st {};
    if (fstat(s.fd, &st) != 0) {
        return false;
    }
    return !s.edited || (st.st_size == s.size && st.st_mtim.tv_sec == s.mtime_sec &&
                         st.st_mtim.tv_nsec == s.mtime_nsec);
}

void add_part(int source, uint64_t offset, uint64_t length) {
    if (length == 0) {
        return;
    }
    uint64_t start = 0;
    if (!pocket.parts.empty()) {
        Part& last = pocket.parts.back();
        if (last.source == source && last.offset + last.length == offset) {
            last.length += length;
            return;
        }
        start = last.start + last.length;
    }
    pocket.parts.push_back(Part{start, source, offset, length});
}

// Gives the pocket file the length its parts use (a hole at the end counts) and flushes it.
bool settle_pocket_file() {
    FILE* f = store.pocket_stream;
    struct stat st {};
    bool ok = fflush(f) == 0 && fstat(fileno(f), &st) == 0 &&
              (static_cast<uint64_t>(st.st_size) >= pocket.file_end ||
               ftruncate(fileno(f), static_cast<off_t>(pocket.file_end)) == 0);
    if (!ok) {
        store.io_failed |= IO_WRITE_FAILED;
    }
    return ok;
}

// Copies count bytes of the descriptor fd from offset to target at target_offset, leaving out
// the holes (the target is lengthened by its caller), by positional calls only.
bool copy_fd_keeping_holes(int fd, uint64_t offset, uint64_t count, FILE* target,
                           uint64_t target_offset) {
    if (fflush(target) != 0) {
        store.io_failed |= IO_WRITE_FAILED;
        return false;
    }
    uint64_t end = offset + count;
    for (uint64_t at = offset; at < end;) {
        off_t data = 0;
        off_t hole = 0;
        uint64_t stop = end;
        DataRun run = next_data_run(fd, at, &data, &hole);
        if (run == RUN_NONE || (run == RUN_FOUND && static_cast<uint64_t>(data) >= end)) {
            break;  // holes to the end
        }
        if (run == RUN_FOUND && static_cast<uint64_t>(data) > at) {
            at = static_cast<uint64_t>(data);
        }
        if (run == RUN_FOUND && hole > data && static_cast<uint64_t>(hole) < end) {
            stop = static_cast<uint64_t>(hole);
        }
        while (store.fast_copy && at < stop) {
            size_t chunk =
                write_allowance(static_cast<size_t>(std::min<uint64_t>(stop - at, 1 << 30)));
            off_t in = static_cast<off_t>(at);
            off_t out = static_cast<off_t>(target_offset + (at - offset));
            ssize_t done = chunk > 0 ? copy_file_range(fd, &in, fileno(target), &out, chunk, 0) : 0;
            if (done <= 0) {
                break;  // left to the reads and writes, which report a real failure
            }
            charge_written(static_cast<size_t>(done));
            at += static_cast<uint64_t>(done);
        }
        while (at < stop) {
            size_t chunk = static_cast<size_t>(std::min<uint64_t>(stop - at, BUFFER_SIZE));
            if (!read_fd_at(fd, at, buffer, chunk)) {
                store.io_failed |= IO_READ_FAILED;
                return false;
            }
            if (!stream_write_at(target, target_offset + (at - offset), buffer, chunk)) {
                return false;
            }
            at += chunk;
        }
    }
    return true;
}

// Copies logical bytes [offset, offset + count) of stream (a stream of the current slot, read
// as its pieces see it) to the end of the pocket file as a part.
bool copy_into_pocket(FILE* stream, uint64_t offset, uint64_t count) {
    if (!copy_with_buffer(stream, offset, store.pocket_stream, pocket.file_end, count, buffer,
                          BUFFER_SIZE, true)) {
        return false;
    }
    add_part(IN_POCKET_FILE, pocket.file_end, count);
    pocket.file_end += count;
    return true;
}

// A part over bytes of stream that stay as they are; copied instead when no descriptor can be
// had.
bool refer_to(FILE* stream, bool edited, uint64_t offset, uint64_t count) {
    int s = source_of(stream, edited);
    if (s < 0) {
        return copy_into_pocket(stream, offset, count);
    }
    add_part(s, offset, count);
    return true;
}

// Calls visit(part, from, n) for the parts' bytes [offset, offset + count): n bytes from
// position from inside the part. Stops at the first that gives false (and gives false then).
template <typename Visit>
bool for_each_part_in(uint64_t offset, uint64_t count, Visit visit) {
    if (pocket.parts.empty()) {
        Part whole{0, IN_POCKET_FILE, 0, store.pocket_length};
        return count == 0 || visit(whole, offset, count);
    }
    auto it = std::upper_bound(pocket.parts.begin(), pocket.parts.end(), offset,
                               [](uint64_t at, const Part& p) { return at < p.start; });
    if (it != pocket.parts.begin()) {
        --it;
    }
    uint64_t end = offset + count;
    for (; it != pocket.parts.end() && it->start < end; ++it) {
        uint64_t a = std::max(offset, it->start);
        uint64_t b = std::min(end, it->start + it->length);
        if (a < b && !visit(*it, a - it->start, b - a)) {
            return false;
        }
    }
    return true;
}

bool range_in_pocket(uint64_t offset, uint64_t count) {
    return count <= store.pocket_length && offset <= store.pocket_length - count;
}

}  // namespace

void pocket_forget() {
    close_sources();
    pocket.parts.clear();
    pocket.file_end = 0;
}

bool pocket_empty() {
    pocket_forget();
    store.pocket_length = 0;
    FILE* p = store.pocket_stream;
    if (p == nullptr) {
        return true;
    }
    if (fflush(p) != 0) {
        clearerr(p);
    }
    if (ftruncate(fileno(p), 0) != 0) {
        return false;
    }
    rewind(p);
    return true;
}

// The walk over the block's pieces that both the room check and the taking make: refer(stream,
// edited, offset, n) for bytes that stay where they are, copy(stream, offset, n) for bytes the
// pocket file must take.
template <typename Refer, typename Copy>
bool walk_block(uint64_t start, uint64_t count, Refer refer, Copy copy) {
    FileSlot* slot = store.current;
    // The edited file's own bytes are named only while it is as the load saw it.
    bool file_steady = slot->file_stream != nullptr && !slot->file_changed;
    uint64_t o = 0;
    uint64_t done = 0;
    for (Piece* p = count > 0 ? find_piece(start, &o) : nullptr; p != nullptr && done < count;
         p = p->next, o = 0) {
        uint64_t take = std::min(p->length - o, count - done);
        uint64_t at = p->offset + o;
        bool ok = true;
        if (take == 0) {
            continue;
        }
        if (p->stream == slot->insert_stream) {
            ok = refer(p->stream, false, at, take);
        } else if (p->stream == slot->file_stream && file_steady) {
            ok = for_each_written_part(slot->written, slot->written_count, at, at + take,
                                       [&](bool in_work, uint64_t a, uint64_t b) {
                                           return in_work ? copy(p->stream, a, b - a)
                                                          : refer(p->stream, true, a, b - a);
                                       });
        } else {
            ok = copy(p->stream, at, take);
        }
        if (!ok) {
            return false;
        }
        done += take;
    }
    return done == count;
}

uint64_t pocket_room_for(uint64_t start, uint64_t count) {
    uint64_t room = 0;
    bool whole = walk_block(
        start, count, [](FILE*, bool, uint64_t, uint64_t) { return true; },
        [&](FILE* stream, uint64_t offset, uint64_t n) {
            room += stream_data_bytes(stream, offset, n);
            return true;
        });
    return whole ? room : count;
}

bool pocket_take(uint64_t start, uint64_t count) {
    FileSlot* slot = store.current;
    store.io_failed = 0;
    if (store.pocket_stream == nullptr || !pocket_empty()) {
        store.io_failed |= IO_WRITE_FAILED;
        return false;
    }
    if (count > slot->length || start > slot->length - count) {
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    // A file another program changed is told about here, and its bytes are copied.
    if (slot->file_stream != nullptr && !slot->file_changed) {
        (void)check_file_unchanged(false);
    }
    bool ok = walk_block(
                  start, count,
                  [](FILE* stream, bool edited, uint64_t offset, uint64_t n) {
                      return refer_to(stream, edited, offset, n);
                  },
                  [](FILE* stream, uint64_t offset, uint64_t n) {
                      return copy_into_pocket(stream, offset, n);
                  }) &&
              settle_pocket_file();
    if (!ok) {
        // Whatever reached the pocket is not a whole block: it is emptied again (which clears
        // the stream's error indicator, so a write failure is noted first).
        if (ferror(store.pocket_stream)) {
            store.io_failed |= IO_WRITE_FAILED;
        }
        if (store.io_failed == 0) {
            store.io_failed |= IO_READ_FAILED;
        }
        (void)pocket_empty();
        return false;
    }
    store.pocket_length = count;
    return true;
}

bool pocket_read(uint64_t offset, uint8_t* out, size_t count) {
    if (!range_in_pocket(offset, count)) {
        return false;
    }
    uint8_t* at = out;
    return for_each_part_in(offset, count, [&](const Part& part, uint64_t from, uint64_t n) {
        bool ok = false;
        if (part.source == IN_POCKET_FILE) {
            ok = stream_read_at(store.pocket_stream, part.offset + from, at, n);
        } else {
            const Source& s = pocket.sources[static_cast<size_t>(part.source)];
            ok = source_unchanged(s) && read_fd_at(s.fd, part.offset + from, at, n);
        }
        at += n;
        return ok;
    });
}

bool pocket_copy(uint64_t offset, uint64_t count, FILE* target, uint64_t target_offset) {
    if (!range_in_pocket(offset, count) || store.pocket_stream == nullptr) {
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    uint64_t t = target_offset;
    bool lost = false;
    bool ok = for_each_part_in(offset, count, [&](const Part& part, uint64_t from, uint64_t n) {
        bool copied = false;
        if (part.source == IN_POCKET_FILE) {
            copied = copy_keeping_holes(store.pocket_stream, part.offset + from, target, t, n,
                                        buffer, BUFFER_SIZE);
        } else {
            const Source& s = pocket.sources[static_cast<size_t>(part.source)];
            lost = !source_unchanged(s);
            copied = !lost && copy_fd_keeping_holes(s.fd, part.offset + from, n, target, t);
        }
        t += n;
        return copied;
    });
    if (lost) {
        // Another program changed a file the pocket's bytes lay in: they are gone, and the
        // pocket says so by being empty from now on.
        store.io_failed |= IO_READ_FAILED;
        (void)pocket_empty();
    }
    return ok;
}

uint64_t pocket_data_bytes(uint64_t offset, uint64_t count) {
    if (!range_in_pocket(offset, count)) {
        return count;
    }
    uint64_t total = 0;
    (void)for_each_part_in(offset, count, [&](const Part& part, uint64_t from, uint64_t n) {
        int fd = part.source == IN_POCKET_FILE
                     ? fileno(store.pocket_stream)
                     : pocket.sources[static_cast<size_t>(part.source)].fd;
        total += fd_data_bytes(fd, part.offset + from, part.offset + from + n);
        return true;
    });
    return total;
}

bool pocket_keep_before_write(uint64_t device, uint64_t inode) {
    int found = -1;
    for (size_t i = 0; i < pocket.sources.size(); ++i) {
        if (pocket.sources[i].device == device && pocket.sources[i].inode == inode) {
            found = static_cast<int>(i);
        }
    }
    if (found < 0) {
        return true;
    }
    const Source& s = pocket.sources[static_cast<size_t>(found)];
    bool ok = source_unchanged(s);
    for (Part& part : pocket.parts) {
        if (!ok || part.source != found) {
            continue;
        }
        ok = copy_fd_keeping_holes(s.fd, part.offset, part.length, store.pocket_stream,
                                   pocket.file_end);
        part.source = IN_POCKET_FILE;
        part.offset = pocket.file_end;
        pocket.file_end += part.length;
    }
    if (!(ok && settle_pocket_file())) {
        // What the pocket held cannot be kept apart from the file about to be written: an
        // empty pocket rather than one that would give other bytes.
        (void)pocket_empty();
        return false;
    }
    // The descriptor stays open, unused, until the pocket is next emptied.
    return true;
}

bool pocket_keep_before_overwrite(FILE* stream, uint64_t offset, uint64_t count) {
    struct stat st {};
    if (pocket.sources.empty() || count == 0 || stream == nullptr ||
        fstat(fileno(stream), &st) != 0) {
        return true;
    }
    int found = -1;
    for (size_t i = 0; i < pocket.sources.size(); ++i) {
        if (pocket.sources[i].device == st.st_dev && pocket.sources[i].inode == st.st_ino) {
            found = static_cast<int>(i);
        }
    }
    uint64_t end = offset + count;
    auto overlaps = [&](const Part& p) {
        return p.source == found && p.offset < end && offset < p.offset + p.length;
    };
    if (found < 0 || std::none_of(pocket.parts.begin(), pocket.parts.end(), overlaps)) {
        return true;
    }
    // Each part over the range becomes: the bytes before it and after it still named where
    // they are, the bytes inside it copied to the pocket file.
    const Source& s = pocket.sources[static_cast<size_t>(found)];
    std::vector<Part> parts;
    parts.swap(pocket.parts);
    bool ok = true;
    for (const Part& p : parts) {
        if (!overlaps(p)) {
            add_part(p.source, p.offset, p.length);
            continue;
        }
        uint64_t a = std::max(offset, p.offset);
        uint64_t b = std::min(end, p.offset + p.length);
        add_part(found, p.offset, a - p.offset);
        ok = ok && copy_fd_keeping_holes(s.fd, a, b - a, store.pocket_stream, pocket.file_end);
        add_part(IN_POCKET_FILE, pocket.file_end, b - a);
        pocket.file_end += b - a;
        add_part(found, b, p.offset + p.length - b);
    }
    if (!(ok && settle_pocket_file())) {
        (void)pocket_empty();  // never other bytes than it took
        return false;
    }
    return true;
}

bool pocket_names_files() {
    return !pocket.sources.empty();
}

bool pocket_parts_hold_length() {
    uint64_t total = 0;
    for (const Part& part : pocket.parts) {
        if (part.start != total) {
            return false;
        }
        total += part.length;
    }
    return pocket.parts.empty() || total == store.pocket_length;
}
