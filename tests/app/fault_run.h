// What the fault loops share (faults_test.cpp, faults_wide_test.cpp): the run of an editor in
// a child process that the I/O fault hook may kill, the editing before an operation, and the
// next start as the start-up makes it, with the recovery question answered " Да ".
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "common_editor/editor.h"
#include "platform/faults.h"
#include "platform/platform.h"

constexpr size_t FAULT_FILE_SIZE = 6000;  // three pages of the smallest page buffer

// Writes the current content into a file of the test's own without counting the calls.
void write_content_unhooked(const char* name);

class FaultRunTest : public EditorTest {
   protected:
    // TMPDIR is a folder of the scratch folder meanwhile: when a fault makes the current folder
    // look unwritable, the editor's temporary files go there, not to the machine's /tmp, where
    // other tests would find them. (Only a second failure could send them on to /tmp: a kill
    // ends the run at the first, and a lasting ENOSPC fails that look too.)
    void SetUp() override;
    void TearDown() override;
    std::string old_tmpdir;
    bool had_tmpdir = false;
    // Runs body in a child process in the folder run (made afresh by the caller); the child
    // ends with status 0 when body returns, or as body or the hook ends it. Returns the wait
    // status.
    template <typename Body>
    int in_child(Body body) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            kiv_reset_all();
            platform_reset();
            platform.backend = PLATFORM_MEMORY;
            platform.fake_disk_free = int64_t{1} << 40;
            body();
            fault_disarm();
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    // The editing before the operation: changes on every page and an inserted block (of
    // block_length bytes), the first pages written back, then a journal of that content (state
    // "s1"). The later bytes are typed as far behind the block as with the short one: over
    // the file's own bytes.
    void edit_and_journal(size_t file_size = FAULT_FILE_SIZE, uint64_t block_length = 20);
    // Jumps as the editor's jumps do: the page written back (the jump refused when that
    // fails), then placed around the address.
    static void go_to(uint64_t address);

    // A step that met a failure is the last one: the editor is killed right after it, before
    // a later update could make up for it.
    static void crash_after_a_failure() {
        if (fault_hook.failed > 0) {
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
    }

    // The calls counted by a run that ended with the wait status status: checks that it ended
    // as it should (status 0, or killed at call fail_at when kind kills) and reads the count
    // it left in "calls".
    static int64_t calls_of_run(int status, FaultKind kind, int64_t fail_at);

    // The start-up on name as kiv_main and main_loop make it (with clean, the leftovers of
    // runs that are gone cleaned first), with the recovery question answered " Да "; then the
    // content found goes to "found" (or nothing when no file could be loaded), whether the
    // recovery told of a save it finished to "told", and, when asked, it is saved as leaving
    // with " Да " would.
    void next_start(bool save, const char* name = "data.bin", bool clean = false);
};
