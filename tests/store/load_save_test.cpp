// Loading, closing and saving as the store does them, its questions and boxes answered by
// the recording StoreUi: saves that fail, the free-space dialogue, a save without room that
// writes into the file itself, the file's identity and another program's changes, loads
// that fail, the recovery file, and real small file systems.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/internal.h"
#include "store/recording_ui.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

constexpr int64_t PLENTY = int64_t{1} << 40;

// What the recording UI writes down for the boxes and questions the tests expect.
std::string error(ErrorCode code) {
    return "error " + std::to_string(code);
}
const std::string NO_ROOM = error(ERR_NO_DISK_SPACE);  // "Мало места на диске !"
const std::string WRITE_FAILED = error(ERR_WRITE_FAILED);  // "Ошибка записи на диск !"
const std::string KEEP_SOURCE = "keep source";  // "Сохpанять исходный файл ?"
const std::string CHANGED = "changed";          // "Файл изменен извне !"
const std::string SAVE_CHANGED = "ask save changed";    // "Записать повеpх ?"
const std::string SAVE_REPLACED = "ask save replaced";  // "Заменить его новым ?"

struct LoadSaveTest : StoreFixture {
    void SetUp() override {
        StoreFixture::SetUp();
        calls.clear();
        answers.clear();
        store_set_ui(&RECORDING_UI);
        platform.fake_disk_free = PLENTY;
    }

    void TearDown() override {
        store_set_ui(nullptr);
        answers.clear();
        StoreFixture::TearDown();
    }

    // The store showed exactly these boxes and asked exactly these questions since the last
    // look (the progress line and the work brackets left out), and every answer queued was
    // taken. The record is emptied, so that the next look sees only what comes after.
    static void expect_told(const std::vector<std::string>& want) {
        std::vector<std::string> told;
        for (const std::string& c : calls) {
            if (c.rfind("load ", 0) != 0 && c.rfind("save ", 0) != 0 && c != "end" &&
                c != "begins" && c != "ends") {
                told.push_back(c);
            }
        }
        EXPECT_EQ(told, want);
        EXPECT_TRUE(answers.empty()) << "a question that should have come did not";
        calls.clear();
        answers.clear();
    }

    // Overwrites the bytes at these addresses through the page, writing each page back.
    void overwrite_in_pages(std::initializer_list<uint64_t> addresses) {
        for (uint64_t address : addresses) {
            set_cursor(address);
            place_page(PLACE_FORWARD);
            uint64_t at = address - store.current->page_base;
            store.page_buffer[at] ^= 0x5A;
            model[address] = store.page_buffer[at];
            mark_page_dirty(static_cast<uint32_t>(at), 1);
            ASSERT_TRUE(transfer_page(TRANSFER_WRITE));
        }
        store.current->flags |= FLAG_MODIFIED;
    }

    // Loads a new f.bin of 9000 bytes and makes the change, with room for the growth only:
    // a save then writes into the file itself. Returns the file's content.
    std::vector<uint8_t> prepare_in_file_save(void (*change)(LoadSaveTest*)) {
        std::vector<uint8_t> original = pattern(9000, 2);
        EXPECT_TRUE(write_file(path("f.bin"), original));
        EXPECT_EQ(load("f.bin"), 1);
        change(this);
        set_cursor(0);
        place_page(PLACE_FORWARD);
        store.current->flags |= FLAG_MODIFIED;
        platform.fake_disk_free = 5500;  // no room for a second file
        calls.clear();
        return original;
    }

    // The next save into the file itself goes through and writes the model.
    void expect_in_file_save_writes_model() {
        answers = {ANSWER_NO};  // keep the source file? " Нет "
        EXPECT_EQ(close_file(true), 1);
        expect_told({KEEP_SOURCE});
        EXPECT_EQ(read_file(path("f.bin")), model);
        platform.fake_disk_free = PLENTY;
    }

    // The slot is open and holds the model.
    void expect_open_with_model() {
        ASSERT_NE(store.current->pieces, nullptr);
        EXPECT_TRUE(check_pieces());
        std::vector<uint8_t> content = logical();
        std::vector<uint8_t> page(store.page_buffer, store.page_buffer + store.page_length);
        if (store.page_dirty) {
            std::copy(page.begin(), page.end(), content.begin() + store.current->page_base);
        }
        EXPECT_EQ(content, model);
        // The page shows the file as it is (it was read again if something borrowed it).
        ASSERT_LE(store.current->page_base + store.page_length, model.size());
        EXPECT_EQ(page, std::vector<uint8_t>(
                            model.begin() + store.current->page_base,
                            model.begin() + store.current->page_base + store.page_length));
    }
};

TEST_F(LoadSaveTest, SaveOfANewFile) {
    // The start-up creates a file that did not exist (exclusively, never through a link) and
    // hands over its "wb" stream, as this does.
    FileSlot* slot = store.current;
    snprintf(slot->name, sizeof slot->name, "%s", path("new.dat").c_str());
    int fd = open(slot->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    slot->source = fdopen(fd, "wb");
    ASSERT_NE(slot->source, nullptr);
    ASSERT_TRUE(load_file());
    model.clear();
    EXPECT_EQ(slot->length, 0u);
    insert_at(0, pattern(2500, 4));
    EXPECT_TRUE(close_file(true));
    expect_told({});
    EXPECT_EQ(read_file(path("new.dat")), model);
    EXPECT_TRUE(exists(path("new.bak")));  // the empty file made at start-up
    EXPECT_TRUE(entries("$$KV").empty());
}

TEST_F(LoadSaveTest, AFailedSaveKeepsTheFileAndEverythingTyped) {
    std::vector<uint8_t> original = pattern(9000, 5);
    ASSERT_TRUE(write_file(path("f.bin"), original));
    ASSERT_TRUE(write_file(path("f.bak"), {7}));
    ASSERT_EQ(load("f.bin"), 1);
    make_changes();
    for (uint8_t fast : {uint8_t{0}, uint8_t{1}}) {
        store.fast_copy = fast;
        store.fake_write_budget = 4000;  // the disk fills up half-way through the new file
        EXPECT_FALSE(close_file(true));
        expect_told({WRITE_FAILED});
        EXPECT_EQ(read_file(path("f.bin")), original);
        EXPECT_EQ(read_file(path("f.bak")), (std::vector<uint8_t>{7}));
        EXPECT_TRUE(entries("f.bin.").empty());
        EXPECT_EQ(store.current->state, SLOT_WORK_COPY);
        EXPECT_STREQ(store.current->work_name, "$$KVW$$.00");
        EXPECT_TRUE(exists("$$KVW$$.00"));
        EXPECT_TRUE(exists("$$KVI$$.00"));
        // The page was read again after the copy used the buffer.
        expect_open_with_model();
        EXPECT_EQ(store.io_failed, 0);
    }
    // With room again the same slot saves.
    store.fake_write_budget = -1;
    EXPECT_TRUE(close_file(true));
    expect_told({});
    EXPECT_EQ(read_file(path("f.bin")), model);
    EXPECT_EQ(read_file(path("f.bak")), original);
}

TEST_F(LoadSaveTest, AFailedPageWriteBackKeepsThePageDirty) {
    ASSERT_TRUE(write_file(path("f.bin"), pattern(5000, 5)));
    std::vector<uint8_t> original = read_file(path("f.bin"));
    ASSERT_EQ(load("f.bin"), 1);
    make_changes();
    store.fake_write_budget = 0;
    EXPECT_FALSE(close_file(true));
    expect_told({WRITE_FAILED});
    EXPECT_EQ(store.page_dirty, 1);
    store.fake_write_budget = -1;
    expect_open_with_model();
    EXPECT_TRUE(close_file(true));
    expect_told({});
    EXPECT_EQ(read_file(path("f.bin")), model);
}

TEST_F(LoadSaveTest, ASaveIntoAReadOnlyDirectoryFails) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into a read-only directory";
    }
    ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
    std::vector<uint8_t> original = pattern(3000, 6);
    ASSERT_TRUE(write_file(path("ro/f.bin"), original));
    ASSERT_EQ(load("ro/f.bin"), 1);
    make_changes();
    ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
    EXPECT_FALSE(close_file(true));
    expect_told({WRITE_FAILED});
    EXPECT_EQ(read_file(path("ro/f.bin")), original);
    expect_open_with_model();
    ASSERT_EQ(chmod(path("ro").c_str(), 0755), 0);
    EXPECT_TRUE(close_file(true));
    expect_told({});
    EXPECT_EQ(read_file(path("ro/f.bin")), model);
}

