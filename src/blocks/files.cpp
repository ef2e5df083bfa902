// Writing the fixed block to a file (Alt-W) and reading a whole file in at the cursor
// (Alt-R). A block file is the raw bytes of the block, nothing added.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "blocks/blocks.h"
#include "platform/cp866.h"
#include "store/store.h"
#include "ui/ui.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

constexpr int FILE_PROMPT_COL = 5;
constexpr int FILE_NAME_MAX = 144;

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_stream_file(FILE* f, const struct stat& target) {
    struct stat st;
    return f != nullptr && fstat(fileno(f), &st) == 0 && same_file(st, target);
}

enum OwnFile : uint8_t {
    OWN_NONE,    // another file
    OWN_EDITED,  // the edited file (any name of it, links included)
    OWN_TEMP,    // the working copy, the insert file, the pocket
};

// Whether the file target is the edited file or one of the editor's own temporary files.
OwnFile own_file_kind(const struct stat& target) {
    FileSlot* s = store.current;
    struct stat st;
    if (s->name[0] != 0 && stat(s->name, &st) == 0 && same_file(st, target)) {
        return OWN_EDITED;
    }
    // The open edited file, also under a name another program moved it to; after a save that
    // failed half-way it is the ".bak" copy the pieces read, which is one of the editor's own.
    if (is_stream_file(s->file_stream, target)) {
        return s->reading_backup ? OWN_TEMP : OWN_EDITED;
    }
    if (is_stream_file(s->work_stream, target) || is_stream_file(s->insert_stream, target) ||
        is_stream_file(s->source, target) || is_stream_file(store.pocket_stream, target)) {
        return OWN_TEMP;
    }
    return OWN_NONE;
}

// True when the path names the edited file or one of the editor's own temporary files:
// writing a block there would destroy bytes that the piece list still reads. A name that
// cannot be looked at (an I/O error) may be one of them too: refused as well.
bool is_own_file(const char* path) {
    struct stat target;
    if (stat(path, &target) != 0) {
        return errno != ENOENT;  // does not exist yet: it cannot be one of ours
    }
    return own_file_kind(target) != OWN_NONE;
}

// What a block file replaces: its path, the permission bits the new file gets (those of the
// file it replaces, else the usual ones of a new file) and that file's owner.
struct BlockTarget {
    char path[PATH_MAX];
    mode_t mode;
    bool replaces;  // a file of that name exists
    uid_t uid;
    gid_t gid;
};

// Where a block file named path is written: the file a symbolic link leads to, so that the
// link stays. Returns STORE_NO_ERROR, or the show_error code for why nothing may be written
// there.
[[nodiscard]] ErrorCode block_file_target(const char* path, BlockTarget* t) {
    char* target = t->path;
    struct stat st;
    bool found = lstat(path, &st) == 0;
    if (!found && errno != ENOENT) {
        // Whether the name is a link cannot be told: a link is never replaced by a file.
        ErrorCode reason = open_failure_code(errno);
        return reason != STORE_NO_ERROR ? reason : ERR_BAD_NAME;
    }
    if (found && S_ISLNK(st.st_mode) && realpath(path, target) != nullptr) {
        // The link's file exists: it is the one replaced.
    } else {
        snprintf(target, PATH_MAX, "%s", path);
    }
    if (stat(target, &st) != 0) {
        if (errno != ENOENT) {
            ErrorCode reason = open_failure_code(errno);
            return reason != STORE_NO_ERROR ? reason : ERR_BAD_NAME;
        }
        mode_t mask = umask(0);
        umask(mask);
        t->mode = 0666 & ~mask;
        t->replaces = false;
        return STORE_NO_ERROR;
    }
    if (S_ISDIR(st.st_mode)) {
        return ERR_IS_DIRECTORY;
    }
    if (!S_ISREG(st.st_mode)) {
        return ERR_NOT_REGULAR;
    }
    if (read_only_for_user(st)) {
        return ERR_NO_PERMISSION;  // replaced without asking only where it may be written
    }
    t->mode = st.st_mode & 07777;
    t->replaces = true;
    t->uid = st.st_uid;
    t->gid = st.st_gid;
    return STORE_NO_ERROR;
}

}  // namespace

