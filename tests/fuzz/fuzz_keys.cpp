// A fuzz target that drives the whole editor with key streams.
//
// Every input starts the editor afresh on a small file, as the command line does (kiv_main),
// in a private temporary directory, with the smallest page buffer (2048 bytes) so that page
// edges are crossed, and with a free-space figure that follows the files in the directory
// (so the disk-space questions and in-place editing are reached). The editor asks for its
// keys through the platform's key hook, which hands it one key at a time from the input and,
// before each key, checks the store:
//   - the piece list adds up to the length (check_pieces), the page lies inside the file,
//     the cursor and top line are inside their bounds, line_count, the block's bounds and
//     phase, the pocket's length against its file;
//   - at the key loop itself (not inside a dialog, where a search or a listing may hold
//     another window in the page): the page holds every byte shown and mirrors the pieces
//     when it is clean, a block being marked ends under the cursor, the data rows and the
//     hardware cursor show the content, and the content, read through the piece list by a
//     reader of its own, is what the last command should have made of it (typing, Del, Ins,
//     Alt-C, Alt-I and Alt-R are modelled; commands that change no byte must change none;
//     the decimal view may change only bytes from the cursor on; F8 and F9 put the cursor on
//     the next or previous difference from the other file on the disk, read by the driver);
//   - F7 at its count line ("Заменено: N", whose key then acts as a key of the loop): the
//     content is what some answers at the matches from the cursor on make, with exactly N
//     replacements (the matches found by the editor's own window matcher over the content
//     before);
//   - a model of the undo history: the content after every step, and the position. A command
//     that changed the content made one step (the decimal view one per value stored) and
//     dropped the steps undone; Ctrl-Z and Ctrl-Y must give exactly the content the model
//     holds for the step before or after, and the modified flag is set exactly away from
//     the saved content's position (the file as loaded, or the content at the last save).
//     A byte's second hex digit joins the step of its first digit exactly when that first
//     digit made the latest step and nothing changed since;
//   - Ctrl-S / Alt-S: a save that went through leaves the file on disk equal to the content,
//     the history as it was with the save's position as the unmodified one, and the ".bak"
//     the file as it was before the first save of the file's session (later saves leave it);
//     a save into the file itself that kept no old version ends the history. The key that
//     ends the save's bottom line is given a key that does nothing (Ctrl-A), so that the save
//     is checked on its own.
// Which call is the key loop's is told by the return address into key_read's caller, learnt
// once by a calibration run (F3 and Alt-G open prompts, Esc closes them).
// When the input runs out, keys inside dialogs get Esc until the key loop is reached again,
// and the run leaves the loop by a longjmp back here (the loop's path holds nothing to clean
// up: plain procedures, no destructors). Then the page is written back, the content read
// once more, (bit 6 of byte 3) every step undone through Ctrl-Z's command, each against the
// model, down to the first step, the file saved through close_file(true) and compared with
// the saved file and its backup; every temporary file (the journal too) must be gone. At points
// the input chooses, the journal is written and must rebuild the open content on its own. Any
// violation prints what failed and traps.
//
// Input layout:
//   bytes 0-1  length of the edited file a.bin, little-endian, modulo 5001
//   byte 2     seed and style of its bytes (and of the second file b.bin)
//   byte 3     bits 0-1: the free disk space; bit 2: b.bin is empty; bits 3-5: n > 0 lets
//              the store write only n x 700 more bytes once the file is loaded, then every
//              write fails as on a broken disk (the failure paths; the final save has no limit);
//              bit 6: every step is undone before the closing save; bit 7: b.bin is a.bin
//              with a few bytes changed and another length
//   the rest   one key or one short key sequence per byte (KEY_TABLE); Esc-later is no key
//              but makes an Esc wait at a later look for a key (inside a scan, a replacement
//              run, a listing)
//
// Environment: KIV_FUZZ_TRACE=1 writes every key handed to the editor to standard error;
// KIV_FUZZ_TMPDIR chooses where the private directory is made (default /dev/shm, else /tmp);
// KIV_FUZZ_WRITE_FAILURES=0 ignores bits 3-5 of byte 3 (no failing writes), so that a known
// fault of the failure paths does not hide the others while it waits for its fix.
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/charsets.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "search/search.h"
#include "store/history.h"
#include "store/journal.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// An iterator count bytes after begin: the model's addresses are 64-bit, vector offsets signed.
template <class Iterator>
Iterator at(Iterator begin, uint64_t count) {
    return begin + static_cast<std::ptrdiff_t>(count);
}

unsigned long long ull(uint64_t v) {
    return v;
}

using Bytes = std::vector<uint8_t>;

constexpr uint64_t MAX_FILE = 5000;  // longest edited file an input makes
constexpr int HEADER_BYTES = 4;
constexpr int MAX_DRAIN_KEYS = 200;  // Esc keys that must lead back to the key loop
constexpr int MAX_FINAL_KEYS = 50;   // keys the closing save may ask for
constexpr int HISTORY = 48;          // keys remembered for a failure report
constexpr int MAX_FRAMES = 8;        // return addresses looked at by at_key_loop
constexpr const char* EDITED_NAME = "a.bin";
constexpr const char* SECOND_NAME = "b.bin";
constexpr KeyCode KEY_NOTHING = 1;  // Ctrl-A: bound to nothing, it only beeps

// Not a key: the next Esc is made to wait at the Nth look for a waiting key from now on
// (N = 1, 4, 16 or 64 by the input byte's quarter, or by the entry's text), the way a user's Esc
// arrives in the middle of a long scan, a listing or a replacement run; forgotten at the next
// key-loop key.
constexpr KeyCode KEY_ESC_LATER = -32000;
// Not a key either: the display takes the size the entry's text names ("COLSxROWS") at this
// wait for a key, as a terminal's resize reaches the editor, and the next key is read.
constexpr KeyCode KEY_RESIZE = -32001;

// One entry of the key table: a single key, or a text typed key by key; for an input event
// (KEY_PASTE, KEY_CLICK) the text is its data: the pasted text (ASCII, so that every
// character set types the same bytes), or "ROW,COL".
struct KeyEntry {
    KeyCode key;
    const char* text;
    const char* name;
};

// The keys an input byte stands for (byte % count). Movement, typing, every command the key
// loop knows except Alt-D (the shell), and the texts the prompts want: the names of the
// files in the directory and a few lengths.
constexpr KeyEntry KEY_TABLE[] = {
    {KEY_UP, nullptr, "Up"},
    {KEY_DOWN, nullptr, "Down"},
    {KEY_LEFT, nullptr, "Left"},
    {KEY_RIGHT, nullptr, "Right"},
    {KEY_PGUP, nullptr, "PgUp"},
    {KEY_PGDN, nullptr, "PgDn"},
    {KEY_HOME, nullptr, "Home"},
    {KEY_END, nullptr, "End"},
    {KEY_CTRL_HOME, nullptr, "Ctrl-Home"},
    {KEY_CTRL_END, nullptr, "Ctrl-End"},
    {KEY_CTRL_Z, nullptr, "Ctrl-Z"},
    {KEY_CTRL_Y, nullptr, "Ctrl-Y"},
    {'0', nullptr, "\"0\""},
    {'1', nullptr, "\"1\""},
    {'2', nullptr, "\"2\""},
    {'5', nullptr, "\"5\""},
    {'7', nullptr, "\"7\""},
    {'9', nullptr, "\"9\""},
    {'a', nullptr, "\"a\""},
    {'c', nullptr, "\"c\""},
    {'f', nullptr, "\"f\""},
    {'A', nullptr, "\"A\""},
    {'E', nullptr, "\"E\""},
    {'g', nullptr, "\"g\""},
    {'x', nullptr, "\"x\""},
    {'Z', nullptr, "\"Z\""},
    {'-', nullptr, "\"-\""},
    {'.', nullptr, "\".\""},
    {' ', nullptr, "Space"},
    {160, nullptr, "#160"},
    {255, nullptr, "#255"},
    {KEY_ENTER, nullptr, "Enter"},
    {KEY_ENTER, nullptr, "Enter"},
    {KEY_ESC, nullptr, "Esc"},
    {KEY_BACKSPACE, nullptr, "Backspace"},
    {KEY_SHIFT_TAB, nullptr, "Shift-Tab"},
    {KEY_F2, nullptr, "F2"},
    {KEY_F3, nullptr, "F3"},
    {KEY_F3, nullptr, "F3"},
    {KEY_DEL, nullptr, "Del"},
    {KEY_INS, nullptr, "Ins"},
    {KEY_ALT_C, nullptr, "Alt-C"},
    {KEY_ALT_I, nullptr, "Alt-I"},
    {KEY_ALT_W, nullptr, "Alt-W"},
    {KEY_ALT_R, nullptr, "Alt-R"},
    {KEY_ALT_G, nullptr, "Alt-G"},
    {KEY_F5, nullptr, "F5"},
    {KEY_SHIFT_F5, nullptr, "Shift-F5"},
    {KEY_CTRL_N, nullptr, "Ctrl-N"},
    {KEY_CTRL_R, nullptr, "Ctrl-R"},
    {KEY_TAB, nullptr, "Tab"},
    {KEY_CTRL_L, nullptr, "Ctrl-L"},
    {KEY_CTRL_F, nullptr, "Ctrl-F"},
    {KEY_CTRL_D, nullptr, "Ctrl-D"},
    {KEY_ALT_P, nullptr, "Alt-P"},
    {KEY_ALT_H, nullptr, "Alt-H"},
    {KEY_ALT_L, nullptr, "Alt-L"},
    {KEY_F6, nullptr, "F6"},
    {KEY_ALT_X, nullptr, "Alt-X"},
    {0, "b.bin\r", "\"b.bin\" Enter"},
    {0, "a.bin\r", "\"a.bin\" Enter"},
    {0, "c.bin\r", "\"c.bin\" Enter"},
    {0, "300\r", "\"300\" Enter"},
    {0, "4100\r", "\"4100\" Enter"},
    {KEY_F4, nullptr, "F4"},
    {KEY_ALT_B, nullptr, "Alt-B"},
    {KEY_ALT_N, nullptr, "Alt-N"},
    {KEY_ALT_A, nullptr, "Alt-A"},
    {KEY_F8, nullptr, "F8"},
    {KEY_F9, nullptr, "F9"},
    {KEY_F1, nullptr, "F1"},
    {KEY_ALT_LESS, nullptr, "Alt-<"},
    {KEY_ALT_GREATER, nullptr, "Alt->"},
    {'?', nullptr, "\"?\""},
    {KEY_CTRL_S, nullptr, "Ctrl-S"},
    {KEY_ALT_S, nullptr, "Alt-S"},
    {KEY_F7, nullptr, "F7"},
    {KEY_F7, nullptr, "F7"},
    {KEY_ESC_LATER, nullptr, "Esc-later"},
    // a pattern whose matches lie some hundred bytes apart in a file of text (style 1)
    {0, "ac\r", "\"ac\" Enter"},
    // the character sets, pastes, the mouse and resizes
    {KEY_CTRL_K, nullptr, "Ctrl-K"},
    {KEY_ALT_K, nullptr, "Alt-K"},
    {KEY_CTRL_K, nullptr, "Ctrl-K"},
    {KEY_PASTE, "41 42\r4", "Paste\"41 42\\n4\""},
    {KEY_PASTE, "7f", "Paste\"7f\""},
    {KEY_PASTE, "Hi\tac\rZ", "Paste\"Hi\\tac\\nZ\""},
    {KEY_PASTE, "0123456789abcdef0123456789ABCDEF0123z9", "Paste\"0123...z9\""},
    {KEY_PASTE, "", "Paste\"\""},
    {KEY_CLICK, "6,15", "Click:6,15"},
    {KEY_CLICK, "10,66", "Click:10,66"},
    {KEY_CLICK, "5,14", "Click:5,14"},
    {KEY_CLICK, "13,33", "Click:13,33"},
    {KEY_CLICK, "22,70", "Click:22,70"},
    {KEY_WHEEL_UP, nullptr, "WheelUp"},
    {KEY_WHEEL_DOWN, nullptr, "WheelDown"},
    {KEY_WHEEL_DOWN, nullptr, "WheelDown"},
    {KEY_RESIZE, "80x40", "Size:80x40"},
    {KEY_RESIZE, "100x30", "Size:100x30"},
    {KEY_RESIZE, "80x24", "Size:80x24"},
    {KEY_RESIZE, "80x25", "Size:80x25"},
    // Esc-later with a fixed count of looks (the table is too long now for a byte to give
    // every quarter of the plain entry)
    {KEY_ESC_LATER, "16", "Esc-later:16"},
    {KEY_ESC_LATER, "64", "Esc-later:64"},
};
constexpr int KEY_COUNT = sizeof KEY_TABLE / sizeof KEY_TABLE[0];

