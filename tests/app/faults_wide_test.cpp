// The fault loop over the other paths that write files: every file-system call of a run is
// made to fail in turn (the Nth for every N up to the number of calls the run makes), in each
// of three ways: the process killed at that call, EIO, ENOSPC (from that call on). The runs:
// - saves that go on editing (Ctrl-S), over a ".bak" an earlier session left: the first save,
//   more edits and a second one (the ".bak" stays the version of the load), then undo past
//   both saves and a third one, then leaving (the journal removed at the close); by a new
//   file, and into a file with a second name;
// - two files at hand: Alt-L to a second file (the first saved on the way), edits and a save
//   of the second file, F6 back to the first;
// - block files: Alt-W to a new name and over an existing file, Alt-R of a file;
// - the journal's life: its first write, a timed update, its removal at a close with a save;
// - the start's cleaning of leftovers beside a journal that is to be restored;
// - the recovery of a journal that reads the ".bak" (after a save by rename), of one after
//   a save into a hard-linked file itself, and of one whose name now holds another program's
//   file (the content goes into a copy);
// - the unsaved content kept in a recovery file when a signal ends the editor.
// A step that met a failure is the last one: the editor is killed right after it. After each
// run: the files are the old or a new content, whole; the ".bak" the version of the load; no
// other file of the user changed; a save reported done wrote its content, and a failure on the
// way was told (a box shown; a save not done, an I/O error never called a change from
// outside); then the next start (leftovers cleaned, the recovery answered " Да ") gives a
// content the edits had, and its save leaves that content and the ".bak".
//
// In the suite each entry fails every stride-th call (the three kinds starting at different
// calls, so that together they fail every call once). By hand: KIV_FAULT_EVERY=1 fails every
// call in every kind; KIV_FAULT_AT=N fails call N only (KIV_FAULT_KEEP=FOLDER keeps that
// run's files in a new folder); FAULT_TRACE=1 lists every call counted on standard error.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/fault_run.h"
#include "blocks/blocks.h"
#include "common/screen.h"
#include "platform/cp866.h"
#include "store/journal.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"

