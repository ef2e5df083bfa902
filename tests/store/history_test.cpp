// The undo history against a model: a list of the contents the file had, and the position
// in it. Changes of every kind and size, made in the page and by swapping pieces, taken back
// and made again in random order across page edges; groups; the joining of a byte's two
// digits; the modified flag; bytes typed over the file and written back; a page that cannot be
// written back.
#include "store/history.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <vector>

#include "store_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(uint32_t count, uint32_t seed) {
    Bytes bytes(count);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

struct HistoryTest : StoreFixture {
    std::vector<Bytes> states;  // the content at every position of the history
    uint32_t position = 0;

    void open(const Bytes& bytes) {
        open_by_hand(bytes);
        store.current->flags = static_cast<uint8_t>(store.current->flags & ~FLAG_MODIFIED);
        states = {model};
        position = 0;
    }

    // The content as the user sees it: the pieces with a dirty page laid over them.
    Bytes content() {
        Bytes bytes = logical();
        if (store.page_dirty) {
            for (uint32_t i = 0; i < store.page_length; ++i) {
                bytes[store.current->page_base + i] = store.page_buffer[i];
            }
        }
        return bytes;
    }

    // Places the page around address, writing a dirty one back first, as the commands do.
    static void page_around(uint32_t address) {
        if (store.page_dirty) {
            ASSERT_TRUE(transfer_page(TRANSFER_WRITE));
        }
        set_cursor(address);
        place_page(PLACE_FORWARD);
    }

    // A change through the history, and into the model's list of contents.
    void change(uint32_t address, uint32_t count, const Bytes& bytes,
                HistoryJoin join = HISTORY_STEP) {
        ASSERT_EQ(
            history_replace(address, count,
                            source_memory(bytes.data(), static_cast<uint32_t>(bytes.size())), join),
            REPLACE_DONE);
        Bytes now = states[position];
        now.erase(now.begin() + address, now.begin() + address + count);
        now.insert(now.begin() + address, bytes.begin(), bytes.end());
        if (history.position == position + 1) {
            states.resize(position + 1);
            states.push_back(now);
            ++position;
            ASSERT_EQ(history.count, history.position);  // the redo steps went
        } else {
            // No new step: the change joined the latest step, or changed no byte.
            ASSERT_EQ(history.position, position);
            states[position] = now;
        }
        if (store.page_length == 0) {
            page_around(address < store.current->length ? address : 0);
        }
    }

    void check(const char* what) {
        ASSERT_TRUE(check_pieces()) << what;
        ASSERT_EQ(history.position, position) << what;
        ASSERT_EQ(content(), states[position]) << what;
        EXPECT_EQ((store.current->flags & FLAG_MODIFIED) != 0, position != 0) << what;
    }

    void undo() {
        ASSERT_EQ(history_undo(nullptr), position > 0 ? HISTORY_DONE : HISTORY_NOTHING);
        if (position > 0) {
            --position;
        }
        check("undo");
    }

    void redo() {
        bool can = position + 1 < states.size();
        ASSERT_EQ(history_redo(nullptr), can ? HISTORY_DONE : HISTORY_NOTHING);
        if (can) {
            ++position;
        }
        check("redo");
    }
};

