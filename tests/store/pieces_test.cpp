// The piece table and the page buffer against a plain byte vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "store/store.h"
#include "store_fixture.h"

namespace {

struct PiecesTest : StoreFixture {
    std::vector<uint8_t> work_bytes;
    std::vector<uint8_t> insert_bytes;

    // A small file of 48 bytes over seven pieces, three of them empty (at the head, in the
    // middle and at the tail):
    //   [w 0:0] [w 0:10] [i 0:5] [i 5:3] [i 8:0] [w 10:30] [w 40:0]
    void build_small_list() {
        FileSlot* slot = store.current;
        if (slot->work_stream == nullptr) {
            work_bytes = pattern(40, 7);
            insert_bytes = pattern(8, 9);
            open_by_hand(work_bytes);
            delete_list();
            ASSERT_EQ(stream_write_at(slot->insert_stream, 0, insert_bytes.data(), 8), 1);
            slot->insert_end = 8;
        }
        delete_list();
        struct Part {
            bool insert;
            uint32_t offset;
            uint32_t length;
        };
        const Part parts[] = {{false, 0, 0}, {false, 0, 10},  {true, 0, 5},  {true, 5, 3},
                              {true, 8, 0},  {false, 10, 30}, {false, 40, 0}};
        Piece** link = &slot->pieces;
        model.clear();
        for (const Part& part : parts) {
            Piece* p = new_piece();
            p->stream = part.insert ? slot->insert_stream : slot->work_stream;
            p->offset = part.offset;
            p->length = part.length;
            *link = p;
            link = &p->next;
            const std::vector<uint8_t>& from = part.insert ? insert_bytes : work_bytes;
            model.insert(model.end(), from.begin() + part.offset,
                         from.begin() + part.offset + part.length);
        }
        slot->length = static_cast<uint32_t>(model.size());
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
            transfer_page(TRANSFER_WRITE);
            store.page_dirty = 0;
        }
    }

