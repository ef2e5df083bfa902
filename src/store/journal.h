// The crash journal: a small file next to the temporary files that tells a later run how to
// rebuild the unsaved content of the open file after the editor was killed (kill -9, an
// out-of-memory kill, a power cut).
//
// It holds the edited file's path and identity, the piece list with each piece's stream
// named by a small id (JOURNAL_STREAM_*, the store's piece_stream_id), the identity of each
// stream's file, the file offsets written back into the sparse working copy (a piece of the
// edited file reads those from the working copy, the rest from the file, as the store does),
// the unsaved bytes of the page buffer, and the other temporary files of the run. A rebuild
// refuses an edited file whose device, inode, size or modification time is not what the
// journal saw: its bytes are no longer the ones the pieces name. Every record carries its
// length and a checksum; an update is written whole into a spare file reserved ahead, synced,
// and renamed over the journal, so a journal is always either the previous update or the new
// one, never a mixture. The writer holds a lock (flock) on its journal while it runs.
//
// Nothing a journal says is taken on trust: it is read only when it is the user's own regular
// file that nobody else may write; its temporary files are named by their base names only and
// must be the editor's own names in the journal's own folder, owned by the user, with the
// identity recorded; the file the pieces read is the edited file or its ".bak", found by its
// recorded identity on the open descriptor, and the edited name's last link is followed only
// when it was a link when the journal was written.
//
// File layout (little-endian):
//   "KIVJRNL3"                                  8 bytes
//   records, each: u32 payload length, u8 type, payload, u32 CRC-32 of type and payload,
//   in this order:
//     JOURNAL_HEAD:   u32 pid, str edited path (absolute), u8 edited flags (bit 0: the name
//                     was a symbolic link), u64 dev, u64 ino, u64 size, u64 mtime sec,
//                     u64 mtime nsec,
//                     u8 n, n x {u8 id, u8 kind, str name, u64 dev, u64 ino, u64 size,
//                                u64 mtime sec, u64 mtime nsec}
//                       (kind 0: a temporary file of the journal's folder, name its base
//                        name; kind 1: the edited file, kind 2: the edited file's ".bak",
//                        name empty for both),
//                     u8 m, m x {str base name, u64 dev, u64 ino} (other temporary files of
//                       the run in the journal's folder: the pocket)
//     JOURNAL_PIECES: u64 length, u32 n, n x {u8 id, u64 offset, u64 length}
//     JOURNAL_WRITTEN: u32 n, n x {u64 start, u64 end} (sorted, disjoint file offsets read
//                     from the working copy by the pieces of stream 2)
//     JOURNAL_PAGE:   u64 address, u32 n, n bytes (laid over the content rebuilt from pieces)
//     JOURNAL_IN_PLACE (only while a save writes into the file itself, no ".bak"): u64 dev,
//                     u64 ino, u64 final length, u32 phase, u32 n, n x {u64 offset, u8 source,
//                     source 0: u32 count, bytes; else: u64 from, u64 count}: the writes that
//                     save has still to make, in order, each with its bytes (source 0) or where
//                     they lie: the edited file itself (1: a part that moves), the working copy
//                     (2) or the insert file (3), which the save never writes; the first phase
//                     of them are the phase under way. A later run makes them again from there,
//                     cuts the file to the length and syncs it (the save finished)
//   Why making the writes again gives the same file whatever a killed run had done of them:
//   the writes are ordered so that none writes over the source of a later one in the edited
//   file (a part moving toward the end is copied from its end); before each phase the record of
//   the writes left is written and synced, the writes of the phase whose source the phase itself
//   overwrites (a part moving by less than its length, one a later write of the phase lands on)
//   held as bytes in it, and the file is synced after the phase. So a kill within a phase finds
//   every source the recorded writes read whole, the writes before the phase are on the disk,
//   and the phase made again rewrites the same bytes; the run that finishes it goes on phase by
//   phase, writing the journal again with each phase's record first (in_place.cpp).
//     JOURNAL_END:    empty; nothing may follow it
//   str: u16 length, bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"

// Stream ids of the journal's pieces: the store's own (PieceStream).
constexpr uint8_t JOURNAL_STREAM_WORK = STREAM_WORK;      // the sparse working copy
constexpr uint8_t JOURNAL_STREAM_INSERT = STREAM_INSERT;  // the insert file
constexpr uint8_t JOURNAL_STREAM_FILE = STREAM_FILE;      // the edited file, read only
constexpr int JOURNAL_STREAMS = 3;

