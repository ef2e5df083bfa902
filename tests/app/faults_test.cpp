// The fault loop: every file-system call of a save (the new file renamed over the old one, the
// new content written into a hard-linked file itself, and written into the file itself without
// room for a second one, also on a file of a few MiB whose tail moves, where the save goes in
// many recorded phases and a sample of its calls is tried), of a journal update that follows a
// page write-back, and of a recovery is made to fail in turn, the Nth for every N up to the
// number of calls the operation makes, in each of three ways: the process killed at that call,
// EIO, ENOSPC. The run is a child process that edits a small file (a few pages of the
// smallest page buffer), journals, arms the hook (platform/faults.h) and runs the operation;
// after a failure the child ends at once as a crash would. Then a second child starts the
// editor again on the file as the start-up does (the recovery question answered " Да ").
// After each run: the file is the old content or the new one, whole (a file written into
// itself may be mixed only while the ".bak" holds the old content whole and the next start
// brings the edits back); the ".bak" is the old content; the next start gives a content the
// edits had at one moment, and a save there leaves the new content under the name and the old
// one in the ".bak". The save by a new file runs also on an xfs that shares blocks, where the
// new file starts as a clone of the old one and the differences are written over it.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/fault_run.h"
#include "blocks/blocks.h"
#include "common/screen.h"
#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/journal.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"

