// Sparse files of 5 GiB, 100 GiB and 1 TiB through the whole editor: the rows at the start
// and the end in both numberings (the cut mark and the full address on the header), the block
// status line, Alt-G past 2^32 and 2^36, a typed byte saved past 4 GiB with the file's holes
// kept, and a block deleted and inserted again across the 4 GiB line. Nothing is copied at the
// load and the saves skip the holes, so every run stays quick; a file system that cannot hold
// such a sparse file skips the test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "winlib/keys.h"

namespace {

constexpr uint64_t GIB = uint64_t{1} << 30;
constexpr uint64_t SIZE_5_GIB = 5 * GIB;        // 0x140000000, 5368709120
constexpr uint64_t SIZE_100_GIB = 100 * GIB;    // 0x1900000000, 107374182400
constexpr uint64_t SIZE_1_TIB = 1024 * GIB;     // 0x10000000000, 1099511627776
const char* const LAST_BYTES = "END OF FILE.";  // the file's last 12 bytes
// Bytes a file that keeps its holes may hold on the disk here at most.
constexpr uint64_t ALLOCATED_MAX = 16ull << 20;

// The screen when the editor asked for the key after the last one queued; then the editor is
// left (Esc, and Enter on the save question's " Да ").
struct Shot {
    int wanted = 0;  // the number of the key request to keep the screen at
    int seen = 0;
    std::vector<std::string> rows;
    int cursor_row = -1;
    int cursor_col = -1;
};
Shot shot;

void keep_screen() {
    if (++shot.seen != shot.wanted) {
        return;
    }
    for (int r = 0; r < VIDEO_ROWS; ++r) {
        shot.rows.push_back(screen_row(r));
    }
    shot.cursor_row = platform.cursor_row;
    shot.cursor_col = platform.cursor_col;
    push_keys({KEY_ESC, KEY_ENTER});
}

// Key codes of a run, typed texts spelled out.
std::vector<int> keys_of(std::initializer_list<int> codes, const std::string& typed = "",
                         std::initializer_list<int> after = {}) {
    std::vector<int> all(codes);
    for (unsigned char c : typed) {
        all.push_back(c);
    }
    all.insert(all.end(), after);
    return all;
}

uint64_t allocated(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : UINT64_MAX;
}

uint8_t byte_at(const char* name, uint64_t offset) {
    int fd = open(name, O_RDONLY);
    uint8_t b = 0xEE;
    if (fd >= 0) {
        if (pread(fd, &b, 1, static_cast<off_t>(offset)) != 1) {
            b = 0xEE;
        }
        close(fd);
    }
    return b;
}

class HugeFileTest : public EditorTest {
   protected:
    void SetUp() override {
        EditorTest::SetUp();
        const char* old = getenv("KIV_PRINTER");
        saved_printer_ = old != nullptr ? std::make_unique<std::string>(old) : nullptr;
        setenv("KIV_PRINTER", "listing.txt", 1);
    }
    void TearDown() override {
        if (saved_printer_ != nullptr) {
            setenv("KIV_PRINTER", saved_printer_->c_str(), 1);
        } else {
            unsetenv("KIV_PRINTER");
        }
        platform.key_hook = nullptr;
        EditorTest::TearDown();
    }
    std::unique_ptr<std::string> saved_printer_;

    // Makes huge.bin a sparse file of size bytes ending in LAST_BYTES, with the bytes given
    // at their offsets; false (the test skips) when the file system cannot hold it.
    bool make(uint64_t size, const std::vector<std::pair<uint64_t, std::string>>& data = {}) {
        int fd = open("huge.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            return false;
        }
        bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
        size_t n = strlen(LAST_BYTES);
        ok = ok &&
             pwrite(fd, LAST_BYTES, n, static_cast<off_t>(size - n)) == static_cast<ssize_t>(n);
        for (const auto& [at, bytes] : data) {
            ok = ok && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
                           static_cast<ssize_t>(bytes.size());
        }
        close(fd);
        return ok && allocated("huge.bin") <= ALLOCATED_MAX;
    }

