// The stand-in PC: what the editor sees in place of the BIOS and DOS.
//
// Layers above this header never touch the terminal. They write an array of {CP866 character,
// attribute} cells, 80 a row and 25 rows (more on a taller terminal), with a Unicode overlay for
// the characters CP866 lacks, place and shape a hardware cursor, read keys as BIOS (character,
// scan code) pairs, sound the speaker, read a tick counter, ask for the free disk space, run the
// command interpreter and send characters to a printer.
//
// Three backends present this machine:
//   PLATFORM_TERMINAL  ncursesw: draws changed cells at every key wait, decodes keys.
//   PLATFORM_SCRIPT    keys from a --keys script, nothing drawn, the screen dumped at the end.
//   PLATFORM_MEMORY    unit tests: keys pushed by the test, video memory read directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

constexpr int VIDEO_ROWS = 25;          // rows of the classic screen, and the fewest there are
constexpr int VIDEO_COLS = 80;          // cells of a row: the screen is 80 columns on any display
constexpr int VIDEO_ROWS_MAX = 512;     // rows of the tallest screen
constexpr int DISPLAY_COLS_MAX = 1024;  // columns of the widest display a screen is shown on
constexpr int VIDEO_BYTES = VIDEO_ROWS_MAX * VIDEO_COLS * 2;  // the whole cell array

// Byte offset of the cell (row, col) in video memory: rows of VIDEO_COLS cells, whatever the
// screen's height. Every user of the cells (and any array kept beside them) addresses them so.
constexpr int video_offset(int row, int col) {
    return (row * VIDEO_COLS + col) * 2;
}

enum PlatformBackend : uint8_t { PLATFORM_MEMORY = 0, PLATFORM_SCRIPT = 1, PLATFORM_TERMINAL = 2 };

// Video modes the adapter can report: colour text or monochrome text.
constexpr uint8_t VIDEO_MODE_COLOUR = 3;
constexpr uint8_t VIDEO_MODE_MONO = 7;

// The hidden cursor sits one row below the screen: row 25 on the classic screen (row
// video_rows on any).
constexpr int CURSOR_HIDDEN_ROW = VIDEO_ROWS;

// Status of a printer that took the character: not busy and selected.
constexpr uint8_t PRINTER_OK = 0x90;
// Status of a printer that cannot be opened or written: a dead port.
constexpr uint8_t PRINTER_FAILED = 0x09;

// Printer status byte, in the BIOS layout.
constexpr uint8_t PRINTER_TIMEOUT = 0x01;
constexpr uint8_t PRINTER_IO_ERROR = 0x08;
constexpr uint8_t PRINTER_SELECTED = 0x10;
constexpr uint8_t PRINTER_OUT_OF_PAPER = 0x20;
constexpr uint8_t PRINTER_ACK = 0x40;
constexpr uint8_t PRINTER_NOT_BUSY = 0x80;

// The whole machine state; one record so that a test can put it back to its start.
struct PlatformState {
    PlatformBackend backend;     // which backend presents the machine
    uint8_t video_mode;          // VIDEO_MODE_COLOUR or VIDEO_MODE_MONO
    uint8_t video[VIDEO_BYTES];  // the text screen: character then attribute, row after row
                                 // (video_offset); rows past video_rows are not shown
    int video_rows;              // rows of the screen: 25, or the display's rows when it has
                                 // more (at most VIDEO_ROWS_MAX); 25 on a 24-row display
    int display_cols;            // columns of the display (80 or more; those past 80 blank)
    int display_rows;            // rows of the display (24 shows the 25-row screen but one)
    char32_t video_wide[VIDEO_BYTES / 2];  // the Unicode overlay, one entry a cell (cell i is
                                           // video[2i], video[2i + 1]): a character CP866
                                           // lacks, shown instead of the cell's code; 0 = the code
    int cursor_row;                        // hardware cursor, screen row (VIDEO_ROWS when hidden)
    int cursor_col;                        // hardware cursor, screen column
    uint16_t cursor_shape;       // start scan line in the high byte, end line in the low byte
    uint32_t beeps;              // tones sounded over the run
    int64_t fake_disk_free;      // -1: ask the file system; otherwise the free bytes to report
    int keys_exhausted;          // memory backend: key waits that found the queue empty
    void (*hangup)(int reason);  // called once when the script ends or a signal arrives
    bool (*unsaved_changes)();   // true while leaving would lose changes; null = never
    void (*idle)();              // called at every key wait and while it waits (about once a
                                 // second): the editor's timed work; null = none
    void (*handover)();          // called before the terminal or the output goes to another
                                 // program (the shell, a printer command); null = none
    void (*key_hook)();          // memory backend: called at every bios_key_wait before the
                                 // key is taken, so a test can check the editor's state
                                 // between keys and queue the next one; null = none
    bool (*typed_in_set)(char32_t ch);  // true when a character CP866 lacks belongs to the
                                        // character set on show, so that it is typed and never
                                        // read as 8-bit meta; null = none belongs
    void (*ready_hook)();               // memory backend: called whenever the editor looks whether
                                        // a key waits (bios_key_ready, bios_key_peek), so a test
                                        // can queue one in the middle of a command; null = none
    bool no_mouse;      // terminal backend: leave the mouse to the terminal (--no-mouse);
                        // KIV_MOUSE=0 does the same
    void (*resized)();  // called at a key wait after video_rows changed (the rows
                        // past the old count blanked): the editor draws its screen
                        // at the new size; null = none
};