// What a stream's file is to the journal.
enum JournalStreamKind : uint8_t {
    JOURNAL_KIND_TEMP = 0,    // a temporary file of the run in the journal's folder
    JOURNAL_KIND_EDITED = 1,  // the edited file itself
    JOURNAL_KIND_BACKUP = 2,  // the edited file's ".bak" (a save into the file moved the reads)
};

// A stream's file as the journal names it.
struct JournalStream {
    bool present;
    bool disposable;   // a temporary file of the run (removed after recovery)
    uint8_t kind;      // JournalStreamKind
    std::string path;  // temporary files: the base name in the journal's folder
    uint64_t dev, ino, size;
    int64_t mtime_sec, mtime_nsec;
};

struct JournalPiece {
    uint8_t stream;
    uint64_t offset, length;
};

// Another temporary file of the run (the pocket), in the journal's folder.
struct JournalOther {
    std::string name;  // base name
    uint64_t dev, ino;
};

// A save into the file itself without a ".bak" under way: the file (its identity), its final
// length, and the writes it has still to make, each with its bytes or where they lie (see
// in_place.cpp). Journaled before the first of them and again before each phase, so that a run
// killed part-way is finished at the next start.
enum InPlaceSource : uint8_t {
    IN_PLACE_BYTES = 0,   // the record holds the bytes
    IN_PLACE_FILE = 1,    // the edited file itself, from `from` on (a part that moves)
    IN_PLACE_WORK = 2,    // the working copy, from `from` on
    IN_PLACE_INSERT = 3,  // the insert file, from `from` on
};
struct JournalInPlaceWrite {
    uint64_t offset;             // where the bytes go in the file
    std::vector<uint8_t> bytes;  // IN_PLACE_BYTES: the bytes themselves
    uint8_t source = IN_PLACE_BYTES;
    uint64_t from = 0;    // the other sources: where the bytes lie in their file ...
    uint64_t length = 0;  // ... and how many they are
};
struct JournalInPlace {
    bool present;
    uint64_t dev, ino, length;
    std::vector<JournalInPlaceWrite> writes;
    uint32_t phase = UINT32_MAX;  // the first writes that form the phase under way (all by default)
};
// The save under way that the next updates journal (save_into_file sets it before its first
// write and clears it after its final sync).
extern JournalInPlace journal_in_place;

// A journal as read back.
struct JournalInfo {
    std::string journal_path;  // the journal file itself
    std::string folder;        // its folder, with a trailing '/'
    uint64_t folder_dev, folder_ino;
    uint64_t journal_dev, journal_ino;
    int64_t updated;     // the journal's last update (its modification time, seconds)
    bool writer_alive;   // the run that writes it still holds its lock
    bool other_version;  // a journal that another version of the editor wrote (not read)
    bool unreadable;     // an I/O error kept it from being read: nothing about it is known
    bool head_ok;        // the first record was whole: the fields below are known
    bool complete;       // every record was whole and consistent
    uint32_t pid;
    std::string edited;    // path of the edited file
    bool edited_was_link;  // the name was a symbolic link when the journal was written
    uint64_t edited_dev, edited_ino, edited_size;
    int64_t edited_mtime_sec, edited_mtime_nsec;
    JournalStream streams[JOURNAL_STREAMS];
    std::vector<JournalOther> others;  // other temporary files of the run
    uint64_t length;
    std::vector<JournalPiece> pieces;
    std::vector<WrittenRange> written;  // file offsets the file's pieces read from the copy
    uint64_t page_address;
    std::vector<uint8_t> page;
    JournalInPlace in_place;  // a save into the file itself the run did not finish
    // The journal's bytes before the record of a save into the file itself: the journal is
    // written again from them with the next phase's record while that save is finished.
    std::vector<uint8_t> head_image;
};

// The temporary files (and the journal with them) live in a folder of temp_folder_order.
// A relative name of a temporary file becomes a full path from the current directory
// (out: PATH_MAX bytes).
void temp_folder_path(const char* name, char* out);
// A name with no '/' completed with the current directory (out: PATH_MAX bytes).
void current_dir_path(const char* name, char* out);
// folder + "/" + name into out (PATH_MAX bytes); name alone when that would not fit.
void join_path(const char* folder, const char* name, char* out);

