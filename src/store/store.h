// The paged file store: the two file slots, the piece table over the edited file itself and
// the insert file, the one page buffer, the pocket, loading and saving.
//
// Data model
//   The logical content of the current file is the concatenation of its pieces. Each piece
//   is a run of bytes in one of the slot's streams, named by a small id (piece_stream_id):
//     STREAM_FILE (2)    file_stream: the edited file, opened read-only at the load; no copy
//                        of it is made, so opening costs one page read whatever the size.
//                        The bytes of such a piece are the file's bytes, except where a page
//                        write-back changed them: those ranges (file offsets, in `written`)
//                        are read from the working copy at the same offsets.
//     STREAM_INSERT (1)  insert_stream: every inserted byte is appended there first.
//     STREAM_WORK (0)    work_stream: the working copy. It is sparse and receives only what a
//                        page write-back writes over STREAM_FILE pieces, at the file offset
//                        of each byte; no piece names it (the `written` ranges stand for it).
//   So the working copy and the written ranges behave as a full working copy would (an
//   overwrite is seen by every piece that names that file offset, detached ones too), while
//   the disk holds only what was written back. Whoever records pieces elsewhere (a journal)
//   names their stream by piece_stream_id; a STREAM_FILE piece's bytes then are the file's,
//   with the slot's written ranges taken from the working copy. Chosen over sending every overwrite
//   to the insert file because a write-back then never changes the shape of the list, which change
//   records (undo) name by pointer. The page buffer holds the logical bytes [page_base, page_base +
//   page_length).
// Invariants
//   sum of piece lengths == length;  page_length <= page_capacity;
//   page_base + page_length <= length;  every piece's stream is file_stream or insert_stream;
//   a STREAM_FILE piece lies inside the file's size at the load (stamp.size).
// A file read lazily can be changed by another program: before every read of the file the
//   store compares its size and modification time (and, for pages, the identity of the name)
//   with the stamp taken at the load; on a change it tells the user once (StoreUi) and notes
//   it in file_changed, and the save asks before it writes.
//
// Changing the content
//   Every change of the content is one call of store_replace (change.cpp): the bytes
//   [address, address + old_count) become new bytes taken from a ReplaceSource. Nothing else
//   links, unlinks or resizes pieces or changes the length; the page window is moved only by
//   place_page, read_page_at and read_window_at.
// Talking to the user
//   The store never draws: its questions (the free-space dialogue), its error boxes and its
//   progress line go through the StoreUi the application installs with store_set_ui. Without
//   one the store stays silent and every question is answered Esc, so the store links and is
//   tested on its own.
//
// Files: slots.cpp (the record, reset, temporary names), pieces.cpp (piece table, page
// buffer, checked stream I/O), change.cpp (store_replace, change records, the StoreUi),
// files.cpp (load, close, the free-space checks), save.cpp (writing a file safely: save,
// backup, recovery file), save_in_file.cpp (the saves that write into the existing file),
// history.cpp (the undo history, history.h), pocket.cpp (the pocket's parts). None of them
// needs anything outside the store but the platform.
//
// Saving (files.cpp save_slot)
//   The save first asks when another program changed the file (StoreUi::ask_save_changed).
//   Then, as the file requires: a new file beside it, written once, renamed over the name
//   after the old one got a second name by a hard link that becomes the ".bak"; or, for a file
//   with other links, another owner or an access list, the new content written into the file
//   after a full ".bak" copy, the pieces then reading that copy; or, with no room for either
//   and the user's " Нет " to keeping the source, the changes written into the file itself.
#pragma once

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A load never edits a file in place (no whole copy is made, so no room is asked for): an
// open slot is always SLOT_WORK_COPY.
constexpr uint8_t SLOT_WORK_COPY = 1;  // open (changes reach the file at the save), or
                                       // closed but known
constexpr uint8_t SLOT_FREE = 0xFF;    // the slot has never held a file

// FileSlot::flags bits.
constexpr uint8_t FLAG_HEX_FIELD = 0x01;      // the hexadecimal field is active
constexpr uint8_t FLAG_HIGH_NIBBLE = 0x02;    // the cursor is on the first hex digit
constexpr uint8_t FLAG_HEX_NUMBERING = 0x04;  // addresses shown and typed in hexadecimal
constexpr uint8_t FLAG_MODIFIED = 0x08;       // the file's bytes or length changed

constexpr uint8_t BLOCK_NONE = 0;
constexpr uint8_t BLOCK_MARKING = 1;
constexpr uint8_t BLOCK_FIXED = 0xFF;
constexpr uint8_t BLOCK_FORWARD = 0;
constexpr uint8_t BLOCK_BACKWARD = 1;

constexpr int NAME_MAX_LEN = PATH_MAX - 1;   // bytes of a path kept: the whole of it
constexpr int COMPONENT_MAX_LEN = NAME_MAX;  // bytes of one name in a folder
constexpr int TEMP_NAME_SIZE = PATH_MAX;     // a folder, "$$KVW$$.00" and NUL
constexpr int SCREEN_LINES = 19;             // data rows on the classic 25-row screen
constexpr uint16_t PAGE_CAPACITY_MAX = 32768;
constexpr uint16_t PAGE_CAPACITY_MIN = 2048;