namespace {

enum WideRun : uint8_t {
    SAVES_GOING_ON,
    SAVES_INTO_LINKED_FILE,  // the same into a file with a second name
    SECOND_FILE,
    BLOCK_FILES,
    BLOCK_READ,
    JOURNAL_LIFE,
    KEEP_ON_SIGNAL,  // a signal ends the editor: the unsaved content kept in a recovery file
    LEFTOVER_CLEANING,
    RECOVERY_FROM_BACKUP,
    RECOVERY_AFTER_SAVE_INTO_FILE,
    RECOVERY_INTO_COPY,  // the name now holds another file: the content goes to a copy
};

constexpr const char* RUN_NAMES[] = {"SavesGoingOn",       "SavesIntoLinkedFile",
                                     "SecondFile",         "BlockFiles",
                                     "BlockRead",          "JournalLife",
                                     "KeepOnSignal",       "LeftoverCleaning",
                                     "RecoveryFromBackup", "RecoveryAfterSaveIntoFile",
                                     "RecoveryIntoCopy"};
constexpr const char* KIND_NAMES[] = {"Count", "Kill", "Eio", "Enospc"};
constexpr int64_t RUNS_PER_CASE = 25;  // the runs of one entry of the suite, at most

// Files of the user's that no run may touch: names like those of the editor's own files.
constexpr const char* BYSTANDERS[] = {"keep.bin", "$$KVW$$.7", "$$KVJ$$.1x", "notes.kiv-bak.txt",
                                      "data.kiv-new"};

Bytes original() {
    return pattern(FAULT_FILE_SIZE, 3);
}
Bytes older_backup() {
    return ramp(1000, 1);  // a ".bak" of an earlier session
}
Bytes second_original() {
    return pattern(FAULT_FILE_SIZE, 5);
}
Bytes old_target() {
    return ramp(3000, 5);  // the file Alt-W replaces
}
Bytes foreign() {
    return ramp(500, 7);  // what another program put under the edited name
}
Bytes read_in() {
    return ramp(700, 9);  // the file Alt-R reads
}

// The screens of every box that waited for a key (the queue is empty in these runs, so a box
// is answered Esc), and the number of such waits.
std::string seen;
void note_screen() {
    seen += screen_text();
}

// Runs body with the hook not counting (a test's own reads and writes).
template <typename Body>
void unhooked(Body body) {
    bool armed = fault_hook.armed;
    fault_hook.armed = false;
    body();
    fault_hook.armed = armed;
}

// The contents the edited file had, noted as "state.N" in turn.
int states_noted = 0;
void note_state(const char* prefix = "state") {
    unhooked([&] {
        EXPECT_TRUE(write_file(std::string(prefix) + "." + std::to_string(states_noted++),
                               logical_content()));
    });
}

// The names in the current folder that start with prefix and the contents of those files.
std::vector<Bytes> noted(const char* prefix) {
    std::vector<Bytes> out;
    DIR* d = opendir(".");
    if (d == nullptr) {
        return out;
    }
    size_t n = strlen(prefix);
    while (struct dirent* e = readdir(d)) {
        if (strncmp(e->d_name, prefix, n) == 0 && e->d_name[n] == '.') {
            out.push_back(read_file(e->d_name));
        }
    }
    closedir(d);
    return out;
}

bool one_of(const Bytes& b, const std::vector<Bytes>& set) {
    for (const Bytes& s : set) {
        if (s == b) {
            return true;
        }
    }
    return false;
}

// The calls a save may see failing and still be done: the removal and the closing of its own
// temporary files and of the streams it only read, the kernel's copy (the bytes are then
// copied through the buffer), the advice to start writing behind the copy.
bool may_fail_in_done_save(const std::string& call) {
    static const char* const MAY_FAIL[] = {"unlink", "close", "fclose", "copy_file_range",
                                           "sync_file_range"};
    for (const char* c : MAY_FAIL) {
        if (call == c) {
            return true;
        }
    }
    return false;
}

// The call that makes a save's content durable under its name (the sync of the folder after
// the rename over the name, or the sync of the file written into itself), counted from the
// save's first call.
int64_t commit_call = 0;
int64_t save_first_call = 0;
bool renamed_over = false;
const char* saved_name = "data.bin";

bool ends_with(const char* text, const char* tail) {
    size_t n = strlen(text);
    size_t m = strlen(tail);
    return n >= m && strcmp(text + n - m, tail) == 0;
}

void trace_call(int64_t number, const char* call, const char* path) {
    fprintf(stderr, "TRACE %lld %s %s\n", static_cast<long long>(number), call, path);
}

void note_commit(int64_t number, const char* call, const char* path) {
    if (getenv("FAULT_TRACE") != nullptr) {
        trace_call(number, call, path);
    }
    std::string name = std::string("/") + saved_name;
    if (strcmp(call, "renameat") == 0 && ends_with(path, saved_name)) {
        renamed_over = true;
    } else if (strcmp(call, "fsync") == 0 && (renamed_over || ends_with(path, name.c_str()))) {
        commit_call = commit_call == 0 ? number - save_first_call : commit_call;
        renamed_over = false;
    }
}

struct WideCase {
    WideRun run;
    FaultKind kind;
};

class WideFaultTest : public FaultRunTest, public ::testing::WithParamInterface<WideCase> {
   protected:
    FaultKind kind = FAULT_NONE;
    int saves = 0;  // the saves of the run so far

