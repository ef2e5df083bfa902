// Full and small disks for real: tmpfs mounts filled to the last block, full but for the
// journal's reserve, the edited file on a full disk with the temporary files elsewhere (and
// the other way round), and an ext2 file system of 1 KiB blocks on a loop file, whose largest
// file (about 16 GiB) is smaller than the file edited. Each test mounts its own file systems
// under its own scratch folder (so that several run at once) and takes them down again; they
// need root and are skipped without it. Each saved file is compared with the model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "common/screen.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/internal.h"
#include "store/journal.h"
#include "store/store.h"
#include "store/store_fixture.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

struct DiskTest : StoreFixture {
    std::vector<std::string> mounts;

    void SetUp() override {
        StoreFixture::SetUp();
        platform_reset();
        platform.backend = PLATFORM_MEMORY;
        winlib_reset();
        app_reset();
        display_init();
        setup_screen();
        platform.fake_disk_free = -1;  // the file systems' own figures
    }

    void TearDown() override {
        store_reset();
        journal_reset();
        app_reset();
        EXPECT_EQ(chdir(dir.c_str()), 0);
        for (auto at = mounts.rbegin(); at != mounts.rend(); ++at) {
            EXPECT_EQ(umount(at->c_str()), 0) << *at;
        }
        StoreFixture::TearDown();
    }

    std::string path(const std::string& name) const {
        return dir + "/" + name;
    }

    // Mounts a tmpfs at path(name); false when it cannot (not root).
    bool mount_tmpfs(const std::string& name, const char* options) {
        if (!mount_tmpfs_at(path(name), options)) {
            return false;
        }
        mounts.push_back(path(name));
        return true;
    }

    // Loads path(name) as the start-up does and reads the first page; the model is its
    // content unless the file is too big to be read whole.
    void load(const std::string& name, bool read_model = true) {
        FileSlot* slot = store.current;
        std::string full = path(name);
        snprintf(slot->name, sizeof slot->name, "%s", full.c_str());
        slot->source = fopen(full.c_str(), "rb");
        ASSERT_NE(slot->source, nullptr) << name;
        ASSERT_TRUE(load_file());
        if (read_model) {
            model = read_file(full);
        }
        set_cursor(0);
        place_page(PLACE_FORWARD);
    }

    // Fills the file system of folder to its last byte with a file named filler.
    void fill(const std::string& folder) {
        std::string name = path(folder + "/filler");
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> block(65536, 0xEE);
        for (size_t size = block.size(); size > 0; size /= 2) {
            while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        }
        EXPECT_EQ(fsync(fd), 0);
        close(fd);
        EXPECT_EQ(dos_disk_free_at(path(folder).c_str()), 0u) << folder;
    }

    // Gives free bytes of the filler back (page multiples on tmpfs).
    void free_some(const std::string& folder, uint64_t bytes) {
        std::string name = path(folder + "/filler");
        struct stat st;
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        ASSERT_EQ(truncate(name.c_str(), st.st_size - static_cast<off_t>(bytes)), 0);
    }

    // Overwrites the byte at each address through the page and writes the page back, as a
    // key typed there and a move away do.
    void type_over(std::initializer_list<uint64_t> addresses) {
        for (uint64_t address : addresses) {
            set_cursor(address);
            place_page(PLACE_FORWARD);
            uint64_t at = address - store.current->page_base;
            uint8_t value = static_cast<uint8_t>(store.page_buffer[at] ^ 0x5A);
            ASSERT_EQ(store_replace(address, 1, source_memory(&value, 1), nullptr), REPLACE_DONE);
            if (address < model.size()) {
                model[address] = value;
            }
            ASSERT_TRUE(transfer_page(TRANSFER_WRITE)) << address;
            ASSERT_EQ(store.io_failed, 0) << address;
            ASSERT_TRUE(check_pieces()) << address;
        }
    }

