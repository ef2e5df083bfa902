// Shared set-up of the store tests: a fresh temporary directory as the current directory,
// the store reset with a 2048-byte page so that every page edge is crossed, and helpers that
// keep a plain byte vector as the model of the file's logical content.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/scratch.h"
#include "store/store.h"

// A plain vector is the model; the slot is opened by hand on a working copy holding it.
struct StoreFixture : ScratchTest {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(PAGE_CAPACITY_MAX);
    std::vector<uint8_t> model;

    void SetUp() override {
        ScratchTest::SetUp();
        store_reset();
        store.page_buffer = buffer.data();
        store.page_capacity = PAGE_CAPACITY_MIN;
    }

    void TearDown() override {
        store_reset();
        store.page_buffer = nullptr;
        store_reset();
        ScratchTest::TearDown();
    }

    // Opens the current slot without the load's dialogue: a working copy holding bytes, an
    // empty insert file, one piece.
    void open_by_hand(const std::vector<uint8_t>& bytes) {
        FileSlot* slot = store.current;
        choose_free_name(slot->work_template);
        choose_free_name(slot->insert_template);
        FILE* work = create_temp_file(slot->work_template);
        FILE* insert = create_temp_file(slot->insert_template);
        ASSERT_NE(work, nullptr);
        ASSERT_NE(insert, nullptr);
        if (!bytes.empty()) {
            ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), work), bytes.size());
        }
        ASSERT_EQ(fflush(work), 0);
        slot->state = SLOT_WORK_COPY;
        slot->work_name = slot->work_template;
        slot->work_stream = work;
        slot->insert_stream = insert;
        slot->insert_end = 0;
        Piece* piece = new_piece();
        piece->stream = work;
        piece->length = static_cast<uint32_t>(bytes.size());
        slot->pieces = piece;
        slot->length = piece->length;
        slot->page_base = 0;
        store.page_length = static_cast<uint16_t>(
            bytes.size() < store.page_capacity ? bytes.size() : store.page_capacity);
        model = bytes;
    }

    // Appends bytes to the insert file and gives a piece over them (not yet linked).
    Piece* append_insert(const std::vector<uint8_t>& bytes) {
        FileSlot* slot = store.current;
        EXPECT_EQ(
            stream_write_at(slot->insert_stream, slot->insert_end, bytes.data(), bytes.size()), 1);
        Piece* piece = new_piece();
        piece->stream = slot->insert_stream;
        piece->offset = slot->insert_end;
        piece->length = static_cast<uint32_t>(bytes.size());
        slot->insert_end += piece->length;
        return piece;
    }

    // Inserts bytes at address the way the block commands do; returns split_at's result.
    int insert_at(uint32_t address, const std::vector<uint8_t>& bytes) {
        FileSlot* slot = store.current;
        Piece* added = append_insert(bytes);
        Piece* first = nullptr;
        Piece* second = nullptr;
        int result = split_at(address, &first, &second);
        switch (result) {
            case 0:
                EXPECT_EQ(first->next, nullptr);
                first->next = added;
                added->next = nullptr;
                break;
            case 1:
                added->next = slot->pieces;
                slot->pieces = added;
                break;
            case 2:
                EXPECT_EQ(first->next, second);
                first->next = added;
                added->next = second;
                break;
            default:
                ADD_FAILURE() << "split_at gave " << result;
                free(added);
                return result;
        }
        slot->length += added->length;
        model.insert(model.begin() + address, bytes.begin(), bytes.end());
        return result;
    }

    // Deletes [address, address + count) the way the block commands do.
    void erase_at(uint32_t address, uint32_t count) {
        Piece* first = nullptr;
        Piece* second = nullptr;
        ASSERT_EQ(cut_range(address, count, &first, &second), 1);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->next, second);
        first->next = second;
        store.current->length -= count;
        model.erase(model.begin() + address, model.begin() + address + count);
    }

    // The logical content, read piece by piece (independently of write_pieces).
    std::vector<uint8_t> logical() {
        std::vector<uint8_t> bytes;
        for (const Piece* p = store.current->pieces; p != nullptr; p = p->next) {
            std::vector<uint8_t> part(p->length);
            EXPECT_EQ(stream_read_at(p->stream, p->offset, part.data(), part.size()), 1);
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        return bytes;
    }

    // Puts the cursor on address with that line at the top of the screen.
    static void set_cursor(uint32_t address) {
        FileSlot* slot = store.current;
        slot->top_line = address / 16;
        slot->cursor_row = 0;
        slot->cursor_col = static_cast<uint16_t>(address % 16);
    }
};
