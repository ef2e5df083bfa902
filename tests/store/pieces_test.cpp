// The piece table and the page buffer against a plain byte vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/faults.h"
#include "platform/platform.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

// Every test runs twice: over the untouched file, and over a file whose bytes lie partly in
// the working copy (written back).
struct PiecesTest : StoreFixture, ::testing::WithParamInterface<bool> {
    void SetUp() override {
        StoreFixture::SetUp();
        written_back = GetParam();
    }

    std::vector<uint8_t> work_bytes;
    std::vector<uint8_t> insert_bytes;

    // A small file of 48 bytes over seven pieces, three of them empty (at the head, in the
    // middle and at the tail):
    //   [w 0:0] [w 0:10] [i 0:5] [i 5:3] [i 8:0] [w 10:30] [w 40:0]
    void build_small_list() {
        FileSlot* slot = store.current;
        if (slot->file_stream == nullptr) {
            work_bytes = pattern(40, 7);
            insert_bytes = pattern(8, 9);
            open_by_hand(work_bytes);
            delete_list();
            ASSERT_TRUE(stream_write_at(slot->insert_stream, 0, insert_bytes.data(), 8));
            slot->insert_end = 8;
        }
        delete_list();
        struct Part {
            bool insert;
            uint64_t offset;
            uint64_t length;
        };
        const Part parts[] = {{false, 0, 0}, {false, 0, 10},  {true, 0, 5},  {true, 5, 3},
                              {true, 8, 0},  {false, 10, 30}, {false, 40, 0}};
        Piece** link = &slot->pieces;
        model.clear();
        for (const Part& part : parts) {
            Piece* p = new_piece();
            p->stream = part.insert ? slot->insert_stream : slot->file_stream;
            p->offset = part.offset;
            p->length = part.length;
            *link = p;
            link = &p->next;
            const std::vector<uint8_t>& from = part.insert ? insert_bytes : work_bytes;
            model.insert(model.end(), from.begin() + part.offset,
                         from.begin() + part.offset + part.length);
        }
        slot->length = static_cast<uint64_t>(model.size());
        slot->page_base = 0;
        store.page_length = static_cast<uint16_t>(slot->length);
    }

    void delete_list() {
        free_pieces();
    }

    int piece_count() {
        int n = 0;
        for (const Piece* p = store.current->pieces; p != nullptr; p = p->next) {
            ++n;
        }
        return n;
    }

    // Writes a dirty page back, the way every command does before it changes the file.
    void write_back() {
        if (store.page_dirty) {
            EXPECT_TRUE(transfer_page(TRANSFER_WRITE));
            store.page_dirty = 0;
        }
    }

    // Overwrites the byte at address through the page buffer, moving the page when the
    // address lies outside it.
    void overwrite(uint64_t address, uint8_t value) {
        FileSlot* slot = store.current;
        if (address < slot->page_base || address >= slot->page_base + store.page_length) {
            write_back();
            set_cursor(address);
            place_page(PLACE_FORWARD);
        }
        ASSERT_GE(address, slot->page_base);
        ASSERT_LT(address, slot->page_base + store.page_length);
        store.page_buffer[address - slot->page_base] = value;
        store.page_dirty = 1;
        model[address] = value;
    }

    // The page buffer agrees with the model.
    void expect_page_matches() {
        FileSlot* slot = store.current;
        ASSERT_LE(slot->page_base + store.page_length, model.size());
        std::vector<uint8_t> page(store.page_buffer, store.page_buffer + store.page_length);
        std::vector<uint8_t> expected(model.begin() + slot->page_base,
                                      model.begin() + slot->page_base + store.page_length);
        EXPECT_EQ(page, expected);
    }
};

TEST_P(PiecesTest, FindPieceGivesTheEarlierPieceOnAnEdge) {
    build_small_list();
    const Piece* head = store.current->pieces;  // [w 0:0]
    const Piece* w10 = head->next;              // [w 0:10]
    const Piece* i5 = w10->next;                // [i 0:5]
    const Piece* i3 = i5->next;                 // [i 5:3]
    const Piece* w30 = i3->next->next;          // [w 10:30]
    struct Case {
        uint64_t address;
        const Piece* piece;
        uint64_t offset;
    };
    const Case cases[] = {
        {0, head, 0},                 // address 0: the head, even an empty one
        {1, w10, 1},  {10, w10, 10},  // an edge: the earlier piece at its end
        {11, i5, 1},  {15, i5, 5},
        {16, i3, 1},  {18, i3, 3},    // the empty piece after it is passed over
        {19, w30, 1}, {48, w30, 30},  // the end: the piece ending there, not the empty tail
    };
    for (const Case& c : cases) {
        uint64_t offset = 99;
        EXPECT_EQ(find_piece(c.address, &offset), c.piece) << "address " << c.address;
        EXPECT_EQ(offset, c.offset) << "address " << c.address;
    }
    uint64_t offset = 99;
    EXPECT_EQ(find_piece(49, &offset), nullptr);
    EXPECT_EQ(offset, 0u);
}

