// The application's side of the store with its real boxes, answered by pushed keys: a file
// the start-up creates, and a file another program changes while it is open.
#include <cstdio>
#include <string>

#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/store.h"
#include "ui/ui.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

using StoreUiTest = EditorTest;

// Every key pushed was used, and no box waited for one more.
void expect_keys_used() {
    EXPECT_FALSE(bios_key_ready()) << "a question that should have come did not";
    EXPECT_EQ(platform.keys_exhausted, 0) << "a question that should not have come did";
}

TEST_F(StoreUiTest, AFileCreatedAtStartUpLoadsEmptyAndSaves) {
    start_screen();
    FileSlot* slot = store.current;
    std::string name = dir + "/new.dat";
    snprintf(slot->name, sizeof slot->name, "%s", name.c_str());
    slot->source = create_new_file(slot->name);
    ASSERT_NE(slot->source, nullptr);
    ASSERT_TRUE(load_file());
    EXPECT_EQ(slot->length, 0u);
    Bytes typed = pattern(2500, 4);
    ASSERT_EQ(store_replace(0, 0, source_memory(typed.data(), typed.size()), nullptr),
              REPLACE_DONE);
    EXPECT_TRUE(close_file(true));
    expect_keys_used();
    EXPECT_EQ(read_file(name), typed);
    EXPECT_TRUE(path_exists(dir + "/new.bak"));  // the empty file made at start-up
    EXPECT_FALSE(path_exists("$$KVW$$.00"));     // the working copy and the insert file are gone
    EXPECT_FALSE(path_exists("$$KVI$$.00"));
}

TEST_F(StoreUiTest, AFileChangedWhileOpenIsToldInABoxAndTheSaveAsksWithNoFirst) {
    ASSERT_TRUE(start_with(pattern(9000, 8)));
    ASSERT_TRUE(write_file("data.bin", pattern(9500, 9)));
    push_keys({' '});  // "Файл изменен извне !": any key closes the box
    move_cursor_to(4000);
    expect_keys_used();
    EXPECT_EQ(std::string(app.question_box.title), CP("Внимание"));
    EXPECT_EQ(screen_text().find(CP("Файл изменен извне !")), std::string::npos);  // closed
    Bytes three = {1, 2, 3};
    ASSERT_EQ(store_replace(0, 0, source_memory(three.data(), three.size()), nullptr),
              REPLACE_DONE);
    push_keys({KEY_ENTER});  // "Записать повеpх ?": Enter takes the highlighted " Нет "
    EXPECT_FALSE(close_file(true));
    expect_keys_used();
    EXPECT_EQ(read_file("data.bin"), pattern(9500, 9));
    push_keys({KEY_LEFT, KEY_ENTER});  // " Да "
    EXPECT_TRUE(close_file(true));
    expect_keys_used();
    EXPECT_EQ(read_file("data.bin").size(), 9003u);
}

}  // namespace
