// The crash journal and what a signal keeps: the journal rebuilds the content, a journal cut
// at any byte is never taken for whole, a full disk keeps the temporary files and the
// journal, a script's end keeps a content that lives only in the working copy, a failed
// reservation is told.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/journal.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"

namespace {

using RecoveryTest = EditorTest;

// Changes on two pages of the smallest page buffer and an insertion between them.
void change_two_pages_and_insert() {
    move_cursor_to(10);
    type_key('4');
    type_key('1');
    fix_block(100, 20);
    copy_block();  // a copy of the block at the cursor: new bytes in the insert file
    move_cursor_to(4000);
    type_key('7');
    type_key('e');
}

Bytes rebuild(const JournalInfo& info, int* ok) {
    FILE* out = tmpfile();
    uint64_t length = 0;
    *ok = journal_rebuild(info, out, 0, &length);
    Bytes got(static_cast<size_t>(length));
    if (*ok && length > 0) {
        rewind(out);
        *ok = fread(got.data(), 1, got.size(), out) == got.size();
    }
    fclose(out);
    return got;
}

TEST_F(RecoveryTest, TheJournalAloneRebuildsTheContent) {
    ASSERT_TRUE(start_with(Bytes(6000, 'A')));
    change_two_pages_and_insert();
    ASSERT_EQ(journal_update(), 1);
    ASSERT_STRNE(journal_file(), "");
    JournalInfo info;
    ASSERT_TRUE(journal_read(journal_file(), &info));
    EXPECT_TRUE(info.complete);
    EXPECT_GT(info.pieces.size(), 1u);
    EXPECT_FALSE(info.page.empty());  // the last typing is still only in the page
    int ok = 0;
    EXPECT_EQ(rebuild(info, &ok), logical_content());
    EXPECT_EQ(ok, 1);
    // Closing the file takes the journal with its temporary files.
    close_file(false);
    EXPECT_FALSE(path_exists(info.journal_path));
}

TEST_F(RecoveryTest, AJournalCutAtAnyByteIsNeverWhole) {
    ASSERT_TRUE(start_with(Bytes(3000, 'A')));
    change_two_pages_and_insert();
    ASSERT_EQ(journal_update(), 1);
    Bytes whole = read_file(journal_file());
    ASSERT_GT(whole.size(), 20u);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        ASSERT_TRUE(write_file("cut", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut))));
        JournalInfo info;
        ASSERT_TRUE(journal_read("cut", &info));
        EXPECT_FALSE(info.complete) << "cut at " << cut;
    }
    // Any changed byte is found as well.
    for (size_t at = 8; at < whole.size(); at += 7) {
        Bytes damaged = whole;
        damaged[at] ^= 0x20;
        ASSERT_TRUE(write_file("cut", damaged));
        JournalInfo info;
        ASSERT_TRUE(journal_read("cut", &info));
        EXPECT_FALSE(info.complete) << "byte " << at << " changed";
    }
}

TEST_F(RecoveryTest, AFullDiskAtASignalKeepsTheTemporaryFilesAndTheJournal) {
    ASSERT_TRUE(start_with(Bytes(6000, 'A')));
    change_two_pages_and_insert();
    Bytes want = logical_content();
    store.fake_write_budget = 0;  // the recovery file finds the disk full
    hangup_cleanup(SIGTERM);
    store.fake_write_budget = -1;
    EXPECT_FALSE(path_exists("data.bin.kiv-recovery"));
    EXPECT_EQ(store.pocket_stream, nullptr);  // the disposable pocket was given up
    ASSERT_STRNE(journal_file(), "");
    EXPECT_TRUE(path_exists(store.current->work_name));
    EXPECT_TRUE(path_exists(store.current->insert_name));
    JournalInfo info;
    ASSERT_TRUE(journal_read(journal_file(), &info));
    int ok = 0;
    EXPECT_EQ(rebuild(info, &ok), want);
    EXPECT_EQ(ok, 1);
}

TEST_F(RecoveryTest, AScriptEndKeepsAContentWhoseSourceWasGivenUp) {
    start_screen();
    ASSERT_TRUE(load("a.bin", "AAAA"));
    type_key('4');
    type_key('2');
    transfer_page(TRANSFER_WRITE);
    // The space dialogue: no backup to delete, then " Нет " to keeping the source file.
    platform.fake_disk_free = 0;
    platform_push_key(KEY_RIGHT);
    platform_push_key(KEY_ENTER);
    EXPECT_EQ(ensure_disk_space(100, SPACE_CHANGE), 0);
    platform.fake_disk_free = -1;
    ASSERT_FALSE(path_exists("a.bin"));
    hangup_cleanup(HANGUP_SCRIPT_END);
    EXPECT_EQ(read_text_file("a.bin.kiv-recovery"), "BAAA");
    EXPECT_EQ(temp_file_count(), 0);
}

TEST_F(RecoveryTest, AFileEditedInPlaceAndCutShortIsNeverGrownBack) {
    start_screen();
    platform.fake_disk_free = 100;  // no room for a working copy: in place
    platform_push_key(KEY_SPACE);   // "Копия не может быть получена."
    ASSERT_TRUE(load("a.bin", std::string(5000, 'A')));
    platform.fake_disk_free = -1;
    ASSERT_EQ(store.current->state, SLOT_IN_PLACE);
    move_cursor_to(4000);
    type_key('4');
    type_key('2');
    ASSERT_EQ(truncate("a.bin", 10), 0);  // another program cuts the file
    store.io_failed = 0;
    transfer_page(TRANSFER_WRITE);
    EXPECT_NE(store.io_failed & IO_WRITE_FAILED, 0);
    struct stat st;
    ASSERT_EQ(stat("a.bin", &st), 0);
    EXPECT_EQ(st.st_size, 10);  // nothing written past its new end
    store.io_failed = 0;
}

std::string screen_at_key;

void remember_screen() {
    screen_at_key = screen_text();
}

TEST_F(RecoveryTest, AFailedReservationIsToldOnce) {
    ASSERT_TRUE(start_with(Bytes(3000, 'A')));
    platform.fake_disk_free = 100;  // less than the journal's room
    type_key('5');                  // 41 becomes 51: a change
    journal_idle();
    EXPECT_TRUE(journal_reservation_failed());
    platform_push_key(KEY_SPACE);
    platform.key_hook = remember_screen;
    check_journal_room();
    platform.key_hook = nullptr;
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_NE(screen_at_key.find(CP("Нет места для журнала")), std::string::npos);
    check_journal_room();  // told once
    EXPECT_EQ(platform.keys_exhausted, 0);
    platform.fake_disk_free = -1;
}

}  // namespace
