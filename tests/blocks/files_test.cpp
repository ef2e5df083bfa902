// Alt-W and Alt-R: block files, the names they refuse, and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "platform/platform.h"
#include "view/view.h"

namespace {

using BlockFileTest = EditorTest;

// Alt-W with a typed name.
void write_block_as(const std::string& name) {
    push_text(name);
    push_keys({KEY_ENTER});
    write_block_to_file();
}

TEST_F(BlockFileTest, WritesExactlyTheBlockInFileOrder) {
    Bytes content = ramp(5000);
    ASSERT_TRUE(start_with(content));
    // Zeros placed by Alt-I at 1000, then a block over them and the loaded bytes around.
    move_cursor_to(1000);
    push_text("40");
    push_keys({KEY_ENTER});
    insert_empty_block();
    content.insert(content.begin() + 1000, 40, 0);
    set_fixed_block(900, 3000);
    uint64_t cursor = cursor_address();
    write_block_as("out.bin");
    EXPECT_EQ(read_file("out.bin"), Bytes(content.begin() + 900, content.begin() + 3900));
    // The editor is as it was: file, block, view, and the page holds the file's bytes.
    EXPECT_EQ(logical_content(), content);
    EXPECT_EQ(store.current_block->phase, BLOCK_FIXED);
    EXPECT_EQ(store.current_block->start, 900u);
    EXPECT_EQ(store.current_block->length, 3000u);
    EXPECT_EQ(cursor_address(), cursor);
    for (uint64_t i = 0; i < store.page_length; ++i) {
        ASSERT_EQ(store.page_buffer[i], content[store.current->page_base + i]) << i;
    }
    EXPECT_EQ(platform.keys_exhausted, 0);
}

TEST_F(BlockFileTest, ReplacesAnExistingFileWithoutAsking) {
    Bytes content = ramp(300);
    ASSERT_TRUE(start_with(content));
    ASSERT_TRUE(write_file("old.bin", ramp(10000, 3)));
    set_fixed_block(10, 20);
    write_block_as("old.bin");
    EXPECT_EQ(read_file("old.bin"), Bytes(content.begin() + 10, content.begin() + 30));
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
}

TEST_F(BlockFileTest, ABareNameGoesToTheCurrentDirectory) {
    ASSERT_TRUE(start_with(ramp(300)));
    ASSERT_EQ(mkdir("sub", 0700), 0);
    set_fixed_block(0, 5);
    write_block_as("sub/a.bin");
    EXPECT_EQ(read_file(dir + "/sub/a.bin"), ramp(5));
    write_block_as("b.bin");
    EXPECT_EQ(read_file(dir + "/b.bin"), ramp(5));
}

TEST_F(BlockFileTest, RefusesTheEditedFileAndItsOwnFiles) {
    Bytes content = ramp(3000);
    ASSERT_TRUE(start_with(content));
    ASSERT_EQ(symlink("data.bin", "link.bin"), 0);
    ASSERT_EQ(link("data.bin", "hard.bin"), 0);
    move_cursor_to(500);
    push_text("8");
    push_keys({KEY_ENTER});
    insert_empty_block();  // the insert file now holds bytes the pieces read
    content.insert(content.begin() + 500, 8, 0);
    set_fixed_block(400, 200);
    std::string names[] = {
        "data.bin",
        dir + "/data.bin",
        "link.bin",
        "hard.bin",
        "./data.bin",
        store.current->work_name,
        store.current->insert_name,
        store.pocket_name,
    };
    for (const std::string& name : names) {
        Bytes edited = read_file("data.bin");
        Bytes work = read_file(store.current->work_name);
        push_text(name);
        push_keys({KEY_ENTER, KEY_ENTER});  // the name, then the error box
        write_block_to_file();
        EXPECT_FALSE(bios_key_ready()) << name;
        EXPECT_EQ(read_file("data.bin"), edited) << name;
        EXPECT_EQ(read_file(store.current->work_name), work) << name;
        EXPECT_EQ(logical_content(), content) << name;
        EXPECT_TRUE(check_pieces());
    }
    EXPECT_EQ(platform.keys_exhausted, 0);
    // Another program moved the loaded file to another name: the pieces still read it there.
    ASSERT_EQ(unlink("hard.bin"), 0);
    ASSERT_EQ(rename("data.bin", "moved.bin"), 0);
    Bytes moved = read_file("moved.bin");
    push_text("moved.bin");
    push_keys({KEY_ENTER, KEY_ENTER});  // the name, then the error box
    write_block_to_file();
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(read_file("moved.bin"), moved);
    EXPECT_EQ(platform.keys_exhausted, 0);
}

TEST_F(BlockFileTest, EscOrEmptyNameDoesNothing) {
    ASSERT_TRUE(start_with(ramp(300)));
    set_fixed_block(0, 5);
    push_text("x.bin");
    push_keys({KEY_ESC});
    write_block_to_file();
    push_keys({KEY_ENTER});
    write_block_to_file();
    EXPECT_FALSE(path_exists("x.bin"));
    push_text("x.bin");
    push_keys({KEY_ESC});
    read_block_from_file();
    EXPECT_EQ(store.current->length, 300u);
    EXPECT_EQ(platform.keys_exhausted, 0);
}

TEST_F(BlockFileTest, ANameThatCannotBeCreated) {
    ASSERT_TRUE(start_with(ramp(300)));
    set_fixed_block(0, 5);
    push_text("nodir/x.bin");
    push_keys({KEY_ENTER, KEY_ENTER});
    write_block_to_file();
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
}

TEST_F(BlockFileTest, AFailedWriteIsReportedAndChangesNothing) {
    Bytes content = ramp(8000);
    ASSERT_TRUE(start_with(content));
    set_fixed_block(100, 7000);
    store.fake_write_budget = 3000;
    push_text("out.bin");
    push_keys({KEY_ENTER, KEY_ENTER});
    write_block_to_file();
    store.fake_write_budget = -1;
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_EQ(store.io_failed, 0);
    EXPECT_EQ(logical_content(), content);
    for (uint64_t i = 0; i < store.page_length; ++i) {
        ASSERT_EQ(store.page_buffer[i], content[store.current->page_base + i]) << i;
    }
}

TEST_F(BlockFileTest, ReadInAtTheStartAndOverTheEnd) {
    Bytes content = ramp(400);
    Bytes in = ramp(100, 7);
    ASSERT_TRUE(start_with(content));
    ASSERT_TRUE(write_file("in.bin", in));
    push_text("in.bin");
    push_keys({KEY_ENTER});
    read_block_from_file();
    Bytes want = content;
    want.insert(want.begin(), in.begin(), in.end());
    EXPECT_EQ(logical_content(), want);
    EXPECT_EQ(store.current_block->start, 0u);
    EXPECT_EQ(store.current_block->length, 100u);
    // Replace mode 10 bytes before the end: only the file's first 10 bytes are used.
    set_insert_mode(false);
    move_cursor_to(490);
    push_text("in.bin");
    push_keys({KEY_ENTER});
    read_block_from_file();
    std::copy(in.begin(), in.begin() + 10, want.begin() + 490);
    EXPECT_EQ(logical_content(), want);
    EXPECT_EQ(store.current->length, 500u);
    EXPECT_EQ(store.current_block->start, 490u);
    EXPECT_EQ(store.current_block->length, 10u);
    EXPECT_TRUE(check_pieces());
    EXPECT_EQ(platform.keys_exhausted, 0);
}

// Alt-R of the edited file itself places its content as the editor holds it (typed bytes, a
// changed length), by any of its names; the file on disk is left alone. Its temporary files
// are refused.
TEST_F(BlockFileTest, ReadingTheEditedFileInPlacesItsContentAsHeld) {
    struct Case {
        bool insert;
        const char* name;
    };
    const Case cases[] = {
        {true, "data.bin"},
        {false, "data.bin"},
        {false, "link.bin"},
        {true, "link.bin"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.insert ? "insert, " : "replace, ") + t.name);
        kiv_reset_all();
        unlink("link.bin");
        ASSERT_TRUE(start_with(ramp(3000)));
        platform.fake_disk_free = int64_t{1} << 40;
        ASSERT_EQ(symlink("data.bin", "link.bin"), 0);
        // Typed bytes and 8 zeros inserted at 500.
        move_cursor_to(10);
        type_key('4');
        type_key('1');
        move_cursor_to(500);
        push_text("8");
        push_keys({KEY_ENTER});
        insert_empty_block();
        move_cursor_to(20);
        type_key('7');  // left in the page, not written back
        Bytes held = logical_content();
        ASSERT_EQ(held.size(), 3008u);
        Bytes disk = read_file("data.bin");

        set_insert_mode(t.insert);
        move_cursor_to(2000);
        push_text(t.name);
        push_keys({KEY_ENTER});
        read_block_from_file();
        Bytes want = held;
        uint32_t n = t.insert ? 3008 : 1008;
        if (t.insert) {
            want.insert(want.begin() + 2000, held.begin(), held.end());
        } else {
            std::copy(held.begin(), held.begin() + n, want.begin() + 2000);
        }
        EXPECT_EQ(logical_content(), want);
        EXPECT_EQ(store.current_block->phase, BLOCK_FIXED);
        EXPECT_EQ(store.current_block->start, 2000u);
        EXPECT_EQ(store.current_block->length, n);
        EXPECT_TRUE(check_pieces());
        EXPECT_EQ(read_file("data.bin"), disk);  // the disk holds the loaded bytes still

        // The insert file grows while it would be read, the working copy and the pocket are
        // the editor's own: each is refused with the error box.
        held = logical_content();
        std::vector<std::string> own = {store.current->insert_name, store.pocket_name,
                                        store.current->work_name};
        for (const std::string& name : own) {
            push_text(name);
            push_keys({KEY_ENTER, KEY_ENTER});
            read_block_from_file();
            EXPECT_FALSE(bios_key_ready()) << name;
            EXPECT_EQ(logical_content(), held) << name;
        }
        EXPECT_EQ(platform.keys_exhausted, 0);
    }
}

TEST_F(BlockFileTest, ReadingADirectoryIsRefused) {
    Bytes content = ramp(400);
    ASSERT_TRUE(start_with(content));
    ASSERT_EQ(mkdir("d", 0700), 0);
    push_text("d");
    push_keys({KEY_ENTER, KEY_ENTER});
    read_block_from_file();
    EXPECT_EQ(logical_content(), content);
    EXPECT_FALSE(bios_key_ready());
    EXPECT_EQ(platform.keys_exhausted, 0);
}

}  // namespace
