// The save on a file system that shares blocks (an xfs with reflink on a loop file): the new
// file starts as a clone of the edited one and only what differs is written over it. Checked
// byte for byte against the model after overwrites, insertions and deletions at block edges
// and off them, on a file with holes; the ".bak" is the old content; the holes stay holes;
// the clone really shares the blocks it did not write (FIEMAP's shared flag, the free blocks
// of the mount); a save that goes on editing clones from the old version its pieces read; and
// a one-byte change needs no room for a second copy of the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/recording_ui.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

constexpr uint64_t KIB = 1024;
constexpr uint64_t MIB = 1024 * KIB;
constexpr uint64_t BLOCK = 4096;

struct CloneTest : StoreFixture {
    bool mounted = false;

    void SetUp() override {
        StoreFixture::SetUp();
        calls.clear();
        answers.clear();
        store_set_ui(&RECORDING_UI);
        mounted = mount_reflink_xfs_at(path("x"), path("x.img"));
        if (!mounted) {
            GTEST_SKIP() << "no xfs with reflink on a loop file here (needs root, xfsprogs)";
        }
        ASSERT_EQ(chdir(path("x").c_str()), 0);  // the temporary files on the xfs too
    }

    void TearDown() override {
        store_set_ui(nullptr);
        StoreFixture::TearDown();  // closes the slot's files first
        if (mounted) {
            EXPECT_EQ(umount2(path("x").c_str(), MNT_DETACH), 0);
            // The mount point kept the scratch folder from going: now it can.
            EXPECT_EQ(rmdir(path("x").c_str()), 0);
            EXPECT_EQ(rmdir(dir.c_str()), 0);
        }
    }

    // The store asked nothing and told no error (progress lines only).
    static void expect_no_question() {
        for (const std::string& c : calls) {
            EXPECT_TRUE(c.rfind("load ", 0) == 0 || c.rfind("save ", 0) == 0 || c == "end" ||
                        c == "begins" || c == "ends")
                << c;
        }
    }

    // A file of the size with random bytes, and a hole where one is asked for (its bytes zero).
    static Bytes make_file(const std::string& name, uint64_t size, uint64_t hole_at,
                           uint64_t hole_length) {
        Bytes bytes = pattern(size, 5);
        std::fill(bytes.begin() + static_cast<long>(hole_at),
                  bytes.begin() + static_cast<long>(hole_at + hole_length), 0);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, bytes.data(), hole_at, 0), static_cast<ssize_t>(hole_at));
        uint64_t after = hole_at + hole_length;
        EXPECT_EQ(pwrite(fd, bytes.data() + after, size - after, static_cast<off_t>(after)),
                  static_cast<ssize_t>(size - after));
        EXPECT_EQ(fsync(fd), 0);
        close(fd);
        return bytes;
    }

    // Overwrites bytes at address in the page buffer, and the page is written back (the
    // working copy's written ranges then hold them), as typing does.
    void overwrite(uint64_t address, const Bytes& bytes) {
        set_cursor(address);
        place_page(PLACE_FORWARD);
        FileSlot* slot = store.current;
        ASSERT_GE(address, slot->page_base);
        auto pos = static_cast<uint32_t>(address - slot->page_base);
        ASSERT_LE(pos + bytes.size(), store.page_length);
        std::copy(bytes.begin(), bytes.end(), store.page_buffer + pos);
        std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<long>(address));
        mark_page_dirty(pos, static_cast<uint32_t>(bytes.size()));
        ASSERT_TRUE(transfer_page(TRANSFER_WRITE));
        slot->flags |= FLAG_MODIFIED;
    }

    void change(uint64_t address, uint64_t count, const Bytes& bytes) {
        ASSERT_EQ(replace_at(address, count, bytes), REPLACE_DONE);
        store.current->flags |= FLAG_MODIFIED;
    }

    // The bytes of a file FIEMAP calls shared with another file.
    static uint64_t shared_bytes(const std::string& name) {
        int fd = open(name.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        constexpr uint32_t COUNT = 256;
        std::vector<uint8_t> room(sizeof(fiemap) + COUNT * sizeof(fiemap_extent));
        auto* map = reinterpret_cast<fiemap*>(room.data());
        map->fm_start = 0;
        map->fm_length = FIEMAP_MAX_OFFSET;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = COUNT;
        EXPECT_EQ(ioctl(fd, FS_IOC_FIEMAP, map), 0);
        close(fd);
        uint64_t shared = 0;
        for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0) {
                shared += map->fm_extents[i].fe_length;
            }
        }
        return shared;
    }

    static uint64_t allocated(const std::string& name) {
        struct stat st;
        EXPECT_EQ(stat(name.c_str(), &st), 0);
        return static_cast<uint64_t>(st.st_blocks) * 512;
    }

    // Whether [at, at + count) of the file is a hole.
    static bool is_hole(const std::string& name, uint64_t at, uint64_t count) {
        int fd = open(name.c_str(), O_RDONLY);
        off_t data = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        close(fd);
        return data < 0 || static_cast<uint64_t>(data) >= at + count;
    }
};