namespace {

enum Operation : uint8_t {
    SAVE_BY_RENAME,
    SAVE_INTO_LINKED_FILE,
    JOURNAL_UPDATE,
    RECOVERY,
    SAVE_IN_PLACE_NO_ROOM,  // no room for a new file: " Нет " to keeping the old one
    SAVE_BY_CLONE,          // SAVE_BY_RENAME on an xfs that shares blocks: the new file a clone
    SAVE_IN_PLACE_LARGE,    // SAVE_IN_PLACE_NO_ROOM on a file of a few MiB: many phases
};

constexpr const char* OPERATION_NAMES[] = {"SaveByRename",    "SaveIntoLinkedFile", "JournalUpdate",
                                           "Recovery",        "SaveInPlaceNoRoom",  "SaveByClone",
                                           "SaveInPlaceLarge"};
constexpr const char* KIND_NAMES[] = {"Count", "Kill", "Eio", "Enospc"};
constexpr size_t FILE_SIZE = FAULT_FILE_SIZE;
// The clone's runs: ten blocks, and a block copied in, so that the bytes after it move by a
// whole block and share their blocks again.
constexpr size_t CLONE_FILE_SIZE = 10 * 4096;
constexpr uint64_t CLONE_BLOCK = 4096;
// The large file: 2 MiB, half a MiB of it a hole; its save into itself goes in phases of 128
// KiB (the budget set smaller for the test), the room said to be half a MiB.
constexpr size_t LARGE_SIZE = size_t{2} << 20;
constexpr size_t HOLE_START = size_t{768} << 10;
constexpr size_t HOLE_END = size_t{1280} << 10;
constexpr uint64_t LARGE_PHASE = uint64_t{128} << 10;
constexpr int64_t LARGE_ROOM = int64_t{512} << 10;
// The calls of the large save tried in each loop: about this many, spread over all of them,
// and the first call of each name.
constexpr int64_t LARGE_SAMPLES = 20;

bool into_itself(Operation op) {
    return op == SAVE_IN_PLACE_NO_ROOM || op == SAVE_IN_PLACE_LARGE;
}

// The large file's old content: data, a hole, data.
Bytes large_original() {
    Bytes bytes = pattern(LARGE_SIZE, 5);
    std::fill(bytes.begin() + HOLE_START, bytes.begin() + HOLE_END, 0);
    return bytes;
}

// Writes it with its hole.
bool write_large(const char* name) {
    Bytes bytes = large_original();
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto tail = static_cast<ssize_t>(LARGE_SIZE - HOLE_END);
    bool ok = fd >= 0 &&
              pwrite(fd, bytes.data(), HOLE_START, 0) == static_cast<ssize_t>(HOLE_START) &&
              pwrite(fd, bytes.data() + HOLE_END, LARGE_SIZE - HOLE_END, HOLE_END) == tail;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// The calls of the counting run, and the number of the call that makes a save's new content
// durable under the name: the sync of the folder after the rename, or the sync of the file
// written into itself. A failure after it cannot undo the save any more.
int64_t commit_call = 0;
bool renamed_over_name = false;
std::vector<std::string> call_names;  // the counting run's calls, in order
// Whether the counting run's save wrote over a clone (a range of the new file punched out
// before a copy over it).
bool punched_new_file = false;

bool ends_with(const char* text, const char* tail) {
    size_t n = strlen(text);
    size_t m = strlen(tail);
    return n >= m && strcmp(text + n - m, tail) == 0;
}

void note_commit(int64_t number, const char* call, const char* path) {
    call_names.emplace_back(call);
    if (strcmp(call, "fallocate64") == 0 && strstr(path, ".kiv-new") != nullptr) {
        punched_new_file = true;
    }
    if (strcmp(call, "renameat") == 0 && ends_with(path, "data.bin")) {
        renamed_over_name = true;  // the folder's sync that follows makes it durable
    } else if (strcmp(call, "fsync") == 0 && (renamed_over_name || ends_with(path, "/data.bin"))) {
        commit_call = commit_call == 0 ? number : commit_call;
        renamed_over_name = false;
    }
}

struct FaultCase {
    Operation operation;
    FaultKind kind;
};

class FaultLoopTest : public FaultRunTest, public ::testing::WithParamInterface<FaultCase> {
   protected:
    // More typing after the journal, armed: a byte on a page of the file's own bytes (its
    // write-back needs no journal update), then a byte of the inserted block (whose
    // write-back changes bytes of the insert file the journal reads, so the journal is
    // updated first), then an update. The contents on the way are "s2" to "s4"; a journal
    // that would give the second change without the first never had a content.
    void edit_over_journaled_bytes(FaultKind kind, int64_t fail_at) {
        go_to(3000);
        fault_arm(kind, fail_at, kind == FAULT_ENOSPC);
        type_key('9');
        write_content_unhooked("s2");
        go_to(20);  // inside the block inserted at 11
        crash_after_a_failure();
        type_key('5');
        write_content_unhooked("s3");
        go_to(5000);
        crash_after_a_failure();
        type_key('6');
        write_content_unhooked("s4");
        (void)journal_update();
    }

    // The editing on the large file: the insertion near the start moves the whole tail by 20,
    // the changes lie far apart (one in the hole), the last one is still in the page.
    void edit_and_journal_large() {
        ASSERT_TRUE(write_large("data.bin"));
        ASSERT_TRUE(start_with_file("data.bin"));
        move_cursor_to(10);
        type_key('4');
        type_key('1');
        fix_block(100, 20);
        copy_block();
        move_cursor_to(uint64_t{1} << 20);
        type_key('7');
        type_key('e');
        move_cursor_to(LARGE_SIZE - 100);
        type_key('c');
        ASSERT_TRUE(journal_update());
        ASSERT_TRUE(write_file("s1", logical_content()));
    }

    size_t file_size = FILE_SIZE;  // the file edited, and the block copied into it
    uint64_t block_length = 20;
    int64_t commit_at = 0;       // the commit call of the counting run (0 for no save)
    bool clone_written = false;  // its save wrote over a clone
    std::string names;           // the names of its calls, a line each

    // One run with the hook set to kind at call fail_at (0: count only); the calls counted.
    int64_t run_once(Operation op, FaultKind kind, int64_t fail_at, const std::string& where);
    // The calls to fail in the loop of c, of the total the counting run made.
    std::vector<int64_t> calls_to_try(const FaultCase& c, int64_t total) const;
};

int64_t FaultLoopTest::run_once(Operation op, FaultKind kind, int64_t fail_at,
                                const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(mkdir("run", 0700), 0);
    EXPECT_EQ(chdir("run"), 0);
    Bytes original = op == SAVE_IN_PLACE_LARGE ? large_original() : pattern(file_size, 3);
    // The operation's run: its calls counted into "calls".
    int status = in_child([&] {
        if (op == SAVE_IN_PLACE_LARGE) {
            edit_and_journal_large();
        } else {
            edit_and_journal(file_size, block_length);
        }
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        if (op == SAVE_INTO_LINKED_FILE) {
            ASSERT_EQ(link("data.bin", "other"), 0);
        }
        if (into_itself(op)) {
            // Room for the growth, not for a second file (the journal's reserve given back, as
            // a full disk takes it): the question, and " Нет ".
            journal_release_reserve();
            platform.fake_disk_free = op == SAVE_IN_PLACE_LARGE ? LARGE_ROOM : 100;
            in_place_phase_budget = LARGE_PHASE;
            platform_push_key(KEY_RIGHT);
            platform_push_key(KEY_ENTER);
        }
        if (op == RECOVERY) {
            _exit(0);  // a crash after the journal: the recovery is the next start's
        }
        if (op == JOURNAL_UPDATE) {
            edit_over_journaled_bytes(kind, fail_at);
        } else {
            // Saved as Ctrl-S does, then, when that is done, closed (still armed: a kill while
            // the temporary files go is a crash too); what failed is taken when the save says
            // it is done. A save not done is followed by the crash.
            fault_observer = kind == FAULT_NONE ? note_commit : nullptr;
            fault_arm(kind, fail_at, kind == FAULT_ENOSPC);
            SaveResult result = save_file();
            fault_observer = nullptr;
            if (kind == FAULT_NONE) {
                ASSERT_TRUE(write_text_file("commit", std::to_string(commit_call)));
                std::string lines;
                for (const std::string& name : call_names) {
                    lines += name + "\n";
                }
                ASSERT_TRUE(write_text_file("names", lines));
                ASSERT_TRUE(write_text_file("punched", punched_new_file ? "1" : "0"));
            }
            bool done = result == SAVE_DONE || result == SAVE_DONE_HISTORY_ENDS;
            std::string failed = fault_hook.failed_call != nullptr ? fault_hook.failed_call : "";
            std::string path = fault_hook.failed_path;
            if (done) {
                (void)close_file(false);
            }
            fault_hook.armed = false;
            if (done) {
                if (path.size() > 4 && path.compare(path.size() - 4, 4, ".new") == 0) {
                    failed += "+reserve";  // the room for the next journal update
                }
                ASSERT_TRUE(write_text_file("done", failed));
            }
        }
        int64_t calls = fault_disarm();
        ASSERT_TRUE(write_text_file("calls", std::to_string(calls)));
        // After a failure: the editor is killed right after it.
    });
    if (op == RECOVERY) {
        EXPECT_EQ(status, 0);
        status = in_child([&] {
            fault_arm(kind, fail_at, kind == FAULT_ENOSPC);
            next_start(false);
            int64_t calls = fault_disarm();
            ASSERT_TRUE(write_text_file("calls", std::to_string(calls)));
        });
        unlink("found");
    }
    bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    int64_t calls = calls_of_run(status, kind, fail_at);
    if (kind == FAULT_NONE) {
        commit_at = std::stoll("0" + read_text_file("commit"));
        names = read_text_file("names");
        clone_written = read_text_file("punched") == "1";
    }

    Bytes s1 = read_file("s1");
    Bytes s2 = read_file("s2");
    Bytes file = read_file("data.bin");
    bool has_bak = path_exists("data.bak");
    if (has_bak) {
        EXPECT_EQ(read_file("data.bak"), original) << "the backup is not the old content";
    }
    bool whole = file == original || file == s1;
    if (path_exists("done")) {
        // A save reported done wrote the whole new content and kept the old one, and no call
        // it needed failed on the way. Only these may: the removal and the closing of its own
        // temporary files and of the streams it only read, the kernel's copy (the bytes are
        // then copied through the buffer), the advice to start writing behind the copy, and
        // the reservation of room for the next journal update (which the user is told of).
        EXPECT_EQ(file, s1) << "a save reported done did not write the file";
        EXPECT_TRUE(has_bak || into_itself(op)) << "a save reported done lost the old content";
        std::string failed = read_text_file("done");
        // Failures after the save's commit (its bookkeeping, the journal's removal) cannot
        // make it undone.
        static const char* const MAY_FAIL[] = {"",       "unlink",          "close",
                                               "fclose", "copy_file_range", "sync_file_range"};
        bool allowed = failed.find("+reserve") != std::string::npos || fail_at > commit_at;
        for (const char* call : MAY_FAIL) {
            allowed = allowed || failed == call;
        }
        EXPECT_TRUE(allowed) << "a save reported done although its " << failed << " failed";
    }
    if (op == SAVE_INTO_LINKED_FILE) {
        EXPECT_EQ(read_file("other"), file);
        EXPECT_TRUE(whole || has_bak) << "a mixed file without its backup";
    } else if (op == SAVE_BY_RENAME || op == SAVE_BY_CLONE) {
        EXPECT_TRUE(whole) << "the file is neither the old nor the new content";
    } else if (into_itself(op)) {
        // Mixed here only while a journal finishes or names the save: checked below.
        EXPECT_FALSE(has_bak) << "a save without a backup made one";
    } else {
        EXPECT_EQ(file, original) << "the file was written";
    }

    // The next start: a content the edits had, and a save of it that leaves the new content
    // and the old one in the backup.
    status = in_child([&] { next_start(true); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    Bytes found = read_file("found");
    if (op == JOURNAL_UPDATE) {
        Bytes s3 = read_file("s3");
        Bytes s4 = read_file("s4");
        // (The old content only when a failed update took the journal away: the user was
        // told that a crash would then lose the changes.)
        EXPECT_TRUE(found == s1 || found == s2 || found == s3 || found == s4 ||
                    (found == original && kind != FAULT_NONE))
            << "the next start found a content the file never had";
    } else {
        EXPECT_EQ(found, s1) << "the next start lost the edits";
    }
    Bytes saved = read_file("data.bin");
    EXPECT_EQ(saved, found) << "the next start's save";
    if (into_itself(op)) {
        // No old version was kept to compare with: the file itself is the new content whole,
        // finished by the next start or saved by it from the journal's pieces. A file left
        // mixed by a kill was finished, and the user told so.
        EXPECT_EQ(saved, s1) << "the save into the file itself was not finished";
        if (killed && !whole) {
            EXPECT_EQ(read_text_file("told"), "1") << "a finished save was not told";
        }
    } else if (path_exists("data.bak")) {
        EXPECT_EQ(read_file("data.bak"), saved == original ? saved : original)
            << "the backup after the next start's save";
    }
    if (op == SAVE_INTO_LINKED_FILE) {
        EXPECT_EQ(read_file("other"), saved);
    }
    EXPECT_EQ(chdir(".."), 0);
    EXPECT_EQ(system("rm -rf run"), 0);
    return calls;
}

TEST_P(FaultLoopTest, EveryCallFailsInTurnAndNothingIsLost) {
    const FaultCase& c = GetParam();
    // The clone's runs go on an xfs with reflink of their own, unmounted at the end.
    std::unique_ptr<const char, void (*)(const char*)> xfs(nullptr, [](const char* at) {
        EXPECT_EQ(chdir(".."), 0);
        EXPECT_EQ(umount2(at, MNT_DETACH), 0);
    });
    if (c.operation == SAVE_BY_CLONE) {
        if (!mount_reflink_xfs_at("xfs", "xfs.img")) {
            GTEST_SKIP() << "no xfs with reflink on a loop file here (needs root, xfsprogs)";
        }
        xfs.reset("xfs");
        ASSERT_EQ(chdir("xfs"), 0);
        file_size = CLONE_FILE_SIZE;
        block_length = CLONE_BLOCK;
    }
    int64_t total = run_once(c.operation, FAULT_NONE, 0, "counting");
    ASSERT_FALSE(HasFailure()) << "the operation fails without a fault";
    ASSERT_GT(total, 0);
    if (c.operation == SAVE_BY_RENAME || c.operation == SAVE_INTO_LINKED_FILE ||
        into_itself(c.operation) || c.operation == SAVE_BY_CLONE) {
        ASSERT_GT(commit_at, 0) << "the save's commit was not seen";
    }
    if (c.operation == SAVE_BY_CLONE) {
        ASSERT_TRUE(clone_written) << "the save wrote no clone";
    }
    for (int64_t n : calls_to_try(c, total)) {
        run_once(c.operation, c.kind, n,
                 "call " + std::to_string(n) + " of " + std::to_string(total));
        if (HasFailure()) {
            break;  // the first call that loses something is the one to look at
        }
    }
}

// The calls to fail: every one, or, for the large save, a sample spread over all of them (a
// stride, its start moved by the kind) with the first call of each name. By hand,
// KIV_FAULT_EVERY set makes the large save fail every call too.
std::vector<int64_t> FaultLoopTest::calls_to_try(const FaultCase& c, int64_t total) const {
    std::vector<int64_t> chosen;
    if (c.operation != SAVE_IN_PLACE_LARGE || getenv("KIV_FAULT_EVERY") != nullptr) {
        for (int64_t n = 1; n <= total; ++n) {
            chosen.push_back(n);
        }
        return chosen;
    }
    int64_t stride = std::max<int64_t>(1, total / LARGE_SAMPLES);
    for (int64_t n = 1 + static_cast<int64_t>(c.kind) % stride; n <= total; n += stride) {
        chosen.push_back(n);
    }
    std::vector<std::string> seen;
    int64_t number = 0;
    size_t at = 0;
    while (at < names.size()) {
        size_t end = names.find('\n', at);
        std::string name = names.substr(at, end - at);
        at = end == std::string::npos ? names.size() : end + 1;
        ++number;
        if (std::find(seen.begin(), seen.end(), name) == seen.end()) {
            seen.push_back(name);
            chosen.push_back(number);
        }
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    while (!chosen.empty() && chosen.back() > total) {
        chosen.pop_back();
    }
    return chosen;
}

std::vector<FaultCase> all_cases() {
    std::vector<FaultCase> cases;
    for (Operation op : {SAVE_BY_RENAME, SAVE_INTO_LINKED_FILE, JOURNAL_UPDATE, RECOVERY,
                         SAVE_IN_PLACE_NO_ROOM, SAVE_BY_CLONE, SAVE_IN_PLACE_LARGE}) {
        for (FaultKind kind : {FAULT_KILL, FAULT_EIO, FAULT_ENOSPC}) {
            cases.push_back(FaultCase{op, kind});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(, FaultLoopTest, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                             return std::string(OPERATION_NAMES[param.param.operation]) +
                                    KIND_NAMES[param.param.kind];
                         });

}  // namespace
