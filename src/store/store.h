// The paged file store: the two file slots, the piece table over the working copy and the
// insert file, the one page buffer, the pocket, loading and saving.
//
// Data model
//   The logical content of the current file is the concatenation of its pieces. Each piece
//   is a run of bytes in the slot's work stream (working copy, or the file itself in place)
//   or its insert stream (every inserted byte is appended there first).
//   The page buffer holds the logical bytes [page_base, page_base + page_length).
// Invariants
//   sum of piece lengths == length;  page_length <= page_capacity;
//   page_base + page_length <= length;  every piece's stream is work_stream or insert_stream.
//
// Files: slots.cpp (the record, reset, temporary names), pieces.cpp (piece table, page
// buffer, checked stream I/O; needs nothing outside the store), files.cpp (load, close, the
// free-space dialogue), save.cpp (writing a file safely: save, backup, recovery file).
#pragma once

#include <cstdint>
#include <cstdio>

constexpr uint8_t SLOT_IN_PLACE = 0;     // no working copy: pieces read the file itself
constexpr uint8_t SLOT_WORK_COPY = 1;    // a working copy exists (also: closed but known)
constexpr uint8_t SLOT_FREE = 0xFF;      // the slot has never held a file

// FileSlot::flags bits.
constexpr uint8_t FLAG_HEX_FIELD = 0x01;       // the hexadecimal field is active
constexpr uint8_t FLAG_HIGH_NIBBLE = 0x02;     // the cursor is on the first hex digit
constexpr uint8_t FLAG_HEX_NUMBERING = 0x04;   // addresses shown and typed in hexadecimal
constexpr uint8_t FLAG_MODIFIED = 0x08;        // the file's bytes or length changed

constexpr uint8_t BLOCK_NONE = 0;
constexpr uint8_t BLOCK_MARKING = 1;
constexpr uint8_t BLOCK_FIXED = 0xFF;
constexpr uint8_t BLOCK_FORWARD = 0;
constexpr uint8_t BLOCK_BACKWARD = 1;

constexpr int NAME_MAX_LEN = 260;              // characters of a path kept
constexpr int TEMP_NAME_SIZE = 11;             // "$$KVW$$.00" and NUL
constexpr int SCREEN_LINES = 19;               // data rows on the screen
constexpr uint16_t PAGE_CAPACITY_MAX = 32768;
constexpr uint16_t PAGE_CAPACITY_MIN = 2048;

// Largest file length: addresses are 32-bit, and the end-of-file position must fit too.
constexpr uint32_t FILE_LENGTH_MAX = 0xFFFFFFFFu;

// StoreState::io_failed bits.
constexpr uint8_t IO_READ_FAILED = 0x01;    // a seek or read failed, or a file ended early
constexpr uint8_t IO_WRITE_FAILED = 0x02;   // a seek, write or flush failed

enum SpaceContext : uint8_t { SPACE_LOAD = 0, SPACE_CHANGE = 1 };
enum TransferDirection : uint8_t { TRANSFER_READ = 0, TRANSFER_WRITE = 1 };
enum PlaceDirection : uint8_t { PLACE_FORWARD = 0, PLACE_BACKWARD = 1 };

struct BlockState {
    uint32_t start;      // address of the block's first byte
    uint32_t length;     // bytes in the block; 0 = no block
    uint8_t phase;       // BLOCK_NONE, BLOCK_MARKING, BLOCK_FIXED
    uint8_t direction;   // while marking: BLOCK_FORWARD or BLOCK_BACKWARD
};

struct Piece {
    FILE* stream;        // the slot's work_stream or insert_stream
    uint32_t offset;     // first byte's position in that file
    uint32_t length;     // bytes; 0 is allowed anywhere
    Piece* next;         // following piece; null for the last
};

struct FileSlot {
    char name[NAME_MAX_LEN + 1];          // path of the edited file; empty while free
    FILE* source;                         // the file as opened for the load
    uint8_t state;                        // SLOT_FREE, SLOT_IN_PLACE, SLOT_WORK_COPY
    char* work_name;                      // work_template, or name when in place
    FILE* work_stream;                    // working copy (or the file in place), "rb+"
    char* insert_name;                    // always insert_template
    FILE* insert_stream;                  // the insert file; null while closed
    uint32_t insert_end;                  // bytes appended to the insert file so far
    BlockState block;                     // the slot's block
    Piece* pieces;                        // head of the piece list
    uint32_t length;                      // logical length in bytes
    uint32_t line_count;                  // ceil((length + 1) / 16)
    uint32_t page_base;                   // address of the page buffer's first byte
    uint32_t top_line;                    // line on the first data row
    uint16_t cursor_row;                  // 0..18
    uint16_t cursor_col;                  // 0..15
    uint8_t flags;                        // FLAG_*
    int32_t given_up_mode;                // permission bits of the edited file when the user
                                          // gave it up for space (the save restores them);
                                          // -1 otherwise
    char work_template[TEMP_NAME_SIZE];   // "$$KVW$$.nn"
    char insert_template[TEMP_NAME_SIZE]; // "$$KVI$$.nn"
};