    // A save as Ctrl-S makes it (name is the file saved), checked: done means the file holds
    // the content and the ".bak" backup; a failure on its way before its commit makes it not
    // done and is told. The counting run notes where each save commits.
    SaveResult checked_save(const char* name, const Bytes& backup) {
        int k = saves++;
        saved_name = name;
        save_first_call = fault_hook.calls;
        commit_call = 0;
        renamed_over = false;
        int64_t failed_before = fault_hook.failed;
        size_t seen_before = seen.size();
        fault_observer =
            kind == FAULT_NONE || getenv("FAULT_TRACE") != nullptr ? note_commit : nullptr;
        SaveResult result = save_file();
        fault_observer = getenv("FAULT_TRACE") != nullptr ? trace_call : nullptr;
        bool done = result == SAVE_DONE || result == SAVE_DONE_HISTORY_ENDS;
        unhooked([&] {
            std::string commit_name = "commit." + std::to_string(k);
            if (kind == FAULT_NONE) {
                EXPECT_TRUE(done) << "save " << k << " fails without a fault";
                EXPECT_GT(commit_call, 0) << "the commit of save " << k << " was not seen";
                EXPECT_TRUE(write_text_file(commit_name, std::to_string(commit_call)));
                return;
            }
            int64_t commit = std::stoll("0" + read_text_file(commit_name));
            bool failed = fault_hook.failed > failed_before;
            // A journal update that failed on the way (before the page's write-back) is told on
            // its own, and the save goes on without it.
            bool journal_told = failed && journal_take_failure();
            std::string call = fault_hook.failed_call != nullptr ? fault_hook.failed_call : "";
            // (The look at the room reserved for the next journal update only counts free
            // room.)
            bool reserve = strstr(fault_hook.failed_path, "$$KVJ$$") != nullptr &&
                           ends_with(fault_hook.failed_path, ".new");
            // (Nor the journal's look at the old version once the new file took its name.)
            reserve = reserve || ends_with(fault_hook.failed_path, " (deleted)");
            std::string shown = seen.substr(seen_before);
            if (done) {
                std::string bak = std::string(name, strlen(name) - 4) + ".bak";
                EXPECT_EQ(read_file(name), logical_content()) << "save " << k << " done";
                EXPECT_EQ(read_file(bak), backup) << "save " << k << " lost the old version";
                EXPECT_TRUE(!failed || fault_hook.fail_at - save_first_call > commit ||
                            may_fail_in_done_save(call) || reserve || journal_told)
                    << "save " << k << " reported done although its " << call << " failed";
            } else if (failed) {
                EXPECT_FALSE(shown.empty()) << "save " << k << " failed at " << call << " untold";
                EXPECT_EQ(shown.find(CP("извне")), std::string::npos)
                    << "an I/O error of save " << k << " called a change from outside";
            }
        });
        return result;
    }

    // Alt-W of the fixed block to name: the file is the old one (or none) or the block,
    // whole; a failure that left it otherwise was told.
    void checked_block_write(const char* name, const Bytes& before) {
        Bytes block;
        unhooked([&] {
            Bytes all = logical_content();
            const BlockState* b = store.current_block;
            block.assign(all.begin() + static_cast<long>(b->start),
                         all.begin() + static_cast<long>(b->start + b->length));
        });
        int64_t failed_before = fault_hook.failed;
        int waits = platform.keys_exhausted;
        push_text(name);
        push_keys({KEY_ENTER});
        write_block_to_file();
        unhooked([&] {
            Bytes now = read_file(name);
            bool exists = path_exists(name);
            EXPECT_TRUE(now == block || (now == before && exists == !before.empty()))
                << name << " is neither the old file nor the block";
            bool failed = fault_hook.failed > failed_before;
            bool told = platform.keys_exhausted > waits;
            std::string call = fault_hook.failed_call != nullptr ? fault_hook.failed_call : "";
            EXPECT_TRUE(told || !failed || now == block)
                << "Alt-W to " << name << " failed at " << call << " untold";
            EXPECT_TRUE(!told || now != block || !exists || before == block)
                << "Alt-W to " << name << " told a failure but wrote the block";
        });
    }

    // Alt-R of name at the cursor (insert mode): the content is as before or has the file
    // whole at the cursor; a failure that left it as before was told.
    void checked_block_read(const char* name) {
        Bytes before;
        unhooked([&] { before = logical_content(); });
        uint64_t at = cursor_address();
        int64_t failed_before = fault_hook.failed;
        int waits = platform.keys_exhausted;
        push_text(name);
        push_keys({KEY_ENTER});
        read_block_from_file();
        unhooked([&] {
            Bytes now = logical_content();
            Bytes with = before;
            Bytes added = read_in();
            with.insert(with.begin() + static_cast<long>(at), added.begin(), added.end());
            EXPECT_TRUE(now == before || now == with) << "Alt-R left a content of no moment";
            bool failed = fault_hook.failed > failed_before;
            EXPECT_TRUE(now == with || !failed || platform.keys_exhausted > waits)
                << "Alt-R failed untold";
        });
    }

