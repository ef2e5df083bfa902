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
//                   The writes go in phases, each recorded in the journal first
//                   (in_place.cpp), so that a kill at any moment is finished at the next
//                   start; the journal's reserve takes the first record (where the disk has
//                   no room even for that, the journal goes and the writes are unrecorded, as
//                   they are while bytes are held in memory, which no record can name).
//                   Before the first byte is overwritten the whole final extent is reserved
//                   (reserve_final_extent), so that no write can fail for lack of room. When
//                   an I/O error still stops the writes part-way, the moved pieces are made
//                   to read their bytes where they are whole (repair_after_failure): the
//                   content stays what it was, and the next save writes it all again.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/history.h"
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
    Piece* piece;
};

// How far the writes of a save into the file itself got, so that a failure part-way can
// make the pieces read what is still whole (repair_after_failure).
struct Progress {
    size_t moves_done;      // moves complete at their new place
    uint64_t move_done;     // bytes of the next move complete at their new place
    bool chunk_held;        // the page buffer holds the chunk of it whose write failed ...
    uint64_t chunk_length;  // ... of this many bytes, next to the part done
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

// Writes the pieces into out at their addresses. With keep_unchanged, a piece of the file at
// its own offset gives only its written-back ranges (the rest is there already).
bool write_pieces_into(FILE* out, bool keep_unchanged) {
    FileSlot* slot = store.current;
    uint64_t address = 0;
    for (const Piece* p = slot->pieces; p != nullptr; p = p->next) {
        uint64_t length = p->length;
        bool at_home = p->stream == slot->file_stream && p->offset == address;
        if (keep_unchanged && at_home) {
            if (!for_each_written_in(slot, address, address + length, [&](uint64_t a, uint64_t b) {
                    return copy_with_buffer(slot->work_stream, a, out, a, b - a, store.page_buffer,
                                            store.page_capacity);
                })) {
                return false;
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
            moves->push_back(Move{p->offset, address, p->length, const_cast<Piece*>(p)});
        }
        address += p->length;
    }
    return true;
}

// Calls part(start, end) for every range of addresses a save into the file itself writes: the
// moved pieces, the inserted bytes and the written-back ranges of the pieces at their own
// offset. Stops at the first part that gives false (and gives false then).
template <typename Part>
bool for_each_range_written_in_place(Part part) {
    FileSlot* slot = store.current;
    uint64_t address = 0;
    for (const Piece* p = slot->pieces; p != nullptr; p = p->next) {
        if (p->stream != slot->file_stream || p->offset != address) {
            if (p->length > 0 && !part(address, address + p->length)) {
                return false;
            }
        } else {
            if (!for_each_written_in(slot, address, address + p->length, part)) {
                return false;
            }
        }
        address += p->length;
    }
    return true;
}

// The bytes a save into the file itself writes.
uint64_t bytes_written_in_place() {
    uint64_t total = 0;
    (void)for_each_range_written_in_place([&](uint64_t a, uint64_t b) {
        total += b - a;
        return true;
    });
    return total;
}

// Makes sure that no write of a save into the file itself can fail for lack of room, before
// anything is overwritten: the blocks of every range the save writes are allocated (the
// holes the writes would land in filled, the growth reserved beyond the end; the size itself
// is set by the final cut). The holes nothing is written into stay holes, so a sparse file on
// a full disk still takes an overwrite of its data. The fake write budget of the tests stands for
// the disk's room: it must cover every byte the save writes. Where the file system cannot reserve,
// only a file that neither grows nor has holes is written (its blocks are all there).
bool reserve_final_extent(int fd, const struct stat& old, uint64_t length, uint64_t writes) {
    if (store.fake_write_budget >= 0 && static_cast<uint64_t>(store.fake_write_budget) < writes) {
        return false;
    }
    if (length == 0 || for_each_range_written_in_place([&](uint64_t a, uint64_t b) {
            return fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(a),
                             static_cast<off_t>(b - a)) == 0;
        })) {
        return true;
    }
    bool unsupported = errno == EOPNOTSUPP || errno == ENOSYS;
    bool no_holes =
        static_cast<uint64_t>(old.st_blocks) * 512 >= static_cast<uint64_t>(old.st_size);
    return unsupported && length <= static_cast<uint64_t>(old.st_size) && no_holes;
}

// The plan's writes of the file offsets [offset, offset + length) to the addresses from to on,
// part by part as their bytes lie on the disk (the file's own, the written-back ones in the
// working copy, those set aside into the insert file), in the order of the copy (from the end
// when backward). Bytes held in memory for lack of room are taken as they are (*unnamed set:
// no record can be written then). False when they cannot be read.
bool plan_file_parts(uint64_t offset, uint64_t length, uint64_t to, uint32_t move, bool backward,
                     std::vector<PlanWrite>* plan, bool* unnamed) {
    const FileSlot* slot = store.current;
    size_t first = plan->size();
    auto add = [&](uint64_t at, uint8_t source, uint64_t from, uint64_t count) {
        plan->push_back(
            PlanWrite{JournalInPlaceWrite{at, {}, source, from, count}, move, backward});
    };
    bool ok = for_each_written_part(
        slot->written, slot->written_count, offset, offset + length,
        [&](bool in_work, uint64_t a, uint64_t b) {
            uint64_t at = to + (a - offset);
            if (!in_work) {
                add(at, IN_PLACE_FILE, a, b - a);
                return true;
            }
            std::vector<StoredPart> parts;
            if (!file_piece_parts(a, b - a, &parts)) {
                std::vector<uint8_t> bytes(static_cast<size_t>(b - a));
                if (!read_work_bytes(a, bytes.data(), bytes.size())) {
                    return false;
                }
                plan->push_back(
                    PlanWrite{JournalInPlaceWrite{at, std::move(bytes)}, move, backward});
                *unnamed = true;
                return true;
            }
            for (const StoredPart& part : parts) {
                if (part.length > 0) {
                    add(at, part.stream == STREAM_INSERT ? IN_PLACE_INSERT : IN_PLACE_WORK,
                        part.offset, part.length);
                }
                at += part.length;
            }
            return true;
        });
    if (backward) {
        std::reverse(plan->begin() + static_cast<long>(first), plan->end());
    }
    return ok;
}

// The writes of a save into the file itself, in order: the moves (moves, ordered), then the
// inserted bytes and the written-back ranges of the pieces at their own offset. *unnamed is set
// when some bytes lie where no record can name them. False when a piece lies in a stream no
// plan can name, or bytes held in memory cannot be read.
bool plan_in_place(const std::vector<Move>& moves, std::vector<PlanWrite>* plan, bool* unnamed) {
    FileSlot* slot = store.current;
    for (size_t i = 0; i < moves.size(); ++i) {
        const Move& m = moves[i];
        if (!plan_file_parts(m.from, m.length, m.to, static_cast<uint32_t>(i), m.to > m.from, plan,
                             unnamed)) {
            return false;
        }
    }
    uint64_t address = 0;
    for (const Piece* p = slot->pieces; p != nullptr; p = p->next) {
        int id = piece_stream_id(slot, p->stream);
        bool ok = true;
        if (id == STREAM_FILE && p->offset == address) {
            ok = for_each_written_in(
                slot, address, address + p->length, [&](uint64_t a, uint64_t b) {
                    return plan_file_parts(a, b - a, a, NOT_A_MOVE, false, plan, unnamed);
                });
        } else if ((id == STREAM_INSERT || id == STREAM_WORK) && p->length > 0) {
            uint8_t source = id == STREAM_INSERT ? IN_PLACE_INSERT : IN_PLACE_WORK;
            plan->push_back(PlanWrite{
                JournalInPlaceWrite{address, {}, source, p->offset, p->length}, NOT_A_MOVE, false});
        } else {
            ok = id == STREAM_FILE || p->length == 0;  // (a moved piece: one of the moves)
        }
        if (!ok) {
            return false;
        }
        address += p->length;
    }
    return true;
}

// Room a journal takes beyond its bytes (the file system's blocks).
constexpr uint64_t JOURNAL_SLACK = 8192;

// The bytes a phase of the save may hold in its record: what the room left beside the growth
// takes for two journals with the record (the next one is written before the last one goes),
// at most the budget, at least the smallest phase (the room the figure tells may not be all
// there is: the record itself finds out, and without it nothing is written).
uint64_t phase_budget(const std::vector<PlanWrite>& plan, uint64_t room) {
    std::vector<JournalInPlaceWrite> writes;
    writes.reserve(plan.size());
    for (const PlanWrite& e : plan) {
        writes.push_back(e.write);
    }
    // (The rest of the journal, its piece list above all, about as long as the record's writes.)
    uint64_t journal = 2 * in_place_record_bytes(writes) + JOURNAL_SLACK;
    uint64_t spare = room / 2 > journal ? room / 2 - journal : 0;
    return std::min(std::max(spare, IN_PLACE_PHASE_MIN), in_place_phase_budget);
}

// How far the moves got when a run of the plan stopped, for the repair.
Progress progress_of(const std::vector<PlanWrite>& plan, size_t move_count,
                     const InPlaceStop& stop) {
    Progress progress = {move_count, 0, false, 0};
    size_t k = stop.writes_done;
    if (k >= plan.size() || plan[k].move == NOT_A_MOVE) {
        return progress;
    }
    uint32_t m = plan[k].move;
    progress.moves_done = m;
    for (size_t j = 0; j < k; ++j) {
        if (plan[j].move == m) {
            const JournalInPlaceWrite& w = plan[j].write;
            progress.move_done += w.source == IN_PLACE_BYTES ? w.bytes.size() : w.length;
        }
    }
    progress.move_done += stop.done;
    progress.chunk_held = stop.chunk_held;
    progress.chunk_length = stop.chunk.size();
    return progress;
}

// Makes a full, synced copy of the file open as in under backup (replacing an older one).
// *reader receives a read-only descriptor of the copy itself, taken before it gets its name
// (-1 where the system gives none): the pieces are moved to it, never to whatever the name
// holds later.
[[nodiscard]] ErrorCode copy_to_backup(int in, const struct stat& old, const char* target,
                                       const char* backup, int* reader) {
    *reader = -1;
    char temp[PATH_MAX];
    int fd = create_beside(target, ".kiv-bak", 0600, temp);
    if (fd < 0) {
        return ERR_WRITE_FAILED;
    }
    // The owner where the user may give it (a refusal keeps the user's own), the bits always;
    // any other failure is a failure of the save.
    bool kept = (fchown(fd, old.st_uid, old.st_gid) == 0 || errno == EPERM) &&
                fchmod(fd, old.st_mode & 07777) == 0;
    if (!kept) {
        close(fd);
        unlink(temp);
        return ERR_WRITE_FAILED;
    }
    FILE* source = fdopen(dup(in), "rb");
    FILE* copy = fdopen(fd, "wb");
    int ok = source != nullptr && copy != nullptr &&
             copy_keeping_holes(source, 0, copy, 0, static_cast<uint64_t>(old.st_size),
                                store.page_buffer, store.page_capacity) &&
             fflush(copy) == 0 && ftruncate(fileno(copy), old.st_size) == 0 && stream_sync(copy);
    if (ok) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        *reader = open(self, O_RDONLY | O_CLOEXEC);
        ok = *reader >= 0;  // (an I/O error here fails the save as any other)
        if (ok) {
            // Locked on this descriptor too, so that the copy is never taken for a leftover
            // of a run that is gone between its closing and its rename.
            (void)flock(*reader, LOCK_SH | LOCK_NB);
        }
    }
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
        if (*reader >= 0) {
            close(*reader);
            *reader = -1;
        }
        return io_error_code();
    }
    // The file is rewritten only once its copy is surely on the disk under the backup's name.
    return sync_directory_of(backup) ? STORE_NO_ERROR : ERR_WRITE_FAILED;
}