// Reasons given to PlatformState::hangup: the script ran out of keys, or the number of the
// signal that ends the editor (any whose default action ends the process).
constexpr int HANGUP_SCRIPT_END = 0;
extern PlatformState platform;

// Puts the machine back to its start state: blank screen in attribute 0x07, cursor at (0,0)
// with the underline shape, no keys queued, no beeps, real free-space figure. The screen's
// size stays what the backend chose (80x25 for the memory backend).
void platform_reset();
// The display has cols x rows cells now: the screen takes video_rows = rows (at least 25, at
// most VIDEO_ROWS_MAX) and platform.resized is called when that changed. The backends call
// it at a key wait; a test may call it between keys.
void platform_set_size(int cols, int rows);

// --- video (interrupt 10h) ---
uint8_t bios_video_mode();                     // VIDEO_MODE_COLOUR or VIDEO_MODE_MONO
bool bios_ega_active();                        // always true here: no CGA snow
void bios_set_cursor_pos(int row, int col);    // function 02h
void bios_get_cursor_pos(int* row, int* col);  // function 03h
void bios_set_cursor_shape(uint16_t shape);    // function 01h
uint16_t bios_get_cursor_shape();              // function 03h's CX
uint8_t* video_base();                         // the cell array the window library writes
int bios_video_rows();                         // rows of the text screen (the BIOS data area)
char32_t* video_wide_base();                   // its Unicode overlay (platform.video_wide)

// --- keyboard (interrupt 16h) ---
// Waits for a key and returns it as the BIOS does: scan code in the high byte, character in
// the low byte (0 for an extended key). The terminal backend draws the screen first. A
// character CP866 lacks (a wide key, cp866.h) has both bytes non-zero: bios_key_word tells.
uint16_t bios_key_wait();
// True when a key is waiting (function 01h); never blocks.
bool bios_key_ready();
// The waiting key as bios_key_wait would give it, left waiting (function 01h's AX); 0 when
// none is waiting. Never blocks.
uint16_t bios_key_peek();
// Memory backend: queue a key as a KeyCode (character code, or minus the scan code).
void platform_push_key(int16_t key_code);
// The BIOS word of a KeyCode, and the KeyCode of a BIOS word: a CP866 character in the low
// byte alone, an extended key's scan code in the high byte alone, and a wide key K as the
// high byte K >> 7 (2 to 255) and the low byte 0x80 | (K & 0x7F).
uint16_t bios_key_word(int16_t key_code);
int16_t key_code_of_word(uint16_t word);

// --- input events beyond the keyboard ---
// A paste, a click and the wheel come through the key calls as KeyCodes of scan codes no
// key has; what they carry is kept in order beside the keys and becomes platform_event()
// when bios_key_wait gives the event.
constexpr int16_t EVENT_PASTE = -224;       // text: the pasted characters
constexpr int16_t EVENT_CLICK = -225;       // row, col: the screen cell of a button press
constexpr int16_t EVENT_WHEEL_UP = -226;    // one notch of the wheel away from the user
constexpr int16_t EVENT_WHEEL_DOWN = -227;  // one notch toward the user
constexpr int16_t EVENT_FIRST = EVENT_WHEEL_DOWN;
constexpr int16_t EVENT_LAST = EVENT_PASTE;
constexpr bool is_input_event(int16_t key) {
    return key >= EVENT_FIRST && key <= EVENT_LAST;
}
struct InputEvent {
    std::u32string text;  // EVENT_PASTE: the text, line ends as '\r'
    int row;              // EVENT_CLICK: screen row and column from 0, as in the dump
    int col;
};
// The data of the event bios_key_wait gave last (empty when it had none).
const InputEvent& platform_event();
// Memory backend: queue an event with its data.
void platform_push_event(int16_t event_key, const InputEvent& data);

