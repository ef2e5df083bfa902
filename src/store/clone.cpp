// The new file of a save as a clone of the edited file, on file systems that share blocks
// between files (xfs with reflink, btrfs): the clone costs a few updates of the file system's
// maps whatever the size, and only what differs from the edited file is written over it.
//
// The pieces are walked in runs (pieces back to back in one stream):
//   - a run of the edited file at its own offset is right in the clone already, but for the
//     bytes written back over it (the working copy's written ranges), which are copied;
//   - a run of the edited file that moved (an insertion or a deletion before it) shares its
//     blocks again where its old and new offsets lie alike in a block (FICLONERANGE of the
//     whole blocks, the written ranges copied over them), the parts of blocks at its ends
//     copied;
//   - every other run (inserted bytes) is copied.
// What is copied over the clone has its range punched out first, so that the source's holes
// stay holes (the hole-keeping copy leaves them out and finds holes there). Then the length
// is set; the caller syncs the file.
//
// The clone is taken only while the edited file is as loaded (a file changed by another
// program is written whole, its missing bytes as zeros), and only where it saves writing:
// when more than 7/8 of the content would be copied over it anyway (an insertion near the
// start), the one pass writes a fresh file faster than punching out the clone's blocks first.
// Where the file system cannot share (EOPNOTSUPP, EXDEV, EINVAL ...) nothing is written and the
// save makes its one pass.
//
// The room such a save needs is what it writes over the clone (save_room_by_clone): the old
// file stays as the ".bak" sharing every block it did not write.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "store/internal.h"
#include "store/store.h"

