// What the store's files share among themselves and nobody else calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "store/store.h"

// The steps of loading and saving give an ErrorCode (store.h): STORE_NO_ERROR when nothing
// went wrong, STORE_DECLINED for a save the user declined, otherwise the show_error code.

// A zeroed piece from the heap, or null when none can be had; the caller fills it.
Piece* new_piece();
// Frees the current slot's whole list.
void free_pieces();
// Called by everything that links, unlinks or resizes pieces: the piece index is rebuilt
// from the list at its next use (swap_span keeps it valid instead).
void pieces_changed();

// Gives the slot's content its length and the line count that goes with it (the one place
// line_count is set: ceil((length + 1) / 16), the line after the last byte included).
void set_content_length(FileSlot* slot, uint64_t length);

// The one walk over written ranges (sorted, disjoint; count of them at ranges): calls
// part(in_work, a, b) for the consecutive parts [a, b) of [start, end), in_work for those
// inside a range (the working copy holds their bytes), false for those between. Stops at the
// first part that gives false (and gives false then).
template <typename Part>
bool for_each_written_part(const WrittenRange* ranges, size_t count, uint64_t start, uint64_t end,
                           Part part) {
    size_t i = 0;
    size_t high = count;
    while (i < high) {  // the first range that ends after start
        size_t mid = i + (high - i) / 2;
        if (ranges[mid].end <= start) {
            i = mid + 1;
        } else {
            high = mid;
        }
    }
    uint64_t at = start;
    while (at < end) {
        bool in_work = i < count && ranges[i].start <= at;
        uint64_t stop = end;
        if (in_work) {
            stop = ranges[i].end < end ? ranges[i].end : end;
            ++i;
        } else if (i < count && ranges[i].start < end) {
            stop = ranges[i].start;
        }
        if (!part(in_work, at, stop)) {
            return false;
        }
        at = stop;
    }
    return true;
}
// The same over the slot's written ranges, with only the parts inside them: part(a, b).
template <typename Part>
bool for_each_written_in(const FileSlot* slot, uint64_t start, uint64_t end, Part part) {
    return for_each_written_part(
        slot->written, slot->written_count, start, end,
        [&](bool in_work, uint64_t a, uint64_t b) { return !in_work || part(a, b); });
}

// A run of pieces back to back in one stream shorter than this is read by the scans (and
// written by a save) together with its neighbours, not one call a run (read_content).
constexpr uint64_t GATHER_PIECE = 4096;
// Reads of short parts of the pieces' streams, collected and then made together (scan.cpp):
// sorted by stream and offset, the parts lying close together in their stream are read with
// one call into a scratch buffer and copied from there.
class Gather {
   public:
    // Notes that count bytes of stream at offset go to data (count < GATHER_PIECE); reads
    // what was noted when the list is full. True unless a read failed.
    bool add(FILE* stream, uint64_t offset, uint8_t* data, uint64_t count);
    // Reads every part noted (read_piece_bytes); true when all were read.
    bool flush();
    // Forgets the parts noted (a read failed before them).
    void drop() {
        parts_.clear();
    }

   private:
    struct Part {
        FILE* stream;
        uint64_t offset;
        uint64_t count;
        uint8_t* data;
    };
    std::vector<Part> parts_;
    std::vector<uint8_t> scratch_;
};

// Calls run(stream, offset, t, count) for each run of the slot's pieces that lie back to back
// in one stream (what a replace-all leaves between its changes, a change taken back and made
// again), in list order: count bytes at offset in stream, at the address t. Stops at the first
// run that gives false (and gives false then).
template <typename Run>
bool for_each_piece_run(const FileSlot* slot, Run run) {
    uint64_t t = 0;
    for (const Piece* p = slot->pieces; p != nullptr;) {
        uint64_t count = p->length;
        const Piece* q = p->next;
        for (; q != nullptr && q->stream == p->stream && q->offset == p->offset + count;
             q = q->next) {
            count += q->length;
        }
        if (!run(p->stream, p->offset, t, count)) {
            return false;
        }
        t += count;
        p = q;
    }
    return true;
}

