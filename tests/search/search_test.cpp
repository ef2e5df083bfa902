// The pattern dialog, the scan through the file page by page, and the search command.
#include "search/search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "platform/cp866.h"

namespace {

// The first match at or after start in content, or -1, by comparing at every position.
int64_t naive_search(const Bytes& content, uint64_t start, const uint8_t* pattern, size_t n) {
    for (uint64_t i = start; i + n <= content.size(); ++i) {
        if (std::memcmp(content.data() + i, pattern, n) == 0) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

// An exact pattern; the case setting is left as it is.
void set_pattern(const Bytes& pattern) {
    search.search_length = static_cast<uint16_t>(pattern.size());
    std::memcpy(search.search_pattern, pattern.data(), pattern.size());
    std::memset(search.search_wild, 0, sizeof search.search_wild);
}

Bytes stored_pattern() {
    return Bytes(search.search_pattern, search.search_pattern + search.search_length);
}

// The view's ordinary window: the whole buffer (or file) around the screen.
void expect_ordinary_page() {
    const FileSlot* s = store.current;
    uint64_t expected = s->length < store.page_capacity ? s->length : store.page_capacity;
    EXPECT_EQ(store.page_length, expected);
    EXPECT_LE(static_cast<uint64_t>(s->page_base) + store.page_length, s->length);
    EXPECT_LE(s->page_base, s->top_line * 16);
}

// The dialog's two lines as the last key wait saw them.
std::string seen_ascii_line;
std::string seen_hex_line;

// --- the dialog ---

class SearchDialogTest : public EditorTest {
   protected:
    void SetUp() override {
        EditorTest::SetUp();
        ASSERT_TRUE(start_with(Bytes(100, 0), PAGE_CAPACITY_MAX));
    }
};

TEST_F(SearchDialogTest, TypedCharactersAreStoredOnEnter) {
    push_text("AB");
    push_keys({KEY_ENTER});
    EXPECT_TRUE(edit_search_pattern());
    EXPECT_EQ(stored_pattern(), (Bytes{0x41, 0x42}));
    EXPECT_EQ(platform.beeps, 0u);
}

TEST_F(SearchDialogTest, FirstKeyDecidesAboutTheStoredPattern) {
    struct Case {
        std::vector<int> keys;
        int result;
        Bytes stored;
    } cases[] = {
        {{'x', KEY_ENTER}, 1, {0x78}},            // a character replaces it
        {{KEY_ENTER}, 1, {0x41, 0x42}},           // Enter searches it again
        {{KEY_BACKSPACE, KEY_ENTER}, 1, {0x41}},  // Backspace edits it
        {{KEY_BACKSPACE, 'C', KEY_ENTER}, 1, {0x41, 0x43}},
        {{KEY_ESC}, 0, {0x41, 0x42}},
        {{KEY_F2, 'c', KEY_ENTER}, 1, {0xC0}},                    // a hex digit replaces it
        {{KEY_F2, KEY_F2, 'c', KEY_ENTER}, 1, {0x63}},            // back on the character line
        {{KEY_F2, 'x', 'D', KEY_ENTER}, 1, {0x41, 0x42, 0xD0}},   // x beeps, D is appended
        {{0xF2, 'Z', KEY_ENTER}, 1, {0x41, 0x42, 0x5A}},          // refused first key: edit
        {{'A', KEY_BACKSPACE, KEY_BACKSPACE, KEY_ENTER}, 0, {}},  // emptied: no search
    };
    for (const Case& c : cases) {
        set_pattern({0x41, 0x42});
        for (int k : c.keys) {
            platform_push_key(static_cast<int16_t>(k));
        }
        EXPECT_EQ(edit_search_pattern(), c.result) << c.keys.size();
        EXPECT_EQ(stored_pattern(), c.stored) << c.keys.size();
    }
}

TEST_F(SearchDialogTest, HexadecimalLine) {
    struct Case {
        std::vector<int> keys;
        Bytes stored;
        uint64_t beeps;
    } cases[] = {
        {{KEY_F2, '0', '0', '4', '1', KEY_ENTER}, {0x00, 0x41}, 0},
        {{KEY_F2, '7', KEY_ENTER}, {0x70}, 0},  // a half byte ends in 0
        {{KEY_F2, '9', KEY_ENTER}, {0x90}, 0},
        {{KEY_F2, 'a', 'B', KEY_ENTER}, {0xAB}, 0},
        {{KEY_F2, '1', KEY_F2, KEY_F2, '2', '3', KEY_ENTER}, {0x10, 0x23}, 0},  // F2 mid-byte
        {{KEY_F2, '4', KEY_F2, 'q', KEY_ENTER}, {0x40, 0x71}, 0},
        {{KEY_F2, 'g', KEY_RIGHT, ' ', '5', KEY_ENTER}, {0x50}, 3},  // non-digits beep
        {{KEY_F2, '1', '2', '3', KEY_BACKSPACE, '4', KEY_ENTER}, {0x12, 0x40}, 0},
    };
    for (const Case& c : cases) {
        search_reset();
        platform.beeps = 0;
        for (int k : c.keys) {
            platform_push_key(static_cast<int16_t>(k));
        }
        EXPECT_TRUE(edit_search_pattern()) << c.keys.size();
        EXPECT_EQ(stored_pattern(), c.stored) << c.keys.size();
        EXPECT_EQ(platform.beeps, c.beeps) << c.keys.size();
    }
}

TEST_F(SearchDialogTest, CharacterLineRefusesControlAndBoxCharacters) {
    push_keys({'a', 1, 0xB3, KEY_F5, 0xF2, ' ', 0xE5, 0xF1, KEY_ENTER});
    EXPECT_TRUE(edit_search_pattern());
    EXPECT_EQ(stored_pattern(), (Bytes{'a', ' ', 0xE5, 0xF1}));
    EXPECT_EQ(platform.beeps, 4u);
}

TEST_F(SearchDialogTest, ThirtyFourBytesAtMost) {
    std::string text(36, 'k');
    text[0] = 'a';
    push_text(text);  // the 35th and 36th are ignored, without a beep
    push_keys({KEY_ENTER});
    EXPECT_TRUE(edit_search_pattern());
    ASSERT_EQ(search.search_length, SEARCH_MAX);
    EXPECT_EQ(search.search_pattern[0], 'a');
    EXPECT_EQ(search.search_pattern[33], 'k');
    EXPECT_EQ(platform.beeps, 0u);

    // A second digit for a half-entered 34th byte is ignored too.
    search_reset();
    push_keys({KEY_F2});
    for (int i = 0; i < 33; ++i) {
        push_keys({'1', '2'});
    }
    push_keys({'3', '4', KEY_ENTER});
    EXPECT_TRUE(edit_search_pattern());
    ASSERT_EQ(search.search_length, SEARCH_MAX);
    EXPECT_EQ(search.search_pattern[33], 0x30);
}

TEST_F(SearchDialogTest, QuestionMarkOpensANibbleOnTheHexadecimalLine) {
    struct Case {
        std::vector<int> keys;
        Bytes bytes;
        Bytes wild;
    } cases[] = {
        {{KEY_F2, '?', '?', KEY_ENTER}, {0x00}, {WILD_BYTE}},
        {{KEY_F2, '?', '4', KEY_ENTER}, {0x04}, {WILD_HIGH}},
        {{KEY_F2, '4', '?', KEY_ENTER}, {0x40}, {WILD_LOW}},
        {{KEY_F2, '?', KEY_ENTER}, {0x00}, {WILD_HIGH}},  // the low digit stays 0
        {{KEY_F2, '?', KEY_F2, KEY_F2, '5', KEY_ENTER}, {0x00, 0x50}, {WILD_HIGH, 0}},
        {{KEY_F2, '1', '2', '?', '?', '3', '?', KEY_ENTER},
         {0x12, 0x00, 0x30},
         {0, WILD_BYTE, WILD_LOW}},
        {{'?', KEY_ENTER}, {'?'}, {0}},  // a plain "?" character
        {{KEY_F2, '?', '?', KEY_BACKSPACE, KEY_F2, 'x', KEY_ENTER}, {'x'}, {0}},
    };
    for (const Case& c : cases) {
        search_reset();
        for (int k : c.keys) {
            platform_push_key(static_cast<int16_t>(k));
        }
        EXPECT_TRUE(edit_search_pattern()) << c.keys.size();
        EXPECT_EQ(stored_pattern(), c.bytes) << c.keys.size();
        EXPECT_EQ(Bytes(search.search_wild, search.search_wild + search.search_length), c.wild)
            << c.keys.size();
        EXPECT_EQ(platform.beeps, 0u);
    }
}

TEST_F(SearchDialogTest, OpenNibblesShowAsQuestionMarks) {
    push_keys({KEY_F2, '?', '4', '4', '?', '?', '?', '4', '1'});
    push_keys({KEY_ESC});
    // The last key wait is the one for Esc, with every other key shown.
    platform.key_hook = [] {
        seen_ascii_line = screen_text(17, 10, 8);
        seen_hex_line = screen_text(22, 10, 8);
    };
    EXPECT_FALSE(edit_search_pattern());  // ended by Esc
    platform.key_hook = nullptr;
    EXPECT_EQ(seen_hex_line, "?44???41");
    EXPECT_EQ(seen_ascii_line, " ? ? ? A");
}

TEST_F(SearchDialogTest, CaseSettingBelongsToTheStoredPattern) {
    // F3 as the first key keeps the stored pattern; Enter stores the setting with it.
    set_pattern({'a', 'b'});
    push_keys({KEY_F3, KEY_ENTER});
    EXPECT_TRUE(edit_search_pattern());
    EXPECT_EQ(stored_pattern(), (Bytes{'a', 'b'}));
    EXPECT_EQ(search.search_ignore_case, 1);
    // Esc leaves pattern and setting as they were.
    push_keys({KEY_F3, 'x', KEY_ESC});
    EXPECT_FALSE(edit_search_pattern());
    EXPECT_EQ(search.search_ignore_case, 1);
    // F3 twice, then a new pattern: the setting is back to exact.
    push_keys({KEY_F3, KEY_F3, KEY_F3, 'z', KEY_ENTER});
    EXPECT_TRUE(edit_search_pattern());
    EXPECT_EQ(stored_pattern(), (Bytes{'z'}));
    EXPECT_EQ(search.search_ignore_case, 0);
    EXPECT_EQ(platform.beeps, 0u);
}

TEST_F(SearchDialogTest, EscKeepsThePatternAndBackspaceOnEmptyIsSilent) {
    set_pattern({1, 2, 3});
    push_keys({'z', 'z', KEY_ESC});
    EXPECT_FALSE(edit_search_pattern());
    EXPECT_EQ(stored_pattern(), (Bytes{1, 2, 3}));
    search_reset();
    push_keys({KEY_BACKSPACE, KEY_BACKSPACE, KEY_ENTER});
    EXPECT_FALSE(edit_search_pattern());
    EXPECT_EQ(search.search_length, 0);
    EXPECT_EQ(platform.beeps, 0u);
}

TEST_F(SearchDialogTest, ClosingPutsTheScreenBack) {
    std::vector<std::string> before;
    for (int r = 0; r < VIDEO_ROWS; ++r) {
        before.push_back(screen_text(r));
    }
    push_text("Hello");
    push_keys({KEY_ESC});
    EXPECT_FALSE(edit_search_pattern());
    for (int r = 0; r < VIDEO_ROWS; ++r) {
        EXPECT_EQ(screen_text(r), before[static_cast<size_t>(r)]) << "row " << r;
    }
}

// --- the scan ---

class SearchScanTest : public EditorTest {};

TEST_F(SearchScanTest, MatchRunningOverAPageEdgeIsFound) {
    // With 2048-byte pages of a 6000-byte file scanned from 0, the pages start at 0, 2028,
    // 4056: put a 20-byte pattern at every position around the first edge.
    Bytes needle(20);
    for (size_t i = 0; i < needle.size(); ++i) {
        needle[i] = static_cast<uint8_t>(0xA0 + i);
    }
    for (uint64_t at = 2020; at <= 2060; ++at) {
        Bytes content(6000, 0);
        std::copy(needle.begin(), needle.end(), content.begin() + at);
        ASSERT_TRUE(start_with(content, 2048));
        set_pattern(needle);
        EXPECT_EQ(find_pattern(0), at);
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
    }
}

// The greatest start below cursor, or -1.
int64_t naive_backward(const Bytes& content, uint64_t cursor, const uint8_t* pattern, size_t n) {
    int64_t found = -1;
    for (uint64_t i = 0; i < cursor && i + n <= content.size(); ++i) {
        if (std::memcmp(content.data() + i, pattern, n) == 0) {
            found = static_cast<int64_t>(i);
        }
    }
    return found;
}

int64_t naive_count(const Bytes& content, const uint8_t* pattern, size_t n) {
    int64_t count = 0;
    for (uint64_t i = 0; i + n <= content.size(); ++i) {
        count += std::memcmp(content.data() + i, pattern, n) == 0 ? 1 : 0;
    }
    return count;
}

TEST_F(SearchScanTest, AgreesWithComparingEveryPosition) {
    std::mt19937 random(777);
    for (int round = 0; round < 60; ++round) {
        size_t length = 1 + random() % 9000;
        Bytes content(length);
        for (auto& b : content) {
            b = static_cast<uint8_t>(random() % 2);
        }
        ASSERT_TRUE(start_with(content, 2048));
        // Piece boundaries, sometimes, in the middle of pages and matches.
        if (round % 2 == 1 && length > 10) {
            split_pieces_at(1 + random() % (length - 2));
            split_pieces_at(1 + random() % (length - 2));
        }
        for (int probe = 0; probe < 8; ++probe) {
            size_t n = 1 + random() % (probe % 3 ? SEARCH_MAX : 6);
            Bytes needle(n);
            for (auto& b : needle) {
                b = static_cast<uint8_t>(random() % 2);
            }
            set_pattern(needle);
            uint64_t cursor = random() % length;
            if (probe == 7) {
                file_end();  // the end-of-file position
                cursor = length;
            } else {
                move_cursor_to(cursor);
            }
            int from_next = probe % 2;
            int64_t expected = naive_search(content, cursor + from_next, needle.data(), n);
            EXPECT_EQ(find_pattern(from_next), expected)
                << "round " << round << " length " << length << " n " << n << " from "
                << cursor + from_next;
            place_page(PLACE_FORWARD);
            EXPECT_EQ(find_pattern_backward(), naive_backward(content, cursor, needle.data(), n))
                << "round " << round << " length " << length << " n " << n << " cursor " << cursor;
            EXPECT_EQ(count_pattern(), naive_count(content, needle.data(), n))
                << "round " << round << " length " << length << " n " << n;
            place_page(PLACE_FORWARD);
        }
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
    }
}

TEST_F(SearchScanTest, BackwardMatchAroundEveryWindowEdge) {
    // From the end of a 6000-byte file with a 20-byte pattern, the windows end at 6000,
    // 3971 and 1942: a match at each position around those edges is found whole.
    Bytes needle(20);
    for (size_t i = 0; i < needle.size(); ++i) {
        needle[i] = static_cast<uint8_t>(0xA0 + i);
    }
    for (uint64_t at : {3930u, 3950u, 3951u, 3952u, 3960u, 1900u, 1922u, 1923u, 0u, 5980u}) {
        Bytes content(6000, 0);
        std::copy(needle.begin(), needle.end(), content.begin() + at);
        ASSERT_TRUE(start_with(content, 2048));
        set_pattern(needle);
        file_end();
        EXPECT_EQ(find_pattern_backward(), at) << at;
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
    }
}

TEST_F(SearchScanTest, OpenNibblesAndCaseThroughTheFile) {
    Bytes content(5000, 0x11);
    content[2047] = 'H';
    content[2048] = 'i';
    content[4000] = 0x37;
    ASSERT_TRUE(start_with(content, 2048));
    set_pattern({'h', 'I'});
    EXPECT_EQ(find_pattern(0), SEARCH_NOT_FOUND);
    search.search_ignore_case = 1;
    EXPECT_EQ(find_pattern(0), 2047);  // across the page edge
    EXPECT_EQ(count_pattern(), 1);
    set_pattern({0x11, 0x07});
    search.search_wild[1] = WILD_HIGH;
    EXPECT_EQ(find_pattern(0), 3999);
    file_end();
    EXPECT_EQ(find_pattern_backward(), 3999);
    search.search_wild[0] = WILD_BYTE;
    search.search_wild[1] = WILD_BYTE;
    EXPECT_EQ(count_pattern(), 4999);  // every pair of bytes
}

TEST_F(SearchScanTest, EndsAndNoWrap) {
    Bytes content(5000, 0x11);
    content[10] = 0x22;
    content[4998] = 0x33;
    content[4999] = 0x44;
    ASSERT_TRUE(start_with(content, 2048));
    set_pattern({0x33, 0x44});
    EXPECT_EQ(find_pattern(0), 4998);  // ends on the file's last byte
    set_pattern({0x22});
    move_cursor_to(11);
    EXPECT_EQ(find_pattern(0), SEARCH_NOT_FOUND);  // no wrap to the start
    move_cursor_to(10);
    EXPECT_EQ(find_pattern(0), 10);  // at the cursor itself
    EXPECT_EQ(find_pattern(1), SEARCH_NOT_FOUND);
    set_pattern({0x44});
    store.current->top_line = 5000 / 16 - 18;  // the end-of-file position
    store.current->cursor_row = 18;
    store.current->cursor_col = 5000 % 16;
    place_page(PLACE_FORWARD);
    EXPECT_EQ(find_pattern(0), SEARCH_NOT_FOUND);
}

TEST_F(SearchScanTest, TypedByteTakesPart) {
    ASSERT_TRUE(start_with(Bytes(3000, 0), 2048));
    ASSERT_EQ(store.current->page_base, 0u);
    store.page_buffer[1000] = 0x5A;  // as typing does
    store.page_dirty = 1;
    set_pattern({0x5A});
    // The scan reads its pages from the pieces: the byte must have gone back to them.
    EXPECT_EQ(find_pattern(0), 1000);
    place_page(PLACE_FORWARD);
    EXPECT_EQ(logical_content()[1000], 0x5A);
}

TEST_F(SearchScanTest, FailedWriteBackKeepsThePage) {
    ASSERT_TRUE(start_with(Bytes(3000, 0), 2048));
    store.page_buffer[100] = 0x5A;
    store.page_dirty = 1;
    set_pattern({0x5A});
    store.fake_write_budget = 0;  // the disk refuses every write
    search_command(0);
    EXPECT_EQ(platform.keys_exhausted, 1);    // the error box waited for a key
    EXPECT_EQ(store.page_buffer[100], 0x5A);  // the typed byte is still in the page
    EXPECT_NE(store.page_dirty, 0);
    EXPECT_EQ(store.current->page_base, 0u);
    EXPECT_EQ(cursor_address(), 0u);
    store.fake_write_budget = -1;
    search_command(0);
    EXPECT_EQ(cursor_address(), 100u);
    EXPECT_EQ(logical_content()[100], 0x5A);
}

TEST_F(SearchScanTest, FailedReadIsReported) {
    ASSERT_TRUE(start_with(Bytes(5000, 0), 2048));
    // The edited file loses its tail behind the editor's back: the third page reads short
    // (after the box that tells of the change).
    ASSERT_EQ(truncate(store.current->name, 4500), 0);
    push_keys({KEY_ENTER});
    set_pattern({0x5A});
    EXPECT_EQ(find_pattern(0), SEARCH_READ_FAILED);
    EXPECT_EQ(store.io_failed, 0);
    EXPECT_EQ(platform.keys_exhausted, 1);
    EXPECT_EQ(std::string(app.error_box.title), CP("Ошибка"));
}

// --- the command ---

class SearchCommandTest : public EditorTest {};

TEST_F(SearchCommandTest, PlacesTheMatchOnRowNine) {
    Bytes content(1000, 0);
    content[500] = 0x77;
    content[20] = 0x77;
    ASSERT_TRUE(start_with(content, PAGE_CAPACITY_MAX));
    set_pattern({0x77});
    store.current->flags &= static_cast<uint8_t>(~FLAG_HIGH_NIBBLE);
    search_command(0);
    EXPECT_EQ(cursor_address(), 20u);
    EXPECT_EQ(store.current->top_line, 0u);  // among the first nine lines
    EXPECT_EQ(store.current->cursor_row, 1);
    EXPECT_NE(store.current->flags & FLAG_HIGH_NIBBLE, 0);
    search_command(1);
    EXPECT_EQ(cursor_address(), 500u);
    EXPECT_EQ(store.current->top_line, 22u);  // line 31 on row 9
    EXPECT_EQ(store.current->cursor_row, 9);
    EXPECT_EQ(store.current->cursor_col, 4);
    expect_ordinary_page();
    // The data area shows the page around the match.
    EXPECT_EQ(screen_text(DATA_TOP_ROW + 9, COL_HEX + 3 * 4, 2), "77");
    EXPECT_EQ(platform.beeps, 0u);
}

TEST_F(SearchCommandTest, OverlappingMatchesWithRepeat) {
    ASSERT_TRUE(start_with({0x41, 0x41, 0x41, 0x10}, PAGE_CAPACITY_MAX));
    set_pattern({0x41, 0x41});
    search_command(0);
    EXPECT_EQ(cursor_address(), 0u);
    search_command(1);
    EXPECT_EQ(cursor_address(), 1u);
    EXPECT_EQ(store.current->top_line, 0u);
    search_command(1);  // not found: the cursor stays
    EXPECT_EQ(cursor_address(), 1u);
    EXPECT_EQ(platform.keys_exhausted, 1);  // the message box waited for a key
}

TEST_F(SearchCommandTest, LongPageScanGivesTheViewItsPageBack) {
    Bytes content(100000, 0);
    Bytes needle(20, 0xEE);
    std::copy(needle.begin(), needle.end(), content.begin() + 32758);
    ASSERT_TRUE(start_with(content, PAGE_CAPACITY_MAX));
    set_pattern(needle);
    search_command(0);
    EXPECT_EQ(cursor_address(), 32758u);
    expect_ordinary_page();
    EXPECT_EQ(store.current->cursor_row, 9);
    // The page holds the screen: the match's bytes are drawn from it.
    EXPECT_EQ(screen_text(DATA_TOP_ROW + 9, COL_HEX + 3 * 6, 2), "EE");
}

TEST_F(SearchCommandTest, NotFoundLeavesEverythingAndRedraws) {
    ASSERT_TRUE(start_with(Bytes(5000, 3), 2048));
    move_cursor_to(3000);
    uint64_t top = store.current->top_line;
    set_pattern({9});
    search_command(0);
    EXPECT_EQ(cursor_address(), 3000u);
    EXPECT_EQ(store.current->top_line, top);
    EXPECT_EQ(std::string(app.question_box.title), CP("Поиск"));
    expect_ordinary_page();
    EXPECT_EQ(store.current->flags & FLAG_MODIFIED, 0);
}

TEST_F(SearchCommandTest, MarkingExtendsTheBlockToTheMatch) {
    Bytes content(400, 0);
    content[300] = 0x99;
    ASSERT_TRUE(start_with(content, PAGE_CAPACITY_MAX));
    move_cursor_to(100);
    BlockState* b = store.current_block;
    b->start = 100;
    b->length = 1;
    b->phase = BLOCK_MARKING;
    b->direction = BLOCK_FORWARD;
    set_pattern({0x99});
    search_command(0);
    EXPECT_EQ(cursor_address(), 300u);
    EXPECT_EQ(b->start, 100u);
    EXPECT_EQ(b->length, 201u);
    EXPECT_EQ(b->phase, BLOCK_MARKING);
    // A match at the cursor itself changes nothing.
    search_command(0);
    EXPECT_EQ(b->start, 100u);
    EXPECT_EQ(b->length, 201u);
}

// --- comparing with the other slot's file ---

class CompareTest : public EditorTest {
   protected:
    // Writes the other slot's file as it lies on disk.
    void set_other_file(const Bytes& content) {
        ASSERT_TRUE(write_file("other.bin", content));
        FileSlot* other = &store.slots[1 - store.current_slot];
        other->state = SLOT_WORK_COPY;
        snprintf(other->name, sizeof other->name, "%s/other.bin", dir.c_str());
    }
};

// The differences of two contents: every address below the shorter length where they
// differ, then the shorter length itself when the lengths differ.
std::vector<uint64_t> model_differences(const Bytes& mine, const Bytes& theirs) {
    std::vector<uint64_t> at;
    size_t common = std::min(mine.size(), theirs.size());
    for (size_t i = 0; i < common; ++i) {
        if (mine[i] != theirs[i]) {
            at.push_back(i);
        }
    }
    if (mine.size() != theirs.size()) {
        at.push_back(common);
    }
    return at;
}

TEST_F(CompareTest, NextAndPreviousDifferenceAgreeWithTheModel) {
    std::mt19937 random(99);
    for (int round = 0; round < 40; ++round) {
        Bytes mine(1 + random() % 7000);
        for (auto& b : mine) {
            b = static_cast<uint8_t>(random() % 3);
        }
        Bytes theirs = mine;
        // A few changed bytes, sometimes none; sometimes another length.
        for (int k = static_cast<int>(random() % 4); k > 0; --k) {
            theirs[random() % theirs.size()] ^= 0x40;
        }
        if (round % 3 == 1) {
            theirs.resize(theirs.size() + 1 + random() % 3000, 7);
        } else if (round % 3 == 2 && theirs.size() > 1) {
            theirs.resize(random() % theirs.size());
        }
        ASSERT_TRUE(start_with(mine, 2048));
        set_other_file(theirs);
        std::vector<uint64_t> at = model_differences(mine, theirs);
        for (int probe = 0; probe < 6; ++probe) {
            uint64_t cursor = random() % mine.size();
            if (probe == 5) {
                file_end();
                cursor = mine.size();
            } else {
                move_cursor_to(cursor);
            }
            auto next = std::upper_bound(at.begin(), at.end(), cursor);
            int64_t expected_next =
                next == at.end() ? SEARCH_NOT_FOUND : static_cast<int64_t>(*next);
            auto prev = std::lower_bound(at.begin(), at.end(), cursor);
            int64_t expected_prev =
                prev == at.begin() ? SEARCH_NOT_FOUND : static_cast<int64_t>(*(prev - 1));
            EXPECT_EQ(find_difference(1), expected_next) << "round " << round << " " << cursor;
            EXPECT_EQ(find_difference(0), expected_prev) << "round " << round << " " << cursor;
            place_page(PLACE_FORWARD);
        }
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
    }
}

TEST_F(CompareTest, HolesOfBothFilesAreEqualAndEveryOtherDifferenceIsFound) {
    // Two sparse files: holes in both, a hole against written zeros (equal), against data
    // (a difference), data inside the other's hole and a difference at the very end.
    constexpr uint64_t MIB = 1 << 20;
    constexpr uint64_t SIZE = 8 * MIB;
    struct Put {
        uint64_t at;
        std::string bytes;
    };
    auto make = [&](const char* name, const std::vector<Put>& puts, Bytes* model) {
        model->assign(SIZE, 0);
        int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(SIZE)), 0);
        for (const Put& put : puts) {
            std::memcpy(model->data() + put.at, put.bytes.data(), put.bytes.size());
            ASSERT_EQ(pwrite(fd, put.bytes.data(), put.bytes.size(), static_cast<off_t>(put.at)),
                      static_cast<ssize_t>(put.bytes.size()));
        }
        close(fd);
    };
    std::string start(5000, 'a');
    Bytes mine;
    Bytes theirs;
    make("mine.bin",
         {{0, start},
          {2 * MIB, std::string(8192, '\0')},
          {4 * MIB + 10, "same"},
          {6 * MIB + 4095, "z"},
          {SIZE - 1, "E"}},
         &mine);
    start[100] = 'b';
    make("other.bin",
         {{0, start},
          {3 * MIB, std::string(8192, '\0')},
          {4 * MIB + 10, "same"},
          {5 * MIB + 7, "y"},
          {SIZE - 1, "F"}},
         &theirs);
    int probe = open("mine.bin", O_RDONLY);
    off_t hole = lseek(probe, 0, SEEK_HOLE);
    close(probe);
    if (hole <= 0 || static_cast<uint64_t>(hole) >= MIB) {
        GTEST_SKIP() << "the file system here keeps no holes";
    }
    ASSERT_TRUE(start_with_file("mine.bin", 2048));
    FileSlot* other = &store.slots[1 - store.current_slot];
    other->state = SLOT_WORK_COPY;
    snprintf(other->name, sizeof other->name, "%s/other.bin", dir.c_str());
    std::vector<uint64_t> at = model_differences(mine, theirs);
    ASSERT_EQ(at.size(), 4u);
    const uint64_t cursors[] = {0,           99,          100,         101,     2 * MIB,  3 * MIB,
                                4 * MIB + 1, 5 * MIB + 7, 5 * MIB + 8, 6 * MIB, SIZE - 2, SIZE - 1};
    for (uint64_t cursor : cursors) {
        move_cursor_to(cursor);
        auto next = std::upper_bound(at.begin(), at.end(), cursor);
        int64_t expected_next = next == at.end() ? SEARCH_NOT_FOUND : static_cast<int64_t>(*next);
        auto prev = std::lower_bound(at.begin(), at.end(), cursor);
        int64_t expected_prev =
            prev == at.begin() ? SEARCH_NOT_FOUND : static_cast<int64_t>(*(prev - 1));
        EXPECT_EQ(find_difference(1), expected_next) << "from " << cursor;
        EXPECT_EQ(find_difference(0), expected_prev) << "from " << cursor;
        place_page(PLACE_FORWARD);
    }
}

TEST_F(CompareTest, TypedBytesCountAndAMissingFileIsReported) {
    ASSERT_TRUE(start_with(Bytes(3000, 0), 2048));
    set_other_file(Bytes(3000, 0));
    EXPECT_EQ(find_difference(1), SEARCH_NOT_FOUND);
    place_page(PLACE_FORWARD);
    store.page_buffer[1500] = 0x5A;  // as typing does
    store.page_dirty = 1;
    EXPECT_EQ(find_difference(1), 1500);
    place_page(PLACE_FORWARD);
    compare_command(1);
    EXPECT_EQ(cursor_address(), 1500u);
    ASSERT_EQ(remove("other.bin"), 0);
    EXPECT_EQ(find_difference(0), SEARCH_READ_FAILED);
    EXPECT_EQ(platform.keys_exhausted, 1);  // the error box waited for a key
}

// Two files of the largest length a file can have, or nearly (sparse, on a tmpfs, which takes
// them; as root only): every byte is read to the last one, in both directions, with the
// other file longer, shorter or as long; no read passes the largest offset.
TEST_F(CompareTest, FilesOfTheLargestLengthAreComparedToTheirLastByte) {
    const uint64_t M = FILE_LENGTH_MAX;  // 2^63 - 1
    std::string big = dir + "/big";
    if (!mount_tmpfs_at(big, "size=64m")) {
        GTEST_SKIP() << "no tmpfs here (needs root)";
    }
    // Whatever fails, the files are closed and the tmpfs goes before the scratch folder.
    struct Unmount {
        std::string folder;
        std::string at;
        ~Unmount() {
            kiv_reset_all();
            EXPECT_EQ(chdir(folder.c_str()), 0);
            EXPECT_EQ(umount2(at.c_str(), MNT_DETACH), 0);
        }
    } unmount{dir, big};
    ASSERT_EQ(chdir(big.c_str()), 0);  // the working copy and the insert file go there too
    struct Byte {
        uint64_t at;
        uint8_t value;
    };
    struct Probe {
        uint64_t cursor;
        int forward;
        int64_t want;
    };
    struct Case {
        const char* name;
        uint64_t mine_length;
        uint64_t their_length;
        std::vector<Byte> mine;
        std::vector<Byte> theirs;
        std::vector<Probe> probes;
    };
    const int64_t none = SEARCH_NOT_FOUND;
    auto at = [](uint64_t a) { return static_cast<int64_t>(a); };
    const Case cases[] = {
        {"as long",
         M,
         M,
         {{M - 30000, 1}, {M - 10, 'A'}, {M - 1, 'Z'}},
         {{M - 10, 'B'}, {M - 1, 'Y'}},
         {{M - 9000, 1, at(M - 10)},
          {M - 10, 1, at(M - 1)},
          {M - 1, 1, none},
          {M, 0, at(M - 1)},
          {M - 1, 0, at(M - 10)},
          {M - 10, 0, at(M - 30000)}}},
        {"the other shorter by less than a page",
         M,
         M - 3000,
         {{M - 30000, 1}, {M - 5000, 'A'}, {M - 1, 'Z'}},
         {},
         {{M - 20000, 1, at(M - 5000)},
          {M - 5000, 1, at(M - 3000)},
          {M - 3000, 1, none},
          {M, 0, at(M - 3000)},
          {M - 3000, 0, at(M - 5000)}}},
        {"the other longer",
         M - 4097,
         M,
         {{M - 30000, 1}},
         {{M - 4098, 'B'}},
         {{M - 20000, 1, at(M - 4098)},
          {M - 4098, 1, at(M - 4097)},
          {M - 4097, 1, none},
          {M - 4097, 0, at(M - 4098)},
          {M - 4098, 0, at(M - 30000)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto make = [&](const char* name, uint64_t length, const std::vector<Byte>& bytes) {
            int fd = open(name, O_CREAT | O_TRUNC | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, static_cast<off_t>(length)), 0);
            for (const Byte& b : bytes) {
                ASSERT_EQ(pwrite(fd, &b.value, 1, static_cast<off_t>(b.at)), 1);
            }
            close(fd);
        };
        make("mine.bin", c.mine_length, c.mine);
        make("other.bin", c.their_length, c.theirs);
        ASSERT_TRUE(start_with_file("mine.bin"));
        ASSERT_EQ(store.current->length, c.mine_length);
        FileSlot* other = &store.slots[1 - store.current_slot];
        other->state = SLOT_WORK_COPY;
        snprintf(other->name, sizeof other->name, "%s/other.bin", big.c_str());
        for (const Probe& p : c.probes) {
            move_cursor_to(p.cursor);
            EXPECT_EQ(find_difference(p.forward), p.want)
                << (p.forward ? "F8 from " : "F9 from ") << p.cursor;
            place_page(PLACE_FORWARD);
            // The command: the cursor on it, and no error box.
            compare_command(p.forward);
            EXPECT_EQ(cursor_address(), p.want >= 0 ? static_cast<uint64_t>(p.want) : p.cursor);
            EXPECT_EQ(platform.keys_exhausted, p.want >= 0 ? 0 : 1);  // "Различий больше нет."
            platform.keys_exhausted = 0;
        }
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
    }
}

// --- the progress of a long scan ---

class ProgressTest : public EditorTest {};

TEST_F(ProgressTest, ShowsAfterASecondAndStopsAtEsc) {
    ASSERT_TRUE(start_with(Bytes(100, 0), PAGE_CAPACITY_MAX));
    std::string status = screen_text(24);
    ScanProgress p;
    progress_begin(&p, CP("Поиск"));
    // The tick counter of the memory backend advances at every reading: the first second
    // is seventeen steps, without a word.
    for (int i = 0; i < 17; ++i) {
        EXPECT_FALSE(progress_step(&p, 10, 1000));
        EXPECT_EQ(screen_text(24), status) << i;
    }
    EXPECT_FALSE(progress_step(&p, 250, 1000));
    EXPECT_EQ(screen_text(24, 0, 24), CP(" Поиск: просмотрено  25%"));
    EXPECT_EQ(screen_text(24, 68, 12), CP(" Esc=отмена "));
    EXPECT_FALSE(progress_step(&p, 1000, 1000));
    EXPECT_EQ(screen_text(24, 0, 24), CP(" Поиск: просмотрено 100%"));
    // Another key waits for after the scan; Esc before it is taken and stops the scan.
    push_keys({KEY_ESC, 'x'});
    EXPECT_TRUE(progress_step(&p, 1000, 1000));
    EXPECT_FALSE(progress_step(&p, 1000, 1000));
    EXPECT_FALSE(progress_step(&p, 1000, 1000));
    progress_end(&p);
    EXPECT_EQ(screen_text(24), status);  // the status line is back
    EXPECT_EQ(key_read(), 'x');
    EXPECT_EQ(platform.keys_exhausted, 0);
}

}  // namespace
