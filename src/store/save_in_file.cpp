// Saving by writing the new content into the existing file, for the two cases in which a new
// file renamed over the old one will not do:
//
//   SAVE_INTO_FILE  the file has other hard links, another owner that a new file could not
//                   get, or an access list: every name must see the new content and the
//                   file keep what it is. The old content first goes into a full, synced
//                   ".bak" copy (never a link: a link would be the very file rewritten); the
//                   pieces over the file then read that copy, and the new content is written
//                   into the file from offset 0 (what lies at its own place unchanged is left
//                   as it is), the file cut to the new length and synced.
//   SAVE_IN_PLACE   no room for a second file, and the user chose not to keep the old one:
//                   the changes go into the file itself, no ".bak". Pieces of the file that
//                   lie at their own offset are left alone but for their written-back ranges;
//                   pieces that moved are copied first, in an order in which no piece is
//                   read after another one wrote over its bytes (and each piece copied from
//                   the end when it moves toward the end), then the bytes of the insert file
//                   and the written-back ranges. When no such order exists (pieces that swap
//                   places), or a longer file finds no room for its growth, nothing is
//                   written and the save reports the lack of room: everything stays open.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/internal.h"
#include "store/journal.h"
#include "store/store.h"

namespace {

// Most pieces that moved whose order is worked out (the order costs their square).
constexpr size_t MOVED_MAX = 4096;

// A piece of the file that no longer lies at its own offset.
struct Move {
    uint64_t from;  // its offset in the file
    uint64_t to;    // its address in the new content
    uint64_t length;
};

bool overlaps(uint64_t a, uint64_t a_length, uint64_t b, uint64_t b_length) {
    return a < b + b_length && b < a + a_length;
}

// Orders moves so that none writes over bytes that a later one still reads; false when there
// is no such order.
bool order_moves(std::vector<Move>* moves) {
    size_t n = moves->size();
    // needs[i]: how many other moves read bytes that move i writes over, and are not done yet.
    std::vector<size_t> needs(n, 0);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            if (i != j && overlaps((*moves)[i].to, (*moves)[i].length, (*moves)[j].from,
                                   (*moves)[j].length)) {
                ++needs[i];
            }
        }
    }
    std::vector<Move> ordered;
    std::vector<bool> done(n, false);
    for (size_t round = 0; round < n; ++round) {
        size_t pick = n;
        for (size_t i = 0; i < n && pick == n; ++i) {
            if (!done[i] && needs[i] == 0) {
                pick = i;
            }
        }
        if (pick == n) {
            return false;  // a cycle: every move left writes over what another one reads
        }
        done[pick] = true;
        ordered.push_back((*moves)[pick]);
        for (size_t i = 0; i < n; ++i) {
            if (!done[i] && overlaps((*moves)[i].to, (*moves)[i].length, (*moves)[pick].from,
                                     (*moves)[pick].length)) {
                --needs[i];
            }
        }
    }
    *moves = ordered;
    return true;
}

// Copies one move inside the file through the page buffer, from the end when it moves toward
// the end, so that its own bytes are read before they are written over.
bool copy_move(const Move& move, FILE* out) {
    FileSlot* slot = store.current;
    uint64_t chunk_max = store.page_capacity;
    uint64_t left = move.length;
    while (left > 0) {
        uint64_t chunk = left < chunk_max ? left : chunk_max;
        uint64_t at = move.to > move.from ? left - chunk : move.length - left;
        if (read_piece_bytes(slot->file_stream, move.from + at, store.page_buffer,
                             static_cast<size_t>(chunk)) != 1 ||
            stream_write_at(out, move.to + at, store.page_buffer, static_cast<size_t>(chunk)) !=
                1 ||
            fflush(out) != 0) {
            store.io_failed |= IO_WRITE_FAILED;
            return false;
        }
        left -= chunk;
    }
    return true;
}

// Writes the pieces into out at their addresses. With keep_unchanged, a piece of the file at
// its own offset gives only its written-back ranges (the rest is there already); with
// skip_moved, a piece of the file away from its offset gives nothing (copy_move did it).
bool write_pieces_into(FILE* out, bool keep_unchanged, bool skip_moved) {
    FileSlot* slot = store.current;
    uint64_t address = 0;
    for (const Piece* p = slot->pieces; p != nullptr; p = p->next) {
        uint64_t length = p->length;
        bool at_home = p->stream == slot->file_stream && p->offset == address;
        bool moved = p->stream == slot->file_stream && p->offset != address;
        if ((keep_unchanged && at_home) || (skip_moved && moved)) {
            if (at_home) {
                for (uint64_t i = 0; i < slot->written_count; ++i) {
                    uint64_t a =
                        slot->written[i].start > address ? slot->written[i].start : address;
                    uint64_t b = slot->written[i].end < address + length ? slot->written[i].end
                                                                         : address + length;
                    if (a < b && copy_with_buffer(slot->work_stream, a, out, a, b - a,
                                                  store.page_buffer, store.page_capacity) != 1) {
                        return false;
                    }
                }
            }
        } else if (copy_with_buffer(p->stream, p->offset, out, address, length, store.page_buffer,
                                    store.page_capacity) != 1) {
            return false;
        }
        address += length;
    }
    return true;
}