struct StoreState {
    FileSlot slots[2];                    // current and previous file
    uint8_t current_slot;                 // index of the slot being edited
    FileSlot* current;                    // &slots[current_slot]
    BlockState* current_block;            // &current->block
    uint8_t* page_buffer;                 // page_capacity bytes, allocated once
    uint16_t page_capacity;               // 2048..32768, a multiple of 1024
    uint16_t page_length;                 // logical bytes the buffer holds
    uint8_t page_dirty;                   // set by every change made in the buffer
    uint8_t page_unreadable;              // the last read of the page failed: its bytes are
                                          // not the file's and are never written back
    char pocket_template[TEMP_NAME_SIZE]; // "$$KVP$$.nn"
    char* pocket_name;                    // pocket_template
    FILE* pocket_stream;                  // the pocket file
    uint32_t pocket_length;               // bytes in the pocket; 0 = empty
    uint8_t io_failed;                    // IO_* bits of failed reads/writes; set by the
                                          // store, cleared by whoever reports the failure
    uint8_t fast_copy;                    // 1: bulk copies may use copy_file_range (default)
    int64_t fake_write_budget;            // tests: bytes the store may still write before a
                                          // write fails as on a full disk; -1 = no limit
    uint16_t dirty_low;                   // changed bytes of the page lie in
    uint16_t dirty_high;                  // [dirty_low, dirty_high); empty = the whole page
    Piece* hint_piece;                    // the piece find_piece gave last ...
    uint32_t hint_start;                  // ... and the address of its first byte; only
    uint32_t hint_generation;             // valid while equal to piece_generation
    uint32_t piece_generation;            // bumped by every change of the list's shape
};
extern StoreState store;

// Puts both slots and every store global back to their start values (page buffer kept).
void store_reset();
// Re-derives current and current_block from current_slot.
void select_current_slot();
// (top_line + cursor_row) * 16 + cursor_col of the current slot.
uint32_t cursor_address();

// --- temporary names ---
// Writes the first free two-digit number (00..98) into the last two characters of name: the
// first for which nothing exists (a dangling link counts as existing). All taken: 98 stays.
void choose_free_name(char* name);
// Creates a file exclusively and never through a symbolic link (mode 0600), opened "wb+".
// When the name is taken, takes the next free number after it; name ends holding the name
// used. Returns null when no number is free or the file cannot be created.
FILE* create_temp_file(char* name);

// --- checked stream I/O (every failure sets store.io_failed) ---
// Seeks to offset and reads count bytes; returns 1 when all were read.
int stream_read_at(FILE* stream, uint64_t offset, void* data, size_t count);
// Seeks to offset and writes count bytes; returns 1 when all were written.
int stream_write_at(FILE* stream, uint64_t offset, const void* data, size_t count);

// --- pieces and the page (pieces.cpp states what each gives at a boundary) ---
// A zeroed piece from the heap, or null when none can be had; the caller fills it.
Piece* new_piece();
// Frees the current slot's whole list.
void free_pieces();
// Forgets the lookup hint: called by everything that links, unlinks or resizes pieces.
void pieces_changed();
// The piece holding address and the address's offset in it; on a piece edge the earlier
// piece at its end. Null only for an address past the end or an empty list.
Piece* find_piece(uint32_t address, uint32_t* offset_in_piece);
// Reads the page from the pieces, or writes it back into them; failures set io_failed.
// A successful transfer leaves the buffer equal to the pieces: page_dirty is cleared.
void transfer_page(TransferDirection direction);
// Records a change of count bytes at position pos of the page buffer (sets page_dirty), so
// that the write-back writes only the pieces under the changed bytes.
void mark_page_dirty(uint32_t pos, uint32_t count);
// Sets page_length, chooses page_base around the cursor (and the screen) and reads the page.
void place_page(PlaceDirection direction);
// Returns 1 when every byte was copied, 0 on a read or write failure.
int copy_range(FILE* source, uint32_t source_offset, FILE* target, uint32_t target_offset,
               uint32_t count);
// Returns 1 when the whole logical file was written to target from offset 0, 0 on failure.
int write_pieces(FILE* target);
// 0: append after first; 1: put in front of first (the head); 2: link first -> new -> second.
// -1: no piece could be allocated, or the address lies past the end (nothing changed).
int split_at(uint32_t address, Piece** first, Piece** second);
// Returns 1 when the range was cut (first -> second already linked; the caller adjusts
// length), 0 when no piece could be allocated or the range runs past the end (nothing
// changed; first and second null).
int cut_range(uint32_t address, uint32_t count, Piece** first, Piece** second);
// Checks the piece-list and page invariants of the current slot; returns 1 when they hold.
int check_pieces();

// --- loading and saving ---
// Returns 1 when the slot is open, 0 when it could not be loaded (the error was shown,
// source and everything the load opened were closed, what it created was deleted, and the
// slot's state is what it was before).
int load_file();
// Returns 1 when the file was closed as asked (saved when save is set), 0 when a save failed
// (the error was shown; the edited file is as it was, the slot stays open, nothing is lost).
int close_file(bool save);
// 1 when at least need bytes are free (after the dialogue may have made room), else 0.
int ensure_disk_space(uint32_t need, SpaceContext context);
uint32_t disk_free();
// 1: room was made, check again; 0: switch to in-place mode and check again; 2: give up.
int make_room(SpaceContext context);
// The backup path of the current file (its name part with the extension "bak") into out_path
// (PATH_MAX bytes) and that name part into out_name_part (NAME_MAX_LEN + 1 bytes); true when
// such a file exists.
bool bak_name(char* out_path, char* out_name_part);
// The question box (title left as it is): "Мало места на диске !" and the .bak line or the
// keep-the-source line. Returns ANSWER_YES, ANSWER_NO or ANSWER_ESC.
int ask_disk_space(const char* name_part, bool with_bak_line);
void report_no_copy();
// Writes the current logical content (page included) to a new file next to the edited one,
// named after it with ".kiv-recovery" (a number added when that exists); the path goes to
// out_path (PATH_MAX bytes). Returns 1 on success. Safe to call once the loop has stopped.
int save_recovery_file(char* out_path);
