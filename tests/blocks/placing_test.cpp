// The commands that place bytes at the cursor (Ins, Alt-C, Alt-I, Alt-R), in insert and in
// replace mode, at address 0, inside a piece, on a piece boundary, near and on the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "app/app.h"
#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "platform/platform.h"
#include "view/view.h"

namespace {

// Runs the four commands that place bytes at the cursor and compares the editor's state with a
// plain byte vector given the same edit. The parameterised test crosses command, mode and address:
// run_command queues the keys a prompt will read, calls the command and returns the bytes it
// should place, and the test then deletes the resulting block to show that it covers exactly those
// bytes. The fixed tests after it take overlap, cut-off, unsaved typing, lack of disk space,
// failing writes, addresses past 32 bits and empty or missing input. They share the global store
// and platform, so a loop over several cases resets both before each load.
enum Command { CMD_INS, CMD_COPY, CMD_EMPTY, CMD_READ };

const char* command_name(Command c) {
    switch (c) {
        case CMD_INS:
            return "Ins";
        case CMD_COPY:
            return "Alt-C";
        case CMD_EMPTY:
            return "Alt-I";
        case CMD_READ:
            return "Alt-R";
    }
    // The switch returns for each of the four enumerators; this line only gives a result for a
    // value outside them.
    return "?";
}

// 5000 is not a multiple of 16, so the last line of the unedited file is a partial one.
constexpr uint64_t FILE_LENGTH = 5000;
constexpr uint64_t BOUNDARY = 2500;
// The address 1000 used by all_cases lies inside this block, so Alt-C is also run with the cursor
// within its own source.
constexpr uint64_t COPY_START = 800;  // the Alt-C source block [800, 1500)
constexpr uint64_t COPY_LENGTH = 700;
constexpr uint64_t EMPTY_LENGTH = 777;

// Fills the pocket as a deletion would have.
void fill_pocket(const Bytes& bytes) {
    // An ASSERT in a helper returns from the helper only, so the calling test runs on after a
    // failure here. The stream is rewritten from offset 0 without being cut, which makes
    // pocket_length the only measure of how many bytes count; it is set last, once the bytes are
    // flushed.
    ASSERT_EQ(fseeko(store.pocket_stream, 0, SEEK_SET), 0);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), store.pocket_stream), bytes.size());
    ASSERT_EQ(fflush(store.pocket_stream), 0);
    store.pocket_length = bytes.size();
}

// Prepares the command's source and runs it; returns the bytes it places (before any cut).
Bytes run_command(Command cmd, const Bytes& content) {
    // Keys for a prompt are queued before the command is called, because the command reads them
    // while it runs. Queue them later and the prompt would find none.
    switch (cmd) {
        case CMD_INS: {
            Bytes pocket = ramp(600, 5);
            fill_pocket(pocket);
            insert_pocket();
            return pocket;
        }
        case CMD_COPY:
            set_fixed_block(COPY_START, COPY_LENGTH);
            copy_block();
            // Taken from the content as it was before the command. With the cursor at 1000 in
            // replace mode the command overwrites part of its own source, and the old bytes are
            // still the ones expected.
            return Bytes(content.begin() + COPY_START, content.begin() + COPY_START + COPY_LENGTH);
        case CMD_EMPTY:
            push_text(std::to_string(EMPTY_LENGTH));
            push_keys({KEY_ENTER});
            insert_empty_block();
            return Bytes(EMPTY_LENGTH, 0);
        case CMD_READ: {
            Bytes in = ramp(900, 9);
            // EXPECT and not ASSERT: GoogleTest's fatal assertions return without a value and so
            // compile only in functions returning void.
            EXPECT_TRUE(write_file("in.bin", in));
            push_text("in.bin");
            push_keys({KEY_ENTER});
            read_block_from_file();
            return in;
        }
    }
    return {};
}

// One combination to test: the command, insert (true) or replace (false) mode, and the cursor
// address, which may equal the file length.
struct PlaceCase {
    Command cmd;
    bool insert;
    uint64_t at;
};