// The room on the "disk" beyond what the starting files take, by bits 0-1 of byte 3. The last
// is the edited file's length: too little for a working copy, so the file is edited in place.
constexpr uint64_t ROOM_PLENTY = 512 * 1024;
constexpr uint64_t ROOM_SOME = 48 * 1024;
constexpr uint64_t ROOM_LITTLE = 6 * 1024;
constexpr int64_t WRITE_BUDGET_STEP = 700;

// What the key loop's last command must have done to the content.
enum Expect : uint8_t {
    EXPECT_NOTHING,      // not modelled (another file may be current now)
    EXPECT_SAME,         // the content is unchanged
    EXPECT_TYPED,        // typing over the byte at the cursor
    EXPECT_DECIMAL,      // same length, bytes before the cursor unchanged
    EXPECT_DELETE,       // unchanged, or the fixed block cut out into the pocket
    EXPECT_PLACE,        // unchanged, or one of sources placed at the cursor
    EXPECT_EMPTY_BLOCK,  // unchanged, or zero bytes placed at the cursor
    EXPECT_UNDO,         // the content of the step before (the history model checks it)
    EXPECT_REDO,         // the content of the step after
    EXPECT_REPLACE,      // F7: checked at its count line; without one the content is unchanged
    EXPECT_COMPARE,      // F8 / F9: the cursor on the next (previous) difference, or unchanged
    EXPECT_PASTE,        // a paste typed over the bytes from the cursor on (paste_result)
};

// What the model knows of the latest step's first hex digit (HistoryJoin): whether the second
// digit typed at that address joins the step.
constexpr int64_t DIGIT_CLOSED = -1;   // the next second digit makes a step of its own
constexpr int64_t DIGIT_UNKNOWN = -2;  // a command may have closed it: either is right

enum Phase : uint8_t {
    PHASE_CALIBRATE,  // learning where the key loop calls key_read
    PHASE_RUN,        // keys from the input
    PHASE_DRAIN,      // the input has run out: Esc until the key loop is reached
    PHASE_FINAL,      // the driver's own closing save: Esc to any question
};

// The state at the key loop when a key was handed to it.
struct Before {
    bool valid;  // a key was handed at the key loop with a file open
    Expect expect;
    KeyCode key;
    uint8_t slot;      // current_slot then
    uint64_t address;  // cursor address
    uint8_t flags;     // the slot's flags
    uint8_t insert_mode;
    BlockState block;
    int dialog_keys;             // keys that dialogs took since
    std::vector<Bytes> sources;  // EXPECT_PLACE: what the command may place
    bool other_readable;         // EXPECT_COMPARE: the other slot's file could be read ...
    Bytes other_bytes;           // ... and held these bytes
    bool escape_taken;           // an Esc made to wait was taken during the command
    bool exit_key;               // Esc, Alt-X, or Alt-A (then Esc): the editor may leave
    std::string file_name;       // exit_key, save key: the edited file's path and its bytes
    bool file_existed;           // on disk
    Bytes file_bytes;
    std::string paste;  // EXPECT_PASTE: the pasted text
    Charset charset;    // the character field's set
};

// What the ".bak" of the open file must hold after its saves while it stays open.
enum BakState : uint8_t {
    BAK_NOT_SAVED,  // no save of this session yet (or the last one ended the history)
    BAK_KEPT,       // the first save made it: bak_bytes, left alone by later saves
    BAK_NONE,       // the first save found no old file, or the session is not followed
};

struct FuzzState {
    bool ready;
    std::string dir;  // the private directory
    bool trace;
    bool write_failures;  // bits 3-5 of byte 3 are obeyed
    Phase phase;
    const uint8_t* keys;  // the input's key bytes
    size_t key_count;
    size_t key_next;
    std::vector<KeyCode> pending;  // the rest of a text entry
    size_t pending_next;
    InputEvent event;      // the data of the last input event next_input_key gave
    uint64_t budget;       // bytes the directory may hold in all
    int64_t write_budget;  // store.fake_write_budget from the first key on (-1 = none)
    bool write_budget_set;
    int drain_keys;
    int final_keys;
    long keys_handed;
    void* loop_caller;  // return address into the key loop's call of key_read
    int loop_frame;     // its index in a backtrace taken by at_key_loop
    int calibration_step;
    void* calibration_frames[4][MAX_FRAMES];
    jmp_buf leave;
    Bytes model;  // the content at the last key-loop call
    bool model_valid;
    std::vector<Bytes> steps;  // the content at every position of the undo history ...
    std::vector<bool> known;   // ... where the model knows it
    uint64_t step;             // the history's position as the model has it
    bool steps_valid;          // the model follows the open file's history
    int64_t digit_open;        // address of an open first digit, or DIGIT_CLOSED / _UNKNOWN
    int escape_looks;          // looks for a waiting key until the Esc waits (0: none armed)
    bool escape_waiting;       // that Esc is queued and not yet taken
    bool undo_all;             // bit 6 of byte 3: undo every step before the closing save
    int64_t saved_step;        // the position whose content is the file on disk; -1: none
    BakState bak;              // the ".bak" as the saves of the open file left it
    Bytes bak_bytes;           // BAK_KEPT: its bytes
    Before before;
    // The journal the last check wrote, the content it rebuilt then and the slot it is of:
    // while its bytes stay on the disk, page write-backs must not change what it rebuilds.
    Bytes journal_bytes;
    Bytes journal_content;
    int journal_slot;  // -1: nothing checked yet
    KeyCode history[HISTORY];
    bool history_in_loop[HISTORY];
};
FuzzState fz;

uint8_t screen_char(int row, int col);

// --- failure reports ---

const char* key_name(KeyCode key) {
    switch (key) {
        case KEY_PASTE:
            return "Paste";
        case KEY_CLICK:
            return "Click";
        default:
            break;
    }
    for (const KeyEntry& e : KEY_TABLE) {
        if (e.text == nullptr && e.key == key) {
            return e.name;
        }
    }
    return nullptr;
}

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "\nfuzz_keys: invariant violated: %s\n", what);
    fprintf(stderr, "fuzz_keys: after %ld keys; the last ones (* = at the key loop):\n ",
            fz.keys_handed);
    long first = fz.keys_handed > HISTORY ? fz.keys_handed - HISTORY : 0;
    for (long i = first; i < fz.keys_handed; ++i) {
        KeyCode k = fz.history[i % HISTORY];
        const char* name = key_name(k);
        if (name != nullptr) {
            fprintf(stderr, " %s%s", fz.history_in_loop[i % HISTORY] ? "*" : "", name);
        } else {
            fprintf(stderr, " %s#%d", fz.history_in_loop[i % HISTORY] ? "*" : "", k);
        }
    }
    fprintf(stderr, "\n");
    const FileSlot* s = store.current;
    if (s != nullptr) {
        fprintf(stderr,
                "fuzz_keys: slot %u state %u length %llu lines %llu page_base %llu page_length %u "
                "dirty %u top %llu row %u col %u flags %02X block %llu+%llu phase %u dir %u "
                "insert_mode %u pocket %llu\n",
                store.current_slot, s->state, ull(s->length), ull(s->line_count), ull(s->page_base),
                store.page_length, store.page_dirty, ull(s->top_line), s->cursor_row, s->cursor_col,
                s->flags, ull(s->block.start), ull(s->block.length), s->block.phase,
                s->block.direction, view.insert_mode, ull(store.pocket_length));
    }
    fflush(stderr);
    __builtin_trap();
}