// Largest file length: file offsets are signed 64-bit (off_t), and the end-of-file position
// (an address one past the last byte) must be one too.
constexpr uint64_t FILE_LENGTH_MAX = 0x7FFFFFFFFFFFFFFFull;
// a + b, or UINT64_MAX where the sum would not fit: figures of bytes and room never wrap.
constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// How a step of loading or saving went, and the error boxes the store reports
// (StoreUi::show_error shows their boxes; the numbers choose the box's text). The two negative
// values are no box: STORE_NO_ERROR (nothing went wrong, and the "no code" of the checks that
// give one) cannot be 0, which is ERR_NO_MEMORY; STORE_DECLINED is a save the user declined
// (the file changed by another program), after which the slot stays open.
enum ErrorCode : int8_t {
    STORE_DECLINED = -2,
    STORE_NO_ERROR = -1,
    ERR_NO_MEMORY = 0,
    ERR_NO_DISK_SPACE = 2,
    ERR_NOT_FOUND = 3,
    ERR_BAD_NAME = 4,
    // Errors this editor adds for what the disk can refuse; the box reads as the others do,
    // with "Опеpация игноpиpуется." on line 1.
    ERR_WRITE_FAILED = 5,    // "Ошибка записи на диск !"
    ERR_READ_FAILED = 6,     // "Ошибка чтения с диска !"
    ERR_TOO_LARGE = 7,       // "Файл слишком велик !" (past FILE_LENGTH_MAX)
    ERR_NO_TEMP_FILE = 8,    // "Нельзя создать рабочий файл !"
    ERR_IS_DIRECTORY = 9,    // "Это каталог, а не файл !"
    ERR_NOT_REGULAR = 10,    // "Это не обычный файл !"
    ERR_NO_PERMISSION = 11,  // "Нет доступа к файлу !"
};

// Answers of a question (StoreUi's questions, and the application's question box): the
// choice box's button index + 1, Esc 0.
enum Answer : uint8_t { ANSWER_ESC = 0, ANSWER_YES = 1, ANSWER_NO = 2 };

// StoreState::io_failed bits.
constexpr uint8_t IO_READ_FAILED = 0x01;   // a seek or read failed, or a file ended early
constexpr uint8_t IO_WRITE_FAILED = 0x02;  // a seek, write or flush failed
constexpr uint8_t IO_NO_ROOM = 0x04;       // ... and the reason was the disk's lack of room
                                           // (ENOSPC, EDQUOT)

// The context of a space check: a change of the content (block operations), or the save.
// (A load needs no room any more.)
enum SpaceContext : uint8_t { SPACE_CHANGE = 1, SPACE_SAVE = 2 };
// What ensure_disk_space gives.
enum SpaceResult : uint8_t {
    SPACE_NONE = 0,           // not enough room, even after the dialogue
    SPACE_ENOUGH = 1,         // at least the bytes asked for are free
    SPACE_WRITE_IN_FILE = 2,  // (SPACE_SAVE only) the user declined to keep the old file beside
                              // the new one (" Нет " to "Сохpанять исходный файл ?"), so the
                              // save writes the new content into the file itself
};
// What one round of the free-space dialogue (make_room) gives.
enum RoomResult : uint8_t {
    ROOM_WRITE_IN_FILE = 0,  // (SPACE_SAVE only) write into the file itself
    ROOM_MADE = 1,           // the ".bak" was deleted: check again
    ROOM_GIVE_UP = 2,        // no room and no way to make it
};

// The ids of the streams a piece can name (see the data model above).
enum PieceStream : uint8_t { STREAM_WORK = 0, STREAM_INSERT = 1, STREAM_FILE = 2 };

// What the load saw of the edited file; the reads and the save compare against it.
struct FileStamp {
    uint64_t device;
    uint64_t inode;
    int64_t size;
    int64_t mtime_sec;
    int64_t mtime_nsec;
};

// One range of file offsets [start, end) written back into the working copy.
struct WrittenRange {
    uint64_t start;
    uint64_t end;
};
// A part of the written ranges whose bytes the working copy could not take (its disk full, or
// offsets past the largest file its file system allows): they lie in the insert file from
// insert_offset on, or (bytes not null) in memory. Reads of the working copy take them from
// there; a later write-back over them rewrites them where they are (aside.cpp).
struct AsideRange {
    uint64_t start;  // file offsets [start, end), inside a written range
    uint64_t end;
    uint64_t insert_offset;  // where they lie in the insert file (bytes null)
    uint8_t* bytes;          // end - start bytes held in memory, or null
};
enum TransferDirection : uint8_t { TRANSFER_READ = 0, TRANSFER_WRITE = 1 };
enum PlaceDirection : uint8_t { PLACE_FORWARD = 0, PLACE_BACKWARD = 1 };

struct BlockState {
    uint64_t start;     // address of the block's first byte
    uint64_t length;    // bytes in the block; 0 = no block
    uint8_t phase;      // BLOCK_NONE, BLOCK_MARKING, BLOCK_FIXED
    uint8_t direction;  // while marking: BLOCK_FORWARD or BLOCK_BACKWARD
};

