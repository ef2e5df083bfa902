// A file of 3.9 GiB through the whole editor: the rows at its end in both numberings, the
// block status line after F3 Ctrl-End F3 F3 F3 F3, Alt-G with ten decimal digits, and the
// listing of a block near the end. The file is sparse and the load copies nothing of it, so
// the test stays quick.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "winlib/keys.h"

namespace {

constexpr uint64_t SIZE_3_9_GIB = 3900ull * 1024 * 1024;  // 4089446400 = 0xF3C00000
const char* const TAIL = "END OF FILE.";                  // the file's last 12 bytes

// The screens a run keeps: the one shown when the editor waits for key number `at` (1 =
// the first key of the run).
struct Capture {
    int calls;
    int at;
    std::vector<std::string> rows;
};
Capture capture;

// Keeps the screen when the keys have all been taken, then queues the way out: Esc and
// " Да " (queued only now, so that a printing that looks for Esc meanwhile finds none).
void capture_hook() {
    ++capture.calls;
    if (capture.calls == capture.at) {
        capture.rows.clear();
        for (int r = 0; r < VIDEO_ROWS; ++r) {
            capture.rows.push_back(screen_row(r));
        }
        push_keys({KEY_ESC, KEY_ENTER});
    }
}

// Keys of a run: single key codes and typed texts, in order.
struct KeyList {
    std::vector<int> codes;
    KeyList& keys(std::initializer_list<int> more) {
        codes.insert(codes.end(), more);
        return *this;
    }
    KeyList& text(const std::string& typed) {
        for (unsigned char c : typed) {
            codes.push_back(c);
        }
        return *this;
    }
};

class BigFileTest : public EditorTest {
   protected:
    void SetUp() override {
        EditorTest::SetUp();
        const char* old = getenv("KIV_PRINTER");
        had_printer_ = old != nullptr;
        old_printer_ = old != nullptr ? old : "";
        setenv("KIV_PRINTER", "listing.txt", 1);
    }
    void TearDown() override {
        if (had_printer_) {
            setenv("KIV_PRINTER", old_printer_.c_str(), 1);
        } else {
            unsetenv("KIV_PRINTER");
        }
        platform.key_hook = nullptr;
        EditorTest::TearDown();
    }

