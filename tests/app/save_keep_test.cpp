// Saving without leaving (save_file, Ctrl-S): the file is written as leaving writes it and the
// editing goes on. The undo history survives the save (the pieces go on reading the old
// version, kept by the ".bak"), saving at any point of the history writes the content there,
// the ".bak" stays the file as loaded, the save's questions come as at leaving, a save into
// the file itself without room for the old version ends the history, and the journal follows.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "blocks/blocks.h"
#include "common/screen.h"
#include "common_editor/editor.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "store/history.h"
#include "store/internal.h"
#include "store/journal.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"

namespace {

// The ways a save reaches the name: a new file renamed over it, or the content written into
// the file itself because another name links it (the old content then goes into a ".bak"
// copy first).
enum SaveWayCase { WAY_RENAME, WAY_INTO_LINKED_FILE };

struct SaveKeepTest : EditorTest, ::testing::WithParamInterface<SaveWayCase> {
    // Types a byte (two hex digits) at address, as the user does.
    static void type_byte_at(uint64_t address, char high, char low) {
        move_cursor_to(address);
        type_key(high);
        type_key(low);
    }

    static ino_t inode_of(const char* name) {
        struct stat st;
        return stat(name, &st) == 0 ? st.st_ino : 0;
    }

    // Undoes (or redoes) count steps; each must act.
    static void turn(bool undo, int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(undo ? undo_command() : redo_command()) << (undo ? "undo " : "redo ") << i;
        }
    }

    static void expect_keys_used() {
        EXPECT_FALSE(bios_key_ready()) << "a question that should have come did not";
        EXPECT_EQ(platform.keys_exhausted, 0) << "a question that should not have come did";
    }
};

TEST_P(SaveKeepTest, SavesTwiceAndUndoesAcrossBothSaves) {
    const bool linked = GetParam() == WAY_INTO_LINKED_FILE;
    const Bytes original = pattern(6000, 3);
    ASSERT_TRUE(start_with(original));
    if (linked) {
        ASSERT_EQ(link("data.bin", "other.bin"), 0);
    }
    ino_t loaded_inode = inode_of("data.bin");

    // Two steps: a typed byte, a block deleted into the pocket (the pieces move).
    type_byte_at(10, '4', '1');
    fix_block(100, 50);
    delete_block();
    const Bytes first = logical_content();
    ASSERT_EQ(first.size(), original.size() - 50);
    uint64_t cursor = cursor_address();

    EXPECT_EQ(save_file(), SAVE_DONE);
    expect_keys_used();
    EXPECT_EQ(read_file("data.bin"), first);
    EXPECT_EQ(read_file("data.bak"), original);
    if (linked) {
        EXPECT_EQ(read_file("other.bin"), first);  // the other name sees the save
        EXPECT_EQ(inode_of("data.bin"), loaded_inode);
    }
    // The old bytes are read from the ".bak" itself: its link (the loaded file), or the copy.
    struct stat read_now;
    ASSERT_EQ(fstat(fileno(store.current->file_stream), &read_now), 0);
    EXPECT_EQ(read_now.st_ino, inode_of("data.bak"));
    EXPECT_EQ(read_now.st_ino == loaded_inode, !linked);
    // Editing goes on where it was: the cursor, the pocket, the content; unmodified.
    EXPECT_FALSE(unsaved_changes());
    EXPECT_EQ(cursor_address(), cursor);
    EXPECT_EQ(store.pocket_length, 50u);
    EXPECT_EQ(logical_content(), first);
    EXPECT_TRUE(check_pieces());

    // Two more steps, the second save.
    type_byte_at(5000, '7', 'e');
    move_cursor_to(3000);
    insert_pocket();
    const Bytes second = logical_content();
    ASSERT_EQ(second.size(), first.size() + 50);
    EXPECT_TRUE(unsaved_changes());
    EXPECT_EQ(save_file(), SAVE_DONE);
    expect_keys_used();
    EXPECT_EQ(read_file("data.bin"), second);
    EXPECT_EQ(read_file("data.bak"), original);  // later saves leave the ".bak"
    if (linked) {
        EXPECT_EQ(read_file("other.bin"), second);
    }

    // Back across both saves: modified again on the way, the file as loaded at the start.
    turn(true, 2);
    EXPECT_EQ(logical_content(), first);
    EXPECT_TRUE(unsaved_changes());
    turn(true, 2);
    EXPECT_EQ(logical_content(), original);
    EXPECT_TRUE(unsaved_changes());
    EXPECT_FALSE(undo_command());
    // Forward to the last save's point: unmodified there.
    turn(false, 4);
    EXPECT_EQ(logical_content(), second);
    EXPECT_FALSE(unsaved_changes());

    // A save at an earlier point writes the content there; that point is the saved one now.
    turn(true, 2);
    EXPECT_EQ(save_file(), SAVE_DONE);
    EXPECT_EQ(read_file("data.bin"), first);
    EXPECT_EQ(read_file("data.bak"), original);
    turn(false, 2);
    EXPECT_TRUE(unsaved_changes());
    turn(true, 2);
    EXPECT_FALSE(unsaved_changes());

    // Leaving after a save with nothing changed since: the file stays as saved.
    EXPECT_TRUE(close_file(false));
    EXPECT_EQ(read_file("data.bin"), first);
    EXPECT_EQ(read_file("data.bak"), original);
    EXPECT_EQ(temp_file_count(), 1);  // the pocket, removed at the end of the run
}

