// The crash journal and what a signal keeps: the journal rebuilds the content (the edited
// file's pieces through the written-back ranges), a journal cut at any byte is never taken
// for whole, an edited file changed since is refused, a page write-back never leaves the
// journal naming changed bytes, a full disk keeps the temporary files and the journal, a
// script's end drops the changes and leaves the file whole, a failed reservation is told, a
// killed save into the file itself is finished on the very file it wrote and nothing else.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "platform/faults.h"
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
    EXPECT_TRUE(close_file(false));
    EXPECT_FALSE(path_exists(info.journal_path));
}

// The restored content's length may differ from the file's: the line count follows it (the
// view's last line and the page placement depend on it).
TEST_F(RecoveryTest, TheRestoredContentHasTheLineCountOfItsLength) {
    ASSERT_TRUE(start_with(Bytes(6000, 'A')));
    move_cursor_to(10);
    fix_block(100, 40);
    copy_block();  // 40 bytes more: 6040, three lines more than the file's
    ASSERT_EQ(store.current->length, 6040u);
    ASSERT_EQ(journal_update(), 1);
    JournalInfo info;
    ASSERT_TRUE(journal_read(journal_file(), &info));
    Bytes want = logical_content();
    // The next run's load of the same file, into another slot (this one keeps the files the
    // journal names).
    char name[sizeof store.current->name];
    memcpy(name, store.current->name, sizeof name);
    store.current_slot = 1;
    select_current_slot();
    memcpy(store.current->name, name, sizeof name);
    store.current->source = fopen(name, "rb");
    ASSERT_TRUE(load_file());
    ASSERT_EQ(store.current->line_count, 6000u / 16 + 1);
    ASSERT_EQ(journal_restore(info), RESTORE_DONE);
    EXPECT_EQ(store.current->length, 6040u);
    EXPECT_EQ(store.current->line_count, 6040u / 16 + 1);
    EXPECT_EQ(logical_content(), want);
}

TEST_F(RecoveryTest, AJournalCutAtAnyByteIsNeverWhole) {
    ASSERT_TRUE(start_with(Bytes(3000, 'A')));
    change_two_pages_and_insert();
    ASSERT_EQ(journal_update(), 1);
    Bytes whole = read_file(journal_file());
    ASSERT_GT(whole.size(), 20u);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        ASSERT_TRUE(
            write_file("cut", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut))));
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
    testing::internal::CaptureStderr();
    hangup_cleanup(SIGTERM);
    std::string told = testing::internal::GetCapturedStderr();
    store.fake_write_budget = -1;
    // Standard error names every file that holds the changes, each once, by its full path.
    std::string journal = dir + "/" + journal_file();
    EXPECT_EQ(told, "kiv: no room for a recovery file of " + dir +
                        "/data.bin; its unsaved changes stay in:\n"
                        "kiv:   " +
                        dir +
                        "/$$KVW$$.00\n"
                        "kiv:   " +
                        dir +
                        "/$$KVI$$.00\n"
                        "kiv:   " +
                        journal +
                        " (the journal)\n"
                        "kiv: to bring them back, start kiv on " +
                        dir + "/data.bin again from " + dir + "\n");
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

