// The I/O fault hook (faults.h): the __wrap_ functions the linker sends the editor's
// file-system calls to. Each counts the call while the hook is armed and, at the chosen one,
// kills the process or fails as a full or broken disk would; otherwise it makes the real call.
#include "platform/faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// One shared state drives every wrapper: fault_arm fills it, fault_now counts in it and decides,
// and fault_disarm stops it and hands back the count. A wrapper gives fault_now its own name and a
// path, or goes through fault_now_fd to turn a descriptor into one. On true it returns the failure
// value of the call it stands for, with errno already set; on false it makes the real call. The
// initial value is disarmed, so calls made before any fault_arm pass straight through.
FaultHook fault_hook = {false, FAULT_NONE, 0, false, 0, 0, nullptr, {0}, nullptr};

// Kept outside FaultHook because fault_arm replaces the whole struct and would otherwise drop the
// observer.
void (*fault_observer)(int64_t number, const char* call, const char* path) = nullptr;

void fault_arm(FaultKind kind, int64_t fail_at, bool sticky, const char* only) {
    // Assigning a whole new struct also clears the counts and the noted failure of the run before.
    // Only the pointer in only is kept, so its string must live as long as the hook is armed.
    fault_hook = FaultHook{true, kind, fail_at, sticky, 0, 0, nullptr, {0}, only};
}

int64_t fault_disarm() {
    // Only the flag changes: the counts, failed_call and failed_path stay readable until the next
    // fault_arm.
    fault_hook.armed = false;
    return fault_hook.calls;
}

namespace {

// Counts a call; true when it must fail (errno set). A kill never returns.
bool fault_now(const char* call, const char* path = nullptr) {
    // The name filter comes before the count, so with only "fsync" and fail_at 2 the second fsync
    // fails, however many writes lie between. The name must be spelled as the wrappers pass it:
    // "open64", not "open".
    if (!fault_hook.armed || (fault_hook.only != nullptr && strcmp(call, fault_hook.only) != 0)) {
        return false;
    }
    ++fault_hook.calls;
    // Told before the decision, so a log also holds the call at which the process is killed. The
    // hook is still armed here: a counted call made by the observer itself would come back into
    // this function.
    if (fault_observer != nullptr) {
        fault_observer(fault_hook.calls, call, path != nullptr ? path : "");
    }
    // With fail_at 3, calls 1 and 2 pass, 3 is chosen, and 4 is chosen only if sticky. The test
    // for fail_at > 0 keeps a sticky hook with fail_at 0 from choosing every call.
    bool chosen =
        fault_hook.fail_at > 0 && (fault_hook.calls == fault_hook.fail_at ||
                                   (fault_hook.sticky && fault_hook.calls > fault_hook.fail_at));
    if (!chosen || fault_hook.kind == FAULT_NONE) {
        return false;
    }
    if (fault_hook.kind == FAULT_KILL) {
        // SIGKILL cannot be caught, so no destructor or exit handler runs and data still in stdio
        // buffers is lost, as in a sudden death of the process.
        raise(SIGKILL);
    }
    errno = fault_hook.kind == FAULT_ENOSPC ? ENOSPC : EIO;
    if (++fault_hook.failed > 1) {
        return true;  // the first failure is the one noted
    }
    // The pointer is stored, not the text; the wrappers pass string literals, which outlive the
    // call.
    fault_hook.failed_call = call;
    size_t length = path != nullptr ? strlen(path) : 0;
    // The end of a long path is kept, since the file's name is there. A path of 300 bytes keeps
    // 255, copied from byte 45, which leaves one byte for the terminator.
    size_t keep =
        length < sizeof fault_hook.failed_path ? length : sizeof fault_hook.failed_path - 1;
    memcpy(fault_hook.failed_path, path != nullptr ? path + length - keep : "", keep);
    fault_hook.failed_path[keep] = 0;
    return true;
}

// fault_now for a call on a descriptor: the path noted is the descriptor's file.
bool fault_now_fd(const char* call, int fd) {
    // Tested here as well as in fault_now, so that a disarmed hook costs no readlink and leaves
    // errno alone.
    if (!fault_hook.armed) {
        return false;
    }
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    // readlink adds no terminator and returns -1 on failure, as for descriptor -1; the path is
    // then empty. The size passed to it leaves room for this zero.
    path[n > 0 ? n : 0] = 0;
    return fault_now(call, path);
}

}  // namespace

