// The pattern dialog, the scan through the file page by page, and the search command.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "search/search.h"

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

void set_pattern(const Bytes& pattern) {
    search.search_length = static_cast<uint16_t>(pattern.size());
    std::memcpy(search.search_pattern, pattern.data(), pattern.size());
}

Bytes stored_pattern() {
    return Bytes(search.search_pattern, search.search_pattern + search.search_length);
}

// The view's ordinary window: the whole buffer (or file) around the screen.
void expect_ordinary_page() {
    const FileSlot* s = store.current;
    uint32_t expected = s->length < store.page_capacity ? s->length : store.page_capacity;
    EXPECT_EQ(store.page_length, expected);
    EXPECT_LE(static_cast<uint64_t>(s->page_base) + store.page_length, s->length);
    EXPECT_LE(s->page_base, s->top_line * 16);
}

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
    EXPECT_EQ(edit_search_pattern(), 1);
    EXPECT_EQ(stored_pattern(), (Bytes{0x41, 0x42}));
    EXPECT_EQ(platform.beeps, 0u);
}

TEST_F(SearchDialogTest, FirstKeyDecidesAboutTheStoredPattern) {
    struct Case {
        std::vector<int> keys;
        int result;
        Bytes stored;
    } cases[] = {
        {{'x', KEY_ENTER}, 1, {0x78}},                          // a character replaces it
        {{KEY_ENTER}, 1, {0x41, 0x42}},                         // Enter searches it again
        {{KEY_BACKSPACE, KEY_ENTER}, 1, {0x41}},                // Backspace edits it
        {{KEY_BACKSPACE, 'C', KEY_ENTER}, 1, {0x41, 0x43}},
        {{KEY_ESC}, 0, {0x41, 0x42}},
        {{KEY_F2, 'c', KEY_ENTER}, 1, {0xC0}},                  // a hex digit replaces it
        {{KEY_F2, KEY_F2, 'c', KEY_ENTER}, 1, {0x63}},          // back on the character line
        {{KEY_F2, 'x', 'D', KEY_ENTER}, 1, {0x41, 0x42, 0xD0}}, // x beeps, D is appended
        {{0xF0, 'Z', KEY_ENTER}, 1, {0x41, 0x42, 0x5A}},        // refused first key: edit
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
        uint32_t beeps;
    } cases[] = {
        {{KEY_F2, '0', '0', '4', '1', KEY_ENTER}, {0x00, 0x41}, 0},
        {{KEY_F2, '7', KEY_ENTER}, {0x70}, 0},                  // a half byte ends in 0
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
        EXPECT_EQ(edit_search_pattern(), 1) << c.keys.size();
        EXPECT_EQ(stored_pattern(), c.stored) << c.keys.size();
        EXPECT_EQ(platform.beeps, c.beeps) << c.keys.size();
    }
}

TEST_F(SearchDialogTest, CharacterLineRefusesControlAndBoxCharacters) {
    push_keys({'a', 1, 0xB3, KEY_F5, 0xF1, ' ', 0xE5, KEY_ENTER});
    EXPECT_EQ(edit_search_pattern(), 1);
    EXPECT_EQ(stored_pattern(), (Bytes{'a', ' ', 0xE5}));
    EXPECT_EQ(platform.beeps, 4u);
}

TEST_F(SearchDialogTest, ThirtyFourBytesAtMost) {
    std::string text(36, 'k');
    text[0] = 'a';
    push_text(text);   // the 35th and 36th are ignored, without a beep
    push_keys({KEY_ENTER});
    EXPECT_EQ(edit_search_pattern(), 1);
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
    EXPECT_EQ(edit_search_pattern(), 1);
    ASSERT_EQ(search.search_length, SEARCH_MAX);
    EXPECT_EQ(search.search_pattern[33], 0x30);
}