// --- the piece index (index.cpp) ---
// The root of the slot's index over its list, rebuilt first when stale; null for no list.
Piece* piece_index(FileSlot* slot);
// The first piece (in list order) whose end reaches target: end >= target, or with beyond
// end > target; its first byte's address goes to start. Null (start 0) when none does.
Piece* index_reaching(FileSlot* slot, uint64_t target, bool beyond, uint64_t* start);
// The piece before p in the list (null for the head); for null p the last piece.
Piece* index_before(FileSlot* slot, Piece* p);
// The one swap of spans: the span old_first .. old_last of the slot's list (null old_first:
// the empty span just before after, null after: at the end) is replaced by new_first ..
// new_last (null: no pieces), link being the pointer that names the span (the list's head or
// the next field of the piece before it) and after the piece that follows it. The new span is
// either fresh pieces (chained by next) or a span an earlier swap detached; the old span is
// left detached with its own tree and old_last->next still after. O(log n + fresh pieces).
void swap_span(FileSlot* slot, Piece** link, Piece* old_first, Piece* old_last, Piece* new_first,
               Piece* new_last, Piece* after);
// True when the slot's index, where valid, is the list's: the in-order thread is the list,
// every node's subtree figures and parent link are right, and the heap order holds.
[[nodiscard]] bool check_index(const FileSlot* slot);
// The height of a tree (the tests look at the balance).
uint32_t index_depth(const Piece* root);

// The installed StoreUi's members, or their silent defaults (a question answers ANSWER_ESC).
void ui_show_error(ErrorCode code);
[[nodiscard]] Answer ui_ask_disk_space(const char* name_part, bool with_bak_line);
void ui_report_changed();
[[nodiscard]] Answer ui_ask_save_changed();
[[nodiscard]] Answer ui_ask_save_replaced();
[[nodiscard]] Answer ui_ask_read_only();
void ui_show_progress(StoreProgress what, const char* name);
void ui_end_progress();
void ui_work_begins();
void ui_work_ends();

// copy_range through a buffer of the caller's (buffer_size bytes, at least 1); a source that is
// the current slot's file_stream is read as its pieces see it (written ranges from the work
// file), and with keep_holes the holes of the edited file are left out (the target must be
// truncated to its length afterwards).
[[nodiscard]] bool copy_with_buffer(FILE* source, uint64_t source_offset, FILE* target,
                                    uint64_t target_offset, uint64_t count, uint8_t* buffer,
                                    size_t buffer_size, bool keep_holes = false);
// write_pieces through a buffer of the caller's; the page buffer is left alone. The target is
// written once from offset 0: holes of the edited file stay holes (the target is truncated to
// the length at the end), and with write_behind its writes are started on their way to the
// disk behind the copy (sync_file_range), so that the final fsync has little left.
[[nodiscard]] bool write_pieces_with_buffer(FILE* target, uint8_t* buffer, size_t buffer_size,
                                            bool write_behind = false);
// From write_behind_begin to write_behind_end, the copies into target start their writes on
// their way to the disk every few MiB (sync_file_range), so that its final fsync finds little
// left: on a disk that shortens a save measurably (5-10 % of a 1 GiB save on a virtual disk;
// nothing on tmpfs).
void write_behind_begin(FILE* target);
void write_behind_end();
// Copies [offset, offset + count) of a plain stream to target at target_offset, leaving out
// the source's holes (the target must be truncated to its length afterwards).
[[nodiscard]] bool copy_keeping_holes(FILE* source, uint64_t offset, FILE* target,
                                      uint64_t target_offset, uint64_t count, uint8_t* buffer,
                                      size_t buffer_size);
// The data run of fd at or after at: its start in *data and its end (the next hole) in *hole.
// Gives RUN_FOUND, RUN_NONE when the file has no data from at on (ENXIO), or RUN_UNKNOWN when
// it answers no hole question. The descriptor's offset is put back: stdio keeps its own idea
// of it.
enum DataRun : uint8_t { RUN_FOUND, RUN_NONE, RUN_UNKNOWN };
DataRun next_data_run(int fd, uint64_t at, off_t* data, off_t* hole);
// The bytes of fd's [offset, end) that are not holes; every byte counts where the file
// system tells no holes (the figure is never below what a copy keeping holes writes).
uint64_t fd_data_bytes(int fd, uint64_t offset, uint64_t end);
// How many of count bytes the tests' fake write budget still lets through (all without one),
// and the charge of bytes written against it.
size_t write_allowance(size_t count);
void charge_written(size_t count);
// Sets IO_WRITE_FAILED, and IO_NO_ROOM when error (an errno, 0 for none) is a lack of room.
void note_write_failure(int error);
// Moves count bytes between data and fd at offset (pwrite or pread until done, a signal's
// interruption retried); the bytes moved, and in *error the errno of the call that stopped
// short (ENOSPC for a write that wrote nothing, 0 for a read at the end, EBADF without fd).
size_t fd_move_at(bool write, int fd, uint64_t offset, uint8_t* data, size_t count, int* error);
// Reads count bytes at offset from fd (pread until done); the bytes that cannot be had (the
// file ended early, an error) are set to 0. True when all were read.
[[nodiscard]] bool read_fd_at(int fd, uint64_t offset, uint8_t* data, size_t count);
// Copies count bytes between two plain streams (the kernel's copy where it can, else through
// the buffer); 1 on success, 0 on a failure (io_failed set).
int copy_plain(FILE* source, uint64_t source_offset, FILE* target, uint64_t target_offset,
               uint64_t count, uint8_t* buffer, size_t buffer_size);