// Forgets the journal of this run without touching any file (a test's fresh start).
void journal_reset();
// The timed update, called at every key wait: the journal follows the open file's unsaved
// content within about two seconds of a change once no key is waiting (tick counter; under
// --keys the next key is always there, so only the other updates write it).
void journal_idle();
// Brings the journal up to date now when the open file holds unsaved changes (before the
// terminal is handed to another program, when a signal ends the editor). Returns true when the
// journal holds the current content (or nothing needs keeping), false when it could not.
[[nodiscard]] bool journal_update();
// Called before the page is written back into the pieces' files: when the write-back would
// change bytes the journal on the disk reads from a temporary file, the journal is brought
// up to date first (with the page's bytes), so that it never names bytes that changed after
// it was written. When that update fails the journal is removed (journal_drop_stale) and the
// write-back may go on; false when even that failed: the page must stay in the buffer.
[[nodiscard]] bool journal_before_write_back();
// Removes the journal on the disk because it can no longer be brought up to date and would
// rebuild a content that never was (with tell, the user is told once: journal_take_failure).
// True when no journal is left on the disk.
[[nodiscard]] bool journal_drop_stale(bool tell = true);
// journal_update for the moment the terminal or the output goes to another program.
void journal_handover();
// Removes this run's journal and its spare (the file is being closed); false when the journal
// could not be removed (its files must then stay).
bool journal_forget();
// The journal file of this run, or an empty text when there is none.
const char* journal_file();
// True when the last reservation of room for the next update failed.
bool journal_reservation_failed();
// True once a run after a failed update took the journal away: the caller tells the user that
// a crash would now lose the changes.
bool journal_take_failure();
// True once after a reservation failed: the caller tells the user what a crash would lose.
bool journal_take_warning();
// Gives the reserved room back (a full disk needs it for something else at the end).
void journal_release_reserve();
// The bytes the reserved room takes on the disk, with that disk's device number in *device
// (0 and *device untouched when no room is reserved).
uint64_t journal_reserved_bytes(uint64_t* device);

// The unsaved content of the current slot as a journal image (for tests: the bytes a
// journal update writes). Returns false when the slot has nothing to keep or a piece lies
// in a stream the journal cannot name.
[[nodiscard]] bool journal_image(std::vector<uint8_t>* out);

// True when the current slot holds unsaved content whose every piece a journal can name (none
// in a stream it cannot name, no bytes held in memory only): an update may then succeed.
[[nodiscard]] bool journal_can_name_content();

// Reads a journal file. Returns false when the file cannot be read at all (unreadable set for
// an I/O error, a read cut short included: such a journal is never taken for a damaged one),
// or when it is not one to trust: anything but a regular file (a symbolic link is never followed),
// owned by another user, or writable by anybody but its owner. (A file that is no journal, or a cut
// one, is read: head_ok and complete tell.)
[[nodiscard]] bool journal_read(const char* path, JournalInfo* info);
// Journals left by runs that are gone (their lock is free), in every folder of
// temp_folder_order(path) (where the temporary files of that file, or of a start without one,
// go), that journal_read trusts: those whose edited file is path (by name or by device and
// inode), or every one when path is null.
std::vector<JournalInfo> journal_find(const char* path);
// What is under the journal's edited name now, checked on an open descriptor (the last link
// followed only when the name was a link when the journal was written).
enum EditedState : uint8_t {
    EDITED_SAME = 0,        // the very file the journal saw (its device and inode)
    EDITED_GONE = 1,        // nothing under the name
    EDITED_OTHER = 2,       // another file, a link where there was none, or not a regular file
    EDITED_UNREADABLE = 3,  // an I/O error: it cannot be told now
};
EditedState journal_edited_state(const JournalInfo& info);
// True when every file the journal's pieces read is there as the journal saw it (the rebuild
// can start).
bool journal_streams_ready(const JournalInfo& info);
// True when the file under the journal's edited name holds exactly the content the journal
// rebuilds: a save finished after the journal was written (or the same bytes came back).
bool journal_already_saved(const JournalInfo& info);
// Rebuilds the content a complete journal describes into target from target_offset on,
// reading the pieces of the edited file through the written ranges as the store does.
// Returns true with the length in *length, false when the streams' files are missing, changed (the
// edited file: any change of its identity, size or modification time) or cannot be read,
// or a write failed.
[[nodiscard]] bool journal_rebuild(const JournalInfo& info, FILE* target, uint64_t target_offset,
                                   uint64_t* length);
