// The I/O fault hook: every file-system call of the editor's own code (open, read, write,
// sync, truncate, reserve, stat, rename, link, unlink, close, the ioctl that clones a file's
// blocks, and the stdio calls that write or close a stream) passes through one counter, so
// that a test can make the Nth call of a save, a journal update or a recovery fail: the process
// killed at that call (before it is made), or the call failing with EIO or ENOSPC (a write or a
// sync then writes nothing; a close still closes).
//
// The calls reach the hook by the linker, not by a change at each call site: every program
// linked with the editor's libraries is linked with --wrap for each routed call (the list is
// KIV_FAULT_CALLS in CMakeLists.txt), which sends the references of the editor's objects to
// the __wrap_ functions of faults.cpp, and they call the real ones. So a call added anywhere
// later is counted too. A preloaded shim would not reach further: the writes stdio makes inside
// the C library never pass an interposable symbol either way (here they are counted at the
// stdio call that makes them: fwrite, fflush, fclose), and under the address sanitizer a
// preloaded library must come after its runtime.
//
// Disarmed (the normal state) the hook only counts nothing and passes every call through.
#pragma once

#include <cstdint>

enum FaultKind : uint8_t {
    FAULT_NONE = 0,    // count the calls only
    FAULT_KILL = 1,    // the process is killed (SIGKILL) at the chosen call
    FAULT_EIO = 2,     // the chosen call fails with EIO
    FAULT_ENOSPC = 3,  // the chosen call fails with ENOSPC
};

struct FaultHook {
    bool armed;       // calls are counted (and the chosen one fails) only while armed
    FaultKind kind;   // what happens at the chosen call
    int64_t fail_at;  // the number of the call that fails (1 = the first one counted); 0 = none
    bool sticky;      // every call from fail_at on fails, not only that one
    int64_t calls;    // calls counted since fault_arm
    int64_t failed;   // calls that were made to fail
    const char* failed_call;  // the name of the first one ("pwrite64", "rename" ...), or null
    char failed_path[256];    // the path it was given (its end), or "" for a descriptor's call
    const char* only;         // when set, only the calls of that name ("fsync") are counted
};

extern FaultHook fault_hook;
// Called with every call counted (its number, its name, the path it was given or the file of
// its descriptor): a test's log of the calls an operation makes; null = none. fault_arm leaves
// it as it is.
extern void (*fault_observer)(int64_t number, const char* call, const char* path);

// Starts counting from zero; the fail_at-th call (and with sticky every later one) fails as
// kind says. fail_at 0 only counts. With only, the calls of that name alone are counted.
void fault_arm(FaultKind kind, int64_t fail_at, bool sticky = false, const char* only = nullptr);
// Stops counting and failing; returns the number of calls counted since fault_arm.
int64_t fault_disarm();