TEST_F(RecoveryTest, TheFilesPiecesReadTheWrittenRangesFromTheWorkingCopy) {
    ASSERT_TRUE(start_with(Bytes(6000, 'A')));
    move_cursor_to(10);
    type_key('4');
    type_key('2');
    move_cursor_to(4000);  // the page goes back: a written range over the file's offset 10
    ASSERT_EQ(store.current->written_count, 1u);
    ASSERT_EQ(journal_update(), 1);
    JournalInfo info;
    ASSERT_TRUE(journal_read(journal_file(), &info));
    ASSERT_TRUE(info.complete);
    ASSERT_EQ(info.written.size(), 1u);
    EXPECT_EQ(info.written[0].start, 10u);
    EXPECT_TRUE(info.page.empty());
    ASSERT_TRUE(info.streams[JOURNAL_STREAM_FILE].present);
    EXPECT_FALSE(info.streams[JOURNAL_STREAM_FILE].disposable);
    int ok = 0;
    Bytes got = rebuild(info, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(got, logical_content());
    EXPECT_EQ(got[10], 'B');
    // The working copy is needed for those bytes: without it nothing is rebuilt.
    ASSERT_EQ(unlink(store.current->work_name), 0);
    rebuild(info, &ok);
    EXPECT_EQ(ok, 0);
}

TEST_F(RecoveryTest, AnEditedFileChangedSinceTheJournalIsRefused) {
    struct Case {
        const char* what;
        void (*change)(const char* name);
    };
    static const Case cases[] = {
        {"nothing", [](const char*) {}},
        {"cut short", [](const char* name) { ASSERT_EQ(truncate(name, 10), 0); }},
        {"grown", [](const char* name) { ASSERT_EQ(truncate(name, 7000), 0); }},
        {"touched",
         [](const char* name) {
             struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, name, times, 0), 0);
         }},
        {"replaced",
         [](const char* name) {
             ASSERT_TRUE(write_file("other", Bytes(6000, 'A')));
             ASSERT_EQ(rename("other", name), 0);
         }},
    };
    start_screen();
    for (const Case& c : cases) {
        std::string name = std::string(c.what).substr(0, 3) + ".bin";
        ASSERT_TRUE(load(name.c_str(), std::string(6000, 'A')));
        change_two_pages_and_insert();
        ASSERT_EQ(journal_update(), 1);
        JournalInfo info;
        ASSERT_TRUE(journal_read(journal_file(), &info));
        Bytes want = logical_content();
        c.change(name.c_str());
        int ok = 0;
        Bytes got = rebuild(info, &ok);
        bool unchanged = strcmp(c.what, "nothing") == 0;
        EXPECT_EQ(ok, unchanged ? 1 : 0) << c.what;
        if (unchanged) {
            EXPECT_EQ(got, want);
        }
        store.io_failed = 0;
        EXPECT_TRUE(close_file(false));
    }
}

TEST_F(RecoveryTest, APageWriteBackNeverLeavesTheJournalNamingChangedBytes) {
    ASSERT_TRUE(start_with(Bytes(6000, 'A')));
    move_cursor_to(10);
    type_key('4');
    type_key('2');
    move_cursor_to(4000);  // offset 10 written back
    ASSERT_EQ(journal_update(), 1);
    Bytes journaled = read_file(journal_file());
    Bytes at_journal = logical_content();
    auto rebuilt = [] {
        JournalInfo info;
        EXPECT_TRUE(journal_read(journal_file(), &info));
        int ok = 0;
        Bytes got = rebuild(info, &ok);
        EXPECT_EQ(ok, 1);
        return got;
    };
    // A write-back over file offsets the journal reads from the file itself: the journal
    // stays as it is and still rebuilds its moment.
    type_key('7');
    move_cursor_to(10);
    EXPECT_EQ(read_file(journal_file()), journaled);
    EXPECT_NE(logical_content(), at_journal);
    EXPECT_EQ(rebuilt(), at_journal);
    // A write-back over offsets the journal reads from the working copy brings it up to date
    // first.
    type_key('5');
    Bytes before_write_back = logical_content();
    move_cursor_to(4000);
    EXPECT_NE(read_file(journal_file()), journaled);
    EXPECT_EQ(rebuilt(), before_write_back);
    // The same for bytes of the insert file the journal names.
    fix_block(100, 20);
    copy_block();
    ASSERT_EQ(journal_update(), 1);
    journaled = read_file(journal_file());
    move_cursor_to(4000);  // the copy's bytes at the cursor, in the insert file
    type_key('3');
    before_write_back = logical_content();
    move_cursor_to(10);
    EXPECT_NE(read_file(journal_file()), journaled);
    EXPECT_EQ(rebuilt(), before_write_back);
}