class PlacingTest : public EditorTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlacingTest, PlacesTheBytesAndLeavesThemAsTheFixedBlock) {
    const PlaceCase& pc = GetParam();
    Bytes content = ramp(FILE_LENGTH);
    ASSERT_TRUE(start_with(content));
    // Makes 2500 a border between two pieces, so that the case at BOUNDARY meets a piece edge and
    // the case at 1000 falls inside a piece.
    split_pieces_at(BOUNDARY);
    set_insert_mode(pc.insert);
    move_cursor_to(pc.at);
    // Read after the setup and before the command, since the checks below compare growth against
    // these values and not absolute numbers.
    uint64_t insert_end = store.current->insert_end;
    uint64_t beeps = platform.beeps;
    // A copy, not a pointer: the command changes the current block in place, and the old phase is
    // needed afterwards.
    BlockState before = *store.current_block;

    Bytes placed = run_command(pc.cmd, content);
    ASSERT_TRUE(check_pieces());
    EXPECT_EQ(platform.keys_exhausted, 0);

    if (!pc.insert && pc.at == FILE_LENGTH) {
        // Nothing to overwrite on the end-of-file position: a beep and no prompt.
        EXPECT_EQ(platform.beeps, beeps + 1);
        EXPECT_EQ(logical_content(), content);
        // No prompt was shown: the keys queued for it are still waiting.
        EXPECT_EQ(bios_key_ready(), pc.cmd == CMD_EMPTY || pc.cmd == CMD_READ);
        while (bios_key_ready()) {
            key_read();
        }
        // Alt-C is left out because run_command itself fixed a block for it, so the phase has
        // changed even though nothing was placed.
        if (pc.cmd != CMD_COPY) {
            EXPECT_EQ(store.current_block->phase, before.phase);
        }
        return;
    }
    Bytes want = content;
    uint64_t n = placed.size();
    if (pc.insert) {
        want.insert(want.begin() + pc.at, placed.begin(), placed.end());
    } else {
        // Replace mode never lengthens the file. At 4990 only 10 bytes remain, so n falls from 600
        // to 10 for Ins; at 1000 all 600 fit. From here on n is the count really placed.
        n = std::min<uint64_t>(n, FILE_LENGTH - pc.at);
        std::copy(placed.begin(), placed.begin() + n, want.begin() + pc.at);
    }
    EXPECT_EQ(platform.beeps, beeps);
    EXPECT_EQ(logical_content(), want);
    EXPECT_EQ(store.current->length, want.size());
    // The end-of-file position needs a cell as well, hence the + 1. Ins in insert mode gives 5600
    // bytes, which fill 350 lines exactly, and (5600 + 16) / 16 = 351 adds the line that holds
    // only the end.
    EXPECT_EQ(store.current->line_count, (want.size() + 1 + 15) / 16);
    // Replacing uses the insert file just as inserting does: the new bytes are added there, in
    // both modes, and the edited file's own bytes are not written over.
    EXPECT_EQ(store.current->insert_end, insert_end + n);
    EXPECT_NE(store.current->flags & FLAG_MODIFIED, 0);
    EXPECT_EQ(cursor_address(), pc.at);
    const BlockState* b = store.current_block;
    EXPECT_EQ(b->phase, BLOCK_FIXED);
    EXPECT_EQ(b->start, pc.at);
    EXPECT_EQ(b->length, n);
    if (pc.cmd == CMD_INS) {
        EXPECT_EQ(store.pocket_length, 600u);  // Ins leaves the pocket as it was
    }
    // The placed bytes are the block: Del takes exactly them out again.
    push_keys({KEY_ENTER});
    ASSERT_EQ(confirm_delete_block(), ANSWER_YES);
    delete_block();
    ASSERT_TRUE(check_pieces());
    // After an insert this brings back the original content. After a replace the overwritten bytes
    // do not return, so the file ends up n bytes shorter than it began: 4990 bytes for the case at
    // 4990.
    want.erase(want.begin() + pc.at, want.begin() + pc.at + n);
    EXPECT_EQ(logical_content(), want);
    // Del refills the pocket, so even after Ins its length is now n, for example 10 and no longer
    // 600.
    EXPECT_EQ(store.pocket_length, n);
    Bytes pocket = pocket_content();
    EXPECT_EQ(pocket, Bytes(placed.begin(), placed.begin() + n));
}

// Four commands, two modes and five addresses give 40 cases. FILE_LENGTH - 10 leaves less room
// than the shortest source of 600 bytes, so replace mode is cut there for each command.
std::vector<PlaceCase> all_cases() {
    std::vector<PlaceCase> cases;
    for (Command cmd : {CMD_INS, CMD_COPY, CMD_EMPTY, CMD_READ}) {
        for (bool insert : {true, false}) {
            for (uint64_t at :
                 {uint64_t{0}, uint64_t{1000}, BOUNDARY, FILE_LENGTH - 10, FILE_LENGTH}) {
                cases.push_back({cmd, insert, at});
            }
        }
    }
    return cases;
}

