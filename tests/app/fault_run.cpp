// What the fault loops share (fault_run.h).
#include "app/fault_run.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "blocks/blocks.h"
#include "common/screen.h"
#include "platform/cp866.h"
#include "store/journal.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"

// Gives the fault loops their common steps around a child process: a private TMPDIR for each test,
// a fixed series of edits ending in a journal, and a restart on the same file. The child and the
// test share results only through small files in the run folder, such as "s1", "calls", "told" and
// "found". The test's own writes are kept out of the hook's count, so that call numbers match from
// run to run.
void FaultRunTest::SetUp() {
    EditorTest::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    const char* tmpdir = getenv("TMPDIR");
    had_tmpdir = tmpdir != nullptr;
    old_tmpdir = had_tmpdir ? tmpdir : "";
    std::string own = dir + "/tmpdir";
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(setenv("TMPDIR", own.c_str(), 1), 0);
}

void FaultRunTest::TearDown() {
    if (had_tmpdir) {
        setenv("TMPDIR", old_tmpdir.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EditorTest::TearDown();
}

void write_content_unhooked(const char* name) {
    bool armed = fault_hook.armed;
    fault_hook.armed = false;
    EXPECT_TRUE(write_file(name, logical_content()));
    fault_hook.armed = armed;
}

void FaultRunTest::edit_and_journal(size_t file_size, uint64_t block_length) {
    ASSERT_TRUE(start_with(pattern(file_size, 3)));
    move_cursor_to(10);
    type_key('4');
    type_key('1');
    // The two hex digits made one byte, 0x41 at 10, so the cursor is at 11 and the block goes in
    // there.
    fix_block(100, block_length);
    copy_block();
    // Less the inserted block, this is offset 3980 of the old file for any block length: address
    // 4000 with 20 bytes, 8076 with 4096.
    move_cursor_to(4000 + block_length - 20);
    type_key('7');
    type_key('e');
    move_cursor_to(2500 + block_length - 20);
    type_key('c');
    ASSERT_TRUE(journal_update());
    ASSERT_TRUE(write_file("s1", logical_content()));
}

void FaultRunTest::go_to(uint64_t address) {
    if (!write_back_page()) {
        return;
    }
    place_cursor_at(address);
    place_page(PLACE_FORWARD);
}

int64_t FaultRunTest::calls_of_run(int status, FaultKind kind, int64_t fail_at) {
    bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (killed && kind == FAULT_KILL))
        << "status " << status;
    // A killed child never got to write "calls", so its count is the call it died at. The leading
    // "0" lets an empty text parse as 0 where stoll would throw.
    return killed ? fail_at : std::stoll("0" + read_text_file("calls"));
}

void FaultRunTest::next_start(bool save, const char* name, bool clean) {
    if (clean) {
        char path[PATH_MAX];
        current_dir_path(name, path);
        drop_saved_journals(path);
        (void)clean_leftovers(path);
    }
    display_init();
    resume_screen(false);
    cursor_hide();
    setup_screen();
    snprintf(app.name_buffer, sizeof app.name_buffer, "%s", name);
    // Queued before the recovery asks, since nobody is there to press a key.
    platform_push_key(KEY_ENTER);
    // The screens of the recovery's boxes: whether it told of a save it finished.
    static std::string seen;
    seen.clear();
    platform.key_hook = [] { seen += screen_text(); };
    offer_recovery(app.name_buffer);
    platform.key_hook = nullptr;
    // An armed start is itself under test, and this write would be counted among its calls.
    if (!fault_hook.armed) {
        bool told = seen.find(CP("Прерванная запись файла")) != std::string::npos;
        ASSERT_TRUE(write_text_file("told", told ? "1" : "0"));
    }
    FILE* source = open_by_name(app.name_buffer, "rb");
    if (source == nullptr || !alloc_page_buffer() || !create_pocket_file()) {
        return;  // the start-up ends here with a message
    }
    store.page_capacity = PAGE_CAPACITY_MIN;
    store.current_slot = 0;
    select_current_slot();
    memcpy(store.current->name, app.name_buffer, sizeof store.current->name);
    store.current->source = source;
    if (!load_file()) {
        return;
    }
    reset_view();
    finish_recovery();
    show_loaded_file();
    write_content_unhooked("found");
    // Content without changes is not saved, so the file and its backup stay as they were found.
    if (save && (store.current->flags & FLAG_MODIFIED) != 0) {
        platform_push_key(KEY_ENTER);  // a question on the way (a changed file) answered
        (void)close_file(true);
    }
}
