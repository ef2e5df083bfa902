// Blocks over the holes of a sparse file: Del, Ins of the pocket, Alt-C and Alt-W give the
// bytes a plain model holds, and the holes stay holes on the way (the pocket, the insert file,
// the block file and the saved file take no disk for them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "platform/platform.h"
#include "store/store.h"
#include "view/view.h"

namespace {

constexpr uint64_t MIB = 1 << 20;
constexpr uint64_t SIZE = 16 * MIB;
// What a file whose bytes are mostly holes may take on disk: a few blocks around its data.
constexpr uint64_t SMALL = MIB;

using BlockHolesTest = EditorTest;

uint64_t disk_bytes(const char* name) {
    struct stat st {};
    EXPECT_EQ(stat(name, &st), 0) << name;
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

TEST_F(BlockHolesTest, DelInsCopyAndWriteOfHolesKeepTheBytesAndTheHoles) {
    Bytes model(SIZE, 0);
    int fd = open("sparse.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(SIZE)), 0);
    auto put = [&](uint64_t at, const std::string& bytes) {
        std::memcpy(model.data() + at, bytes.data(), bytes.size());
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(bytes.size()));
    };
    put(0, std::string(5000, 'a'));      // data, then a hole
    put(3 * MIB + 17, "in the middle");  // data between holes
    put(6 * MIB - 3, "edge");            // data over a block edge
    put(SIZE - 9, "the end.!");          // data at the end
    close(fd);
    int probe = open("sparse.bin", O_RDONLY);
    off_t hole = lseek(probe, 0, SEEK_HOLE);
    close(probe);
    if (hole <= 0 || static_cast<uint64_t>(hole) >= MIB || disk_bytes("sparse.bin") > SMALL) {
        GTEST_SKIP() << "the file system here keeps no holes";
    }
    platform.fake_disk_free = int64_t{1} << 40;
    ASSERT_TRUE(start_with_file("sparse.bin"));
    set_insert_mode(true);

    // Del of a block from data over holes and data into holes: the pocket holds it sparsely.
    const uint64_t del_start = 4000;
    const uint64_t del_count = 7 * MIB;
    Bytes pocket(model.begin() + static_cast<long>(del_start),
                 model.begin() + static_cast<long>(del_start + del_count));
    set_fixed_block(del_start, del_count);
    push_keys({KEY_ENTER});
    ASSERT_EQ(confirm_delete_block(), ANSWER_YES);
    delete_block();
    model.erase(model.begin() + static_cast<long>(del_start),
                model.begin() + static_cast<long>(del_start + del_count));
    ASSERT_EQ(store.pocket_length, del_count);
    EXPECT_EQ(pocket_content(), pocket);
    EXPECT_LE(disk_bytes(store.pocket_name), SMALL);

    // Ins of the pocket elsewhere, Alt-C of a block of holes and data: the insert file stays
    // sparse too.
    const uint64_t ins_at = 5 * MIB + 3;
    move_cursor_to(ins_at);
    insert_pocket();
    model.insert(model.begin() + static_cast<long>(ins_at), pocket.begin(), pocket.end());
    const uint64_t copy_start = ins_at + 2 * MIB;  // the copied pocket's holes and its data
    const uint64_t copy_count = 3 * MIB;
    Bytes copied(model.begin() + static_cast<long>(copy_start),
                 model.begin() + static_cast<long>(copy_start + copy_count));
    set_fixed_block(copy_start, copy_count);
    move_cursor_to(100);
    copy_block();
    model.insert(model.begin() + 100, copied.begin(), copied.end());
    ASSERT_TRUE(logical_content() == model);
    EXPECT_TRUE(check_pieces());
    EXPECT_LE(disk_bytes(store.current->insert_name), SMALL);

    // Alt-W of the copied block (now at 100): a sparse file of its bytes.
    set_fixed_block(100, copy_count);
    push_text("block.bin");
    push_keys({KEY_ENTER});
    write_block_to_file();
    EXPECT_TRUE(read_file("block.bin") == copied);
    EXPECT_LE(disk_bytes("block.bin"), SMALL);

    // The save writes the model, its holes (from the file, the pocket, the copies) kept.
    ASSERT_TRUE(close_file(true));
    EXPECT_TRUE(read_file("sparse.bin") == model);
    EXPECT_LE(disk_bytes("sparse.bin"), SMALL);
    EXPECT_EQ(platform.keys_exhausted, 0);
}

// Alt-I through its prompt: the zeros take no disk in the insert file, need no room, and stay a
// hole in the saved file.
TEST_F(BlockHolesTest, AltIZerosAreAHoleUpToTheSavedFile) {
    int probe = open("probe.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(ftruncate(probe, static_cast<off_t>(SIZE)), 0);
    close(probe);
    if (disk_bytes("probe.bin") > SMALL) {
        GTEST_SKIP() << "the file system here keeps no holes";
    }
    const Bytes content = pattern(300000, 5);
    ASSERT_TRUE(write_file("data.bin", content));
    uint64_t before = disk_bytes("data.bin");
    platform.fake_disk_free = 0;
    ASSERT_TRUE(start_with_file("data.bin"));
    set_insert_mode(true);
    Bytes model = content;
    for (uint64_t at : {uint64_t{100000}, uint64_t{4096}}) {
        move_cursor_to(at);
        push_text("99999");
        push_keys({KEY_ENTER});
        insert_empty_block();
        model.insert(model.begin() + static_cast<long>(at), 99999, 0);
    }
    EXPECT_TRUE(logical_content() == model);
    EXPECT_EQ(disk_bytes(store.current->insert_name), 0u);
    platform.fake_disk_free = int64_t{1} << 40;
    ASSERT_TRUE(close_file(true));
    EXPECT_TRUE(read_file("data.bin") == model);
    // The data's blocks and a few more where the zeros meet it, not 200 KB of zeros.
    EXPECT_LE(disk_bytes("data.bin"), before + 4 * 4096);
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
}

// A content of gigabytes that is mostly zeros, as a list of runs (zeros, or bytes): the
// model the big-block tests check the editor against, byte for byte, without holding it.
class SparseModel {
   public:
    struct Run {
        uint64_t length;
        std::string bytes;  // empty: length zero bytes
    };

    void append_zeros(uint64_t n) {
        runs_.push_back({n, {}});
    }
    void append_bytes(const std::string& b) {
        runs_.push_back({b.size(), b});
    }
    uint64_t length() const {
        uint64_t n = 0;
        for (const Run& r : runs_) {
            n += r.length;
        }
        return n;
    }
    // The runs of [start, start + count).
    SparseModel slice(uint64_t start, uint64_t count) const {
        SparseModel out;
        uint64_t at = 0;
        for (const Run& r : runs_) {
            uint64_t a = std::max(at, start);
            uint64_t b = std::min(at + r.length, start + count);
            if (a < b) {
                out.runs_.push_back(
                    {b - a, r.bytes.empty() ? std::string() : r.bytes.substr(a - at, b - a)});
            }
            at += r.length;
        }
        return out;
    }
    void erase(uint64_t start, uint64_t count) {
        SparseModel tail = slice(start + count, length() - start - count);
        *this = slice(0, start);
        runs_.insert(runs_.end(), tail.runs_.begin(), tail.runs_.end());
    }
    void insert(uint64_t at, const SparseModel& part) {
        SparseModel tail = slice(at, length() - at);
        *this = slice(0, at);
        runs_.insert(runs_.end(), part.runs_.begin(), part.runs_.end());
        runs_.insert(runs_.end(), tail.runs_.begin(), tail.runs_.end());
    }
    // The model's bytes [start, start + count) (count small).
    std::string bytes(uint64_t start, uint64_t count) const {
        std::string out;
        for (const Run& r : slice(start, count).runs_) {
            out += r.bytes.empty() ? std::string(r.length, '\0') : r.bytes;
        }
        return out;
    }
    // True when fd holds exactly the model: the same size, every byte run of the model there,
    // and every data run of the file (few, as its disk use is small) the model's bytes.
    bool matches(int fd) const {
        struct stat st {};
        if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != length()) {
            return false;
        }
        auto read_at = [&](uint64_t at, uint64_t n) {
            std::string got(n, '\0');
            return pread(fd, got.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n)
                       ? got
                       : std::string("(short)");
        };
        uint64_t at = 0;
        for (const Run& r : runs_) {
            if (!r.bytes.empty() && read_at(at, r.length) != r.bytes) {
                return false;
            }
            at += r.length;
        }
        for (off_t d = lseek(fd, 0, SEEK_DATA); d >= 0; d = lseek(fd, d, SEEK_DATA)) {
            off_t h = lseek(fd, d, SEEK_HOLE);
            auto a = static_cast<uint64_t>(d);
            uint64_t n = static_cast<uint64_t>(h) - a;
            if (h <= d || n > 64 * MIB || read_at(a, n) != bytes(a, n)) {
                return false;
            }
            d = h;
        }
        return true;
    }

    // True when the pocket holds the model: its length, every byte run, and the first, the
    // middle and the last 4 KiB of every run of zeros.
    bool matches_pocket() const {
        if (store.pocket_length != length()) {
            return false;
        }
        auto same = [](uint64_t at, const std::string& want) {
            std::string got(want.size(), '\1');
            return pocket_read(at, reinterpret_cast<uint8_t*>(got.data()), got.size()) &&
                   got == want;
        };
        uint64_t at = 0;
        for (const Run& r : runs_) {
            uint64_t n = std::min<uint64_t>(r.length, 4096);
            bool ok = !r.bytes.empty() ? same(at, r.bytes)
                                       : same(at, std::string(n, '\0')) &&
                                             same(at + (r.length - n) / 2, std::string(n, '\0')) &&
                                             same(at + r.length - n, std::string(n, '\0'));
            if (!ok) {
                return false;
            }
            at += r.length;
        }
        return true;
    }

   private:
    std::vector<Run> runs_;
};

constexpr uint64_t GIB = uint64_t{1} << 30;

// A sparse file of 4 GiB with a little data at its start, in its middle and at its end.
bool make_big_sparse(const char* name, SparseModel* model) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(4 * GIB)) != 0) {
        return false;
    }
    const std::string head(5000, 'h');
    const std::string middle = "in the middle";
    const std::string end = "the end.!";
    bool ok = pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
              pwrite(fd, middle.data(), middle.size(), static_cast<off_t>(2 * GIB)) ==
                  static_cast<ssize_t>(middle.size()) &&
              pwrite(fd, end.data(), end.size(), static_cast<off_t>(4 * GIB - end.size())) ==
                  static_cast<ssize_t>(end.size());
    close(fd);
    model->append_bytes(head);
    model->append_zeros(2 * GIB - head.size());
    model->append_bytes(middle);
    model->append_zeros(2 * GIB - middle.size() - end.size());
    model->append_bytes(end);
    return ok;
}