// An update with nothing changed since the last one writes nothing (the journal keeps its
// file); after every kind of change the next update writes it again, and it rebuilds the
// content of that moment.
TEST_F(RecoveryTest, AnUpdateWritesOnlyWhatChangedSinceTheLastOne) {
    ASSERT_TRUE(start_with(Bytes(6000, 'A')));
    type_key('7');
    ASSERT_EQ(journal_update(), 1);
    auto journal_inode = [] {
        struct stat st {};
        EXPECT_EQ(stat(journal_file(), &st), 0);
        return st.st_ino;
    };
    struct Step {
        const char* what;
        void (*change)();
    };
    const Step steps[] = {
        {"a byte typed in the page", [] { type_key('5'); }},
        {"the page written back", [] { move_cursor_to(4000); }},
        {"a block copied in",
         [] {
             fix_block(100, 20);
             copy_block();
         }},
        {"a byte typed over the copy", [] { type_key('6'); }},
        {"the copy written back", [] { move_cursor_to(10); }},
        {"a block deleted",
         [] {
             fix_block(200, 30);
             delete_block();
         }},
        {"the deletion undone", [] { ASSERT_TRUE(undo_command()); }},
    };
    for (const Step& step : steps) {
        ino_t written = journal_inode();
        ASSERT_EQ(journal_update(), 1) << step.what;
        EXPECT_EQ(journal_inode(), written) << step.what << ": written again unchanged";
        step.change();
        ASSERT_EQ(journal_update(), 1) << step.what;
        EXPECT_NE(journal_inode(), written) << step.what << ": not written";
        JournalInfo info;
        ASSERT_TRUE(journal_read(journal_file(), &info)) << step.what;
        int ok = 0;
        EXPECT_EQ(rebuild(info, &ok), logical_content()) << step.what;
        EXPECT_EQ(ok, 1) << step.what;
    }
}

TEST_F(RecoveryTest, NothingUnsavedLeavesNoJournal) {
    ASSERT_TRUE(start_with(Bytes(3000, 'A')));
    type_key('5');
    ASSERT_EQ(journal_update(), 1);
    std::string journal = journal_file();
    ASSERT_TRUE(path_exists(journal));
    store.current->flags &= static_cast<uint8_t>(~FLAG_MODIFIED);  // as after a save
    EXPECT_EQ(journal_update(), 1);
    EXPECT_FALSE(path_exists(journal));
    EXPECT_STREQ(journal_file(), "");
}

TEST_F(RecoveryTest, AScriptEndAfterASpaceDialogueDropsTheChangesAndKeepsTheFile) {
    start_screen();
    ASSERT_TRUE(load("a.bin", "AAAA"));
    type_key('4');
    type_key('2');
    ASSERT_TRUE(transfer_page(TRANSFER_WRITE));
    // A full disk at a change: the edited file is never offered to be given up (it was not
    // copied), so it stays whatever is answered.
    platform.fake_disk_free = 0;
    platform_push_key(KEY_RIGHT);
    platform_push_key(KEY_ENTER);
    EXPECT_EQ(ensure_disk_space(100, SPACE_CHANGE), 0);
    platform.fake_disk_free = -1;
    EXPECT_EQ(read_text_file("a.bin"), "AAAA");
    hangup_cleanup(HANGUP_SCRIPT_END);
    EXPECT_FALSE(path_exists("a.bin.kiv-recovery"));
    EXPECT_EQ(read_text_file("a.bin"), "AAAA");
    EXPECT_EQ(temp_file_count(), 0);
}

TEST_F(RecoveryTest, AFileCutShortByAnotherProgramIsNeverGrownBack) {
    start_screen();
    ASSERT_TRUE(load("a.bin", std::string(5000, 'A')));
    move_cursor_to(4000);
    type_key('4');
    type_key('2');
    ASSERT_EQ(truncate("a.bin", 10), 0);  // another program cuts the file
    store.io_failed = 0;
    // The write-back goes to the working copy only.
    EXPECT_TRUE(transfer_page(TRANSFER_WRITE));
    struct stat st;
    ASSERT_EQ(stat("a.bin", &st), 0);
    EXPECT_EQ(st.st_size, 10);
    // The next read sees the change (told in a box) and the bytes past the new end missing:
    // they read as zeros, never as the file's, and the page is never written back.
    platform_push_key(KEY_SPACE);
    EXPECT_FALSE(read_page_at(2048));
    EXPECT_EQ(store.current->file_changed, 1);
    EXPECT_NE(store.io_failed & IO_READ_FAILED, 0);
    EXPECT_EQ(store.page_buffer[0], 0);
    store.io_failed = 0;
    EXPECT_FALSE(transfer_page(TRANSFER_WRITE));
    // A save is asked about (" Нет " by default) and leaves the file as the other program left it.
    platform_push_key(KEY_ENTER);
    EXPECT_FALSE(close_file(true));
    ASSERT_EQ(stat("a.bin", &st), 0);
    EXPECT_EQ(st.st_size, 10);
    store.io_failed = 0;
}