// The list as (stream, offset, length) triples, to see that a failed change left it alone.
std::vector<std::tuple<FILE*, uint64_t, uint64_t>> list_shape() {
    std::vector<std::tuple<FILE*, uint64_t, uint64_t>> shape;
    for (const Piece* p = store.current->pieces; p != nullptr; p = p->next) {
        shape.emplace_back(p->stream, p->offset, p->length);
    }
    return shape;
}

TEST_P(PiecesTest, ReplaceEveryRangeByNoneOneOrThreeBytes) {
    // Every range of the small list (pieces edges, empty pieces, the end), replaced by 0, 1
    // and 3 bytes; each change is then taken back and made again through its record.
    build_small_list();
    const std::vector<uint8_t> original = model;
    for (uint64_t address = 0; address <= 48; ++address) {
        for (uint64_t count = 0; address + count <= 48; ++count) {
            for (uint64_t added : {0u, 1u, 3u}) {
                build_small_list();
                store.page_length = 0;  // no page: even overwrites swap pieces
                int pieces_before = piece_count();
                std::vector<uint8_t> bytes = pattern(added, address * 100 + count);
                Change record;
                ASSERT_EQ(replace_at(address, count, bytes, &record), REPLACE_DONE);
                const std::string where = std::to_string(address) + "+" + std::to_string(count) +
                                          " by " + std::to_string(added);
                ASSERT_TRUE(check_pieces()) << where;
                ASSERT_EQ(logical(), model) << where;
                EXPECT_EQ(store.current->length, model.size()) << where;
                // At most a kept head, the new bytes and a kept tail take the old span's place.
                EXPECT_LE(piece_count(), pieces_before + 2) << where;
                if (count == 0 && added == 0) {
                    EXPECT_EQ(record.kind, CHANGE_EMPTY) << where;
                    continue;
                }
                ASSERT_EQ(record.kind, CHANGE_SPAN) << where;
                const std::vector<uint8_t> changed = model;
                ASSERT_TRUE(take_back_change(&record)) << where;
                EXPECT_FALSE(take_back_change(&record)) << where;
                EXPECT_EQ(store.current->length, original.size()) << where;
                ASSERT_TRUE(check_pieces()) << where;
                ASSERT_EQ(logical(), original) << where;
                ASSERT_TRUE(make_change_again(&record)) << where;
                ASSERT_TRUE(check_pieces()) << where;
                ASSERT_EQ(logical(), changed) << where;
                free_change(&record);
            }
        }
    }
}

TEST_P(PiecesTest, ChangesTakenBackInTurnGiveEveryEarlierContent) {
    open_by_hand(pattern(5000, 21));
    std::mt19937 random(5);
    std::vector<Change> records(60);
    std::vector<std::vector<uint8_t>> states = {model};
    for (Change& record : records) {
        uint64_t length = store.current->length;
        uint64_t address = static_cast<uint64_t>(random() % (length + 1));
        uint64_t count =
            static_cast<uint64_t>(random() % (std::min<uint64_t>(length - address, 900) + 1));
        uint64_t added = static_cast<uint64_t>(random() % 700);
        ASSERT_EQ(replace_at(address, count, pattern(added, address), &record), REPLACE_DONE);
        states.push_back(model);
    }
    for (size_t i = records.size(); i-- > 0;) {
        ASSERT_EQ(take_back_change(&records[i]), records[i].kind == CHANGE_SPAN ? 1 : 0);
        ASSERT_TRUE(check_pieces()) << i;
        ASSERT_EQ(logical(), states[i]) << i;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(make_change_again(&records[i]), records[i].kind == CHANGE_SPAN ? 1 : 0);
        ASSERT_EQ(logical(), states[i + 1]) << i;
    }
    // Half taken back again, then every record freed: nothing leaks (the sanitizer sees it).
    for (size_t i = records.size(); i-- > records.size() / 2;) {
        EXPECT_TRUE(take_back_change(&records[i])) << i;
    }
    for (Change& record : records) {
        free_change(&record);
    }
    EXPECT_EQ(logical(), states[records.size() / 2]);
}