void expect_true(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

// --- files ---

bool write_bytes(const char* path, const Bytes& bytes) {
    FILE* f = fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// The bytes of a file; false when it cannot be read.
bool read_bytes(const char* path, Bytes* out) {
    out->clear();
    FILE* f = fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        out->insert(out->end(), buffer, buffer + n);
    }
    bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

// The names of the directory's entries.
std::vector<std::string> list_directory() {
    std::vector<std::string> names;
    DIR* d = opendir(fz.dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    return names;
}

// Bytes held by the files of the directory.
uint64_t directory_bytes() {
    uint64_t sum = 0;
    for (const std::string& name : list_directory()) {
        struct stat st;
        if (lstat((fz.dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            sum += static_cast<uint64_t>(st.st_size);
        }
    }
    return sum;
}

// The free space the editor sees: what the budget leaves beside the directory's files.
void update_disk_free() {
    uint64_t used = directory_bytes();
    platform.fake_disk_free = used < fz.budget ? static_cast<int64_t>(fz.budget - used) : 0;
}

void clean_directory() {
    for (const std::string& name : list_directory()) {
        std::string path = fz.dir + "/" + name;
        if (remove(path.c_str()) != 0) {
            chmod(path.c_str(), 0700);
            remove(path.c_str());
        }
    }
}

bool is_temp_name(const std::string& name) {
    return name.compare(0, 4, "$$KV") == 0;
}

// Traps when the directory holds what no run may leave: the slot's temporary files (and the
// pocket too when with_pocket is false), or a half-made save or recovery file.
void check_leftovers(bool with_pocket) {
    for (const std::string& name : list_directory()) {
        if (is_temp_name(name)) {
            bool pocket = name.compare(0, 7, "$$KVP$$") == 0;
            if (!pocket || !with_pocket) {
                fprintf(stderr, "fuzz_keys: left behind: %s\n", name.c_str());
                fail("a temporary file was left behind");
            }
        }
        if (name.find(".kiv-new") != std::string::npos ||
            name.find(".kiv-bak") != std::string::npos ||
            name.find(".kiv-recovery") != std::string::npos) {
            fprintf(stderr, "fuzz_keys: left behind: %s\n", name.c_str());
            fail("a save left a file beside the edited one");
        }
    }
}

// --- the store, read independently ---

bool file_open() {
    const FileSlot* s = store.current;
    return s != nullptr && s->state != SLOT_FREE && s->pieces != nullptr;
}

// Reads count bytes at offset from a stream's file after flushing it; false when short.
bool stream_pread(FILE* stream, uint64_t offset, uint8_t* out, size_t count) {
    if (count == 0) {
        return true;
    }
    fflush(stream);
    size_t done = 0;
    while (done < count) {
        ssize_t got =
            pread(fileno(stream), out + done, count - done, static_cast<off_t>(offset + done));
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// The current file's logical content: its pieces, with the page laid over them when it holds
// typed bytes (with_page).
Bytes read_content(bool with_page) {
    Bytes out;
    const FileSlot* s = store.current;
    for (const Piece* p = s->pieces; p != nullptr; p = p->next) {
        size_t at = out.size();
        out.resize(at + p->length);
        // A piece of the edited file reads it with the written-back ranges laid over it.
        bool read = p->stream == s->file_stream
                        ? p->length == 0 || read_piece_bytes(p->stream, p->offset, out.data() + at,
                                                             p->length) == 1
                        : stream_pread(p->stream, p->offset, out.data() + at, p->length);
        expect_true(read, "a piece reaches past the end of its file");
    }
    if (with_page && store.page_dirty) {
        for (uint64_t i = 0; i < store.page_length; ++i) {
            uint64_t a = static_cast<uint64_t>(s->page_base) + i;
            if (a < out.size()) {
                out[a] = store.page_buffer[i];
            }
        }
    }
    return out;
}

Bytes read_pocket() {
    Bytes out(store.pocket_length);
    expect_true(pocket_read(0, out.data(), out.size()), "the pocket cannot be read");
    store.io_failed = 0;
    return out;
}

// --- invariants at every key ---

void check_store() {
    if (store.pocket_stream != nullptr) {
        // The pocket's parts (in the pocket file, the insert files, the edited files) lie
        // back to back and add up to pocket_length.
        expect_true(pocket_parts_hold_length(), "the pocket's parts do not add up to its length");
    }
    if (!file_open()) {
        return;
    }
    const FileSlot* s = store.current;
    const BlockState* b = store.current_block;
    expect_true(b == &s->block, "current_block is not the current slot's block");
    expect_true(check_pieces() == 1, "check_pieces: the pieces do not add up to the file");
    expect_true(store.page_length <= store.page_capacity, "page_length > page_capacity");
    expect_true(static_cast<uint64_t>(s->page_base) + store.page_length <= s->length,
                "the page reaches past the end of the file");
    expect_true(s->line_count == s->length / 16 + 1, "line_count != ceil((length + 1) / 16)");
    uint64_t rows = data_rows();
    uint64_t top_max = s->line_count > rows ? s->line_count - rows : 0;
    expect_true(s->top_line <= top_max, "top_line > max(0, line_count - data rows)");
    expect_true(s->cursor_row < rows, "cursor_row past the last data row");
    expect_true(s->cursor_col < 16, "cursor_col > 15");
    uint64_t cursor = (static_cast<uint64_t>(s->top_line) + s->cursor_row) * 16 + s->cursor_col;
    expect_true(cursor <= s->length, "the cursor lies past the end-of-file position");
    expect_true(b->phase == BLOCK_NONE || b->phase == BLOCK_MARKING || b->phase == BLOCK_FIXED,
                "the block's phase is not NONE, MARKING or FIXED");
    if (b->length > 0) {
        expect_true(static_cast<uint64_t>(b->start) + b->length <= s->length,
                    "the block reaches past the end of the file");
    }
    if (b->phase == BLOCK_NONE) {
        expect_true(b->length == 0, "a block has bytes but no phase");
    }
    if (b->phase == BLOCK_MARKING) {
        expect_true(b->length >= 1, "a block being marked is empty");
        expect_true(cursor != s->length, "the cursor is on the end of file while marking");
        expect_true(b->direction == BLOCK_FORWARD || b->direction == BLOCK_BACKWARD,
                    "the marking direction is neither forward nor backward");
    }
}

// --- the model of the key loop's commands ---

int hex_value(KeyCode k) {
    if (k >= '0' && k <= '9') {
        return k - '0';
    }
    if (k >= 'A' && k <= 'F') {
        return k - 'A' + 10;
    }
    if (k >= 'a' && k <= 'f') {
        return k - 'a' + 10;
    }
    return -1;
}

// Reports where two contents part (for a failure message) and returns false when they do.
bool same_content(const Bytes& want, const Bytes& got) {
    if (want == got) {
        return true;
    }
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) {
        ++i;
    }
    size_t last = 0;  // the last differing address of the common length
    for (size_t j = std::min(want.size(), got.size()); j-- > i;) {
        if (want[j] != got[j]) {
            last = j;
            break;
        }
    }
    fprintf(stderr, "fuzz_keys: content: %zu bytes expected, %zu found; first difference at %zu",
            want.size(), got.size(), i);
    if (i < want.size() && i < got.size()) {
        fprintf(stderr, " (%02X expected, %02X found), last at %zu", want[i], got[i], last);
    }
    fprintf(stderr, "\n");
    return false;
}

// The content after n bytes of g were placed at a: inserted, or written over the bytes from
// a on (never past the end).
Bytes placed(const Bytes& m, uint64_t a, const Bytes& g, bool insert, uint64_t* n) {
    Bytes out;
    if (insert) {
        *n = g.size();
        out.assign(m.begin(), at(m.begin(), a));
        out.insert(out.end(), g.begin(), g.end());
        out.insert(out.end(), at(m.begin(), a), m.end());
        return out;
    }
    size_t room = m.size() - a;
    *n = g.size() < room ? g.size() : room;
    out = m;
    std::copy(g.begin(), at(g.begin(), *n), at(out.begin(), a));
    return out;
}

// After a placing that changed the content, the placed bytes are the fixed block.
bool placed_block_is(uint64_t a, uint64_t n) {
    const BlockState* b = store.current_block;
    return b->phase == BLOCK_FIXED && b->start == a && b->length == n;
}

void expect_placed_block(uint64_t a, uint64_t n) {
    expect_true(placed_block_is(a, n), "the placed bytes are not the fixed block");
}

// Where F8 (forward) or F9 should put the cursor from c, comparing the content m with the other
// file o: the next (previous) address where they differ, the shorter length counting as one
// difference; -1 when there is none.
int64_t expected_difference(const Bytes& m, const Bytes& o, uint64_t c, bool forward) {
    uint64_t common = std::min(m.size(), o.size());
    bool lengths_differ = m.size() != o.size();
    if (forward) {
        for (uint64_t i = c + 1; i < common; ++i) {
            if (m[i] != o[i]) {
                return static_cast<int64_t>(i);
            }
        }
        return lengths_differ && common > c ? static_cast<int64_t>(common) : -1;
    }
    if (lengths_differ && common < c) {
        return static_cast<int64_t>(common);
    }
    for (uint64_t i = std::min(c, common); i-- > 0;) {
        if (m[i] != o[i]) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

// F8 / F9 at the key loop: the cursor on the difference the model finds (every byte of both
// files read to the end, whatever their lengths), or where it was after the box that says there
// is none (or an error box, a failed read or write-back; or an Esc that stopped the scan).
void check_compare() {
    const Before& w = fz.before;
    uint64_t c = cursor_address();
    int64_t want = w.other_readable
                       ? expected_difference(fz.model, w.other_bytes, w.address, w.key == KEY_F8)
                       : -1;
    if (want >= 0 && w.dialog_keys == 0 && !w.escape_taken) {
        expect_true(c == static_cast<uint64_t>(want), "F8 / F9 did not go to the difference");
        return;
    }
    expect_true(c == w.address, "F8 / F9 moved the cursor without finding a difference");
    bool failure_possible = !w.other_readable || fz.write_budget >= 0;
    expect_true(want < 0 || w.escape_taken || (failure_possible && w.dialog_keys > 0),
                "F8 / F9 found no difference where there is one");
    expect_true(want >= 0 || w.escape_taken || w.dialog_keys > 0,
                "F8 / F9 found no difference but said nothing");
}

// The bytes the stored replacement makes of a match at original (an open nibble keeps the
// match's own).
Bytes replacement_for(const uint8_t* original) {
    Bytes out(search.replace_length);
    for (size_t i = 0; i < out.size(); ++i) {
        uint8_t keep = i < search.search_length ? search.replace_wild[i] : 0;
        uint8_t old = i < search.search_length ? original[i] : 0;
        out[i] = static_cast<uint8_t>((search.replace_pattern[i] & ~keep) | (old & keep));
    }
    return out;
}

// Whether F7 from start can have made now of m with exactly count replacements: some answers
// at the matches in turn, each " Да " (the match replaced, the next looked for after the
// replacement) or " Нет " (looked for from the next byte), the run ending anywhere (Esc, or
// no more matches). " Все " is " Да " at every later match up to an Esc. A state is the
// address in m where the next match is looked for and the replacements made before it; the
// content up to there is then settled and must be now's.
bool replace_explains(const Bytes& m, const Bytes& now, uint64_t start, int64_t count) {
    PatternMatcher matcher;
    prepare_matcher(&matcher, search.search_pattern, search.search_wild, search.search_length,
                    search.search_ignore_case);
    const uint64_t n = search.search_length;
    const int64_t grow = static_cast<int64_t>(search.replace_length) - static_cast<int64_t>(n);
    auto k_max = static_cast<uint64_t>(count);
    std::vector<bool> seen((m.size() + 2) * (k_max + 1), false);
    std::vector<std::pair<uint64_t, uint64_t>> todo{{start, 0}};
    // now[p, p + len) == bytes[0, len)
    auto same_at = [&](int64_t p, const uint8_t* bytes, uint64_t len) {
        return p >= 0 && static_cast<uint64_t>(p) + len <= now.size() &&
               std::equal(bytes, bytes + len, at(now.begin(), static_cast<uint64_t>(p)));
    };
    while (!todo.empty()) {
        auto [i, k] = todo.back();
        todo.pop_back();
        if (seen[i * (k_max + 1) + k]) {
            continue;
        }
        seen[i * (k_max + 1) + k] = true;
        int64_t p = static_cast<int64_t>(i) + static_cast<int64_t>(k) * grow;  // i's place in now
        int64_t j = n == 0 || i >= m.size() ? -1 : match_next(&matcher, m.data(), m.size(), i);
        if (j < 0) {
            // No more matches: the rest is m's own.
            if (k == k_max && p >= 0 && static_cast<uint64_t>(p) + (m.size() - i) == now.size() &&
                same_at(p, m.data() + i, m.size() - i)) {
                return true;
            }
            continue;
        }
        auto ju = static_cast<uint64_t>(j);
        if (!same_at(p, m.data() + i, ju - i)) {
            continue;  // the bytes before the match are m's own
        }
        int64_t q = p + static_cast<int64_t>(ju - i);  // the match's place in now
        if (same_at(q, m.data() + ju, 1)) {
            todo.emplace_back(ju + 1, k);  // " Нет "
        }
        // An end before this match (Esc): the rest as it is.
        if (k == k_max && same_at(p, m.data() + i, m.size() - i) &&
            static_cast<uint64_t>(p) + (m.size() - i) == now.size()) {
            return true;
        }
        Bytes r = replacement_for(m.data() + ju);
        if (k < k_max && same_at(q, r.data(), r.size())) {
            todo.emplace_back(ju + n, k + 1);  // " Да "
        }
    }
    return false;
}

// The number on the message line when it shows F7's count ("Заменено: N"), else -1.
int64_t shown_replace_count() {
    static const char* const label = CP("Заменено: ");
    size_t label_length = strlen(label);
    std::string line;
    for (int col = 0; col < VIDEO_COLS; ++col) {
        line += static_cast<char>(screen_char(app.message_line.top, col));
    }
    size_t found = line.find(label);
    if (found == std::string::npos) {
        return -1;
    }
    return strtoll(line.c_str() + found + label_length, nullptr, 10);
}

// What a paste of ASCII text at the key loop makes of m: in the hex field its digits typed
// over the nibbles from the cursor's on (blanks, tabs and line ends skipped), in the
// character field its characters over the bytes (a line end as 0A, a tab as 09); the first
// refused character or the end of the file stops it.
Bytes paste_result(const Before& w, const Bytes& m) {
    Bytes out = m;
    uint64_t a = w.address;
    bool hex = (w.flags & FLAG_HEX_FIELD) != 0;
    bool high = (w.flags & FLAG_HIGH_NIBBLE) != 0;
    for (char c : w.paste) {
        if (hex && (c == ' ' || c == '\t' || c == '\r')) {
            continue;
        }
        if (a >= out.size()) {
            break;
        }
        if (hex) {
            int v = hex_value(static_cast<uint8_t>(c));
            if (v < 0) {
                break;
            }
            out[a] = high ? static_cast<uint8_t>((v << 4) | (out[a] & 0x0F))
                          : static_cast<uint8_t>((out[a] & 0xF0) | v);
            a += high ? 0 : 1;
            high = !high;
            continue;
        }
        uint8_t byte = c == '\r' ? 0x0A : static_cast<uint8_t>(c);
        if (byte < 0x20 && c != '\r' && c != '\t') {
            break;
        }
        out[a++] = byte;
    }
    return out;
}

// Compares the content now with what the key handed at the last key-loop call should have
// made of the model.
void check_command(const Bytes& now) {
    const Before& w = fz.before;
    const Bytes& m = fz.model;
    uint64_t a = w.address;
    bool insert = w.insert_mode != 0;
    switch (w.expect) {
        case EXPECT_NOTHING:
        case EXPECT_UNDO:
        case EXPECT_REDO:
            return;
        case EXPECT_SAME:
            expect_true(same_content(m, now), "a command that changes no byte changed the content");
            return;
        case EXPECT_REPLACE:
            // F7 without its count line: cancelled, nothing found, or refused before a change.
            expect_true(same_content(m, now), "F7 changed the content but showed no count");
            return;
        case EXPECT_COMPARE:
            expect_true(same_content(m, now), "F8 / F9 changed the content");
            check_compare();
            return;
        case EXPECT_TYPED: {
            if (w.dialog_keys != 0) {
                return;  // typing asked something (a failed page move): not modelled
            }
            Bytes want = m;
            if (a < m.size()) {
                if ((w.flags & FLAG_HEX_FIELD) != 0) {
                    int v = hex_value(w.key);
                    if (v >= 0) {
                        want[a] = (w.flags & FLAG_HIGH_NIBBLE) != 0
                                      ? static_cast<uint8_t>((v << 4) | (want[a] & 0x0F))
                                      : static_cast<uint8_t>((want[a] & 0xF0) | v);
                    }
                } else if (w.key >= 32 && w.key <= 255) {
                    // The key's character in the set shown (the key codes are CP866's): one
                    // byte, or a UTF-8 sequence that fits before the end; none types nothing.
                    uint8_t bytes[CHARSET_CHAR_MAX];
                    int n = 1;
                    bytes[0] = static_cast<uint8_t>(w.key);
                    if (w.charset != CHARSET_CP866) {
                        n = charset_encode(w.charset, key_character(w.key), bytes);
                    }
                    if (n > 0 && static_cast<uint64_t>(n) <= m.size() - a) {
                        std::copy(bytes, bytes + n, at(want.begin(), a));
                    }
                }
            }
            expect_true(same_content(want, now),
                        "typing did not change exactly the byte at the cursor");
            return;
        }
        case EXPECT_PASTE:
            if (w.dialog_keys != 0) {
                return;  // the paste asked something (a failed page move): not modelled
            }
            expect_true(same_content(paste_result(w, m), now),
                        "a paste did not type exactly its bytes over the ones at the cursor");
            return;
        case EXPECT_DECIMAL:
            expect_true(
                now.size() == m.size() && std::equal(m.begin(), at(m.begin(), a), now.begin()),
                "the decimal view changed the length or a byte before the cursor");
            return;
        case EXPECT_DELETE: {
            if (now == m) {
                return;  // " Нет ", Esc or no room
            }
            uint64_t s = w.block.start;
            uint64_t l = w.block.length;
            Bytes want(m.begin(), at(m.begin(), s));
            want.insert(want.end(), at(m.begin(), s + l), m.end());
            expect_true(same_content(want, now), "Del did not cut exactly the fixed block out");
            expect_true(store.pocket_length == l, "Del: pocket_length is not the block's length");
            expect_true(read_pocket() == Bytes(at(m.begin(), s), at(m.begin(), s + l)),
                        "Del: the pocket does not hold the deleted bytes");
            expect_true(
                store.current_block->phase == BLOCK_NONE && store.current_block->length == 0,
                "Del left a block");
            return;
        }
        case EXPECT_PLACE: {
            if (now == m) {
                return;  // refused, cancelled, or the bytes were the same
            }
            // Two sources may give the same result (a short file that equals the head of
            // a longer one): the block tells which one was placed.
            bool matched = false;
            for (const Bytes& g : w.sources) {
                uint64_t n = 0;
                if (now == placed(m, a, g, insert, &n)) {
                    matched = true;
                    if (placed_block_is(a, n)) {
                        return;
                    }
                }
            }
            expect_true(matched, insert ? "the bytes inserted at the cursor are not the ones the "
                                          "command places"
                                        : "the bytes written at the cursor are not the ones the "
                                          "command places");
            fail("the placed bytes are not the fixed block");
        }
        case EXPECT_EMPTY_BLOCK: {
            if (now == m) {
                return;
            }
            uint64_t n = store.current_block->length;
            Bytes want = m;
            if (insert) {
                expect_true(now.size() > m.size(), "Alt-I in insert mode did not grow the file");
                n = now.size() - m.size();
                want.insert(at(want.begin(), a), n, 0);
            } else {
                expect_true(n <= m.size() - a, "Alt-I in replace mode: block past the end");
                std::fill(at(want.begin(), a), at(want.begin(), a + n), 0);
            }
            expect_true(same_content(want, now),
                        "Alt-I did not place exactly zero bytes at the cursor");
            expect_placed_block(a, n);
            return;
        }
    }
}

// Checks the content against the model's step at the history's position, where known.
void expect_step(const Bytes& now, const char* what) {
    if (fz.known[fz.step]) {
        expect_true(same_content(fz.steps[fz.step], now), what);
    }
}

bool is_save_key(KeyCode k);

// A hex digit typed over a byte at the key loop; high: as its first digit.
bool typed_digit(const Before& w, bool high) {
    return w.expect == EXPECT_TYPED && w.dialog_keys == 0 && (w.flags & FLAG_HEX_FIELD) != 0 &&
           hex_value(w.key) >= 0 && w.address < fz.model.size() &&
           ((w.flags & FLAG_HIGH_NIBBLE) != 0) == high;
}

// The key is the second digit of the byte whose first digit made the latest step.
bool second_digit_joins(const Before& w) {
    return typed_digit(w, false) &&
           (fz.digit_open == static_cast<int64_t>(w.address) || fz.digit_open == DIGIT_UNKNOWN);
}

// What the command left of an open first digit: a first digit that made a step is open; any
// other typing, and any change of the history, closes it; a command that may have made a
// change of no byte (placing, the decimal view, F7) leaves it unknown.
void follow_digit(const Before& w, uint64_t was, uint64_t position) {
    bool typed_char = w.expect == EXPECT_TYPED && (w.flags & FLAG_HEX_FIELD) == 0 && w.key >= 32 &&
                      w.key <= 255 && w.address < fz.model.size();
    if (w.expect == EXPECT_TYPED && w.dialog_keys != 0) {
        fz.digit_open = DIGIT_UNKNOWN;
    } else if (typed_digit(w, true)) {
        fz.digit_open = position > was ? static_cast<int64_t>(w.address) : DIGIT_CLOSED;
    } else if (typed_digit(w, false) || typed_char || position != was) {
        fz.digit_open = DIGIT_CLOSED;
    } else if (is_save_key(w.key) || w.key == KEY_ALT_A) {
        fz.digit_open = DIGIT_UNKNOWN;  // a save ends the byte typed before it
    } else if (w.expect != EXPECT_SAME && w.expect != EXPECT_COMPARE && w.expect != EXPECT_TYPED &&
               w.expect != EXPECT_UNDO && w.expect != EXPECT_REDO) {
        fz.digit_open = DIGIT_UNKNOWN;
    }
}

// The history's entries that begin a step in [from, to).
uint64_t step_starts(uint64_t from, uint64_t to) {
    uint64_t n = 0;
    for (uint64_t i = from; i < to && i < history.count; ++i) {
        n += (history.entries[i].flags & HISTORY_STEP_START) != 0 ? 1 : 0;
    }
    return n;
}

// The position one whole step before (after) p: where Ctrl-Z (Ctrl-Y) goes from p.
uint64_t step_edge_before(uint64_t p) {
    uint64_t i = p > 0 ? p - 1 : 0;
    while (i > 0 && (history.entries[i].flags & HISTORY_STEP_START) == 0) {
        --i;
    }
    return i;
}

uint64_t step_edge_after(uint64_t p) {
    uint64_t i = p + 1;
    while (i < history.count && (history.entries[i].flags & HISTORY_STEP_START) == 0) {
        ++i;
    }
    return i < history.count ? i : history.count;
}

bool is_save_key(KeyCode k) {
    return k == KEY_CTRL_S || k == KEY_ALT_S;
}

// After a save key that went through and kept the history: the ".bak" is the file as it was
// before the first save of the open file's session, and later saves leave it.
void check_backup_after_save() {
    const Before& w = fz.before;
    char backup[PATH_MAX];
    char name_part[NAME_MAX_LEN + 1];
    Bytes bak;
    bool exists = bak_name(backup, name_part);
    if (exists) {
        expect_true(read_bytes(backup, &bak), "the .bak cannot be read after Ctrl-S");
    }
    switch (fz.bak) {
        case BAK_NOT_SAVED:
            expect_true(!w.file_existed || (exists && bak == w.file_bytes),
                        "the first Ctrl-S did not keep the file as it was as the .bak");
            fz.bak = exists ? BAK_KEPT : BAK_NONE;
            fz.bak_bytes = bak;
            break;
        case BAK_KEPT:
            // Not even the free-space dialogue offers it: its bytes are the ones undo reads.
            expect_true(exists && bak == fz.bak_bytes, "a later Ctrl-S changed the .bak");
            break;
        case BAK_NONE:
            expect_true(!exists, "a later Ctrl-S made a .bak again");
            break;
    }
}

// Follows the undo history after the key handed at the last key-loop call (checked is true
// when that key was the open file's and modelled).
void check_history(const Bytes& now, bool checked) {
    uint64_t position = history.position;
    bool modified = (store.current->flags & FLAG_MODIFIED) != 0;
    if (!checked || !fz.steps_valid) {
        // Another file, or one the model lost: a history just begun is followed from here.
        // A session the model did not see save gives no ".bak" to check.
        fz.steps_valid = history.count == 0;
        fz.steps.assign(1, now);
        fz.known.assign(1, true);
        fz.step = 0;
        fz.saved_step = fz.steps_valid ? (modified ? -1 : 0) : history.saved;
        fz.bak = store.current->reading_backup ? BAK_NONE : BAK_NOT_SAVED;
        if (fz.bak == BAK_NONE) {
            fz.steps_valid = false;  // not followed until the file is loaded again
        }
        fz.digit_open = DIGIT_UNKNOWN;
        return;
    }
    const Before& w = fz.before;
    uint64_t was = fz.step;
    // A save key, or the key that ends Alt-A's count line, which then acts as usual.
    bool may_save = is_save_key(w.key) || w.key == KEY_ALT_A;
    bool saved = may_save && (w.flags & FLAG_MODIFIED) != 0 && !modified && w.file_existed;
    if (saved) {
        Bytes disk;
        expect_true(read_bytes(w.file_name.c_str(), &disk) && same_content(now, disk),
                    "after Ctrl-S the file on disk differs from the content");
    }
    if (may_save && history.count == 0 && was > 0) {
        // A save into the file itself that kept no old version: the history starts again
        // from the file as it is now, and the next save makes the ".bak". One that failed
        // part-way (its error box took a key) gave the steps up too: the content is whole,
        // the file is not.
        expect_true(position == 0, "a save that ended the history left a position");
        expect_true(saved || (modified && w.dialog_keys > 0),
                    "Ctrl-S dropped the history without saving or failing");
        fz.steps.assign(1, now);
        fz.known.assign(1, true);
        fz.step = 0;
        fz.saved_step = saved ? 0 : -1;
        if (saved) {
            fz.bak = BAK_NOT_SAVED;
        }
    } else if (w.expect == EXPECT_UNDO || w.expect == EXPECT_REDO) {
        bool undo = w.expect == EXPECT_UNDO;
        bool possible =
            w.block.phase != BLOCK_MARKING && (undo ? was > 0 : was + 1 < fz.steps.size());
        // A step is one entry or a group of them (F7's run): the whole step moves, unless a
        // page that could not be had stopped it at an entry's edge (an error box took a key).
        uint64_t target = undo ? step_edge_before(was) : step_edge_after(was);
        if (position != target && position != was) {
            expect_true(w.dialog_keys > 0 && (undo ? position > target && position < was
                                                   : position > was && position < target),
                        "Ctrl-Z / Ctrl-Y stopped inside a step without a failure");
            fz.step = position;
        } else if (position == was) {
            // Nothing to do, a block being marked, or a page that could not be written back
            // (an error box took a key): nothing changed.
            expect_true(!possible || w.dialog_keys > 0, "Ctrl-Z / Ctrl-Y did nothing");
            expect_step(now, "Ctrl-Z / Ctrl-Y that did nothing changed the content");
        } else {
            expect_true(possible && position == target,
                        "Ctrl-Z / Ctrl-Y moved the history by more than a step");
            fz.step = position;
            expect_step(now, undo ? "Ctrl-Z did not give the content of the step before"
                                  : "Ctrl-Y did not give the content of the step after");
        }
        expect_true(history.count + 1 == fz.steps.size(), "Ctrl-Z / Ctrl-Y changed the steps");
    } else if (position > was) {
        // New steps: the steps undone went; the decimal view makes one per value, of which
        // the model knows only the last.
        expect_true(!second_digit_joins(w) || fz.digit_open == DIGIT_UNKNOWN,
                    "the second digit of a byte made a step of its own");
        expect_true(history.count == position, "a new change kept the steps undone");
        expect_true(step_starts(was, position) == 1 || w.expect == EXPECT_DECIMAL,
                    "a command made more than one step");
        fz.steps.resize(was + 1);
        fz.known.resize(was + 1);
        if (fz.saved_step > static_cast<int64_t>(was)) {
            fz.saved_step = -1;  // the saved content was among the steps dropped
        }
        while (fz.steps.size() <= position) {
            fz.steps.push_back(now);
            fz.known.push_back(fz.steps.size() == position + 1);
        }
        fz.step = position;
    } else {
        expect_true(position == was && history.count + 1 == fz.steps.size(),
                    "a command took steps back or dropped some");
        if (!fz.known[was]) {
            fz.steps[was] = now;  // a step the model did not see made (a decimal value)
            fz.known[was] = true;
        } else if (now != fz.steps[was]) {
            // The second digit of a byte joins the step of its first, and nothing else does
            // (a digit that left its nibble as it was ends its byte all the same).
            expect_true(
                second_digit_joins(w) || (w.expect == EXPECT_TYPED &&
                                          (fz.digit_open == DIGIT_UNKNOWN || w.dialog_keys != 0)),
                "a change made no step of the history");
            expect_true(fz.saved_step != static_cast<int64_t>(was),
                        "a byte's second digit changed the saved content's step");
            fz.steps[was] = now;
            fz.known[was] = true;
        }
        if (saved) {
            fz.saved_step = static_cast<int64_t>(position);
            check_backup_after_save();
        }
    }
    follow_digit(w, was, position);
    // Unmodified exactly at the saved content: the file as loaded or the last save's (a
    // content recovered before the history began is modified at every position).
    expect_true(modified == (static_cast<int64_t>(position) != fz.saved_step),
                "the modified flag does not follow the history");
}

// The snapshots a placing command may read: the pocket, the block, the files it may read in.
void prepare_before(KeyCode k) {
    Before& w = fz.before;
    const FileSlot* s = store.current;
    w.valid = true;
    w.slot = store.current_slot;
    w.address = cursor_address();
    w.flags = s->flags;
    w.insert_mode = view.insert_mode;
    w.charset = s->charset < CHARSET_COUNT ? static_cast<Charset>(s->charset) : CHARSET_CP866;
    w.block = *store.current_block;
    bool fixed = w.block.phase == BLOCK_FIXED;
    switch (k) {
        case KEY_ALT_L:
        case KEY_F6:
            w.expect = EXPECT_NOTHING;  // another file becomes current
            break;
        case KEY_DEL:
            w.expect = fixed ? EXPECT_DELETE : EXPECT_SAME;
            break;
        case KEY_INS:
            w.expect = EXPECT_PLACE;
            if (store.pocket_length != 0) {
                w.sources.push_back(read_pocket());
            }
            break;
        case KEY_ALT_C:
            w.expect = EXPECT_PLACE;
            if (fixed) {
                w.sources.emplace_back(at(fz.model.begin(), w.block.start),
                                       at(fz.model.begin(), w.block.start + w.block.length));
            }
            break;
        case KEY_ALT_I:
            w.expect = EXPECT_EMPTY_BLOCK;
            break;
        case KEY_ALT_R: {
            // Any file of the directory may be named; the edited file itself gives the content
            // as the editor holds it (with a working copy and in place alike).
            w.expect = EXPECT_PLACE;
            struct stat edited;
            bool edited_known = stat(s->name, &edited) == 0;
            for (const std::string& name : list_directory()) {
                Bytes bytes;
                struct stat st;
                std::string path = fz.dir + "/" + name;
                if (is_temp_name(name) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                    continue;
                }
                if (edited_known && st.st_dev == edited.st_dev && st.st_ino == edited.st_ino) {
                    w.sources.push_back(fz.model);
                } else if (read_bytes(path.c_str(), &bytes)) {
                    w.sources.push_back(bytes);
                }
            }
            break;
        }
        case KEY_TAB:
        case KEY_CTRL_L:
        case KEY_CTRL_F:
        case KEY_CTRL_D:
            w.expect = EXPECT_DECIMAL;
            break;
        case KEY_CTRL_S:
        case KEY_ALT_S:
            w.expect = EXPECT_SAME;
            w.file_name = s->name;
            w.file_existed = read_bytes(s->name, &w.file_bytes);
            break;
        case KEY_CTRL_Z:
            w.expect = EXPECT_UNDO;
            break;
        case KEY_F7:
            w.expect = EXPECT_REPLACE;
            break;
        case KEY_F8:
        case KEY_F9: {
            // The other slot's file as it is on the disk; a block being marked moves the
            // cursor its own way (not modelled).
            const FileSlot* other = &store.slots[1 - store.current_slot];
            w.expect = w.block.phase == BLOCK_MARKING || other->state == SLOT_FREE ? EXPECT_SAME
                                                                                   : EXPECT_COMPARE;
            w.other_readable = other->name[0] != 0 && read_bytes(other->name, &w.other_bytes);
            break;
        }
        case KEY_CTRL_Y:
            w.expect = EXPECT_REDO;
            break;
        case KEY_ESC:
        case KEY_ALT_X:
        case KEY_ALT_A:
            // The key that ends the count's display acts as usual: any change, or leaving.
            w.expect = k == KEY_ALT_A ? EXPECT_NOTHING : EXPECT_SAME;
            w.file_name = s->name;
            w.file_existed = read_bytes(s->name, &w.file_bytes);
            break;
        case KEY_CTRL_HOME:
        case KEY_CTRL_END:
        case KEY_ALT_LESS:
        case KEY_ALT_GREATER:
        case KEY_SHIFT_F5:
        case KEY_ALT_N:
        case KEY_F4:
        case KEY_ALT_B:
        case KEY_F1:
        case KEY_PGDN:
        case KEY_PGUP:
        case KEY_DOWN:
        case KEY_UP:
        case KEY_END:
        case KEY_HOME:
        case KEY_RIGHT:
        case KEY_LEFT:
        case KEY_F5:
        case KEY_F3:
        case KEY_F2:
        case KEY_ALT_H:
        case KEY_ALT_G:
        case KEY_ALT_P:
        case KEY_ALT_W:
        case KEY_CTRL_N:
        case KEY_CTRL_R:
        case KEY_CTRL_K:
        case KEY_ALT_K:
        case KEY_CLICK:
        case KEY_WHEEL_UP:
        case KEY_WHEEL_DOWN:
            w.expect = EXPECT_SAME;
            break;
        case KEY_PASTE:
            w.expect = EXPECT_PASTE;
            for (char32_t ch : fz.event.text) {
                w.paste += static_cast<char>(ch);
            }
            break;
        default:
            w.expect = EXPECT_TYPED;
            break;
    }
}

// --- the keys ---

// The next key of the input, or 0 when it has run out.
KeyCode next_input_key() {
    if (fz.pending_next < fz.pending.size()) {
        return fz.pending[fz.pending_next++];
    }
    const KeyEntry* entry = nullptr;
    for (;;) {
        if (fz.key_next >= fz.key_count) {
            return 0;
        }
        uint8_t byte = fz.keys[fz.key_next++];
        entry = &KEY_TABLE[byte % KEY_COUNT];
        if (entry->key == KEY_RESIZE) {
            int cols = 0;
            int rows = 0;
            if (sscanf(entry->text, "%dx%d", &cols, &rows) == 2) {
                if (fz.trace) {
                    fprintf(stderr, "%s ", entry->name);
                }
                platform_set_size(cols, rows);
            }
            continue;
        }
        if (entry->key != KEY_ESC_LATER) {
            break;
        }
        fz.escape_looks =
            entry->text != nullptr ? atoi(entry->text) : 1 << (2 * (byte / KEY_COUNT % 4));
    }
    const KeyEntry& e = *entry;
    if (is_input_event(e.key)) {
        fz.event = InputEvent{};
        if (e.key == KEY_PASTE) {
            for (const char* p = e.text; *p != 0; ++p) {
                fz.event.text += static_cast<char32_t>(*p == '\n' ? '\r' : *p);
            }
        } else if (e.key == KEY_CLICK) {
            (void)sscanf(e.text, "%d,%d", &fz.event.row, &fz.event.col);
        }
        return e.key;
    }
    if (e.text == nullptr) {
        return e.key;
    }
    fz.pending.clear();
    fz.pending_next = 0;
    for (const char* p = e.text; *p != 0; ++p) {
        fz.pending.push_back(static_cast<KeyCode>(static_cast<uint8_t>(*p)));
    }
    return fz.pending[fz.pending_next++];
}

void hand_key(KeyCode k, bool in_loop) {
    fz.history[fz.keys_handed % HISTORY] = k;
    fz.history_in_loop[fz.keys_handed % HISTORY] = in_loop;
    ++fz.keys_handed;
    if (fz.trace) {
        const char* name = key_name(k);
        if (name != nullptr) {
            fprintf(stderr, "%s%s ", in_loop ? "*" : "", name);
        } else {
            fprintf(stderr, "%s#%d ", in_loop ? "*" : "", k);
        }
    }
    if (is_input_event(k)) {
        platform_push_event(k, fz.event);
    } else {
        platform_push_key(k);
    }
}

// The return addresses of the calls that led here (this procedure's own first); unused
// entries are null.
__attribute__((noinline)) void take_backtrace(void** frames) {
    for (int i = 0; i < MAX_FRAMES; ++i) {
        frames[i] = nullptr;
    }
    backtrace(frames, MAX_FRAMES);
}

// True when the key is being asked for by the key loop itself (main_loop's key_read), not by
// a dialog: the return address into key_read's caller is the one learnt at the calibration.
bool at_key_loop(void** frames) {
    take_backtrace(frames);
    return fz.loop_caller != nullptr && frames[fz.loop_frame] == fz.loop_caller;
}

// The calibration run: at the key loop F3 opens the length prompt and Alt-G the address
// prompt (dialogs that read their keys by two ways: key_read, and the field editor's own
// reading), Esc in each returns to the loop. Each dialog's backtrace agrees with the loop's up
// to the reading procedure and differs first at its caller; where the compiler inlined the
// reading into one caller, that difference comes a frame earlier. The deeper of the two
// differences is the return address into the key loop itself, and the last call, back in the
// loop, must show it again.
// Returns false when the calibration is complete and the run is to end.
bool calibration_key(void** frames) {
    static constexpr KeyCode CALIBRATION_KEYS[4] = {KEY_F3, KEY_ESC, KEY_ALT_G, KEY_ESC};
    int step = fz.calibration_step++;
    if (step < 4) {
        std::copy(frames, frames + MAX_FRAMES, fz.calibration_frames[step]);
        hand_key(CALIBRATION_KEYS[step], step % 2 == 0);
        return true;
    }
    int deepest = -1;
    for (int dialog = 1; dialog < 4; dialog += 2) {
        int i = 0;
        while (i < MAX_FRAMES &&
               fz.calibration_frames[dialog - 1][i] == fz.calibration_frames[dialog][i]) {
            ++i;
        }
        deepest = i > deepest ? i : deepest;
    }
    int i = deepest;
    if (i == MAX_FRAMES || fz.calibration_frames[0][i] == nullptr ||
        frames[i] != fz.calibration_frames[0][i] || frames[i] != fz.calibration_frames[2][i]) {
        fail("calibration: the key loop's call of key_read could not be told apart");
    }
    fz.loop_frame = i;
    fz.loop_caller = frames[i];
    return false;
}

// The character a byte shows as in the character field: 0 as a blank, 7 to 10 as 1.
uint8_t shown_char(uint8_t byte) {
    if (byte == 0) {
        return ' ';
    }
    return byte >= 7 && byte <= 10 ? 1 : byte;
}

uint8_t screen_char(int row, int col) {
    return platform.video[(row * VIDEO_COLS + col) * 2];
}

// At the key loop the nineteen data rows show the content from top_line on: the address,
// every byte in hex and as a character, the end-of-file mark, blank rows after the end; and
// the hardware cursor stands on the cursor's digit or character.
void check_screen(const Bytes& now) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const FileSlot* s = store.current;
    bool hex_numbers = (s->flags & FLAG_HEX_NUMBERING) != 0;
    Charset set = s->charset < CHARSET_COUNT ? static_cast<Charset>(s->charset) : CHARSET_CP866;
    bool cp866 = set == CHARSET_CP866;
    for (int r = 0; r < data_rows(); ++r) {
        int row = 4 + r;
        uint64_t first = (static_cast<uint64_t>(s->top_line) + static_cast<uint64_t>(r)) * 16;
        if (first > now.size()) {
            expect_true(screen_char(row, 12) == ' ' && screen_char(row, 62) == ' ',
                        "a data row after the end of the file is not blank");
            continue;
        }
        char address[24];
        int n = snprintf(address, sizeof address, hex_numbers ? "%07llX" : "%07llu",
                         static_cast<unsigned long long>(first));
        for (int k = 0; k < n; ++k) {
            expect_true(screen_char(row, 2 + k) == static_cast<uint8_t>(address[k]),
                        "a data row shows another address than its line's");
        }
        // In another set than CP866 the cells come from the set's table, a sequence of
        // UTF-8 decided by the bytes around the line, read from the content whole.
        CharsetCell cells[16];
        if (!cp866 && first < now.size()) {
            uint64_t count = std::min<uint64_t>(16, now.size() - first);
            uint64_t from = first >= CHARSET_CHAR_MAX - 1 ? first - (CHARSET_CHAR_MAX - 1) : 0;
            uint64_t to = std::min<uint64_t>(first + count + CHARSET_CHAR_MAX - 1, now.size());
            charset_cells(set, now.data() + from, to - from, first - from, count, cells);
        }
        for (int i = 0; i < 16; ++i) {
            uint64_t a = first + static_cast<uint64_t>(i);
            if (a > now.size()) {
                break;
            }
            if (a == now.size()) {
                expect_true(screen_char(row, 12 + 3 * i) == 3 && screen_char(row, 62 + i) == 3,
                            "the end-of-file mark is not shown at the end of the file");
                break;
            }
            uint8_t byte = now[a];
            expect_true(screen_char(row, 12 + 3 * i) == HEX[byte >> 4] &&
                            screen_char(row, 13 + 3 * i) == HEX[byte & 15],
                        "the hex field shows another byte than the content's");
            expect_true(screen_char(row, 62 + i) == (cp866 ? shown_char(byte) : cells[i].code),
                        "the character field shows another byte than the content's");
        }
    }
    int row = 4 + s->cursor_row;
    int col = (s->flags & FLAG_HEX_FIELD) != 0
                  ? 12 + 3 * s->cursor_col + ((s->flags & FLAG_HIGH_NIBBLE) != 0 ? 0 : 1)
                  : 62 + s->cursor_col;
    if (platform.cursor_row != row || platform.cursor_col != col) {
        fprintf(stderr,
                "\nfuzz_keys: the hardware cursor is at %d,%d, the cursor's cell at %d,%d\n",
                platform.cursor_row, platform.cursor_col, row, col);
    }
    expect_true(platform.cursor_row == row && platform.cursor_col == col,
                "the hardware cursor is not on the cursor's digit or character");
}

// At points the input chooses (about one key-loop step in eight): a journal written now must,
// alone, rebuild the content the pieces and the page hold. The check changes nothing the
// editor does next: write failures stay as planned, no warning about the journal's room
// reaches the screen.
bool journal_check_due() {
    if (fz.key_next == 0) {
        return false;
    }
    return (fz.keys[fz.key_next - 1] * 37u + static_cast<unsigned>(fz.key_next)) % 8 == 0;
}

// The content the journal on the disk rebuilds alone must be want; what names the journal
// (a just written one, or one left alone) goes into the messages.
void expect_journal_rebuilds(const Bytes& want, const char* whole, const char* rebuilds,
                             const char* same) {
    JournalInfo info;
    expect_true(journal_read(journal_file(), &info) && info.complete, whole);
    FILE* out = tmpfile();
    uint64_t length = 0;
    expect_true(out != nullptr && journal_rebuild(info, out, 0, &length) == 1, rebuilds);
    Bytes got(length);
    rewind(out);
    expect_true(fread(got.data(), 1, got.size(), out) == got.size() && got == want, same);
    fclose(out);
}

// A journal the editor left as the last check wrote it (no update since, the same slot still
// open) still rebuilds the content of that moment, whatever was written back since.
void check_journal_left_alone() {
    Bytes on_disk;
    if (fz.journal_slot != store.current_slot || journal_file()[0] == 0 ||
        !read_bytes(journal_file(), &on_disk) || on_disk != fz.journal_bytes) {
        return;
    }
    expect_journal_rebuilds(fz.journal_content, "a journal left alone is no longer whole",
                            "a journal left alone no longer rebuilds a content",
                            "a journal left alone rebuilds a mixture after a page write-back");
}

void check_journal(const Bytes& now) {
    int64_t budget = store.fake_write_budget;
    uint8_t failed = store.io_failed;
    store.fake_write_budget = -1;
    bool modified = (store.current->flags & FLAG_MODIFIED) != 0;
    if (modified) {
        check_journal_left_alone();
    }
    fz.journal_slot = -1;
    int updated = journal_update();
    expect_true(updated == 1, "the journal could not be written");
    if (modified && updated == 1) {
        expect_journal_rebuilds(now, "the journal just written is not whole",
                                "the journal does not rebuild a content",
                                "the journal rebuilds another content than the open file's");
        if (read_bytes(journal_file(), &fz.journal_bytes)) {
            fz.journal_content = now;
            fz.journal_slot = store.current_slot;
        }
    }
    journal_take_warning();
    store.fake_write_budget = budget;
    store.io_failed = failed;
}

bool prepare_key(KeyCode queued, bool in_loop);

// Checks F7's run at its count line, where the run is over and the key that ends the count
// then acts as a key of the loop: the content must be what some answers make with as many
// replacements as counted, and the run one step (or none, when no byte changed). Then that
// key is chosen and prepared as at the key loop (prepare_key). Returns false when the input
// has run out.
bool replace_count_step(int64_t count, KeyCode queued) {
    Bytes now = read_content(true);
    const Before& w = fz.before;
    bool checked = fz.model_valid && w.slot == store.current_slot;
    if (checked) {
        expect_true(replace_explains(fz.model, now, w.address, count),
                    "F7: the content is not what the replacements it counted make");
    }
    check_history(now, checked);
    fz.model.swap(now);
    return prepare_key(queued, false);
}

// The key loop asks: check what the last command did, then hand the next key (queued: an Esc
// already waiting, which the loop takes instead). Returns false when the input has run out
// and the run is to end.
bool key_loop_step(KeyCode queued) {
    bool open = file_open();
    Bytes now;
    if (open) {
        now = read_content(true);
        const FileSlot* s = store.current;
        if (!store.page_dirty) {
            expect_true(std::equal(store.page_buffer, store.page_buffer + store.page_length,
                                   at(now.begin(), s->page_base)),
                        "the clean page buffer differs from the pieces");
        }
        // Inside a command the page may hold another window (a search streams the file
        // through it, and its "not found" box waits for a key meanwhile); back at the loop
        // it must hold every byte on the screen.
        uint64_t screen_start = static_cast<uint64_t>(s->top_line) * 16;
        uint64_t screen_end = (static_cast<uint64_t>(s->top_line) + data_rows()) * 16;
        if (screen_end > s->length) {
            screen_end = s->length;
        }
        expect_true(s->page_base <= screen_start || s->length == 0,
                    "the page starts after the first byte on the screen");
        expect_true(screen_end <= static_cast<uint64_t>(s->page_base) + store.page_length,
                    "the page ends before the last byte on the screen");
        const BlockState* b = store.current_block;
        if (b->phase == BLOCK_MARKING) {
            uint64_t c = cursor_address();
            expect_true(
                b->direction == BLOCK_FORWARD ? c == b->start + b->length - 1 : c == b->start,
                "the block being marked does not end under the cursor");
        }
        bool checked = fz.before.valid && fz.model_valid && fz.before.slot == store.current_slot;
        if (checked) {
            check_command(now);
        }
        // After Alt-L or F6 the model goes on with the same file only when nothing changed.
        bool same_file =
            fz.before.expect != EXPECT_NOTHING ||
            (fz.steps_valid && history.count + 1 == fz.steps.size() &&
             history.position == fz.step && fz.known[fz.step] && now == fz.steps[fz.step]);
        check_history(now, checked && same_file);
        check_screen(now);
        if (journal_check_due()) {
            check_journal(now);
        }
    }
    fz.model.swap(now);
    fz.model_valid = open;
    if (!fz.write_budget_set) {
        // Set here, not before kiv_main: the start-up resets the store, and the load itself
        // is to succeed.
        fz.write_budget_set = true;
        store.fake_write_budget = fz.write_budget;
    }
    return prepare_key(queued, true);
}

// Chooses the next key of the loop (queued: the Esc already waiting) and notes the state
// before it; false when the input has run out.
bool prepare_key(KeyCode queued, bool in_loop) {
    fz.escape_looks = 0;  // an Esc armed for the last command is forgotten
    KeyCode k = queued != 0 ? queued : fz.phase == PHASE_RUN ? next_input_key() : 0;
    if (k == 0) {
        return false;
    }
    fz.before = Before{};
    fz.before.key = k;
    fz.before.exit_key = k == KEY_ESC || k == KEY_ALT_X || k == KEY_ALT_A;
    if (file_open()) {
        prepare_before(k);
    }
    if (queued == 0) {
        hand_key(k, in_loop);
    }
    return true;
}

// The memory backend is asked whether a key waits: an Esc armed by the input is queued at
// the chosen look.
void ready_hook() {
    // Not during a save: its bottom line gets a key of its own (save_line_shown).
    if (fz.phase == PHASE_RUN && !is_save_key(fz.before.key) && fz.escape_looks > 0 &&
        --fz.escape_looks == 0) {
        fz.escape_waiting = true;
        hand_key(KEY_ESC, false);
    }
}

// True when the bottom row shows the line of a save without leaving (written, or nothing to
// write), which waits for a key.
bool save_line_shown() {
    static const char* const LINES[] = {CP(" Файл записан"), CP(" Файл не изменён")};
    for (const char* line : LINES) {
        size_t n = strlen(line);
        bool same = true;
        for (size_t i = 0; i < n && same; ++i) {
            same =
                screen_char(VIDEO_ROWS - 1, static_cast<int>(i)) == static_cast<uint8_t>(line[i]);
        }
        if (same) {
            return true;
        }
    }
    return false;
}

// The hook the memory backend calls before every key. The run ends by a longjmp from here,
// with no object of the driver alive on the way (the editor's own frames hold none either).
void key_hook() {
    void* frames[MAX_FRAMES];
    bool in_loop = at_key_loop(frames);
    if (fz.phase == PHASE_CALIBRATE) {
        if (!calibration_key(frames)) {
            longjmp(fz.leave, 1);
        }
        return;
    }
    update_disk_free();
    check_store();
    // An Esc queued by ready_hook is the key this wait takes.
    KeyCode queued = fz.escape_waiting ? KEY_ESC : 0;
    fz.escape_waiting = false;
    if (fz.phase == PHASE_FINAL) {
        expect_true(++fz.final_keys <= MAX_FINAL_KEYS, "the closing save keeps asking");
        if (queued == 0) {
            hand_key(KEY_ESC, false);
        }
        return;
    }
    if (in_loop) {
        if (!key_loop_step(queued)) {
            longjmp(fz.leave, 1);
        }
        return;
    }
    if (fz.phase != PHASE_FINAL && fz.before.expect == EXPECT_REPLACE && file_open()) {
        int64_t count = shown_replace_count();
        if (count >= 0) {
            if (!replace_count_step(count, queued)) {
                // Out of input at the count line: Esc ends it, and then acts at the loop.
                fz.phase = PHASE_DRAIN;
                (void)prepare_key(KEY_ESC, false);
                hand_key(KEY_ESC, false);
            }
            return;
        }
    }
    if (save_line_shown()) {
        hand_key(KEY_NOTHING, false);  // the save is checked on its own at the key loop
        return;
    }
    fz.before.dialog_keys++;
    if (queued != 0) {
        fz.before.escape_taken = true;
        return;
    }
    KeyCode k = fz.phase == PHASE_RUN ? next_input_key() : 0;
    if (k == 0) {
        // Out of input inside a dialog: Esc must lead back to the key loop.
        fz.phase = PHASE_DRAIN;
        expect_true(++fz.drain_keys <= MAX_DRAIN_KEYS, "Esc does not lead back to the key loop");
        k = KEY_ESC;
    }
    hand_key(k, false);
}

// --- one run ---

// The bytes of a made-up file: style and seed from one input byte.
Bytes make_bytes(uint64_t length, uint8_t seed) {
    Bytes out(length);
    uint64_t x = seed * 0x9E3779B9u + 0x12345u;
    for (uint64_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        switch (seed & 3) {
            case 0:
                out[i] = static_cast<uint8_t>(x);
                break;
            case 1:
                out[i] = static_cast<uint8_t>("abcdef0123 ACEgxZ.-"[x % 20]);
                break;
            case 2:
                out[i] = (x & 7) == 0 ? static_cast<uint8_t>(x >> 8) : 0;
                break;
            default:
                out[i] = static_cast<uint8_t>(i * 7 + 3);
                break;
        }
    }
    return out;
}

// After the editor left by itself (Esc or Alt-X answered): the file is saved or as it was.
void check_after_leaving() {
    const Before& w = fz.before;
    expect_true(w.exit_key, "the editor left its key loop without Esc, Alt-X or Alt-A");
    if (!fz.model_valid) {
        return;  // no file was open
    }
    Bytes disk;
    bool exists = read_bytes(w.file_name.c_str(), &disk);
    bool saved = exists && disk == fz.model;
    bool kept = exists == w.file_existed && disk == w.file_bytes;
    expect_true(saved || kept, "after leaving, the file is neither saved nor as it was");
    check_leftovers(false);
}

// The driver's own end of an open file: write the page back, read the content, save it with
// the editor's save and compare.
void finish_open_file() {
    FileSlot* s = store.current;
    fz.phase = PHASE_FINAL;
    platform.fake_disk_free = int64_t{1} << 40;
    store.fake_write_budget = -1;
    if (!file_open()) {
        return;
    }
    expect_true(fz.model_valid, "a file is open that the key loop never showed");
    if (store.page_dirty) {
        store.io_failed = 0;
        bool written = transfer_page(TRANSFER_WRITE);
        expect_true(written && store.io_failed == 0, "writing the page back failed");
    }
    Bytes content = read_content(false);
    expect_true(same_content(fz.model, content), "writing the page back changed the content");
    if (fz.undo_all && fz.steps_valid) {
        // Every step undone as Ctrl-Z does it, each giving the model's content, down to the
        // file as loaded, which is then no longer modified. Ctrl-Z waits for a marking to end.
        if (store.current_block->phase == BLOCK_MARKING) {
            store.current_block->phase = BLOCK_FIXED;
        }
        while (history_can_undo()) {
            expect_true(undo_command(), "Ctrl-Z refused a step it could take back");
            expect_true(history.position == step_edge_before(fz.step),
                        "Ctrl-Z did not take one step back");
            fz.step = history.position;
            expect_step(read_content(true), "undoing every step: a step's content is wrong");
        }
        expect_true(fz.step == 0 && ((s->flags & FLAG_MODIFIED) != 0) == (fz.saved_step != 0),
                    "undoing every step: the modified flag is not as the saves left it");
        if (store.page_dirty) {
            expect_true(transfer_page(TRANSFER_WRITE) == 1, "writing the page back failed");
        }
        content = read_content(false);
        expect_true(same_content(fz.steps[0], content),
                    "undoing every step: not the file as loaded (or as a save ending the "
                    "history left it)");
    }

    std::string name = s->name;
    Bytes old;
    bool old_exists = read_bytes(name.c_str(), &old);
    bool work_copy = s->state == SLOT_WORK_COPY;
    char backup[PATH_MAX];
    char name_part[NAME_MAX_LEN + 1];
    bak_name(backup, name_part);

    expect_true(close_file(true), "close_file(true) failed with room on the disk");
    Bytes saved;
    expect_true(read_bytes(name.c_str(), &saved), "the saved file cannot be read");
    expect_true(same_content(content, saved), "the saved file differs from the content");
    if (work_copy && old_exists && fz.bak != BAK_NONE) {
        // The first save of the open file keeps the old file; after one the ".bak" stays.
        Bytes bak;
        const Bytes& expected = fz.bak == BAK_KEPT ? fz.bak_bytes : old;
        expect_true(read_bytes(backup, &bak) && bak == expected,
                    "the backup does not hold the file as it was before the first save");
    }
    check_leftovers(true);
}

void run_input(const uint8_t* data, size_t size, Phase phase) {
    char old_cwd[PATH_MAX];
    if (getcwd(old_cwd, sizeof old_cwd) == nullptr || chdir(fz.dir.c_str()) != 0) {
        fail("cannot enter the private directory");
    }
    clean_directory();
    fz.journal_slot = -1;

    uint8_t header[HEADER_BYTES] = {};
    size_t header_size = size < HEADER_BYTES ? size : HEADER_BYTES;
    memcpy(header, data, header_size);
    uint64_t length = static_cast<uint64_t>(header[0] | header[1] << 8) % (MAX_FILE + 1);
    Bytes first = make_bytes(length, header[2]);
    Bytes second = make_bytes((header[3] & 4) != 0 ? 0 : (header[2] * 37u) % 600,
                              static_cast<uint8_t>(header[2] + 1));
    if ((header[3] & 0x80) != 0 && (header[3] & 4) == 0) {
        // b.bin is a.bin changed in a few places and of another length (up to 1,000 bytes
        // shorter or longer), so that F8 and F9 scan far, across windows, to the end.
        second = first;
        second.resize(static_cast<size_t>(
            std::max<int64_t>(0, static_cast<int64_t>(length) + (header[2] % 21 - 10) * 100)));
        for (size_t i = header[2] % 7; i < std::min(first.size(), second.size());
             i += 1500 + header[2] * 11u) {
            second[i] = static_cast<uint8_t>(second[i] ^ 0x5A);
        }
    }
    expect_true(write_bytes(EDITED_NAME, first) && write_bytes(SECOND_NAME, second),
                "cannot write the starting files");
    static constexpr uint64_t ROOM[4] = {ROOM_PLENTY, ROOM_SOME, ROOM_LITTLE, 0};
    uint64_t room = (header[3] & 3) == 3 ? length : ROOM[header[3] & 3];
    fz.budget = directory_bytes() + room;
    int broken = (header[3] >> 3) & 7;
    fz.write_budget = broken == 0 || !fz.write_failures ? -1 : broken * WRITE_BUDGET_STEP;
    fz.write_budget_set = false;

    fz.phase = phase;
    fz.keys = data + header_size;
    fz.key_count = size - header_size;
    fz.key_next = 0;
    fz.pending.clear();
    fz.pending_next = 0;
    fz.drain_keys = 0;
    fz.final_keys = 0;
    fz.keys_handed = 0;
    fz.calibration_step = 0;
    fz.model.clear();
    fz.model_valid = false;
    fz.steps.clear();
    fz.known.clear();
    fz.step = 0;
    fz.steps_valid = false;
    fz.digit_open = DIGIT_UNKNOWN;
    fz.escape_looks = 0;
    fz.escape_waiting = false;
    fz.undo_all = (header[3] & 0x40) != 0;
    fz.saved_step = 0;
    fz.bak = BAK_NOT_SAVED;
    fz.bak_bytes.clear();
    fz.before = Before{};

    platform_reset();
    platform.backend = PLATFORM_MEMORY;
    platform.key_hook = key_hook;
    platform.ready_hook = ready_hook;
    update_disk_free();

    volatile bool left = false;
    if (setjmp(fz.leave) == 0) {
        kiv_main(EDITED_NAME);
        left = true;
    }
    if (fz.trace) {
        fprintf(stderr, "\n");
    }
    if (phase != PHASE_CALIBRATE) {
        if (left) {
            fz.phase = PHASE_FINAL;
            check_after_leaving();
        } else {
            finish_open_file();
        }
    }
    fz.phase = PHASE_FINAL;
    kiv_reset_all();
    if (phase != PHASE_CALIBRATE) {
        check_leftovers(false);
    }
    platform.key_hook = nullptr;
    platform.ready_hook = nullptr;
    clean_directory();
    if (chdir(old_cwd) != 0) {
        fail("cannot go back to the working directory");
    }
}

void remove_directory() {
    if (!fz.dir.empty()) {
        clean_directory();
        rmdir(fz.dir.c_str());
    }
}

constexpr char DIRECTORY_PREFIX[] = "kiv-fuzz-";

// Removes the private directories that processes which have ended left in base: a crash, or
// libFuzzer ending a worker, skips the exit handlers. The owner's pid is part of the name.
void remove_stale_directories(const char* base) {
    DIR* d = opendir(base);
    if (d == nullptr) {
        return;
    }
    size_t prefix = strlen(DIRECTORY_PREFIX);
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, DIRECTORY_PREFIX, prefix) != 0) {
            continue;
        }
        char* end = nullptr;
        long pid = strtol(e->d_name + prefix, &end, 10);
        bool named = end != e->d_name + prefix && *end == '-' && pid > 0;
        bool ended = named && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        if (!ended) {
            continue;  // not a name of ours, or its process still runs
        }
        std::string path = std::string(base) + "/" + e->d_name;
        if (DIR* stale = opendir(path.c_str())) {
            while (dirent* f = readdir(stale)) {
                if (strcmp(f->d_name, ".") != 0 && strcmp(f->d_name, "..") != 0) {
                    remove((path + "/" + f->d_name).c_str());
                }
            }
            closedir(stale);
        }
        rmdir(path.c_str());
    }
    closedir(d);
}

// Once per process: the private directory, the printer, the page buffer, the calibration.
void prepare() {
    fz.ready = true;
    const char* trace = getenv("KIV_FUZZ_TRACE");
    fz.trace = trace != nullptr && trace[0] == '1';
    const char* failures = getenv("KIV_FUZZ_WRITE_FAILURES");
    fz.write_failures = failures == nullptr || failures[0] != '0';
    const char* base = getenv("KIV_FUZZ_TMPDIR");
    if (base == nullptr || base[0] == 0) {
        base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    }
    remove_stale_directories(base);
    std::string templ =
        std::string(base) + "/" + DIRECTORY_PREFIX + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data()) == nullptr) {
        fail("cannot make the private directory");
    }
    fz.dir = buffer.data();
    atexit(remove_directory);
    setenv("KIV_PRINTER", "/dev/null", 1);

    // The smallest page buffer, allocated once for the whole process as start-up does.
    platform_reset();
    platform.backend = PLATFORM_MEMORY;
    kiv_reset_all();
    store.page_capacity = PAGE_CAPACITY_MIN;
    if (!alloc_page_buffer() || store.page_capacity != PAGE_CAPACITY_MIN) {
        fail("cannot allocate the page buffer");
    }

    static const uint8_t calibration[HEADER_BYTES] = {40, 0, 3, 0};
    run_input(calibration, sizeof calibration, PHASE_CALIBRATE);
    expect_true(fz.loop_caller != nullptr, "calibration did not reach the key loop");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fz.ready) {
        prepare();
    }
    run_input(data, size, PHASE_RUN);
    return 0;
}