// --- the working copy's bytes set aside (aside.cpp) ---
// Default cap of the bytes held in memory for lack of room (StoreState::aside_memory_cap).
constexpr uint64_t ASIDE_MEMORY_CAP = 4u << 20;
// True for the errors with which the working copy refuses bytes that can be kept elsewhere:
// no room (ENOSPC, EDQUOT), an offset past the largest file of its file system (EFBIG).
bool work_refusal(int error);
// Reads the working copy's bytes at the file offsets [offset, offset + count) (inside the
// written ranges), those set aside from where they lie; false when a read failed.
[[nodiscard]] bool read_work_bytes(uint64_t offset, uint8_t* data, size_t count);
// Copies those bytes to target at target_offset; false when a read or write failed.
[[nodiscard]] bool copy_work_bytes(uint64_t offset, FILE* target, uint64_t target_offset,
                                   uint64_t count, uint8_t* buffer, size_t buffer_size);
// Writes count bytes over the file offsets from offset on into the working copy and adds them
// to the written ranges. Parts already set aside are rewritten where they lie; what the
// working copy refuses (work_refusal) is set aside: appended to the insert file, else held in
// memory while the cap allows (the user is then told once, aside_warning_due). False when
// the bytes could not be kept (io_failed set): the caller keeps them.
[[nodiscard]] bool write_work_bytes(uint64_t offset, const uint8_t* data, size_t count);
// True when some of the file offsets [start, end) are set aside.
bool aside_overlaps(uint64_t start, uint64_t end);
// Moves the bytes held in memory into the insert file as far as room allows; true when none
// are left in memory.
bool settle_aside();
// True when the bytes held in memory leave less than a page under their cap (after trying to
// settle them): a change in the page could then not be kept.
bool aside_memory_full();
// The aside invariants of the current slot (check_pieces): sorted, disjoint, each inside a
// written range, those of the insert file below insert_end, store.aside_memory their sum.
[[nodiscard]] bool check_aside();
// Frees the slot's aside ranges (and their memory).
void forget_aside(FileSlot* slot);
// A part of a STREAM_FILE piece as stored on the disk: the file's own offsets (or the
// working copy's), or a part set aside into the insert file (stream STREAM_INSERT).
struct StoredPart {
    uint8_t stream;
    uint64_t offset;
    uint64_t length;
};
// The stored parts of the file offsets [offset, offset + length) appended to out; false when
// some of them are held in memory only (no file holds them).
[[nodiscard]] bool file_piece_parts(uint64_t offset, uint64_t length, std::vector<StoredPart>* out);
// The written ranges that the working copy itself holds (without the parts set aside).
void written_in_work_file(std::vector<WrittenRange>* out);
// Writes count zero bytes to target at offset; false on failure.
[[nodiscard]] bool write_zeros(FILE* target, uint64_t offset, uint64_t count);

// Adds [start, end) to the current slot's written ranges; false when no memory.
[[nodiscard]] bool add_written_range(uint64_t start, uint64_t end);
// Frees the written ranges of a slot.
void forget_written_ranges(FileSlot* slot);
// Takes the stamp of an open descriptor (and the device and inode); false on failure.
[[nodiscard]] bool take_stamp(int fd, FileStamp* stamp);
// check_file_unchanged for the edited file of the given slot.
[[nodiscard]] bool check_slot_file_unchanged(FileSlot* slot, bool by_name, bool tell);
// True when the file under the slot's name is no longer the one its last save left
// (saved_stamp, which then becomes what is there now, so that each change counts once).
[[nodiscard]] bool name_changed_since_save(FileSlot* slot);
// Frees one list of pieces and empties its head.
void free_piece_list(Piece** head);
// Flushes a stream to the disk (stdio buffer, then fsync); returns true on success and sets
// IO_WRITE_FAILED otherwise.
[[nodiscard]] bool stream_sync(FILE* stream);