// After a first save the pieces read the old version; a later save that writes into the file
// under the name (no room for a new file, or other names linking it) and fails part-way has
// changed that file itself. The next save must take what it left for its own, not for another
// program's change: no question comes, and the content goes to the disk whole.
TEST_P(SaveKeepTest, ASaveThatFailedPartWayIntoTheFileIsNoOutsideChangeAtTheNext) {
    const bool linked = GetParam() == WAY_INTO_LINKED_FILE;
    const Bytes original = pattern(6000, 17);
    ASSERT_TRUE(start_with(original));
    if (linked) {
        ASSERT_EQ(link("data.bin", "other.bin"), 0);
    }
    type_byte_at(10, '4', '1');
    fix_block(100, 50);
    copy_block();  // the content grows, so a write stopped past the old end changes the size
    ASSERT_EQ(save_file(), SAVE_DONE);
    const Bytes first = logical_content();

    type_byte_at(20, '4', '2');
    move_cursor_to(3000);
    copy_block();
    const Bytes second = logical_content();
    ASSERT_EQ(second.size(), first.size() + 50);
    if (!linked) {
        // No room for a new file: " Нет " to keeping the source writes into the file itself.
        platform.fake_disk_free = 100;
        push_keys({KEY_RIGHT, KEY_ENTER});
    }
    in_file_write_failure_at = static_cast<int64_t>(first.size()) + 10;
    push_keys({KEY_ENTER});  // "Ошибка записи на диск !"
    EXPECT_EQ(save_file(), SAVE_NOT_DONE);
    in_file_write_failure_at = -1;
    platform.fake_disk_free = int64_t{1} << 40;
    expect_keys_used();
    ASSERT_EQ(read_file("data.bin").size(), first.size() + 10);  // it did stop part-way
    EXPECT_TRUE(unsaved_changes());
    EXPECT_EQ(logical_content(), second);

    // With the disk working again the save goes through without a question.
    EXPECT_EQ(save_file(), SAVE_DONE);
    expect_keys_used();
    EXPECT_EQ(read_file("data.bin"), second);
    EXPECT_EQ(read_file("data.bak"), original);
    if (linked) {
        EXPECT_EQ(read_file("other.bin"), second);
    }
    // A change by another program after it is still told at the save after that.
    type_byte_at(30, '4', '3');
    FILE* f = fopen("data.bin", "ab");
    ASSERT_NE(f, nullptr);
    fputs("xy", f);
    fclose(f);
    push_keys({KEY_ESC});  // "changed by another program": Esc keeps it
    EXPECT_EQ(save_file(), SAVE_NOT_DONE);
    expect_keys_used();
    EXPECT_EQ(read_file("data.bin").size(), second.size() + 2);
    while (undo_command()) {
    }
    EXPECT_EQ(logical_content(), original);
}

INSTANTIATE_TEST_SUITE_P(Ways, SaveKeepTest, ::testing::Values(WAY_RENAME, WAY_INTO_LINKED_FILE));

using SaveKeepEdgeTest = SaveKeepTest;