    // Runs the editor on huge.bin with the keys; the screen shown once they were all taken.
    std::vector<std::string> run(const std::vector<int>& keys) {
        for (int code : keys) {
            platform_push_key(static_cast<int16_t>(code));
        }
        shot = Shot{};
        shot.wanted = static_cast<int>(keys.size()) + 1;
        platform.key_hook = keep_screen;
        EXPECT_EQ(kiv_main("huge.bin"), 0);
        EXPECT_EQ(platform.keys_exhausted, 0);
        EXPECT_EQ(temp_file_count(), 0);
        EXPECT_EQ(shot.rows.size(), static_cast<size_t>(VIDEO_ROWS));
        shot.rows.resize(VIDEO_ROWS);
        return shot.rows;
    }
};

// A screen row of 80 cells: the text, blanks after it.
std::string row_text(std::string text) {
    text.resize(VIDEO_COLS, ' ');
    return text;
}

// A data row of sixteen zero bytes behind the address column given (columns 0-11).
std::string zero_row(const std::string& address_column) {
    std::string pairs;
    while (pairs.size() < 3 * 16) {
        pairs += "00 ";
    }
    return row_text(address_column + pairs);
}

// The last full line: four zero bytes, then LAST_BYTES.
std::string last_bytes_row(const std::string& address_column) {
    return row_text(address_column + "00 00 00 00 45 4E 44 20 4F 46 20 46 49 4C 45 2E       " +
                    LAST_BYTES);
}

// The screen row whose address column starts with prefix, or "" when none does.
std::string row_starting(const std::vector<std::string>& screen, const std::string& prefix) {
    for (const std::string& row : screen) {
        if (row.compare(0, prefix.size(), prefix) == 0) {
            return row;
        }
    }
    return "";
}

std::string end_row(const std::string& address_column) {
    return row_text(address_column + "\x03" + std::string(49, ' ') + "\x03");
}

// Header row 1: the full address (or blanks), then the percentage at column 74.
std::string header_row(const std::string& full_address, const char* percent) {
    std::string s = "  " + full_address;
    s.resize(62, ' ');
    s += "CP866";  // the character set's name above the character field
    s.resize(74, ' ');
    return row_text(s + percent);
}

TEST_F(HugeFileTest, RowsAtTheStartAndTheEndInBothNumberings) {
    struct Case {
        uint64_t size;
        bool decimal;
        const char* last_line;  // the address column of the last full line
        const char* end_line;   // ... and of the end-of-file line
        const char* full;       // header row 1 at the end ("" while nothing is cut)
    };
    const Case cases[] = {
        {SIZE_5_GIB, false, "  13FFFFFF0 ", "  140000000 ", ""},
        {SIZE_5_GIB, true, " 5368709104 ", " 5368709120 ", ""},
        {SIZE_100_GIB, false, " 18FFFFFFF0 ", " 1900000000 ", ""},
        {SIZE_100_GIB, true,
         "\x11"
         "7374182384 ",
         "\x11"
         "7374182400 ",
         "107374182400"},
        {SIZE_1_TIB, false, " FFFFFFFFF0 ", "10000000000 ", ""},
        {SIZE_1_TIB, true,
         "\x11"
         "9511627760 ",
         "\x11"
         "9511627776 ",
         "1099511627776"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.decimal ? " decimal" : " hex"));
        if (!make(c.size)) {
            GTEST_SKIP() << "no sparse file of " << c.size << " bytes here";
        }
        std::vector<int> numbering;
        if (c.decimal) {
            numbering.push_back(KEY_CTRL_N);
        }
        std::vector<std::string> start = run(numbering);
        EXPECT_EQ(start[4], zero_row("  0000000   "));
        EXPECT_EQ(start[2], header_row("", "  0 %"));

        numbering.push_back(KEY_CTRL_END);
        std::vector<std::string> end = run(numbering);
        EXPECT_EQ(end[21], last_bytes_row(c.last_line));
        EXPECT_EQ(end[22], end_row(c.end_line));
        EXPECT_EQ(end[2], header_row(c.full, "100 %"));

        // Back at the start, the full address is gone from the header again.
        numbering.push_back(KEY_CTRL_HOME);
        EXPECT_EQ(run(numbering)[2], header_row("", "  0 %"));
    }
}