// The file a save replaces: name, or the file a symbolic link under name leads to
// (out: PATH_MAX bytes).
void save_target_path(const char* name, char* out);
// The file a save of slot replaces: its name, or where the name's link leads when the name
// was a link at the load (out: PATH_MAX bytes).
void slot_save_target(const FileSlot* slot, char* out);
// Notes what the slot's name leads to now (name_device, name_inode, name_was_link): at the
// load, and by a save that goes on editing once the name holds the saved file.
void remember_name_identity(FileSlot* slot);
// True when the slot's name no longer leads to the file remember_name_identity saw: it became
// a link (and was none), or names another file (checked on a descriptor opened without
// following a last link that was not there). A name with nothing under it is not replaced.
[[nodiscard]] bool name_replaced(const FileSlot* slot);
// The backup path of a file (out: PATH_MAX bytes) and its name part (NAME_MAX_LEN + 1).
void backup_path_of(const char* path, char* out, char* name_part);

// How the new content of the current slot reaches the name:
//   SAVE_RENAME     a new file beside, then renamed over the name (the old one hard-linked
//                   as ".bak" first);
//   SAVE_INTO_FILE  the old content copied into a full ".bak" first, then the new content
//                   written into the existing file (other links, another owner, ACLs);
//   SAVE_IN_PLACE   no room for a second file: the changes written into the file itself,
//                   no ".bak".
enum SaveWay : uint8_t { SAVE_RENAME = 0, SAVE_INTO_FILE = 1, SAVE_IN_PLACE = 2 };
// The SAVE_RENAME save of the current slot over the file its name leads to; make_backup keeps
// the old file under its ".bak" name. STORE_NO_ERROR, or the show_error code of what went
// wrong.
[[nodiscard]] ErrorCode save_slot_content(bool make_backup);
// The save when the name was turned into a link or another file and the user chose to
// replace it: a new file with the current slot's content renamed over the name itself (a
// regular file under it kept as the backup when make_backup); STORE_NO_ERROR or the code.
[[nodiscard]] ErrorCode save_replacing_name(bool make_backup);
// Which way a save of slot must take to keep the file's identity (SAVE_RENAME or
// SAVE_INTO_FILE); target is the existing file the save replaces, st what stat said of it.
SaveWay save_way_for(const char* target, const struct stat& st);
// The current slot's content written into the existing file target, the way being
// SAVE_INTO_FILE (a full ".bak" copy first) or SAVE_IN_PLACE (no ".bak"); STORE_NO_ERROR or
// the code to show.
[[nodiscard]] ErrorCode save_into_file(const char* target, SaveWay way);
// The folder of path opened for the *at calls of a save (O_DIRECTORY); -1 on failure.
int open_folder_of(const char* path);
// --- the save by a clone (clone.cpp) ---
// The room a save of the current slot into a new file beside target needs, bound being what
// a copy of the whole content needs: where the folder's file system shares the edited file's
// blocks (tried by cloning its first block into an unnamed file there) and the edited file is
// as loaded, only what is written over its clone (every byte copied, and the blocks at the
// ends of each copy, which are no longer shared); otherwise bound. An I/O error of that try
// sets io_failed.
uint64_t save_room_by_clone(const char* target, uint64_t bound);
// CLONE_DONE: target (new and empty) holds the content, a clone of the edited file with the
// differences written over it, its length set (not yet synced); CLONE_NOT_SHARED: the file
// system shares no blocks, or the edited file is not as loaded; nothing was written;
// CLONE_FAILED: a write failed, or the edited file could not be looked at (io_failed set).
enum CloneResult : uint8_t { CLONE_DONE, CLONE_NOT_SHARED, CLONE_FAILED };
[[nodiscard]] CloneResult write_by_clone(FILE* target, uint8_t* buffer, size_t buffer_size);
// Tests: bytes a save into the file itself may write before its writes fail; -1 = none.
extern int64_t in_file_write_failure_at;
// The free bytes where a save of the file target writes (its folder), the journal's reserve
// on that disk counted as free (those bytes also in *reserve_counted when given).
uint64_t save_room_free(const char* target, uint64_t* reserve_counted = nullptr);
// Syncs the directory holding path; false when that failed.
bool sync_directory_of(const char* path);
// True for an errno that tells of the system or the disk (EIO, ENOMEM, ENFILE, EMFILE, EINTR,
// ENOSPC), not of what lies under a name.
bool io_errno(int error);
// The show_error code for what io_failed says: the read error when a read failed, else the
// write error.
[[nodiscard]] ErrorCode io_error_code();