struct Piece {
    FILE* stream;     // the slot's file_stream or insert_stream
    uint64_t offset;  // first byte's position in that file
    uint64_t length;  // bytes; 0 is allowed anywhere
    Piece* next;      // following piece; null for the last
    // The piece index (index.cpp): a treap in list order over the pieces, with the bytes and
    // pieces of each subtree, so that the piece at an address is found in O(log n). Only
    // index.cpp reads or sets these; a piece fresh from new_piece has tree_count 0.
    Piece* left = nullptr;
    Piece* right = nullptr;
    Piece* parent = nullptr;
    uint64_t tree_length = 0;  // bytes of the subtree
    uint32_t tree_count = 0;   // pieces of the subtree (0: not in any tree yet)
    uint32_t priority = 0;     // heap order of the treap (a parent's is not below its children's)
};

struct FileSlot {
    char name[NAME_MAX_LEN + 1];  // path of the edited file; empty while free
    FILE* source;                 // the file as opened for the load
    uint8_t state;                // SLOT_FREE, SLOT_WORK_COPY
    char* work_name;              // always work_template
    FILE* work_stream;            // the sparse working copy of written-back bytes
    FILE* file_stream;            // the edited file, read-only (STREAM_FILE pieces)
    FileStamp stamp;              // the file as last seen (load, or a change told)
    uint8_t file_changed;         // 1: another program changed or replaced the file
    uint8_t reading_backup;       // 1: file_stream is no longer the file under the name: a
                                  // save of this session left the old version there (the
                                  // ".bak", or its copy for a save that rewrites the file
                                  // itself), and later saves leave the ".bak" as it is
    FileStamp saved_stamp;        // (reading_backup) the file under the name as the last
                                  // save left it; inode 0 while unknown
    // What the name led to at the load (or the last save), never renewed by a change seen
    // from outside: a save writes only the file the name led to then, and follows the name's
    // last link only when it was one then (remember_name_identity).
    uint64_t name_device;
    uint64_t name_inode;
    uint8_t name_was_link;
    WrittenRange* written;  // sorted, disjoint, not touching; written_count used
    uint32_t written_count;
    uint32_t written_room;
    AsideRange* aside;     // sorted, disjoint parts of the written ranges kept elsewhere
    uint32_t aside_count;  // (see AsideRange); aside_room allocated
    uint32_t aside_room;
    char* insert_name;                     // always insert_template
    FILE* insert_stream;                   // the insert file; null while closed
    uint64_t insert_end;                   // bytes appended to the insert file so far
    BlockState block;                      // the slot's block
    Piece* pieces;                         // head of the piece list
    Piece* index_root;                     // root of the piece index over the list ...
    uint32_t index_generation;             // ... valid while equal to piece_generation
    uint64_t length;                       // logical length in bytes
    uint64_t line_count;                   // ceil((length + 1) / 16)
    uint64_t page_base;                    // address of the page buffer's first byte
    uint64_t top_line;                     // line on the first data row
    uint16_t cursor_row;                   // 0..screen_lines() - 1 (0..18 on 25 rows)
    uint16_t cursor_col;                   // 0..15
    uint8_t flags;                         // FLAG_*
    uint8_t charset;                       // the character field's set (Charset)
    char work_template[TEMP_NAME_SIZE];    // [folder/]"$$KVW$$.nn"
    char insert_template[TEMP_NAME_SIZE];  // [folder/]"$$KVI$$.nn"
};

struct StoreState {
    FileSlot slots[2];                     // current and previous file
    uint8_t current_slot;                  // index of the slot being edited
    FileSlot* current;                     // &slots[current_slot]
    BlockState* current_block;             // &current->block
    uint8_t* page_buffer;                  // page_capacity bytes, allocated once
    uint16_t page_capacity;                // 2048..32768, a multiple of 1024
    uint16_t page_length;                  // logical bytes the buffer holds
    uint8_t page_dirty;                    // set by every change made in the buffer
    char pocket_template[TEMP_NAME_SIZE];  // [folder/]"$$KVP$$.nn"
    char temp_folder[PATH_MAX];            // where the last temporary files went ("" = the
                                           // current folder); its free space is checked
    uint8_t page_unreadable;               // the last read of the page failed: its bytes are
                                           // not the file's and are never written back
    char* pocket_name;                     // pocket_template
    FILE* pocket_stream;                   // the pocket file
    uint64_t pocket_length;                // bytes in the pocket; 0 = empty
    uint8_t io_failed;                     // IO_* bits of failed reads/writes; set by the
                                           // store, cleared by whoever reports the failure
    uint8_t fast_copy;                     // 1: bulk copies may use copy_file_range (default)
    int64_t fake_write_budget;             // tests: bytes the store may still write before a
                                           // write fails as on a full disk; -1 = no limit
    uint16_t dirty_low;                    // changed bytes of the page lie in
    uint16_t dirty_high;                   // [dirty_low, dirty_high); empty = the whole page
    uint32_t piece_generation;             // bumped by every change of the list's shape
    uint64_t content_changes;              // bumped by every change of the content or of
                                           // where its bytes lie (list, page, write-back)
    uint8_t own_writes;                    // 1 while a save writes into the edited file itself,
                                           // or the recovery file is written: no change check
                                           // (its own changes are not another program's)
    uint8_t zero_missing;                  // 1 while a save the user allowed writes a file that
                                           // another program cut short: the bytes gone are
                                           // read as zeros instead of failing the save
    uint64_t aside_memory;                 // bytes of the current slot's AsideRanges in memory
    uint64_t aside_memory_cap;             // most such bytes; in-page changes are refused
                                           // while fewer than a page would still fit
    uint8_t aside_told;                    // the user was told that changes wait in memory
    uint8_t aside_warning_due;             // ... and is to be told after the command
    uint16_t screen_lines;                 // data rows on a taller screen, set by the view;
                                           // 0: SCREEN_LINES
};
extern StoreState store;

