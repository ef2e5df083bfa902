// Blocks over the holes of a sparse file: Del, Ins of the pocket, Alt-C and Alt-W give the
// bytes a plain model holds, and the holes stay holes on the way (the pocket, the insert file,
// the block file and the saved file take no disk for them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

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
    EXPECT_EQ(read_file(store.pocket_name), pocket);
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

}  // namespace