struct Edit {
    const char* name;
    std::function<void(CloneTest*)> run;
    uint64_t hole_at;  // where a hole lies after the edits, and how long it is
    uint64_t hole_length = MIB;
};

// A 3 MiB file with a 1 MiB hole at 1 MiB; each case edits it, saves, and the file must be
// the model, the ".bak" the old content, the hole still a hole.
TEST_F(CloneTest, EveryKindOfChangeSavesTheContentByteForByteWithHolesKept) {
    const Edit edits[] = {
        {"one byte at 0", [](CloneTest* t) { t->overwrite(0, {0x5A}); }, MIB},
        {"bytes across a block edge",
         [](CloneTest* t) {
             t->overwrite(BLOCK - 3, {1, 2, 3, 4, 5, 6});
         },
         MIB},
        {"the last byte", [](CloneTest* t) { t->overwrite(3 * MIB - 1, {7}); }, MIB},
        {"one byte inserted (the tail moves off its blocks)",
         [](CloneTest* t) { t->change(5000, 0, {9}); }, MIB + 1},
        {"a block inserted (the tail moves by whole blocks)",
         [](CloneTest* t) { t->change(2 * BLOCK, 0, pattern(BLOCK, 2)); }, MIB + BLOCK},
        {"a block deleted", [](CloneTest* t) { t->change(BLOCK, BLOCK, {}); }, MIB - BLOCK},
        {"100 bytes deleted", [](CloneTest* t) { t->change(100, 100, {}); }, MIB - 100},
        {"bytes inserted and deleted late (the moved tail copied over the clone)",
         [](CloneTest* t) {
             t->change(2 * MIB + 300 * KIB, 0, {9, 8, 7});
             t->change(2 * MIB + 700 * KIB, 100, {});
         },
         MIB},
        {"typed over bytes that then move by a block",
         [](CloneTest* t) {
             t->overwrite(2 * MIB + 10, {1, 2, 3});
             t->overwrite(BLOCK * 3 - 1, {4, 5});
             t->change(0, 0, pattern(2 * BLOCK, 4));
         },
         MIB + 2 * BLOCK},
        {"cut at the end and grown again",
         [](CloneTest* t) {
             t->change(3 * MIB - 5000, 5000, {});
             t->change(3 * MIB - 5000, 0, pattern(7000, 6));
         },
         MIB},
        {"a byte typed into the hole, a block deleted before it",
         [](CloneTest* t) {
             t->overwrite(MIB + 300 * KIB, {0x77});
             t->change(0, BLOCK, {});
         },
         MIB - BLOCK, 300 * KIB},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        Bytes original = make_file(path("x/f.bin"), 3 * MIB, MIB, MIB);
        unlink(path("x/f.bak").c_str());
        ASSERT_EQ(load("x/f.bin"), 1);
        edit.run(this);
        ASSERT_TRUE(close_file(true));
        EXPECT_TRUE(read_file(path("x/f.bin")) == model) << "the saved content";
        EXPECT_TRUE(read_file(path("x/f.bak")) == original) << "the backup";
        uint64_t start = (edit.hole_at + BLOCK - 1) / BLOCK * BLOCK;
        EXPECT_TRUE(is_hole(path("x/f.bin"), start, edit.hole_length - 2 * BLOCK)) << "the hole";
        // (xfs holds up to 128 KiB more for the copies of shared blocks written into.)
        EXPECT_LE(allocated(path("x/f.bin")), 2 * MIB + 512 * KIB) << "holes were written";
        expect_no_question();
    }
}

