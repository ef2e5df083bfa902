// Writing a whole file safely: the save of the edited file (with its backup) and the
// recovery file kept when a signal ends the editor.
//
// A save never gives up the old file before the new content is complete on the disk, and
// there is a file under the name at every moment:
//   1. the content is written from the pieces, in one pass, into a new file beside the edited
//      one, created exclusively (".kiv-new" in its folder, a number added when that exists) with
//      the old file's owner and permission bits; holes of the edited file stay holes, the writes
//      are started on their way to the disk behind the copy, every write is checked, then the
//      file is flushed and synced;
//   2. the old file gets a second name by a hard link ("NAME.kiv-bak", shortened like every
//      derived name), which is then renamed to the backup name, replacing an older backup in
//      one step (where the file system has no links, the old file is renamed to the backup
//      name itself);
//   3. the new file is renamed over the name and the folder synced; if that fails, the old
//      file stays under the name (and is the backup already).
// A crash at any moment leaves a whole file under the name (old or new) and, once step 2 is
// done, the old one as the backup. Every failure (a rename, the folder's sync, a look at the
// name) is a failed save.
// Any failure removes the new file and leaves the edited file as it was; the working copy and
// the insert file are not touched, so the editor can go on with everything typed.
// Files whose identity a new file would not keep are saved by save_in_file.cpp instead.
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// The last component of a path.
const char* base_of(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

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
            // Locked while this run holds it open: a later start never takes it for a
            // leftover of a run that is gone.
            (void)flock(fd, LOCK_EX | LOCK_NB);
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

// Syncs the directory holding path, so that the renames are on the disk too; false when the
// folder cannot be opened or synced (the renames may then be lost in a crash).
bool sync_directory_of(const char* path) {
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
    if (fd < 0) {
        return false;
    }
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool io_errno(int error) {
    return error == EIO || error == ENOMEM || error == ENFILE || error == EMFILE ||
           error == EINTR || error == ENOSPC;
}

ErrorCode io_error_code() {
    return (store.io_failed & IO_READ_FAILED) != 0 ? ERR_READ_FAILED : ERR_WRITE_FAILED;
}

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

namespace {

// Links the old file under a fresh name beside it ("NAME.kiv-bak", numbered when taken), so
// that the old content keeps a name while the new file is renamed over the old one. A link is
// made of the name itself (never of what a link would lead to) and never over another name.
// Returns 1 with the name in out, 0 when the file system allows no link (then out is empty),
// -1 on an I/O error.
int link_beside(int dir, const char* target, char* out) {
    for (int n = 0; n < BESIDE_TRIES; ++n) {
        if (!derived_name(target, ".kiv-bak", n, true, out)) {
            break;
        }
        if (linkat(dir, base_of(target), dir, base_of(out), 0) == 0) {
            return 1;
        }
        if (errno != EEXIST) {
            bool no_links =
                errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS;
            out[0] = 0;
            return no_links ? 0 : -1;
        }
    }
    out[0] = 0;
    return 0;
}

// Creates the new file beside target with its owner, group and permission bits; the
// descriptor, or -1. (Where the owner cannot be kept, save_way_for chose the other way.)
int create_new_beside(const char* target, const struct stat* old, char* temp) {
    // Private until it is complete; it gets the old file's bits once it is created.
    int fd = create_temp_beside(target, old != nullptr ? 0600 : 0666, temp);
    if (fd < 0) {
        return -1;
    }
    if (old != nullptr) {
        // Only root may give a file away; where the owner cannot be kept, save_way_for chose
        // the other way, so a failure here is a failure of the save.
        if ((old->st_uid != geteuid() || old->st_gid != getegid()) &&
            fchown(fd, old->st_uid, old->st_gid) != 0) {
            close(fd);
            unlink(temp);
            return -1;
        }
        if (fchmod(fd, old->st_mode & 07777) != 0) {
            close(fd);
            unlink(temp);
            return -1;
        }
    }
    return fd;
}

// Writes the content into fd, the new file, and syncs it: a clone of the edited file with the
// differences written over it where the file system shares blocks (clone.cpp), else the
// pieces once (holes kept, writes started behind the copy).
int write_new_content(int fd) {
    FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        close(fd);
        store.io_failed |= IO_WRITE_FAILED;
        return 0;
    }
    CloneResult cloned = store.page_buffer != nullptr
                             ? write_by_clone(out, store.page_buffer, store.page_capacity)
                             : CLONE_FAILED;
    int ok = (cloned == CLONE_DONE ||
              (cloned == CLONE_NOT_SHARED &&
               write_pieces_with_buffer(out, store.page_buffer, store.page_capacity, true))) &&
             stream_sync(out);
    if (fclose(out) != 0) {
        note_write_failure(errno);
        ok = 0;
    }
    return ok;
}

}  // namespace

SaveWay save_way_for(const char* target, const struct stat& st) {
    // Other names of the same file see the new content only when it goes into the file.
    if (st.st_nlink > 1) {
        return SAVE_INTO_FILE;
    }
    // Owner and group: a new file gets them only where the user may give files away.
    if (geteuid() != 0 && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        bool member = st.st_uid == geteuid();
        if (member && st.st_gid != getegid()) {
            gid_t groups[256];
            int n = getgroups(256, groups);
            member = false;
            for (int i = 0; i < n; ++i) {
                member = member || groups[i] == st.st_gid;
            }
        }
        if (!member) {
            return SAVE_INTO_FILE;
        }
    }
    // An access list would be lost with a new file.
    if (getxattr(target, "system.posix_acl_access", nullptr, 0) > 0) {
        return SAVE_INTO_FILE;
    }
    return SAVE_RENAME;
}

// The folder of path, opened for the *at calls of the save (so that the check of the name and
// the renames act in one and the same folder); -1 on failure.
int open_folder_of(const char* path) {
    const char* slash = strrchr(path, '/');
    char folder[PATH_MAX];
    if (slash == nullptr) {
        snprintf(folder, sizeof folder, ".");
    } else {
        snprintf(folder, sizeof folder, "%.*s", slash == path ? 1 : static_cast<int>(slash - path),
                 path);
    }
    return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

namespace {

// Closes the descriptors a save holds (those that are open).
void close_all(int a, int b, int c) {
    for (int fd : {a, b, c}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// What is under base in dir at the moment of writing, opened without following a link: the
// file the slot loaded (or nothing), or something else.
// NAME_UNKNOWN: it cannot be looked at (an I/O error, never taken for another file).
enum NameNow : uint8_t { NAME_LOADED, NAME_EMPTY, NAME_OTHER, NAME_UNKNOWN };
NameNow name_now(int dir, const char* base, const FileSlot* slot) {
    int fd = openat(dir, base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? NAME_EMPTY : io_errno(errno) ? NAME_UNKNOWN : NAME_OTHER;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return NAME_UNKNOWN;
    }
    bool same =
        S_ISREG(st.st_mode) && st.st_dev == slot->name_device && st.st_ino == slot->name_inode;
    close(fd);
    return same ? NAME_LOADED : NAME_OTHER;
}

// The save by a new file renamed over the name (see the top of this file). With
// replace_name the name itself is replaced, whatever it is now (the user said so), and no
// backup is made of it.
ErrorCode save_by_rename(bool make_backup, bool replace_name) {
    FileSlot* slot = store.current;
    char target[PATH_MAX];
    if (replace_name) {
        snprintf(target, sizeof target, "%s", slot->name);
    } else {
        slot_save_target(slot, target);
    }
    int dir = open_folder_of(target);
    if (dir < 0) {
        return ERR_WRITE_FAILED;
    }
    const char* base = base_of(target);
    struct stat old = {};
    bool old_exists = fstatat(dir, base, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!old_exists && errno != ENOENT) {
        close(dir);
        return ERR_WRITE_FAILED;  // the file cannot be looked at: nothing is written
    }
    if (old_exists && !S_ISREG(old.st_mode) && !replace_name) {
        close(dir);
        return ERR_BAD_NAME;
    }
    // A name replaced by a link keeps no backup of it; another file under the name is kept
    // as the backup (another program's version is not lost), but a file of another user
    // lends the new one neither its owner nor its mode.
    old_exists = old_exists && S_ISREG(old.st_mode);
    bool old_is_mine = old_exists && (!replace_name || old.st_uid == geteuid());

    // 1. The whole content into a new file beside the old one, in one pass, synced.
    char temp[PATH_MAX];
    int fd = create_new_beside(target, old_is_mine ? &old : nullptr, temp);
    if (fd < 0) {
        note_write_failure(errno);  // ENOSPC: no room for one more file (no free inode)
        close(dir);
        return io_error_code();
    }
    // The new file stays locked (a descriptor kept) until it has taken the name, and the
    // old file while it has its second name: a start meanwhile leaves both alone.
    int hold_new = dup(fd);
    int hold_old = -1;
    if (!write_new_content(fd)) {
        unlinkat(dir, base_of(temp), 0);
        close_all(dir, hold_new, hold_old);
        return io_error_code();
    }

    // The moment of writing: the name must still lead to the file loaded (or to nothing).
    // Otherwise it was turned into a link or another file since: said so, and only the
    // user's " Да " lets the new file replace the name itself.
    NameNow now = replace_name ? NAME_OTHER : name_now(dir, base, slot);
    if (now == NAME_UNKNOWN) {
        unlinkat(dir, base_of(temp), 0);
        close_all(dir, hold_new, hold_old);
        return ERR_WRITE_FAILED;
    }
    if (now == NAME_OTHER && !replace_name) {
        if (ui_ask_save_replaced() != ANSWER_YES) {
            unlinkat(dir, base_of(temp), 0);
            close_all(dir, hold_new, hold_old);
            return STORE_DECLINED;
        }
        replace_name = true;
    }
    if (replace_name) {
        // What is under the name at this moment: a regular file becomes the backup, a link
        // (or anything else) is only replaced.
        struct stat st;
        old_exists = fstatat(dir, base, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }

    // 2. The old file becomes the backup before the new one takes the name: a second name by
    //    a link, which then replaces the older backup in one step, so that at every moment
    //    there is a whole file under the name and, from then on, the old one under the
    //    backup's name (a crash between the renames loses neither). Where no link can be
    //    made, the old file is renamed to the backup name instead.
    char backup[PATH_MAX];
    char name_part[NAME_MAX_LEN + 1];
    char linked[PATH_MAX];
    linked[0] = 0;
    bool moved = false;
    bool backup_wanted = make_backup && old_exists;
    if (backup_wanted) {
        backup_path_of(target, backup, name_part);
        backup_wanted = strcmp(backup, target) != 0;
    }
    if (backup_wanted) {
        hold_old = openat(dir, base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (hold_old < 0) {
            unlinkat(dir, base_of(temp), 0);
            close_all(dir, hold_new, hold_old);
            return ERR_WRITE_FAILED;
        }
        (void)flock(hold_old, LOCK_SH | LOCK_NB);  // shared: other readers lose nothing
    }
    int linked_result = backup_wanted ? link_beside(dir, target, linked) : 1;
    bool backup_made = linked_result == 1 && linked[0] != 0 &&
                       renameat(dir, base_of(linked), dir, base_of(backup)) == 0;
    if (linked_result == 0) {
        backup_made = renameat(dir, base, dir, base_of(backup)) == 0;
        moved = backup_made;
    }
    if (backup_wanted && !backup_made) {
        if (linked[0] != 0) {
            unlinkat(dir, base_of(linked), 0);
        }
        unlinkat(dir, base_of(temp), 0);
        close_all(dir, hold_new, hold_old);
        return ERR_WRITE_FAILED;
    }

    // 3. The new file takes the name; a failure leaves the old file under it (and as the
    //    backup).
    if (renameat(dir, base_of(temp), dir, base) != 0) {
        if (moved) {
            (void)renameat(dir, base_of(backup), dir, base);  // else it is still the backup
        }
        unlinkat(dir, base_of(temp), 0);
        close_all(dir, hold_new, hold_old);
        return ERR_WRITE_FAILED;
    }
    // The renames are on the disk only when the folder is synced: until then a crash may
    // find the old file under the name. A failed sync fails the save, but the name holds its
    // file all the same and the pieces' file has left it: the slot notes both, as a save done
    // would, so that the next save takes that file for its own and keeps the ".bak".
    bool durable = fsync(dir) == 0;
    if (!durable) {
        slot->reading_backup = 1;
    }
    // The name leads to the saved file now (for a save that goes on editing).
    struct stat saved;
    if (fstat(hold_new, &saved) == 0) {
        slot->name_device = saved.st_dev;
        slot->name_inode = saved.st_ino;
        slot->name_was_link = replace_name ? 0 : slot->name_was_link;
        if (!durable) {
            slot->saved_stamp = FileStamp{saved.st_dev, saved.st_ino, saved.st_size,
                                          saved.st_mtim.tv_sec, saved.st_mtim.tv_nsec};
        }
    }
    close_all(dir, hold_new, hold_old);
    return durable ? STORE_NO_ERROR : ERR_WRITE_FAILED;
}

}  // namespace

ErrorCode save_slot_content(bool make_backup) {
    return save_by_rename(make_backup, false);
}

ErrorCode save_replacing_name(bool make_backup) {
    return save_by_rename(make_backup, true);
}

void slot_save_target(const FileSlot* slot, char* out) {
    if (slot->name_was_link) {
        save_target_path(slot->name, out);
    } else {
        snprintf(out, PATH_MAX, "%s", slot->name);
    }
}

void remember_name_identity(FileSlot* slot) {
    struct stat st;
    slot->name_was_link = lstat(slot->name, &st) == 0 && S_ISLNK(st.st_mode) ? 1 : 0;
    if (stat(slot->name, &st) == 0) {
        slot->name_device = st.st_dev;
        slot->name_inode = st.st_ino;
    } else {
        slot->name_device = 0;
        slot->name_inode = 0;
    }
}

bool name_replaced(const FileSlot* slot) {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (slot->name_was_link ? 0 : O_NOFOLLOW);
    int fd = open(slot->name, flags);
    if (fd < 0 && io_errno(errno)) {
        store.io_failed |= IO_READ_FAILED;  // an I/O error, never another file
        return false;
    }
    if (fd < 0) {
        return errno != ENOENT;  // a link where there was none (ELOOP), or worse
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    bool same = st.st_dev == slot->name_device && st.st_ino == slot->name_inode;
    close(fd);
    return !same;
}

namespace {

// Gives the whole file written under temp a name of its own beside path: path + suffix
// (numbered as create_beside numbers them), never over another name: by a link, after which
// the temporary name goes, or, where the file system has no links, by a rename to a name
// found free. The name used into out. False when no name could be given.
bool name_beside(const char* temp, const char* path, const char* suffix, char* out) {
    for (int n = 0; n < BESIDE_TRIES; ++n) {
        if (!derived_name(path, suffix, n, true, out)) {
            return false;
        }
        if (link(temp, out) == 0) {
            (void)unlink(temp);  // a name left behind goes as a leftover of the next start
            return true;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) {
            return false;
        }
        struct stat st;
        if (lstat(out, &st) == 0) {
            continue;
        }
        return errno == ENOENT && rename(temp, out) == 0;
    }
    return false;
}

}  // namespace

bool save_recovery_file(char* out_path) {
    out_path[0] = 0;
    FileSlot* slot = store.current;
    if (slot->pieces == nullptr || slot->name[0] == 0) {
        return false;
    }
    // Written under a temporary name beside the file: a run killed on the way leaves no file
    // under the recovery name that holds part of the content (the next start removes the
    // temporary one as a leftover).
    char temp[PATH_MAX];
    int fd = create_temp_beside(slot->name, 0600, temp);
    if (fd < 0) {
        return false;
    }
    FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        close(fd);
        unlink(temp);
        return false;
    }
    // The pieces through a buffer of its own, then the page on top when it holds changes
    // not yet written back: the page buffer and the working files are left as they are.
    // No box may come up on the way out: the file is read without its change check (a file
    // cut short by another program fails the read instead).
    uint8_t buffer[RECOVERY_BUFFER];
    uint8_t own_writes = store.own_writes;
    store.own_writes = 1;
    int ok = write_pieces_with_buffer(out, buffer, sizeof buffer);
    store.own_writes = own_writes;
    // (A page whose read failed holds zeros that are no bytes of the file: never laid over.)
    if (ok && store.page_dirty && !store.page_unreadable && store.page_length > 0 &&
        store.page_buffer != nullptr) {
        ok = stream_write_at(out, slot->page_base, store.page_buffer, store.page_length);
    }
    ok = ok && stream_sync(out);
    // Named while still held open (and locked): nobody takes it for a leftover meanwhile.
    char path[PATH_MAX];
    bool named = ok && name_beside(temp, slot->name, ".kiv-recovery", path);
    (void)fclose(out);  // (once synced and named, the content is on the disk whole)
    if (!named) {
        unlink(temp);
        return false;
    }
    (void)sync_directory_of(path);  // the name on the disk too, as far as the folder allows
    snprintf(out_path, PATH_MAX, "%s", path);
    return true;
}