TEST_F(HistoryTest, LongRandomSequencesAreUndoneToTheFileAsItWas) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        open(pattern(6000, seed));
        const Bytes original = model;
        std::mt19937 random(seed);
        for (int i = 0; i < 400; ++i) {
            auto length = static_cast<uint32_t>(store.current->length);  // a few KiB
            uint32_t address = static_cast<uint32_t>(random() % (length + 1));
            uint32_t left = length - address;
            switch (random() % 8) {
                case 0:
                case 1: {  // typed bytes or a decimal value: made in the page
                    if (left == 0) {
                        break;
                    }
                    page_around(address);
                    uint32_t n = 1 + static_cast<uint32_t>(random() % std::min(8u, left));
                    change(address, n, pattern(n, static_cast<uint32_t>(i)));
                    break;
                }
                case 2:  // insertion
                    change(address, 0, pattern(static_cast<uint32_t>(random() % 3000), i));
                    break;
                case 3:  // deletion, up to the whole rest
                    change(address, static_cast<uint32_t>(random() % (left + 1)), {});
                    break;
                case 4: {  // a replacement of another length, or an overwrite by pieces
                    uint32_t n = static_cast<uint32_t>(random() % (std::min(left, 2500u) + 1));
                    change(address, n, pattern(random() % 2 ? n : n / 2 + 9, i));
                    break;
                }
                case 5:
                    undo();
                    break;
                case 6:
                    redo();
                    break;
                default:  // the page moves and is written back
                    page_around(address);
                    break;
            }
            check("after a step");
            if (HasFatalFailure()) {
                return;
            }
        }
        while (position > 0) {
            undo();
        }
        ASSERT_EQ(content(), original);
        ASSERT_EQ(store.current->length, original.size());
        while (position + 1 < states.size()) {
            redo();
        }
        undo();
        ASSERT_TRUE(close_file(false));  // the sanitizer sees every record freed
    }
}

TEST_F(HistoryTest, EveryKindOfChangeAtTheStartInsideAcrossAPageEdgeAndAtTheEnd) {
    struct Case {
        const char* name;
        uint32_t count;  // bytes replaced
        uint32_t added;  // bytes placed
        bool in_page;
    };
    const Case cases[] = {
        {"typed byte", 1, 1, true},     {"decimal value", 8, 8, true},
        {"insertion", 0, 100, false},   {"deletion", 100, 0, false},
        {"overwrite", 100, 100, false}, {"replacement", 40, 3000, false},
    };
    for (const Case& c : cases) {
        open(pattern(10000, 7));
        uint32_t edge = 2 * PAGE_CAPACITY_MIN - c.count / 2 - 1;  // across the page edge
        for (uint32_t address : {0u, 777u, edge, 10000u - c.count}) {
            if (c.in_page) {
                page_around(address);
            }
            change(address, c.count, pattern(c.added, address));
            check(c.name);
            undo();
            redo();
            undo();
            // Typed bytes must have been made in the page, the others by pieces.
            EXPECT_EQ(history.entries[0].kind, c.in_page ? CHANGE_IN_PAGE : CHANGE_SPAN) << c.name;
            ASSERT_EQ(content(), states[0]) << c.name << " at " << address;
            redo();
            undo();
        }
        ASSERT_TRUE(close_file(false));
    }
}

TEST_F(HistoryTest, AGroupIsOneStepAndAnEmptyGroupNone) {
    open(pattern(3000, 4));
    history_begin_group();
    history_end_group();
    EXPECT_FALSE(history_can_undo());
    history_begin_group();
    change(10, 0, pattern(50, 1));
    history_begin_group();  // nested: still the same step
    change(2000, 5, pattern(5, 2));
    history_end_group();
    page_around(100);
    change(100, 2, pattern(2, 3));
    history_end_group();
    change(500, 1, {0x41});
    EXPECT_EQ(history.count, 4u);
    // The model counted each change as a step: one undo takes three of them back.
    uint64_t address = 0;
    ASSERT_EQ(history_undo(&address), HISTORY_DONE);
    EXPECT_EQ(address, 500u);
    ASSERT_EQ(history_undo(&address), HISTORY_DONE);
    EXPECT_EQ(address, 10u);
    EXPECT_EQ(history.position, 0u);
    EXPECT_EQ(content(), states[0]);
    EXPECT_EQ(history_redo_address(), 10u);
    ASSERT_EQ(history_redo(&address), HISTORY_DONE);
    EXPECT_EQ(history.position, 3u);
    EXPECT_EQ(content(), states[3]);
    ASSERT_TRUE(close_file(false));
}