TEST_P(PiecesTest, ReplaceTakesItsBytesFromEveryKindOfSource) {
    open_by_hand(pattern(3000, 8));
    ASSERT_TRUE(write_file("read-in.bin", pattern(500, 9)));
    FILE* read_in = fopen("read-in.bin", "rb");
    ASSERT_NE(read_in, nullptr);
    // A stream range: bytes 100..399 of the file, inserted at 10.
    ASSERT_EQ(store_replace(10, 0, source_stream(read_in, 100, 300), nullptr), REPLACE_DONE);
    std::vector<uint8_t> in = pattern(500, 9);
    model.insert(model.begin() + 10, in.begin() + 100, in.begin() + 400);
    EXPECT_EQ(logical(), model);
    // The content itself, over a range that overlaps the source (the copy comes first).
    ASSERT_EQ(store_replace(50, 200, source_content(0, 400), nullptr), REPLACE_DONE);
    std::vector<uint8_t> copied(model.begin(), model.begin() + 400);
    model.erase(model.begin() + 50, model.begin() + 250);
    model.insert(model.begin() + 50, copied.begin(), copied.end());
    EXPECT_EQ(logical(), model);
    // Zeros over the last bytes.
    uint64_t length = store.current->length;
    ASSERT_EQ(store_replace(length - 5, 5, source_zeros(5), nullptr), REPLACE_DONE);
    std::fill(model.end() - 5, model.end(), 0);
    EXPECT_EQ(logical(), model);
    EXPECT_TRUE(check_pieces());
    EXPECT_NE(store.current->flags & FLAG_MODIFIED, 0);
    fclose(read_in);
}

TEST_P(PiecesTest, AnOverwriteFromMemoryInsideThePageStaysInThePage) {
    open_by_hand(pattern(5000, 4));
    set_cursor(0);
    place_page(PLACE_FORWARD);
    const auto shape = list_shape();
    const uint8_t bytes[] = {1, 2, 3};
    Change record;
    ASSERT_EQ(store_replace(100, 3, source_memory(bytes, 3), &record), REPLACE_DONE);
    EXPECT_EQ(record.kind, CHANGE_IN_PAGE);
    EXPECT_EQ(memcmp(record.old_bytes, model.data() + 100, 3), 0);
    EXPECT_EQ(memcmp(record.new_bytes, bytes, 3), 0);
    EXPECT_EQ(list_shape(), shape);  // the pieces get the bytes at the write-back
    EXPECT_EQ(store.page_dirty, 1);
    EXPECT_EQ(memcmp(store.page_buffer + 100, bytes, 3), 0);
    std::copy(bytes, bytes + 3, model.begin() + 100);
    write_back();
    EXPECT_EQ(logical(), model);
    // Outside the page the overwrite becomes a piece over the insert file.
    ASSERT_EQ(store_replace(4000, 3, source_memory(bytes, 3), &record), REPLACE_DONE);
    EXPECT_EQ(record.kind, CHANGE_SPAN);
    std::copy(bytes, bytes + 3, model.begin() + 4000);
    EXPECT_EQ(logical(), model);
    EXPECT_EQ(store.current->insert_end, 3u);
    free_change(&record);
}

TEST_P(PiecesTest, DeletingEverythingLeavesOneEmptyPiece) {
    open_by_hand(pattern(100, 1));
    insert_at(50, {7, 8});
    erase_at(0, 102);
    ASSERT_NE(store.current->pieces, nullptr);
    EXPECT_EQ(store.current->pieces->next, nullptr);
    EXPECT_EQ(store.current->length, 0u);
    EXPECT_TRUE(check_pieces());
    EXPECT_EQ(insert_at(0, {1, 2}), REPLACE_DONE);
    EXPECT_TRUE(check_pieces());
    EXPECT_EQ(logical(), model);
}