std::string screen_at_key;

void remember_screen() {
    screen_at_key = screen_text();
}

// The key the user types once a box is up: the screen is remembered, then Space comes.
void remember_screen_and_type_space() {
    remember_screen();
    platform_push_key(KEY_SPACE);
}

TEST_F(RecoveryTest, AFailedReservationIsToldOnce) {
    ASSERT_TRUE(start_with(Bytes(3000, 'A')));
    platform.fake_disk_free = 100;  // less than the journal's room
    type_key('5');                  // 41 becomes 51: a change
    journal_idle();
    EXPECT_TRUE(journal_reservation_failed());
    // A key typed ahead is no answer to a box not yet seen: nothing is shown, the key stays.
    platform.key_hook = remember_screen;
    platform_push_key(KEY_DOWN);
    check_journal_room();
    EXPECT_TRUE(screen_at_key.empty());
    EXPECT_EQ(key_read(), KEY_DOWN);
    screen_at_key.clear();
    // Once no key waits, the box comes and the next key closes it.
    platform.key_hook = remember_screen_and_type_space;
    check_journal_room();
    platform.key_hook = nullptr;
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_NE(screen_at_key.find(CP("Нет места для журнала")), std::string::npos);
    check_journal_room();  // told once
    EXPECT_EQ(platform.keys_exhausted, 0);
    platform.fake_disk_free = -1;
}

// Keys fed to the editor one at each wait, as a user types who pauses between them (null:
// none) and who answers a box of the journal with Space when one is up; every wait is also
// a pause in which the journal does its work.
const int* fed_keys = nullptr;
size_t fed_count = 0;
size_t fed_next = 0;
int boxes_seen = 0;

bool journal_box_up() {
    return screen_text().find(CP("Нет места для журнала")) != std::string::npos;
}

void pause_and_feed() {
    journal_idle();
    if (fed_keys != nullptr && journal_box_up()) {
        ++boxes_seen;
        platform_push_key(KEY_SPACE);
    } else if (fed_next < fed_count) {
        platform_push_key(static_cast<KeyCode>(fed_keys[fed_next++]));
    }
}

// "42" and "43" typed on a disk without room for the journal's reserve, then the file saved
// on leaving. The box saying so (due at the wait after the first change) never takes a
// digit typed before it could be seen for its answer: typed ahead, the keys all reach their
// commands; with pauses, the box comes after the command done and the key typed once it is
// seen closes it.
TEST_F(RecoveryTest, TheNoRoomForTheJournalBoxTakesNoKeyTypedBeforeItCame) {
    const int keys[] = {'4', '2', '4', '3', KEY_ESC, KEY_ENTER};
    for (bool pauses : {false, true}) {
        SCOPED_TRACE(pauses ? "with pauses" : "typed ahead");
        kiv_reset_all();
        ASSERT_TRUE(write_text_file("a.bin", "AAAA"));
        platform.fake_disk_free = 100;  // less than the journal's room
        boxes_seen = 0;
        fed_next = 0;
        fed_keys = pauses ? keys : nullptr;
        fed_count = pauses ? std::size(keys) : 0;
        if (!pauses) {
            for (int key : keys) {
                platform_push_key(static_cast<KeyCode>(key));
            }
        }
        platform.key_hook = pause_and_feed;
        EXPECT_EQ(kiv_main("a.bin"), 0);
        platform.key_hook = nullptr;
        fed_keys = nullptr;
        platform.fake_disk_free = -1;
        EXPECT_EQ(platform.keys_exhausted, 0);
        EXPECT_FALSE(bios_key_ready());
        EXPECT_EQ(read_text_file("a.bin"), "BCAA");
        // Typed ahead, the box has no pause to come in; with pauses it comes once.
        EXPECT_EQ(boxes_seen, pauses ? 1 : 0);
    }
}