TEST_F(SearchDialogTest, EscKeepsThePatternAndBackspaceOnEmptyIsSilent) {
    set_pattern({1, 2, 3});
    push_keys({'z', 'z', KEY_ESC});
    EXPECT_EQ(edit_search_pattern(), 0);
    EXPECT_EQ(stored_pattern(), (Bytes{1, 2, 3}));
    search_reset();
    push_keys({KEY_BACKSPACE, KEY_BACKSPACE, KEY_ENTER});
    EXPECT_EQ(edit_search_pattern(), 0);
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
    edit_search_pattern();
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
    for (uint32_t at = 2020; at <= 2060; ++at) {
        Bytes content(6000, 0);
        std::copy(needle.begin(), needle.end(), content.begin() + at);
        ASSERT_TRUE(start_with(content, 2048));
        set_pattern(needle);
        EXPECT_EQ(find_pattern(0), at);
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
    }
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
            split_pieces_at(static_cast<uint32_t>(1 + random() % (length - 2)));
            split_pieces_at(static_cast<uint32_t>(1 + random() % (length - 2)));
        }
        for (int probe = 0; probe < 8; ++probe) {
            size_t n = 1 + random() % SEARCH_MAX;
            Bytes needle(n);
            for (auto& b : needle) {
                b = static_cast<uint8_t>(random() % 2);
            }
            set_pattern(needle);
            uint32_t cursor = static_cast<uint32_t>(random() % length);
            move_cursor_to(cursor);
            int from_next = probe % 2;
            int64_t expected = naive_search(content, cursor + from_next, needle.data(), n);
            EXPECT_EQ(find_pattern(from_next), expected)
                << "round " << round << " length " << length << " n " << n << " from "
                << cursor + from_next;
            place_page(PLACE_FORWARD);
        }
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
    }
}

TEST_F(SearchScanTest, EndsAndNoWrap) {
    Bytes content(5000, 0x11);
    content[10] = 0x22;
    content[4998] = 0x33;
    content[4999] = 0x44;
    ASSERT_TRUE(start_with(content, 2048));
    set_pattern({0x33, 0x44});
    EXPECT_EQ(find_pattern(0), 4998);            // ends on the file's last byte
    set_pattern({0x22});
    move_cursor_to(11);
    EXPECT_EQ(find_pattern(0), SEARCH_NOT_FOUND);  // no wrap to the start
    move_cursor_to(10);
    EXPECT_EQ(find_pattern(0), 10);               // at the cursor itself
    EXPECT_EQ(find_pattern(1), SEARCH_NOT_FOUND);
    set_pattern({0x44});
    store.current->top_line = 5000 / 16 - 18;     // the end-of-file position
    store.current->cursor_row = 18;
    store.current->cursor_col = 5000 % 16;
    place_page(PLACE_FORWARD);
    EXPECT_EQ(find_pattern(0), SEARCH_NOT_FOUND);
}

TEST_F(SearchScanTest, TypedByteTakesPart) {
    ASSERT_TRUE(start_with(Bytes(3000, 0), 2048));
    ASSERT_EQ(store.current->page_base, 0u);
    store.page_buffer[1000] = 0x5A;               // as typing does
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
    store.fake_write_budget = 0;                  // the disk refuses every write
    search_command(0);
    EXPECT_EQ(platform.keys_exhausted, 1);        // the error box waited for a key
    EXPECT_EQ(store.page_buffer[100], 0x5A);      // the typed byte is still in the page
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
    EXPECT_EQ(store.current->top_line, 0u);       // among the first nine lines
    EXPECT_EQ(store.current->cursor_row, 1);
    EXPECT_NE(store.current->flags & FLAG_HIGH_NIBBLE, 0);
    search_command(1);
    EXPECT_EQ(cursor_address(), 500u);
    EXPECT_EQ(store.current->top_line, 22u);      // line 31 on row 9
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
    search_command(1);                            // not found: the cursor stays
    EXPECT_EQ(cursor_address(), 1u);
    EXPECT_EQ(platform.keys_exhausted, 1);        // the message box waited for a key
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
    uint32_t top = store.current->top_line;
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

}  // namespace