TEST_P(PiecesTest, AFailedReplaceChangesNothing) {
    ASSERT_TRUE(write_file("short.bin", pattern(10, 3)));
    FILE* short_file = fopen("short.bin", "rb");
    ASSERT_NE(short_file, nullptr);
    const uint8_t byte = 0x55;
    // Bytes to insert (zeros would need neither room nor writes: they become a hole).
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Bytes many = pattern(300, 4);
    struct Case {
        const char* what;
        uint64_t address;
        uint64_t count;
        ReplaceSource source;
        int64_t disk_free;
        int64_t write_budget;
        ReplaceResult expected;
    };
    const Case cases[] = {
        {"range past the end", 40, 10, source_none(), -1, -1, REPLACE_OUT_OF_RANGE},
        {"source past the end", 0, 0, source_content(40, 10), -1, -1, REPLACE_OUT_OF_RANGE},
        {"bytes without a source", 0, 0, source_memory(nullptr, 4), -1, -1, REPLACE_OUT_OF_RANGE},
        {"past the largest length", 0, 0, source_zeros(FILE_LENGTH_MAX - 47), -1, -1,
         REPLACE_TOO_LARGE},
        {"a count that would wrap", 0, 0, source_zeros(UINT64_MAX - 10), -1, -1, REPLACE_TOO_LARGE},
        {"a range that would wrap", 5, UINT64_MAX - 2, source_none(), -1, -1, REPLACE_OUT_OF_RANGE},
        {"no room", 5, 0, source_memory(ten, sizeof ten), 5, -1, REPLACE_NO_DISK_SPACE},
        {"source ends early", 5, 0, source_stream(short_file, 0, 20), -1, -1, REPLACE_READ_FAILED},
        {"disk full", 5, 1, source_memory(many.data(), many.size()), -1, 100, REPLACE_WRITE_FAILED},
        {"dirty page", 20, 0, source_memory(&byte, 1), -1, 0, REPLACE_WRITE_BACK_FAILED},
    };
    for (const Case& c : cases) {
        build_small_list();
        store.current->flags = 0;
        store.current->page_base = 0;
        store.page_length = 48;
        ASSERT_TRUE(transfer_page(TRANSFER_READ)) << c.what;
        if (c.expected == REPLACE_WRITE_BACK_FAILED) {
            store.page_buffer[3] ^= 0xFF;
            mark_page_dirty(3, 1);
        }
        const std::vector<uint8_t> page(store.page_buffer, store.page_buffer + 48);
        const auto shape = list_shape();
        const uint64_t insert_end = store.current->insert_end;
        platform.fake_disk_free = c.disk_free;
        store.fake_write_budget = c.write_budget;
        Change record;
        EXPECT_EQ(store_replace(c.address, c.count, c.source, &record), c.expected) << c.what;
        store.fake_write_budget = -1;
        platform.fake_disk_free = -1;
        EXPECT_EQ(record.kind, CHANGE_EMPTY) << c.what;
        EXPECT_EQ(list_shape(), shape) << c.what;
        EXPECT_EQ(store.current->length, 48u) << c.what;
        EXPECT_EQ(store.current->insert_end, insert_end) << c.what;
        EXPECT_EQ(store.current->flags, 0) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(store.page_buffer, store.page_buffer + 48), page) << c.what;
        store.page_dirty = 0;
        store.io_failed = 0;
        clearerr(store.current->insert_stream);
    }
    fclose(short_file);
}

TEST_P(PiecesTest, ReadPageAtSetsTheWindowFromABase) {
    open_by_hand(pattern(5000, 6));
    const uint64_t bases[] = {0, 1, 2952, 2953, 4999, 5000, 7000};
    for (uint64_t base : bases) {
        store.page_dirty = 1;  // dropped, never written
        EXPECT_TRUE(read_page_at(base)) << base;
        uint64_t expected_base = std::min<uint64_t>(base, 5000);
        EXPECT_EQ(store.current->page_base, expected_base) << base;
        EXPECT_EQ(store.page_length, std::min<uint64_t>(2048, 5000 - expected_base)) << base;
        EXPECT_EQ(store.page_dirty, 0) << base;
        expect_page_matches();
    }
    EXPECT_EQ(logical(), model);
}