// A copy into the insert file that failed part-way leaves bytes past its end, which the next
// copy to the file's end cuts away: a journal written between the two, and left alone since,
// still rebuilds its content (it needs no byte past the end; found by the fuzz target).
TEST_F(RecoveryTest, AJournalOutlivesTheCutOfWhatAFailedCopyLeft) {
    ASSERT_TRUE(start_with(Bytes(6000, 'A')));
    move_cursor_to(10);
    type_key('5');  // 41 becomes 51: a change
    fix_block(100, 1000);
    move_cursor_to(3000);
    copy_block();  // a piece of the insert file
    move_cursor_to(5000);
    store.fake_write_budget = 500;  // the next copy of the block fails half-way
    platform_push_key(KEY_SPACE);   // its error box
    copy_block();
    store.fake_write_budget = -1;
    store.io_failed = 0;
    struct stat st;
    ASSERT_EQ(stat(store.current->insert_name, &st), 0);
    ASSERT_GT(static_cast<uint64_t>(st.st_size), store.current->insert_end);
    Bytes want = logical_content();
    ASSERT_EQ(journal_update(), 1);
    std::string journal = journal_file();
    store.fake_write_budget = 0;   // the next copy cuts the insert file and fails at once
    platform_push_key(KEY_SPACE);  // its error box
    copy_block();
    store.fake_write_budget = -1;
    store.io_failed = 0;
    EXPECT_EQ(platform.keys_exhausted, 0);
    ASSERT_EQ(stat(store.current->insert_name, &st), 0);
    ASSERT_EQ(static_cast<uint64_t>(st.st_size), store.current->insert_end);
    EXPECT_EQ(logical_content(), want);
    ASSERT_STREQ(journal_file(), journal.c_str());  // left alone
    JournalInfo info;
    ASSERT_TRUE(journal_read(journal.c_str(), &info));
    int ok = 0;
    EXPECT_EQ(rebuild(info, &ok), want);
    EXPECT_EQ(ok, 1);
}

// Only the user's own regular file that nobody else may write is read as a journal; a copy
// of a genuine journal under every other condition is refused (never followed, never opened
// for writing).
TEST_F(RecoveryTest, OnlyTheUsersOwnPrivateRegularFileIsReadAsAJournal) {
    ASSERT_TRUE(start_with(Bytes(3000, 'A')));
    type_key('5');
    ASSERT_TRUE(journal_update());
    const Bytes image = read_file(journal_file());
    struct Case {
        const char* what;
        bool read;
        bool (*make)(const char* name, const Bytes& image);
    };
    static const Case cases[] = {
        {"own, 0600", true,
         [](const char* name, const Bytes& bytes) {
             return write_file(name, bytes) && chmod(name, 0600) == 0;
         }},
        {"own, 0644", true,
         [](const char* name, const Bytes& bytes) {
             return write_file(name, bytes) && chmod(name, 0644) == 0;
         }},
        {"group may write", false,
         [](const char* name, const Bytes& bytes) {
             return write_file(name, bytes) && chmod(name, 0620) == 0;
         }},
        {"others may write", false,
         [](const char* name, const Bytes& bytes) {
             return write_file(name, bytes) && chmod(name, 0602) == 0;
         }},
        {"a link to a journal", false,
         [](const char* name, const Bytes& bytes) {
             return write_file("real", bytes) && chmod("real", 0600) == 0 &&
                    symlink("real", name) == 0;
         }},
        {"a pipe", false, [](const char* name, const Bytes&) { return mkfifo(name, 0600) == 0; }},
        {"another user's", false,
         [](const char* name, const Bytes& bytes) {
             return write_file(name, bytes) && chmod(name, 0600) == 0 &&
                    chown(name, geteuid() == 65534 ? 65533 : 65534, 65534) == 0;
         }},
    };
    for (const Case& c : cases) {
        (void)unlink("$$KVJ$$.50");
        (void)unlink("real");
        if (!c.make("$$KVJ$$.50", image)) {
            ASSERT_EQ(strcmp(c.what, "another user's"), 0) << c.what;  // chown needs root
            continue;
        }
        JournalInfo info;
        EXPECT_EQ(journal_read("$$KVJ$$.50", &info), c.read) << c.what;
        if (c.read) {
            EXPECT_TRUE(info.complete) << c.what;
        } else {
            // Refused journals are not offered, and the leftover cleaning leaves them too.
            bool found = false;
            for (const JournalInfo& j : journal_find(nullptr)) {
                found = found || j.journal_path.find("$$KVJ$$.50") != std::string::npos;
            }
            EXPECT_FALSE(found) << c.what;
        }
    }
}