    // Key waits with none waiting until the timed update has come (after its delay) or a
    // failure was met.
    static void wait_for_timed_update() {
        for (int i = 0; i < 400 && fault_hook.failed == 0; ++i) {
            journal_idle();
            bool current = false;
            unhooked([&] {
                std::vector<uint8_t> image;
                char path[PATH_MAX];
                temp_folder_path(journal_file(), path);
                current = journal_file()[0] != 0 && journal_image(&image) &&
                          read_file(path) == Bytes(image.begin(), image.end());
            });
            if (current) {
                return;
            }
        }
    }

    void arm(int64_t fail_at) {
        fault_arm(kind, fail_at, kind == FAULT_ENOSPC);
    }

    void run_saves_going_on(int64_t fail_at, bool linked);
    void run_second_file(int64_t fail_at);
    void run_block_files(int64_t fail_at, bool read);
    void run_journal_life(int64_t fail_at);
    void run_keep_on_signal(int64_t fail_at);
    void prepare_recovery(WideRun run);

    void check_recovery_into_copy(const Bytes& content);

    // One run with the hook set to kind at call fail_at (0: count only); the calls counted.
    int64_t run_once(WideRun run, int64_t fail_at, const std::string& where);
};

void WideFaultTest::run_saves_going_on(int64_t fail_at, bool linked) {
    unhooked([] { EXPECT_TRUE(write_file("data.bak", older_backup())); });
    edit_and_journal();
    note_state();
    if (linked) {
        ASSERT_EQ(link("data.bin", "other"), 0);  // saved into the file itself
    }
    arm(fail_at);
    checked_save("data.bin", original());
    crash_after_a_failure();
    go_to(3000);
    type_key('9');
    note_state();
    go_to(20);  // inside the block inserted at 11
    type_key('5');
    note_state();
    (void)journal_update();
    crash_after_a_failure();
    checked_save("data.bin", original());
    crash_after_a_failure();
    // Back past both saves: the two bytes, then the last change before the first save.
    for (int i = 0; i < 3; ++i) {
        (void)undo_command();
    }
    note_state();
    (void)journal_update();
    crash_after_a_failure();
    checked_save("data.bin", original());
    crash_after_a_failure();
    go_to(4500);
    type_key('a');
    note_state();
    (void)journal_update();
    crash_after_a_failure();
    // Leaving with " Да ": saved, then the journal and the temporary files go.
    int64_t failed_before = fault_hook.failed;
    bool closed = close_file(true);
    unhooked([&] {
        if (closed) {
            EXPECT_EQ(read_file("data.bin"),
                      read_file("state." + std::to_string(states_noted - 1)));
        }
        EXPECT_TRUE(closed || fault_hook.failed > failed_before);
    });
}

void WideFaultTest::run_second_file(int64_t fail_at) {
    unhooked([] { EXPECT_TRUE(write_file("second.bin", second_original())); });
    edit_and_journal();
    note_state();
    arm(fail_at);
    // Alt-L: the first file saved on leaving it (" Да ", the question's first answer).
    push_text("second.bin");
    push_keys({KEY_ENTER, KEY_ENTER});
    int64_t failed_before = fault_hook.failed;
    bool loaded = load_other_file();
    const char* slash = strrchr(store.current->name, '/');
    bool second =
        loaded && strcmp(slash != nullptr ? slash + 1 : store.current->name, "second.bin") == 0;
    unhooked([&] {
        if (second) {
            EXPECT_EQ(read_file("data.bin"), read_file("s1")) << "the first file left unsaved";
            EXPECT_EQ(read_file("data.bak"), original());
        }
        EXPECT_TRUE(second || fault_hook.failed > failed_before) << "Alt-L failed without a fault";
    });
    crash_after_a_failure();
    if (!second) {
        return;
    }
    go_to(5);
    type_key('b');
    note_state("second");
    go_to(5100);
    type_key('d');
    note_state("second");
    if (journal_update()) {
        unhooked([] { EXPECT_TRUE(write_text_file("second_journaled", "1")); });
    }
    crash_after_a_failure();
    checked_save("second.bin", second_original());
    crash_after_a_failure();
    switch_to_previous();  // F6
    crash_after_a_failure();
    unhooked([] { EXPECT_EQ(logical_content(), read_file("s1")) << "F6 back"; });
}

void WideFaultTest::run_block_files(int64_t fail_at, bool read) {
    unhooked([] {
        EXPECT_TRUE(write_file("old.bin", old_target()));
        EXPECT_TRUE(write_file("in.bin", read_in()));
    });
    edit_and_journal();
    note_state();
    set_insert_mode(true);
    arm(fail_at);
    if (read) {
        go_to(50);
        checked_block_read("in.bin");
        note_state();
        crash_after_a_failure();
        (void)journal_update();
        return;
    }
    fix_block(5, 3000);
    checked_block_write("out.bin", Bytes());
    crash_after_a_failure();
    fix_block(2000, 1500);
    checked_block_write("old.bin", old_target());
}

void WideFaultTest::run_journal_life(int64_t fail_at) {
    EXPECT_TRUE(start_with(original()));
    move_cursor_to(10);
    type_key('4');
    move_cursor_to(4000);
    type_key('7');
    note_state();
    arm(fail_at);
    (void)journal_update();  // the first write
    crash_after_a_failure();
    go_to(2500);
    type_key('c');
    go_to(3000);
    note_state();
    wait_for_timed_update();
    crash_after_a_failure();
    checked_save("data.bin", original());
    crash_after_a_failure();
    go_to(20);
    type_key('1');
    note_state();
    wait_for_timed_update();
    crash_after_a_failure();
    // Leaving without a save: the journal goes, then the temporary files.
    (void)close_file(false);
}

void WideFaultTest::run_keep_on_signal(int64_t fail_at) {
    edit_and_journal();
    note_state();
    go_to(3000);
    type_key('9');  // not journaled yet
    note_state();
    arm(fail_at);
    bool kept = keep_unsaved_content();
    unhooked([&] { EXPECT_TRUE(write_text_file("kept", kept ? "1" : "0")); });
}

// The recovery files beside the edited one.
std::vector<std::string> recovery_files() {
    std::vector<std::string> out;
    DIR* d = opendir(".");
    while (d != nullptr && (errno = 0, true)) {
        struct dirent* e = readdir(d);
        if (e == nullptr) {
            break;
        }
        if (strstr(e->d_name, ".kiv-recovery") != nullptr) {
            out.emplace_back(e->d_name);
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    return out;
}

// The run a recovery follows, killed after its journal (not armed).
void WideFaultTest::prepare_recovery(WideRun run) {
    edit_and_journal();
    if (run == LEFTOVER_CLEANING) {
        // Beside the journal, the files of runs that are gone: temporary files no journal
        // names, a save's new file and the second name of an old file.
        for (const char* name :
             {"$$KVW$$.77", "$$KVI$$.77", "$$KVJ$$.78", ".kiv-new", "data.bin.kiv-bak"}) {
            EXPECT_TRUE(write_file(name, ramp(100)));
        }
        note_state();
        return;
    }
    if (run == RECOVERY_AFTER_SAVE_INTO_FILE) {
        ASSERT_EQ(link("data.bin", "other"), 0);
    }
    ASSERT_EQ(save_file(), SAVE_DONE);
    go_to(3000);
    type_key('9');
    go_to(20);
    type_key('5');
    ASSERT_TRUE(journal_update());
    note_state();
    if (run == RECOVERY_INTO_COPY) {
        // Another program's file renamed over the name; the pieces read the ".bak".
        ASSERT_TRUE(write_file("foreign.tmp", foreign()));
        ASSERT_EQ(rename("foreign.tmp", "data.bin"), 0);
    }
}

// After a recovery into a copy that a fault may have stopped: the next start on the name
// brings the content into a copy again while the journal is there; once a recovery took it up,
// the copy made then has the content, by its own journal. The name keeps the other file.
void WideFaultTest::check_recovery_into_copy(const Bytes& content) {
    std::vector<std::string> before = recovery_files();
    EXPECT_TRUE(kind != FAULT_NONE || !before.empty()) << "no copy was made";
    int status = in_child([&] { next_start(true, "data.bin", true); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    Bytes found = read_file("found");
    EXPECT_EQ(read_file("data.bin"), foreign()) << "the other file under the name was written";
    EXPECT_EQ(read_file("data.bak"), original());
    if (found == content) {
        return;  // restored again, into a copy that was saved
    }
    EXPECT_EQ(found, foreign()) << "the next start found a content of no moment";
    bool restored = false;
    for (const std::string& name : before) {
        status = in_child([&] { next_start(false, name.c_str(), true); });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        restored = restored || read_file("found") == content;
    }
    EXPECT_TRUE(restored) << "the content is neither restorable from the name nor in a copy";
}

int64_t WideFaultTest::run_once(WideRun run, int64_t fail_at, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(mkdir("run", 0700), 0);
    EXPECT_EQ(chdir("run"), 0);
    bool recovery = run == LEFTOVER_CLEANING || run == RECOVERY_FROM_BACKUP ||
                    run == RECOVERY_AFTER_SAVE_INTO_FILE || run == RECOVERY_INTO_COPY;
    if (fail_at > 0) {
        EXPECT_EQ(system("cp ../commit.* . 2>/dev/null; true"), 0);
    }
    // Files of the user's beside the edited one, with names near the editor's own.
    for (const char* name : BYSTANDERS) {
        EXPECT_TRUE(write_file(name, ramp(64, 2)));
    }
    // The run: its calls counted into "calls"; a recovery's in a second child.
    int status = in_child([&] {
        states_noted = 0;
        saves = 0;
        seen.clear();
        platform.key_hook = note_screen;
        fault_observer = getenv("FAULT_TRACE") != nullptr ? trace_call : nullptr;
        if (recovery) {
            prepare_recovery(run);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        switch (run) {
            case SAVES_GOING_ON:
            case SAVES_INTO_LINKED_FILE:
                run_saves_going_on(fail_at, run == SAVES_INTO_LINKED_FILE);
                break;
            case SECOND_FILE:
                run_second_file(fail_at);
                break;
            case BLOCK_FILES:
            case BLOCK_READ:
                run_block_files(fail_at, run == BLOCK_READ);
                break;
            case KEEP_ON_SIGNAL:
                run_keep_on_signal(fail_at);
                break;
            default:
                run_journal_life(fail_at);
                break;
        }
        platform.key_hook = nullptr;
        int64_t calls = fault_disarm();
        ASSERT_TRUE(write_text_file("calls", std::to_string(calls)));
    });
    if (recovery) {
        EXPECT_EQ(status, 0);
        status = in_child([&] {
            fault_observer = getenv("FAULT_TRACE") != nullptr ? trace_call : nullptr;
            arm(fail_at);
            if (run == LEFTOVER_CLEANING) {
                char path[PATH_MAX];
                current_dir_path("data.bin", path);
                drop_saved_journals(path);
                (void)clean_leftovers(path);
            } else {
                next_start(false, "data.bin", true);
            }
            int64_t calls = fault_disarm();
            ASSERT_TRUE(write_text_file("calls", std::to_string(calls)));
        });
        unlink("found");
    }
    int64_t calls = calls_of_run(status, kind, fail_at);
    if (fail_at == 0) {
        EXPECT_EQ(system("cp commit.* .. 2>/dev/null; true"), 0);
    }

    std::vector<Bytes> states = noted("state");
    Bytes s1 = read_file("s1");
    Bytes file = read_file("data.bin");
    std::vector<Bytes> whole = states;
    whole.push_back(original());
    whole.push_back(s1);
    whole.push_back(foreign());
    bool linked = run == SAVES_INTO_LINKED_FILE || run == RECOVERY_AFTER_SAVE_INTO_FILE;
    bool backup_whole = path_exists("data.bak") && read_file("data.bak") == original();
    // (A file written into itself may be mixed while its ".bak" holds the old version whole.)
    EXPECT_TRUE(one_of(file, whole) || (linked && backup_whole))
        << "data.bin is no content the edits had";
    if (path_exists("data.bak")) {
        Bytes bak = read_file("data.bak");
        bool earlier = run == SAVES_GOING_ON || run == SAVES_INTO_LINKED_FILE;
        EXPECT_TRUE(bak == original() || (earlier && bak == older_backup()))
            << "the backup is not the old version";
    }
    if (linked) {
        EXPECT_EQ(read_file("other"), file) << "the file's second name lost it";
    }
    if (run == SECOND_FILE) {
        std::vector<Bytes> second = noted("second");
        second.push_back(second_original());
        EXPECT_TRUE(one_of(read_file("second.bin"), second)) << "second.bin is mixed";
        if (path_exists("second.bak")) {
            EXPECT_EQ(read_file("second.bak"), second_original());
        }
    }
    if (run == KEEP_ON_SIGNAL) {
        EXPECT_EQ(file, original()) << "the edited file was written";
        // A recovery file is the content whole; one is there when the editor said so.
        std::vector<std::string> kept = recovery_files();
        for (const std::string& name : kept) {
            EXPECT_EQ(read_file(name), states.back()) << name << " is not the content";
        }
        if (read_text_file("kept") == "1") {
            EXPECT_EQ(kept.size(), 1u) << "the content said kept is not in a recovery file";
        }
        for (const std::string& name : kept) {
            unlink(name.c_str());
        }
    }
    if (run == BLOCK_FILES || run == BLOCK_READ) {
        EXPECT_EQ(file, original()) << "the edited file was written";
        EXPECT_EQ(read_file("in.bin"), read_in()) << "Alt-R changed its file";
    }
    if (recovery) {
        Bytes left = run == LEFTOVER_CLEANING    ? original()
                     : run == RECOVERY_INTO_COPY ? foreign()
                                                 : s1;
        EXPECT_EQ(file, left) << "the recovery wrote the file";
    }
    if (run == RECOVERY_INTO_COPY) {
        check_recovery_into_copy(states.back());
        EXPECT_EQ(chdir(".."), 0);
        EXPECT_EQ(system("rm -rf run"), 0);
        return calls;
    }

    // The next start: a content the edits had (the journal's own after a recovery), and a
    // save of it that leaves the content and the old version in the backup.
    status = in_child([&] { next_start(true, "data.bin", true); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    Bytes found = read_file("found");
    if (recovery) {
        EXPECT_EQ(found, states.empty() ? Bytes() : states.back())
            << "the next start lost the journal's content";
    } else {
        EXPECT_TRUE(one_of(found, states) || (found == original() && kind != FAULT_NONE))
            << "the next start found a content the file never had";
    }
    Bytes saved = read_file("data.bin");
    EXPECT_EQ(saved, found) << "the next start's save";
    if (path_exists("data.bak") && saved != original()) {
        EXPECT_EQ(read_file("data.bak"), original()) << "the backup after the next start's save";
    }
    if (linked) {
        EXPECT_EQ(read_file("other"), saved);
    }
    if (run == SECOND_FILE) {
        Bytes second_was = read_file("second.bin");
        bool journaled = path_exists("second_journaled");
        std::vector<Bytes> second = noted("second");
        status = in_child([&] { next_start(true, "second.bin", true); });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        Bytes found2 = read_file("found");
        EXPECT_TRUE(one_of(found2, second) || (!journaled && found2 == second_was))
            << "the next start of the second file lost its edits";
        EXPECT_EQ(read_file("second.bin"), found2);
    }
    for (const char* name : BYSTANDERS) {
        EXPECT_EQ(read_file(name), ramp(64, 2)) << name << " was changed or removed";
    }
    EXPECT_EQ(chdir(".."), 0);
    const char* keep = getenv("KIV_FAULT_KEEP");
    if (keep != nullptr && fail_at > 0 && mkdir(keep, 0700) == 0) {
        EXPECT_EQ(system(("cp -a run/. '" + std::string(keep) + "'").c_str()), 0);
    }
    EXPECT_EQ(system("rm -rf run"), 0);
    return calls;
}

TEST_P(WideFaultTest, EveryCallFailsInTurnAndNothingIsLost) {
    const WideCase& c = GetParam();
    kind = FAULT_NONE;
    int64_t total = run_once(c.run, 0, "counting");
    ASSERT_FALSE(HasFailure()) << "the run fails without a fault";
    ASSERT_GT(total, 0);
    RecordProperty("calls", std::to_string(total));
    kind = c.kind;
    // Every call with KIV_FAULT_EVERY set; in the suite every stride-th one, the kinds starting
    // at different calls, so that the three together fail each call once and every entry
    // stays short.
    int64_t stride =
        getenv("KIV_FAULT_EVERY") != nullptr ? 1 : (total + RUNS_PER_CASE - 1) / RUNS_PER_CASE;
    int64_t first = 1 + (c.kind - 1) % stride;
    if (getenv("KIV_FAULT_AT") != nullptr) {  // one call only, to look at it (FAULT_TRACE)
        first = std::stoll(getenv("KIV_FAULT_AT"));
        stride = total;
    }
    for (int64_t n = first; n <= total; n += stride) {
        run_once(c.run, n, "call " + std::to_string(n) + " of " + std::to_string(total));
        if (HasFailure()) {
            break;  // the first call that loses something is the one to look at
        }
    }
}

std::vector<WideCase> all_cases() {
    std::vector<WideCase> cases;
    for (WideRun run : {SAVES_GOING_ON, SAVES_INTO_LINKED_FILE, SECOND_FILE, BLOCK_FILES,
                        BLOCK_READ, JOURNAL_LIFE, KEEP_ON_SIGNAL, LEFTOVER_CLEANING,
                        RECOVERY_FROM_BACKUP, RECOVERY_AFTER_SAVE_INTO_FILE, RECOVERY_INTO_COPY}) {
        for (FaultKind k : {FAULT_KILL, FAULT_EIO, FAULT_ENOSPC}) {
            cases.push_back(WideCase{run, k});
        }
    }
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<WideCase>& param) {
    return std::string(RUN_NAMES[param.param.run]) + KIND_NAMES[param.param.kind];
}

INSTANTIATE_TEST_SUITE_P(, WideFaultTest, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace

namespace {

class KeptContentTest : public EditorTest {
   protected:
    // A byte changed and written back, then the read of another page fails (its zeros shown);
    // the content the file has meanwhile into *content.
    void change_then_fail_a_page_read(Bytes* content) {
        *content = pattern(FAULT_FILE_SIZE, 3);
        ASSERT_TRUE(start_with(*content));
        move_cursor_to(10);
        type_key('4');
        type_key('1');
        (*content)[10] = 0x41;
        ASSERT_TRUE(write_back_page());
        place_cursor_at(4000);
        for (const char* call : {"preadv64", "pread64"}) {
            fault_arm(FAULT_EIO, 1, true, call);
            place_page(PLACE_FORWARD);
            fault_disarm();
            if (store.page_unreadable) {
                break;
            }
        }
        ASSERT_TRUE(store.page_unreadable) << "the page read did not fail";
    }
};

// A page whose read failed shows zeros that are no bytes of the file, and what is typed over
// them never goes back to the pieces: the recovery file kept when a signal ends the editor
// holds the file's own bytes there, as the journal does, never those zeros.
TEST_F(KeptContentTest, ARecoveryFileNeverHoldsAPageThatWasNotRead) {
    Bytes content;
    change_then_fail_a_page_read(&content);
    ASSERT_FALSE(HasFatalFailure());
    type_key('7');  // over the zeros shown
    char path[PATH_MAX];
    ASSERT_TRUE(save_recovery_file(path));
    EXPECT_EQ(read_file(path), content);
    unlink(path);
}

// Typing over such a page only beeps: nothing typed over zeros that are no bytes of the file
// could be written back, and a page that cannot go back would hold every jump and every save
// of the other changes. A move reads the page again, and the save writes the changes.
TEST_F(KeptContentTest, APageThatWasNotReadTakesNoTypingAndTheSaveStillWorks) {
    Bytes content;
    change_then_fail_a_page_read(&content);
    ASSERT_FALSE(HasFatalFailure());
    store.io_failed = 0;  // told, as the main loop tells it
    uint32_t beeps = platform.beeps;
    EXPECT_FALSE(type_key('7'));
    EXPECT_EQ(platform.beeps, beeps + 1);
    EXPECT_FALSE(store.page_dirty);
    EXPECT_TRUE(write_back_page()) << "the jump away is held";
    EXPECT_EQ(save_file(), SAVE_DONE);
    EXPECT_EQ(read_file("data.bin"), content);
}

}  // namespace