// What journal_restore did.
enum RestoreResult : uint8_t {
    RESTORE_DONE = 0,
    RESTORE_DAMAGED = 1,       // a file the journal names is missing, changed or cut short
    RESTORE_NO_ROOM = 2,       // the disk is full
    RESTORE_READ_FAILED = 3,   // an I/O error reading the files
    RESTORE_WRITE_FAILED = 4,  // an I/O error writing this run's temporary files
    RESTORE_NO_MEMORY = 5,
};
// Makes the current slot (just loaded from the journal's edited file) hold the content a
// complete journal describes, without a copy of that content: its piece list is built from
// the journal's, the pieces of the edited file read the file where they are (the slot's own
// file stream, or the ".bak" when the journal read that: then the slot reads it from now on,
// as after a save into the file itself, and the next save keeps it), and only the changes
// are copied into this run's temporary files: the inserted bytes, the written ranges, the
// unsaved page. On any failure the slot stays as loaded. The undo history is cleared.
[[nodiscard]] RestoreResult journal_restore(const JournalInfo& info);
// What journal_finish_in_place did.
enum InPlaceResult : uint8_t {
    IN_PLACE_FINISHED = 0,  // the writes made again, the file cut and synced: it is saved
    IN_PLACE_OTHER = 1,     // the name holds another file (or none): nothing written
    IN_PLACE_FAILED = 2,    // an I/O error: the file may be mixed still, the journal must stay
};
// Finishes the save into the file itself a complete journal's run was making (in_place present),
// phase by phase, the journal written again with the record of each phase before it (its new
// identity noted in info).
[[nodiscard]] InPlaceResult journal_finish_in_place(JournalInfo& info);
// Removes a journal, then the temporary files of its run (which stay when the journal cannot
// be removed): only the editor's own files of the journal's folder, regular files of this
// user with the identity the journal recorded.
void journal_discard(const JournalInfo& info);
// The device and inode of every file a journal in the folder (PATH_MAX bytes, "" for the
// current one) names that its run may still need: the journal, its temporary files and the
// file its pieces of the edited file read.
// Journals of other users, and files that are not journals, name nothing. Returns false when
// the folder holds a journal of the user's that another version of the editor wrote: what it
// names cannot be told, so nothing of the folder is a sure leftover.
bool journal_named_files(const char* folder, std::vector<std::pair<uint64_t, uint64_t>>* named);
// True when base is the name of a journal ("$$KVJ$$.nn") or of its spare (".new" after it).
bool journal_file_name(const char* base);

// --- the writes of a save into the file itself (in_place.cpp) ---
// The bytes a phase may hold in its record (a test may make it smaller to see many phases).
constexpr uint64_t IN_PLACE_PHASE_BUDGET = uint64_t{1} << 20;
extern uint64_t in_place_phase_budget;
// The smallest budget a save takes (its record is tried even where the reserve has less room).
constexpr uint64_t IN_PLACE_PHASE_MIN = 4096;
constexpr uint32_t NOT_A_MOVE = UINT32_MAX;
// One write of a plan: the write, the move of the save it belongs to (NOT_A_MOVE for the rest),
// and whether it is made from its end (a part moving toward the end, and every part of it).
struct PlanWrite {
    JournalInPlaceWrite write;
    uint32_t move;
    bool backward;
};
// The files the writes read and write (descriptors; -1 for a file no write reads).
struct InPlaceFiles {
    int target;  // the edited file, written
    int file;    // the edited file, read (IN_PLACE_FILE)
    int work;    // the working copy
    int insert;  // the insert file
};
// Where a run of a plan stopped: the writes done whole, the bytes of the next one done (from its
// end when it is made backward), and the chunk of it whose write failed when there was one.
struct InPlaceStop {
    size_t writes_done = 0;
    uint64_t done = 0;
    bool chunk_held = false;
    std::vector<uint8_t> chunk;
};
// Puts the record of the writes left on the disk before a phase: the writes, the first phase of
// them the phase about to be made; false when it is not on the disk (the run stops there).
using InPlaceRecorder = std::function<bool(const std::vector<JournalInPlaceWrite>&, uint32_t)>;
// Makes the writes of plan in order into files.target, phase by phase (the record before each,
// the target synced after each but the last; the caller cuts and syncs it at the end). The first
// recorded_phase writes are a phase recorded already (a run made again); a phase holds at most
// budget bytes in its record. Long moves are split in
// plan into steps; on a failure stop tells how far it got in plan (io_failed says what failed).
[[nodiscard]] bool run_in_place_plan(std::vector<PlanWrite>* plan, const InPlaceFiles& files,
                                     size_t recorded_phase, uint64_t budget,
                                     const InPlaceRecorder& record, InPlaceStop* stop);
// The bytes a record of writes takes in a journal.
uint64_t in_place_record_bytes(const std::vector<JournalInPlaceWrite>& writes);