// --- speaker and timer ---
void speaker_tone();         // one short tone: the terminal bell, counted in beeps
uint32_t bios_tick_count();  // 18.2 ticks a second from a monotonic clock
void platform_sleep_ms(uint32_t ms);

// --- DOS services ---
uint64_t dos_disk_free();  // free bytes of the current directory's file system, capped
uint64_t dos_disk_free_at(const char* folder);  // the same for another folder ("" = current)
// A file name for standard error: control codes (C0, DEL, C1) and bytes that are no UTF-8 as
// \xNN, a backslash doubled, so that the name cannot drive the terminal. Cut at size - 1
// bytes; 4 * strlen(name) + 1 always suffice.
void name_for_stderr(const char* name, char* out, size_t size);
// The same as a string.
std::string name_shown(const char* name);
// Runs the user's shell ($SHELL, else /bin/sh) interactively and waits for it. The terminal
// is handed over in its normal state; the script and memory backends run it with an empty
// input, so it ends at once. Returns the shell's exit status, or -1 when it cannot start.
int dos_run_shell();
// Writes a CP866 text to standard output (converted to UTF-8), for the shell's greeting.
void dos_write_stdout(const char* cp866_text);
// Gives the terminal back (normal screen, cooked mode) and takes it again afterwards; the
// terminal backend redraws every cell when it takes the screen back.
void terminal_suspend();
void terminal_resume();

// --- printer (interrupt 17h) ---
// Sends one character to the printer that KIV_PRINTER names and returns the status byte.
// A printer that cannot be opened or written answers with PRINTER_IO_ERROR set.
uint8_t bios_printer_char(uint8_t ch);
// The same for a cell that shows wide, a character CP866 lacks, instead of ch (wide 0: ch).
uint8_t bios_printer_wide(uint8_t ch, char32_t wide);
// Closes the printer stream (flushes a piped command); called when a listing ends.
void printer_close();

// --- life cycle ---
// Chooses and starts a backend. For PLATFORM_SCRIPT, key_codes/count is the parsed script
// and dump paths may be null. Returns 0, 1 when a dump file cannot be created, or
// PLATFORM_NO_TERMINAL when the terminal cannot be used (not one, unknown, or unable to
// place the cursor).
constexpr int PLATFORM_NO_TERMINAL = 3;
struct ScriptOptions {
    const int16_t* keys;                        // KeyCodes of the script
    int count;                                  // how many
    const char* dump_path;                      // --dump, or null
    const char* attrs_path;                     // --dump-attrs, or null
    std::vector<InputEvent>* events = nullptr;  // the data of its events (taken), or null
    int cols = 0;  // --size: the display the script runs on (80x25 when 0)
    int rows = 0;
};
int platform_start(PlatformBackend backend, bool mono, const ScriptOptions* script);
// Restores the terminal (or writes the dumps of a script run) and exits with the status.
[[noreturn]] void platform_exit(int status);
// Writes the screen dump and the attribute dump of a script run (when asked for).
void platform_write_dumps();

// --- CP866 ---
// The glyph of a CP866 code as the terminal shows it (the PC's pictures for 0x00-0x1F, 0x7F).
char32_t cp866_glyph(uint8_t code);
// The CP866 code of a Unicode character, or -1 when it has none.
int cp866_from_unicode(char32_t ch);
// The key that types a character: its CP866 code from 0x20 on, else its wide key (cp866.h: a
// character CP866 lacks, or one it draws as a control code's picture, such as ☺ and §, which
// is that character and not the control key); 0 for a control character or one beyond the
// wide keys.
int16_t key_of_character(char32_t ch);
// Appends the UTF-8 form of a character to out (at most 4 bytes); returns the byte count.
int utf8_encode(char32_t ch, char* out);
// Decodes one UTF-8 character from text[0..length); returns the bytes used (at least 1 when
// length > 0) and the character in *ch, or U+FFFD for a malformed sequence.
int utf8_decode(const char* text, size_t length, char32_t* ch);
// Appends the UTF-8 form of a CP866 code as the screen shows it.
void cp866_append_utf8(uint8_t code, std::string* out);

