/*
 * Gives each test a directory of its own under /tmp and makes it the current one, so tests can use
 * bare file names. SetUp records the old directory before it moves, and TearDown goes back there
 * before deleting the tree through open folder descriptors. The file helpers share one writer and
 * one reader, and the two mount helpers report false where the machine does not allow a mount. The
 * current directory belongs to the whole process, so two such tests cannot run at once in one
 * process.
 */
#include "common/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Removes what the folder open as fd holds: plain files, links and folders (what the tests
// make), opening each folder for its owner first; closes fd. Relative to open folders, so a
// tree deeper than PATH_MAX (a test of over-long paths makes one) goes too.
void remove_inside(int fd) {
    // On success the stream owns fd and closedir() closes it; on failure fd is still ours to
    // close.
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return;
    }
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
            continue;
        }
        struct stat st;
        // A link to a folder is not followed: it counts as a plain entry and is unlinked, and its
        // target stays untouched.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            // Entries can be removed only from a folder its owner may write to and search, so the
            // mode is opened up before descending.
            fchmodat(dirfd(d), e->d_name, 0700, 0);
            int child = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (child >= 0) {
                remove_inside(child);
            }
            unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR);
        } else {
            unlinkat(dirfd(d), e->d_name, 0);
        }
    }
    closedir(d);
}

// Removes a directory tree (or a single file).
void remove_tree(const std::string& path) {
    // The open fails for a plain file or a link, which is then unlinked by name.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        unlink(path.c_str());
        return;
    }
    remove_inside(fd);
    rmdir(path.c_str());
}

}  // namespace

void ScratchTest::SetUp() {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd = cwd;
    // An array and not a pointer to a literal, because mkdtemp() writes the chosen name over the
    // X's.
    char templ[] = "/tmp/kiv-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    ASSERT_EQ(chdir(dir.c_str()), 0);
}

void ScratchTest::TearDown() {
    // TearDown runs even after SetUp has failed; an empty dir means no directory was made.
    if (dir.empty()) {
        return;
    }
    // remove_inside() opens up only the folders below the top one, so the top one is done here.
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(chdir(old_cwd.c_str()), 0);
    remove_tree(dir);
}

bool mount_tmpfs_at(const std::string& at, const char* options) {
    if (geteuid() != 0) {
        return false;
    }
    EXPECT_EQ(mkdir(at.c_str(), 0755), 0);
    return mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
}

bool mount_reflink_xfs_at(const std::string& at, const std::string& image) {
    if (geteuid() != 0 || mkdir(at.c_str(), 0755) != 0) {
        return false;
    }
    // The && chain stops at the first failing step, so a missing mkfs.xfs or a refused mount gives
    // a nonzero status. The paths stand in single quotes and must not contain one.
    std::string make = "truncate -s 320M '" + image + "' && mkfs.xfs -q -m reflink=1 '" + image +
                       "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + at +
                       "' 2>/dev/null";
    return system(make.c_str()) == 0;
}

Bytes pattern(size_t n, uint64_t seed) {
    Bytes bytes(n);
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;  // the low bits seed it
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the lowest bits of such a generator repeat after very few
        // steps.
        bytes[i] = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

Bytes ramp(size_t n, uint8_t salt) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) {
        // The sum wraps at 256: with salt 0, i = 36 gives 255 and i = 37 gives 6.
        bytes[i] = static_cast<uint8_t>(i * 7 + 3 + salt * 31);
    }
    return bytes;
}

namespace {

bool write_all(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    // Empty content skips fwrite(), as data() of an empty vector may be null.
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    // fclose() comes first so that it runs even after a short write; buffered bytes may fail to
    // reach the disk only there.
    return fclose(f) == 0 && ok;
}

// Appends the content of a file to out (nothing when it cannot be opened).
template <typename Buffer>
void read_all(const std::string& path, Buffer* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return;
    }
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) {
        out->insert(out->end(), chunk, chunk + got);
    }
    fclose(f);
}

}  // namespace

bool write_file(const std::string& path, const Bytes& bytes) {
    return write_all(path, bytes.data(), bytes.size());
}

bool write_text_file(const std::string& path, const std::string& content) {
    return write_all(path, content.data(), content.size());
}

Bytes read_file(const std::string& path) {
    Bytes out;
    read_all(path, &out);
    return out;
}

std::string read_text_file(const std::string& path) {
    std::string out;
    read_all(path, &out);
    return out;
}

bool path_exists(const std::string& path) {
    struct stat st;
    // lstat() looks at the name itself, so a link whose target is gone still counts.
    return lstat(path.c_str(), &st) == 0;
}

int temp_file_count() {
    DIR* d = opendir(".");
    if (d == nullptr) {
        return -1;
    }
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, "$$KV", 4) == 0) {
            ++n;
        }
    }
    closedir(d);
    return n;
}
