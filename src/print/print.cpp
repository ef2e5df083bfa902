// Printing the fixed block or the whole file as a hexadecimal listing on the printer.
//
// The listing runs line by line through the page buffer: the page window is moved to the
// line being printed whenever that line ends beyond it, and put back around the cursor with
// place_page at the end. The question box stays open for the whole printing and shows the
// number of the line being printed; Esc between two lines ends it, and a printer error asks
// whether to send the failed character again.
//
// Line numbers are 64-bit, so a block or file of any length is printed whole.
#include "print/print.h"

#include <algorithm>
#include <cstdio>

#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/store.h"
#include "ui/ui.h"
#include "view/view.h"
#include "view/widths.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

constexpr int BYTES_PER_LINE = 16;
constexpr uint8_t CHAR_CR = 13;
constexpr uint8_t CHAR_LF = 10;

// The question of ask_print_what in the question box: two lines centred, a choice row;
// returns the chosen index, or -1 for Esc.
int ask_in_box(const char* line0, const char* line1, const ChoiceItem* items) {
    Window* box = &app.question_box;
    box->title = CP("Печать блока/файла");
    window_open(box);
    window_write_at(0, -1, line0, box);
    window_write_at(1, -1, line1, box);
    int chosen = choice_box(items, 2, ATTR_CHOICE, box);
    window_close(box);
    return chosen;
}

// Moves the page window to start at line n and reads it: as much of the file from there as
// the buffer holds.
// Bytes on either side of a line that decide how a character of several bytes over its
// edges prints.
constexpr uint64_t LINE_CONTEXT = CHARSET_CHAR_MAX - 1;

void set_print_window(uint64_t n) {
    // A window that cannot be read prints as the zeros it holds (page_unreadable, so they are
    // never written back); io_failed keeps the failure for the main loop to tell. It starts
    // a few bytes before the line: a character of several bytes that begins on the line
    // before prints whole.
    uint64_t base = n * BYTES_PER_LINE;
    (void)read_page_at(base >= LINE_CONTEXT ? base - LINE_CONTEXT : 0);
}

// Writes the number of the line being printed: after the label while it has up to six
// digits, else on the box's empty row 1, whose place after the label is then blanked.
void show_progress_number(uint64_t n) {
    Window* box = &app.question_box;
    char digits[NUMBER_TEXT_SIZE];
    int count = format_number(n, false, 1, digits);
    ProgressPlace place = progress_place(count, box->right - box->left + 1);
    if (place.row != 0) {
        window_set_pos(0, PROGRESS_NUMBER_COL, box);
        window_repeat(' ', PROGRESS_DIGITS_ON_LABEL_ROW, box);
    }
    window_write_at(place.row, place.col, digits, box);
}

// Appends text at buffer[*pos], never beyond the buffer's end.
void append(char* buffer, int* pos, const char* format, unsigned value) {
    int room = PRINT_LINE_SIZE - *pos;
    if (room <= 1) {
        return;
    }
    int n = snprintf(buffer + *pos, static_cast<size_t>(room), format, value);
    *pos += n < room ? n : room - 1;
}

// Appends one character at buffer[*pos], keeping room for the terminating NUL.
void append_char(char* buffer, int* pos, uint8_t ch) {
    if (*pos < PRINT_LINE_SIZE - 1) {
        buffer[(*pos)++] = static_cast<char>(ch);
        buffer[*pos] = 0;
    }
}

}  // namespace

void print_command() {
    PrintWhat choice = ask_print_what();
    if (choice == PRINT_NOTHING) {
        return;
    }
    // A changed page's bytes go back to the pieces before the listing moves the window (a
    // clean one holds nothing new: writing it back would only fill the working copy). When
    // they cannot be written, nothing is printed and the page is not read again: it still
    // holds what was typed into it.
    cursor_hide();
    store.io_failed = 0;
    if (store.page_dirty && !transfer_page(TRANSFER_WRITE)) {
        store.io_failed = 0;
        show_error(ERR_WRITE_FAILED);
        cursor_show();
        return;
    }
    // The box keeps the title ask_print_what gave it and carries the progress.
    window_open(&app.question_box);
    print_range(choice);
    window_close(&app.question_box);
    place_page(PLACE_FORWARD);
    cursor_show();
}

PrintWhat ask_print_what() {
    if (store.current_block->phase == BLOCK_FIXED) {
        int chosen = ask_in_box(CP("Вывести на печать"), "?", block_file_items);
        if (chosen == 0) {
            return PRINT_BLOCK;
        }
        return chosen == 1 ? PRINT_FILE : PRINT_NOTHING;
    }
    int chosen = ask_in_box(CP("Распечатать файл ?"), nullptr, yes_no_items);
    return chosen == 0 ? PRINT_FILE : PRINT_NOTHING;
}

