// F7 through its keys: a change the store refuses ends the run with the store's error box,
// keeping what was replaced before it as the one undo step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "search/search.h"
#include "store/history.h"

namespace {

void set_patterns(const std::string& pattern, const std::string& replacement) {
    search.search_length = static_cast<uint16_t>(pattern.size());
    std::memcpy(search.search_pattern, pattern.data(), pattern.size());
    std::memset(search.search_wild, 0, sizeof search.search_wild);
    search.replace_length = static_cast<uint16_t>(replacement.size());
    std::memcpy(search.replace_pattern, replacement.data(), replacement.size());
    std::memset(search.replace_wild, 0, sizeof search.replace_wild);
}

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Every box the run opened, the screen row of its first line, in order.
std::string seen_boxes;

class ReplaceTest : public EditorTest {
   protected:
    void SetUp() override {
        EditorTest::SetUp();
        seen_boxes.clear();
        platform.fake_disk_free = int64_t{1} << 40;
        ASSERT_TRUE(start_with(bytes_of("xxABxxABxxABxx")));
        platform.key_hook = [] { seen_boxes += screen_text(9) + "|"; };
    }
    void TearDown() override {
        platform.key_hook = nullptr;
        EditorTest::TearDown();
    }
};

TEST_F(ReplaceTest, AFullDiskRefusesOnlyTheGrowingReplacements) {
    struct Case {
        const char* replacement;
        const char* want;
        bool refused;
    };
    const Case cases[] = {
        {"XYZ", "xxABxxABxxABxx", true},  // longer: needs room for its new bytes
        {"XY", "xxXYxxXYxxXYxx", false},  // the same length: overwrites
        {"X", "xxXxxXxxXxx", false},      // shorter
        {"", "xxxxxxxx", false},          // empty: deletes
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        set_patterns("AB", c.replacement);
        platform.fake_disk_free = 0;
        // Both dialogs take the stored patterns; " Все " (Right from " Да "); a key for the
        // error box when there is one; the key that ends the count.
        push_keys({KEY_ENTER, KEY_ENTER, KEY_RIGHT, KEY_ENTER});
        if (c.refused) {
            push_keys({KEY_ENTER});
        }
        push_keys({KEY_DOWN});
        EXPECT_EQ(replace_command(), KEY_DOWN) << c.replacement;
        EXPECT_EQ(logical_content(), bytes_of(c.want)) << c.replacement;
        EXPECT_TRUE(check_pieces());
        EXPECT_EQ(platform.keys_exhausted, 0) << c.replacement;
        EXPECT_EQ(seen_boxes.find(CP("Мало места на диске !")) != std::string::npos, c.refused)
            << seen_boxes;
        EXPECT_EQ(history_can_undo(), !c.refused) << c.replacement;
        if (!c.refused) {
            uint64_t where = 0;
            EXPECT_EQ(history_undo(&where), HISTORY_DONE);
            EXPECT_EQ(logical_content(), bytes_of("xxABxxABxxABxx")) << c.replacement;
            EXPECT_FALSE(history_can_undo()) << c.replacement;
        }
    }
}

TEST_F(ReplaceTest, ARefusalAfterReplacementsKeepsThemAsOneStep) {
    // The disk fills up between the first replacement and the second.
    set_patterns("AB", "XYZ");
    push_keys({KEY_ENTER, KEY_ENTER, KEY_ENTER});  // " Да " at the first match
    platform.key_hook = [] {
        seen_boxes += screen_text(9) + "|";
        if (logical_content().size() == 15) {
            platform.fake_disk_free = 0;
        }
    };
    push_keys(
        {KEY_ENTER, KEY_ENTER, KEY_ESC});  // " Да " at the second: refused; the box; the count
    EXPECT_EQ(replace_command(), KEY_ESC);
    EXPECT_EQ(logical_content(), bytes_of("xxXYZxxABxxABxx"));
    EXPECT_NE(seen_boxes.find(CP("Мало места на диске !")), std::string::npos) << seen_boxes;
    uint64_t where = 0;
    EXPECT_EQ(history_undo(&where), HISTORY_DONE);
    EXPECT_EQ(where, 2u);
    EXPECT_EQ(logical_content(), bytes_of("xxABxxABxxABxx"));
    EXPECT_FALSE(history_can_undo());
}

}  // namespace