TEST_P(PiecesTest, TransferPageAcrossPiecesAndEmptyPieces) {
    // Many short pieces with empty ones between them, over three pages of content.
    open_by_hand(pattern(5000, 3));
    for (uint64_t a = 4900; a > 100; a -= 347) {
        insert_at(a, pattern(a % 40 + 1, a));
        insert_at(a, pattern(7, a + 1));  // at the edge just made
    }
    ASSERT_TRUE(check_pieces());
    ASSERT_GT(piece_count(), 40);
    const uint64_t length = store.current->length;
    const uint64_t bases[] = {0, 1, 99, 100, 101, 2047, 2048, 3000, length - 2048};
    for (uint64_t base : bases) {
        store.current->page_base = base;
        store.page_length = 2048;
        store.io_failed = 0;
        EXPECT_TRUE(transfer_page(TRANSFER_READ));
        EXPECT_EQ(store.io_failed, 0);
        expect_page_matches();
        // Change every byte of the page, write it back, read it again from the pieces.
        for (uint64_t i = 0; i < store.page_length; ++i) {
            store.page_buffer[i] = static_cast<uint8_t>(store.page_buffer[i] ^ (i + base));
            model[base + i] = store.page_buffer[i];
        }
        EXPECT_TRUE(transfer_page(TRANSFER_WRITE));
        EXPECT_EQ(store.io_failed, 0);
        memset(store.page_buffer, 0, store.page_capacity);
        EXPECT_TRUE(transfer_page(TRANSFER_READ));
        expect_page_matches();
        EXPECT_EQ(logical(), model);
        EXPECT_TRUE(check_pieces());
    }
    // A short page ending exactly at the end of the file.
    store.current->page_base = length - 10;
    store.page_length = 10;
    EXPECT_TRUE(transfer_page(TRANSFER_READ));
    expect_page_matches();
}

TEST_P(PiecesTest, PlacePageRules) {
    // length 10000, page 2048: the last full window starts at 7952.
    open_by_hand(pattern(10000, 5));
    struct Case {
        PlaceDirection direction;
        uint64_t cursor;
        uint64_t top_line;
        uint64_t base;
    };
    const Case cases[] = {
        {PLACE_FORWARD, 0, 0, 0},
        {PLACE_FORWARD, 300, 18, 0},  // c - 300 only above 300
        {PLACE_FORWARD, 301, 18, 1},
        {PLACE_FORWARD, 1000, 62, 700},     // the cursor 300 bytes into the window
        {PLACE_FORWARD, 8250, 515, 7950},   // c + n = length + 298: not yet at the end
        {PLACE_FORWARD, 8251, 515, 7952},   // c + n = length + 299: snaps to the end
        {PLACE_FORWARD, 9999, 624, 7952},   // the last byte: the last window
        {PLACE_FORWARD, 10000, 625, 7952},  // the end-of-file position
        {PLACE_BACKWARD, 1748, 109, 0},     // c + 300 = n: still 0
        {PLACE_BACKWARD, 1749, 109, 1},     // the cursor 300 bytes before the window's end
        {PLACE_BACKWARD, 5000, 312, 3252},
        {PLACE_BACKWARD, 9999, 624, 7952},  // kept inside the file
        // The screen [T, E) stays inside the page.
        {PLACE_BACKWARD, 5008, 313, 3264},  // c + 300 - n = 3260 is below E - n = 3264
        {PLACE_FORWARD, 1903, 100, 1600},   // c - 300 = 1603 is past T = 1600
        {PLACE_FORWARD, 5000, 300, 4700},   // the ordinary choice already holds the screen
    };
    for (const Case& c : cases) {
        FileSlot* slot = store.current;
        slot->top_line = c.top_line;
        slot->cursor_row = static_cast<uint16_t>(c.cursor / 16 - c.top_line);
        slot->cursor_col = static_cast<uint16_t>(c.cursor % 16);
        ASSERT_EQ(cursor_address(), c.cursor);
        place_page(c.direction);
        EXPECT_EQ(slot->page_base, c.base)
            << (c.direction == PLACE_FORWARD ? "forward" : "backward") << " c=" << c.cursor
            << " top=" << c.top_line;
        EXPECT_EQ(store.page_length, 2048);
        expect_page_matches();
    }
}

TEST_P(PiecesTest, PlacePageHoldsAShortFileWhole) {
    open_by_hand(pattern(1000, 5));
    set_cursor(999);
    place_page(PLACE_FORWARD);
    EXPECT_EQ(store.current->page_base, 0u);
    EXPECT_EQ(store.page_length, 1000);
    expect_page_matches();
    set_cursor(500);
    place_page(PLACE_BACKWARD);
    EXPECT_EQ(store.current->page_base, 0u);
}