TEST_F(SaveKeepEdgeTest, WithNothingChangedNothingIsWritten) {
    const Bytes original = pattern(3000, 5);
    ASSERT_TRUE(start_with(original));
    struct stat before;
    ASSERT_EQ(stat("data.bin", &before), 0);
    EXPECT_EQ(save_file(), SAVE_NOTHING_CHANGED);
    // A change taken back leaves nothing to save either.
    type_byte_at(20, '0', '0');
    ASSERT_TRUE(undo_command());
    EXPECT_EQ(save_file(), SAVE_NOTHING_CHANGED);
    expect_keys_used();
    struct stat after;
    ASSERT_EQ(stat("data.bin", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_FALSE(path_exists("data.bak"));
    EXPECT_EQ(read_file("data.bin"), original);
}

TEST_F(SaveKeepEdgeTest, ASaveIntoTheFileWithoutAKeptVersionEndsTheHistory) {
    const Bytes original = pattern(9000, 7);
    ASSERT_TRUE(start_with(original));
    ino_t loaded_inode = inode_of("data.bin");
    type_byte_at(10, '4', '1');
    fix_block(200, 100);
    delete_block();  // the tail of the file moves toward the start
    const Bytes saved = logical_content();
    // No room for a second file: " Нет " to keeping the source writes into the file itself.
    platform.fake_disk_free = 100;
    push_keys({KEY_RIGHT, KEY_ENTER});
    EXPECT_EQ(save_file(), SAVE_DONE_HISTORY_ENDS);
    expect_keys_used();
    platform.fake_disk_free = int64_t{1} << 40;
    EXPECT_EQ(read_file("data.bin"), saved);
    EXPECT_EQ(inode_of("data.bin"), loaded_inode);
    EXPECT_FALSE(path_exists("data.bak"));
    EXPECT_FALSE(unsaved_changes());
    EXPECT_FALSE(undo_command());  // the steps before are gone with the old bytes
    EXPECT_EQ(logical_content(), saved);
    EXPECT_TRUE(check_pieces());

    // The editing goes on from the file as it is now; the next save keeps that as ".bak".
    type_byte_at(4000, 'f', 'f');
    const Bytes later = logical_content();
    EXPECT_EQ(save_file(), SAVE_DONE);
    EXPECT_EQ(read_file("data.bin"), later);
    EXPECT_EQ(read_file("data.bak"), saved);
    ASSERT_TRUE(undo_command());
    EXPECT_EQ(logical_content(), saved);
    EXPECT_TRUE(unsaved_changes());
}

// The fault hook's observer for the test below: the first sync after the rename of the new file
// over "data.bin" (the sync of its folder) is made to fail.
bool renamed_over_data = false;
void fail_the_sync_after_the_rename(int64_t number, const char* call, const char* path) {
    size_t n = strlen(path);
    if (strcmp(call, "renameat") == 0 && n >= 8 && strcmp(path + n - 8, "data.bin") == 0) {
        renamed_over_data = true;
    } else if (renamed_over_data && strcmp(call, "fsync") == 0) {
        renamed_over_data = false;
        fault_hook.fail_at = number;
    }
}

// A save whose new file took the name but whose folder could not be synced is a failed save (a
// crash may still bring the old file back), yet the file under the name is its own: the next
// save asks nothing, writes normally and keeps the ".bak" of the file as loaded.
TEST_F(SaveKeepEdgeTest, AFailedFolderSyncAfterTheRenameLeavesTheNextSaveNormal) {
    const Bytes original = pattern(3000, 21);
    ASSERT_TRUE(start_with(original));
    type_byte_at(10, '4', '1');
    const Bytes first = logical_content();
    fault_observer = fail_the_sync_after_the_rename;
    fault_arm(FAULT_EIO, 0);
    push_keys({KEY_ENTER});  // "Ошибка записи на диск !"
    EXPECT_EQ(save_file(), SAVE_NOT_DONE);
    fault_disarm();
    fault_observer = nullptr;
    ASSERT_STREQ(fault_hook.failed_call, "fsync");
    expect_keys_used();
    EXPECT_EQ(read_file("data.bin"), first);
    EXPECT_EQ(read_file("data.bak"), original);
    EXPECT_TRUE(unsaved_changes());

    type_byte_at(20, '4', '2');
    const Bytes second = logical_content();
    EXPECT_EQ(save_file(), SAVE_DONE);  // no "Файл подменён !", no "changed" question
    expect_keys_used();
    EXPECT_EQ(read_file("data.bin"), second);
    EXPECT_EQ(read_file("data.bak"), original);
    EXPECT_FALSE(unsaved_changes());
    while (undo_command()) {
    }
    EXPECT_EQ(logical_content(), original);
}

TEST_F(SaveKeepEdgeTest, TheFreeSpaceDialogueDoesNotOfferTheBackupThatUndoReads) {
    const Bytes original = pattern(6000, 13);
    ASSERT_TRUE(start_with(original));
    type_byte_at(10, '4', '1');
    ASSERT_EQ(save_file(), SAVE_DONE);
    type_byte_at(20, '4', '2');
    // No room for the new file: deleting the ".bak" would free nothing (its bytes stay held
    // for undo), so only "Сохpанять исходный файл ?" comes; Esc gives up, and the error box
    // "Мало места на диске !" takes the second key.
    platform.fake_disk_free = 100;
    push_keys({KEY_ESC, KEY_ENTER});
    EXPECT_EQ(save_file(), SAVE_NOT_DONE);
    expect_keys_used();
    platform.fake_disk_free = int64_t{1} << 40;
    EXPECT_EQ(read_file("data.bak"), original);
    while (undo_command()) {
    }
    EXPECT_EQ(logical_content(), original);
}

TEST_F(SaveKeepEdgeTest, AFileChangedOnDiskAfterASaveIsAskedAboutAtTheNext) {
    const Bytes original = pattern(3000, 9);
    ASSERT_TRUE(start_with(original));
    type_byte_at(10, '4', '1');
    ASSERT_EQ(save_file(), SAVE_DONE);
    const Bytes first = logical_content();
    // Another program writes into the saved file; the pieces read the old version.
    FILE* f = fopen("data.bin", "ab");
    ASSERT_NE(f, nullptr);
    fputc('x', f);
    fclose(f);
    push_keys({KEY_ENTER});  // told at the next page read, as before any save
    type_byte_at(20, '4', '2');
    const Bytes second = logical_content();
    push_keys({KEY_ESC});  // "changed by another program": Esc keeps it
    EXPECT_EQ(save_file(), SAVE_NOT_DONE);
    expect_keys_used();
    EXPECT_EQ(read_file("data.bin").size(), first.size() + 1);
    EXPECT_TRUE(unsaved_changes());
    // Asked again at the next try; " Да " overwrites it. The ".bak" stays the file as loaded.
    push_keys({KEY_LEFT, KEY_ENTER});
    EXPECT_EQ(save_file(), SAVE_DONE);
    expect_keys_used();
    EXPECT_EQ(read_file("data.bin"), second);
    EXPECT_EQ(read_file("data.bak"), original);
    // A file renamed over the name is another file: the save asks before it replaces it.
    ASSERT_TRUE(write_file("new", {1, 2, 3}));
    ASSERT_EQ(rename("new", "data.bin"), 0);
    push_keys({KEY_ENTER});  // told at the next page read
    type_byte_at(30, '4', '3');
    push_keys({KEY_ESC});
    EXPECT_EQ(save_file(), SAVE_NOT_DONE);
    expect_keys_used();
    EXPECT_EQ(read_file("data.bin"), (Bytes{1, 2, 3}));
    EXPECT_EQ(read_file("data.bak"), original);
    while (undo_command()) {
    }
    EXPECT_EQ(logical_content(), original);
}

TEST_F(SaveKeepEdgeTest, TheJournalGoesWithTheSaveAndFollowsTheContentAfterIt) {
    const Bytes original = pattern(6000, 11);
    ASSERT_TRUE(start_with(original));
    type_byte_at(10, '4', '1');
    fix_block(100, 20);
    copy_block();
    ASSERT_TRUE(journal_update());
    std::string before = journal_file();
    ASSERT_NE(before, "");
    EXPECT_EQ(save_file(), SAVE_DONE);
    // Nothing is unsaved: no journal offers a stale content at the next start.
    EXPECT_STREQ(journal_file(), "");
    EXPECT_FALSE(path_exists(before));

    // After more changes the journal names the saved file and reads the old version that
    // the pieces read as the ".bak", with the changes since the load and since the save.
    type_byte_at(4000, '7', 'e');
    ASSERT_TRUE(journal_update());
    JournalInfo info;
    ASSERT_TRUE(journal_read(journal_file(), &info));
    ASSERT_TRUE(info.complete);
    EXPECT_EQ(info.edited_ino, inode_of("data.bin"));
    EXPECT_EQ(info.streams[JOURNAL_STREAM_FILE].kind, JOURNAL_KIND_BACKUP);
    EXPECT_EQ(info.streams[JOURNAL_STREAM_FILE].ino, inode_of("data.bak"));
    auto rebuilt = [](const JournalInfo& i) {
        FILE* out = tmpfile();
        uint64_t length = 0;
        bool ok = journal_rebuild(i, out, 0, &length);
        Bytes got(length);
        rewind(out);
        if (!ok || fread(got.data(), 1, got.size(), out) != got.size()) {
            got = {0xEE};
        }
        fclose(out);
        return got;
    };
    EXPECT_EQ(rebuilt(info), logical_content());
    // Taken back past the save: the journal holds the file as loaded.
    while (undo_command()) {
    }
    ASSERT_TRUE(journal_update());
    ASSERT_TRUE(journal_read(journal_file(), &info));
    EXPECT_EQ(rebuilt(info), original);
}

}  // namespace