// The real calls (the linker's names for the functions the wrapped references had).
extern "C" {
// C linkage keeps these names unmangled, as the linker's wrapping needs. The linker does not
// compare types, so each declaration must match the C library's own.
int __real_open64(const char* path, int flags, ...);
int __real_openat64(int dir, const char* path, int flags, ...);
int __real_fstatat64(int dir, const char* path, struct stat* st, int flags);
int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
int __real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int __real_unlinkat(int dir, const char* path, int flags);
FILE* __real_fopen64(const char* path, const char* mode);
int __real_close(int fd);
int __real_fclose(FILE* stream);
int __real_fflush(FILE* stream);
size_t __real_fwrite(const void* data, size_t size, size_t n, FILE* stream);
size_t __real_fread(void* data, size_t size, size_t n, FILE* stream);
ssize_t __real_pread64(int fd, void* data, size_t n, off_t offset);
ssize_t __real_pwrite64(int fd, const void* data, size_t n, off_t offset);
ssize_t __real_preadv64(int fd, const struct iovec* iov, int count, off_t offset);
ssize_t __real_pwritev64(int fd, const struct iovec* iov, int count, off_t offset);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_ftruncate64(int fd, off_t length);
int __real_fallocate64(int fd, int mode, off_t offset, off_t length);
int __real_sync_file_range(int fd, off_t offset, off_t count, unsigned int flags);
ssize_t __real_copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t n,
                               unsigned int flags);
int __real_fstat64(int fd, struct stat* st);
int __real_stat64(const char* path, struct stat* st);
int __real_lstat64(const char* path, struct stat* st);
int __real_rename(const char* from, const char* to);
int __real_link(const char* from, const char* to);
int __real_unlink(const char* path);
int __real_remove(const char* path);
int __real_fchmod(int fd, mode_t mode);
int __real_fchown(int fd, uid_t owner, gid_t group);
int __real_ioctl(int fd, unsigned long request, ...);

int __wrap_open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    // The caller passes a mode only with these flags, and reading an absent argument is undefined.
    // O_TMPFILE includes the bit of O_DIRECTORY, so it is compared whole; a plain nonzero test
    // would also match the opening of a directory.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return fault_now("open64", path) ? -1 : __real_open64(path, flags, mode);
}

int __wrap_openat64(int dir, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    // The path is noted as given; a relative one is not joined to the directory of dir.
    return fault_now("openat64", path) ? -1 : __real_openat64(dir, path, flags, mode);
}

int __wrap_fstatat64(int dir, const char* path, struct stat* st, int flags) {
    return fault_now("fstatat64", path) ? -1 : __real_fstatat64(dir, path, st, flags);
}

int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
    // Of the two names the target is the one noted, here and in the other rename and link
    // wrappers.
    return fault_now("renameat", to) ? -1 : __real_renameat(from_dir, from, to_dir, to);
}

int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    return fault_now("linkat", to) ? -1 : __real_linkat(from_dir, from, to_dir, to, flags);
}

int __wrap_unlinkat(int dir, const char* path, int flags) {
    return fault_now("unlinkat", path) ? -1 : __real_unlinkat(dir, path, flags);
}

FILE* __wrap_fopen64(const char* path, const char* mode) {
    return fault_now("fopen64", path) ? nullptr : __real_fopen64(path, mode);
}

// A close that fails still closes (as the system's does): the descriptor is never left open.
int __wrap_close(int fd) {
    if (fault_now_fd("close", fd)) {
        // The real close may change errno, so the injected error is saved and put back for the
        // caller.
        int error = errno;
        (void)__real_close(fd);
        errno = error;
        return -1;
    }
    return __real_close(fd);
}

int __wrap_fclose(FILE* stream) {
    // The file's path is looked up before the real fclose, after which the stream may no longer be
    // used.
    if (fault_now_fd("fclose", stream != nullptr ? fileno(stream) : -1)) {
        // The real fclose still writes out what the stream had buffered, so the data may reach the
        // file although EOF is returned.
        int error = errno;
        (void)__real_fclose(stream);
        errno = error;
        return EOF;
    }
    return __real_fclose(stream);
}

int __wrap_fflush(FILE* stream) {
    // A null stream, which means all output streams, counts as one call with an empty path. After
    // an injected failure the buffered data stays in the stream, and a later flush or close can
    // still write it.
    return fault_now_fd("fflush", stream != nullptr ? fileno(stream) : -1) ? EOF
                                                                           : __real_fflush(stream);
}