// Discarding removes only the run's own files with the identity the journal recorded: a file
// of another user, a link, or a new file under one of the names stays.
TEST_F(RecoveryTest, ADiscardRemovesOnlyTheRunsOwnFilesAsRecorded) {
    ASSERT_TRUE(start_with(Bytes(3000, 'A')));
    type_key('5');
    ASSERT_TRUE(journal_update());
    JournalInfo info;
    ASSERT_TRUE(journal_read(journal_file(), &info));
    std::string work = info.streams[JOURNAL_STREAM_WORK].path;
    std::string insert = info.streams[JOURNAL_STREAM_INSERT].path;
    ASSERT_FALSE(work.empty());
    ASSERT_FALSE(insert.empty());
    // The working copy's name now holds another file, the insert file's a link.
    ASSERT_EQ(rename(work.c_str(), "moved-work"), 0);
    ASSERT_TRUE(write_file(work, Bytes(10, 'W')));
    ASSERT_TRUE(write_file("target", Bytes(5, 'T')));
    ASSERT_EQ(rename(insert.c_str(), "moved-insert"), 0);
    ASSERT_EQ(symlink("target", insert.c_str()), 0);
    journal_discard(info);
    EXPECT_EQ(read_file(work), Bytes(10, 'W'));
    struct stat st;
    EXPECT_EQ(lstat(insert.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file("target"), Bytes(5, 'T'));
    EXPECT_FALSE(path_exists(info.journal_path));  // the journal itself was the one read
}

// A journal that can no longer be written (every sync fails) is taken away before a page
// write-back changes the bytes it reads, and the user hears once what a crash would now lose.
TEST_F(RecoveryTest, AJournalThatCannotBeUpdatedGoesAndTheLossIsToldOnce) {
    ASSERT_TRUE(start_with(Bytes(6000, 'A')));
    move_cursor_to(10);
    type_key('4');
    type_key('2');
    move_cursor_to(4000);  // offset 10 written back: the journal reads it from the working copy
    ASSERT_TRUE(journal_update());
    std::string journal = journal_file();
    ASSERT_TRUE(path_exists(journal));
    move_cursor_to(10);
    type_key('5');
    fault_arm(FAULT_EIO, 1, true, "fsync");  // the journal's syncs fail from now on
    move_cursor_to(4000);                    // the write-back over offset 10
    fault_disarm();
    EXPECT_FALSE(store.page_dirty);      // written back all the same ...
    EXPECT_FALSE(path_exists(journal));  // ... once the journal that read it went
    EXPECT_STREQ(journal_file(), "");
    platform.key_hook = remember_screen_and_type_space;
    check_journal_room();
    platform.key_hook = nullptr;
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_NE(screen_at_key.find(CP("Ошибка записи журнала !")), std::string::npos);
    EXPECT_NE(screen_at_key.find(CP("При сбое изменения пропадут:")), std::string::npos);
    check_journal_room();  // told once
    EXPECT_EQ(platform.keys_exhausted, 0);
    // With the disk back, the next update writes a whole journal again.
    EXPECT_TRUE(journal_update());
    EXPECT_STRNE(journal_file(), "");
}

// A journal with the record of a save into the file itself (the whole new content as one write
// at 0, as the save records it) of the open file name.
struct InPlaceJournal {
    JournalInfo info;
    Bytes saved;
};

InPlaceJournal journal_a_save_into_the_file(const char* name) {
    InPlaceJournal j;
    change_two_pages_and_insert();
    j.saved = logical_content();
    struct stat st;
    EXPECT_EQ(stat(name, &st), 0);
    journal_in_place = JournalInPlace{true,
                                      static_cast<uint64_t>(st.st_dev),
                                      static_cast<uint64_t>(st.st_ino),
                                      j.saved.size(),
                                      {JournalInPlaceWrite{0, j.saved}}};
    EXPECT_EQ(journal_update(), 1);
    journal_in_place = JournalInPlace();
    EXPECT_TRUE(journal_read(journal_file(), &j.info));
    EXPECT_TRUE(j.info.complete);
    EXPECT_TRUE(j.info.in_place.present);
    return j;
}

// A save killed between its rename and the journal's removal leaves the journal of the content
// it saved: the next start's check finds that saved by reading the file's data and the changes
// only, the holes taken as zeros where the pieces have holes too; a sparse file of 64 GiB takes
// a moment. A byte written into a hole, or a data byte changed, makes it unsaved again.
TEST_F(RecoveryTest, TheSavedCheckOfAHugeSparseFileReadsOnlyItsData) {
    constexpr uint64_t SIZE = uint64_t{64} << 30;
    int fd = open("big.bin", O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, static_cast<off_t>(SIZE)) != 0) {
        close(fd);
        GTEST_SKIP() << "no sparse file of 64 GiB on this file system";
    }
    const std::string data(4096, 'd');
    for (uint64_t at : {uint64_t{0}, SIZE / 2, SIZE - data.size()}) {
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(data.size()));
    }
    close(fd);
    ASSERT_TRUE(start_with_file("big.bin"));
    move_cursor_to(SIZE / 2 + 50);  // a byte in the data, written back by the jump
    type_key('4');
    type_key('1');
    move_cursor_to(SIZE / 4);  // one in a hole, then a block copied there
    type_key('7');
    type_key('e');
    fix_block(10, 20);
    copy_block();
    move_cursor_to(SIZE - 100);  // the last one still in the page
    type_key('5');
    type_key('5');
    ASSERT_EQ(journal_update(), 1);
    // The journal as the killed run left it: a copy that no run holds (the run's own goes with
    // the save).
    std::string own = journal_file();
    std::string left = own.substr(0, own.rfind('/') + 1) + "$$KVJ$$.90";
    ASSERT_TRUE(write_file(left.c_str(), read_file(own.c_str())));
    ASSERT_EQ(save_file(), SAVE_DONE);
    JournalInfo info;
    ASSERT_TRUE(journal_read(left.c_str(), &info));
    ASSERT_TRUE(info.complete);
    EXPECT_TRUE(journal_already_saved(info));

    struct Case {
        const char* what;
        uint64_t at;
        uint8_t byte;
        bool saved;
    };
    static const Case cases[] = {
        {"a byte written into a hole", SIZE / 8, 'z', false},
        {"the same place zero again", SIZE / 8, 0, true},
        {"a data byte changed", 7, 'q', false},
        {"the data byte back", 7, 'd', true},
        {"the typed byte in a hole changed", SIZE / 4, 0, false},
        {"the typed byte back", SIZE / 4, 0x7e, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fd = open("big.bin", O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, &c.byte, 1, static_cast<off_t>(c.at)), 1);
        close(fd);
        EXPECT_EQ(journal_already_saved(info), c.saved);
    }
    EXPECT_TRUE(close_file(false));
}