// From now on the pieces over the file read the ".bak" copy: the file itself is rewritten.
// reader is the copy's own descriptor (copy_to_backup, closed here); without one the name is
// opened (never through a link).
int read_from_backup(FileSlot* slot, const char* backup, int reader) {
    int fd = reader >= 0 ? reader : open(backup, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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

// The written ranges over [at, at + length), a part of a moved piece now complete at its new
// place at, get the bytes the file holds there: a piece read from that place then sees them
// (the working copy's old bytes there stood for file bytes that every reader has left).
bool take_from_new_place(int fd, uint64_t at, uint64_t length) {
    FileSlot* slot = store.current;
    std::vector<uint8_t> buffer(store.page_capacity);
    bool ok = for_each_written_in(slot, at, at + length, [&](uint64_t a, uint64_t b) {
        while (a < b) {
            size_t n = b - a < buffer.size() ? b - a : buffer.size();
            if (pread(fd, buffer.data(), n, static_cast<off_t>(a)) != static_cast<ssize_t>(n) ||
                !write_work_bytes(a, buffer.data(), n)) {
                return false;
            }
            a += n;
        }
        return true;
    });
    return ok && fflush(slot->work_stream) == 0;
}

// After a write that failed part-way, the moved pieces whose old place may have been written
// over read their bytes where they are whole again: a complete move at its new place, the
// move that failed split into its part done (new place), the chunk that failed (chunk, appended
// to the insert file) and the rest (old place, untouched). The pieces at their
// own offset, the insert pieces and the moves not begun read what they always read. The undo
// history names the old pieces, so it goes. False when the repair itself failed. The caller
// takes the file's new stamp and updates the journal once the file is closed.
bool repair_after_failure(const std::vector<Move>& moves, const Progress& progress,
                          const uint8_t* chunk, int fd) {
    FileSlot* slot = store.current;
    const Move* m =
        progress.moves_done < moves.size() && (progress.move_done > 0 || progress.chunk_held)
            ? &moves[progress.moves_done]
            : nullptr;
    uint64_t done = m != nullptr ? progress.move_done : 0;
    uint64_t held = m != nullptr && progress.chunk_held ? progress.chunk_length : 0;
    uint64_t rest = m != nullptr ? m->length - done - held : 0;
    bool toward_end = m != nullptr && m->to > m->from;
    uint64_t held_offset = slot->insert_end;
    // What can fail comes first; the pieces change only when all of it went through.
    if (held > 0 && (stream_write_at(slot->insert_stream, held_offset, chunk, held) != 1 ||
                     fflush(slot->insert_stream) != 0)) {
        return false;
    }
    for (size_t i = 0; i < progress.moves_done; ++i) {
        if (!take_from_new_place(fd, moves[i].to, moves[i].length)) {
            return false;
        }
    }
    uint64_t done_at = toward_end ? m->to + rest + held : (m != nullptr ? m->to : 0);
    if (done > 0 && !take_from_new_place(fd, done_at, done)) {
        return false;
    }
    // The interrupted move's piece becomes up to three (the bytes left at the old place, those
    // held in the insert file, those moved already), in order, through the list's one swap.
    struct Part {
        FILE* stream;
        uint64_t offset;
        uint64_t length;
    };
    Part parts[3] = {};
    if (m != nullptr) {
        parts[0] = Part{slot->file_stream, m->from, rest};
        parts[1] = Part{slot->insert_stream, held_offset, held};
        parts[2] = Part{slot->file_stream, done_at, done};
        if (!toward_end) {
            parts[0] = Part{slot->file_stream, done_at, done};
            parts[2] = Part{slot->file_stream, m->from + done + held, rest};
        }
    }
    Piece* fresh[3] = {nullptr, nullptr, nullptr};
    int used = 0;
    for (const Part& part : parts) {
        if (m == nullptr || (part.length == 0 && !(used == 0 && &part == &parts[2]))) {
            continue;  // a move of no bytes keeps one empty piece
        }
        fresh[used] = new_piece();
        if (fresh[used] == nullptr) {
            for (Piece* q : fresh) {
                free(q);
            }
            return false;
        }
        *fresh[used] = Piece{part.stream, part.offset, part.length, nullptr};
        if (used > 0) {
            fresh[used - 1]->next = fresh[used];
        }
        ++used;
    }
    history_clear();
    for (size_t i = 0; i < progress.moves_done; ++i) {
        moves[i].piece->offset = moves[i].to;  // the index holds no offsets: it stays valid
    }
    if (m != nullptr) {
        Piece* before = index_before(slot, m->piece);
        Piece** link = before != nullptr ? &before->next : &slot->pieces;
        swap_span(slot, link, m->piece, m->piece, fresh[0], fresh[used - 1], m->piece->next);
        free(m->piece);
        slot->insert_end = held_offset + held;
    }
    return true;
}

}  // namespace

// Tests: bytes a save into the file itself may write before its writes fail as on a broken
// disk (after the room was reserved); -1 = no such failure.
int64_t in_file_write_failure_at = -1;

ErrorCode save_into_file(const char* target, SaveWay way) {
    // The save moves what the pieces read (to the ".bak", moved pieces to their new offsets,
    // the written ranges): it counts as a change of the content's place however it ends, so
    // that the journal's figures never take the content for the one journaled before it.
    struct CountsAsChange {
        CountsAsChange() {
            ++store.content_changes;
        }
        ~CountsAsChange() {
            ++store.content_changes;
        }
        CountsAsChange(const CountsAsChange&) = delete;
        CountsAsChange& operator=(const CountsAsChange&) = delete;
    } counts_as_change;
    FileSlot* slot = store.current;
    struct stat old;
    if (stat(target, &old) != 0 || !S_ISREG(old.st_mode) || slot->file_stream == nullptr ||
        store.page_buffer == nullptr) {
        return ERR_BAD_NAME;
    }
    // The pocket's parts in this file, or in the insert file that a save without room may
    // reuse, are copied out first: the pocket keeps the bytes it took.
    if (pocket_names_files()) {
        struct stat inserted {};
        bool kept = pocket_keep_before_write(old.st_dev, old.st_ino) &&
                    (slot->insert_stream == nullptr ||
                     (fstat(fileno(slot->insert_stream), &inserted) == 0 &&
                      pocket_keep_before_write(inserted.st_dev, inserted.st_ino)));
        if (!kept) {
            (void)pocket_empty();  // never other bytes than it took; the save goes on
            store.io_failed = 0;
        }
    }
    // The pieces describe this very file only when the name still names it and it was not
    // rewritten already by an earlier save of this session (then they read the ".bak").
    bool same_file = !slot->reading_backup && old.st_dev == slot->stamp.device &&
                     old.st_ino == slot->stamp.inode;
    // Opened without following a link, and the very file looked at above: the content never
    // goes into a file that took the name's place meanwhile.
    int fd = open(target, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (fd >= 0 &&
        (fstat(fd, &opened) != 0 || opened.st_dev != old.st_dev || opened.st_ino != old.st_ino)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        return ERR_WRITE_FAILED;
    }
    FILE* out = fdopen(fd, "r+b");
    if (out == nullptr) {
        close(fd);
        return ERR_WRITE_FAILED;
    }

    ErrorCode error = STORE_NO_ERROR;
    bool repaired = false;
    // A save into the file itself stopped after it touched the file, the pieces reading whole
    // bytes: the file's new stamp is taken and the journal updated without the record.
    bool rewritten = false;
    std::vector<Move> moves;
    std::vector<PlanWrite> plan;
    uint64_t phase_bytes = 0;
    bool unnamed = false;
    bool in_place = false;
    if (way == SAVE_INTO_FILE) {
        // A rewrite after an earlier failed one keeps the ".bak" it made: it is the old file.
        if (!slot->reading_backup) {
            char backup[PATH_MAX];
            char name_part[NAME_MAX_LEN + 1];
            backup_path_of(target, backup, name_part);
            int reader = -1;
            error = copy_to_backup(fd, old, target, backup, &reader);
            if (error == STORE_NO_ERROR && same_file && !read_from_backup(slot, backup, reader)) {
                error = ERR_READ_FAILED;
            } else if (reader >= 0 && !(error == STORE_NO_ERROR && same_file)) {
                close(reader);  // the pieces do not read this file: nothing moves to the copy
            }
            if (error == STORE_NO_ERROR && same_file && !journal_update()) {
                // The journal must name the ".bak" before the file it named is rewritten:
                // a crash part-way would otherwise find neither the old file it names nor
                // the edits. Nothing is written; the pieces read the whole ".bak" now.
                error = ERR_WRITE_FAILED;
            }
        }
    } else if (same_file) {
        in_place = true;
        uint64_t growth = slot->length > static_cast<uint64_t>(old.st_size)
                              ? slot->length - static_cast<uint64_t>(old.st_size)
                              : 0;
        // Bytes held in memory for lack of room go to the insert file first where they can (a
        // record names only bytes on the disk); those left in memory make the save unrecorded:
        // no journal can describe the content while they are there (the user was told so).
        uint64_t room = save_room_free(target);
        (void)settle_aside();
        if (!collect_moves(&moves) || !order_moves(&moves) || room < growth ||
            !plan_in_place(moves, &plan, &unnamed)) {
            error = ERR_NO_DISK_SPACE;  // cannot be done safely: nothing is written
        } else if (fflush(slot->work_stream) != 0 || fflush(slot->insert_stream) != 0) {
            error = ERR_WRITE_FAILED;  // the writes read those files by their descriptors
        } else {
            phase_bytes = phase_budget(plan, room - growth);
        }
    }

    // Set when the writes go into a file the pieces do not read (they read the ".bak"): a
    // descriptor of it, kept past the stream's close, to see what the writes left there.
    int written = -1;
    if (error == STORE_NO_ERROR) {
        written = slot->reading_backup ? dup(fd) : -1;
        store.own_writes = 1;
        int64_t budget = store.fake_write_budget;
        if (in_file_write_failure_at >= 0) {
            store.fake_write_budget = in_file_write_failure_at;
        }
        bool ok = true;
        Progress progress = {moves.size(), 0, false, 0};
        InPlaceStop stop;
        if (in_place) {
            // Phase by phase, each recorded first (in_place.cpp). The first record comes before
            // the reservation of the final extent too: that changes the file's time, which a
            // journal without the record would take for another program's.
            bool first = true;
            bool recording = !unnamed;
            int record_error = 0;
            auto record = [&](const std::vector<JournalInPlaceWrite>& writes, uint32_t phase) {
                journal_in_place = JournalInPlace{true,
                                                  static_cast<uint64_t>(old.st_dev),
                                                  static_cast<uint64_t>(old.st_ino),
                                                  slot->length,
                                                  writes,
                                                  phase};
                if (recording && !journal_update()) {
                    // A disk without room even for the record (the journal's reserve had none
                    // left, or it could not be reserved: the user was told then): the journal
                    // goes, as it would no longer give the content once the writes go on, and
                    // the save is written unrecorded, as it must be written at all (the next
                    // update writes a journal again where it can). Any other failure stops it
                    // before its first write.
                    int failure = errno;
                    journal_in_place = JournalInPlace();
                    if (failure != ENOSPC || !journal_drop_stale(false)) {
                        record_error = failure != 0 ? failure : EIO;
                        return false;
                    }
                    recording = false;
                }
                if (!recording) {
                    journal_in_place = JournalInPlace();
                }
                if (first) {
                    // The journal's reserve took the first record, and the update reserved room
                    // for the next; the growth comes after them. Where it finds no room, the
                    // reserve goes to it (a later record may then find the disk full, and the
                    // save stops there, its record on the disk).
                    first = false;
                    int64_t charged = store.fake_write_budget;
                    store.fake_write_budget = budget;
                    uint64_t writes_total = bytes_written_in_place();
                    bool reserved = reserve_final_extent(fd, old, slot->length, writes_total);
                    if (!reserved && errno == ENOSPC) {
                        journal_release_reserve();
                        reserved = reserve_final_extent(fd, old, slot->length, writes_total);
                    }
                    store.fake_write_budget = charged;
                    if (!reserved) {
                        record_error = ENOSPC;
                        return false;
                    }
                }
                return true;
            };
            InPlaceFiles files = {fd, fileno(slot->file_stream), fileno(slot->work_stream),
                                  fileno(slot->insert_stream)};
            ok = run_in_place_plan(&plan, files, 0, phase_bytes, record, &stop);

            progress = progress_of(plan, moves.size(), stop);
            if (!ok && record_error != 0) {
                // The disk took no record: no write is made without one.
                store.io_failed |= record_error == ENOSPC ? IO_NO_ROOM : IO_WRITE_FAILED;
            }
        } else {
            // After a full ".bak" copy the unchanged parts are left as they are too.
            ok = write_pieces_into(out, same_file);
        }
        ok = ok && fflush(out) == 0 && ftruncate(fd, static_cast<off_t>(slot->length)) == 0 &&
             stream_sync(out);
        if (in_file_write_failure_at >= 0) {
            store.fake_write_budget = budget;
        }
        bool moves_written =
            progress.moves_done > 0 || progress.move_done > 0 || progress.chunk_held;
        if (!ok) {
            bool nothing_written = stop.writes_done == 0 && stop.done == 0 && !stop.chunk_held;
            error = in_place && nothing_written && (store.io_failed & IO_NO_ROOM) != 0
                        ? ERR_NO_DISK_SPACE
                        : io_error_code();
            // What was written of the moves must not change what the pieces read.
            if (moves_written) {
                repaired = repair_after_failure(moves, progress, stop.chunk.data(), fd);
            }
        }
        store.own_writes = 0;
        // Done, or failed with the pieces reading whole bytes: the journal's record of the
        // writes goes with the next update. A failed repair keeps it: the pieces may read
        // bytes written over, and the record still gives the content the save wrote.
        if (ok || repaired || !moves_written) {
            journal_in_place = JournalInPlace();
            rewritten = in_place && !ok;
        }
    }
    if (fclose(out) != 0 && error == STORE_NO_ERROR) {
        error = ERR_WRITE_FAILED;
    }
    if (written >= 0) {
        // The file under the name is as this save left it, whole or (after a failure) part
        // rewritten: the next save compares the name with that, so that these writes are
        // never taken for another program's change. Without a stamp the last save's stays,
        // and the next save asks before it writes, which loses nothing.
        (void)take_stamp(written, &slot->saved_stamp);
        close(written);
    }
    if (repaired || rewritten) {
        // The file's new size and time are this save's own: no other program changed it.
        // Without a new stamp the old one stays: the next read tells of a change, and the
        // save asks before it writes, which loses nothing.
        (void)take_stamp(fileno(slot->file_stream), &slot->stamp);
        (void)journal_update();  // one that failed is tried again at a later wait
    }
    return error;
}
