// Printing through the real editor on the memory backend, to a file printer: the range of
// lines, the page window walking through a file longer than the page, a changed page, Esc,
// and the retry question of a printer that fails.
#include "print/print.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "common_editor/editor.h"
#include "platform/platform.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

// Bytes i * 7 + 3, shifted by one every 256 bytes so that no two page windows look alike.
Bytes shifted_ramp(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 7 + 3 + (i >> 8));
    }
    return b;
}

// A CP866 text as the printer sends it: UTF-8 with the screen's glyphs.
std::string as_printed(const std::string& cp866) {
    std::string out;
    for (unsigned char ch : cp866) {
        char utf8[4];
        int n = utf8_encode(cp866_glyph(ch), utf8);
        out.append(utf8, static_cast<size_t>(n));
    }
    return out;
}

// The listing's line for display line n of a file, built from the file's bytes.
std::string reference_line(const Bytes& file, uint64_t n, bool hex) {
    char text[128];
    uint64_t a = uint64_t{n} * 16;
    std::string line;
    snprintf(text, sizeof text, hex ? "%07llX " : "%07llu ", static_cast<unsigned long long>(a));
    line = text;
    std::string chars;
    int i = 0;
    for (; i < 16 && a + i < file.size(); ++i) {
        snprintf(text, sizeof text, "%02X ", file[a + i]);
        line += text;
        chars += file[a + i] < 0x20 ? ' ' : static_cast<char>(file[a + i]);
    }
    if (i < 16) {
        line += '\x03' + std::string(static_cast<size_t>(3 * (16 - i)), ' ');
        chars += '\x03';
    }
    return line + chars;
}

std::string reference_header(bool hex) {
    std::string line = std::string("\x80\xA4\xE0\xA5\xE1 ") + (hex ? "\xE8" : "\xA4") + " ";
    for (int i = 0; i < 16; ++i) {
        char text[8];
        snprintf(text, sizeof text, " %1X ", i);
        line += text;
    }
    return line + "0123456789ABCDEF";
}

// The whole listing of lines first..last, as it reaches the printer file.
std::string reference_listing(const Bytes& file, uint64_t first, uint64_t last, bool hex) {
    // Each line goes out as CR, the text, LF.
    std::string out;
    auto add_line = [&out](const std::string& text) {
        out += '\r';
        out += as_printed(text);
        out += '\n';
    };
    add_line(reference_header(hex));
    for (uint64_t n = first; n <= last; ++n) {
        add_line(reference_line(file, n, hex));
    }
    return out;
}

class PrintRunTest : public EditorTest {
   protected:
    void SetUp() override {
        EditorTest::SetUp();
        const char* old = getenv("KIV_PRINTER");
        had_printer_ = old != nullptr;
        if (had_printer_) {
            old_printer_ = old;
        }
        setenv("KIV_PRINTER", "listing.txt", 1);
    }
    void TearDown() override {
        EditorTest::TearDown();
        platform_reset();
        if (had_printer_) {
            setenv("KIV_PRINTER", old_printer_.c_str(), 1);
        } else {
            unsetenv("KIV_PRINTER");
        }
    }

    // Loads content as the start-up does, with the smallest page so that a few kilobytes
    // cross several page windows.
    void start_with(const Bytes& content) {
        file_ = content;
        ASSERT_TRUE(EditorTest::start_with(content, PAGE_CAPACITY_MIN));
    }

    // The page must hold the bytes of the file around the cursor, as after place_page.
    void expect_page_around_cursor() {
        FileSlot* s = store.current;
        uint64_t c = cursor_address();
        EXPECT_LE(s->page_base, c);
        EXPECT_LE(uint64_t{s->page_base} + store.page_length, s->length);
        EXPECT_TRUE(c < s->page_base + store.page_length || c == s->length);
        for (uint64_t i = 0; i < store.page_length; ++i) {
            ASSERT_EQ(store.page_buffer[i], file_[s->page_base + i]) << "page byte " << i;
        }
    }