void print_range(PrintWhat choice) {
    FileSlot* slot = store.current;
    Window* box = &app.question_box;
    char line[PRINT_LINE_SIZE];

    // The range of lines, both ends inclusive: the block's last line is the one that holds
    // the address just after it; the file's, the one that holds the end-of-file position.
    uint64_t last_of_file = slot->line_count > 0 ? slot->line_count - 1 : 0;
    uint64_t first = 0;
    uint64_t last = last_of_file;
    if (choice == PRINT_BLOCK) {
        const BlockState* block = store.current_block;
        first = block->start / BYTES_PER_LINE;
        last = (block->start + block->length) / BYTES_PER_LINE;
    }
    // A block never reaches past the end of the file; keep the window inside it regardless.
    if (last > last_of_file) {
        last = last_of_file;
    }
    if (first > last) {
        first = last;
    }

    // One address width for the whole listing: the one its last line needs.
    bool hex = (slot->flags & FLAG_HEX_NUMBERING) != 0;
    int digits = listing_address_digits(last * BYTES_PER_LINE, hex);
    format_print_header(line, digits);
    if (!print_line(line)) {
        printer_close();
        return;
    }

    set_print_window(first);
    window_write_at(0, PROGRESS_LABEL_COL, CP("Печать строки номер:"), box);
    window_write_at(2, -2, CP("Esc=отмена  "), box);

    for (uint64_t n = first;; ++n) {
        show_progress_number(n);
        // A key pressed meanwhile is taken; only Esc means anything.
        if (key_waiting() != 0 && key_read() == KEY_ESC) {
            break;
        }
        // The window holds the line and the few bytes after it that its last character may
        // take.
        uint64_t line_end = (n + 1) * BYTES_PER_LINE + LINE_CONTEXT;
        if (line_end > slot->length) {
            line_end = slot->length;
        }
        if (slot->page_base + store.page_length < line_end) {
            set_print_window(n);
        }
        char32_t wide[PRINT_LINE_SIZE];
        format_print_line(line, n, digits, wide);
        if (!print_line(line, wide) || n == last) {
            break;
        }
    }
    printer_close();
}

void format_print_header(char* buffer, int address_digits) {
    bool hex = (store.current->flags & FLAG_HEX_NUMBERING) != 0;
    int pos = 0;
    buffer[0] = 0;
    append(buffer, &pos, CP("Адрес %c "), static_cast<uint8_t>(hex ? CP("ш")[0] : CP("д")[0]));
    for (int k = NUMBER_DIGITS_MIN; k < address_digits; ++k) {
        append_char(buffer, &pos, ' ');
    }
    for (unsigned i = 0; i < BYTES_PER_LINE; ++i) {
        append(buffer, &pos, " %1X ", i);
    }
    for (unsigned i = 0; i < BYTES_PER_LINE; ++i) {
        append(buffer, &pos, "%1X", i);
    }
}

void format_print_line(char* buffer, uint64_t line_number, int address_digits, char32_t* wide) {
    const FileSlot* slot = store.current;
    uint64_t a = line_number * BYTES_PER_LINE;
    uint64_t length = slot->length;
    // The line's bytes in the page buffer (only those before the end-of-file position).
    uint64_t in_page = a - slot->page_base;
    int pos = 0;
    buffer[0] = 0;

    // The address, with the listing's number of digits at least, and a blank.
    char address[NUMBER_TEXT_SIZE];
    format_number(a, (slot->flags & FLAG_HEX_NUMBERING) != 0, address_digits, address);
    for (const char* p = address; *p != 0; ++p) {
        append_char(buffer, &pos, static_cast<uint8_t>(*p));
    }
    append_char(buffer, &pos, ' ');

    // The hex part: on the end-of-file position the mark, then three blanks for it and for
    // every position after it, so that this line's hex part is one character wider.
    int i = 0;
    for (; i < BYTES_PER_LINE; ++i) {
        if (a + static_cast<uint64_t>(i) == length) {
            append_char(buffer, &pos, EOF_MARK);
            break;
        }
        append(buffer, &pos, "%02X ", store.page_buffer[in_page + static_cast<uint64_t>(i)]);
    }
    if (i < BYTES_PER_LINE) {
        for (int k = i; k < BYTES_PER_LINE; ++k) {
            append_char(buffer, &pos, ' ');
            append_char(buffer, &pos, ' ');
            append_char(buffer, &pos, ' ');
        }
    }

    // The character part, in the set the character field shows: control codes print as
    // blanks; the end-of-file mark ends it.
    if (wide != nullptr) {
        std::fill(wide, wide + PRINT_LINE_SIZE, 0);
    }
    int count = length - a < BYTES_PER_LINE ? static_cast<int>(length - a) : BYTES_PER_LINE;
    CharsetCell cells[BYTES_PER_LINE];
    field_cells(a, count, cells);
    for (i = 0; i < BYTES_PER_LINE; ++i) {
        if (a + static_cast<uint64_t>(i) == length) {
            append_char(buffer, &pos, EOF_MARK);
            break;
        }
        uint8_t byte = store.page_buffer[in_page + static_cast<uint64_t>(i)];
        CharsetCell cell = cells[i];
        if (byte < 0x20) {
            cell = CharsetCell{0x20, 0};
        }
        if (cell.wide != 0 && wide != nullptr) {
            wide[pos] = cell.wide;
        }
        append_char(buffer, &pos, cell.code);
    }
}

bool print_line(const char* text, const char32_t* wide) {
    if (!print_char(CHAR_CR)) {
        return false;
    }
    for (const char* p = text; *p != 0; ++p) {
        if (!print_char(static_cast<uint8_t>(*p), wide != nullptr ? wide[p - text] : 0)) {
            return false;
        }
    }
    return print_char(CHAR_LF);
}

bool print_char(uint8_t ch, char32_t wide) {
    for (;;) {
        uint8_t status = bios_printer_wide(ch, wide);
        if ((status & PRINT_STATUS_ERRORS) == 0 && (status & PRINT_STATUS_READY) != 0) {
            return true;
        }
        if (ask_print_retry() != ANSWER_YES) {
            return false;
        }
    }
}

Answer ask_print_retry() {
    Window* box = &app.question_box;
    window_save_image(box);
    window_clear(box);
    window_write_at(0, -1, CP("Ошибка при выводе на печать!"), box);
    window_write_at(1, -1, CP("Повторить ?"), box);
    cursor_show();
    int16_t chosen = choice_box(yes_no_items, 2, ATTR_CHOICE, box);
    cursor_hide();
    window_restore_image(box);
    return answer_of_choice(chosen);
}