// A case's name in the test's name ("AltC_insert_at_1000"); also how GoogleTest shows it.
std::string place_case_name(const PlaceCase& c) {
    std::string name = command_name(c.cmd);
    // GoogleTest accepts only letters, digits and underscores in a parameter name, so "Alt-C" has
    // to become "AltC".
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    name += c.insert ? "_insert_at_" : "_replace_at_";
    name += std::to_string(c.at);
    return name;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlaceCase; otherwise a failing case is shown as raw bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << place_case_name(c);
}

std::string case_name(const ::testing::TestParamInfo<PlaceCase>& info) {
    return place_case_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Commands, PlacingTest, ::testing::ValuesIn(all_cases()), case_name);

using PlaceFailureTest = EditorTest;

// The source is [50, 150) and the cursor 70. In replace mode the target [70, 170) overlaps it: a
// copy in small forward steps would put byte 50 at 70 and later read it back as the source for 90,
// where the old byte 70 belongs.
TEST_F(PlaceFailureTest, CopyWithTheCursorInsideTheBlockCopiesTheOldBytes) {
    Bytes content = ramp(200);
    ASSERT_TRUE(start_with(content));
    for (bool insert : {true, false}) {
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
        ASSERT_TRUE(start_with(content));
        set_insert_mode(insert);
        set_fixed_block(50, 100);
        move_cursor_to(70);
        copy_block();
        Bytes want = content;
        Bytes block(content.begin() + 50, content.begin() + 150);
        if (insert) {
            want.insert(want.begin() + 70, block.begin(), block.end());
        } else {
            std::copy(block.begin(), block.end(), want.begin() + 70);
        }
        EXPECT_EQ(logical_content(), want) << insert;
        EXPECT_EQ(store.current_block->start, 70u);
        EXPECT_EQ(store.current_block->length, 100u);
    }
}

TEST_F(PlaceFailureTest, ReplaceCutsTheBlockAtTheEnd) {
    // A 100-byte block, the cursor 30 bytes before the end: those 30 bytes are overwritten
    // with the block's first 30.
    Bytes content = ramp(400);
    ASSERT_TRUE(start_with(content));
    set_insert_mode(false);
    set_fixed_block(0, 100);
    move_cursor_to(370);
    copy_block();
    Bytes want = content;
    std::copy(content.begin(), content.begin() + 30, want.begin() + 370);
    EXPECT_EQ(logical_content(), want);
    // The block left behind is what was placed, [370, 400), not the 100 bytes asked for.
    EXPECT_EQ(store.current_block->length, 30u);
    EXPECT_EQ(store.current->length, 400u);
}

TEST_F(PlaceFailureTest, TypedBytesAreKeptBeforeTheCopy) {
    Bytes content = ramp(300);
    ASSERT_TRUE(start_with(content));
    move_cursor_to(10);
    type_key('a');
    type_key('b');
    // The two keys are the hex digits of one byte, 0xAB at address 10, which at this point is
    // still a change in the page buffer. Address 10 is inside the block copied below, so the
    // change must appear twice, at 10 and at 110.
    ASSERT_EQ(store.page_dirty, 1);
    content[10] = 0xAB;
    set_fixed_block(0, 20);
    move_cursor_to(100);
    copy_block();
    Bytes want = content;
    want.insert(want.begin() + 100, content.begin(), content.begin() + 20);
    EXPECT_EQ(logical_content(), want);
}