    // Overwrites the whole page around address and writes it back.
    void type_page(uint64_t address) {
        set_cursor(address);
        place_page(PLACE_FORWARD);
        for (uint32_t i = 0; i < store.page_length; ++i) {
            store.page_buffer[i] ^= 0xA5;
            model[store.current->page_base + i] = store.page_buffer[i];
        }
        mark_page_dirty(0, store.page_length);
        store.current->flags |= FLAG_MODIFIED;
        ASSERT_TRUE(transfer_page(TRANSFER_WRITE)) << address;
        ASSERT_TRUE(check_pieces()) << address;
    }

    static void expect_keys_used() {
        EXPECT_FALSE(bios_key_ready()) << "a question that should have come did not";
        EXPECT_EQ(platform.keys_exhausted, 0) << "a question that should not have come did";
    }

    // " Нет " to "Сохpанять исходный файл ?": the changes go into the file itself.
    static void answer_write_into_the_file() {
        platform_push_key(KEY_RIGHT);
        platform_push_key(KEY_ENTER);
    }

    static bool exists(const std::string& p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0;
    }
};

constexpr const char* SKIP = "mounting a tmpfs needs root";

TEST_F(DiskTest, ADiskFullToTheLastBlockKeepsEveryTypedByteAndSavesIntoTheFile) {
    if (!mount_tmpfs("full", "size=256k")) {
        GTEST_SKIP() << SKIP;
    }
    ASSERT_EQ(chdir(path("full").c_str()), 0);  // the temporary files on the same disk
    std::vector<uint8_t> original = pattern(60 * 1024, 3);
    ASSERT_TRUE(write_file(path("full/f.bin"), original));
    load("full/f.bin");
    fill("full");
    // Every write-back needs a new block of the working copy: the bytes wait in memory, the
    // user is told once, and the content is the model all along.
    type_over({10, 5000, 30000, 61000, 5001});
    EXPECT_GT(store.aside_memory, 0u);
    EXPECT_EQ(store.aside_warning_due, 1);
    static std::string seen;
    platform.key_hook = [] { seen = screen_text(); };
    platform_push_key(KEY_ENTER);  // the box, seen at its key wait
    check_changes_in_memory();
    platform.key_hook = nullptr;
    EXPECT_NE(seen.find(CP("Мало места на диске !")), std::string::npos);
    EXPECT_NE(seen.find(CP("Изменения хранятся в памяти")), std::string::npos);
    EXPECT_NE(seen.find(CP("до записи файла.")), std::string::npos);
    EXPECT_EQ(store.aside_warning_due, 0);
    type_over({40000});
    EXPECT_EQ(store.aside_warning_due, 0);  // told once
    EXPECT_EQ(logical(), model);
    // An insertion cannot be had: refused when made, nothing changed.
    std::vector<uint8_t> more(100, 1);
    EXPECT_EQ(store_replace(100, 0, source_memory(more.data(), 100), nullptr),
              REPLACE_NO_DISK_SPACE);
    expect_keys_used();
    // No room for a new file: the question, and " Нет " writes into the file itself.
    store.current->flags |= FLAG_MODIFIED;
    answer_write_into_the_file();
    EXPECT_TRUE(close_file(true));
    expect_keys_used();
    EXPECT_EQ(read_file(path("full/f.bin")), model);
    EXPECT_FALSE(exists(path("full/f.bak")));
    EXPECT_EQ(store.aside_memory, 0u);
    EXPECT_EQ(temp_file_count(), 0);
}

TEST_F(DiskTest, ASparseFileOnAFullDiskTakesAnOverwriteOfItsDataIntoItself) {
    if (!mount_tmpfs("full", "size=256k")) {
        GTEST_SKIP() << SKIP;
    }
    ASSERT_EQ(chdir(path("full").c_str()), 0);
    // 1 MiB with data in two places only; the holes must stay holes, and the save must not
    // ask the full disk for blocks it would never write.
    std::string name = path("full/f.bin");
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    Bytes data = pattern(8192, 8);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), 8192);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 512 * 1024), 8192);
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    close(fd);
    load("full/f.bin");
    fill("full");
    type_over({100, 525000});
    store.current->flags |= FLAG_MODIFIED;
    answer_write_into_the_file();
    EXPECT_TRUE(close_file(true));
    expect_keys_used();
    EXPECT_EQ(read_file(name), model);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_LE(st.st_blocks * 512, 64 * 1024);
}