namespace {

// The errors with which a file system says that it shares no blocks (or not these).
bool cannot_share(int error) {
    return error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL ||
           error == ENOSYS || error == EPERM || error == ETXTBSY || error == EBADF;
}

// An error that tells of a failing disk or system (EIO ...), not of a full one.
bool io_fault(int error) {
    return io_errno(error) && error != ENOSPC && error != EDQUOT;
}

// Looks at the edited file of the current slot (its stat to st): false when it cannot be
// looked at (IO_READ_FAILED set) or there is none.
bool look_at_source(struct stat* st) {
    const FileSlot* slot = store.current;
    if (slot->file_stream == nullptr) {
        return false;
    }
    if (fstat(fileno(slot->file_stream), st) != 0) {
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    return true;
}

// Whether a clone of the edited file (st) is the content its pieces read: it is as loaded
// (its size and time are the load's, no change was seen) and not empty.
bool clone_is_content(const struct stat& st) {
    const FileSlot* slot = store.current;
    return !slot->file_changed && !store.zero_missing && st.st_size > 0 &&
           st.st_size == slot->stamp.size && st.st_mtim.tv_sec == slot->stamp.mtime_sec &&
           st.st_mtim.tv_nsec == slot->stamp.mtime_nsec;
}

// The block in which a file system shares (the edited file's preferred I/O size, at least a
// page's 4 KiB: a clone of whole blocks of it is whole blocks of the file system).
uint64_t share_block(const struct stat& st) {
    return st.st_blksize >= 4096 ? static_cast<uint64_t>(st.st_blksize) : 4096;
}

// Writing over the clone.
struct OverClone {
    FILE* target;
    int out;            // its descriptor
    int in;             // the edited file's
    uint64_t old_size;  // the clone's size as taken: past it there is nothing to punch
    uint64_t block;
    uint8_t* buffer;
    size_t buffer_size;
};

// Makes [at, at + count) of the clone a hole (or zeros where it cannot punch) before a
// hole-keeping copy writes there.
bool punch(const OverClone& over, uint64_t at, uint64_t count) {
    uint64_t end = at + count < over.old_size ? at + count : over.old_size;
    if (at >= end) {
        return true;
    }
    if (fflush(over.target) != 0) {
        note_write_failure(errno);
        return false;
    }
    if (fallocate(over.out, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                  static_cast<off_t>(end - at)) == 0) {
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        note_write_failure(errno);
        return false;
    }
    return write_zeros(over.target, at, end - at);
}

// Copies count bytes of stream at offset over the clone at t, holes kept.
bool copy_over(const OverClone& over, FILE* stream, uint64_t offset, uint64_t t, uint64_t count) {
    return count == 0 ||
           (punch(over, t, count) && copy_with_buffer(stream, offset, over.target, t, count,
                                                      over.buffer, over.buffer_size, true));
}

// The bytes written back over the edited file's [offset, offset + count), copied over the
// clone where that range lies now (at t).
bool copy_written_over(const OverClone& over, uint64_t offset, uint64_t t, uint64_t count) {
    return for_each_written_in(store.current, offset, offset + count, [&](uint64_t a, uint64_t b) {
        return copy_work_bytes(a, over.target, t + (a - offset), b - a, over.buffer,
                               over.buffer_size);
    });
}

// A run of the edited file's bytes [offset, offset + count) that now lies at t: its whole
// blocks shared where the offsets lie alike in a block, the rest copied.
bool share_moved(const OverClone& over, uint64_t offset, uint64_t t, uint64_t count) {
    FILE* file = store.current->file_stream;
    uint64_t b = over.block;
    uint64_t first = (t + b - 1) / b * b;  // the first and the last whole block's edges
    uint64_t last = (t + count) / b * b;
    if (offset % b != t % b || last <= first) {
        return copy_over(over, file, offset, t, count);
    }
    if (!copy_over(over, file, offset, t, first - t)) {
        return false;
    }
    uint64_t from = offset + (first - t);
    if (fflush(over.target) != 0) {
        note_write_failure(errno);
        return false;
    }
    file_clone_range range{over.in, from, last - first, first};
    if (ioctl(over.out, FICLONERANGE, &range) == 0) {
        if (!copy_written_over(over, from, first, last - first)) {
            return false;
        }
    } else if (!cannot_share(errno)) {
        note_write_failure(errno);
        return false;
    } else if (!copy_over(over, file, from, first, last - first)) {
        return false;
    }
    return copy_over(over, file, offset + (last - t), last, t + count - last);
}

// What a save by a clone writes over it: every byte copied, and two blocks at the ends of
// each copy (a block written into is the file's own from then on, no longer shared). A run
// moved by whole blocks counts only its two end blocks.
uint64_t bytes_over_clone(uint64_t block) {
    const FileSlot* slot = store.current;
    uint64_t bytes = 0;
    (void)for_each_piece_run(slot, [&](FILE* stream, uint64_t offset, uint64_t t, uint64_t count) {
        if (stream == slot->file_stream && offset != t && offset % block == t % block) {
            bytes = saturating_add(bytes, (count < 2 * block ? count : 0) + 2 * block);
            return true;
        }
        if (stream != slot->file_stream || offset != t) {
            bytes = saturating_add(bytes, saturating_add(count, 2 * block));
            return true;
        }
        return for_each_written_in(slot, offset, offset + count, [&](uint64_t a, uint64_t b) {
            bytes = saturating_add(bytes, saturating_add(b - a, 2 * block));
            return true;
        });
    });
    return bytes;
}

// Whether a clone saves writing: not when nearly every byte would be copied over it anyway.
bool clone_worth_it(uint64_t bytes_over) {
    return bytes_over / 7 * 8 <= store.current->length;
}

}  // namespace

uint64_t save_room_by_clone(const char* target, uint64_t bound) {
    const FileSlot* slot = store.current;
    struct stat st;
    if (!look_at_source(&st) || !clone_is_content(st)) {
        return bound;
    }
    // Whether the folder's file system shares the file's blocks: the first block cloned into
    // an unnamed file there, gone with its descriptor. A file system that cannot (or has no
    // room even for that) gets the whole bound; an I/O error on the way fails the save.
    int folder = open_folder_of(target);
    if (folder < 0) {
        if (io_fault(errno)) {
            store.io_failed |= IO_READ_FAILED;
        }
        return bound;
    }
    int probe = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    int error = errno;
    close(folder);
    if (probe < 0) {
        if (io_fault(error)) {
            store.io_failed |= IO_WRITE_FAILED;
        }
        return bound;
    }
    auto size = static_cast<uint64_t>(st.st_size);
    uint64_t block = share_block(st);
    file_clone_range range{fileno(slot->file_stream), 0, size < block ? size : block, 0};
    bool shared = ioctl(probe, FICLONERANGE, &range) == 0;
    error = errno;
    close(probe);
    if (!shared) {
        if (!cannot_share(error) && io_fault(error)) {
            store.io_failed |= IO_WRITE_FAILED;
        }
        return bound;
    }
    uint64_t need = bytes_over_clone(block);
    return clone_worth_it(need) && need < bound ? need : bound;
}

CloneResult write_by_clone(FILE* target, uint8_t* buffer, size_t buffer_size) {
    FileSlot* slot = store.current;
    struct stat st;
    if (!look_at_source(&st)) {
        return slot->file_stream == nullptr ? CLONE_NOT_SHARED : CLONE_FAILED;
    }
    uint64_t block = share_block(st);
    if (!clone_is_content(st) || !clone_worth_it(bytes_over_clone(block))) {
        return CLONE_NOT_SHARED;
    }
    int in = fileno(slot->file_stream);
    int out = fileno(target);
    if (ioctl(out, FICLONE, in) != 0) {
        if (cannot_share(errno)) {
            return CLONE_NOT_SHARED;
        }
        note_write_failure(errno);
        return CLONE_FAILED;
    }
    OverClone over{target, out, in, static_cast<uint64_t>(st.st_size), block, buffer, buffer_size};
    uint64_t length = 0;
    write_behind_begin(target);
    bool ok =
        for_each_piece_run(slot, [&](FILE* stream, uint64_t offset, uint64_t t, uint64_t count) {
            length = t + count;
            if (stream != slot->file_stream) {
                return copy_over(over, stream, offset, t, count);
            }
            return offset == t ? copy_written_over(over, offset, t, count)
                               : share_moved(over, offset, t, count);
        });
    write_behind_end();
    if (ok && (fflush(target) != 0 || ftruncate(out, static_cast<off_t>(length)) != 0)) {
        note_write_failure(errno);
        ok = false;
    }
    return ok ? CLONE_DONE : CLONE_FAILED;
}