// --- the free-space dialogue ---

TEST_F(LoadSaveTest, AnOverwriteGoesIntoTheWorkingCopyNeverIntoTheFile) {
    std::vector<uint8_t> original = pattern(9000, 2);
    ASSERT_TRUE(write_file(path("f.bin"), original));
    ASSERT_EQ(load("f.bin"), 1);
    set_cursor(5000);
    place_page(PLACE_FORWARD);
    uint64_t at = 5000 - store.current->page_base;
    store.page_buffer[at] ^= 0xFF;
    model[5000] ^= 0xFF;
    mark_page_dirty(static_cast<uint32_t>(at), 1);
    ASSERT_TRUE(transfer_page(TRANSFER_WRITE));
    EXPECT_EQ(read_file(path("f.bin")), original);
    // The working copy holds only that write-back (sparse: at most a block or two on disk).
    struct stat st;
    ASSERT_EQ(stat("$$KVW$$.00", &st), 0);
    EXPECT_LE(st.st_blocks * 512, 16 * 1024);
    set_cursor(0);
    place_page(PLACE_FORWARD);
    expect_open_with_model();
    EXPECT_TRUE(close_file(false));
    expect_told({});
    EXPECT_EQ(read_file(path("f.bin")), original);
}

TEST_F(LoadSaveTest, ABackupThatCannotBeDeletedIsAskedForOnce) {
    ASSERT_TRUE(write_file(path("f.bin"), pattern(5000, 2)));
    ASSERT_EQ(mkdir(path("f.bak").c_str(), 0755), 0);  // unlink refuses a directory
    ASSERT_TRUE(write_file(path("f.bak/x"), {1}));
    ASSERT_EQ(load("f.bin"), 1);
    platform.fake_disk_free = 100;
    answers = {ANSWER_YES};  // delete f.bak? " Да ", which fails
    EXPECT_EQ(ensure_disk_space(1000, SPACE_CHANGE), 0);
    expect_told({"bak f"});
}

// --- a save without room for a new file: into the file itself ---