// Random edits while the disk runs full under them, has room again for a while and fills up
// again: overwrites through the page (written back at every move), insertions and deletions;
// the content is the model after each, and the save writes the model whichever way the room
// left it.
TEST_F(DiskTest, RandomEditsWhileTheDiskFillsUpLoseNothing) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        if (!mount_tmpfs("d" + std::to_string(seed), "size=512k")) {
            GTEST_SKIP() << SKIP;
        }
        std::string folder = "d" + std::to_string(seed);
        ASSERT_EQ(chdir(path(folder).c_str()), 0);
        ASSERT_TRUE(write_file(path(folder + "/f.bin"), pattern(100 * 1024, seed)));
        load(folder + "/f.bin");
        // Some room for the first write-backs and insertions, then none.
        fill(folder);
        free_some(folder, (seed % 3) * 24 * 1024);
        store.aside_memory_cap = (seed % 2 == 0 ? 3u : 64u) * store.page_capacity;
        uint32_t x = seed * 2654435761u;
        auto next = [&x](uint32_t n) {
            x = x * 1103515245u + 12345u;
            return (x >> 8) % n;
        };
        for (int step = 0; step < 300; ++step) {
            // Room comes back for a while (the bytes held go to the disk), then goes again.
            if (step == 100) {
                free_some(folder, 96 * 1024);
            } else if (step == 200) {
                fill(folder);
            }
            uint64_t length = store.current->length;
            uint64_t at = next(static_cast<uint32_t>(length));
            uint32_t kind = next(10);
            if (kind < 7) {
                // A typed byte: the page placed around it first (writing the last one back).
                if (at < store.current->page_base ||
                    at >= store.current->page_base + store.page_length) {
                    ASSERT_TRUE(transfer_page(TRANSFER_WRITE) || !store.page_dirty) << step;
                    set_cursor(at);
                    place_page(PLACE_FORWARD);
                }
                uint8_t value = static_cast<uint8_t>(next(256));
                ReplaceResult r = store_replace(at, 1, source_memory(&value, 1), nullptr);
                ASSERT_TRUE(r == REPLACE_DONE || r == REPLACE_NO_DISK_SPACE) << step;
                if (r == REPLACE_DONE) {
                    model[at] = value;
                }
            } else {
                uint64_t count = 1 + next(200);
                bool insert = kind == 7;
                if (!insert && at + count > length) {
                    count = length - at;
                }
                Bytes bytes = insert ? pattern(count, step) : Bytes();
                ReplaceResult r = store_replace(at, insert ? 0 : count,
                                                source_memory(bytes.data(), bytes.size()), nullptr);
                ASSERT_TRUE(r == REPLACE_DONE || r == REPLACE_NO_DISK_SPACE ||
                            r == REPLACE_WRITE_FAILED)
                    << step << " " << r;
                store.io_failed = 0;
                if (r == REPLACE_DONE) {
                    model.erase(model.begin() + static_cast<long>(at),
                                model.begin() + static_cast<long>(at + (insert ? 0 : count)));
                    model.insert(model.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
                }
                if (store.page_length == 0) {
                    set_cursor(at < store.current->length ? at : 0);
                    place_page(PLACE_FORWARD);
                }
            }
            ASSERT_TRUE(check_pieces()) << "seed " << seed << " step " << step;
        }
        Bytes content = logical();
        if (store.page_dirty) {
            std::copy(store.page_buffer, store.page_buffer + store.page_length,
                      content.begin() + static_cast<long>(store.current->page_base));
        }
        ASSERT_EQ(content, model) << "seed " << seed;
        store.current->flags |= FLAG_MODIFIED;
        // The save: into a new file when it fits, else into the file itself.
        for (int i = 0; i < 4; ++i) {
            answer_write_into_the_file();
        }
        EXPECT_TRUE(close_file(true)) << "seed " << seed;
        while (bios_key_ready()) {
            (void)bios_key_wait();
        }
        EXPECT_EQ(read_file(path(folder + "/f.bin")), model) << "seed " << seed;
        EXPECT_EQ(store.aside_memory, 0u);
        store_reset();
        store.page_buffer = buffer.data();
        store.page_capacity = PAGE_CAPACITY_MIN;
        journal_reset();
    }
}

