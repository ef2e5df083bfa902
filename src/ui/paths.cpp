// File names: splitting a path, completing a bare name with the current directory, opening
// and creating the files the user names, and the two forms of a name: UTF-8 bytes on the
// disk, CP866 on the screen.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "ui/ui.h"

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

bool complete_name(char* name) {
    if (strchr(name, '/') == nullptr) {
        // A bare name lies in the current directory: the full path goes into the buffer.
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            return false;
        }
        size_t dir_length = strlen(cwd);
        bool add_slash = dir_length == 0 || cwd[dir_length - 1] != '/';
        size_t total = dir_length + (add_slash ? 1 : 0) + strlen(name);
        if (total > static_cast<size_t>(NAME_MAX_LEN)) {
            errno = ENAMETOOLONG;
            return false;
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
    return true;
}

FILE* open_by_name(char* name, const char* mode) {
    if (!complete_name(name)) {
        return nullptr;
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
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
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

ErrorCode open_failure_code(int error) {
    switch (error) {
        case ENOENT:
            return STORE_NO_ERROR;  // nothing there: the caller may offer to create it
        case EISDIR:
            return ERR_IS_DIRECTORY;
        case ENODEV:
        case ENXIO:
            return ERR_NOT_REGULAR;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERR_NO_PERMISSION;
        default:
            return ERR_BAD_NAME;
    }
}

namespace {

// Decodes the character at byte i of a name of length bytes; returns its bytes (at least 1:
// a byte that is no UTF-8 is one character of its own, U+FFFD).
size_t character_at(const char* name, size_t length, size_t i, char32_t* ch) {
    int used = utf8_decode(name + i, length - i, ch);
    return static_cast<size_t>(used > 0 ? used : 1);
}

}  // namespace

void name_to_screen(const char* name, char* out, size_t size) {
    if (size == 0) {
        return;
    }
    size_t o = 0;
    size_t length = strlen(name);
    for (size_t i = 0; i < length && o + 1 < size;) {
        char32_t ch;
        i += character_at(name, length, i, &ch);
        // Control codes would move the writing in a window; a byte that is no UTF-8 and a
        // character CP866 lacks have no cell of their own: all show as the stand-in.
        int code = ch < 0x20 || ch == 0x7F ? -1 : cp866_from_unicode(ch);
        out[o++] = static_cast<char>(code > 0 ? code : NAME_STAND_IN);
    }
    out[o] = 0;
}

std::string shortened_in_middle(const std::string& text, size_t width) {
    if (text.size() <= width || width < 5) {
        return text.substr(0, width);
    }
    size_t tail = (width - 3) / 2;
    size_t head = width - 3 - tail;
    return text.substr(0, head) + "..." + text.substr(text.size() - tail);
}

bool name_from_screen(const char* typed, char* out, size_t size) {
    size_t o = 0;
    for (const char* p = typed; *p != 0; ++p) {
        char bytes[4];
        auto code = static_cast<uint8_t>(*p);
        int n = code < 0x80 ? (bytes[0] = static_cast<char>(code), 1)
                            : utf8_encode(cp866_glyph(code), bytes);
        if (o + static_cast<size_t>(n) >= size) {
            if (size > 0) {
                out[0] = 0;
            }
            return false;
        }
        memcpy(out + o, bytes, static_cast<size_t>(n));
        o += static_cast<size_t>(n);
    }
    out[o] = 0;
    return true;
}

bool typed_name_to_disk(char* buffer) {
    char converted[NAME_MAX_LEN + 1];
    if (!name_from_screen(buffer, converted, sizeof converted)) {
        buffer[0] = 0;
        return false;
    }
    memcpy(buffer, converted, strlen(converted) + 1);
    return true;
}
