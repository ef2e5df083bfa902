// The store's one record: the two file slots, the current-slot pointers, the page buffer
// globals and the pocket; its reset; the cursor address; the temporary file names.
//
// Temporary files ("$$KVW$$.nn" working copy, "$$KVI$$.nn" insert file, "$$KVP$$.nn"
// pocket) live in the current directory; when it is not writable, in the edited file's
// folder, else in $TMPDIR, else in /tmp (temp_folder_order). Their number is the first of 00..98
// under which nothing exists; they are created exclusively and never through a symbolic link, so a
// file of another run (or a link planted under the name) is never emptied or followed. The run
// holds a lock (flock) on each of its files while it lives: a start removes the editor's own
// leftovers of runs that are gone (clean_leftovers), so stale names never use the numbers up.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "store/history.h"
#include "store/internal.h"
#include "store/journal.h"
#include "store/store.h"

StoreState store;

namespace {

constexpr int TEMP_NUMBER_LAST = 98;  // numbers 00..98 are tried

// Sets up the record before anything else runs (store_reset closes nothing at that point).
const int store_initialised = (store_reset(), 1);

// Closes a stream unless it was closed already through another pointer in closed[].
void close_once(FILE* stream, FILE** closed, int* count) {
    if (stream == nullptr) {
        return;
    }
    for (int i = 0; i < *count; ++i) {
        if (closed[i] == stream) {
            return;
        }
    }
    closed[(*count)++] = stream;
    fclose(stream);  // a reset discards the stream; its result does not matter here
}

// Puts one slot to its start values: free, templates with two blanks, flags 0x17.
void reset_slot(FileSlot* slot) {
    memset(slot, 0, sizeof *slot);
    set_temp_template(slot->work_template, "", "$$KVW$$.");
    set_temp_template(slot->insert_template, "", "$$KVI$$.");
    slot->state = SLOT_FREE;
    slot->work_name = slot->work_template;
    slot->insert_name = slot->insert_template;
    slot->flags = 0x17;
}

// True when something (a file, a directory, a link even if dangling) exists under name.
bool name_exists(const char* name) {
    struct stat st;
    return lstat(name, &st) == 0 || errno != ENOENT;
}

// Writes number n as two digits into the last two characters of name.
void write_number(char* name, unsigned n) {
    size_t len = strlen(name);
    name[len - 2] = static_cast<char>('0' + n / 10);
    name[len - 1] = static_cast<char>('0' + n % 10);
}

// The number in the last two characters of name, or -1 when they are not digits.
int read_number(const char* name) {
    size_t len = strlen(name);
    if (len < 2) {
        return -1;
    }
    char a = name[len - 2];
    char b = name[len - 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') {
        return -1;
    }
    return (a - '0') * 10 + (b - '0');
}

// Where the extension of a file name starts (its last dot; leading dots belong to the name),
// or the name's end.
const char* extension_of(const char* base) {
    const char* start = base;
    while (*start == '.') {
        ++start;
    }
    const char* dot = strrchr(start, '.');
    return dot != nullptr ? dot : base + strlen(base);
}

// True when folder ("" = the current one) is a folder in which files can be created.
bool folder_writable(const char* folder) {
    const char* path = folder[0] != 0 ? folder : ".";
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK | X_OK) == 0;
}

// Adds folder (with a '/' put after it) to the list unless it is one already listed.
void add_folder(const char* folder, char (*folders)[PATH_MAX], int max, int* count) {
    if (*count >= max || folder == nullptr || folder[0] == 0) {
        return;
    }
    char with_slash[PATH_MAX];
    size_t n = strlen(folder);
    int written =
        snprintf(with_slash, sizeof with_slash, "%s%s", folder, folder[n - 1] == '/' ? "" : "/");
    if (written < 0 || written >= PATH_MAX) {
        return;
    }
    struct stat st;
    if (stat(with_slash, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return;
    }
    for (int i = 0; i < *count; ++i) {
        struct stat seen;
        if (stat(folders[i][0] != 0 ? folders[i] : ".", &seen) == 0 && seen.st_dev == st.st_dev &&
            seen.st_ino == st.st_ino) {
            return;  // the same folder under another name
        }
    }
    memcpy(folders[(*count)++], with_slash, static_cast<size_t>(written) + 1);
}

}  // namespace

int temp_folder_order(const char* edited_name, char (*folders)[PATH_MAX], int max) {
    int count = 0;
    if (max < 1) {
        return 0;
    }
    folders[count++][0] = 0;  // the current folder
    if (edited_name != nullptr) {
        const char* slash = strrchr(edited_name, '/');
        if (slash != nullptr) {
            char folder[PATH_MAX];
            snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash - edited_name + 1),
                     edited_name);
            add_folder(folder, folders, max, &count);
        }
    }
    add_folder(getenv("TMPDIR"), folders, max, &count);
    add_folder("/tmp", folders, max, &count);
    return count;
}