    Bytes file_;
    std::string old_printer_;
    bool had_printer_ = false;
};

TEST_F(PrintRunTest, WholeFileAcrossPageWindows) {
    start_with(shifted_ramp(5000));
    move_cursor_to(3001);
    uint64_t top = store.current->top_line;
    uint16_t row = store.current->cursor_row;
    std::string before = screen_text();

    push_keys({KEY_ENTER});  // " Да " to "Распечатать файл ?"
    print_command();

    // 5000 bytes: lines 0 to 312, the last holding 8 bytes and the end-of-file position.
    std::string listing = read_text_file("listing.txt");
    EXPECT_EQ(listing, reference_listing(file_, 0, 312, true));
    EXPECT_EQ(listing.substr(0, 1), "\r");
    EXPECT_EQ(platform.keys_exhausted, 0);

    // Nothing moved but the page window, which is back around the cursor.
    EXPECT_EQ(store.current->top_line, top);
    EXPECT_EQ(store.current->cursor_row, row);
    EXPECT_EQ(cursor_address(), 3001u);
    expect_page_around_cursor();
    EXPECT_EQ(store.current->length, 5000u);
    EXPECT_EQ(screen_text(), before);
}

TEST_F(PrintRunTest, DecimalNumberingFileEndingOnALine) {
    start_with(shifted_ramp(64));
    store.current->flags &= static_cast<uint8_t>(~FLAG_HEX_NUMBERING);
    push_keys({KEY_ENTER});
    print_command();
    // A length that is a multiple of 16 ends with a line for the end-of-file position alone.
    std::string listing = read_text_file("listing.txt");
    EXPECT_EQ(listing, reference_listing(file_, 0, 4, false));
}

TEST_F(PrintRunTest, EmptyFile) {
    start_with({});
    push_keys({KEY_ENTER});
    print_command();
    EXPECT_EQ(read_text_file("listing.txt"), reference_listing(file_, 0, 0, true));
}

TEST_F(PrintRunTest, ChangedPageIsPrinted) {
    start_with(shifted_ramp(300));
    // A byte typed into the page and not yet written back.
    store.page_buffer[40] = 'Z';
    store.page_dirty = 1;
    file_[40] = 'Z';
    push_keys({KEY_ENTER});
    print_command();
    EXPECT_EQ(read_text_file("listing.txt"), reference_listing(file_, 0, 18, true));
    expect_page_around_cursor();
}

TEST_F(PrintRunTest, AnUnchangedPageIsNotWrittenBack) {
    // Printed across several windows twice, with nothing typed: the working copy receives
    // nothing; a typed byte then goes back once, its own range only.
    start_with(shifted_ramp(5000));
    move_cursor_to(2100);
    for (int run = 0; run < 2; ++run) {
        push_keys({KEY_ENTER});
        print_command();
        EXPECT_EQ(store.current->written_count, 0u) << "run " << run;
        struct stat st;
        ASSERT_EQ(fstat(fileno(store.current->work_stream), &st), 0);
        EXPECT_EQ(st.st_size, 0) << "run " << run;
    }
    uint64_t page_base = store.current->page_base;
    store.page_buffer[2100 - page_base] = 'Z';
    mark_page_dirty(static_cast<uint32_t>(2100 - page_base), 1);
    file_[2100] = 'Z';
    push_keys({KEY_ENTER});
    print_command();
    EXPECT_EQ(read_text_file("listing.txt"),
              reference_listing(shifted_ramp(5000), 0, 312, true) +
                  reference_listing(shifted_ramp(5000), 0, 312, true) +
                  reference_listing(file_, 0, 312, true));
    ASSERT_EQ(store.current->written_count, 1u);
    EXPECT_EQ(store.current->written[0].start, 2100u);
    EXPECT_EQ(store.current->written[0].end, 2101u);
    expect_page_around_cursor();
}

struct BlockCase {
    const char* name;
    uint64_t start;
    uint64_t length;
    uint64_t first_line;
    uint64_t last_line;
};

