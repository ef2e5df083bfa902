// Shared set-up of the store tests: a fresh temporary directory as the current directory,
// the store reset with a 2048-byte page so that every page edge is crossed, and helpers that
// keep a plain byte vector as the model of the file's logical content.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/scratch.h"
#include "platform/platform.h"
#include "store/internal.h"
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
        platform.fake_disk_free = int64_t{1} << 40;  // growing changes check the free space
    }

    void TearDown() override {
        store_reset();
        store.page_buffer = nullptr;
        store_reset();
        ScratchTest::TearDown();
    }

    // How open_by_hand lays the bytes out: all in the edited file itself, or (written_back)
    // every other 700-byte stripe as a page write-back leaves it: the file holds other bytes
    // there and the working copy the real ones, in a written range.
    bool written_back = false;

    // Opens the current slot without the load's dialogue: the edited file (the slot's name,
    // else "edited.bin") holding bytes under one piece, an empty working copy and insert file.
    void open_by_hand(const std::vector<uint8_t>& bytes) {
        FileSlot* slot = store.current;
        if (slot->name[0] == 0) {
            snprintf(slot->name, sizeof slot->name, "%s/edited.bin", dir.c_str());
        }
        std::vector<uint8_t> on_disk = bytes;
        constexpr size_t STRIPE = 700;
        if (written_back) {
            for (size_t at = STRIPE; at < on_disk.size(); at += 2 * STRIPE) {
                for (size_t i = at; i < at + STRIPE && i < on_disk.size(); ++i) {
                    on_disk[i] = static_cast<uint8_t>(~on_disk[i]);
                }
            }
        }
        ASSERT_TRUE(write_file(slot->name, on_disk));
        choose_free_name(slot->work_template);
        choose_free_name(slot->insert_template);
        FILE* work = create_temp_file(slot->work_template);
        FILE* insert = create_temp_file(slot->insert_template);
        FILE* file = fopen(slot->name, "rb");
        ASSERT_NE(work, nullptr);
        ASSERT_NE(insert, nullptr);
        ASSERT_NE(file, nullptr);
        slot->state = SLOT_WORK_COPY;
        slot->work_name = slot->work_template;
        slot->work_stream = work;
        slot->file_stream = file;
        ASSERT_EQ(take_stamp(fileno(file), &slot->stamp), 1);
        remember_name_identity(slot);
        slot->insert_stream = insert;
        slot->insert_end = 0;
        if (written_back) {
            for (size_t at = STRIPE; at < bytes.size(); at += 2 * STRIPE) {
                size_t n = std::min(STRIPE, bytes.size() - at);
                ASSERT_EQ(pwrite(fileno(work), bytes.data() + at, n, static_cast<off_t>(at)),
                          static_cast<ssize_t>(n));
                ASSERT_EQ(add_written_range(at, at + n), 1);
            }
        }
        Piece* piece = new_piece();
        piece->stream = file;
        piece->length = static_cast<uint64_t>(bytes.size());
        slot->pieces = piece;
        slot->length = piece->length;
        slot->page_base = 0;
        store.page_length = static_cast<uint16_t>(
            bytes.size() < store.page_capacity ? bytes.size() : store.page_capacity);
        model = bytes;
    }

    // Inserts bytes at address through the store, and into the model.
    ReplaceResult insert_at(uint64_t address, const std::vector<uint8_t>& bytes) {
        return replace_at(address, 0, bytes);
    }

    // Deletes [address, address + count) through the store, and from the model.
    void erase_at(uint64_t address, uint64_t count) {
        ASSERT_EQ(replace_at(address, count, {}), REPLACE_DONE);
    }

    // Replaces [address, address + count) by bytes through the store, and in the model; the
    // page is read again around address, as the commands do after a change. The change is
    // made as if the disk had room: tests with little room set it for what they check next.
    ReplaceResult replace_at(uint64_t address, uint64_t count, const std::vector<uint8_t>& bytes,
                             Change* record = nullptr) {
        int64_t disk_free = platform.fake_disk_free;
        platform.fake_disk_free = int64_t{1} << 40;
        ReplaceResult result =
            store_replace(address, count,
                          source_memory(bytes.data(), static_cast<uint64_t>(bytes.size())), record);
        platform.fake_disk_free = disk_free;
        if (result == REPLACE_DONE) {
            model.erase(model.begin() + address, model.begin() + address + count);
            model.insert(model.begin() + address, bytes.begin(), bytes.end());
            if (store.page_length == 0) {
                set_cursor(address < store.current->length ? address : 0);
                place_page(PLACE_FORWARD);
            }
        }
        return result;
    }

    // The logical content, read piece by piece (independently of write_pieces).
    std::vector<uint8_t> logical() {
        std::vector<uint8_t> bytes;
        for (const Piece* p = store.current->pieces; p != nullptr; p = p->next) {
            std::vector<uint8_t> part(p->length);
            EXPECT_EQ(read_piece_bytes(p->stream, p->offset, part.data(), part.size()), 1);
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        return bytes;
    }

    // Puts the cursor on address with that line at the top of the screen.
    static void set_cursor(uint64_t address) {
        FileSlot* slot = store.current;
        slot->top_line = address / 16;
        slot->cursor_row = 0;
        slot->cursor_col = static_cast<uint16_t>(address % 16);
    }

    // Names of the entries of the test's directory (or of its subdirectory sub) that begin
    // with prefix.
    std::vector<std::string> entries(const std::string& prefix, const std::string& sub = "") const {
        std::vector<std::string> names;
        DIR* d = opendir(sub.empty() ? dir.c_str() : (dir + "/" + sub).c_str());
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.compare(0, prefix.size(), prefix) == 0) {
                names.push_back(n);
            }
        }
        closedir(d);
        return names;
    }

    static bool exists(const std::string& p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0;
    }

    static mode_t mode_of(const std::string& p) {
        struct stat st;
        EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }

    // Some changes of every kind: an insertion, a deletion, and overwrites left dirty in the
    // page (close_file must write them back).
    void make_changes() {
        insert_at(store.current->length / 2, pattern(3000, 77));
        erase_at(10, 100);
        set_cursor(0);
        place_page(PLACE_FORWARD);
        for (uint64_t i = 0; i < 20 && i < store.page_length; ++i) {
            store.page_buffer[i] = static_cast<uint8_t>(0xF0 + i);
            model[store.current->page_base + i] = store.page_buffer[i];
        }
        store.page_dirty = 1;
        store.current->flags |= FLAG_MODIFIED;
    }

    std::string path(const std::string& name) const {
        return dir + "/" + name;
    }

    // Names the file in the current slot and opens it as the start-up does; then loads it.
    // The model of the content is read only when asked: a huge sparse file is checked by
    // its pages, not by a copy of it in memory.
    int load(const std::string& name, bool read_model = true) {
        FileSlot* slot = store.current;
        std::string full = path(name);
        snprintf(slot->name, sizeof slot->name, "%s", full.c_str());
        slot->source = fopen(full.c_str(), "rb");
        EXPECT_NE(slot->source, nullptr) << name;
        int result = load_file();
        if (result == 1) {
            // What the callers do next: the view at the start, the first page read.
            if (read_model) {
                model = read_file(full);
            }
            set_cursor(0);
            place_page(PLACE_FORWARD);
        }
        return result;
    }
};