TEST_F(HugeFileTest, StatusLineAtTheEndAndAfterALongThenAShortNumber) {
    if (!make(SIZE_1_TIB)) {
        GTEST_SKIP() << "no sparse file of 1 TiB here";
    }
    struct Case {
        std::vector<int> keys;
        std::string status;
    };
    const Case cases[] = {
        // A one-byte block on the last byte: the wide start moves the labels after it.
        {keys_of({KEY_F3, KEY_CTRL_END, KEY_F3, KEY_F3, KEY_F3, KEY_F3}),
         CP(" Блок:  адрес > FFFFFFFFFF длина > 0000001   Карман: <>")},
        {keys_of({KEY_CTRL_N, KEY_F3, KEY_CTRL_END, KEY_F3, KEY_F3, KEY_F3, KEY_F3}),
         CP(" Блок:  адрес > 1099511627775 длина > 0000001   Карман: <>")},
        // The whole file marked: the thirteen-digit length moves "Карман:" four columns ...
        {keys_of({KEY_F3, KEY_CTRL_END, KEY_F3}),
         CP(" Блок:  адрес > 0000000  длина > 1099511627776 Карман: <>")},
        // ... and the block removed, every label is back in its place, no digit left over.
        {keys_of({KEY_F3, KEY_CTRL_END, KEY_F3, KEY_F3}),
         CP(" Блок:  адрес > 0000000  длина > 0000000   Карман: <>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(run(c.keys)[24], row_text(c.status));
    }
}

TEST_F(HugeFileTest, AltGReachesAddressesPast32And36Bits) {
    if (!make(SIZE_1_TIB, {{0x123456789A, "Z"}})) {
        GTEST_SKIP() << "no sparse file of 1 TiB here";
    }
    struct Case {
        std::vector<int> keys;
        const char* row;  // the address column of the cursor's row
        int data_row;     // where that row is (a jump puts it on row 9 where it can)
        int col;          // the cursor's byte in the row
    };
    const Case cases[] = {
        {keys_of({KEY_ALT_G}, "100000000", {KEY_ENTER}), "  100000000 ", goto_row(), 0},  // 2^32
        {keys_of({KEY_ALT_G}, "123456789A", {KEY_ENTER}), " 1234567890 ", goto_row(), 10},
        {keys_of({KEY_CTRL_N, KEY_ALT_G}, "4294967296", {KEY_ENTER}), " 4294967296 ", goto_row(),
         0},
        {keys_of({KEY_CTRL_N, KEY_ALT_G}, "78187493530", {KEY_ENTER}), "78187493520 ", goto_row(),
         10},
        // Past the last byte (an eleventh digit does not get in): the last byte.
        {keys_of({KEY_ALT_G}, "FFFFFFFFFFF", {KEY_ENTER}), " FFFFFFFFF0 ", last_data_row() - 1, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        std::vector<std::string> screen = run(c.keys);
        EXPECT_EQ(screen[4 + c.data_row].substr(0, 12), c.row);
        EXPECT_EQ(shot.cursor_row, 4 + c.data_row);
        EXPECT_EQ(shot.cursor_col, COL_HEX + 3 * c.col);
    }
    // The byte written at 0x123456789A shows there.
    EXPECT_EQ(run(keys_of({KEY_ALT_G}, "123456789A", {KEY_ENTER}))[4 + goto_row()].substr(42, 2),
              "5A");
}

TEST_F(HugeFileTest, AByteTypedPast4GiBIsSavedWithTheHolesKept) {
    for (uint64_t size : {SIZE_5_GIB, SIZE_1_TIB}) {
        SCOPED_TRACE(size);
        if (!make(size)) {
            GTEST_SKIP() << "no sparse file of " << size << " bytes here";
        }
        run(keys_of({KEY_ALT_G}, "100000000", {KEY_ENTER}));  // unchanged: nothing saved
        EXPECT_NE(access("huge.bak", F_OK), 0);
        run(keys_of({KEY_ALT_G}, "100000000",
                    {KEY_ENTER, 'A', 'B', KEY_CTRL_END, KEY_LEFT, KEY_LEFT, 'C', 'D'}));
        struct stat st;
        ASSERT_EQ(stat("huge.bin", &st), 0);
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
        EXPECT_EQ(byte_at("huge.bin", 0x100000000), 0xAB);
        EXPECT_EQ(byte_at("huge.bin", 0xFFFFFFFF), 0x00);
        EXPECT_EQ(byte_at("huge.bin", 0x100000001), 0x00);
        EXPECT_EQ(byte_at("huge.bin", size - 1), 0xCD);
        EXPECT_EQ(byte_at("huge.bin", size - 2), 'E');
        EXPECT_EQ(byte_at("huge.bak", 0x100000000), 0x00);
        EXPECT_EQ(byte_at("huge.bak", size - 1), '.');
        // Holes stay holes in the new file.
        EXPECT_LE(allocated("huge.bin"), ALLOCATED_MAX);
        EXPECT_LE(allocated("huge.bak"), ALLOCATED_MAX);
        unlink("huge.bak");
    }
}

TEST_F(HugeFileTest, ABlockAcrossThe4GiBLineIsDeletedAndInsertedAgain) {
    // Bytes 0-63 around 2^32: "a".."z", "A".."Z", "0".."9" and "+-" from 0xFFFFFFE0 on.
    std::string marks = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-";
    if (!make(SIZE_5_GIB, {{0xFFFFFFE0, marks}})) {
        GTEST_SKIP() << "no sparse file of 5 GiB here";
    }
    // The 32 bytes [0xFFFFFFF0, 0x100000010) into the pocket (Del asks first).
    std::vector<int> del =
        keys_of({KEY_ALT_G}, "FFFFFFF0",
                {KEY_ENTER, KEY_F3, '3', '2', KEY_ENTER, KEY_F3, KEY_DEL, KEY_ENTER});
    std::vector<std::string> screen = run(del);
    // The row at 0xFFFFFFF0 now holds what followed the block ("WXYZ01...").
    EXPECT_EQ(row_starting(screen, "  FFFFFFF0 ").substr(0, 30), "  FFFFFFF0  57 58 59 5A 30 31 ");
    // What was deleted, and the pocket's preview: its first and last bytes around "...".
    EXPECT_EQ(screen[24], row_text(CP("Удалено:адрес > FFFFFFF0 длина > 0000032   Карман: "
                                      "<qrstuvwxyzA...LMNOPQRSTUV>")));
    struct stat st;
    ASSERT_EQ(stat("huge.bin", &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), SIZE_5_GIB - 32);
    EXPECT_EQ(byte_at("huge.bin", 0xFFFFFFEF), 'p');
    EXPECT_EQ(byte_at("huge.bin", 0xFFFFFFF0), 'W');
    EXPECT_EQ(byte_at("huge.bin", SIZE_5_GIB - 33), '.');
    unlink("huge.bak");

    // The same block deleted and put back where it was: the file is as before.
    ASSERT_TRUE(make(SIZE_5_GIB, {{0xFFFFFFE0, marks}}));
    del.push_back(KEY_INS);
    run(del);
    ASSERT_EQ(stat("huge.bin", &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), SIZE_5_GIB);
    for (uint64_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(byte_at("huge.bin", 0xFFFFFFE0 + i), static_cast<uint8_t>(marks[i])) << i;
    }
    EXPECT_EQ(byte_at("huge.bin", SIZE_5_GIB - 1), '.');
    EXPECT_LE(allocated("huge.bin"), ALLOCATED_MAX);
}

TEST_F(HugeFileTest, ListingOfTheLastLinesOfATerabyte) {
    if (!make(SIZE_1_TIB)) {
        GTEST_SKIP() << "no sparse file of 1 TiB here";
    }
    // The block of the last sixteen bytes: the last full line and the end-of-file line.
    run(keys_of({KEY_CTRL_END, KEY_UP, KEY_F3, KEY_CTRL_END, KEY_F3, KEY_ALT_P, KEY_ENTER}));
    // Eleven digits for every address (leading zeros), the header four blanks wider than for
    // seven, so that " 0 " still stands over the first pair.
    std::string header = "\r\xD0\x90\xD0\xB4\xD1\x80\xD0\xB5\xD1\x81 \xD1\x88     ";  // "Адрес ш"
    for (int i = 0; i < 16; ++i) {
        header += " " + std::string(1, "0123456789ABCDEF"[i]) + " ";
    }
    header += "0123456789ABCDEF\n";
    std::string expected = header;
    expected += "\r0FFFFFFFFF0 00 00 00 00 45 4E 44 20 4F 46 20 46 49 4C 45 2E     END OF FILE.\n";
    expected += "\r10000000000 \xE2\x99\xA5" + std::string(48, ' ') + "\xE2\x99\xA5\n";
    EXPECT_EQ(read_text_file("listing.txt"), expected);
}

}  // namespace