// GoogleTest shows a case by its name, not by its bytes.
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class PrintBlockTest : public PrintRunTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(PrintBlockTest, LinesOfTheBlock) {
    const BlockCase& c = GetParam();
    start_with(shifted_ramp(5000));
    move_cursor_to(100);
    fix_block(c.start, c.length);
    push_keys({KEY_ENTER});  // " Блок "
    print_command();
    EXPECT_EQ(read_text_file("listing.txt"),
              reference_listing(file_, c.first_line, c.last_line, true));
    BlockState* b = store.current_block;
    EXPECT_EQ(b->start, c.start);
    EXPECT_EQ(b->length, c.length);
    EXPECT_EQ(b->phase, BLOCK_FIXED);
    EXPECT_EQ(cursor_address(), 100u);
    expect_page_around_cursor();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintBlockTest,
    ::testing::Values(
        // Mid-line inside one line: the whole line is printed.
        BlockCase{"inside_one_line", 20, 8, 1, 1},
        // Ending exactly at a line's end: the following line is printed as well.
        BlockCase{"ends_on_line_boundary", 5, 11, 0, 1}, BlockCase{"whole_lines", 32, 32, 2, 4},
        // Starting mid-line and crossing page windows of 2048 bytes.
        BlockCase{"across_pages", 1000, 3000, 62, 250},
        // Up to the file's last byte: the last line holds the end-of-file position.
        BlockCase{"to_the_end", 4990, 10, 311, 312}),
    [](const ::testing::TestParamInfo<BlockCase>& test_info) {
        return std::string(test_info.param.name);
    });

TEST_F(PrintRunTest, FileChosenWhileABlockIsFixed) {
    start_with(shifted_ramp(100));
    fix_block(20, 8);
    push_keys({KEY_RIGHT, KEY_ENTER});  // " Файл "
    print_command();
    EXPECT_EQ(read_text_file("listing.txt"), reference_listing(file_, 0, 6, true));
}

TEST_F(PrintRunTest, AnswersThatPrintNothing) {
    start_with(shifted_ramp(100));
    std::string before = screen_text();
    push_keys({KEY_RIGHT, KEY_ENTER});  // " Нет "
    print_command();
    push_keys({KEY_ESC});
    print_command();
    fix_block(20, 8);
    push_keys({KEY_ESC});
    print_command();
    EXPECT_FALSE(std::filesystem::exists("listing.txt"));
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(screen_text(), before);
}

TEST_F(PrintRunTest, EscBetweenLinesStopsAfterTheHeader) {
    start_with(shifted_ramp(100));
    push_keys({KEY_ENTER, KEY_ESC});
    print_command();
    EXPECT_EQ(read_text_file("listing.txt"), "\r" + as_printed(reference_header(true)) + "\n");
    expect_page_around_cursor();
}

TEST_F(PrintRunTest, OtherKeysDuringPrintingAreDropped) {
    start_with(shifted_ramp(100));
    push_keys({KEY_ENTER, 'x', KEY_DOWN});
    print_command();
    EXPECT_EQ(read_text_file("listing.txt"), reference_listing(file_, 0, 6, true));
    // Both keys were taken by the printing, none is left for the editor.
    EXPECT_FALSE(bios_key_ready());
}

TEST_F(PrintRunTest, FailingPrinterAsksAgainUntilNo) {
    setenv("KIV_PRINTER", "missing/dir/listing.txt", 1);
    start_with(shifted_ramp(100));
    std::string before = screen_text();
    // " Да " to the question, then " Да " to the retry (which fails again), then " Нет ".
    push_keys({KEY_ENTER, KEY_ENTER, KEY_RIGHT, KEY_ENTER});
    print_command();
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(screen_text(), before);
    expect_page_around_cursor();
}

TEST_F(PrintRunTest, FailingPrinterEscEnds) {
    setenv("KIV_PRINTER", "missing/dir/listing.txt", 1);
    start_with(shifted_ramp(100));
    push_keys({KEY_ENTER, KEY_ESC});
    print_command();
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
}

}  // namespace
