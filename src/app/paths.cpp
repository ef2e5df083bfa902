// File names: splitting a path, completing a bare name with the current directory, opening
// and creating the files the user names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "app/app.h"

namespace {

// Copies at most NAME_MAX_LEN characters of [from, from + n) into out (when out is given).
void copy_part(char* out, const char* from, size_t n) {
    if (out == nullptr) {
        return;
    }
    if (n > static_cast<size_t>(NAME_MAX_LEN)) {
        n = NAME_MAX_LEN;
    }
    memcpy(out, from, n);
    out[n] = 0;
}

// The open(2) flags of a stdio mode ("rb", "wb+", "ab" ...); -1 for a mode it does not know.
int open_flags(const char* mode) {
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            return plus ? O_RDWR : O_RDONLY;
        case 'w':
            return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a':
            return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default:
            return -1;
    }
}

}  // namespace

void split_path(const char* path, char* directory, char* name_part, char* extension) {
    const char* slash = strrchr(path, '/');
    const char* last = slash != nullptr ? slash + 1 : path;
    copy_part(directory, path, static_cast<size_t>(last - path));
    // The extension starts at the last dot of the last component; leading dots belong to the
    // name (".profile" has no extension), so that hidden files keep distinct backup names.
    const char* start = last;
    while (*start == '.') {
        ++start;
    }
    const char* dot = strrchr(start, '.');
    if (dot == nullptr) {
        dot = last + strlen(last);
    }
    copy_part(name_part, last, static_cast<size_t>(dot - last));
    copy_part(extension, dot, strlen(dot));
}

FILE* open_by_name(char* name, const char* mode) {
    if (strchr(name, '/') == nullptr) {
        // A bare name lies in the current directory: the full path goes into the buffer.
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            return nullptr;
        }
        size_t dir_length = strlen(cwd);
        bool add_slash = dir_length == 0 || cwd[dir_length - 1] != '/';
        size_t total = dir_length + (add_slash ? 1 : 0) + strlen(name);
        if (total > static_cast<size_t>(NAME_MAX_LEN)) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        char full[NAME_MAX_LEN + 1];
        memcpy(full, cwd, dir_length);
        size_t at = dir_length;
        if (add_slash) {
            full[at++] = '/';
        }
        memcpy(full + at, name, strlen(name) + 1);
        memcpy(name, full, total + 1);
    }
    int flags = open_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // Only regular files are edited or written: a directory, a device or a pipe is refused
    // (opening without blocking, so that a pipe without a writer cannot hang the editor).
    int fd = open(name, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

FILE* create_new_file(const char* path) {
    // A name that could not be completed to a full path is not created in some other place.
    if (strchr(path, '/') == nullptr) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}
