// F7 through its keys: a change the store refuses ends the run with the store's error box,
// keeping what was replaced before it as the one undo step; every run's content and count
// against a model, over match spacings, window sizes, replacement lengths and answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

// --- content and count against a model ---

// What replacing pattern by replacement forward from start gives, with the answers y (yes),
// n (no), a (all), e (Esc) at the matches in turn (none left: Esc). states gets the content
// after each replacement made, in order (states[0]: before any); asked the answers given.
Bytes replace_model(const Bytes& data, const std::string& pattern, const std::string& replacement,
                    const std::string& answers, uint64_t start, std::vector<Bytes>* states,
                    std::string* given) {
    Bytes out = data;
    states->assign(1, out);
    given->clear();
    size_t n = pattern.size();
    size_t asked = 0;
    bool every = false;
    for (uint64_t pos = start; pos + n <= out.size();) {
        if (!std::equal(pattern.begin(), pattern.end(), out.begin() + static_cast<long>(pos))) {
            ++pos;
            continue;
        }
        if (!every) {
            char answer = asked < answers.size() ? answers[asked] : 'e';
            ++asked;
            *given += answer;
            if (answer == 'e') {
                break;
            }
            if (answer == 'n') {
                ++pos;
                continue;
            }
            every = answer == 'a';
        }
        auto at = out.begin() + static_cast<long>(pos);
        at = out.erase(at, at + static_cast<long>(n));
        out.insert(at, replacement.begin(), replacement.end());
        states->push_back(out);
        pos += replacement.size();
    }
    return out;
}

// The keys of the answers: " Да " is chosen first, Left goes to " Нет ", Right to " Все ".
void push_answers(const std::string& answers) {
    for (char a : answers) {
        switch (a) {
            case 'y':
                push_keys({KEY_ENTER});
                break;
            case 'n':
                push_keys({KEY_LEFT, KEY_ENTER});
                break;
            case 'a':
                push_keys({KEY_RIGHT, KEY_ENTER});
                break;
            default:
                push_keys({KEY_ESC});
                break;
        }
    }
}

// The number the count line showed, read off the message line ("Заменено: N").
long long shown_count;

class ReplaceModelTest : public EditorTest {
   protected:
    void TearDown() override {
        platform.key_hook = nullptr;
        EditorTest::TearDown();
    }
    // A file of size zero bytes with the pattern at each of offsets, loaded with capacity
    // bytes of page; the replacement run from start with answers (and Esc while " Все " runs
    // when esc_in_run), then its content, count and undo step checked against the model.
    void run_case(const std::string& pattern, const std::string& replacement,
                  const std::vector<uint64_t>& offsets, uint64_t size, uint16_t capacity,
                  const std::string& answers, bool esc_in_run, const std::string& label) {
        Bytes data(size, '.');
        for (uint64_t o : offsets) {
            std::copy(pattern.begin(), pattern.end(), data.begin() + static_cast<long>(o));
        }
        platform.fake_disk_free = int64_t{1} << 40;
        ASSERT_TRUE(start_with(data, capacity)) << label;
        set_patterns(pattern, replacement);
        shown_count = -1;
        platform.key_hook = [] {
            std::string line = screen_text(app.message_line.top);
            size_t at = line.find(CP("Заменено: "));
            if (at != std::string::npos) {
                shown_count = std::stoll(line.substr(at + std::strlen(CP("Заменено: "))));
            }
        };
        std::vector<Bytes> states;
        std::string given;
        Bytes want = replace_model(data, pattern, replacement, answers, 0, &states, &given);
        push_keys({KEY_ENTER, KEY_ENTER});
        push_answers(given);
        if (esc_in_run) {
            push_keys({KEY_ESC});  // waiting while " Все " runs: its progress check takes it
        }
        push_keys({KEY_DOWN});
        KeyCode after = replace_command();
        Bytes got = logical_content();
        EXPECT_TRUE(check_pieces()) << label;
        if (esc_in_run) {
            // Stopped somewhere: the content is the one after as many replacements as counted.
            EXPECT_EQ(after, KEY_DOWN) << label;
            ASSERT_GE(shown_count, 0) << label;
            // The run stopped before its end (the Esc was seen), after the first change.
            ASSERT_LT(static_cast<size_t>(shown_count) + 1, states.size()) << label;
            EXPECT_GT(shown_count, 0) << label;
            EXPECT_TRUE(got == states[static_cast<size_t>(shown_count)])
                << label << ": the content is not the one after " << shown_count << " replacements";
        } else {
            EXPECT_EQ(after, KEY_DOWN) << label;
            EXPECT_EQ(shown_count, static_cast<long long>(states.size() - 1)) << label;
            EXPECT_TRUE(got == want) << label << ": the content differs from the model";
        }
        // The page written back and read again shows the same content (nothing left only in
        // a window that the view dropped), and the whole run is one undo step.
        move_cursor_to(0);
        EXPECT_TRUE(logical_content() == got) << label;
        if (got != data) {
            uint64_t where = 0;
            EXPECT_EQ(history_undo(&where), HISTORY_DONE) << label;
            EXPECT_TRUE(logical_content() == data) << label << ": Ctrl-Z";
            EXPECT_FALSE(history_can_undo()) << label;
            EXPECT_EQ(history_redo(&where), HISTORY_DONE) << label;
            EXPECT_TRUE(logical_content() == got) << label << ": Ctrl-Y";
        }
        TearDown();
        SetUp();
    }
};