// Data rows the screen shows: SCREEN_LINES, or more on a taller screen. The page is placed
// over all of them.
inline uint16_t screen_lines() {
    return store.screen_lines != 0 ? store.screen_lines : uint16_t{SCREEN_LINES};
}

// Puts both slots and every store global back to their start values (page buffer kept).
void store_reset();
// Re-derives current and current_block from current_slot.
void select_current_slot();
// (top_line + cursor_row) * 16 + cursor_col of the current slot.
uint64_t cursor_address();

// --- temporary names ---
// The folders where the editor's own files (working copy, insert file, pocket, journal) may
// live, in the order they are tried: the current folder ("" stands for it), the folder of the
// edited file (when one is given), $TMPDIR, /tmp; duplicates are left out. Whatever creates
// or later looks for these files uses this order. Returns how many went into folders (each
// PATH_MAX bytes, with a trailing '/' except the current folder's "").
int temp_folder_order(const char* edited_name, char (*folders)[PATH_MAX], int max);
// The first folder of temp_folder_order in which files can be created (the current folder
// when none is), into out (PATH_MAX bytes). disk_free reports the free space of the folder
// last chosen for a load or the pocket (store.temp_folder).
void choose_temp_folder(const char* edited_name, char* out);
// Fills a temporary-name template: folder, then stem ("$$KVW$$.") and two blanks.
void set_temp_template(char* template_out, const char* folder, const char* stem);
// Builds into out (PATH_MAX bytes) the name path + suffix, with ".N" after it when number
// is above 0. When the last component would pass COMPONENT_MAX_LEN bytes, the part of it
// before its extension (before the suffix when keep_extension is false) is shortened, on a
// character boundary. Returns false when even that cannot fit.
bool derived_name(const char* path, const char* suffix, int number, bool keep_extension, char* out);
// Creates a new file in the folder of path under a short name of its own (".kiv-new", then
// ".kiv-new.1" ...), exclusively and never through a symbolic link, for writing with the
// given mode; the name used goes to out (PATH_MAX bytes). Returns the descriptor, or -1.
// The writing of a whole file goes there first and is then renamed over path.
int create_temp_beside(const char* path, mode_t mode, char* out);
// Creates path + suffix (a number added when that exists) exclusively and never through a
// symbolic link, shortened as derived_name does; the name used goes to out (PATH_MAX bytes).
// The descriptor (open for writing), or -1.
int create_beside(const char* path, const char* suffix, mode_t mode, char* out);
// True when the file has no write permission for this user by its mode bits (for root: when
// it has no write bit at all), although root could write it anyway.
bool read_only_for_user(const struct stat& st);
// Writes the first free two-digit number (00..98) into the last two characters of name: the
// first for which nothing exists (a dangling link counts as existing). All taken: 98 stays.
void choose_free_name(char* name);
// Removes the editor's own leftovers of runs that are gone, for a start on edited_name (null:
// a start without a file): temporary files and journals in every folder of temp_folder_order,
// and a save's new files and backup links (".kiv-new", "NAME.kiv-bak") in the edited file's
// folder (the current one without a file). Only regular files of this user's are removed,
// never through a link, and only when no run holds their lock and no journal that may still be
// brought back names them. Returns the paths removed.
std::vector<std::string> clean_leftovers(const char* edited_name);
// Creates a file exclusively and never through a symbolic link (mode 0600), opened "wb+".
// When the name is taken, takes the next free number after it; name ends holding the name
// used. Returns null when no number is free or the file cannot be created.
FILE* create_temp_file(char* name);

// --- checked stream I/O (every failure sets store.io_failed) ---
// Seeks to offset and reads count bytes; returns true when all were read.
[[nodiscard]] bool stream_read_at(FILE* stream, uint64_t offset, void* data, size_t count);
// Reads count bytes at offset of the file under a read-only stream by positional reads that
// pass its buffer by: nothing is read ahead past the range (a buffered read near the largest
// length, 2^63 - 1, would pass the largest offset). Returns true when all were read.
[[nodiscard]] bool file_read_at(FILE* stream, uint64_t offset, void* data, size_t count);
// Seeks to offset and writes count bytes; returns true when all were written.
[[nodiscard]] bool stream_write_at(FILE* stream, uint64_t offset, const void* data, size_t count);