// --- key scripts (--keys) ---
// A script entry that is no key: the display takes another size, given by the two entries
// after it (columns, rows). Written in a script as Size:COLSxROWS.
constexpr int16_t SCRIPT_SIZE_MARK = INT16_MIN;
// Reads "COLSxROWS" (80x25, 132x50) into *cols and *rows; false unless both are numbers and
// the size is at least 80x24 and at most DISPLAY_COLS_MAX x VIDEO_ROWS_MAX.
bool parse_display_size(std::string_view text, int* cols, int* rows);
// Parses a key script: tokens separated by white space, each a key name (Esc, Enter, F1,
// Alt-X, Ctrl-Home ...), a quoted text ("abc", one key per character, \" and \\ inside),
// #N (the raw KeyCode N), or an input event: Paste"text" (quoted as above), Click:ROW,COL,
// WheelUp, WheelDown. Returns 0 with the keys appended (an event's data appended to *events
// in the same order; without events an event token is an error), or 1 with a message naming
// the bad token in *error.
int script_parse(std::string_view text, std::vector<int16_t>* keys, std::string* error,
                 std::vector<InputEvent>* events = nullptr);
// Reads a whole script ("-" = standard input). Returns 0, or 1 with a message in *error.
int script_read(const char* path, std::string* text, std::string* error);
// The KeyCode of a key name of the script language, or 0 when there is none.
int16_t script_key_named(std::string_view name);

// --- screen dumps ---
// The screen as video_rows lines of display_cols glyphs in UTF-8 (the columns past 80
// blank) and the cursor line.
std::string dump_screen_text();
// The attribute bytes as video_rows lines of 2 x display_cols upper-case hexadecimal digits
// (07 for the columns past 80).
std::string dump_attr_text();
// The name of a cursor shape in the dump: line, block, half or top (hexadecimal otherwise).
std::string cursor_shape_name(uint16_t shape);

// --- terminal input decoding ---
// What the terminal sends becomes KeyCodes here; the terminal backend feeds these and the
// tests drive them directly. A result of 0 means no key (the input is dropped).
//
// A key that curses recognised (get_wch gave KEY_CODE_YES): its code and keyname().
int16_t decode_function_key(int curses_code, const char* curses_name);
// What curses recognised, decoded from the bytes terminfo binds to it (keybound: "\033[28~"
// for KEY_F(15) with TERM=linux is Shift-F5, not F15); 0 when the bytes are no key this
// decoder knows, and then decode_function_key decides.
int16_t decode_bound_key(const char* bound, bool linux_console);
// An ordinary character that did not follow an Esc; a Latin-1 letter that CP866 lacks is
// Alt with the letter (8-bit meta).
int16_t decode_character(char32_t ch);
// What followed an Esc within the escape delay: nothing (a lone Esc), one character (Alt
// with that key), or the rest of an escape sequence ("[1;5H", "OP"). Gives up to two keys:
// Esc and a following key that is no Alt combination, or none for an unknown sequence.
// linux_console: ESC [ 31 ~ is Shift-F5 (Debian's console keymap), not Shift-F7.
struct DecodedKeys {
    int16_t keys[2];
    int count;
};
DecodedKeys decode_escape(const char32_t* after, int count, bool linux_console);
// True while the characters after an Esc are an unfinished escape sequence.
bool escape_needs_more(const char32_t* after, int count);

// --- terminal input decoding: the bytes ---
// The terminal backend reads the terminal's bytes itself and decodes them here: UTF-8 (an
// invalid byte is dropped at once, with one beep, and never holds back what follows), every
// key's escape sequences, Alt as Esc and a key, as 8-bit meta (a Latin-1 letter, or the
// bytes of a UTF-8 character sent as Latin-1 characters) and as kitty's CSI u, the paste
// brackets and the mouse's SGR reports.
struct DecodedInput {
    int16_t key;       // a KeyCode or an EVENT_*; 0: an invalid byte was dropped (one beep)
    InputEvent event;  // EVENT_PASTE: the text; EVENT_CLICK: the terminal's row and column
};
struct TerminfoKey {
    std::string after_esc;  // the key's bytes after its Esc, as terminfo gives them
    int16_t key;
};
struct InputDecoder {
    std::string bytes;   // received, not decoded yet (an unfinished key)
    bool linux_console;  // ESC [ 31 ~ is Shift-F5 (Debian's console keymap)
    // The keys this terminal's terminfo names whose sequences the decoder does not know
    // itself (searched only for a sequence that is no key otherwise).
    std::vector<TerminfoKey> terminfo_keys;
    bool in_paste;      // inside the paste brackets
    std::string paste;  // the paste's bytes so far
    bool paste_cut;     // bytes of this paste went past its limit and were dropped
};
// Decodes every whole key at the start of d->bytes into *out and keeps what may be the start
// of one more. With flush (the terminal's delay passed without more bytes) the rest decodes
// as it stands: a lone Esc, an unfinished sequence (dropped), a cut UTF-8 character
// (dropped with one beep), an unended paste (ended). A paste keeps its first 1 MiB; the rest
// is dropped with one beep after it.
void input_decode(InputDecoder* d, bool flush, std::vector<DecodedInput>* out);