// A one-byte overwrite of a 4 MiB file of data: all blocks but the one written stay shared
// with the old file (now the ".bak"), the mount's free room hardly changes, and the save asks
// for no room beyond what it writes.
TEST_F(CloneTest, AOneByteChangeSharesEveryOtherBlockAndNeedsLittleRoom) {
    constexpr uint64_t SIZE = 4 * MIB;
    Bytes original = make_file(path("x/big.bin"), SIZE, 0, 0);
    struct statvfs before;
    ASSERT_EQ(statvfs(path("x").c_str(), &before), 0);
    ASSERT_EQ(load("x/big.bin"), 1);
    overwrite(SIZE / 2, {0x42});
    platform.fake_disk_free = 256 * KIB;  // room for the change, not for a second file
    ASSERT_TRUE(close_file(true));
    EXPECT_TRUE(read_file(path("x/big.bin")) == model);
    EXPECT_TRUE(read_file(path("x/big.bak")) == original);
    expect_no_question();
    EXPECT_GE(shared_bytes(path("x/big.bin")), SIZE - 64 * KIB);
    EXPECT_GE(shared_bytes(path("x/big.bak")), SIZE - 64 * KIB);
    sync();
    struct statvfs after;
    ASSERT_EQ(statvfs(path("x").c_str(), &after), 0);
    uint64_t used = (before.f_bfree - after.f_bfree) * before.f_frsize;
    EXPECT_LT(static_cast<int64_t>(used), static_cast<int64_t>(MIB)) << "the save took room";
}

// Pieces moved by whole blocks share again; moved off the block edges they are copied.
TEST_F(CloneTest, PiecesMovedByWholeBlocksShareTheirBlocksAgain) {
    constexpr uint64_t SIZE = 4 * MIB;
    struct Case {
        uint64_t inserted;
        bool shared;
    };
    for (Case c : {Case{BLOCK, true}, Case{3 * BLOCK, true}, Case{1, false}}) {
        SCOPED_TRACE(c.inserted);
        make_file(path("x/m.bin"), SIZE, 0, 0);
        ASSERT_EQ(load("x/m.bin"), 1);
        change(BLOCK, 0, pattern(c.inserted, 9));
        ASSERT_TRUE(close_file(true));
        EXPECT_TRUE(read_file(path("x/m.bin")) == model);
        uint64_t shared = shared_bytes(path("x/m.bin"));
        if (c.shared) {
            EXPECT_GE(shared, SIZE - 64 * KIB);
        } else {
            EXPECT_LE(shared, 64 * KIB);  // the first block only
        }
    }
}

// A save that goes on editing (Ctrl-S): the pieces read the old version (the ".bak"), and
// the next save clones from it, with every change since the load written over it.
TEST_F(CloneTest, ASecondSaveClonesFromTheVersionThePiecesRead) {
    Bytes original = make_file(path("x/k.bin"), 2 * MIB, MIB / 2, MIB / 4);
    ASSERT_EQ(load("x/k.bin"), 1);
    overwrite(10, {1, 2, 3});
    ASSERT_EQ(save_file(), SAVE_DONE);
    EXPECT_TRUE(read_file(path("x/k.bin")) == model);
    change(100, 1, {});  // a byte out and one in: the bytes after them are back in place
    change(200, 0, {9});
    change(2 * BLOCK, 0, pattern(BLOCK, 3));  // and then moved by a block
    overwrite(MIB + 5, {4});
    ASSERT_EQ(save_file(), SAVE_DONE);
    EXPECT_TRUE(read_file(path("x/k.bin")) == model);
    EXPECT_TRUE(read_file(path("x/k.bak")) == original) << "the backup is the file as loaded";
    EXPECT_GE(shared_bytes(path("x/k.bin")), MIB);
    ASSERT_TRUE(close_file(false));
}

}  // namespace