TEST_F(PlaceFailureTest, NoDiskSpaceChangesNothing) {
    Bytes content = ramp(3000);
    for (Command cmd : {CMD_INS, CMD_COPY, CMD_EMPTY, CMD_READ}) {
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
        ASSERT_TRUE(start_with(content));
        move_cursor_to(100);
        // Set only after the load, so that the command alone meets the full disk.
        platform.fake_disk_free = 0;
        // No ".bak" to offer and the edited file is never offered: no question, only a key
        // for the error box. A prompt's own keys come first.
        if (cmd == CMD_EMPTY) {
            push_text("16");
            push_keys({KEY_ENTER});
        } else if (cmd == CMD_READ) {
            ASSERT_TRUE(write_file("in.bin", ramp(50)));
            push_text("in.bin");
            push_keys({KEY_ENTER});
        }
        if (cmd != CMD_EMPTY) {
            push_keys({KEY_ENTER});  // (zeros need no room: no error box)
        }
        if (cmd == CMD_INS) {
            fill_pocket(ramp(40));
            insert_pocket();
        } else if (cmd == CMD_COPY) {
            set_fixed_block(0, 40);
            copy_block();
        } else if (cmd == CMD_EMPTY) {
            insert_empty_block();
        } else {
            read_block_from_file();
        }
        if (cmd == CMD_EMPTY) {
            // Zeros need no room: they are a hole at the end of the insert file.
            Bytes expected = content;
            expected.insert(expected.begin() + 100, 16, 0);
            EXPECT_EQ(logical_content(), expected);
            EXPECT_TRUE(check_pieces());
            EXPECT_FALSE(bios_key_ready());
            EXPECT_EQ(platform.keys_exhausted, 0);
            continue;
        }
        EXPECT_EQ(logical_content(), content) << command_name(cmd);
        EXPECT_TRUE(check_pieces());
        // An empty queue and keys_exhausted at 0 belong together: the first shows that no queued
        // key was left over, the second that the command asked for no more than were queued.
        EXPECT_FALSE(bios_key_ready()) << command_name(cmd);
        EXPECT_EQ(platform.keys_exhausted, 0) << command_name(cmd);
        EXPECT_EQ(store.current->flags & FLAG_MODIFIED, 0) << command_name(cmd);
    }
}

TEST_F(PlaceFailureTest, FailedWriteChangesNothing) {
    Bytes content = ramp(6000);
    // Alt-I is missing here because its zeros take no room, as the test above shows, so a write
    // limit would not make it fail.
    for (Command cmd : {CMD_INS, CMD_COPY, CMD_READ}) {
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
        ASSERT_TRUE(start_with(content));
        move_cursor_to(100);
        int before = piece_count();
        uint64_t length = store.current->length;
        if (cmd == CMD_COPY) {
            set_fixed_block(1000, 4000);
        }
        // The sources are 3000 or 4000 bytes long, so 100 bytes let the copy start and then break
        // off midway. That tests the undoing of a part-done copy, not a refusal beforehand.
        store.fake_write_budget = 100;  // the disk fills up during the copy
        if (cmd == CMD_INS) {
            fill_pocket(ramp(3000, 2));
            store.fake_write_budget = 100;
            push_keys({KEY_ENTER});  // the error box
            insert_pocket();
        } else if (cmd == CMD_COPY) {
            push_keys({KEY_ENTER});
            copy_block();
        } else {
            ASSERT_TRUE(write_file("in.bin", ramp(3000, 4)));
            push_text("in.bin");
            // The first Enter ends the file name, the second closes the error box.
            push_keys({KEY_ENTER, KEY_ENTER});
            read_block_from_file();
        }
        // Lifts the limit; the copy at the end of the loop needs to write again.
        store.fake_write_budget = -1;
        EXPECT_EQ(logical_content(), content) << command_name(cmd);
        EXPECT_EQ(piece_count(), before) << command_name(cmd);
        EXPECT_EQ(store.current->length, length);
        EXPECT_TRUE(check_pieces());
        EXPECT_FALSE(bios_key_ready()) << command_name(cmd);
        EXPECT_EQ(platform.keys_exhausted, 0) << command_name(cmd);
        // The failure must not stay recorded, or the following command could be taken for a failed
        // one too.
        EXPECT_EQ(store.io_failed, 0);
        // The editor goes on working: the same command succeeds afterwards.
        move_cursor_to(0);
        set_fixed_block(0, 10);
        copy_block();
        Bytes want = content;
        want.insert(want.begin(), content.begin(), content.begin() + 10);
        EXPECT_EQ(logical_content(), want) << command_name(cmd);
    }
}

