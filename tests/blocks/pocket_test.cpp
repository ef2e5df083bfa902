// The pocket names where the deleted bytes lie (the edited file, the insert file) instead of
// copying them, and still keeps the bytes it took whatever happens to those files afterwards:
// the deletion taken back and typed over, saves (beside the file and into the file itself),
// the file closed and another loaded, another program writing the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "app/app.h"
#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "platform/platform.h"
#include "store/history.h"
#include "store/store.h"
#include "view/view.h"

namespace {

using PocketTest = EditorTest;

constexpr uint64_t FILE_LENGTH = 20000;
constexpr uint64_t BLOCK_START = 4000;
constexpr uint64_t BLOCK_LENGTH = 8000;

uint64_t disk_bytes(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

// Changes every byte of the pages over [start, start + count) and writes them back: into the
// working copy over the edited file's bytes, into the insert file over inserted ones.
void type_over(uint64_t start, uint64_t count) {
    for (uint64_t a = start; a < start + count; a += 1000) {
        move_cursor_to(a);
        for (uint32_t i = 0; i < store.page_length; ++i) {
            store.page_buffer[i] ^= 0x5A;
        }
        mark_page_dirty(0, store.page_length);
        ASSERT_TRUE(transfer_page(TRANSFER_WRITE));
    }
}

// Del with " Да " at the question.
void delete_now() {
    push_keys({KEY_ENTER});
    ASSERT_EQ(confirm_delete_block(), ANSWER_YES);
    delete_block();
}

enum Event : uint8_t {
    UNDONE_AND_TYPED_OVER,  // Ctrl-Z brings the block back; every byte of it is typed over
    SAVED,                  // a save beside the file (the old one becomes the ".bak")
    SAVED_INTO_THE_FILE,    // the file has a second link: the save writes into it
    SAVED_IN_PLACE,         // no room for a new file: the changes go into the file itself,
                            // and the insert file is cut afterwards
    CLOSED_AND_OTHER_LOADED,
    UNDONE_TYPED_AND_SAVED,
};

struct EventCase {
    const char* name;
    Event event;
};

class PocketEventTest : public EditorTest, public ::testing::WithParamInterface<EventCase> {};

// A block over the three places its bytes can lie: the edited file's own bytes, bytes written
// back over them (in the working copy) and inserted bytes (in the insert file). Del names the
// first and the last and copies only the written-back ones; after the event the pocket still
// gives the bytes it took, and Ins places them.
TEST_P(PocketEventTest, ThePocketKeepsTheBytesItTook) {
    const EventCase& c = GetParam();
    const Bytes content = ramp(static_cast<size_t>(FILE_LENGTH));
    ASSERT_TRUE(write_file("data.bin", content));
    if (c.event == SAVED_INTO_THE_FILE) {
        ASSERT_EQ(link("data.bin", "second-link"), 0);
    }
    platform.fake_disk_free = int64_t{1} << 40;
    ASSERT_TRUE(start_with_file("data.bin"));
    set_insert_mode(true);
    type_over(5000, 100);  // written back
    const Bytes inserted = pattern(3000, 7);
    ASSERT_EQ(
        history_replace(9000, 3000, source_memory(inserted.data(), inserted.size()), HISTORY_STEP),
        REPLACE_DONE);
    Bytes before = logical_content();
    const Bytes taken(before.begin() + BLOCK_START, before.begin() + BLOCK_START + BLOCK_LENGTH);

    set_fixed_block(BLOCK_START, BLOCK_LENGTH);
    delete_now();
    ASSERT_EQ(store.pocket_length, BLOCK_LENGTH);
    EXPECT_TRUE(pocket_names_files());
    EXPECT_EQ(pocket_content(), taken);
    // Only the written-back page went into the pocket file.
    EXPECT_LE(disk_bytes(store.pocket_name), 16384u);

    uint64_t address = 0;
    switch (c.event) {
        case UNDONE_AND_TYPED_OVER:
        case UNDONE_TYPED_AND_SAVED:
            ASSERT_EQ(history_undo(&address), HISTORY_DONE);
            type_over(BLOCK_START, BLOCK_LENGTH);
            move_cursor_to(0);
            ASSERT_NE(logical_content(), before);
            if (c.event == UNDONE_TYPED_AND_SAVED) {
                ASSERT_EQ(save_file(), SAVE_DONE);
            }
            break;
        case SAVED:
        case SAVED_INTO_THE_FILE:
            ASSERT_EQ(save_file(), SAVE_DONE);
            EXPECT_EQ(read_file("data.bin"), logical_content());
            break;
        case SAVED_IN_PLACE: {
            platform.fake_disk_free = 1000;
            push_keys({KEY_RIGHT, KEY_ENTER});  // " Нет " to keeping the source file
            Bytes saved = logical_content();
            ASSERT_EQ(save_file(), SAVE_DONE_HISTORY_ENDS);
            EXPECT_EQ(read_file("data.bin"), saved);
            EXPECT_EQ(store.current->insert_end, 0u);
            platform.fake_disk_free = int64_t{1} << 40;
            break;
        }
        case CLOSED_AND_OTHER_LOADED:
            ASSERT_TRUE(close_file(false));
            ASSERT_TRUE(load("other.bin", "the other file"));
            break;
    }
    EXPECT_EQ(pocket_content(), taken) << c.name;
    if (c.event == SAVED_INTO_THE_FILE || c.event == SAVED_IN_PLACE) {
        // The bytes in the edited file were copied out before it was written, and so were the
        // inserted ones (a save into the file may reuse the insert file).
        struct stat st {};
        ASSERT_EQ(stat(store.pocket_name, &st), 0);
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), BLOCK_LENGTH);
    }