TEST_F(HistoryTest, ASecondDigitJoinsItsFirstOnlyWhenNothingCameBetween) {
    open(pattern(3000, 5));
    page_around(20);
    change(20, 1, {0x70}, HISTORY_FIRST_DIGIT);
    change(20, 1, {0x7A}, HISTORY_SECOND_DIGIT);
    EXPECT_EQ(history.count, 1u);
    // A first digit taken back and made again is no longer open for its second.
    change(21, 1, {0x30}, HISTORY_FIRST_DIGIT);
    undo();
    redo();
    change(21, 1, {0x31}, HISTORY_SECOND_DIGIT);
    EXPECT_EQ(history.count, 3u);
    // Another change between, or another address: a step of its own.
    change(22, 1, {0x50}, HISTORY_FIRST_DIGIT);
    change(40, 1, {0x11});
    change(22, 1, {0x55}, HISTORY_SECOND_DIGIT);
    EXPECT_EQ(history.count, 6u);
    while (position > 0) {
        undo();
    }
    ASSERT_TRUE(close_file(false));
}

// Two bytes typed at one address, digit by digit, one after the other: each byte that changed
// is one step of its own, whatever the digits' values (a digit may leave its nibble as it was,
// so that a byte's first or second digit changes nothing).
TEST_F(HistoryTest, EachTypedByteIsOneStepWhateverItsDigits) {
    const uint8_t digits[] = {0x0, 0x5, 0xA, 0xF};
    for (int original : {0x00, 0x5F, 0xA0, 0xAF}) {
        for (int combination = 0; combination < 256; ++combination) {
            open(Bytes(64, static_cast<uint8_t>(original)));
            page_around(10);
            auto type = [&](int which, bool first) {
                uint8_t digit = digits[(combination >> (2 * which)) & 3];
                uint8_t now = content()[10];
                auto value = static_cast<uint8_t>(first ? (digit << 4) | (now & 0x0F)
                                                        : (now & 0xF0) | digit);
                ASSERT_EQ(history_replace(10, 1, source_memory(&value, 1),
                                          first ? HISTORY_FIRST_DIGIT : HISTORY_SECOND_DIGIT),
                          REPLACE_DONE);
            };
            type(0, true);
            type(1, false);
            uint8_t first_byte = content()[10];
            type(2, true);
            type(3, false);
            uint8_t second_byte = content()[10];
            uint32_t steps =
                (first_byte != original ? 1u : 0u) + (second_byte != first_byte ? 1u : 0u);
            SCOPED_TRACE(::testing::Message() << std::hex << "original " << original << " typed "
                                              << int{first_byte} << " then " << int{second_byte});
            EXPECT_EQ(history.position, steps);
            if (second_byte != first_byte) {
                EXPECT_EQ(history_undo(nullptr), HISTORY_DONE);
                EXPECT_EQ(content()[10], first_byte);
            }
            if (first_byte != original) {
                EXPECT_EQ(history_undo(nullptr), HISTORY_DONE);
                EXPECT_EQ(content()[10], original);
            }
            EXPECT_FALSE(history_can_undo());
            ASSERT_TRUE(close_file(false));
        }
    }
}

TEST_F(HistoryTest, ANewChangeEndsTheRedoStepsAndAnUnchangedByteMakesNoStep) {
    open(pattern(3000, 6));
    change(5, 0, pattern(10, 1));
    change(100, 20, {});
    undo();
    undo();
    EXPECT_TRUE(history_can_redo());
    // Typing a byte over itself changes nothing: no step, the redo steps stay.
    page_around(50);
    uint8_t same = states[0][50];
    change(50, 1, {same});
    EXPECT_EQ(history.count, 2u);
    EXPECT_TRUE(history_can_redo());
    EXPECT_EQ(store.current->flags & FLAG_MODIFIED, 0);
    redo();
    change(7, 1, {static_cast<uint8_t>(states[1][7] ^ 0xFF)});
    EXPECT_FALSE(history_can_redo());
    EXPECT_EQ(history.count, 2u);
    redo();  // nothing to redo
    undo();
    undo();
    undo();  // nothing to undo
    EXPECT_EQ(content(), states[0]);
    ASSERT_TRUE(close_file(false));
}