// --- the streams of the pieces ---
// The id of a stream of the slot (STREAM_FILE, STREAM_INSERT, STREAM_WORK), or -1.
int piece_stream_id(const FileSlot* slot, const FILE* stream);
// Reads count bytes of a piece's stream at offset (for STREAM_FILE: the file with the written
// ranges taken from the working copy). Returns true when all were read.
[[nodiscard]] bool read_piece_bytes(FILE* stream, uint64_t offset, void* data, size_t count);
// Compares the edited file with the stamp (size and mtime of the open file; with by_name also
// which file the name now names). On a change: file_changed set, the stamp renewed, the user
// told once (StoreUi::report_changed, unless tell is false); returns false. True when nothing
// changed.
[[nodiscard]] bool check_file_unchanged(bool by_name, bool tell = true);

// --- pieces and the page (pieces.cpp states what each gives at a boundary) ---
// The piece holding address and the address's offset in it; on a piece edge the earlier
// piece at its end. Null only for an address past the end or an empty list.
Piece* find_piece(uint64_t address, uint64_t* offset_in_piece);
// Reads the page from the pieces, or writes it back into them; failures set io_failed.
// A successful transfer leaves the buffer equal to the pieces: page_dirty is cleared, and
// true is returned; false on a failure.
[[nodiscard]] bool transfer_page(TransferDirection direction);
// Records a change of count bytes at position pos of the page buffer (sets page_dirty), so
// that the write-back writes only the pieces under the changed bytes.
void mark_page_dirty(uint32_t pos, uint32_t count);
// Sets page_length, chooses page_base around the cursor (and the screen) and reads the page.
void place_page(PlaceDirection direction);
// Returns true when every byte was copied, false on a read or write failure.
[[nodiscard]] bool copy_range(FILE* source, uint64_t source_offset, FILE* target,
                              uint64_t target_offset, uint64_t count);
// Returns true when the whole logical file was written to target from offset 0, false on
// failure.
[[nodiscard]] bool write_pieces(FILE* target);
// Copies the logical bytes [start, start + length) of the current file (as the pieces hold
// them: a dirty page is not seen) to target from target_offset on, through the page buffer
// (whose bytes are lost: the caller reads the page again). Clears io_failed and target's error
// indicator first. Holes of the streams under the bytes (known zeros) become holes of target,
// which is cut at target_offset first and ends at target_offset + length afterwards. Returns
// true when every byte was read, written and flushed; false otherwise (io_failed and
// ferror(target) tell which side failed).
[[nodiscard]] bool copy_content(uint64_t start, uint64_t length, FILE* target,
                                uint64_t target_offset);
// How many of the bytes [offset, offset + count) of a stream of the current slot (the edited
// file as its pieces see it, the insert file) or of the pocket are not holes: what a copy
// keeping holes writes of them, and so the room it needs. Without hole information every byte
// counts.
uint64_t stream_data_bytes(FILE* stream, uint64_t offset, uint64_t count);
// The same for the logical bytes [address, address + count) of the current file.
uint64_t content_data_bytes(uint64_t address, uint64_t count);
// Checks the piece-list and page invariants of the current slot; returns true when they hold.
[[nodiscard]] bool check_pieces();
// Moves the page window to start at base and reads as much of the file from there as the
// buffer holds: page_base = base, page_length = min(page_capacity, length - base); a base
// past the end is taken as the end (an empty window). The page must be clean (what the page
// held is dropped, never written back). Returns true when the window was read; false on a
// read failure (io_failed has IO_READ_FAILED; the window is set, its bytes are not to be
// trusted).
[[nodiscard]] bool read_page_at(uint64_t base);
// The same for a window of at most count bytes (the scans read windows of their own size).
[[nodiscard]] bool read_window_at(uint64_t base, uint32_t count);
// --- what the scans read besides the page (scan.cpp) ---
// Reads the logical bytes [address, address + count) of the current file as the pieces hold
// them (a dirty page is not seen) into data, runs of pieces lying back to back in one stream
// in one call, and short runs gathered into reads that span many of them. True when all were
// read; false (io_failed set) otherwise, also when a look at the edited file failed.
[[nodiscard]] bool read_content(uint64_t address, uint8_t* data, size_t count);
// How many bytes from address on (at most limit) are known zeros without reading them: they
// lie in holes of the edited file that no write-back covers. 0 when the byte at address is not
// such a byte, or the file system tells no holes.
uint64_t zeros_at(uint64_t address, uint64_t limit);
// The same for the bytes just before end: how many of them (at most limit) are known zeros.
uint64_t zeros_before(uint64_t end, uint64_t limit);
// How many bytes from address on (at most limit) a caller knows to be zeros, as zeros_at.
using ZerosAt = uint64_t (*)(uint64_t address, uint64_t limit, void* context);
// zeros_before for the zeros that zeros tells (with context) rather than the file's own.
uint64_t zeros_ending(uint64_t end, uint64_t limit, ZerosAt zeros, void* context);