TEST_F(DiskTest, TheMemoryCapRefusesTypingUntilRoomComesBack) {
    if (!mount_tmpfs("full", "size=256k")) {
        GTEST_SKIP() << SKIP;
    }
    ASSERT_EQ(chdir(path("full").c_str()), 0);
    ASSERT_TRUE(write_file(path("full/f.bin"), pattern(60 * 1024, 4)));
    load("full/f.bin");
    fill("full");
    // Room for three pages in memory; whole pages written back: after three, a change in the
    // page could no longer be kept, and is refused.
    store.aside_memory_cap = 3 * store.page_capacity;
    for (uint64_t address : {1000u, 10000u, 20000u}) {
        type_page(address);
    }
    EXPECT_EQ(store.aside_memory, 3u * store.page_capacity);
    set_cursor(40000);
    place_page(PLACE_FORWARD);
    uint8_t value = 0x11;
    EXPECT_EQ(store_replace(40000, 1, source_memory(&value, 1), nullptr), REPLACE_NO_DISK_SPACE);
    EXPECT_EQ(store.page_dirty, 0);
    EXPECT_EQ(logical(), model);
    // A key typed there is refused with the box that says why (seen at its key wait).
    static std::string seen;
    seen.clear();
    platform.key_hook = [] { seen = screen_text(); };
    store.current->flags |= FLAG_HEX_FIELD | FLAG_HIGH_NIBBLE;
    platform_push_key(KEY_ENTER);
    EXPECT_FALSE(type_key('7'));
    platform.key_hook = nullptr;
    expect_keys_used();
    EXPECT_NE(seen.find(CP("Память для изменений полна:")), std::string::npos);
    EXPECT_NE(seen.find(CP("запишите файл.")), std::string::npos);
    EXPECT_EQ(store.page_dirty, 0);
    EXPECT_EQ(logical(), model);
    // Room again: the bytes held go to the disk at the next change, and typing goes on.
    free_some("full", 128 * 1024);
    type_over({40000});
    EXPECT_EQ(store.aside_memory, 0u);
    EXPECT_EQ(logical(), model);
    store.current->flags |= FLAG_MODIFIED;
    EXPECT_TRUE(close_file(true));
    expect_keys_used();
    EXPECT_EQ(read_file(path("full/f.bin")), model);
}

TEST_F(DiskTest, TheJournalsReserveCountsAsFreeAtTheSave) {
    if (!mount_tmpfs("disk", "size=512k")) {
        GTEST_SKIP() << SKIP;
    }
    ASSERT_EQ(chdir(path("disk").c_str()), 0);
    std::vector<uint8_t> original = pattern(60 * 1024, 5);
    ASSERT_TRUE(write_file(path("disk/f.bin"), original));
    load("disk/f.bin");
    type_over({10, 30000});
    store.current->flags |= FLAG_MODIFIED;
    ASSERT_TRUE(journal_update());
    // The journal holds its image only; the room for the next update is in the spare.
    struct stat st;
    ASSERT_EQ(stat(journal_file(), &st), 0);
    EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512,
              (static_cast<uint64_t>(st.st_size) + 4095) / 4096 * 4096);
    uint64_t device = 0;
    uint64_t reserve = journal_reserved_bytes(&device);
    ASSERT_GE(reserve, 12u * 1024);
    // Free: the new file's 60 KiB but for 8 KiB, which the reserve makes up.
    fill("disk");
    free_some("disk", 60 * 1024 - 8 * 1024);
    EXPECT_TRUE(close_file(true));
    expect_keys_used();  // no question about room
    EXPECT_EQ(read_file(path("disk/f.bin")), model);
    EXPECT_EQ(read_file(path("disk/f.bak")), original);
    EXPECT_EQ(temp_file_count(), 0);
}