TEST_F(HistoryTest, AContentChangedBeforeTheHistoryBeganStaysModifiedWhenAllIsUndone) {
    open(pattern(3000, 11));
    // A change made without the history (as a recovered content is) before the first step.
    ASSERT_EQ(replace_at(0, 10, pattern(4, 1)), REPLACE_DONE);
    ASSERT_NE(store.current->flags & FLAG_MODIFIED, 0);
    ASSERT_EQ(history_replace(100, 0, source_zeros(5), HISTORY_STEP), REPLACE_DONE);
    ASSERT_EQ(history_undo(nullptr), HISTORY_DONE);
    EXPECT_NE(store.current->flags & FLAG_MODIFIED, 0);
    EXPECT_EQ(logical(), model);
    ASSERT_TRUE(close_file(false));
}

TEST_F(HistoryTest, BytesTypedOverTheFileAndWrittenBackComeBackExactly) {
    Bytes original = pattern(5000, 9);
    open(original);
    FileSlot* slot = store.current;
    auto working_copy = [&](uint64_t at, size_t count) {
        fflush(slot->work_stream);
        Bytes bytes(count);
        EXPECT_EQ(pread(fileno(slot->work_stream), bytes.data(), count, static_cast<off_t>(at)),
                  static_cast<ssize_t>(count));
        return bytes;
    };
    // Typed over the file, then written back into the working copy: [1000, 1008) written.
    page_around(1000);
    change(1000, 8, pattern(8, 1));
    page_around(3000);
    ASSERT_EQ(slot->written_count, 1u);
    // Typed over the written range's end and the file after it: [1000, 1020) written.
    page_around(1000);
    change(1004, 8, pattern(8, 2));
    change(1012, 8, pattern(8, 4));
    page_around(4000);
    ASSERT_EQ(slot->written_count, 1u);
    ASSERT_EQ(slot->written[0].end, 1020u);
    check("typed");
    // Pieces swapped over file bytes, the written range [1000, 1020) and file bytes again,
    // and a byte typed in the far page.
    change(990, 40, pattern(55, 3));
    change(4100, 1, {0xEE});
    check("swapped");
    // Taken back and made again in turns, the page moving in between.
    undo();
    undo();
    page_around(1000);
    redo();
    undo();
    page_around(4900);
    undo();
    redo();
    page_around(1010);
    undo();
    redo();
    redo();
    redo();
    redo();
    page_around(0);
    while (position > 0) {
        undo();
        page_around(position % 2 ? 1000 : 3000);
    }
    EXPECT_EQ(content(), original);
    // The working copy holds the file's own bytes again where the typing had gone.
    ASSERT_EQ(slot->written_count, 1u);
    EXPECT_EQ(working_copy(1000, 20), Bytes(original.begin() + 1000, original.begin() + 1020));
    EXPECT_EQ(read_file(slot->name), original);  // nothing was written into the file itself
    // The save gives the file's original bytes.
    ASSERT_TRUE(close_file(true));
    EXPECT_EQ(read_file(dir + "/edited.bin"), original);
}

TEST_F(HistoryTest, APageThatCannotBeWrittenBackStopsTheUndoWithNothingLost) {
    open(pattern(6000, 10));
    change(4000, 0, pattern(20, 1));
    page_around(100);
    change(100, 2, {9, 9});
    change(101, 1, {8});
    // The second typed byte is taken back in the page; the insertion needs a write-back.
    store.fake_write_budget = 0;
    undo();
    EXPECT_EQ(history_undo(nullptr), HISTORY_DONE);
    --position;
    check("the other byte");
    EXPECT_EQ(history_undo(nullptr), HISTORY_FAILED);
    check("failed");
    store.fake_write_budget = -1;
    undo();
    EXPECT_EQ(content(), states[0]);
    ASSERT_TRUE(close_file(false));
}

}  // namespace