// --- changing the content: one procedure for every change ---
//
// store_replace(address, old_count, source, record) makes the bytes
// [address, address + old_count) of the current file the source's count new bytes:
//   insert:     old_count 0,  count n       delete:   old_count n, count 0
//   overwrite:  old_count n,  count n       (any other mix is allowed too)
// The new bytes are appended to the insert file first (and flushed); then the pieces for the
// result are built beside the list: the kept head of the first piece touched, one piece over
// the new bytes, the kept tail of the last piece touched. Finally one link swaps the old span
// of pieces (every piece holding a replaced byte, or for an insertion inside a piece that
// piece) for the new span. The old span is left whole and detached: it goes into the record
// when the caller asks for one, so that undo can swap it back; otherwise it is freed.
//
// Overwrites from memory of at most CHANGE_IN_PAGE_MAX bytes (typing, a decimal value) that lie
// inside the page are made in the page buffer instead and reach the pieces at the next
// write-back, as every typed byte always did; their record has kind CHANGE_IN_PAGE and holds
// the old and new bytes instead of pieces.

enum ReplaceSourceKind : uint8_t {
    SOURCE_NONE = 0,     // no new bytes (a deletion); count must be 0
    SOURCE_STREAM = 1,   // bytes [offset, offset + count) of stream (the pocket, a file read in)
    SOURCE_CONTENT = 2,  // logical bytes [offset, offset + count) of the current file as it is
                         // before the change (Alt-C); may overlap the replaced range
    SOURCE_ZEROS = 3,    // count zero bytes (Alt-I)
    SOURCE_MEMORY = 4,   // count bytes at bytes (typing, a decimal value)
    SOURCE_POCKET = 5,   // bytes [offset, offset + count) of the pocket (Ins)
};

struct ReplaceSource {
    ReplaceSourceKind kind;
    FILE* stream;          // SOURCE_STREAM only
    uint64_t offset;       // SOURCE_STREAM: position in stream; SOURCE_CONTENT: logical address
    const uint8_t* bytes;  // SOURCE_MEMORY only
    uint64_t count;        // new bytes
};

// The source constructors callers use.
ReplaceSource source_none();
ReplaceSource source_stream(FILE* stream, uint64_t offset, uint64_t count);
ReplaceSource source_content(uint64_t address, uint64_t count);
ReplaceSource source_zeros(uint64_t count);
ReplaceSource source_memory(const uint8_t* bytes, uint64_t count);
ReplaceSource source_pocket(uint64_t offset, uint64_t count);

// What store_replace gives. On every result but REPLACE_DONE nothing was changed: the pieces,
// the length, the insert file's used part (insert_end), the flags and the page's bytes are as
// before (a failed copy may have used the page buffer: the page is read again), and the record
// is left empty. The only lasting effects of a failure are the user's own answers in the
// free-space dialogue (a ".bak" deleted, the source file given up) and io_failed.
enum ReplaceResult : uint8_t {
    REPLACE_DONE = 0,
    REPLACE_OUT_OF_RANGE,       // address + old_count past the end, a source range past the end of
                                // the content, or a source without what its kind needs
    REPLACE_TOO_LARGE,          // the result would pass FILE_LENGTH_MAX bytes (no file offset
                                // would be left for the end-of-file position)
    REPLACE_NO_DISK_SPACE,      // a growing change: not the new bytes' count free on the disk
                                // (the insert file receives them), even after the free-space
                                // dialogue (asked through StoreUi); or an overwrite in the page
                                // while the bytes kept in memory for lack of room (AsideRange)
                                // are at their cap
    REPLACE_WRITE_BACK_FAILED,  // the dirty page could not be written back (it keeps its bytes)
    REPLACE_READ_FAILED,        // the source could not be read
    REPLACE_WRITE_FAILED,       // the insert file could not be written or flushed
    REPLACE_NO_MEMORY,          // no memory for a piece
};

// Where a change is after it was made; the kind of record tells how to take it back.
enum ChangeKind : uint8_t {
    CHANGE_EMPTY = 0,    // no change recorded
    CHANGE_SPAN = 1,     // the piece list's span was swapped: link, old_*, new_* are set
    CHANGE_IN_PAGE = 2,  // overwritten in the page buffer; no pieces, the bytes kept in
                         // old_bytes / new_bytes
};

// Longest overwrite from memory made in the page (a typed byte, a decimal value); a longer one
// goes through the insert file.
constexpr uint32_t CHANGE_IN_PAGE_MAX = 8;