TEST_F(RecoveryTest, AKilledSaveIntoTheFileItselfIsFinishedOnlyOnTheFileItWrote) {
    struct Case {
        const char* what;
        // What the file under the name is after the kill (saved: the save's content).
        void (*change)(const char* name, const Bytes& saved);
        InPlaceResult want;
    };
    static const Case cases[] = {
        {"part written and grown",
         [](const char* name, const Bytes& saved) {
             Bytes mixed = read_file(name);
             std::copy(saved.begin(), saved.begin() + 3000, mixed.begin());
             mixed.insert(mixed.end(), 10, 'x');  // within the save's final length
             ASSERT_TRUE(write_file(name, mixed));
         },
         IN_PLACE_FINISHED},
        {"whole already",
         [](const char* name, const Bytes& saved) { ASSERT_TRUE(write_file(name, saved)); },
         IN_PLACE_FINISHED},
        {"replaced by another file",
         [](const char* name, const Bytes&) {
             ASSERT_TRUE(write_file("new", Bytes(6000, 'z')));
             ASSERT_EQ(rename("new", name), 0);
         },
         IN_PLACE_OTHER},
        {"cut short by another program",
         [](const char* name, const Bytes&) { ASSERT_EQ(truncate(name, 100), 0); }, IN_PLACE_OTHER},
        {"gone", [](const char* name, const Bytes&) { ASSERT_EQ(unlink(name), 0); },
         IN_PLACE_OTHER},
    };
    start_screen();
    Bytes original = pattern(6000, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = std::string(c.what).substr(0, 3) + ".bin";
        ASSERT_TRUE(load(name.c_str(), std::string(original.begin(), original.end())));
        InPlaceJournal j = journal_a_save_into_the_file(name.c_str());
        c.change(name.c_str(), j.saved);
        bool there = path_exists(name);
        Bytes before = there ? read_file(name) : Bytes();
        EXPECT_EQ(journal_finish_in_place(j.info), c.want);
        if (c.want == IN_PLACE_FINISHED) {
            EXPECT_EQ(read_file(name), j.saved);
            // Made again (a second kill, a second start): the same bytes, no harm.
            EXPECT_EQ(journal_finish_in_place(j.info), IN_PLACE_FINISHED);
            EXPECT_EQ(read_file(name), j.saved);
        } else if (there) {
            EXPECT_EQ(read_file(name), before) << "another file was written";
        }
        store.io_failed = 0;
        EXPECT_TRUE(close_file(false));
    }
}