TEST_F(LoadSaveTest, WithoutRoomTheSaveWritesTheChangesIntoTheFileItself) {
    // Each case: changes, then the save into the file with no room for a second one.
    struct Case {
        const char* what;
        void (*change)(LoadSaveTest*);
    };
    const Case cases[] = {
        {"overwrites only",
         [](LoadSaveTest* t) {
             t->overwrite_in_pages({10, 4000, 8999});
         }},
        {"bytes moved, same length",
         [](LoadSaveTest* t) {
             t->erase_at(100, 10);
             t->insert_at(2000, pattern(10, 9));
         }},
        {"insertion: the tail moves toward the end",
         [](LoadSaveTest* t) {
             t->insert_at(300, pattern(5000, 3));
             t->overwrite_in_pages({5, 7000});
         }},
        {"deletion: the tail moves toward the start",
         [](LoadSaveTest* t) {
             t->erase_at(50, 3000);
             t->overwrite_in_pages({5, 5000});
         }},
        {"both, several pieces",
         [](LoadSaveTest* t) {
             t->insert_at(8000, pattern(100, 4));
             t->erase_at(10, 20);
             t->insert_at(4000, pattern(3000, 5));
             t->erase_at(6000, 500);
         }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> original = pattern(9000, 2);
        ASSERT_TRUE(write_file(path("f.bin"), original));
        struct stat before;
        ASSERT_EQ(stat(path("f.bin").c_str(), &before), 0);
        ASSERT_EQ(load("f.bin"), 1);
        c.change(this);
        set_cursor(0);
        place_page(PLACE_FORWARD);
        store.current->flags |= FLAG_MODIFIED;
        platform.fake_disk_free = 100;  // growth of a file still needs its room: see below
        if (store.current->length > original.size()) {
            platform.fake_disk_free = store.current->length - 9000 + 100;
        }
        answers = {ANSWER_NO};  // keep the source file? " Нет "
        EXPECT_TRUE(close_file(true)) << c.what;
        expect_told({KEEP_SOURCE});
        EXPECT_EQ(read_file(path("f.bin")), model) << c.what;
        struct stat after;
        ASSERT_EQ(stat(path("f.bin").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;  // the same file, written into
        EXPECT_FALSE(exists(path("f.bak"))) << c.what;
        EXPECT_TRUE(entries("$$KV").empty());
        EXPECT_TRUE(entries("f.bin.").empty());
        platform.fake_disk_free = PLENTY;
    }
}

TEST_F(LoadSaveTest, WithoutRoomForItsGrowthTheSaveIntoTheFileIsRefused) {
    std::vector<uint8_t> original = pattern(5000, 2);
    ASSERT_TRUE(write_file(path("f.bin"), original));
    ASSERT_EQ(load("f.bin"), 1);
    insert_at(100, pattern(500, 3));
    place_page(PLACE_FORWARD);
    platform.fake_disk_free = 100;  // the file grows by 500
    answers = {ANSWER_NO};
    EXPECT_FALSE(close_file(true));
    expect_told({KEEP_SOURCE, NO_ROOM});
    EXPECT_EQ(read_file(path("f.bin")), original);
    expect_open_with_model();
}

TEST_F(LoadSaveTest, ASaveIntoTheFileThatCouldRunOutOfRoomWritesNothing) {
    // The disk fills up at some point of a save into the file itself of a changed length:
    // the save must see it before the first byte is overwritten, or the pieces that still
    // read the file would read the half-written one.
    struct Case {
        const char* what;
        void (*change)(LoadSaveTest*);
        int64_t budget;  // bytes the disk takes before it is full
    };
    const Case cases[] = {
        {"growth, full during the moved tail",
         [](LoadSaveTest* t) { t->insert_at(300, pattern(5000, 3)); }, 100},
        {"growth, full during the inserted bytes",
         [](LoadSaveTest* t) { t->insert_at(300, pattern(5000, 3)); }, 8700 + 10},
        {"shrinking, full during the moved tail", [](LoadSaveTest* t) { t->erase_at(50, 3000); },
         2000},
        {"shrinking, one byte short",
         [](LoadSaveTest* t) {
             t->erase_at(50, 3000);
             t->overwrite_in_pages({5});
         },
         5950},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> original = prepare_in_file_save(c.change);
        store.fake_write_budget = c.budget;
        answers = {ANSWER_NO};
        EXPECT_EQ(close_file(true), 0);
        store.fake_write_budget = -1;
        expect_told({KEEP_SOURCE, NO_ROOM});
        EXPECT_EQ(read_file(path("f.bin")), original);
        expect_open_with_model();
        expect_in_file_save_writes_model();  // with the room back
    }
}

TEST_F(LoadSaveTest, AWriteErrorPartWayThroughASaveIntoTheFileKeepsTheContent) {
    // The room was there, but the disk fails part-way (an I/O error): the file is partly
    // rewritten, and the pieces that still read it must go on giving the same content.
    struct Case {
        const char* what;
        void (*change)(LoadSaveTest*);
        int64_t fail_at;  // bytes written before the writes fail
    };
    auto grow = [](LoadSaveTest* t) {
        t->insert_at(300, pattern(5000, 3));
        t->overwrite_in_pages({5, 7000, 13000});
    };
    auto shrink = [](LoadSaveTest* t) {
        t->erase_at(50, 3000);
        t->overwrite_in_pages({5, 4000, 5990});
    };
    auto several = [](LoadSaveTest* t) {
        t->insert_at(8000, pattern(100, 4));
        t->erase_at(10, 20);
        t->insert_at(4000, pattern(3000, 5));
        t->erase_at(6000, 500);
        t->overwrite_in_pages({3, 9000});
    };
    const Case cases[] = {
        {"growth: the first chunk of the tail", grow, 100},
        {"growth: in the middle of the tail", grow, 5000},
        {"growth: after the tail, in the inserted bytes", grow, 8700 + 2000},
        {"shrinking: the first chunk of the tail", shrink, 10},
        {"shrinking: in the middle of the tail", shrink, 4500},
        {"shrinking: the tail done, the written-back bytes", shrink, 5950},
        {"several moves: early", several, 1500},
        {"several moves: late", several, 7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> original = prepare_in_file_save(c.change);
        in_file_write_failure_at = c.fail_at;
        answers = {ANSWER_NO};
        EXPECT_EQ(close_file(true), 0);
        in_file_write_failure_at = -1;
        expect_told({KEEP_SOURCE, WRITE_FAILED});
        EXPECT_NE(read_file(path("f.bin")), original);  // it did fail part-way
        expect_open_with_model();
        expect_in_file_save_writes_model();  // the whole content, written again
    }
}

// The same past 4 GiB: the pieces the repair makes name offsets beyond 32 bits, and the
// content stays what it was (a repair that cut them would read bytes 4 GiB away), as the
// second save then writes it.
TEST_F(LoadSaveTest, AWriteErrorPartWayThroughASaveIntoTheFilePastFourGiBKeepsTheContent) {
    const uint64_t base = (uint64_t{1} << 32) + 4096;
    const std::vector<uint8_t> data = pattern(40000, 6);
    int fd = open(path("huge").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    bool made = pwrite(fd, data.data(), data.size(), static_cast<off_t>(base)) ==
                static_cast<ssize_t>(data.size());
    close(fd);
    if (!made) {
        GTEST_SKIP() << "no sparse file past 4 GiB here";
    }
    ASSERT_EQ(load("huge", false), 1);
    // 100 bytes go: the rest of the data moves toward the start, all of it past 4 GiB.
    ASSERT_EQ(store_replace(base + 1000, 100, source_memory(nullptr, 0), nullptr), REPLACE_DONE);
    std::vector<uint8_t> want(data.begin(), data.begin() + 1000);
    want.insert(want.end(), data.begin() + 1100, data.end());
    set_cursor(base);
    place_page(PLACE_FORWARD);
    store.current->flags |= FLAG_MODIFIED;
    platform.fake_disk_free = 5500;    // no room for a second file
    in_file_write_failure_at = 20000;  // the disk fails half-way through the move
    answers = {ANSWER_NO};
    EXPECT_FALSE(close_file(true));
    in_file_write_failure_at = -1;
    expect_told({KEEP_SOURCE, WRITE_FAILED});
    auto content_past = [&](uint64_t from, uint64_t count) {
        FILE* out = tmpfile();
        std::vector<uint8_t> got(count);
        EXPECT_TRUE(copy_content(from, count, out, 0));
        rewind(out);
        EXPECT_EQ(fread(got.data(), 1, got.size(), out), got.size());
        fclose(out);
        return got;
    };
    EXPECT_EQ(content_past(base, want.size()), want);
    EXPECT_EQ(content_past(base - 64, 64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(store.current->length, base + want.size());
    // The second save, with room, writes that content.
    platform.fake_disk_free = PLENTY;
    EXPECT_TRUE(close_file(true));
    expect_told({});
    std::vector<uint8_t> saved(want.size());
    fd = open(path("huge").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pread(fd, saved.data(), saved.size(), static_cast<off_t>(base)),
              static_cast<ssize_t>(saved.size()));
    struct stat st;
    EXPECT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(saved, want);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), base + want.size());
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 24);  // holes kept
}

// A save into the file itself that fails half-way (the disk fills up under it) has moved
// some bytes already: the editor must still hold what was typed, and a second save with room
// must not take the file's half-written state for another program's change.
TEST_F(LoadSaveTest, AFailedSaveIntoTheFileItselfKeepsWhatWasTyped) {
    std::vector<uint8_t> original = pattern(1247, 2);
    ASSERT_TRUE(write_file(path("f.bin"), original));
    ASSERT_EQ(load("f.bin"), 1);
    insert_at(0, pattern(300, 3));  // the whole file moves toward the end
    set_cursor(0);
    place_page(PLACE_FORWARD);
    store.current->flags |= FLAG_MODIFIED;
    platform.fake_disk_free = 400;  // room for the growth, none for a second file
    store.fake_write_budget = 700;  // then the disk is full
    answers = {ANSWER_NO};
    EXPECT_EQ(close_file(true), 0);
    expect_told({KEEP_SOURCE, NO_ROOM});
    expect_open_with_model();
    store.fake_write_budget = -1;
    answers = {ANSWER_NO};
    EXPECT_EQ(close_file(true), 1);  // no "Записать повеpх ?" comes: the file is ours
    expect_told({KEEP_SOURCE});
    EXPECT_EQ(read_file(path("f.bin")), model);
    platform.fake_disk_free = PLENTY;
}

TEST_F(LoadSaveTest, PiecesThatSwapPlacesAreNotWrittenIntoTheFile) {
    // No command makes two pieces of the file change places, but a list that does must not
    // be written into the file (each would overwrite what the other still reads).
    std::vector<uint8_t> original = pattern(6000, 2);
    ASSERT_TRUE(write_file(path("f.bin"), original));
    ASSERT_EQ(load("f.bin"), 1);
    FileSlot* slot = store.current;
    Piece* first = slot->pieces;
    Piece* second = new_piece();
    second->stream = slot->file_stream;
    second->offset = 0;
    second->length = 3000;
    first->offset = 3000;
    first->length = 3000;
    first->next = second;
    pieces_changed();
    model.assign(original.begin() + 3000, original.end());
    model.insert(model.end(), original.begin(), original.begin() + 3000);
    slot->flags |= FLAG_MODIFIED;
    place_page(PLACE_FORWARD);
    platform.fake_disk_free = 100;
    answers = {ANSWER_NO};
    EXPECT_FALSE(close_file(true));
    expect_told({KEEP_SOURCE, NO_ROOM});  // nothing written
    EXPECT_EQ(read_file(path("f.bin")), original);
    expect_open_with_model();
    // With room the same list is saved the ordinary way.
    platform.fake_disk_free = PLENTY;
    EXPECT_TRUE(close_file(true));
    expect_told({});
    EXPECT_EQ(read_file(path("f.bin")), model);
    EXPECT_EQ(read_file(path("f.bak")), original);
}

TEST_F(LoadSaveTest, NoRoomAtSaveKeepsEverythingWhenTheUserGivesUp) {
    std::vector<uint8_t> original = pattern(6000, 2);
    ASSERT_TRUE(write_file(path("f.bin"), original));
    ASSERT_TRUE(write_file(path("f.bak"), {5}));
    ASSERT_EQ(load("f.bin"), 1);
    make_changes();
    platform.fake_disk_free = 100;
    // delete f.bak? " Нет "; keep the source file? " Да ": give up.
    answers = {ANSWER_NO, ANSWER_YES};
    EXPECT_FALSE(close_file(true));
    expect_told({"bak f", KEEP_SOURCE, NO_ROOM});
    EXPECT_EQ(read_file(path("f.bin")), original);
    EXPECT_EQ(read_file(path("f.bak")), (std::vector<uint8_t>{5}));
    EXPECT_EQ(store.current->state, SLOT_WORK_COPY);
    expect_open_with_model();
}

TEST_F(LoadSaveTest, ABlockOperationsSpaceCheckOffersOnlyTheBackup) {
    ASSERT_TRUE(write_file(path("f.bin"), pattern(3000, 2)));
    ASSERT_TRUE(write_file(path("f.bak"), {5}));
    ASSERT_EQ(load("f.bin"), 1);
    platform.fake_disk_free = 1000;
    // Delete the backup: " Да "; the figure stays short; the edited file, the only copy of
    // its bytes, is not offered.
    answers = {ANSWER_YES};
    EXPECT_EQ(ensure_disk_space(2000, SPACE_CHANGE), 0);
    expect_told({"bak f"});
    EXPECT_FALSE(exists(path("f.bak")));
    EXPECT_TRUE(exists(path("f.bin")));
    EXPECT_EQ(store.current->state, SLOT_WORK_COPY);
    EXPECT_EQ(ensure_disk_space(1000, SPACE_CHANGE), 1);
    expect_told({});
}

// --- the file's identity, and another program's changes ---

TEST_F(LoadSaveTest, TheRenamingSaveKeepsTheOldFileAsTheBackupByALink) {
    std::vector<uint8_t> original = pattern(7000, 3);
    ASSERT_TRUE(write_file(path("a.bin"), original));
    ASSERT_TRUE(write_file(path("a.bak"), {1}));
    struct stat before;
    ASSERT_EQ(stat(path("a.bin").c_str(), &before), 0);
    ASSERT_EQ(load("a.bin"), 1);
    make_changes();
    EXPECT_TRUE(close_file(true));
    expect_told({});
    struct stat bak;
    ASSERT_EQ(stat(path("a.bak").c_str(), &bak), 0);
    EXPECT_EQ(bak.st_ino, before.st_ino);  // the old file itself, not a copy
    EXPECT_EQ(bak.st_nlink, 1u);
    EXPECT_EQ(read_file(path("a.bak")), original);
    EXPECT_EQ(read_file(path("a.bin")), model);
    EXPECT_TRUE(entries("a.bin.").empty());
}

TEST_F(LoadSaveTest, AHardLinkedFileIsSavedIntoItselfAfterAFullBackupCopy) {
    std::vector<uint8_t> original = pattern(9000, 4);
    ASSERT_TRUE(write_file(path("a.bin"), original));
    ASSERT_EQ(link(path("a.bin").c_str(), path("other-name").c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(path("a.bin").c_str(), &before), 0);
    ASSERT_EQ(load("a.bin"), 1);
    make_changes();
    EXPECT_TRUE(close_file(true));
    expect_told({});
    EXPECT_EQ(read_file(path("a.bin")), model);
    EXPECT_EQ(read_file(path("other-name")), model);  // the other name sees it
    struct stat after;
    ASSERT_EQ(stat(path("a.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    struct stat bak;
    ASSERT_EQ(stat(path("a.bak").c_str(), &bak), 0);
    EXPECT_NE(bak.st_ino, before.st_ino);  // a copy, never a link to the rewritten file
    EXPECT_EQ(read_file(path("a.bak")), original);
    EXPECT_TRUE(entries("a.bin.").empty());
    EXPECT_TRUE(entries("$$KV").empty());
}

TEST_F(LoadSaveTest, AFailedSaveIntoALinkedFileKeepsReadingTheBackup) {
    std::vector<uint8_t> original = pattern(9000, 4);
    ASSERT_TRUE(write_file(path("a.bin"), original));
    ASSERT_EQ(link(path("a.bin").c_str(), path("other-name").c_str()), 0);
    ASSERT_EQ(load("a.bin"), 1);
    insert_at(10, pattern(4000, 5));  // every piece of the file moves
    place_page(PLACE_FORWARD);
    // The backup copy (9000) goes through; the disk fills up while the file is rewritten.
    store.fake_write_budget = 9000 + 6000;
    EXPECT_FALSE(close_file(true));
    expect_told({WRITE_FAILED});
    store.fake_write_budget = -1;
    EXPECT_EQ(read_file(path("a.bak")), original);
    // The pieces read the backup now: the content is whole although the file is not.
    expect_open_with_model();
    EXPECT_TRUE(close_file(true));
    expect_told({});
    EXPECT_EQ(read_file(path("a.bin")), model);
    EXPECT_EQ(read_file(path("other-name")), model);
    EXPECT_EQ(read_file(path("a.bak")), original);
}

TEST_F(LoadSaveTest, AFileOfAnotherOwnerIsSavedIntoItself) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a file of another owner";
    }
    constexpr uid_t NOBODY = 65534;
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    std::vector<uint8_t> original = pattern(5000, 6);
    ASSERT_TRUE(write_file(path("theirs.bin"), original));
    ASSERT_EQ(chown(path("theirs.bin").c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod(path("theirs.bin").c_str(), 0666), 0);
    ASSERT_EQ(load("theirs.bin"), 1);
    make_changes();
    // Saved as another user, who may write the file but not give a new one away.
    ASSERT_EQ(setegid(NOBODY), 0);
    ASSERT_EQ(seteuid(NOBODY), 0);
    int saved = close_file(true);
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_EQ(setegid(0), 0);
    EXPECT_EQ(saved, 1);
    expect_told({});
    EXPECT_EQ(read_file(path("theirs.bin")), model);
    struct stat st;
    ASSERT_EQ(stat(path("theirs.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(read_file(path("theirs.bak")), original);
}

TEST_F(LoadSaveTest, AFileWithAnAccessListIsSavedIntoItselfAndKeepsIt) {
    std::vector<uint8_t> original = pattern(5000, 6);
    ASSERT_TRUE(write_file(path("acl.bin"), original));
    // A POSIX access list giving user 65534 read access, in the kernel's xattr layout.
    struct Entry {
        uint16_t tag;
        uint16_t perm;
        uint32_t id;
    };
    struct {
        uint32_t version;
        Entry entries[5];
    } acl = {2,
             {{0x01, 6, 0xFFFFFFFF},
              {0x02, 4, 65534},
              {0x04, 4, 0xFFFFFFFF},
              {0x10, 4, 0xFFFFFFFF},
              {0x20, 4, 0xFFFFFFFF}}};
    if (setxattr(path("acl.bin").c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) != 0) {
        GTEST_SKIP() << "no access lists on this file system";
    }
    struct stat before;
    ASSERT_EQ(stat(path("acl.bin").c_str(), &before), 0);
    ASSERT_EQ(load("acl.bin"), 1);
    make_changes();
    EXPECT_TRUE(close_file(true));
    expect_told({});
    EXPECT_EQ(read_file(path("acl.bin")), model);
    EXPECT_EQ(read_file(path("acl.bak")), original);
    struct stat after;
    ASSERT_EQ(stat(path("acl.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_GT(getxattr(path("acl.bin").c_str(), "system.posix_acl_access", nullptr, 0), 0);
}

TEST_F(LoadSaveTest, ASparseFileKeepsItsHoles) {
    // 8 MiB with data only in the first and the last 64 KiB.
    constexpr off_t SIZE = 8 << 20;
    int fd = open(path("sparse.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> data = pattern(65536, 7);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), 65536);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), SIZE - 65536), 65536);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(path("sparse.bin").c_str(), &st), 0);
    if (st.st_blocks * 512 > SIZE / 2) {
        GTEST_SKIP() << "this file system keeps no holes";
    }
    ASSERT_EQ(load("sparse.bin"), 1);
    overwrite_in_pages({3, SIZE - 5});
    for (uint8_t fast : {uint8_t{0}, uint8_t{1}}) {
        store.fast_copy = fast;
        ASSERT_TRUE(close_file(true));
        expect_told({});
        EXPECT_EQ(read_file(path("sparse.bin")), model) << int(fast);
        ASSERT_EQ(stat(path("sparse.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, SIZE);
        EXPECT_LE(st.st_blocks * 512, 1 << 20) << "the holes were filled, fast copy " << int(fast);
        ASSERT_EQ(load("sparse.bin"), 1);
    }
    EXPECT_TRUE(close_file(false));
}

// Fills a stretch of the stack with a pattern, so that a variable read before it is set
// shows it.
__attribute__((noinline)) void dirty_stack() {
    volatile uint8_t junk[8192];
    for (volatile uint8_t& b : junk) {
        b = 0x5A;
    }
}

TEST_F(LoadSaveTest, AFileWhoseStampCannotBeTakenIsToldChangedAndKeepsItsStamp) {
    ASSERT_TRUE(write_file(path("f.bin"), pattern(3000, 4)));
    ASSERT_EQ(load("f.bin"), 1);
    FileSlot* slot = store.current;
    const FileStamp before = slot->stamp;
    // fstat fails on the descriptor (closed under the stream, then given back).
    int fd = fileno(slot->file_stream);
    int kept = dup(fd);
    ASSERT_GE(kept, 0);
    ASSERT_EQ(close(fd), 0);
    dirty_stack();
    bool unchanged = check_file_unchanged(false, false);
    ASSERT_EQ(dup2(kept, fd), fd);
    close(kept);
    EXPECT_FALSE(unchanged);
    EXPECT_EQ(slot->file_changed, 1);
    expect_told({});  // not told: the caller asked for silence
    // Nothing was seen, so the stamp of the load stays: the same file read again later is
    // not taken for a change.
    EXPECT_EQ(memcmp(&slot->stamp, &before, sizeof before), 0);
    EXPECT_TRUE(close_file(false));
}

TEST_F(LoadSaveTest, AFileChangedWhileOpenIsToldAtTheNextPageRead) {
    std::vector<uint8_t> original = pattern(9000, 8);
    ASSERT_TRUE(write_file(path("f.bin"), original));
    ASSERT_EQ(load("f.bin"), 1);
    expect_told({});
    // Another program writes into the file (a new size tells it at once; the time too).
    std::vector<uint8_t> theirs = pattern(9500, 9);
    ASSERT_TRUE(write_file(path("f.bin"), theirs));
    set_cursor(4000);
    place_page(PLACE_FORWARD);
    expect_told({CHANGED});
    EXPECT_EQ(store.current->file_changed, 1);
    // The page shows what the file holds now, never a mix of old and new.
    std::vector<uint8_t> page(store.page_buffer, store.page_buffer + store.page_length);
    EXPECT_EQ(page,
              std::vector<uint8_t>(theirs.begin() + store.current->page_base,
                                   theirs.begin() + store.current->page_base + store.page_length));
    // Told once: the next read asks nothing.
    set_cursor(0);
    place_page(PLACE_FORWARD);
    expect_told({});
    // The save asks; " Нет " (the default) keeps everything open.
    insert_at(0, {1, 2, 3});
    place_page(PLACE_FORWARD);
    answers = {ANSWER_NO};
    EXPECT_FALSE(close_file(true));
    expect_told({SAVE_CHANGED});
    EXPECT_EQ(read_file(path("f.bin")), theirs);
    ASSERT_NE(store.current->pieces, nullptr);
    EXPECT_TRUE(exists("$$KVI$$.00"));
    // " Да " writes.
    answers = {ANSWER_YES};
    EXPECT_TRUE(close_file(true));
    expect_told({SAVE_CHANGED});
    // The pieces keep the length loaded: the first 9000 bytes of what the file holds now.
    std::vector<uint8_t> saved = read_file(path("f.bin"));
    ASSERT_EQ(saved.size(), 9003u);
    EXPECT_EQ(std::vector<uint8_t>(saved.begin() + 3, saved.end()),
              std::vector<uint8_t>(theirs.begin(), theirs.begin() + 9000));
}

TEST_F(LoadSaveTest, AFileTruncatedWhileOpenFailsTheReadAfterSayingSoAndSavesTheRestAsZeros) {
    std::vector<uint8_t> original = pattern(9000, 8);
    ASSERT_TRUE(write_file(path("f.bin"), original));
    ASSERT_EQ(load("f.bin"), 1);
    ASSERT_EQ(truncate(path("f.bin").c_str(), 3000), 0);
    set_cursor(8000);
    place_page(PLACE_FORWARD);
    expect_told({CHANGED});
    EXPECT_NE(store.io_failed & IO_READ_FAILED, 0);
    // No stale bytes: what could not be read is shown as zeros.
    std::vector<uint8_t> page(store.page_buffer, store.page_buffer + store.page_length);
    EXPECT_EQ(page, std::vector<uint8_t>(page.size(), 0));
    store.io_failed = 0;
    // A byte typed before the cut part, written back.
    overwrite_in_pages({100});
    // The save asks; Esc keeps everything open, nothing written.
    answers = {ANSWER_ESC};
    EXPECT_FALSE(close_file(true));
    expect_told({SAVE_CHANGED});
    EXPECT_EQ(read_file(path("f.bin")).size(), 3000u);
    EXPECT_TRUE(entries("f.bin.").empty());
    // " Да " writes what the editor holds: the part gone as zeros, the length kept.
    std::vector<uint8_t> saved = model;
    std::fill(saved.begin() + 3000, saved.end(), 0);
    answers = {ANSWER_YES};
    EXPECT_TRUE(close_file(true));
    expect_told({SAVE_CHANGED});
    EXPECT_EQ(read_file(path("f.bin")), saved);
    EXPECT_EQ(read_file(path("f.bak")),
              std::vector<uint8_t>(original.begin(), original.begin() + 3000));
    EXPECT_TRUE(entries("f.bin.").empty());
}

TEST_F(LoadSaveTest, AFileReplacedUnderItsNameIsAskedAboutAtTheSave) {
    std::vector<uint8_t> original = pattern(5000, 8);
    ASSERT_TRUE(write_file(path("f.bin"), original));
    ASSERT_EQ(load("f.bin"), 1);
    make_changes();
    // Another program saves by renaming a new file over the name: the pieces still read the
    // file that was loaded, so the content stays whole.
    ASSERT_TRUE(write_file(path("new"), {1, 2, 3}));
    ASSERT_EQ(rename(path("new").c_str(), path("f.bin").c_str()), 0);
    answers = {ANSWER_ESC};  // the save question: Esc keeps it open
    EXPECT_FALSE(close_file(true));
    expect_told({SAVE_REPLACED});
    EXPECT_EQ(read_file(path("f.bin")), (std::vector<uint8_t>{1, 2, 3}));
    expect_open_with_model();
    answers = {ANSWER_YES};
    EXPECT_TRUE(close_file(true));
    expect_told({SAVE_REPLACED});
    EXPECT_EQ(read_file(path("f.bin")), model);
    EXPECT_EQ(read_file(path("f.bak")), (std::vector<uint8_t>{1, 2, 3}));
}

// --- loads that fail ---

TEST_F(LoadSaveTest, AFileOverFourGiBOpensWholeAndUncopied) {
    int fd = open(path("huge").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const uint64_t size = (uint64_t{1} << 32) + 17;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    }
    ASSERT_EQ(pwrite(fd, "Z", 1, static_cast<off_t>(size - 1)), 1);
    close(fd);
    platform.fake_disk_free = 0;  // the load needs no room
    ASSERT_EQ(load("huge", false), 1);
    FileSlot* slot = store.current;
    EXPECT_EQ(slot->state, SLOT_WORK_COPY);
    EXPECT_EQ(slot->length, size);
    EXPECT_EQ(slot->line_count, size / 16 + 1);
    set_cursor(size - 1);
    place_page(PLACE_FORWARD);
    ASSERT_LE(slot->page_base, size - 1);
    EXPECT_GT(slot->page_base + store.page_length, size - 1);
    EXPECT_EQ(store.page_buffer[size - 1 - slot->page_base], 'Z');
    EXPECT_EQ(store.io_failed, 0);
    EXPECT_TRUE(close_file(false));
    expect_told({});
}

TEST_F(LoadSaveTest, AFileOfTheLargestLengthOpensWithoutRoom) {
    int fd = open(path("big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, off_t{FILE_LENGTH_MAX}) != 0) {
        close(fd);
        GTEST_SKIP() << "no sparse file of the largest length here";
    }
    close(fd);
    platform.fake_disk_free = 1000;
    FileSlot* slot = store.current;
    snprintf(slot->name, sizeof slot->name, "%s", path("big").c_str());
    slot->source = fopen(slot->name, "rb");
    ASSERT_TRUE(load_file());
    expect_told({});
    EXPECT_EQ(slot->state, SLOT_WORK_COPY);
    EXPECT_EQ(slot->length, FILE_LENGTH_MAX);
    set_cursor(FILE_LENGTH_MAX);
    place_page(PLACE_FORWARD);
    EXPECT_EQ(slot->page_base, FILE_LENGTH_MAX - 2048);
    EXPECT_EQ(store.io_failed, 0);
    EXPECT_TRUE(close_file(false));
}

TEST_F(LoadSaveTest, NoFreeNameForTheWorkingCopyFailsCleanly) {
    char name[TEMP_NAME_SIZE];
    for (int n = 0; n <= 98; ++n) {
        snprintf(name, sizeof name, "$$KVW$$.%02d", n);
        ASSERT_TRUE(write_file(name, {static_cast<uint8_t>(n)}));
    }
    ASSERT_TRUE(write_file(path("f.bin"), pattern(100)));
    store.current->state = SLOT_WORK_COPY;  // a slot closed before stays closed
    EXPECT_EQ(load("f.bin"), 0);
    expect_told({error(ERR_NO_TEMP_FILE)});  // "Нельзя создать рабочий файл !"
    EXPECT_EQ(store.current->state, SLOT_WORK_COPY);
    EXPECT_EQ(store.current->pieces, nullptr);
    EXPECT_EQ(store.current->work_stream, nullptr);
    EXPECT_EQ(read_file("$$KVW$$.98"), (std::vector<uint8_t>{98}));  // not emptied
    EXPECT_TRUE(entries("$$KVI").empty());
}

TEST_F(LoadSaveTest, NoInsertFileRemovesTheWorkingCopyAgain) {
    char name[TEMP_NAME_SIZE];
    for (int n = 0; n <= 98; ++n) {
        snprintf(name, sizeof name, "$$KVI$$.%02d", n);
        ASSERT_TRUE(write_file(name, {}));
    }
    ASSERT_TRUE(write_file(path("f.bin"), pattern(100)));
    EXPECT_EQ(load("f.bin"), 0);
    expect_told({error(ERR_NO_TEMP_FILE)});
    EXPECT_EQ(store.current->state, SLOT_FREE);
    EXPECT_TRUE(entries("$$KVW").empty());
}

TEST_F(LoadSaveTest, AReadOnlyFileLoadsWithoutRoom) {
    ASSERT_TRUE(write_file(path("ro.bin"), pattern(5000)));
    ASSERT_EQ(chmod(path("ro.bin").c_str(), 0444), 0);
    platform.fake_disk_free = 0;
    ASSERT_EQ(load("ro.bin"), 1);
    expect_told({});
    expect_open_with_model();
    EXPECT_TRUE(close_file(false));
    EXPECT_TRUE(entries("$$KV").empty());
}

TEST_F(LoadSaveTest, ADirectoryIsNotLoaded) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    EXPECT_EQ(load("d"), 0);
    expect_told({error(ERR_BAD_NAME)});
    EXPECT_EQ(store.current->state, SLOT_FREE);
    EXPECT_TRUE(entries("$$KV").empty());
}

// --- the recovery file ---

TEST_F(LoadSaveTest, TheRecoveryFileHoldsTheCurrentContent) {
    std::vector<uint8_t> original = pattern(6000, 2);
    ASSERT_TRUE(write_file(path("f.bin"), original));
    ASSERT_EQ(load("f.bin"), 1);
    make_changes();  // leaves typed bytes in the page only
    std::vector<uint8_t> page(store.page_buffer, store.page_buffer + store.page_length);
    char saved[PATH_MAX];
    ASSERT_TRUE(save_recovery_file(saved));
    EXPECT_EQ(std::string(saved), path("f.bin") + ".kiv-recovery");
    EXPECT_EQ(read_file(saved), model);
    EXPECT_EQ(mode_of(saved), 0600u);
    // Nothing of the session was disturbed: the page, the file, the working files.
    EXPECT_EQ(std::vector<uint8_t>(store.page_buffer, store.page_buffer + store.page_length), page);
    EXPECT_EQ(read_file(path("f.bin")), original);
    expect_open_with_model();
    // A second one takes another name.
    ASSERT_TRUE(save_recovery_file(saved));
    EXPECT_EQ(std::string(saved), path("f.bin") + ".kiv-recovery.1");
    EXPECT_EQ(read_file(saved), model);
    expect_told({});
}

TEST_F(LoadSaveTest, NoRecoveryFileWithoutAFile) {
    char saved[PATH_MAX];
    EXPECT_FALSE(save_recovery_file(saved));
    EXPECT_EQ(saved[0], 0);
}

// --- a real small file system ---

// Mounts small tmpfs file systems (root only; skipped elsewhere) and takes them down again.
struct TmpfsTest : LoadSaveTest {
    std::vector<std::string> mounts;

    // Mounts a tmpfs of options at path(name); false (and the test skipped) when it cannot.
    bool mount_small(const std::string& name, const char* options) {
        if (!mount_tmpfs_at(path(name), options)) {
            return false;
        }
        mounts.push_back(path(name));
        return true;
    }

    static bool remount(const std::string& at, unsigned long flags, const char* options) {
        return mount("tmpfs", at.c_str(), "tmpfs", MS_REMOUNT | flags, options) == 0;
    }

    // On the 256 KiB disk "small", made the current folder: the file (100 KiB), another file
    // (100) and changes that grow the file by 20 KiB (an insertion, an erasure, bytes typed on
    // two pages): no room for a new file of 120 KiB, but room for the file's growth.
    void edit_past_the_room_of_a_new_file() {
        ASSERT_EQ(chdir(path("small").c_str()), 0);
        ASSERT_TRUE(write_file(path("small/f.bin"), pattern(100 * 1024, 4)));
        ASSERT_TRUE(write_file(path("small/other"), pattern(100 * 1024, 6)));
        platform.fake_disk_free = -1;  // the real figure
        ASSERT_EQ(load("small/f.bin"), 1);
        insert_at(5000, pattern(20 * 1024, 5));
        erase_at(90000, 3000);
        overwrite_in_pages({10, 100000});
    }

    void TearDown() override {
        store_reset();
        EXPECT_EQ(chdir(dir.c_str()), 0);
        for (const std::string& at : mounts) {
            EXPECT_EQ(umount(at.c_str()), 0) << at;
        }
        LoadSaveTest::TearDown();
    }
};

TEST_F(TmpfsTest, ARealFullDiskNeverCostsTheFile) {
    if (!mount_small("small", "size=256k")) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    }
    // Files and temporaries all live on the small disk.
    ASSERT_EQ(chdir(path("small").c_str()), 0);
    // 256 KiB: the file (60), another file (70), the insertion (50); the working copy holds
    // nothing, so 76 KiB stay free: not enough for the 110 KiB of the new file.
    std::vector<uint8_t> original = pattern(60 * 1024, 4);
    ASSERT_TRUE(write_file(path("small/f.bin"), original));
    ASSERT_TRUE(write_file(path("small/other"), pattern(70 * 1024, 6)));
    platform.fake_disk_free = -1;  // the real figure
    ASSERT_EQ(load("small/f.bin"), 1);
    ASSERT_EQ(store.current->state, SLOT_WORK_COPY);
    insert_at(1000, pattern(50 * 1024, 5));
    store.current->flags |= FLAG_MODIFIED;
    ASSERT_EQ(store.io_failed, 0);
    ASSERT_EQ(fflush(store.current->insert_stream), 0);

    // Too little room for the 110 KiB to save.
    answers = {ANSWER_YES};  // keep the source file? " Да ": give up
    EXPECT_FALSE(close_file(true));
    expect_told({KEEP_SOURCE, NO_ROOM});
    EXPECT_EQ(read_file(path("small/f.bin")), original);
    expect_open_with_model();

    // A free-space figure that lies: the save itself runs into the full disk, asks as a check
    // without room would, and, given up, says the disk is full.
    platform.fake_disk_free = PLENTY;
    answers = {ANSWER_YES};  // keep the source file? " Да ": give up
    EXPECT_FALSE(close_file(true));
    expect_told({KEEP_SOURCE, NO_ROOM});
    EXPECT_EQ(read_file(path("small/f.bin")), original);
    EXPECT_EQ(std::vector<std::string>(), entries("f.bin.", "small"));
    expect_open_with_model();

    // The insertion taken out again and the other file removed: now the save goes through.
    platform.fake_disk_free = -1;
    erase_at(1000, 50 * 1024);
    ASSERT_EQ(unlink(path("small/other").c_str()), 0);
    EXPECT_TRUE(close_file(true));
    expect_told({});
    EXPECT_EQ(read_file(path("small/f.bin")), model);
    EXPECT_EQ(read_file(path("small/f.bak")), original);
    EXPECT_TRUE(entries("$$KV", "small").empty());
}

TEST_F(TmpfsTest, ARealFullDiskAtTheSaveOverAReplacedNameIsToldAsAFullDisk) {
    if (!mount_small("small", "size=256k")) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    }
    ASSERT_EQ(chdir(path("small").c_str()), 0);
    // As above: 76 KiB free, not enough for the 110 KiB of the new file; the free-space
    // figure lies, so only the writing finds the disk full.
    std::vector<uint8_t> original = pattern(60 * 1024, 4);
    ASSERT_TRUE(write_file(path("small/f.bin"), original));
    ASSERT_TRUE(write_file(path("small/other"), pattern(70 * 1024, 6)));
    ASSERT_EQ(load("small/f.bin"), 1);
    insert_at(1000, pattern(50 * 1024, 5));
    store.current->flags |= FLAG_MODIFIED;
    ASSERT_EQ(fflush(store.current->insert_stream), 0);
    // Another program renames its own file over the name; the pieces still read the loaded
    // one, which keeps its room.
    ASSERT_TRUE(write_file(path("small/new"), {1, 2, 3}));
    ASSERT_EQ(rename(path("small/new").c_str(), path("small/f.bin").c_str()), 0);
    answers = {ANSWER_YES};  // replace it with the new content? " Да "
    EXPECT_FALSE(close_file(true));
    expect_told({SAVE_REPLACED, NO_ROOM});
    EXPECT_EQ(read_file(path("small/f.bin")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::vector<std::string>(), entries("f.bin.", "small"));
    expect_open_with_model();
}

TEST_F(TmpfsTest, NoFreeInodeForTheNewFileIsAFullDisk) {
    // One inode for the folder, one for the file: the new file of the save finds no room,
    // whatever the free bytes. The working copy lies in the current directory.
    if (!mount_small("disk", "size=1m,nr_inodes=2")) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    }
    std::vector<uint8_t> original = pattern(5000, 4);
    ASSERT_TRUE(write_file(path("disk/f.bin"), original));
    ASSERT_EQ(load("disk/f.bin"), 1);
    make_changes();
    answers = {ANSWER_YES};  // keep the source file? " Да ": give up
    EXPECT_FALSE(close_file(true));
    expect_told({KEEP_SOURCE, NO_ROOM});
    EXPECT_EQ(read_file(path("disk/f.bin")), original);
    expect_open_with_model();
    // " Нет ": the changes go into the file itself, which needs no new file.
    answers = {ANSWER_NO};
    EXPECT_TRUE(close_file(true));
    expect_told({KEEP_SOURCE});
    EXPECT_EQ(read_file(path("disk/f.bin")), model);
    EXPECT_EQ((std::vector<std::string>{".", "..", "f.bin"}), entries("", "disk"));  // no leftover
}

TEST_F(TmpfsTest, ARealFullDiskSavesIntoTheFileItselfOnNo) {
    if (!mount_small("small", "size=256k")) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    }
    ASSERT_NO_FATAL_FAILURE(edit_past_the_room_of_a_new_file());
    answers = {ANSWER_NO};  // keep the source file? " Нет "
    EXPECT_TRUE(close_file(true));
    expect_told({KEEP_SOURCE});
    EXPECT_EQ(read_file(path("small/f.bin")), model);
    EXPECT_FALSE(exists(path("small/f.bak")));
    EXPECT_TRUE(entries("$$KV", "small").empty());
    EXPECT_TRUE(entries("f.bin.", "small").empty());
}

TEST_F(TmpfsTest, ARealFullDiskSaveWithoutLeavingWritesIntoTheFileAndGoesOn) {
    if (!mount_small("small", "size=256k")) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    }
    // As above, but the file stays open (Ctrl-S): written into itself, no old version kept,
    // so the history ends, and the slot reads the file as it is now.
    ASSERT_NO_FATAL_FAILURE(edit_past_the_room_of_a_new_file());
    answers = {ANSWER_NO};
    EXPECT_EQ(save_file(), SAVE_DONE_HISTORY_ENDS);
    expect_told({KEEP_SOURCE});
    EXPECT_EQ(read_file(path("small/f.bin")), model);
    EXPECT_FALSE(exists(path("small/f.bak")));
    EXPECT_FALSE(store.current->flags & FLAG_MODIFIED);
    expect_open_with_model();
    // The next save, still without room for a new file, writes only what changed since.
    overwrite_in_pages({20, 110000});
    answers = {ANSWER_NO};
    EXPECT_EQ(save_file(), SAVE_DONE_HISTORY_ENDS);
    expect_told({KEEP_SOURCE});
    EXPECT_EQ(read_file(path("small/f.bin")), model);
    EXPECT_TRUE(close_file(false));
    EXPECT_EQ(read_file(path("small/f.bin")), model);
    EXPECT_TRUE(entries("$$KV", "small").empty());
    EXPECT_TRUE(entries("f.bin.", "small").empty());
}

TEST_F(TmpfsTest, ASaveOntoAReadOnlyDiskFailsAndKeepsEverything) {
    if (!mount_small("disk", "size=1m")) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    }
    std::vector<uint8_t> original = pattern(5000, 4);
    ASSERT_TRUE(write_file(path("disk/f.bin"), original));
    ASSERT_EQ(load("disk/f.bin"), 1);  // the working copy lies in the current directory
    make_changes();
    ASSERT_TRUE(remount(path("disk"), MS_RDONLY, "size=1m"));
    EXPECT_FALSE(close_file(true));
    expect_told({WRITE_FAILED});
    EXPECT_EQ(read_file(path("disk/f.bin")), original);
    expect_open_with_model();
    ASSERT_TRUE(remount(path("disk"), 0, "size=1m"));
    EXPECT_TRUE(close_file(true));
    expect_told({});
    EXPECT_EQ(read_file(path("disk/f.bin")), model);
    EXPECT_EQ(read_file(path("disk/f.bak")), original);
}

TEST_F(TmpfsTest, AFileOnAReadOnlyDiskLoads) {
    if (!mount_small("disk", "size=1m")) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    }
    ASSERT_TRUE(write_file(path("disk/f.bin"), pattern(5000, 4)));
    ASSERT_TRUE(remount(path("disk"), MS_RDONLY, "size=1m"));
    platform.fake_disk_free = 100;
    ASSERT_EQ(load("disk/f.bin"), 1);
    expect_told({});
    expect_open_with_model();
    EXPECT_TRUE(close_file(false));
    EXPECT_TRUE(entries("$$KV").empty());
}

}  // namespace