void choose_temp_folder(const char* edited_name, char* out) {
    constexpr int MAX_FOLDERS = 4;
    char folders[MAX_FOLDERS][PATH_MAX];
    int count = temp_folder_order(edited_name, folders, MAX_FOLDERS);
    out[0] = 0;
    for (int i = 0; i < count; ++i) {
        if (folder_writable(folders[i])) {
            memcpy(out, folders[i], strlen(folders[i]) + 1);
            return;
        }
    }
}

void set_temp_template(char* template_out, const char* folder, const char* stem) {
    int written = snprintf(template_out, TEMP_NAME_SIZE, "%s%s  ", folder, stem);
    if (written < 0 || written >= TEMP_NAME_SIZE) {
        snprintf(template_out, TEMP_NAME_SIZE, "%s  ", stem);  // the current folder then
    }
}

bool derived_name(const char* path, const char* suffix, int number, bool keep_extension,
                  char* out) {
    const char* slash = strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    char tail[64];
    if (number > 0) {
        snprintf(tail, sizeof tail, "%s.%d", suffix, number);
    } else {
        snprintf(tail, sizeof tail, "%s", suffix);
    }
    const char* extension = keep_extension ? extension_of(base) : base + strlen(base);
    size_t stem = static_cast<size_t>(extension - base);
    size_t fixed = strlen(extension) + strlen(tail);
    if (fixed >= COMPONENT_MAX_LEN) {
        // Not even one byte of the name would fit before the extension: shorten it all.
        extension = base + strlen(base);
        stem = strlen(base);
        fixed = strlen(tail);
        if (fixed >= COMPONENT_MAX_LEN) {
            return false;
        }
    }
    if (stem + fixed > COMPONENT_MAX_LEN) {
        stem = COMPONENT_MAX_LEN - fixed;
        // Never in the middle of a UTF-8 character.
        while (stem > 0 && (static_cast<unsigned char>(base[stem]) & 0xC0) == 0x80) {
            --stem;
        }
    }
    int written = snprintf(out, PATH_MAX, "%.*s%.*s%s%s", static_cast<int>(base - path), path,
                           static_cast<int>(stem), base, extension, tail);
    return written >= 0 && written < PATH_MAX;
}

bool read_only_for_user(const struct stat& st) {
    uid_t uid = geteuid();
    if (uid == 0) {
        // Root may write anything: a file is read-only for root when nobody may write it.
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    }
    if (uid == st.st_uid) {
        return (st.st_mode & S_IWUSR) == 0;
    }
    bool in_group = getegid() == st.st_gid;
    if (!in_group) {
        gid_t groups[256];
        int n = getgroups(256, groups);
        for (int i = 0; i < n && !in_group; ++i) {
            in_group = groups[i] == st.st_gid;
        }
    }
    return (st.st_mode & (in_group ? S_IWGRP : S_IWOTH)) == 0;
}

void store_reset() {
    (void)store_initialised;
    history_clear();
    // Close whatever a previous run of a test left open, each stream once.
    FILE* closed[12];
    int count = 0;
    for (FileSlot& slot : store.slots) {
        close_once(slot.source, closed, &count);
        close_once(slot.work_stream, closed, &count);
        close_once(slot.file_stream, closed, &count);
        close_once(slot.insert_stream, closed, &count);
        free_piece_list(&slot.pieces);
        forget_written_ranges(&slot);
    }
    pocket_forget();
    close_once(store.pocket_stream, closed, &count);

    uint8_t* buffer = store.page_buffer;
    uint16_t capacity = store.page_capacity;
    memset(&store, 0, sizeof store);
    for (FileSlot& slot : store.slots) {
        reset_slot(&slot);
    }
    // The page buffer is allocated once for the run and survives a reset.
    store.page_buffer = buffer;
    store.page_capacity = buffer != nullptr ? capacity : PAGE_CAPACITY_MAX;
    set_temp_template(store.pocket_template, "", "$$KVP$$.");
    store.pocket_name = store.pocket_template;
    store.fast_copy = 1;
    store.fake_write_budget = -1;
    store.aside_memory_cap = ASIDE_MEMORY_CAP;
    store.current_slot = 0;
    select_current_slot();
}

void select_current_slot() {
    store.current = &store.slots[store.current_slot];
    store.current_block = &store.current->block;
    pieces_changed();  // a lookup hint belongs to the list it was found in
}

uint64_t cursor_address() {
    const FileSlot* slot = store.current;
    return (slot->top_line + slot->cursor_row) * 16u + slot->cursor_col;
}

void choose_free_name(char* name) {
    for (unsigned n = 0; n <= TEMP_NUMBER_LAST; ++n) {
        write_number(name, n);
        if (!name_exists(name)) {
            return;
        }
    }
    // Every number is taken: 98 stays in the buffer (and creating it will fail).
}