TEST_P(PiecesTest, RandomEditsThroughThePageBuffer) {
    for (uint64_t seed : {1u, 2u, 3u, 4u}) {
        store_reset();
        store.page_buffer = buffer.data();
        store.page_capacity = PAGE_CAPACITY_MIN;
        open_by_hand(pattern(6000, seed));
        std::mt19937 random(seed);
        auto below = [&random](uint64_t n) { return static_cast<uint64_t>(random() % n); };
        for (int step = 0; step < 400; ++step) {
            FileSlot* slot = store.current;
            uint64_t length = slot->length;
            uint64_t kind = below(length > 20000 ? 2 : 3);  // long files only shrink
            if (kind == 2 || (kind == 1 && length == 0)) {
                // insert, at a piece edge one time in four
                uint64_t address = below(length + 1);
                if (below(4) == 0) {
                    uint64_t edge = 0;
                    for (const Piece* p = slot->pieces; p != nullptr; p = p->next) {
                        edge += p->length;
                        if (below(3) == 0) {
                            break;
                        }
                    }
                    address = edge;
                }
                write_back();
                insert_at(address, pattern(1 + below(2500), seed * 1000 + step));
            } else if (kind == 1) {
                uint64_t address = below(length);
                uint64_t count = 1 + below(std::min<uint64_t>(length - address, 3000));
                write_back();
                erase_at(address, count);
            } else if (length > 0) {
                uint64_t address = below(length);
                for (uint64_t k = 0, n = 1 + below(20); k < n && address + k < length; ++k) {
                    overwrite(address + k * 37 % (length - address), static_cast<uint8_t>(step));
                }
            }
            if (kind != 0) {
                set_cursor(slot->length > 0 ? below(slot->length) : 0);
                place_page(PLACE_FORWARD);
            }
            ASSERT_TRUE(check_pieces()) << "seed " << seed << " step " << step;
            ASSERT_EQ(store.io_failed, 0) << "seed " << seed << " step " << step;
            expect_page_matches();
            write_back();
            ASSERT_EQ(logical(), model) << "seed " << seed << " step " << step;
        }
        // The whole file written out, through the page buffer and by the kernel.
        for (uint8_t fast : {uint8_t{0}, uint8_t{1}}) {
            store.fast_copy = fast;
            FILE* out = fopen("written.bin", "wb+");
            ASSERT_NE(out, nullptr);
            EXPECT_TRUE(write_pieces(out));
            ASSERT_EQ(fclose(out), 0);
            EXPECT_EQ(read_file("written.bin"), model) << "fast copy " << int(fast);
        }
    }
}

// Thousands of small insertions between the file's own bytes (their bytes scattered over the
// insert file), a few long ones among them and a copy of the content: the scans read the small
// pieces together, in reads that span many of them, as does a page read, and a save writes
// them a buffer at a time. Every window read and the saved file must be the model's bytes; a file
// cut short under the pieces and a full disk must fail the read and the save.
TEST_P(PiecesTest, ManySmallPiecesAreReadAndSavedTogether) {
    open_by_hand(pattern(600000, 21));
    std::mt19937 random(28);
    auto below = [&random](uint64_t n) { return static_cast<uint64_t>(random() % n); };
    for (int i = 0; i < 3000; ++i) {
        uint64_t length = store.current->length;
        uint64_t size = i % 700 == 0 ? 6000 : 1 + below(3);
        ASSERT_EQ(insert_at(below(length + 1), pattern(size, 100 + i)), REPLACE_DONE);
        if (i % 300 == 0) {
            erase_at(below(length - 10), 1 + below(9));
        }
    }
    ASSERT_EQ(store_replace(1000, 0, source_content(200000, 50000), nullptr), REPLACE_DONE);
    std::vector<uint8_t> copied(model.begin() + 200000, model.begin() + 250000);
    model.insert(model.begin() + 1000, copied.begin(), copied.end());
    ASSERT_TRUE(check_pieces());
    ASSERT_EQ(logical(), model);
    size_t pieces = 0;
    for (const Piece* p = store.current->pieces; p != nullptr; p = p->next) {
        ++pieces;
    }
    ASSERT_GT(pieces, 5000u);
    uint64_t length = store.current->length;
    ASSERT_EQ(length, model.size());

    std::vector<std::pair<uint64_t, uint64_t>> windows = {
        {0, length}, {0, 1}, {length - 1, 1}, {1, length - 2}, {300000, 0}};
    for (int i = 0; i < 60; ++i) {
        uint64_t at = below(length);
        windows.emplace_back(at, 1 + below(std::min<uint64_t>(length - at, 400000)));
    }
    for (const auto& [at, count] : windows) {
        std::vector<uint8_t> bytes(count);
        ASSERT_TRUE(read_content(at, bytes.data(), bytes.size())) << at << " " << count;
        ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), model.begin() + at))
            << at << " " << count;
    }
    EXPECT_EQ(store.io_failed, 0);
    // The pages over them, of the smallest and the largest buffer (the insert file's short
    // pieces read together too).
    for (uint16_t capacity : {PAGE_CAPACITY_MIN, PAGE_CAPACITY_MAX}) {
        store.page_capacity = capacity;
        for (int i = 0; i < 40; ++i) {
            set_cursor(below(length));
            place_page(PLACE_FORWARD);
            ASSERT_EQ(store.io_failed, 0);
            expect_page_matches();
        }
    }

    for (uint8_t fast : {uint8_t{0}, uint8_t{1}}) {
        store.fast_copy = fast;
        FILE* out = fopen("written.bin", "wb+");
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(write_pieces(out));
        ASSERT_EQ(fclose(out), 0);
        EXPECT_EQ(read_file("written.bin"), model) << "fast copy " << int(fast);
    }

    // A full disk part-way through the small pieces.
    store.fake_write_budget = 100000;
    FILE* out = fopen("written.bin", "wb+");
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(write_pieces(out));
    EXPECT_NE(store.io_failed & IO_WRITE_FAILED, 0);
    fclose(out);
    store.fake_write_budget = -1;
    store.io_failed = 0;

    // The edited file cut short by another program: its bytes are no longer there to read.
    ASSERT_EQ(truncate(store.current->name, 100000), 0);
    std::vector<uint8_t> bytes(length);
    EXPECT_FALSE(read_content(0, bytes.data(), bytes.size()));
    EXPECT_NE(store.io_failed & IO_READ_FAILED, 0);
}