// The moves of the current list (pieces of the file away from their own offset); false when
// there are too many to order.
bool collect_moves(std::vector<Move>* moves) {
    FileSlot* slot = store.current;
    uint64_t address = 0;
    for (const Piece* p = slot->pieces; p != nullptr; p = p->next) {
        if (p->stream == slot->file_stream && p->offset != address && p->length > 0) {
            if (moves->size() == MOVED_MAX) {
                return false;
            }
            moves->push_back(Move{p->offset, address, p->length});
        }
        address += p->length;
    }
    return true;
}

// Makes a full, synced copy of the file open as in under backup (replacing an older one).
int copy_to_backup(int in, const struct stat& old, const char* target, const char* backup) {
    char temp[PATH_MAX];
    int fd = create_beside(target, ".kiv-bak", 0600, temp);
    if (fd < 0) {
        return ERR_WRITE_FAILED;
    }
    (void)fchown(fd, old.st_uid, old.st_gid);  // where allowed
    (void)fchmod(fd, old.st_mode & 07777);
    FILE* source = fdopen(dup(in), "rb");
    FILE* copy = fdopen(fd, "wb");
    int ok = source != nullptr && copy != nullptr &&
             copy_keeping_holes(source, 0, copy, 0, static_cast<uint64_t>(old.st_size),
                                store.page_buffer, store.page_capacity) &&
             fflush(copy) == 0 && ftruncate(fileno(copy), old.st_size) == 0 && stream_sync(copy);
    if (source != nullptr) {
        fclose(source);
    }
    if (copy != nullptr) {
        ok = fclose(copy) == 0 && ok;
    } else {
        close(fd);
    }
    if (!ok || rename(temp, backup) != 0) {
        unlink(temp);
        return (store.io_failed & IO_READ_FAILED) != 0 ? ERR_READ_FAILED : ERR_WRITE_FAILED;
    }
    sync_directory_of(backup);
    return STORE_NO_ERROR;
}

// From now on the pieces over the file read the ".bak" copy: the file itself is rewritten.
int read_from_backup(FileSlot* slot, const char* backup) {
    int fd = open(backup, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    FileStamp stamp;
    int ok = take_stamp(fd, &stamp) && dup3(fd, fileno(slot->file_stream), O_CLOEXEC) >= 0;
    close(fd);
    if (ok) {
        slot->stamp = stamp;
        slot->reading_backup = 1;
    }
    return ok;
}

}  // namespace

int save_into_file(FileSlot* slot, const char* target, bool make_backup) {
    struct stat old;
    if (stat(target, &old) != 0 || !S_ISREG(old.st_mode) || slot->file_stream == nullptr ||
        store.page_buffer == nullptr) {
        return ERR_BAD_NAME;
    }
    // The pieces describe this very file only when the name still names it and it was not
    // rewritten already by an earlier save of this session (then they read the ".bak").
    bool same_file = !slot->reading_backup && old.st_dev == slot->stamp.device &&
                     old.st_ino == slot->stamp.inode;
    int fd = open(target, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return ERR_WRITE_FAILED;
    }
    FILE* out = fdopen(fd, "r+b");
    if (out == nullptr) {
        close(fd);
        return ERR_WRITE_FAILED;
    }

    int error = STORE_NO_ERROR;
    std::vector<Move> moves;
    bool in_place = false;
    if (make_backup) {
        // A rewrite after an earlier failed one keeps the ".bak" it made: it is the old file.
        if (!slot->reading_backup) {
            char backup[PATH_MAX];
            char name_part[NAME_MAX_LEN + 1];
            backup_path_of(target, backup, name_part);
            error = copy_to_backup(fd, old, target, backup);
            if (error == STORE_NO_ERROR && same_file && !read_from_backup(slot, backup)) {
                error = ERR_READ_FAILED;
            }
            if (error == STORE_NO_ERROR && same_file) {
                // The journal must name the ".bak" before the file it named is rewritten
                // (best effort: the save goes on, the journal is tried again later).
                (void)journal_update();
            }
        }
    } else if (same_file) {
        in_place = true;
        uint64_t growth = slot->length > static_cast<uint64_t>(old.st_size)
                              ? slot->length - static_cast<uint64_t>(old.st_size)
                              : 0;
        if (!collect_moves(&moves) || !order_moves(&moves) || disk_free() < growth) {
            error = ERR_NO_DISK_SPACE;  // cannot be done safely: nothing is written
        }
    }

    if (error == STORE_NO_ERROR) {
        store.own_writes = 1;
        bool ok = true;
        for (const Move& move : moves) {
            ok = ok && copy_move(move, out);
        }
        // After a full ".bak" copy the unchanged parts are left as they are too.
        ok = ok && write_pieces_into(out, same_file, in_place);
        ok = ok && fflush(out) == 0 && ftruncate(fd, static_cast<off_t>(slot->length)) == 0 &&
             stream_sync(out);
        store.own_writes = 0;
        if (!ok) {
            error = (store.io_failed & IO_READ_FAILED) != 0 ? ERR_READ_FAILED : ERR_WRITE_FAILED;
        }
    }
    if (fclose(out) != 0 && error == STORE_NO_ERROR) {
        error = ERR_WRITE_FAILED;
    }
    return error;
}