    // Overwrites the byte at address through the page buffer, moving the page when the
    // address lies outside it.
    void overwrite(uint32_t address, uint8_t value) {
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

TEST_F(PiecesTest, FindPieceGivesTheEarlierPieceOnAnEdge) {
    build_small_list();
    const Piece* head = store.current->pieces;  // [w 0:0]
    const Piece* w10 = head->next;              // [w 0:10]
    const Piece* i5 = w10->next;                // [i 0:5]
    const Piece* i3 = i5->next;                 // [i 5:3]
    const Piece* w30 = i3->next->next;          // [w 10:30]
    struct Case {
        uint32_t address;
        const Piece* piece;
        uint32_t offset;
    };
    const Case cases[] = {
        {0, head, 0},                 // address 0: the head, even an empty one
        {1, w10, 1},  {10, w10, 10},  // an edge: the earlier piece at its end
        {11, i5, 1},  {15, i5, 5},
        {16, i3, 1},  {18, i3, 3},    // the empty piece after it is passed over
        {19, w30, 1}, {48, w30, 30},  // the end: the piece ending there, not the empty tail
    };
    for (const Case& c : cases) {
        uint32_t offset = 99;
        EXPECT_EQ(find_piece(c.address, &offset), c.piece) << "address " << c.address;
        EXPECT_EQ(offset, c.offset) << "address " << c.address;
    }
    uint32_t offset = 99;
    EXPECT_EQ(find_piece(49, &offset), nullptr);
    EXPECT_EQ(offset, 0u);
}

TEST_F(PiecesTest, SplitAtEveryAddress) {
    const uint32_t edges[] = {10, 15, 18};  // piece edges inside the file
    for (uint32_t address = 0; address <= 48; ++address) {
        build_small_list();
        uint32_t offset = 0;
        const Piece* holder = find_piece(address, &offset);
        uint32_t holder_length = holder->length;
        Piece* first = nullptr;
        Piece* second = nullptr;
        int result = split_at(address, &first, &second);
        int expected = address == 48 ? 0 : address == 0 ? 1 : 2;
        ASSERT_EQ(result, expected) << "address " << address;
        ASSERT_NE(first, nullptr);
        switch (result) {
            case 0:
                // Append: first ends at the end and the empty tail is gone.
                EXPECT_EQ(first->next, nullptr);
                EXPECT_EQ(first->length, 30u);
                EXPECT_EQ(second, nullptr);
                EXPECT_EQ(piece_count(), 6);
                break;
            case 1:
                EXPECT_EQ(first, store.current->pieces);
                EXPECT_EQ(second, nullptr);
                break;
            case 2:
                EXPECT_EQ(first->length, offset);
                ASSERT_NE(second, nullptr);
                EXPECT_EQ(first->next, second);
                EXPECT_EQ(second->length, holder_length - offset);
                EXPECT_EQ(second->stream, first->stream);
                EXPECT_EQ(second->offset, first->offset + offset);
                break;
        }
        // The list is whole right after the split, before anything is linked in.
        EXPECT_EQ(check_pieces(), 1) << "address " << address;
        EXPECT_EQ(logical(), model);
        for (uint32_t edge : edges) {
            if (address == edge) {
                EXPECT_EQ(second->length, 0u) << "edge " << edge << " leaves an empty piece";
            }
        }
        // Link a new piece the way the callers do and compare.
        free_pieces();
        build_small_list();
        insert_at(address, {0xA1, 0xA2, 0xA3});
        EXPECT_EQ(check_pieces(), 1) << "address " << address;
        EXPECT_EQ(logical(), model) << "address " << address;
    }
}

TEST_F(PiecesTest, SplitAtOfAnEmptyFileAppends) {
    open_by_hand({});
    Piece* first = nullptr;
    Piece* second = nullptr;
    EXPECT_EQ(split_at(0, &first, &second), 0);
    EXPECT_EQ(first, store.current->pieces);
    EXPECT_EQ(insert_at(0, {1, 2}), 0);
    EXPECT_EQ(check_pieces(), 1);
    EXPECT_EQ(logical(), model);
}

TEST_F(PiecesTest, CutRangeForEveryRange) {
    for (uint32_t address = 0; address < 48; ++address) {
        for (uint32_t count = 1; address + count <= 48; ++count) {
            build_small_list();
            int pieces_before = piece_count();
            Piece* first = nullptr;
            Piece* second = nullptr;
            ASSERT_EQ(cut_range(address, count, &first, &second), 1);
            ASSERT_NE(first, nullptr);
            ASSERT_NE(second, nullptr);
            // A deletion adds at most one piece.
            EXPECT_LE(piece_count(), pieces_before + 1);
            first->next = second;
            store.current->length -= count;
            store.page_length = static_cast<uint16_t>(store.current->length);
            model.erase(model.begin() + address, model.begin() + address + count);
            EXPECT_EQ(check_pieces(), 1) << address << "+" << count;
            ASSERT_EQ(logical(), model) << address << "+" << count;
        }
    }
}

TEST_F(PiecesTest, CutRangeEdgesLeaveEmptyPieces) {
    struct Case {
        uint32_t address;
        uint32_t count;
        uint32_t first_length;
        uint32_t second_length;
        int pieces_after;
    };
    const Case cases[] = {
        {2, 3, 2, 5, 8},     // inside [w 0:10]: divided, second new
        {10, 5, 10, 0, 7},   // exactly [i 0:5]: first keeps all of [w 0:10], second empty
        {2, 8, 2, 0, 8},     // ends at the end of [w 0:10]: second is that piece, now empty
        {12, 10, 2, 26, 5},  // over [i 0:5] tail, [i 5:3], the empty one, into [w 10:30]
        {0, 48, 0, 0, 3},    // everything: the empty head, then one empty piece, the tail
        {18, 30, 3, 0, 6},   // from an edge to the end: the empty piece between is freed
    };
    for (const Case& c : cases) {
        build_small_list();
        Piece* first = nullptr;
        Piece* second = nullptr;
        ASSERT_EQ(cut_range(c.address, c.count, &first, &second), 1);
        EXPECT_EQ(first->length, c.first_length) << c.address << "+" << c.count;
        EXPECT_EQ(second->length, c.second_length) << c.address << "+" << c.count;
        EXPECT_EQ(piece_count(), c.pieces_after) << c.address << "+" << c.count;
    }
}

TEST_F(PiecesTest, CutRangeRefusesARangePastTheEnd) {
    build_small_list();
    Piece* first = nullptr;
    Piece* second = nullptr;
    EXPECT_EQ(cut_range(40, 9, &first, &second), 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(check_pieces(), 1);
    EXPECT_EQ(logical(), model);
}

TEST_F(PiecesTest, TransferPageAcrossPiecesAndEmptyPieces) {
    // Many short pieces with empty ones between them, over three pages of content.
    open_by_hand(pattern(5000, 3));
    for (uint32_t a = 4900; a > 100; a -= 347) {
        insert_at(a, pattern(a % 40 + 1, a));
        insert_at(a, pattern(7, a + 1));  // at the edge just made: leaves an empty piece
    }
    ASSERT_EQ(check_pieces(), 1);
    ASSERT_GT(piece_count(), 40);
    const uint32_t length = store.current->length;
    const uint32_t bases[] = {0, 1, 99, 100, 101, 2047, 2048, 3000, length - 2048};
    for (uint32_t base : bases) {
        store.current->page_base = base;
        store.page_length = 2048;
        store.io_failed = 0;
        transfer_page(TRANSFER_READ);
        EXPECT_EQ(store.io_failed, 0);
        expect_page_matches();
        // Change every byte of the page, write it back, read it again from the pieces.
        for (uint32_t i = 0; i < store.page_length; ++i) {
            store.page_buffer[i] = static_cast<uint8_t>(store.page_buffer[i] ^ (i + base));
            model[base + i] = store.page_buffer[i];
        }
        transfer_page(TRANSFER_WRITE);
        EXPECT_EQ(store.io_failed, 0);
        memset(store.page_buffer, 0, store.page_capacity);
        transfer_page(TRANSFER_READ);
        expect_page_matches();
        EXPECT_EQ(logical(), model);
        EXPECT_EQ(check_pieces(), 1);
    }
    // A short page ending exactly at the end of the file.
    store.current->page_base = length - 10;
    store.page_length = 10;
    transfer_page(TRANSFER_READ);
    expect_page_matches();
}

TEST_F(PiecesTest, PlacePageRules) {
    // length 10000, page 2048: the last full window starts at 7952.
    open_by_hand(pattern(10000, 5));
    struct Case {
        PlaceDirection direction;
        uint32_t cursor;
        uint32_t top_line;
        uint32_t base;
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

TEST_F(PiecesTest, PlacePageHoldsAShortFileWhole) {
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

TEST_F(PiecesTest, RandomEditsThroughThePageBuffer) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        store_reset();
        store.page_buffer = buffer.data();
        store.page_capacity = PAGE_CAPACITY_MIN;
        open_by_hand(pattern(6000, seed));
        std::mt19937 random(seed);
        auto below = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
        for (int step = 0; step < 400; ++step) {
            FileSlot* slot = store.current;
            uint32_t length = slot->length;
            uint32_t kind = below(length > 20000 ? 2 : 3);  // long files only shrink
            if (kind == 2 || (kind == 1 && length == 0)) {
                // insert, at a piece edge one time in four
                uint32_t address = below(length + 1);
                if (below(4) == 0) {
                    uint32_t edge = 0;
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
                uint32_t address = below(length);
                uint32_t count = 1 + below(std::min<uint32_t>(length - address, 3000));
                write_back();
                erase_at(address, count);
            } else if (length > 0) {
                uint32_t address = below(length);
                for (uint32_t k = 0, n = 1 + below(20); k < n && address + k < length; ++k) {
                    overwrite(address + k * 37 % (length - address), static_cast<uint8_t>(step));
                }
            }
            if (kind != 0) {
                set_cursor(slot->length > 0 ? below(slot->length) : 0);
                place_page(PLACE_FORWARD);
            }
            ASSERT_EQ(check_pieces(), 1) << "seed " << seed << " step " << step;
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
            EXPECT_EQ(write_pieces(out), 1);
            ASSERT_EQ(fclose(out), 0);
            EXPECT_EQ(read_file("written.bin"), model) << "fast copy " << int(fast);
        }
    }
}

TEST_F(PiecesTest, CopyRangeBothWaysIsByteIdentical) {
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
        EXPECT_EQ(copy_range(source, 5, target, 3, static_cast<uint32_t>(bytes.size() - 5)), 1);
        // stdio sees what was copied.
        uint8_t check[4];
        ASSERT_EQ(stream_read_at(target, 3, check, 4), 1);
        EXPECT_EQ(memcmp(check, bytes.data() + 5, 4), 0);
        fclose(source);
        fclose(target);
        std::vector<uint8_t> expected = {'x', 'y', 'z'};
        expected.insert(expected.end(), bytes.begin() + 5, bytes.end());
        EXPECT_EQ(read_file("target.bin"), expected) << "fast copy " << int(fast);
    }
}

TEST_F(PiecesTest, CopyRangeSeesWhatStdioStillHolds) {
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
        EXPECT_EQ(copy_range(source, 0, target, 0, 5000), 1);
        fclose(source);
        fclose(target);
        EXPECT_EQ(read_file("target.bin"), expected) << "fast copy " << int(fast);
    }
}

TEST_F(PiecesTest, CopyRangeReportsFailures) {
    ASSERT_TRUE(write_file("source.bin", pattern(5000, 2)));
    for (uint8_t fast : {uint8_t{0}, uint8_t{1}}) {
        store.fast_copy = fast;
        FILE* source = fopen("source.bin", "rb");
        FILE* target = fopen("target.bin", "wb+");
        // The source ends early.
        store.io_failed = 0;
        EXPECT_EQ(copy_range(source, 0, target, 0, 6000), 0);
        EXPECT_NE(store.io_failed & IO_READ_FAILED, 0);
        // The disk fills up.
        store.io_failed = 0;
        store.fake_write_budget = 3000;
        EXPECT_EQ(copy_range(source, 0, target, 0, 5000), 0);
        EXPECT_NE(store.io_failed & IO_WRITE_FAILED, 0);
        store.fake_write_budget = -1;
        // A target opened for reading only.
        store.io_failed = 0;
        FILE* read_only = fopen("source.bin", "rb");
        EXPECT_EQ(copy_range(source, 0, read_only, 0, 100), 0);
        EXPECT_NE(store.io_failed & IO_WRITE_FAILED, 0);
        fclose(read_only);
        fclose(source);
        fclose(target);
    }
}

TEST_F(PiecesTest, CheckPiecesFindsBrokenInvariants) {
    build_small_list();
    ASSERT_EQ(check_pieces(), 1);
    FileSlot* slot = store.current;
    slot->length += 1;  // lengths no longer add up
    EXPECT_EQ(check_pieces(), 0);
    slot->length -= 1;
    FILE* stranger = slot->pieces->stream;
    slot->pieces->stream = stdin;  // a stream that is not the slot's
    EXPECT_EQ(check_pieces(), 0);
    slot->pieces->stream = stranger;
    slot->pieces->next->next->offset = 7;  // an insert piece past insert_end
    EXPECT_EQ(check_pieces(), 0);
    slot->pieces->next->next->offset = 0;
    slot->page_base = 40;  // the page reaching past the end
    store.page_length = 9;
    EXPECT_EQ(check_pieces(), 0);
    store.page_length = 8;
    EXPECT_EQ(check_pieces(), 1);
}

}  // namespace