    // Ins at the start places the bytes taken.
    Bytes now = logical_content();
    move_cursor_to(0);
    insert_pocket();
    now.insert(now.begin(), taken.begin(), taken.end());
    EXPECT_EQ(logical_content(), now) << c.name;
    EXPECT_TRUE(check_pieces());
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Events, PocketEventTest,
    ::testing::Values(EventCase{"undone and typed over", UNDONE_AND_TYPED_OVER},
                      EventCase{"saved", SAVED},
                      EventCase{"saved into the file", SAVED_INTO_THE_FILE},
                      EventCase{"saved in place", SAVED_IN_PLACE},
                      EventCase{"closed, other loaded", CLOSED_AND_OTHER_LOADED},
                      EventCase{"undone, typed over, saved", UNDONE_TYPED_AND_SAVED}),
    [](const ::testing::TestParamInfo<EventCase>& param_info) {
        std::string s;
        for (const char* p = param_info.param.name; *p != 0; ++p) {
            if (isalnum(static_cast<unsigned char>(*p))) {
                s += *p;
            }
        }
        return s;
    });

// After the file was closed another program writes into it: the pocket gives no other bytes
// than it took. Ins reports a read error, changes nothing and leaves the pocket empty.
TEST_F(PocketTest, AFileChangedByAnotherProgramIsAReadError) {
    const Bytes content = ramp(static_cast<size_t>(FILE_LENGTH));
    platform.fake_disk_free = int64_t{1} << 40;
    ASSERT_TRUE(start_with(content));
    set_insert_mode(true);
    set_fixed_block(BLOCK_START, BLOCK_LENGTH);
    delete_now();
    ASSERT_EQ(store.pocket_length, BLOCK_LENGTH);
    ASSERT_TRUE(close_file(false));
    ASSERT_TRUE(load("other.bin", "the other file"));
    int fd = open("data.bin", O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "XYZ", 3, BLOCK_START + 10), 3);
    close(fd);
    uint8_t byte = 0;
    EXPECT_FALSE(pocket_read(0, &byte, 1));
    store.io_failed = 0;

    const Bytes now = logical_content();
    move_cursor_to(0);
    push_keys({KEY_ENTER});  // the error box
    insert_pocket();
    EXPECT_EQ(logical_content(), now);
    EXPECT_TRUE(check_pieces());
    EXPECT_EQ(store.pocket_length, 0u);
    EXPECT_FALSE(pocket_names_files());
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
}

// A deletion of a large block of the edited file's bytes costs no disk: the pocket file stays
// empty, and Del, Ins and the save give the model's bytes.
TEST_F(PocketTest, ABigBlockOfTheFilesBytesIsNamedNotCopied) {
    const Bytes content = pattern(24 << 20, 3);
    platform.fake_disk_free = 64 * 1024;  // less than the block
    ASSERT_TRUE(start_with(content));
    set_insert_mode(true);
    set_fixed_block(1000, 20 << 20);
    delete_now();
    ASSERT_EQ(store.pocket_length, uint64_t{20} << 20);
    EXPECT_EQ(disk_bytes(store.pocket_name), 0u);
    Bytes model = content;
    Bytes taken(model.begin() + 1000, model.begin() + 1000 + (20 << 20));
    model.erase(model.begin() + 1000, model.begin() + 1000 + (20 << 20));
    EXPECT_EQ(pocket_content(), taken);
    // Ins copies (the pieces of a file never share its bytes), so it needs the room.
    platform.fake_disk_free = int64_t{1} << 40;
    move_cursor_to(500);
    insert_pocket();
    model.insert(model.begin() + 500, taken.begin(), taken.end());
    EXPECT_TRUE(logical_content() == model);
    ASSERT_TRUE(close_file(true));
    EXPECT_TRUE(read_file("data.bin") == model);
    EXPECT_FALSE(bios_key_ready());
}

}  // namespace
