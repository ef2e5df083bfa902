// The crash journal: a small file next to the temporary files that tells a later run how to
// rebuild the unsaved content of the open file after the editor was killed (kill -9, an
// out-of-memory kill, a power cut).
//
// It holds the edited file's path and identity, the piece list with each piece's stream
// named by a small id (JOURNAL_STREAM_*, the store's piece_stream_id), the path and identity
// of each stream's file, the file offsets written back into the sparse working copy (a piece
// of the edited file reads those from the working copy, the rest from the file, as the store
// does), the unsaved bytes of the page buffer, and the names of the run's other temporary
// files. A rebuild refuses an edited file whose device, inode, size or modification time is
// not what the journal saw: its bytes are no longer the ones the pieces name. Every
// record carries its length and a checksum; an update is written whole into a spare file
// reserved ahead, synced, and renamed over the journal, so a journal is always either the
// previous update or the new one, never a mixture.
//
// File layout (little-endian):
//   "KIVJRNL2"                                  8 bytes
//   records, each: u32 payload length, u8 type, payload, u32 CRC-32 of type and payload,
//   in this order:
//     JOURNAL_HEAD:   u32 pid, str edited path, u64 dev, u64 ino, u64 size, u64 mtime sec,
//                     u64 mtime nsec,
//                     u8 n, n x {u8 id, u8 disposable, str path, u64 dev, u64 ino, u64 size,
//                                u64 mtime sec, u64 mtime nsec},
//                     u8 m, m x str (other temporary files of the run: the pocket)
//     JOURNAL_PIECES: u64 length, u32 n, n x {u8 id, u64 offset, u64 length}
//     JOURNAL_WRITTEN: u32 n, n x {u64 start, u64 end} (sorted, disjoint file offsets read
//                     from the working copy by the pieces of stream 2)
//     JOURNAL_PAGE:   u64 address, u32 n, n bytes (laid over the content rebuilt from pieces)
//     JOURNAL_END:    empty; nothing may follow it
//   str: u16 length, bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "store/store.h"

// Stream ids of the journal's pieces.
// Stream ids of the journal's pieces: the store's own (PieceStream).
constexpr uint8_t JOURNAL_STREAM_WORK = STREAM_WORK;      // the sparse working copy
constexpr uint8_t JOURNAL_STREAM_INSERT = STREAM_INSERT;  // the insert file
constexpr uint8_t JOURNAL_STREAM_FILE = STREAM_FILE;      // the edited file, read only
constexpr int JOURNAL_STREAMS = 3;

// A stream's file as the journal names it.
struct JournalStream {
    bool present;
    bool disposable;  // a temporary file of the run (removed after recovery)
    std::string path;
    uint64_t dev, ino, size;
    int64_t mtime_sec, mtime_nsec;
};

struct JournalPiece {
    uint8_t stream;
    uint64_t offset, length;
};

// A journal as read back.
struct JournalInfo {
    std::string journal_path;  // the journal file itself
    bool head_ok;              // the first record was whole: the fields below are known
    bool complete;             // every record was whole and consistent
    uint32_t pid;
    std::string edited;  // path of the edited file
    uint64_t edited_dev, edited_ino, edited_size;
    int64_t edited_mtime_sec, edited_mtime_nsec;
    JournalStream streams[JOURNAL_STREAMS];
    std::vector<std::string> others;  // other temporary files of the run
    uint64_t length;
    std::vector<JournalPiece> pieces;
    std::vector<WrittenRange> written;  // file offsets the file's pieces read from the copy
    uint64_t page_address;
    std::vector<uint8_t> page;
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
// rebuild a content that never was (the user is told once: journal_take_failure). True when
// no journal is left on the disk.
[[nodiscard]] bool journal_drop_stale();
// journal_update for the moment the terminal or the output goes to another program.
void journal_handover();
// Removes this run's journal and its spare (the file was closed, its temporary files gone).
void journal_forget();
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

// Reads a journal file. Returns false when the file cannot be read at all.
[[nodiscard]] bool journal_read(const char* path, JournalInfo* info);
// Journals left by runs that are gone, in every folder of temp_folder_order(path) (where the
// temporary files of that file, or of a start without one, go): those whose edited file is
// path (by name or by device and inode), or every one when path is null.
std::vector<JournalInfo> journal_find(const char* path);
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
// Removes a journal, then the temporary files of its run (which stay when the journal
// cannot be removed).
void journal_discard(const JournalInfo& info);
