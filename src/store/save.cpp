// Writing a whole file safely: the save of the edited file (with its backup) and the
// recovery file kept when a signal ends the editor.
//
// A save never gives up the old file before the new content is complete on the disk:
//   1. the content is written from the pieces into a new file beside the edited one, created
//      exclusively (".kiv-new" in its folder, a number added when that exists) with the old file's
//      permission bits; every write is checked, then the file is flushed and synced;
//   2. only then the old file is renamed to its backup name (replacing an older backup);
//   3. and the new file is renamed to the file's name.
// Any failure removes the new file and leaves the edited file as it was; the working copy and
// the insert file are not touched, so the editor can go on with everything typed.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/internal.h"
#include "store/store.h"

namespace {

constexpr int BESIDE_TRIES = 1000;        // numbered names tried for a file beside another
constexpr size_t RECOVERY_BUFFER = 4096;  // copy buffer of the recovery file (page kept)

}  // namespace

// Creates path + suffix (then path + suffix + ".1", ".2" ...) exclusively and never through
// a symbolic link, for writing; a name that would pass NAME_MAX is shortened before its
// extension (derived_name). The name used goes to out (PATH_MAX bytes). Returns the
// descriptor, or -1.
int create_beside(const char* path, const char* suffix, mode_t mode, char* out) {
    for (int n = 0; n < BESIDE_TRIES; ++n) {
        if (!derived_name(path, suffix, n, true, out)) {
            return -1;
        }
        int fd = open(out, O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

int create_temp_beside(const char* path, mode_t mode, char* out) {
    // The folder of path with a short name of its own, so that a long name still has room.
    const char* slash = strrchr(path, '/');
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%.*s",
             slash != nullptr ? static_cast<int>(slash - path + 1) : 0, path);
    return create_beside(folder, ".kiv-new", mode, out);
}

namespace {

// Syncs the directory holding path, so that the renames are on the disk too. Best effort:
// the new content is already complete under its name, so a failure here changes nothing.
void sync_directory_of(const char* path) {
    char directory[PATH_MAX];
    snprintf(directory, sizeof directory, "%s", path);
    char* slash = strrchr(directory, '/');
    if (slash == nullptr) {
        snprintf(directory, sizeof directory, ".");
    } else if (slash == directory) {
        slash[1] = 0;
    } else {
        *slash = 0;
    }
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

// The show_error code for what io_failed says.
int io_error_code() {
    return (store.io_failed & IO_READ_FAILED) != 0 ? ERR_READ_FAILED : ERR_WRITE_FAILED;
}

}  // namespace

// The file a save replaces: the name itself, or, when the name is a symbolic link to an
// existing file, the file it leads to (so the link stays a link and the backup lies beside
// the real file).
void save_target_path(const char* name, char* out) {
    struct stat st;
    if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode) && realpath(name, out) != nullptr) {
        return;
    }
    snprintf(out, PATH_MAX, "%s", name);
}

// The backup path of a file: its directory, its name part (the name without the extension)
// and the extension "bak"; the name part also goes to name_part (NAME_MAX_LEN + 1 bytes).
// The extension starts at the last dot of the name; leading dots belong to the name, as
// split_path has it (".profile" has none), so hidden files keep distinct backup names.
// A name part that would make the backup's name pass NAME_MAX is shortened (derived_name),
// and name_part is then the shortened one: the name the backup really has.
void backup_path_of(const char* path, char* out, char* name_part) {
    const char* slash = strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    const char* start = base;
    while (*start == '.') {
        ++start;
    }
    const char* dot = strrchr(start, '.');
    size_t name_length = dot != nullptr ? static_cast<size_t>(dot - base) : strlen(base);
    int directory_length = static_cast<int>(base - path);
    char without_extension[PATH_MAX];
    snprintf(without_extension, sizeof without_extension, "%.*s%.*s", directory_length, path,
             static_cast<int>(name_length), base);
    if (!derived_name(without_extension, ".bak", 0, false, out)) {
        snprintf(out, PATH_MAX, "%s", path);  // no backup name: the caller sees out == path
    }
    const char* out_base = out + directory_length;
    size_t out_length = strlen(out_base);
    size_t part = out_length >= 4 && strcmp(out_base + out_length - 4, ".bak") == 0 ? out_length - 4
                                                                                    : out_length;
    snprintf(name_part, NAME_MAX_LEN + 1, "%.*s", static_cast<int>(part), out_base);
}

int save_slot_content(FileSlot* slot, bool make_backup) {
    char target[PATH_MAX];
    save_target_path(slot->name, target);

    struct stat old = {};
    bool old_exists = stat(target, &old) == 0;
    if (old_exists && !S_ISREG(old.st_mode)) {
        return ERR_BAD_NAME;
    }
    mode_t mode = old.st_mode & 07777;
    if (!old_exists && slot->given_up_mode >= 0) {
        // The file was given up for space: the new one gets its bits back.
        mode = static_cast<mode_t>(slot->given_up_mode);
    }
    bool set_mode = old_exists || slot->given_up_mode >= 0;

    // 1. The whole content into a new file beside the old one.
    char temp[PATH_MAX];
    // Private until it is complete; it gets the old file's bits once it is created.
    int fd = create_temp_beside(target, set_mode ? 0600 : 0666, temp);
    if (fd < 0) {
        return ERR_WRITE_FAILED;
    }
    if (old_exists) {
        // Owner and group as before where allowed (only root may give a file away; a plain
        // user's own file keeps them anyway), so the result is deliberately not looked at.
        (void)fchown(fd, old.st_uid, old.st_gid);
    }
    if (set_mode) {
        if (fchmod(fd, mode) != 0) {
            close(fd);
            unlink(temp);
            return ERR_WRITE_FAILED;
        }
    }
    FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        close(fd);
        unlink(temp);
        return ERR_WRITE_FAILED;
    }
    int ok = write_pieces(out) && stream_sync(out);
    if (fclose(out) != 0) {
        store.io_failed |= IO_WRITE_FAILED;
        ok = 0;
    }
    if (!ok) {
        unlink(temp);
        return io_error_code();
    }

    // 2. The old file becomes the backup (rename replaces an older one in one step).
    char backup[PATH_MAX];
    char name_part[NAME_MAX_LEN + 1];
    bool backed_up = false;
    if (make_backup && old_exists) {
        backup_path_of(target, backup, name_part);
        if (strcmp(backup, target) != 0) {
            if (rename(target, backup) != 0) {
                unlink(temp);
                return ERR_WRITE_FAILED;
            }
            backed_up = true;
        }
    }

    // 3. The new file takes the name.
    if (rename(temp, target) != 0) {
        if (backed_up) {
            // Put the old file back under its name; if even that fails it is still the backup.
            (void)rename(backup, target);
        }
        unlink(temp);
        return ERR_WRITE_FAILED;
    }
    sync_directory_of(target);
    return STORE_NO_ERROR;
}

int save_recovery_file(char* out_path) {
    out_path[0] = 0;
    FileSlot* slot = store.current;
    if (slot->pieces == nullptr || slot->name[0] == 0) {
        return 0;
    }
    char path[PATH_MAX];
    int fd = create_beside(slot->name, ".kiv-recovery", 0600, path);
    if (fd < 0) {
        return 0;
    }
    FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        close(fd);
        unlink(path);
        return 0;
    }
    // The pieces through a buffer of its own, then the page on top when it holds changes
    // not yet written back: the page buffer and the working files are left as they are.
    uint8_t buffer[RECOVERY_BUFFER];
    int ok = write_pieces_with_buffer(out, buffer, sizeof buffer);
    if (ok && store.page_dirty && store.page_length > 0 && store.page_buffer != nullptr) {
        ok = stream_write_at(out, slot->page_base, store.page_buffer, store.page_length);
    }
    ok = ok && stream_sync(out);
    if (fclose(out) != 0) {
        ok = 0;
    }
    if (!ok) {
        unlink(path);
        return 0;
    }
    snprintf(out_path, PATH_MAX, "%s", path);
    return 1;
}