void write_block_to_file() {
    clamp_block();
    BlockState* b = store.current_block;
    if (b->phase != BLOCK_FIXED) {
        show_block_status();
        beep();
        return;
    }
    char name[NAME_MAX_LEN + 1];  // typed in CP866, then the name on the disk, completed
    prompt_line(CP(" Вывод блока в файл. Имя файла: "), FILE_PROMPT_COL, name, nullptr, PROMPT_TEXT,
                FILE_NAME_MAX);
    if (name[0] == 0 || !typed_name_to_disk(name)) {
        return;
    }
    if (!complete_name(name)) {
        show_error(ERR_BAD_NAME);
        return;
    }
    // Checked before anything is written.
    if (is_own_file(name)) {
        show_error(ERR_BAD_NAME);
        return;
    }
    BlockTarget target = {};
    ErrorCode reason = block_file_target(name, &target);
    if (reason != STORE_NO_ERROR) {
        show_error(reason);
        return;
    }
    // The copy reads the pieces: typed bytes go there first.
    if (!write_back_page()) {
        return;
    }
    // The block goes to a new file beside the target and only a complete one takes its
    // name: a failure leaves an existing file of that name as it was.
    char temp[PATH_MAX];
    int fd = create_temp_beside(target.path, 0600, temp);
    if (fd < 0) {
        reason = open_failure_code(errno);
        show_error(reason != STORE_NO_ERROR ? reason : ERR_BAD_NAME);
        return;
    }
    if (target.replaces) {
        // The owner as before where allowed (only root may give a file away), so the result
        // is deliberately not looked at.
        (void)fchown(fd, target.uid, target.gid);
    }
    FILE* f = fchmod(fd, target.mode) == 0 ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        close(fd);
        unlink(temp);
        show_error(ERR_WRITE_FAILED);
        return;
    }
    bool copied = copy_block_bytes(f, 0);
    if (!copied) {
        report_copy_failure(f);
    }
    bool flushed = fflush(f) == 0 && fsync(fileno(f)) == 0;
    bool closed = fclose(f) == 0;
    if (copied && (!flushed || !closed || rename(temp, target.path) != 0)) {
        show_error(ERR_WRITE_FAILED);
        copied = false;
    }
    if (!copied) {
        unlink(temp);
    }
    // The copy used the page buffer: read the page again.
    place_page(PLACE_FORWARD);
}

void read_block_from_file() {
    FileSlot* s = store.current;
    clamp_block();
    uint64_t c = cursor_address();
    if (!placing_check_eof(c)) {
        return;
    }
    char name[NAME_MAX_LEN + 1];  // open_by_name completes a bare name in place
    prompt_line(CP(" Ввод блока из файла. Имя файла: "), FILE_PROMPT_COL, name, nullptr,
                PROMPT_TEXT, FILE_NAME_MAX);
    if (name[0] == 0 || !typed_name_to_disk(name)) {
        return;
    }
    FILE* f = open_by_name(name, "rb");
    struct stat st;
    if (f != nullptr && fstat(fileno(f), &st) != 0) {
        fclose(f);
        f = nullptr;
        errno = EIO;
    }
    if (f == nullptr) {
        // A directory, a device or a file that may not be read says so; the rest is not found.
        ErrorCode reason =
            errno == ENOENT || errno == EIO ? STORE_NO_ERROR : open_failure_code(errno);
        show_error(reason != STORE_NO_ERROR && reason != ERR_BAD_NAME ? reason : ERR_NOT_FOUND);
        return;
    }
    // The edited file itself gives its content as the editor holds it, whatever the disk
    // holds under its name. The editor's temporary files are refused as Alt-W refuses them:
    // the insert file grows while it is read. A result past the largest length is refused by
    // the change itself.
    OwnFile own = own_file_kind(st);
    if (own == OWN_TEMP) {
        fclose(f);
        show_error(ERR_BAD_NAME);
        return;
    }
    uint64_t count =
        own == OWN_EDITED ? s->length : (st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0);
    if (view.insert_mode == 0 && count > s->length - c) {
        count = s->length - c;  // only the file's first bytes are used
    }
    if (own == OWN_EDITED) {
        fclose(f);
        (void)place_bytes(c, source_content(0, count));  // a failure was shown there
        return;
    }
    (void)place_bytes(c, source_stream(f, 0, count));  // a failure was shown there
    fclose(f);
}