TEST_F(PlaceFailureTest, GrowingAcross4GiBKeepsEveryByte) {
    // A sparse file just below 4 GiB, opened with little room (the load asks for none); an
    // empty block inserted at its end takes it past 2^32 with every address intact.
    const uint64_t big = 0xFFFFFFFEull - 8;
    ASSERT_TRUE(write_file("big.bin", {}));
    // Extending the empty file this way leaves a hole, so the test needs hardly any disk; where
    // the file system refuses, it is skipped.
    if (truncate("big.bin", static_cast<off_t>(big)) != 0) {
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    }
    platform.fake_disk_free = 1000;
    // The startup steps are done by hand because the file already exists at its full size and must
    // not be built in memory. The buffer, the pocket file, the slot's name and its source are all
    // in place before load_file is called.
    display_init();
    resume_screen(false);
    cursor_hide();
    setup_screen();
    snprintf(app.name_buffer, sizeof app.name_buffer, "big.bin");
    FILE* source = open_by_name(app.name_buffer, "rb+");
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(alloc_page_buffer());
    ASSERT_TRUE(create_pocket_file());
    store.page_capacity = 2048;
    select_current_slot();
    memcpy(store.current->name, app.name_buffer, sizeof store.current->name);
    store.current->source = source;
    ASSERT_TRUE(load_file());
    reset_view();
    show_loaded_file();
    ASSERT_EQ(store.current->length, big);
    move_cursor_to(big);
    platform.fake_disk_free = 1000;
    push_text("16");
    push_keys({KEY_ENTER});
    insert_empty_block();
    EXPECT_EQ(store.current->length, big + 16);
    EXPECT_EQ(store.current->line_count, (big + 16) / 16 + 1);
    EXPECT_EQ(store.current->insert_end, 16u);
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_TRUE(check_pieces());
    // The last byte lies past 2^32, and so does the page that holds it.
    ASSERT_TRUE(read_page_at(big + 16 - 100));
    EXPECT_GT(store.current->page_base, 0xFFFFFFFFull - 100);
    EXPECT_EQ(store.page_length, 100u);
}

TEST_F(PlaceFailureTest, EmptyOrZeroLengthDoesNothing) {
    Bytes content = ramp(100);
    ASSERT_TRUE(start_with(content));
    // Three ways to give no length: Esc, a typed 0, and Enter with nothing typed. None may touch
    // the insert file or leave a block.
    push_keys({KEY_ESC});
    insert_empty_block();
    push_text("0");
    push_keys({KEY_ENTER});
    insert_empty_block();
    push_keys({KEY_ENTER});
    insert_empty_block();
    EXPECT_EQ(logical_content(), content);
    EXPECT_EQ(store.current->insert_end, 0u);
    EXPECT_EQ(store.current_block->phase, BLOCK_NONE);
    EXPECT_EQ(platform.keys_exhausted, 0);
}

TEST_F(PlaceFailureTest, ReadingAnEmptyFileLeavesAnEmptyFixedBlock) {
    Bytes content = ramp(100);
    ASSERT_TRUE(start_with(content));
    ASSERT_TRUE(write_file("empty.bin", {}));
    move_cursor_to(40);
    for (bool insert : {true, false}) {
        set_insert_mode(insert);
        push_text("empty.bin");
        push_keys({KEY_ENTER});
        read_block_from_file();
        EXPECT_EQ(logical_content(), content);
        // Unlike a cancelled prompt, a successful read of zero bytes still replaces the block: it
        // becomes fixed at the cursor with length 0, in both modes.
        EXPECT_EQ(store.current_block->phase, BLOCK_FIXED);
        EXPECT_EQ(store.current_block->start, 40u);
        EXPECT_EQ(store.current_block->length, 0u);
        EXPECT_TRUE(check_pieces());
    }
    // Del of an empty block has nothing to take: it beeps.
    uint64_t beeps = platform.beeps;
    // No key is queued for this call, and keys_exhausted is still 0 below, so the refusal comes
    // before any question is asked.
    EXPECT_EQ(confirm_delete_block(), ANSWER_ESC);
    EXPECT_EQ(platform.beeps, beeps + 1);
    EXPECT_EQ(platform.keys_exhausted, 0);
}

TEST_F(PlaceFailureTest, ReadingAMissingFileShowsNotFound) {
    Bytes content = ramp(100);
    ASSERT_TRUE(start_with(content));
    push_text("nothing.bin");
    // One Enter ends the name and one closes the message. The block stays BLOCK_NONE, which tells
    // a missing file from an empty one.
    push_keys({KEY_ENTER, KEY_ENTER});
    read_block_from_file();
    EXPECT_EQ(logical_content(), content);
    EXPECT_EQ(store.current_block->phase, BLOCK_NONE);
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
}

}  // namespace