size_t __wrap_fwrite(const void* data, size_t size, size_t n, FILE* stream) {
    // An injected failure shows as 0 items and errno; the stream's own error flag does not change,
    // because stdio is not entered.
    return fault_now_fd("fwrite", stream != nullptr ? fileno(stream) : -1)
               ? 0
               : __real_fwrite(data, size, n, stream);
}

size_t __wrap_fread(void* data, size_t size, size_t n, FILE* stream) {
    return fault_now_fd("fread", stream != nullptr ? fileno(stream) : -1)
               ? 0
               : __real_fread(data, size, n, stream);
}

ssize_t __wrap_pread64(int fd, void* data, size_t n, off_t offset) {
    return fault_now_fd("pread64", fd) ? -1 : __real_pread64(fd, data, n, offset);
}

ssize_t __wrap_pwrite64(int fd, const void* data, size_t n, off_t offset) {
    // A failure is all or nothing: no bytes are written, and a short count is never made up.
    return fault_now_fd("pwrite64", fd) ? -1 : __real_pwrite64(fd, data, n, offset);
}

ssize_t __wrap_preadv64(int fd, const struct iovec* iov, int count, off_t offset) {
    return fault_now_fd("preadv64", fd) ? -1 : __real_preadv64(fd, iov, count, offset);
}

ssize_t __wrap_pwritev64(int fd, const struct iovec* iov, int count, off_t offset) {
    return fault_now_fd("pwritev64", fd) ? -1 : __real_pwritev64(fd, iov, count, offset);
}

int __wrap_fsync(int fd) {
    // The data written earlier stays visible to readers of the file; only the sync is left out.
    return fault_now_fd("fsync", fd) ? -1 : __real_fsync(fd);
}

int __wrap_fdatasync(int fd) {
    return fault_now_fd("fdatasync", fd) ? -1 : __real_fdatasync(fd);
}

int __wrap_ftruncate64(int fd, off_t length) {
    return fault_now_fd("ftruncate64", fd) ? -1 : __real_ftruncate64(fd, length);
}

int __wrap_fallocate64(int fd, int mode, off_t offset, off_t length) {
    return fault_now_fd("fallocate64", fd) ? -1 : __real_fallocate64(fd, mode, offset, length);
}

int __wrap_sync_file_range(int fd, off_t offset, off_t count, unsigned int flags) {
    return fault_now_fd("sync_file_range", fd) ? -1
                                               : __real_sync_file_range(fd, offset, count, flags);
}

ssize_t __wrap_copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t n,
                               unsigned int flags) {
    // The output's file is the one noted. The real call is not made on a failure, so both offsets
    // keep their values.
    return fault_now_fd("copy_file_range", out)
               ? -1
               : __real_copy_file_range(in, in_offset, out, out_offset, n, flags);
}

int __wrap_fstat64(int fd, struct stat* st) {
    return fault_now_fd("fstat64", fd) ? -1 : __real_fstat64(fd, st);
}

int __wrap_stat64(const char* path, struct stat* st) {
    return fault_now("stat64", path) ? -1 : __real_stat64(path, st);
}

int __wrap_lstat64(const char* path, struct stat* st) {
    return fault_now("lstat64", path) ? -1 : __real_lstat64(path, st);
}

int __wrap_rename(const char* from, const char* to) {
    return fault_now("rename", to) ? -1 : __real_rename(from, to);
}

int __wrap_link(const char* from, const char* to) {
    return fault_now("link", to) ? -1 : __real_link(from, to);
}

int __wrap_unlink(const char* path) {
    return fault_now("unlink", path) ? -1 : __real_unlink(path);
}

int __wrap_remove(const char* path) {
    // Counted once, under this name, whether the path is a file or a directory.
    return fault_now("remove", path) ? -1 : __real_remove(path);
}

int __wrap_fchmod(int fd, mode_t mode) {
    return fault_now_fd("fchmod", fd) ? -1 : __real_fchmod(fd, mode);
}

int __wrap_fchown(int fd, uid_t owner, gid_t group) {
    return fault_now_fd("fchown", fd) ? -1 : __real_fchown(fd, owner, group);
}

// The requests the editor makes take one pointer (a clone of a file's blocks, the terminal's
// size), passed on as it came.
int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    // Read whatever the request is, so a new request sent through here must also pass a pointer.
    void* argument = va_arg(args, void*);
    va_end(args);
    // Terminal requests are counted too, so they shift the numbers of later calls unless only
    // names another call.
    return fault_now_fd("ioctl", fd) ? -1 : __real_ioctl(fd, request, argument);
}
}