// The record of one replacement. For CHANGE_SPAN, link is the pointer that now names the new
// span (the list's head, or the next field of the piece before the span); the new span is
// new_first..new_last (both null when the change left no piece there: a deletion on piece
// edges), and after is the piece that follows it (null at the end). The old span
// old_first..old_last is detached and owned by the record; old_last->next is still after
// (both null for an insertion on a piece edge, where nothing was detached).
// Taking the change back:  *link = old_first ? old_first : after;
// making it again:         *link = new_first ? new_first : after;
// each with length, line_count and the page window set as store_replace sets them. That is
// sound while every later change was taken back first (the pieces it names are then the ones
// it saw) and kept its record (a change made without one frees its old span, which earlier
// records may name). Pieces of every stream (STREAM_FILE included) are swapped alike; a page
// write-back never changes the list's shape, so the records stay valid across write-backs.
struct Change {
    ChangeKind kind;
    uint64_t address;    // first byte replaced
    uint64_t old_count;  // bytes that were there
    uint64_t new_count;  // bytes that are there now
    Piece** link;
    Piece* old_first;  // null for an insertion on a piece edge (nothing was detached)
    Piece* old_last;
    Piece* new_first;
    Piece* new_last;
    Piece* after;
    bool taken_back;  // take_back_change linked the old span in again
    // CHANGE_IN_PAGE: the bytes before and after (old_count == new_count <= 8). Taking such a
    // change back is store_replace(address, old_count, source_memory(old_bytes, old_count)).
    uint8_t old_bytes[CHANGE_IN_PAGE_MAX];
    uint8_t new_bytes[CHANGE_IN_PAGE_MAX];
};

// Replaces [address, address + old_count) of the current file by the source's bytes, checking
// first, in this order: the range and the source (OUT_OF_RANGE), the length limit (TOO_LARGE),
// for a change that makes the file longer the free disk space for its new bytes
// (NO_DISK_SPACE; the free-space dialogue may be asked through the StoreUi), then writes a
// dirty page back (WRITE_BACK_FAILED), makes the new pieces (NO_MEMORY), copies the new bytes
// to the insert file (READ_FAILED, WRITE_FAILED) and swaps the spans.
// On REPLACE_DONE: the content is changed, length and line_count follow, FLAG_MODIFIED is set,
// insert_end covers the new bytes, and after a swap of pieces the page window is empty
// (page_base 0, page_length 0): the caller places the cursor and calls place_page. After an
// overwrite made in the page the page stays as it is (page_dirty set).
// StoreUi::work_begins and work_ends bracket the copy (only when count > 0).
// A change with old_count 0 and count 0 changes nothing (but a dirty page is written back, so
// that the caller may place the page) and gives REPLACE_DONE with the record empty.
// record may be null; otherwise it receives the change, and the caller owns it (free_change).
[[nodiscard]] ReplaceResult store_replace(uint64_t address, uint64_t old_count,
                                          const ReplaceSource& source, Change* record);
// Takes a CHANGE_SPAN change back (the old span linked in again) or makes it again (the new
// span), setting length and line_count and emptying the page window as store_replace does
// (the caller places the page; a dirty page must have been written back first). Only the
// latest change made may be taken back, and only the latest taken back made again. Returns
// true, or false (nothing done) for a record of another kind or in the wrong state.
[[nodiscard]] bool take_back_change(Change* record);
[[nodiscard]] bool make_change_again(Change* record);
// Frees the span that the list does not hold (the old one, or the new one of a change taken
// back) and empties the record. A change that is made must be freed before its slot closes
// (free_pieces frees the list's spans, the record the detached one).
void free_change(Change* record);

// --- the pocket (pocket.cpp) ---
// The pocket holds the bytes of the last deletion as parts that name where they lie: the
// insert files and the edited files (by descriptors of its own, kept open while it needs
// them), and the pocket file for what lies nowhere else unchanging (bytes written back over the
// edited file's, the bytes of a file another program changed). store.pocket_length is its
// length. Without parts and with pocket_length above 0 it is the pocket file's first
// pocket_length bytes.
//
// The room a pocket_take of the current file's logical bytes [start, start + count) needs on
// the disk: what it copies into the pocket file, holes left out.
uint64_t pocket_room_for(uint64_t start, uint64_t count);
// Makes the pocket the logical bytes [start, start + count) of the current file as the pieces
// hold them (a dirty page is not seen: the caller writes it back first). True on success;
// otherwise the pocket is empty and io_failed tells which side failed (IO_READ_FAILED,
// IO_WRITE_FAILED for the pocket file).
[[nodiscard]] bool pocket_take(uint64_t start, uint64_t count);
// Reads the pocket's bytes [offset, offset + count) into out; false when they cannot be read
// (a file they lie in was changed by another program, a read failed).
[[nodiscard]] bool pocket_read(uint64_t offset, uint8_t* out, size_t count);
// Copies the pocket's bytes [offset, offset + count) to target at target_offset, leaving out
// their holes (the caller gives target its length). False on a failure (io_failed set); when
// another program changed a file the bytes lay in, the pocket is emptied too.
[[nodiscard]] bool pocket_copy(uint64_t offset, uint64_t count, FILE* target,
                               uint64_t target_offset);