// Groups of matches close together and far apart, inside one scan window and across window
// edges, for windows of the smallest page (2 KiB) and of 32 KiB.
TEST_F(ReplaceModelTest, EveryReplacementCountedIsMade) {
    struct Spacing {
        const char* name;
        std::vector<uint64_t> offsets;
        uint64_t size;
    };
    const Spacing spacings[] = {
        {"dense", {10, 12, 14, 30, 31, 50}, 200},
        {"about 1 KiB apart", {100, 1200}, 4096},
        {"just over the gap", {100, 1127, 2154, 3181}, 4096},
        {"gap exactly", {100, 1126, 2152}, 4096},
        {"groups", {5, 9, 1500, 1504, 1508, 3100, 3102}, 4000},
        {"on window edges", {2046, 4090, 6134, 6136}, 7000},
        {"two 32 KiB windows", {1000, 1010, 40000, 40010, 70000}, 80000},
        {"at the end", {0, 3000, 3998}, 4000},
    };
    const char* replacements[] = {"XY", "X", "XYZ", "", "ABAB"};
    const char* answer_sets[] = {"a", "ya", "na", "yny", "nnya"};
    for (const Spacing& sp : spacings) {
        for (uint16_t capacity : {uint16_t{PAGE_CAPACITY_MIN}, uint16_t{32768}}) {
            for (const char* r : replacements) {
                for (const char* answers : answer_sets) {
                    std::string label = std::string(sp.name) + " page " + std::to_string(capacity) +
                                        " by \"" + r + "\" " + answers;
                    run_case("AB", r, sp.offsets, sp.size, capacity, answers, false, label);
                }
            }
        }
    }
}

// Esc while " Все " runs stops it between two changes: what is counted is made, no more.
TEST_F(ReplaceModelTest, EscStopsWithTheCountMade) {
    std::vector<uint64_t> sparse;
    std::vector<uint64_t> grouped;
    for (uint64_t i = 0; i < 60; ++i) {
        sparse.push_back(10 + i * 1100);
        grouped.push_back(10 + (i / 3) * 1500 + (i % 3) * 7);
    }
    for (const char* r : {"XY", "X", "XYZ"}) {
        for (uint16_t capacity : {uint16_t{PAGE_CAPACITY_MIN}, uint16_t{32768}}) {
            std::string label = std::string("by \"") + r + "\" page " + std::to_string(capacity);
            run_case("AB", r, sparse, 70000, capacity, "a", true, "sparse " + label);
            run_case("AB", r, grouped, 32000, capacity, "ya", true, "grouped " + label);
        }
    }
}

}  // namespace