// The finish of a save into the file itself goes in phases too, the journal written again with
// the record of each before it: killed at any of its calls, it leaves a journal with which the
// next start finishes the save all the same. The record here moves a tail by 20 bytes (each
// step of it overwrites its own source), in phases of the smallest budget.
TEST_F(RecoveryTest, AFinishKilledAtAnyCallIsFinishedByTheNextStart) {
    start_screen();
    const Bytes original = pattern(12000, 13);
    ASSERT_TRUE(load("data.bin", std::string(original.begin(), original.end())));
    const Bytes inserted = pattern(20, 14);
    Bytes saved(original.begin(), original.begin() + 10);
    saved.insert(saved.end(), inserted.begin(), inserted.end());
    saved.insert(saved.end(), original.begin() + 10, original.end());
    change_two_pages_and_insert();  // something unsaved, for a journal to be written
    struct stat st;
    ASSERT_EQ(stat("data.bin", &st), 0);
    JournalInPlaceWrite tail{30, {}, IN_PLACE_FILE, 10, original.size() - 10};
    journal_in_place = JournalInPlace{
        true,         static_cast<uint64_t>(st.st_dev),          static_cast<uint64_t>(st.st_ino),
        saved.size(), {tail, JournalInPlaceWrite{10, inserted}}, 0};
    ASSERT_EQ(journal_update(), 1);
    journal_in_place = JournalInPlace();
    const Bytes journal = read_file(journal_file());
    const std::string left = "$$KVJ$$.80";
    uint64_t budget = in_place_phase_budget;
    in_place_phase_budget = IN_PLACE_PHASE_MIN;
    bool finished = false;
    for (int64_t n = 1; !finished && n < 2000; ++n) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        ASSERT_TRUE(write_file("data.bin", original));
        ASSERT_TRUE(write_file(left, journal));
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            JournalInfo info;
            fault_arm(FAULT_KILL, n);
            InPlaceResult result =
                journal_read(left.c_str(), &info) ? journal_finish_in_place(info) : IN_PLACE_FAILED;
            fault_disarm();
            _exit(result == IN_PLACE_FINISHED ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        finished = !killed;
        // The next start: the journal whole, and its finish gives the saved content.
        JournalInfo info;
        ASSERT_TRUE(journal_read(left.c_str(), &info));
        ASSERT_TRUE(info.complete);
        ASSERT_TRUE(info.in_place.present);
        EXPECT_EQ(journal_finish_in_place(info), IN_PLACE_FINISHED);
        ASSERT_EQ(read_file("data.bin"), saved);
    }
    in_place_phase_budget = budget;
    EXPECT_TRUE(finished) << "the finish never ran to its end";
    ASSERT_EQ(unlink(left.c_str()), 0);
    (void)unlink((left + ".new").c_str());
    store.io_failed = 0;
}

TEST_F(RecoveryTest, AJournalWithTheRecordOfASaveCutAtAnyByteIsNeverWhole) {
    start_screen();
    ASSERT_TRUE(load("data.bin", std::string(3000, 'A')));
    InPlaceJournal j = journal_a_save_into_the_file("data.bin");
    Bytes whole = read_file(j.info.journal_path);
    for (size_t cut = 0; cut < whole.size(); cut += 3) {
        ASSERT_TRUE(
            write_file("cut", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut))));
        JournalInfo info;
        ASSERT_TRUE(journal_read("cut", &info));
        EXPECT_FALSE(info.complete) << "cut at " << cut;
    }
}

}  // namespace