FILE* create_temp_file(char* name) {
    int n = read_number(name);
    if (n < 0) {
        choose_free_name(name);
        n = read_number(name);
    }
    for (;;) {
        int fd = open(name, O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Held while the stream is open: the file is this live run's, no leftover.
            (void)flock(fd, LOCK_EX | LOCK_NB);
            FILE* stream = fdopen(fd, "wb+");
            if (stream == nullptr) {
                close(fd);
                unlink(name);
                return nullptr;
            }
            return stream;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
        // Someone took the name since it was chosen: the next number under which nothing
        // exists.
        do {
            ++n;
            if (n > TEMP_NUMBER_LAST) {
                return nullptr;
            }
            write_number(name, static_cast<unsigned>(n));
        } while (name_exists(name));
    }
}

namespace {

// True when base is a name of the editor's own temporary files: "$$KVW$$.nn", "$$KVI$$.nn",
// "$$KVP$$.nn", a journal or its spare.
bool temp_leftover_name(const char* base) {
    static const char* const stems[] = {"$$KVW$$.", "$$KVI$$.", "$$KVP$$."};
    for (const char* stem : stems) {
        size_t n = strlen(stem);
        if (strncmp(base, stem, n) == 0 && strlen(base) == n + 2 && read_number(base) >= 0) {
            return true;
        }
    }
    return journal_file_name(base);
}

// True when rest (what follows a suffix in a name) is nothing or ".N" (a numbered name).
bool numbered_after(const char* rest) {
    if (*rest == 0) {
        return true;
    }
    if (*rest != '.' || rest[1] == 0) {
        return false;
    }
    for (const char* p = rest + 1; *p != 0; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

// True when base is a name a save gives its files beside the edited one: the new file
// (".kiv-new", ".kiv-new.N") or the second name of the old file ("NAME.kiv-bak[.N]").
bool save_leftover_name(const char* base) {
    static constexpr char NEW[] = ".kiv-new";
    static constexpr char BAK[] = ".kiv-bak";
    if (strncmp(base, NEW, sizeof NEW - 1) == 0 && numbered_after(base + sizeof NEW - 1)) {
        return true;
    }
    for (const char* at = strstr(base, BAK); at != nullptr; at = strstr(at + 1, BAK)) {
        if (at != base && numbered_after(at + sizeof BAK - 1)) {
            return true;
        }
    }
    return false;
}

// Removes one leftover when it is sure to be one: a regular file of this user's (never a
// link: opened without following one), that no run holds locked and no journal still names,
// and still the same file under its name. Returns true when it was removed.
bool remove_if_stale(int dir, const char* base,
                     const std::vector<std::pair<uint64_t, uint64_t>>& named) {
    int fd = openat(dir, base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    std::pair<uint64_t, uint64_t> identity;
    bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    if (stale) {
        identity = {st.st_dev, st.st_ino};
        stale = std::find(named.begin(), named.end(), identity) == named.end() &&
                flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    // While the lock is held nobody takes the file up again; the name must still be it.
    struct stat now;
    stale = stale && fstatat(dir, base, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == st.st_dev && now.st_ino == st.st_ino && unlinkat(dir, base, 0) == 0;
    close(fd);
    return stale;
}

// Cleans one folder ("" = the current one) of the leftovers whose names the test accepts.
void clean_folder(const char* folder, bool (*is_leftover)(const char*),
                  std::vector<std::string>* removed) {
    int dir = open(folder[0] != 0 ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return;
    }
    int listed = dup(dir);
    DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
    if (listing == nullptr) {
        if (listed >= 0) {
            close(listed);
        }
        close(dir);
        return;
    }
    std::vector<std::string> candidates;
    while (struct dirent* entry = readdir(listing)) {
        if (is_leftover(entry->d_name)) {
            candidates.push_back(entry->d_name);
        }
    }
    closedir(listing);
    std::vector<std::pair<uint64_t, uint64_t>> named;
    // (When the journals cannot tell what they name, every file is kept.)
    if (!candidates.empty() && journal_named_files(folder, &named)) {
        std::sort(candidates.begin(), candidates.end());
        bool any = false;
        for (const std::string& base : candidates) {
            if (remove_if_stale(dir, base.c_str(), named)) {
                removed->push_back(std::string(folder) + base);
                any = true;
            }
        }
        if (any) {
            (void)fsync(dir);
        }
    }
    close(dir);
}

}  // namespace

std::vector<std::string> clean_leftovers(const char* edited_name) {
    std::vector<std::string> removed;
    constexpr int MAX_FOLDERS = 4;
    char folders[MAX_FOLDERS][PATH_MAX];
    int count = temp_folder_order(edited_name, folders, MAX_FOLDERS);
    for (int i = 0; i < count; ++i) {
        clean_folder(folders[i], temp_leftover_name, &removed);
    }
    // The files a save makes beside the edited one lie in its folder.
    char folder[PATH_MAX];
    const char* slash = edited_name != nullptr ? strrchr(edited_name, '/') : nullptr;
    snprintf(folder, sizeof folder, "%.*s",
             slash != nullptr ? static_cast<int>(slash - edited_name + 1) : 0,
             slash != nullptr ? edited_name : "");
    clean_folder(folder, save_leftover_name, &removed);
    return removed;
}