// Del, Ins of the pocket, Alt-C and Alt-I of gigabytes of zeros on a disk with a little room:
// each asks only for the room of the data it copies, the holes stay holes (in the pocket, the
// insert file and the saved file), and the content is the model's byte for byte; data beyond
// the room is still refused.
TEST_F(BlockHolesTest, BlocksOfGigabytesOfHolesNeedOnlyTheRoomOfTheirData) {
    SparseModel model;
    if (!make_big_sparse("big.bin", &model) || disk_bytes("big.bin") > SMALL) {
        GTEST_SKIP() << "the file system here keeps no sparse file of 4 GiB";
    }
    platform.fake_disk_free = 64 * 1024;  // room for the data, not for the holes
    ASSERT_TRUE(start_with_file("big.bin"));
    set_insert_mode(true);

    // Del of 3 GiB of holes around the middle's data.
    set_fixed_block(MIB, 3 * GIB);
    push_keys({KEY_ENTER});
    ASSERT_EQ(confirm_delete_block(), ANSWER_YES);
    delete_block();
    SparseModel pocket = model.slice(MIB, 3 * GIB);
    model.erase(MIB, 3 * GIB);
    ASSERT_EQ(store.pocket_length, 3 * GIB);
    ASSERT_EQ(store.current->length, model.length());
    EXPECT_TRUE(pocket.matches_pocket());
    EXPECT_LE(disk_bytes(store.pocket_name), SMALL);

    // Ins of the pocket, then Alt-C of 2 GiB over the holes and the middle's data.
    move_cursor_to(4000);
    insert_pocket();
    model.insert(4000, pocket);
    ASSERT_EQ(store.current->length, model.length());
    set_fixed_block(GIB, 2 * GIB);
    move_cursor_to(model.length() - 3);
    copy_block();
    model.insert(model.length() - 3, model.slice(GIB, 2 * GIB));
    ASSERT_EQ(store.current->length, model.length());

    // Alt-I of a gigabyte (more than its prompt takes: the store has no limit) is a hole.
    uint64_t zeros_at = 3 * MIB + 5;
    move_cursor_to(zeros_at);
    ASSERT_TRUE(place_bytes(zeros_at, source_zeros(GIB)));
    SparseModel gigabyte;
    gigabyte.append_zeros(GIB);
    model.insert(zeros_at, gigabyte);
    EXPECT_EQ(content_data_bytes(zeros_at, GIB), 0u);
    EXPECT_LE(disk_bytes(store.current->insert_name), SMALL);
    EXPECT_TRUE(check_pieces());
    EXPECT_EQ(store.current->length, model.length());

    // A byte typed into a hole of the edited file and written back is data again.
    // (the edited file's hole after its head: behind the pocket's 3 GiB and the 1 GiB of zeros)
    uint64_t typed_at = 4000 + 4 * GIB + 512 * 1024;
    move_cursor_to(typed_at);
    EXPECT_EQ(content_data_bytes(typed_at - 100, 200), 0u);
    const uint8_t typed = 'T';
    ASSERT_EQ(store_replace(typed_at, 1, source_memory(&typed, 1), nullptr), REPLACE_DONE);
    ASSERT_TRUE(write_back_page());
    model.erase(typed_at, 1);
    model.insert(typed_at, [] {
        SparseModel t;
        t.append_bytes("T");
        return t;
    }());
    EXPECT_GE(content_data_bytes(typed_at - 100, 200), 1u);

    // A block with more data to copy than the room (the typed byte lies in the working copy):
    // refused, nothing changes.
    platform.fake_disk_free = 0;
    set_fixed_block(typed_at - 100, 200);
    push_keys({KEY_ENTER, KEY_ENTER});  // " Да ", the error
    ASSERT_EQ(confirm_delete_block(), ANSWER_YES);
    delete_block();
    EXPECT_EQ(store.pocket_length, 3 * GIB);  // the pocket as it was
    EXPECT_EQ(store.current->length, model.length());

    // The save needs the room of the data only and writes the model, holes kept.
    platform.fake_disk_free = 64 * 1024;
    ASSERT_TRUE(close_file(true));
    int fd = open("big.bin", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(model.matches(fd));
    close(fd);
    EXPECT_LE(disk_bytes("big.bin"), SMALL);
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
}

}  // namespace
