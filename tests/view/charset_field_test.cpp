// The character field's cells in a multi-byte set do not depend on where the page window
// lies: a sequence that the window's edge cuts is read on through the store.
#include <gtest/gtest.h>

#include <string>

#include "common_editor/editor.h"
#include "platform/charsets.h"
#include "store/store.h"
#include "view/view.h"

namespace {

using CharsetFieldTest = EditorTest;

// The cells of the 16 bytes of the line at first as the whole content gives them.
void cells_of_content(const Bytes& content, uint64_t first, CharsetCell* out) {
    uint64_t from = first - (CHARSET_CHAR_MAX - 1);
    uint64_t to = std::min<uint64_t>(first + 16 + CHARSET_CHAR_MAX - 1, content.size());
    charset_cells(CHARSET_UTF8, content.data() + from, to - from, first - from, 16, out);
}

TEST_F(CharsetFieldTest, ALineShowsTheSameWhereverThePageWindowLies) {
    // Sequences of 2, 3 and 4 bytes, one byte off the line edges, so that every line begins
    // and ends inside a sequence somewhere.
    std::string text = "x";
    while (text.size() < 9000) {
        text += "пр€😀ж";
    }
    const Bytes content(text.begin(), text.end());
    ASSERT_TRUE(start_with(content));
    store.current->charset = CHARSET_UTF8;
    const uint64_t window = store.page_capacity;
    for (uint64_t first : {uint64_t{4096}, uint64_t{4112}, uint64_t{4128}, uint64_t{4144}}) {
        CharsetCell want[16];
        cells_of_content(content, first, want);
        // Every window that holds the line: from the one that ends with it to the one that
        // begins with it.
        for (uint64_t base = first + 16 - window; base <= first; ++base) {
            ASSERT_TRUE(read_page_at(base));
            CharsetCell got[16];
            field_cells(first, 16, got);
            for (int i = 0; i < 16; ++i) {
                ASSERT_EQ(got[i].code, want[i].code)
                    << "line " << first << ", window at " << base << ", cell " << i;
                ASSERT_EQ(got[i].wide, want[i].wide)
                    << "line " << first << ", window at " << base << ", cell " << i;
            }
        }
    }
}

}  // namespace
