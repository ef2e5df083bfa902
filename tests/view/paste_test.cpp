// A paste over the bytes at the cursor (paste_over_bytes): which bytes it types in each field,
// where it stops and with how many beeps, across page edges, and one undo step for all of it.
#include <gtest/gtest.h>

#include <string>

#include "common_editor/editor.h"
#include "platform/platform.h"
#include "store/history.h"
#include "store/store.h"
#include "view/view.h"

namespace {

using PasteTest = EditorTest;

TEST_F(PasteTest, WhatAPasteTypesAndWhereItStops) {
    struct Case {
        const char* what;
        bool hex_field;
        uint64_t at;  // cursor address (first digit)
        std::u32string text;
        std::string typed;  // the bytes from at on afterwards (the file holds 'a'..'p')
        uint32_t beeps;
    };
    const Case cases[] = {
        {"hex digits, blanks and line ends skipped", true, 0, U"41 42\r43\t4a", "ABCJefgh", 0},
        {"lower-case digits", true, 2, U"6a6B", "jkef", 0},
        {"a character that is no digit stops it", true, 0, U"4142z43", "ABcd", 1},
        {"a Cyrillic letter stops it", true, 0, U"41Ж42", "Abcd", 1},
        {"a last lone digit types one nibble", true, 0, U"414", "ABcd", 0},
        {"the end of the file stops it", true, 14, U"313233", "12", 1},
        {"characters, a line end as 0A, a tab as 09", false, 0, U"Hi\r\tЖ",
         "Hi\n\t\x86"
         "f",
         0},
        {"a character without a code stops it", false, 0, U"ab€cd", "abcd", 1},
        {"a control character stops it", false, 0,
         U"a\x01"
         "b",
         "abcd", 1},
        {"the end of the file stops characters", false, 15, U"XY", "X", 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(start_with(
            Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'}))
            << c.what;
        move_cursor_to(c.at);
        if (!c.hex_field) {
            switch_field();
        }
        uint32_t beeps = platform.beeps;
        paste_over_bytes(c.text);
        Bytes content = logical_content();
        std::string from_at(content.begin() + static_cast<long>(c.at),
                            content.begin() + static_cast<long>(c.at + c.typed.size()));
        EXPECT_EQ(from_at, c.typed) << c.what;
        EXPECT_EQ(platform.beeps - beeps, c.beeps) << c.what;
        TearDown();
        SetUp();
    }
}

TEST_F(PasteTest, ALongPasteCrossesPagesAndIsOneUndoStep) {
    const Bytes original = pattern(9000);
    ASSERT_TRUE(start_with(original));  // the smallest page: the paste crosses its edges
    std::u32string text;
    Bytes want = original;
    for (size_t i = 0; i < 8000; ++i) {
        static const char32_t DIGITS[] = U"0123456789ABCDEF";
        uint8_t b = static_cast<uint8_t>(i * 13 + 5);
        want[i + 100] = b;
        text += DIGITS[b >> 4];
        text += DIGITS[b & 15];
        text += i % 16 == 15 ? U'\r' : U' ';
    }
    move_cursor_to(100);
    paste_over_bytes(text);
    EXPECT_EQ(logical_content(), want);
    EXPECT_EQ(cursor_address(), 8100u);
    // The history holds a paste in entries of several bytes each, never one a digit: a
    // paste of a MiB costs a few MB, not a hundred.
    EXPECT_LE(history.count, 8000 / CHANGE_IN_PAGE_MAX + 16);
    ASSERT_TRUE(undo_command());
    EXPECT_EQ(logical_content(), original) << "one undo takes the whole paste back";
    EXPECT_FALSE(history_can_undo());
    ASSERT_TRUE(redo_command());
    EXPECT_EQ(logical_content(), want);
}

}  // namespace