// How many of the pocket's bytes [offset, offset + count) are not holes.
uint64_t pocket_data_bytes(uint64_t offset, uint64_t count);
// Called before the editor writes into the existing file (device, inode) itself: the parts
// that lie there are copied into the pocket file first. When that fails the pocket is emptied
// (it never gives other bytes than it took) and false is returned.
bool pocket_keep_before_write(uint64_t device, uint64_t inode);
// Called before the editor writes over bytes [offset, offset + count) of stream (a page
// write-back into an insert file): the parts of the pocket there are copied into the pocket
// file first. When that fails the pocket is emptied and false is returned.
bool pocket_keep_before_overwrite(FILE* stream, uint64_t offset, uint64_t count);
// True when some part of the pocket lies in a file other than the pocket file.
bool pocket_names_files();
// Empties the pocket: no parts, the descriptors closed, the pocket file cut to 0 and
// pocket_length 0. False when the pocket file could not be cut.
bool pocket_empty();
// Drops the parts and closes the descriptors, leaving the pocket file and pocket_length alone
// (the reset and the shutdown, which close the pocket file themselves).
void pocket_forget();
// True when the parts lie back to back and add up to pocket_length (the tests' invariant).
bool pocket_parts_hold_length();

// --- talking to the user ---
// The application's side of the store. Every member may be null (then: nothing shown, the
// question answered ANSWER_ESC).
enum StoreProgress : uint8_t { PROGRESS_LOAD = 0, PROGRESS_SAVE = 1 };
struct StoreUi {
    // Shows the error box of an ERR_* code.
    void (*show_error)(ErrorCode code);
    // The question box (the title the command in progress set stays): "Мало места на диске !"
    // and the .bak line (with_bak_line, name_part the backup's name part) or the keep-the-source
    // line. Returns ANSWER_YES, ANSWER_NO or ANSWER_ESC.
    Answer (*ask_disk_space)(const char* name_part, bool with_bak_line);
    // The box telling that another program changed the edited file (shown once a change).
    void (*report_changed)();
    // The question before a save over a file that another program changed since the load
    // (" Нет " is the default). Returns ANSWER_YES, ANSWER_NO or ANSWER_ESC.
    Answer (*ask_save_changed)();
    // The save found the name turned into a link or another file since the load: "Файл
    // подменён !" and "Заменить его новым ?", the highlight on " Нет ". " Да " replaces the
    // name itself with the new file (whatever it leads to is never written).
    Answer (*ask_save_replaced)();
    // The save is about to replace a file its user may not write: "Файл только для чтения."
    // and "Записать ?", the highlight on " Нет ". Returns ANSWER_YES, ANSWER_NO or ANSWER_ESC.
    Answer (*ask_read_only)();
    // Shows the progress line of a load or save of the named file; end_progress takes it away.
    void (*show_progress)(StoreProgress what, const char* name);
    void (*end_progress)();
    // A long operation starts, or is over (the application hides and shows the cursor).
    void (*work_begins)();
    void (*work_ends)();
};
// Installs the application's side (null: silent). The store keeps the pointer; store_reset
// leaves it alone.
void store_set_ui(const StoreUi* ui);

// --- loading and saving ---
// Done/failed results are plain bools here: there is no third outcome a caller acts on.
// Returns true when the slot is open, false when it could not be loaded (the error was shown,
// source and everything the load opened were closed, what it created was deleted, and the
// slot's state is what it was before).
[[nodiscard]] bool load_file();
// Returns true when the file was closed as asked (saved when save is set), false when the user
// kept it open or a save failed (the error was shown; the edited file is as it was, the slot
// stays open, nothing is lost).
[[nodiscard]] bool close_file(bool save);
// What save_file gives.
enum SaveResult : uint8_t {
    SAVE_DONE = 0,           // written; the slot stays open with its history, unmodified
    SAVE_DONE_HISTORY_ENDS,  // written into the file the pieces read, with no old version
                             // kept (no room for one): the history ends here
    SAVE_NOTHING_CHANGED,    // the content is the file's: nothing was written
    SAVE_NOT_DONE,           // the user declined or the save failed (the error was shown);
                             // the slot is as it was
};
// Saves the current file as close_file(true) does, with every question of that save, and
// keeps it open: the pieces go on reading the old version (kept by the ".bak", made only by
// the first save after the load), so that the undo history stays; the page is read again.
[[nodiscard]] SaveResult save_file();
// SPACE_ENOUGH when at least need bytes are free (after the dialogue may have made room), else
// SPACE_NONE; in the SPACE_SAVE context SPACE_WRITE_IN_FILE when the user chose to write into
// the file itself.
[[nodiscard]] SpaceResult ensure_disk_space(uint64_t need, SpaceContext context);
uint64_t disk_free();
// One round of the dialogue (see RoomResult). The change context asks only the .bak question:
// there is no working copy whose existence would let the user give the edited file up.
[[nodiscard]] RoomResult make_room(SpaceContext context);
// The backup path of the current file (its name part with the extension "bak") into out_path
// (PATH_MAX bytes) and that name part into out_name_part (NAME_MAX_LEN + 1 bytes); true when
// such a file exists.
bool bak_name(char* out_path, char* out_name_part);
// Writes the current logical content (page included) to a new file next to the edited one,
// named after it with ".kiv-recovery" (a number added when that exists); the path goes to
// out_path (PATH_MAX bytes). Returns true on success. Safe to call once the loop has stopped.
[[nodiscard]] bool save_recovery_file(char* out_path);