TEST_F(DiskTest, AFileOnAFullDiskIsSavedIntoItselfWhenTheTemporaryFilesHaveRoom) {
    if (!mount_tmpfs("full", "size=256k")) {
        GTEST_SKIP() << SKIP;
    }
    // The current folder (the temporary files) has room; the file's folder has none.
    std::vector<uint8_t> original = pattern(60 * 1024, 6);
    ASSERT_TRUE(write_file(path("full/f.bin"), original));
    load("full/f.bin");
    fill("full");
    type_over({10, 50000});
    EXPECT_EQ(store.aside_memory, 0u);  // the working copy took them
    store.current->flags |= FLAG_MODIFIED;
    answer_write_into_the_file();
    EXPECT_TRUE(close_file(true));
    expect_keys_used();
    EXPECT_EQ(read_file(path("full/f.bin")), model);
    EXPECT_FALSE(exists(path("full/f.bin.kiv-new")));
    EXPECT_FALSE(exists(path("full/.kiv-new")));
    EXPECT_EQ(temp_file_count(), 0);
}

TEST_F(DiskTest, AFileOnARoomyDiskSavesWithoutAQuestionWhenTheTemporaryFilesHaveNone) {
    if (!mount_tmpfs("full", "size=256k")) {
        GTEST_SKIP() << SKIP;
    }
    ASSERT_EQ(chdir(path("full").c_str()), 0);  // the temporary files on the full disk
    std::vector<uint8_t> original = pattern(60 * 1024, 7);
    ASSERT_TRUE(write_file(path("f.bin"), original));
    load("f.bin");
    fill("full");
    type_over({10, 50000});
    EXPECT_GT(store.aside_memory, 0u);
    store.current->flags |= FLAG_MODIFIED;
    EXPECT_TRUE(close_file(true));
    expect_keys_used();
    EXPECT_EQ(read_file(path("f.bin")), model);
    EXPECT_EQ(read_file(path("f.bak")), original);
}

// --- a file cut short by another program ---

// A file with another hard link is saved by writing into it (after a full ".bak" copy): the
// part another program cut away is written as zeros there too, after the question.
TEST_F(DiskTest, ALinkedFileCutShortIsSavedIntoItselfWithTheGonePartAsZeros) {
    std::vector<uint8_t> original = pattern(9000, 9);
    ASSERT_TRUE(write_file(path("f.bin"), original));
    ASSERT_EQ(link(path("f.bin").c_str(), path("other").c_str()), 0);
    load("f.bin");
    type_over({100, 5000});
    ASSERT_EQ(truncate(path("f.bin").c_str(), 3000), 0);
    std::vector<uint8_t> saved = model;
    // What the editor holds: the bytes typed (the one past the cut kept in the working copy),
    // the rest of the cut part as zeros.
    std::fill(saved.begin() + 3000, saved.end(), 0);
    saved[5000] = model[5000];
    store.current->flags |= FLAG_MODIFIED;
    platform_push_key(KEY_LEFT);  // "Записать повеpх ?" " Да "
    platform_push_key(KEY_ENTER);
    EXPECT_TRUE(close_file(true));
    expect_keys_used();
    EXPECT_EQ(read_file(path("f.bin")), saved);
    EXPECT_EQ(read_file(path("other")), saved);  // the same file
    EXPECT_EQ(read_file(path("f.bak")),
              std::vector<uint8_t>(original.begin(), original.begin() + 3000));
}

// --- a working copy on a file system with a smaller largest file ---