    // Makes big.bin a sparse file of size bytes ending in TAIL, runs the editor on it with
    // the keys and returns the screen it showed when the keys had all been taken.
    std::vector<std::string> run(uint64_t size, const KeyList& keys) {
        int fd = open("big.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        size_t tail = strlen(TAIL);
        EXPECT_EQ(pwrite(fd, TAIL, tail, static_cast<off_t>(size - tail)),
                  static_cast<ssize_t>(tail));
        close(fd);
        for (int code : keys.codes) {
            platform_push_key(static_cast<int16_t>(code));
        }
        capture = Capture{0, static_cast<int>(keys.codes.size()) + 1, {}};
        platform.key_hook = capture_hook;
        EXPECT_EQ(kiv_main("big.bin"), 0);
        EXPECT_EQ(platform.keys_exhausted, 0);
        EXPECT_EQ(temp_file_count(), 0);
        EXPECT_EQ(capture.rows.size(), static_cast<size_t>(VIDEO_ROWS));
        return capture.rows;
    }

    bool had_printer_ = false;
    std::string old_printer_;
};

// A screen row of 80 cells from its text.
std::string row_text(const std::string& text) {
    std::string s = text;
    s.resize(VIDEO_COLS, ' ');
    return s;
}

// A data row of zero bytes with the address column given (columns 0-11).
std::string zero_row(const std::string& address_column) {
    std::string s = address_column;
    for (int i = 0; i < 16; ++i) {
        s += "00 ";
    }
    return row_text(s);
}

TEST_F(BigFileTest, DecimalRowsAndStatusAtTheEnd) {
    KeyList keys;
    keys.keys({KEY_CTRL_N, KEY_F3, KEY_CTRL_END, KEY_F3, KEY_F3, KEY_F3, KEY_F3});
    std::vector<std::string> screen = run(SIZE_3_9_GIB, keys);
    ASSERT_EQ(screen.size(), static_cast<size_t>(VIDEO_ROWS));
    // Ten-digit addresses end at column 10; column 11 stays blank before the first pair.
    EXPECT_EQ(screen[4], zero_row(" 4089446112 "));
    EXPECT_EQ(screen[20], zero_row(" 4089446368 "));
    EXPECT_EQ(screen[21], row_text(" 4089446384 00 00 00 00 45 4E 44 20 4F 46 20 46 49 4C 45 2E"
                                   "       END OF FILE."));
    EXPECT_EQ(screen[22],
              row_text(std::string(" 4089446400 \x03") + std::string(49, ' ') + "\x03"));
    // The one-byte block on the last byte: no digit of the ten-digit length shown before
    // stays, and the labels after the ten-digit start have moved two columns right.
    EXPECT_EQ(screen[24], row_text(CP(" Блок:  адрес > 4089446399 длина > 0000001   Карман: <>")));
    EXPECT_EQ(screen[24].substr(27, 7), std::string(CP("длина >")));
}

TEST_F(BigFileTest, HexRowsAndStatusAtTheEnd) {
    KeyList keys;
    keys.keys({KEY_F3, KEY_CTRL_END, KEY_F3, KEY_F3, KEY_F3, KEY_F3});
    std::vector<std::string> screen = run(SIZE_3_9_GIB, keys);
    ASSERT_EQ(screen.size(), static_cast<size_t>(VIDEO_ROWS));
    EXPECT_EQ(screen[20], zero_row("  F3BFFFE0  "));
    EXPECT_EQ(screen[22],
              row_text(std::string("  F3C00000  \x03") + std::string(49, ' ') + "\x03"));
    // Eight hex digits fit before "длина >", which keeps its column.
    EXPECT_EQ(screen[24], row_text(CP(" Блок:  адрес > F3BFFFFF длина > 0000001   Карман: <>")));
}

TEST_F(BigFileTest, LongLengthThenShortStart) {
    // Marked to the end: the ten-digit length moves "Карман:" one column right; removed,
    // the block shows zeros with every label back in the template's place.
    KeyList marked;
    marked.keys({KEY_F3, KEY_CTRL_END, KEY_F3});
    EXPECT_EQ(run(SIZE_3_9_GIB, marked)[24],
              row_text(CP(" Блок:  адрес > 0000000  длина > 4089446400 Карман: <>")));
    KeyList removed;
    removed.keys({KEY_F3, KEY_CTRL_END, KEY_F3, KEY_F3});
    EXPECT_EQ(run(SIZE_3_9_GIB, removed)[24],
              row_text(CP(" Блок:  адрес > 0000000  длина > 0000000   Карман: <>")));
}

TEST_F(BigFileTest, AltGTakesTenDecimalDigits) {
    KeyList keys;
    // An eleventh digit does not get in (it beeps): the field holds what the last address
    // needs.
    keys.keys({KEY_CTRL_N, KEY_ALT_G}).text("40894460009").keys({KEY_ENTER});
    std::vector<std::string> screen = run(SIZE_3_9_GIB, keys);
    ASSERT_EQ(screen.size(), static_cast<size_t>(VIDEO_ROWS));
    EXPECT_EQ(screen[4 + 9], zero_row(" 4089446000 "));
    EXPECT_EQ(platform.beeps, 1u);
}

TEST_F(BigFileTest, ListingOfABlockNearTheEnd) {
    KeyList keys;
    // The block from 4089446360 to the last byte: lines 4089446352 to 4089446400.
    keys.keys({KEY_CTRL_N, KEY_CTRL_END, KEY_UP, KEY_UP, KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_LEFT,
               KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_F3, KEY_CTRL_END, KEY_F3, KEY_ALT_P,
               KEY_ENTER});
    run(SIZE_3_9_GIB, keys);
    std::string listing = read_text_file("listing.txt");
    // Every address has ten digits and the header three blanks more, so that " 0 " stands
    // over the first pair as in a listing of seven-digit addresses.
    std::string header = "\r\xD0\x90\xD0\xB4\xD1\x80\xD0\xB5\xD1\x81 \xD0\xB4    ";  // "Адрес д "
    for (int i = 0; i < 16; ++i) {
        header += " " + std::string(1, "0123456789ABCDEF"[i]) + " ";
    }
    header += "0123456789ABCDEF\n";
    std::string zeros;
    for (int i = 0; i < 16; ++i) {
        zeros += "00 ";
    }
    std::string blanks16(16, ' ');
    std::string expected = header;
    expected += "\r4089446352 " + zeros + blanks16 + "\n";
    expected += "\r4089446368 " + zeros + blanks16 + "\n";
    expected += "\r4089446384 00 00 00 00 45 4E 44 20 4F 46 20 46 49 4C 45 2E     END OF FILE.\n";
    expected += "\r4089446400 \xE2\x99\xA5" + std::string(48, ' ') + "\xE2\x99\xA5\n";
    EXPECT_EQ(listing, expected);
}

}  // namespace
