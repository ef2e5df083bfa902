// Loading and closing the current file, and the one place where free disk space is checked
// (with the dialogue that offers to make room, asked through the StoreUi).
//
// A load copies nothing: the edited file stays open read-only under its one piece, and the
// working copy (sparse, in the current directory) and the insert file start empty. A load
// that fails leaves nothing behind: what it opened is closed, what it created is deleted and
// the slot keeps the state it had.
//
// A close removes the working copy and the insert file. With saving, the content is first
// written safely (save.cpp); a save that fails keeps the slot open with everything in it.
// The save asks first when another program changed the file since the load.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "store/history.h"
#include "store/internal.h"
#include "store/journal.h"
#include "store/store.h"

namespace {

// The bytes of an open, regular file, or an error code.
[[nodiscard]] ErrorCode source_length(FILE* source, struct stat* st, uint64_t* length) {
    if (fstat(fileno(source), st) != 0) {
        return ERR_READ_FAILED;
    }
    if (!S_ISREG(st->st_mode)) {
        return ERR_BAD_NAME;  // a directory, a device, a pipe: nothing to edit by pages
    }
    // Every size a file can have (off_t) is a length the store takes.
    static_assert(FILE_LENGTH_MAX >= static_cast<uint64_t>(INT64_MAX), "off_t fits a length");
    *length = st->st_size > 0 ? static_cast<uint64_t>(st->st_size) : 0;
    return STORE_NO_ERROR;
}

// The edited file for reading: the load's own stream when it can read, else the same file
// opened again read-only (a file just created comes as a "wb" stream). Null when the name no
// longer names the file the source has open.
FILE* readable_file(FILE* source, const char* name, const struct stat& st) {
    int flags = fcntl(fileno(source), F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_WRONLY) {
        return source;
    }
    FILE* file = fopen(name, "rbe");
    struct stat now;
    if (file != nullptr &&
        (fstat(fileno(file), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
        fclose(file);
        file = nullptr;
    }
    fclose(source);  // written nothing: its result does not matter
    return file;
}

// Opens the current slot on its source; STORE_NO_ERROR or the code to show. On failure the source
// and everything opened here are closed and what was created is deleted.
// No copy of the file is made: the one piece reads the file itself (kept open read-only), the
// working copy starts empty and receives only what a page write-back writes, so the load costs
// the same for every size and asks for no room.
[[nodiscard]] ErrorCode open_slot(FileSlot* slot) {
    FILE* source = slot->source;
    slot->source = nullptr;  // the load owns it now: it is closed or taken over below
    if (source == nullptr) {
        return ERR_BAD_NAME;
    }
    struct stat st;
    uint64_t length = 0;
    ErrorCode error = source_length(source, &st, &length);
    if (error != STORE_NO_ERROR) {
        fclose(source);  // opened for reading only: nothing to lose
        return error;
    }
    FILE* file = readable_file(source, slot->name, st);
    if (file == nullptr) {
        return ERR_BAD_NAME;
    }
    FileStamp stamp;
    if (!take_stamp(fileno(file), &stamp)) {
        fclose(file);
        return ERR_READ_FAILED;
    }

    // The temporary files go to the current folder, or where temp_folder_order says when it
    // is not writable; the room is checked there.
    choose_temp_folder(slot->name, store.temp_folder);
    set_temp_template(slot->work_template, store.temp_folder, "$$KVW$$.");
    set_temp_template(slot->insert_template, store.temp_folder, "$$KVI$$.");

    // Both names are chosen before either file is created.
    choose_free_name(slot->work_template);
    choose_free_name(slot->insert_template);

    FILE* work = create_temp_file(slot->work_template);
    Piece* piece = nullptr;
    FILE* insert = nullptr;
    if (work == nullptr) {
        error = ERR_NO_TEMP_FILE;
    } else {
        piece = new_piece();
        if (piece == nullptr) {
            error = ERR_NO_MEMORY;
        }
    }
    if (error == STORE_NO_ERROR) {
        insert = create_temp_file(slot->insert_template);
        if (insert == nullptr) {
            error = ERR_NO_TEMP_FILE;
        }
    }
    if (error != STORE_NO_ERROR) {
        fclose(file);
        if (work != nullptr) {
            fclose(work);
            unlink(slot->work_template);
        }
        free(piece);
        slot->work_name = slot->work_template;
        return error;
    }

    slot->state = SLOT_WORK_COPY;
    slot->work_name = slot->work_template;
    slot->work_stream = work;
    slot->file_stream = file;
    slot->stamp = stamp;
    slot->file_changed = 0;
    slot->reading_backup = 0;
    remember_name_identity(slot);
    slot->name_device = stamp.device;  // the file the load opened under the name
    slot->name_inode = stamp.inode;
    forget_written_ranges(slot);
    slot->insert_name = slot->insert_template;
    slot->insert_stream = insert;
    slot->insert_end = 0;
    piece->stream = file;
    piece->offset = 0;
    piece->length = length;
    piece->next = nullptr;
    slot->pieces = piece;
    pieces_changed();
    set_content_length(slot, length);
    store.page_length =
        length < store.page_capacity ? static_cast<uint16_t>(length) : store.page_capacity;
    return STORE_NO_ERROR;
}

// The bytes the disk holds of a file (its holes take none), at most its size.
uint64_t allocated_bytes(const struct stat& st) {
    uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    uint64_t blocks = st.st_blocks > 0 ? static_cast<uint64_t>(st.st_blocks) : 0;
    return blocks > size / 512 ? size : blocks * 512;
}

// At most the bytes a save of the slot writes into a new file: the saves skip the holes of the
// edited file and of the insert file, so what the two hold on the disk, plus what was written
// back into the working copy; never more than the length. A sparse file of a terabyte with a
// few changes (or a block of a gigabyte of zeros inserted) needs a few pages of room, not a
// terabyte.
uint64_t saved_data_bound(const FileSlot* slot) {
    struct stat st;
    struct stat inserted {};
    uint64_t bound = slot->length;
    if ((slot->file_stream != nullptr && fstat(fileno(slot->file_stream), &st) != 0) ||
        (slot->insert_stream != nullptr && fstat(fileno(slot->insert_stream), &inserted) != 0)) {
        store.io_failed |= IO_READ_FAILED;  // the save is not made on a guess
    } else if (slot->file_stream != nullptr) {
        bound = allocated_bytes(st);
        for (uint32_t i = 0; i < slot->written_count; ++i) {
            bound = saturating_add(bound, slot->written[i].end - slot->written[i].start);
        }
        // Every inserted byte, or what the insert file holds of them when that is less.
        uint64_t held = slot->insert_stream != nullptr ? allocated_bytes(inserted) : 0;
        bound = saturating_add(bound, held < slot->insert_end ? held : slot->insert_end);
    }
    return bound < slot->length ? bound : slot->length;
}

// True when the file under the name is no longer the one loaded, as the load saw it (or the
// one the last save of this session left), or a change was seen while it was open.
bool changed_since_load(FileSlot* slot) {
    if (slot->file_changed) {
        return true;
    }
    if (slot->reading_backup) {
        // The reads went to the old version; the name is compared with what the save left,
        // and a change is noted until a save overwrites it.
        if (name_changed_since_save(slot)) {
            slot->file_changed = 1;
        }
        return slot->file_changed != 0;
    }
    // Asked of the file under its name; its answer is noted in file_changed, which also
    // holds a change seen earlier. The save's question says it.
    (void)check_slot_file_unchanged(slot, true, false);
    return slot->file_changed != 0;
}

// How a save went, for the slot that stays open afterwards.
struct SaveOutcome {
    SaveWay way;           // the way the content reached the name
    bool wrote_read_file;  // it was written into the very file the pieces read
};

// A renaming save that stopped because the disk is full is told as a full disk, not as a
// write error: the error box then says what the user can do something about.
ErrorCode told_as_full_disk(ErrorCode error) {
    bool no_room = (store.io_failed & IO_NO_ROOM) != 0;
    return error == ERR_WRITE_FAILED && no_room ? ERR_NO_DISK_SPACE : error;
}

// The current slot's save by the way chosen; the way taken goes to outcome. The ".bak" of a
// rename is made only while the pieces read the file under the name (the first save after the
// load): later saves leave it, the file as loaded.
[[nodiscard]] ErrorCode write_saved_file(const char* target, SaveWay way, bool old_exists,
                                         SaveOutcome* outcome) {
    bool make_backup = !store.current->reading_backup;
    outcome->way = way;
    if (way != SAVE_RENAME) {
        return save_into_file(target, way);
    }
    ErrorCode error = save_slot_content(make_backup);
    if (error != STORE_NO_ERROR && (store.io_failed & IO_NO_ROOM) != 0 && old_exists) {
        // The room was there at the check but not for the whole new file (blocks the figure
        // left out, another program's writes): the same dialogue as for too little room,
        // which may still write the changes into the file itself.
        store.io_failed = 0;
        RoomResult made = make_room(SPACE_SAVE);
        if (made == ROOM_WRITE_IN_FILE) {
            outcome->way = SAVE_IN_PLACE;
            return save_into_file(target, SAVE_IN_PLACE);
        }
        if (made == ROOM_MADE) {
            return told_as_full_disk(save_slot_content(make_backup));
        }
        return ERR_NO_DISK_SPACE;
    }
    return told_as_full_disk(error);
}

// Saves the slot, which must be the current one: the page buffer and the pieces the writers
// (save.cpp, save_in_file.cpp) read are the current slot's. Its name, stamp and change are
// taken from slot. STORE_NO_ERROR, STORE_DECLINED or the code to show. On failure nothing is
// lost: the page is either still dirty in the buffer or read back from the pieces. The way
// taken goes to outcome.
[[nodiscard]] ErrorCode save_slot(FileSlot* slot, SaveOutcome* outcome) {
    store.io_failed = 0;
    if (store.page_dirty) {
        // A write-back that finds no room keeps the bytes aside (aside.cpp): it fails only
        // when even that cannot be done.
        if (!transfer_page(TRANSFER_WRITE) || store.io_failed != 0) {
            return ERR_WRITE_FAILED;  // the buffer keeps the changes, page_dirty stays set
        }
        store.page_dirty = 0;  // the pieces hold the page now
    }
    // The name turned into a link or another file: said so, and " Да " replaces the name
    // itself (nothing it leads to is written). A name that cannot even be looked at is an
    // I/O error, never such a change.
    bool replaced = name_replaced(slot);
    if (store.io_failed != 0) {
        store.io_failed = 0;
        return ERR_WRITE_FAILED;
    }
    if (replaced && ui_ask_save_replaced() != ANSWER_YES) {
        return STORE_DECLINED;
    }
    // Another program changed the file since the load: not overwritten without a word. Bytes
    // it cut away were told as they were met; the save, allowed, writes them as zeros. A file
    // that cannot be looked at is an I/O error again.
    bool changed = !replaced && changed_since_load(slot);
    if (store.io_failed != 0) {
        store.io_failed = 0;
        return ERR_WRITE_FAILED;
    }
    if (changed && ui_ask_save_changed() != ANSWER_YES) {
        return STORE_DECLINED;
    }
    if (replaced) {
        // A new file takes the name: the pieces never read it.
        outcome->way = SAVE_RENAME;
        outcome->wrote_read_file = false;
        SpaceResult room = ensure_disk_space(saved_data_bound(slot), SPACE_SAVE);
        store.zero_missing = slot->file_changed;
        // (Only the first save after the load makes the ".bak", as on the other ways.)
        ErrorCode error = room == SPACE_ENOUGH
                              ? told_as_full_disk(save_replacing_name(!slot->reading_backup))
                              : ERR_NO_DISK_SPACE;
        store.zero_missing = 0;
        if (error != STORE_NO_ERROR) {
            (void)transfer_page(TRANSFER_READ);
        }
        return error;
    }
    char target[PATH_MAX];
    slot_save_target(slot, target);
    struct stat old;
    bool old_exists = stat(target, &old) == 0;
    if (!old_exists && errno != ENOENT) {
        return ERR_WRITE_FAILED;
    }
    // The room the save needs: the new file beside the old one, or the ".bak" copy of the old
    // content when the new one goes into the existing file. A new file that shares the edited
    // file's blocks needs room only for what is written over its clone (the ".bak" is the old
    // file itself, a second name of it).
    SaveWay way = old_exists ? save_way_for(target, old) : SAVE_RENAME;
    uint64_t need = way == SAVE_INTO_FILE ? allocated_bytes(old) : saved_data_bound(slot);
    if (way == SAVE_RENAME) {
        need = save_room_by_clone(target, need);
    }
    if (store.io_failed != 0) {
        store.io_failed = 0;
        return ERR_WRITE_FAILED;
    }
    SpaceResult room = ensure_disk_space(need, SPACE_SAVE);
    if (store.io_failed != 0) {
        store.io_failed = 0;
        return ERR_WRITE_FAILED;
    }
    outcome->wrote_read_file = !slot->reading_backup && old_exists &&
                               old.st_dev == slot->stamp.device && old.st_ino == slot->stamp.inode;
    // No room for a second file, and the user chose to write into the file itself.
    if (room == SPACE_WRITE_IN_FILE && old_exists) {
        way = SAVE_IN_PLACE;
    }
    store.zero_missing = slot->file_changed;
    ErrorCode error = way == SAVE_IN_PLACE || room == SPACE_ENOUGH
                          ? write_saved_file(target, way, old_exists, outcome)
                          : ERR_NO_DISK_SPACE;
    store.zero_missing = 0;
    if (error != STORE_NO_ERROR) {
        // Writing used the page buffer as its copy buffer; the slot stays open, so read the
        // page again. A failed read is not told over the save's own error: it leaves
        // io_failed set and page_unreadable, so the bytes are never written back.
        (void)transfer_page(TRANSFER_READ);
    }
    return error;
}

// True when need bytes are free where the context's files go: the insert file's folder for
// a change, the saved file's folder for a save (the journal's reserve counted as free, and
// given back when the save needs it).
bool room_for(uint64_t need, SpaceContext context) {
    if (context != SPACE_SAVE) {
        return disk_free() >= need;
    }
    char target[PATH_MAX];
    slot_save_target(store.current, target);
    uint64_t reserve = 0;
    uint64_t free_bytes = save_room_free(target, &reserve);
    if (free_bytes < need) {
        return false;
    }
    if (reserve > 0 && free_bytes - reserve < need) {
        journal_release_reserve();  // the next update reserves again
    }
    return true;
}

// Closes the slot's streams, deletes its temporary files, frees its pieces. The history, the
// journal and the page belong to the current slot: they go only with it.
void release_slot(FileSlot* slot) {
    bool current = slot == store.current;
    // The journal goes first (its folder synced), then the files it names: a kill in between
    // leaves plain leftovers, never a journal whose files are gone; a journal that cannot be
    // removed keeps them.
    bool keep_files = current && !journal_forget();
    if (slot->work_stream != nullptr) {
        // The working copy holds only written-back bytes, sparse: removing it costs nothing
        // whatever the file's size.
        fclose(slot->work_stream);
        if (!keep_files) {
            unlink(slot->work_name);
        }
        slot->work_stream = nullptr;
    }
    if (slot->file_stream != nullptr) {
        fclose(slot->file_stream);  // read only
        slot->file_stream = nullptr;
    }
    forget_written_ranges(slot);
    slot->file_changed = 0;
    slot->reading_backup = 0;
    if (slot->insert_stream != nullptr) {
        fclose(slot->insert_stream);
        if (!keep_files) {
            unlink(slot->insert_name);
        }
        slot->insert_stream = nullptr;
    }
    if (slot->source != nullptr) {
        fclose(slot->source);
        slot->source = nullptr;
    }
    if (current) {
        history_clear();  // its records own detached spans: freed before the list goes
    }
    free_piece_list(&slot->pieces);
    if (current) {
        store.page_dirty = 0;  // the page no longer belongs to an open file
        store.page_unreadable = 0;
    }
    slot->insert_end = 0;
    slot->work_name = slot->work_template;
    slot->state = SLOT_WORK_COPY;  // closed but known: never free again
}

// A save replaces the file under the slot's name. When the user has no write permission for
// it (whatever root could do), one more question, answered " Нет " unless chosen otherwise.
// Returns true when the save may go on; false also, after the write error is shown, when the
// file cannot be looked at.
bool read_only_confirmed(const FileSlot* slot) {
    char target[PATH_MAX];
    slot_save_target(slot, target);
    struct stat st;
    bool replaced = name_replaced(slot);
    bool found = !replaced && store.io_failed == 0 && stat(target, &st) == 0;
    if (store.io_failed != 0 || (!replaced && !found && errno != ENOENT)) {
        store.io_failed = 0;
        ui_show_error(ERR_WRITE_FAILED);  // the file cannot be looked at: no save
        return false;
    }
    if (replaced || !found || !S_ISREG(st.st_mode) || !read_only_for_user(st)) {
        return true;  // (a name turned into another file: the save's own question comes)
    }
    return ui_ask_read_only() == ANSWER_YES;
}

// True when path names the file the slot's pieces read (the ".bak" a save of this session
// kept).
bool backup_is_read(const FileSlot* slot, const char* path) {
    struct stat bak;
    struct stat read;
    return slot->reading_backup && slot->file_stream != nullptr && lstat(path, &bak) == 0 &&
           fstat(fileno(slot->file_stream), &read) == 0 && bak.st_dev == read.st_dev &&
           bak.st_ino == read.st_ino;
}

// After a save that keeps the slot open: the pieces go on reading the old version (the file
// as loaded, now under the ".bak" or in its copy), so the history stays, unless the save wrote
// into the very file they read without keeping it; then the slot starts again from the file
// as it is now, as a load would, and the history ends. Returns false in that case.
bool settle_after_save(FileSlot* slot, const SaveOutcome& outcome) {
    bool history_kept = true;
    if (outcome.way == SAVE_IN_PLACE && outcome.wrote_read_file) {
        history_clear();  // its records name pieces of bytes that are written over now
        history_kept = false;
        Piece* piece = slot->pieces;
        free_piece_list(&piece->next);
        piece->stream = slot->file_stream;
        piece->offset = 0;
        piece->length = slot->length;
        pieces_changed();
        forget_written_ranges(slot);  // their bytes set aside too
        // Nothing reads the temporary files now: their room goes back to the disk.
        if (ftruncate(fileno(slot->work_stream), 0) != 0 ||
            ftruncate(fileno(slot->insert_stream), 0) != 0) {
            store.io_failed = 0;  // they only keep bytes nobody reads: no harm done
        }
        slot->insert_end = 0;
        (void)take_stamp(fileno(slot->file_stream), &slot->stamp);  // else a change is told
    } else if (!slot->reading_backup) {
        // The first save: the pieces' file is the old version from now on, the ".bak" (its
        // link, or the copy save_into_file moved the reads to), as the journal names it.
        slot->reading_backup = 1;
    }
    char target[PATH_MAX];
    slot_save_target(slot, target);
    struct stat st;
    memset(&slot->saved_stamp, 0, sizeof slot->saved_stamp);
    if (stat(target, &st) == 0) {
        slot->saved_stamp =
            FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }
    slot->file_changed = 0;  // the user was asked before this save overwrote the change
    history_mark_saved();
    slot->flags = static_cast<uint8_t>(slot->flags & ~FLAG_MODIFIED);
    // Nothing is unsaved now: the journal of the content before the save goes in one step.
    (void)journal_update();
    return history_kept;
}

// The save of close_file and save_file with its questions: the read-only question, the
// progress line, save_slot; an error is shown. STORE_NO_ERROR when the file was written.
[[nodiscard]] ErrorCode save_asking(FileSlot* slot, SaveOutcome* outcome) {
    if (!read_only_confirmed(slot)) {
        return STORE_DECLINED;  // the user keeps the read-only file as it is
    }
    ui_show_progress(PROGRESS_SAVE, slot->name);
    ErrorCode error = save_slot(slot, outcome);
    ui_end_progress();
    if (error != STORE_NO_ERROR && error != STORE_DECLINED) {
        store.io_failed = 0;  // reported here
        ui_show_error(error);
    }
    return error;
}

}  // namespace

bool load_file() {
    select_current_slot();
    FileSlot* slot = store.current;
    uint8_t state_before = slot->state;
    store.io_failed = 0;
    store.page_dirty = 0;  // whatever the buffer holds belongs to no open file
    store.page_unreadable = 0;

    ui_show_progress(PROGRESS_LOAD, slot->name);
    ErrorCode error = open_slot(slot);
    ui_end_progress();
    if (error != STORE_NO_ERROR) {
        slot->state = state_before;
        store.io_failed = 0;  // reported here
        ui_show_error(error);
        return false;
    }
    return true;
}

bool close_file(bool save) {
    FileSlot* slot = store.current;
    bool open =
        slot->pieces != nullptr || slot->work_stream != nullptr || slot->insert_stream != nullptr;
    ui_work_begins();
    if (save && open) {
        SaveOutcome outcome;
        if (save_asking(slot, &outcome) != STORE_NO_ERROR) {
            ui_work_ends();
            return false;  // declined or failed: the slot stays open with everything in it
        }
    }
    if (open) {
        release_slot(slot);
    }
    ui_work_ends();
    return true;
}

SaveResult save_file() {
    FileSlot* slot = store.current;
    if (slot->pieces == nullptr) {
        return SAVE_NOT_DONE;
    }
    if ((slot->flags & FLAG_MODIFIED) == 0) {
        return SAVE_NOTHING_CHANGED;
    }
    ui_work_begins();
    SaveOutcome outcome;
    SaveResult result = SAVE_NOT_DONE;
    if (save_asking(slot, &outcome) == STORE_NO_ERROR) {
        result = settle_after_save(slot, outcome) ? SAVE_DONE : SAVE_DONE_HISTORY_ENDS;
        // Writing used the page buffer as its copy buffer: the page is read again. A failed
        // read leaves io_failed and page_unreadable, as every page read does.
        (void)transfer_page(TRANSFER_READ);
    }
    ui_work_ends();
    return result;
}

SpaceResult ensure_disk_space(uint64_t need, SpaceContext context) {
    for (;;) {
        if (room_for(need, context)) {
            return SPACE_ENOUGH;
        }
        RoomResult room = make_room(context);
        if (room == ROOM_MADE) {
            continue;
        }
        return room == ROOM_WRITE_IN_FILE && context == SPACE_SAVE ? SPACE_WRITE_IN_FILE
                                                                   : SPACE_NONE;
    }
}

uint64_t disk_free() {
    return dos_disk_free_at(store.temp_folder);
}

uint64_t save_room_free(const char* target, uint64_t* reserve_counted) {
    // The folder of the file the save writes: its new file and its ".bak" go there.
    char folder[PATH_MAX];
    const char* slash = strrchr(target, '/');
    snprintf(folder, sizeof folder, "%.*s",
             slash != nullptr ? static_cast<int>(slash - target + 1) : 0, target);
    uint64_t free_bytes = dos_disk_free_at(folder);
    // The journal's reserve is the editor's own room, given back when the save needs it.
    uint64_t device = 0;
    uint64_t reserved = journal_reserved_bytes(&device);
    struct stat st;
    bool looked = reserved == 0 || stat(folder[0] != 0 ? folder : ".", &st) == 0;
    if (!looked) {
        store.io_failed |= IO_READ_FAILED;  // the folder cannot be looked at: told by the caller
    }
    if (reserved > 0 && looked && st.st_dev == device) {
        free_bytes = saturating_add(free_bytes, reserved);
        if (reserve_counted != nullptr) {
            *reserve_counted = reserved;
        }
    }
    return free_bytes;
}

RoomResult make_room(SpaceContext context) {
    char path[PATH_MAX];
    char name_part[NAME_MAX_LEN + 1];
    // Room check again only when the backup is really gone; otherwise the next question. A
    // backup that the pieces read (the old version a save of this session kept) is not
    // offered: deleting its name would make no room, only lose it.
    bool has_backup = bak_name(path, name_part);
    if (!has_backup && io_errno(errno)) {
        // Whether a ".bak" is there cannot be told: an I/O error, told by the caller.
        store.io_failed |= IO_READ_FAILED;
        return ROOM_GIVE_UP;
    }
    if (has_backup && !backup_is_read(store.current, path) &&
        ui_ask_disk_space(name_part, true) == ANSWER_YES && unlink(path) == 0) {
        return ROOM_MADE;
    }
    if (context != SPACE_SAVE) {
        return ROOM_GIVE_UP;  // the edited file is the only copy of its bytes: never given up
    }
    // " Нет ": the old file is not kept beside the new content, which goes into it instead.
    return ui_ask_disk_space(nullptr, false) == ANSWER_NO ? ROOM_WRITE_IN_FILE : ROOM_GIVE_UP;
}

bool bak_name(char* out_path, char* out_name_part) {
    char target[PATH_MAX];
    slot_save_target(store.current, target);
    backup_path_of(target, out_path, out_name_part);
    struct stat st;
    return lstat(out_path, &st) == 0;
}