TEST_P(PiecesTest, CopyRangeBothWaysIsByteIdentical) {
    std::vector<uint8_t> bytes = pattern(3 * 2048 + 77, 11);
    ASSERT_TRUE(write_file("source.bin", bytes));
    for (uint8_t fast : {uint8_t{0}, uint8_t{1}}) {
        store.fast_copy = fast;
        FILE* source = fopen("source.bin", "rb");
        FILE* target = fopen("target.bin", "wb+");
        ASSERT_NE(source, nullptr);
        ASSERT_NE(target, nullptr);
        // Read a little through stdio first, so that its buffers hold something.
        uint8_t probe[10];
        ASSERT_EQ(fread(probe, 1, sizeof probe, source), sizeof probe);
        ASSERT_EQ(fwrite("xyz", 1, 3, target), 3u);
        EXPECT_TRUE(copy_range(source, 5, target, 3, static_cast<uint64_t>(bytes.size() - 5)));
        // stdio sees what was copied.
        uint8_t check[4];
        ASSERT_TRUE(stream_read_at(target, 3, check, 4));
        EXPECT_EQ(memcmp(check, bytes.data() + 5, 4), 0);
        fclose(source);
        fclose(target);
        std::vector<uint8_t> expected = {'x', 'y', 'z'};
        expected.insert(expected.end(), bytes.begin() + 5, bytes.end());
        EXPECT_EQ(read_file("target.bin"), expected) << "fast copy " << int(fast);
    }
}

TEST_P(PiecesTest, CopyRangeSeesWhatStdioStillHolds) {
    std::vector<uint8_t> old_bytes = pattern(5000, 12);
    for (uint8_t fast : {uint8_t{0}, uint8_t{1}}) {
        store.fast_copy = fast;
        ASSERT_TRUE(write_file("source.bin", old_bytes));
        ASSERT_TRUE(write_file("target.bin", pattern(5000, 13)));
        FILE* source = fopen("source.bin", "rb+");
        FILE* target = fopen("target.bin", "rb+");
        ASSERT_NE(source, nullptr);
        ASSERT_NE(target, nullptr);
        // Writes still in the stdio buffers: new bytes in the source, stale ones in the
        // target where the copy goes.
        std::vector<uint8_t> expected = old_bytes;
        ASSERT_EQ(fwrite("NEW", 1, 3, source), 3u);
        memcpy(expected.data(), "NEW", 3);
        ASSERT_EQ(fseeko(target, 100, SEEK_SET), 0);
        ASSERT_EQ(fwrite("old", 1, 3, target), 3u);
        EXPECT_TRUE(copy_range(source, 0, target, 0, 5000));
        fclose(source);
        fclose(target);
        EXPECT_EQ(read_file("target.bin"), expected) << "fast copy " << int(fast);
    }
}

