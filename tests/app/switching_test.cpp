// Switching files: Alt-L and F6 with the save question, the same file in both slots, a
// previous file that changed on disk, files edited in place.
#include <unistd.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "common_editor/editor.h"
#include "platform/platform.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"

namespace {

using SwitchingTest = EditorTest;

// Typing "42" over the first byte makes it 'B'; the second digit moves to the next byte.
TEST_F(SwitchingTest, AltLOfTheOwnNameLoadsTheSavedContent) {
    ASSERT_TRUE(write_text_file("a.bin", "AAAA"));
    push_text("42");
    push_keys({KEY_ALT_L});
    push_text("a.bin");
    push_keys({KEY_ENTER, KEY_ENTER});  // the name; " Да " to the save question
    // The file is loaded again from the top: '5' over the high digit of what was saved
    // (0x42) gives 0x52 'R'; over the content from before the save (0x41) it would be 'Q'.
    push_text("5");
    push_keys({KEY_ESC, KEY_ENTER});
    EXPECT_EQ(kiv_main("a.bin"), 0);
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(read_text_file("a.bin"), "RAAA");
    EXPECT_EQ(temp_file_count(), 0);
}

TEST_F(SwitchingTest, F6BetweenTwoSlotsOfTheSameFileLoadsTheSavedContent) {
    ASSERT_TRUE(write_text_file("a.bin", "AAAA"));
    push_keys({KEY_ALT_L});
    push_text("a.bin");
    push_keys({KEY_ENTER});  // unchanged: no question; now both slots hold a.bin
    push_text("42");
    push_keys({KEY_F6, KEY_ENTER});  // " Да " to the save question
    push_text("5");                  // slot 0 kept its view: the cursor on the first byte
    push_keys({KEY_ESC, KEY_ENTER});
    EXPECT_EQ(kiv_main("a.bin"), 0);
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(read_text_file("a.bin"), "RAAA");
}

TEST_F(SwitchingTest, EscAtTheSaveQuestionKeepsTheFileButNotTheCreation) {
    ASSERT_TRUE(write_text_file("a.bin", "AAAA"));
    push_text("42");
    push_keys({KEY_ALT_L});
    push_text("new.bin");
    push_keys({KEY_ENTER, KEY_ENTER});  // the name; " Да " to the create question
    push_keys({KEY_ESC});               // Esc at the save question: the switch is off
    push_keys({KEY_ESC, KEY_ENTER});    // leaving: " Да " saves the changed a.bin
    EXPECT_EQ(kiv_main("a.bin"), 0);
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(read_text_file("a.bin"), "BAAA");
    EXPECT_TRUE(path_exists("new.bin"));
    EXPECT_EQ(read_text_file("new.bin"), "");
}

TEST_F(SwitchingTest, F6BeepsUntilASecondFileWasLoaded) {
    ASSERT_TRUE(write_text_file("a.bin", "AAAA"));
    ASSERT_TRUE(write_text_file("b.bin", "BBBB"));
    push_keys({KEY_F6, KEY_ALT_L});
    push_text("b.bin");
    push_keys({KEY_ENTER, KEY_F6, KEY_F6, KEY_ESC, KEY_ENTER});
    EXPECT_EQ(kiv_main("a.bin"), 0);
    EXPECT_EQ(platform.beeps, 1u);
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(std::string(store.slots[1].name), dir + "/b.bin");  // the full path is kept
}

// Without room on the disk for a second file, switching away saves into the file itself:
// " Да " to the save question, then " Нет " to keeping the source file writes the typed byte
// into it (no ".bak"); " Нет " to the save question leaves it as it was.
TEST_F(SwitchingTest, SwitchingAwayWithoutRoomSavesIntoTheFileItself) {
    struct {
        std::vector<int16_t> answers;  // the save question (and the space question)
        const char* expected;
    } cases[] = {{{KEY_ENTER, KEY_RIGHT, KEY_ENTER}, "BAAA"}, {{KEY_RIGHT, KEY_ENTER}, "AAAA"}};
    for (auto& c : cases) {
        ASSERT_TRUE(write_text_file("a.bin", "AAAA"));
        ASSERT_TRUE(write_text_file("b.bin", "bb"));
        platform_reset();
        platform.backend = PLATFORM_MEMORY;
        platform.fake_disk_free = 0;  // the loads need no room
        push_text("42");
        push_keys({KEY_ALT_L});
        push_text("b.bin");
        push_keys({KEY_ENTER});
        for (int16_t key : c.answers) {
            platform_push_key(key);
        }
        push_keys({KEY_ESC, KEY_ENTER});
        EXPECT_EQ(kiv_main("a.bin"), 0);
        EXPECT_EQ(platform.keys_exhausted, 0);
        EXPECT_EQ(read_text_file("a.bin"), c.expected);
        EXPECT_EQ(read_text_file("b.bin"), "bb");
        EXPECT_FALSE(path_exists("a.bak"));
        EXPECT_EQ(temp_file_count(), 0);
    }
}

// The previous file became shorter (or vanished) while it was not current: F6 brings its
// kept cursor, page and block within the file.
TEST_F(SwitchingTest, F6ClampsTheKeptViewToAShorterFile) {
    struct {
        size_t old_size;
        long new_size;  // -1: deleted, then created again at the question
        uint64_t block_start;
        uint64_t block_length;
        uint64_t cursor;  // expected cursor address
        uint64_t kept_block_length;
    } cases[] = {
        {64, 10, 5, 30, 10, 5},                    // the block is cut back at the end
        {64, 10, 20, 30, 10, 0},                   // the block lies beyond the end: gone
        {64, -1, 5, 30, 0, 0},                     // created anew: empty
        {40000, 35000, 100, 39000, 35000, 34900},  // the page must move too
        {64, 200, 5, 30, 64, 30},                  // longer: the view is kept as it was
    };
    for (auto& c : cases) {
        kiv_reset_all();
        platform_reset();
        platform.backend = PLATFORM_MEMORY;
        start_screen();
        ASSERT_TRUE(load("a.bin", std::string(c.old_size, 'a')));
        ASSERT_TRUE(write_text_file("b.bin", "bb"));
        file_end();
        store.current->block = {c.block_start, c.block_length, BLOCK_FIXED, BLOCK_FORWARD};
        push_text("b.bin");
        push_keys({KEY_ENTER});
        ASSERT_TRUE(load_other_file());
        ASSERT_EQ(store.current_slot, 1);
        if (c.new_size < 0) {
            ASSERT_EQ(unlink("a.bin"), 0);
            push_keys({KEY_ENTER});  // " Да ": create it
        } else {
            ASSERT_TRUE(
                write_text_file("a.bin", std::string(static_cast<size_t>(c.new_size), 'z')));
        }
        switch_to_previous();
        show_cursor();
        EXPECT_EQ(platform.keys_exhausted, 0);
        ASSERT_EQ(store.current_slot, 0);
        FileSlot* slot = store.current;
        EXPECT_EQ(cursor_address(), c.cursor) << c.new_size;
        EXPECT_LE(slot->top_line * 16, cursor_address());
        EXPECT_LT(cursor_address(), (slot->top_line + SCREEN_LINES) * 16);
        EXPECT_LE(slot->page_base + store.page_length, slot->length);
        EXPECT_LE(slot->page_base, slot->top_line * 16);
        EXPECT_EQ(slot->block.length, c.kept_block_length) << c.new_size;
        EXPECT_TRUE(check_pieces());
        // The cursor cell shows the end-of-file mark, or a byte of the new content.
        int row = 4 + slot->cursor_row;
        int col = 62 + slot->cursor_col;
        char shown = static_cast<char>(platform.video[(row * 80 + col) * 2]);
        EXPECT_EQ(shown, cursor_address() == slot->length ? '\x03' : 'z') << c.new_size;
    }
}

}  // namespace
