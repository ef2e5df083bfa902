// The block status line with numbers of every width: the labels stay in place while the
// numbers fit and move by the excess when not, nothing of a longer number stays behind, and
// the pocket preview takes the room left.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "store/store.h"
#include "view/view.h"

namespace {

using StatusTest = EditorTest;

// Fills the pocket with the bytes of text.
void set_pocket(const std::string& text) {
    FILE* p = store.pocket_stream;
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(fseeko(p, 0, SEEK_SET), 0);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), p), text.size());
    ASSERT_EQ(fflush(p), 0);
    store.pocket_length = text.size();
}

std::string row_of(const std::string& text) {
    std::string s = text;
    s.resize(80, ' ');
    return s;
}

TEST_F(StatusTest, NumbersOfEveryWidthWithThePocket) {
    ASSERT_TRUE(start_with(ramp(64)));
    struct Case {
        uint64_t start;
        uint64_t length;
        bool hex;
        const char* pocket;
        const char* want;
    };
    const Case cases[] = {
        // The usual widths: the pocket of 30 bytes as its first and last 11.
        {100, 30, true, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd",
         CP(" Блок:  адрес > 0000064  длина > 0000030   Карман: <ABCDEFGHIJK...TUVWXYZabcd>")},
        // Eight hex digits and nine-digit lengths still fit before the next label.
        {0xF3BFFFFF, 314572800, true, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd",
         CP(" Блок:  адрес > F3BFFFFF длина > 314572800 Карман: <ABCDEFGHIJK...TUVWXYZabcd>")},
        // A ten-digit start moves the rest two columns; the preview keeps ten and ten.
        {4089446399u, 1, false, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd",
         CP(" Блок:  адрес > 4089446399 длина > 0000001   Карман: <ABCDEFGHIJ...UVWXYZabcd>")},
        // Both ten digits: three columns; the preview ends before the line's last column.
        {4089446300u, 4000000000u, false, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd",
         CP(" Блок:  адрес > 4089446300 длина > 4000000000 Карман: <ABCDEFGHIJ...UVWXYZabcd>")},
        // A pocket that fits the room left is shown whole.
        {4089446300u, 4000000000u, false, "ABCDEFGHIJKLMNOPQRSTUVW",
         CP(" Блок:  адрес > 4089446300 длина > 4000000000 Карман: <ABCDEFGHIJKLMNOPQRSTUVW>")},
        // Back to short numbers: the template's columns, nothing left of the long ones.
        {100, 30, true, "abc", CP(" Блок:  адрес > 0000064  длина > 0000030   Карман: <abc>")},
        {0, 0, false, "", CP(" Блок:  адрес > 0000000  длина > 0000000   Карман: <>")},
    };
    for (const Case& c : cases) {
        set_pocket(c.pocket);
        BlockState* b = store.current_block;
        b->start = c.start;
        b->length = c.length;
        b->phase = c.length != 0 ? BLOCK_FIXED : BLOCK_NONE;
        store.current->flags =
            static_cast<uint8_t>(c.hex ? store.current->flags | FLAG_HEX_NUMBERING
                                       : store.current->flags & ~FLAG_HEX_NUMBERING);
        show_block_status();
        EXPECT_EQ(screen_row(24), row_of(c.want)) << c.want;
    }
}

TEST_F(StatusTest, AttributesFollowTheMovedParts) {
    ASSERT_TRUE(start_with(ramp(64)));
    set_pocket("ABCDEFGHIJKLMNOPQRSTUVWXYZabcd");
    BlockState* b = store.current_block;
    b->start = 4089446300u;
    b->length = 4000000000u;
    b->phase = BLOCK_FIXED;
    store.current->flags = static_cast<uint8_t>(store.current->flags & ~FLAG_HEX_NUMBERING);
    show_block_status();
    // " Блок:  " and the numbers in the fixed block's attribute, the labels in the line's.
    struct Cell {
        int col;
        uint8_t attr;
    };
    const Cell cells[] = {
        {0, ATTR_STATUS_FIXED},  {7, ATTR_STATUS_FIXED},  {8, ATTR_STATUS},   // "адрес >"
        {16, ATTR_STATUS_FIXED}, {25, ATTR_STATUS_FIXED}, {26, ATTR_STATUS},  // the start
        {27, ATTR_STATUS},       {35, ATTR_STATUS_FIXED}, {44, ATTR_STATUS_FIXED},
        {45, ATTR_STATUS},       {46, ATTR_STATUS},       {54, ATTR_STATUS},  // "Карман: <"
        {55, ATTR_DATA},         {64, ATTR_DATA},         {65, ATTR_STATUS},  // "..."
        {68, ATTR_DATA},         {77, ATTR_DATA},         {78, ATTR_STATUS},  // ">"
        {79, ATTR_STATUS},
    };
    for (const Cell& c : cells) {
        EXPECT_EQ(screen_attr(24, c.col), physical(c.attr)) << c.col;
    }
    // After a deletion "Удалено:" stands over " Блок:  "; the rest stays as drawn.
    b->phase = BLOCK_NONE;
    show_block_status();
    show_pocket_preview();
    EXPECT_EQ(screen_row(24), row_of(CP("Удалено:адрес > 4089446300 длина > 4000000000 Карман: "
                                        "<ABCDEFGHIJ...UVWXYZabcd>")));
}

}  // namespace