struct SmallLimitTest : DiskTest {
    // Makes an ext2 of 1 KiB blocks in a loop file and mounts it at path(name); false when
    // the machine cannot (not root, no mkfs.ext2, no loop devices).
    bool mount_ext2(const std::string& name) {
        if (geteuid() != 0) {
            return false;
        }
        std::string image = path(name + ".img");
        std::string at = path(name);
        EXPECT_EQ(mkdir(at.c_str(), 0755), 0);
        std::string make = "truncate -s 8M '" + image + "' && mkfs.ext2 -q -F -b 1024 '" + image +
                           "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + at +
                           "' 2>/dev/null";
        if (system(make.c_str()) != 0) {
            return false;
        }
        mounts.push_back(at);
        return true;
    }
};

TEST_F(SmallLimitTest, BytesTypedPastTheWorkingCopysLargestFileAreWrittenBackAndSaved) {
    if (!mount_ext2("small")) {
        GTEST_SKIP() << "an ext2 on a loop file cannot be mounted here (needs root, e2fsprogs)";
    }
    ASSERT_EQ(chdir(path("small").c_str()), 0);  // the temporary files on the ext2
    // A sparse file of 20 GiB in the scratch folder, with a few bytes of data.
    constexpr uint64_t SIZE = uint64_t{20} << 30;
    const uint64_t far[] = {uint64_t{17} << 30, (uint64_t{39} << 29) + 12345};
    std::string name = path("big.bin");
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(SIZE)), 0);
    ASSERT_EQ(pwrite(fd, "far", 3, static_cast<off_t>(far[0])), 3);
    close(fd);
    load("big.bin", false);
    // Below the limit, the working copy takes the byte; past it, the insert file does.
    type_over({100, far[0] + 1, far[1]});
    EXPECT_EQ(store.aside_memory, 0u);
    EXPECT_GE(store.current->aside_count, 2u);
    // The content seen through the pieces.
    uint8_t seen[3];
    ASSERT_TRUE(read_piece_bytes(store.current->file_stream, far[0], seen, 3));
    EXPECT_EQ(seen[0], 'f');
    EXPECT_EQ(seen[1], 'a' ^ 0x5A);
    EXPECT_EQ(seen[2], 'r');
    ASSERT_TRUE(read_piece_bytes(store.current->file_stream, far[1], seen, 1));
    EXPECT_EQ(seen[0], 0x5A);
    // The journal names the bytes set aside as pieces of the insert file (its written ranges
    // lie inside the working copy, or the journal would not read as whole).
    store.current->flags |= FLAG_MODIFIED;
    ASSERT_TRUE(journal_update());
    JournalInfo info;
    ASSERT_TRUE(journal_read(journal_file(), &info));
    ASSERT_TRUE(info.complete);
    EXPECT_EQ(info.length, SIZE);
    uint64_t address = 0;
    std::vector<uint64_t> from_insert;
    for (const JournalPiece& piece : info.pieces) {
        if (piece.stream == JOURNAL_STREAM_INSERT) {
            from_insert.push_back(address);
        }
        address += piece.length;
    }
    EXPECT_EQ(from_insert, (std::vector<uint64_t>{far[0] + 1, far[1]}));
    // The save: a new file beside the old one, holes kept; the model is the old file with
    // the three bytes typed.
    EXPECT_TRUE(close_file(true));
    expect_keys_used();
    for (const std::string& saved : {name}) {
        int in = open(saved.c_str(), O_RDONLY);
        ASSERT_GE(in, 0) << saved;
        struct stat st;
        ASSERT_EQ(fstat(in, &st), 0);
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), SIZE) << saved;
        struct Expect {
            uint64_t at;
            uint8_t byte;
        };
        const Expect bytes[] = {
            {100, 0x5A},       {99, 0},        {far[0], 'f'},  {far[0] + 1, 'a' ^ 0x5A},
            {far[0] + 2, 'r'}, {far[1], 0x5A}, {far[1] + 1, 0}};
        for (const Expect& e : bytes) {
            uint8_t b = 0xFF;
            ASSERT_EQ(pread(in, &b, 1, static_cast<off_t>(e.at)), 1);
            EXPECT_EQ(b, e.byte) << saved << " at " << e.at;
        }
        // Nothing else holds data: a few blocks, not 20 GiB.
        EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20) << saved;
        close(in);
    }
}

}  // namespace