// Offsets that lie differently in a page (the bytes after a one-byte insertion) are copied
// through a buffer of a MiB instead of the kernel's copy: byte for byte, and every failure on
// the way (a read, a write, a full disk, a source cut short) fails the copy.
TEST_P(PiecesTest, AShiftedCopyIsByteIdenticalAndReportsEveryFailure) {
    constexpr size_t SIZE = (3u << 20) + 5;
    std::vector<uint8_t> bytes = pattern(SIZE, 12);
    ASSERT_TRUE(write_file("source.bin", bytes));
    struct Shift {
        uint64_t from;
        uint64_t to;
    };
    for (Shift shift : {Shift{1, 0}, Shift{0, 4097}, Shift{4095, 1}}) {
        FILE* source = fopen("source.bin", "rb");
        FILE* target = fopen("target.bin", "wb+");
        ASSERT_TRUE(copy_range(source, shift.from, target, shift.to, SIZE - shift.from));
        fclose(source);
        fclose(target);
        std::vector<uint8_t> got = read_file("target.bin");
        ASSERT_EQ(got.size(), shift.to + SIZE - shift.from);
        EXPECT_TRUE(std::equal(got.begin() + static_cast<long>(shift.to), got.end(),
                               bytes.begin() + static_cast<long>(shift.from)))
            << shift.from << " to " << shift.to;
    }
    struct Failure {
        const char* call;  // the call made to fail (its second one), or null
        int64_t budget;    // the bytes the disk takes, or -1
        uint64_t count;    // the bytes asked for
        uint8_t seen;      // the failure told
    };
    const Failure failures[] = {{"pread64", -1, SIZE - 1, IO_READ_FAILED},
                                {"pwrite64", -1, SIZE - 1, IO_WRITE_FAILED},
                                {nullptr, 1500000, SIZE - 1, IO_WRITE_FAILED},
                                {nullptr, -1, SIZE + 100, IO_READ_FAILED}};
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.call != nullptr ? f.call : "no call");
        FILE* source = fopen("source.bin", "rb");
        FILE* target = fopen("target.bin", "wb+");
        store.io_failed = 0;
        store.fake_write_budget = f.budget;
        if (f.call != nullptr) {
            fault_arm(FAULT_EIO, 2, false, f.call);
        }
        EXPECT_FALSE(copy_range(source, 1, target, 0, f.count));
        fault_disarm();
        store.fake_write_budget = -1;
        EXPECT_NE(store.io_failed & f.seen, 0);
        fclose(source);
        fclose(target);
    }
}

TEST_P(PiecesTest, CopyRangeReportsFailures) {
    ASSERT_TRUE(write_file("source.bin", pattern(5000, 2)));
    for (uint8_t fast : {uint8_t{0}, uint8_t{1}}) {
        store.fast_copy = fast;
        FILE* source = fopen("source.bin", "rb");
        FILE* target = fopen("target.bin", "wb+");
        // The source ends early.
        store.io_failed = 0;
        EXPECT_FALSE(copy_range(source, 0, target, 0, 6000));
        EXPECT_NE(store.io_failed & IO_READ_FAILED, 0);
        // The disk fills up.
        store.io_failed = 0;
        store.fake_write_budget = 3000;
        EXPECT_FALSE(copy_range(source, 0, target, 0, 5000));
        EXPECT_NE(store.io_failed & IO_WRITE_FAILED, 0);
        store.fake_write_budget = -1;
        // A target opened for reading only.
        store.io_failed = 0;
        FILE* read_only = fopen("source.bin", "rb");
        EXPECT_FALSE(copy_range(source, 0, read_only, 0, 100));
        EXPECT_NE(store.io_failed & IO_WRITE_FAILED, 0);
        fclose(read_only);
        fclose(source);
        fclose(target);
    }
}

TEST_P(PiecesTest, CheckPiecesFindsBrokenInvariants) {
    build_small_list();
    ASSERT_TRUE(check_pieces());
    FileSlot* slot = store.current;
    slot->length += 1;  // lengths no longer add up
    EXPECT_FALSE(check_pieces());
    slot->length -= 1;
    FILE* stranger = slot->pieces->stream;
    slot->pieces->stream = stdin;  // a stream that is not the slot's
    EXPECT_FALSE(check_pieces());
    slot->pieces->stream = stranger;
    slot->pieces->next->next->offset = 7;  // an insert piece past insert_end
    EXPECT_FALSE(check_pieces());
    slot->pieces->next->next->offset = 0;
    slot->page_base = 40;  // the page reaching past the end
    store.page_length = 9;
    EXPECT_FALSE(check_pieces());
    store.page_length = 8;
    EXPECT_TRUE(check_pieces());
}

INSTANTIATE_TEST_SUITE_P(Kinds, PiecesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& kind) {
                             return kind.param ? "WrittenBack" : "FileItself";
                         });

}  // namespace
