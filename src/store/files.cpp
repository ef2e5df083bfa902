// Loading and closing the current file, and the one place where free disk space is checked
// (with the dialogue that offers to make room, asked through the StoreUi).
//
// A load makes a working copy in the current directory when twice the file's length is free
// (the copy, and room to save later); otherwise the file is edited in place: overwrites go
// straight into it when the page is written back. Either way an insert file receives every
// inserted byte. A load that fails leaves nothing behind: what it opened is closed, what it
// created is deleted and the slot keeps the state it had.
//
// A close removes the working copy and the insert file. With saving, the content is first
// written safely (save.cpp); a save that fails keeps the slot open with everything in it.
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
int source_length(FILE* source, struct stat* st, uint32_t* length) {
    if (fstat(fileno(source), st) != 0) {
        return ERR_READ_FAILED;
    }
    if (!S_ISREG(st->st_mode)) {
        return ERR_BAD_NAME;  // a directory, a device, a pipe: nothing to edit by pages
    }
    if (static_cast<uint64_t>(st->st_size) > FILE_LENGTH_MAX) {
        return ERR_TOO_LARGE;  // refused whole: nothing is ever cut to 32 bits
    }
    *length = static_cast<uint32_t>(st->st_size);
    return STORE_NO_ERROR;
}

// Opens the current slot on its source; STORE_NO_ERROR or the code to show. On failure the source
// and everything opened here are closed and what was created is deleted.
int open_slot(FileSlot* slot) {
    FILE* source = slot->source;
    slot->source = nullptr;  // the load owns it now: it is closed or taken over below
    if (source == nullptr) {
        return ERR_BAD_NAME;
    }
    struct stat st;
    uint32_t length = 0;
    int error = source_length(source, &st, &length);
    if (error != STORE_NO_ERROR) {
        fclose(source);  // opened for reading only: nothing to lose
        return error;
    }

    // The temporary files go to the current folder, or where temp_folder_order says when it
    // is not writable; the room is checked there.
    choose_temp_folder(slot->name, store.temp_folder);
    set_temp_template(slot->work_template, store.temp_folder, "$$KVW$$.");
    set_temp_template(slot->insert_template, store.temp_folder, "$$KVI$$.");

    // Room for the copy and for saving it later decides the mode; the result itself is not
    // needed: state tells whether the dialogue switched to in-place editing.
    slot->state = SLOT_WORK_COPY;
    uint64_t twice = 2ull * length;
    ensure_disk_space(twice > FILE_LENGTH_MAX ? FILE_LENGTH_MAX : static_cast<uint32_t>(twice),
                      SPACE_LOAD);

    // Both names are chosen before either file is created, in both modes.
    choose_free_name(slot->work_template);
    choose_free_name(slot->insert_template);

    FILE* work = nullptr;
    bool work_created = false;
    if (slot->state == SLOT_WORK_COPY) {
        work = create_temp_file(slot->work_template);
        if (work == nullptr) {
            error = ERR_NO_TEMP_FILE;
        } else {
            work_created = true;
            if (!copy_range(source, 0, work, 0, length) || fflush(work) != 0) {
                error =
                    (store.io_failed & IO_READ_FAILED) != 0 ? ERR_READ_FAILED : ERR_WRITE_FAILED;
            }
        }
    } else {
        // In place: the file itself, for reading and writing. It must still be the file the
        // source stream has open (the name could have been replaced meanwhile).
        work = fopen(slot->name, "rb+e");
        if (work == nullptr) {
            error = errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY
                        ? ERR_WRITE_FAILED
                        : ERR_BAD_NAME;
        } else {
            struct stat now;
            if (fstat(fileno(work), &now) != 0 || now.st_dev != st.st_dev ||
                now.st_ino != st.st_ino) {
                fclose(work);
                work = nullptr;
                error = ERR_BAD_NAME;
            }
        }
    }
    fclose(source);  // read only: its result does not matter

    Piece* piece = nullptr;
    FILE* insert = nullptr;
    if (error == STORE_NO_ERROR) {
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
        if (work != nullptr) {
            fclose(work);
        }
        if (work_created) {
            unlink(slot->work_template);
        }
        free(piece);
        slot->work_name = slot->work_template;
        return error;
    }

    slot->work_name = slot->state == SLOT_WORK_COPY ? slot->work_template : slot->name;
    slot->given_up_mode = -1;
    slot->work_stream = work;
    slot->insert_name = slot->insert_template;
    slot->insert_stream = insert;
    slot->insert_end = 0;
    piece->stream = work;
    piece->offset = 0;
    piece->length = length;
    piece->next = nullptr;
    slot->pieces = piece;
    pieces_changed();
    slot->length = length;
    slot->line_count = length / 16 + 1;
    store.page_length =
        length < store.page_capacity ? static_cast<uint16_t>(length) : store.page_capacity;
    return STORE_NO_ERROR;
}

// The size of the file behind a stream, after its buffer went out; -1 when unknown.
int64_t stream_size(FILE* stream) {
    struct stat st;
    if (fflush(stream) != 0 || fstat(fileno(stream), &st) != 0) {
        return -1;
    }
    return st.st_size;
}

// Saves the current slot; STORE_NO_ERROR or the code to show. On failure nothing is lost: the
// page is either still dirty in the buffer or read back from the pieces that hold it.
int save_slot(FileSlot* slot) {
    store.io_failed = 0;
    if (store.page_dirty) {
        transfer_page(TRANSFER_WRITE);
        if (store.io_failed != 0) {
            return ERR_WRITE_FAILED;  // the buffer keeps the changes, page_dirty stays set
        }
        store.page_dirty = 0;  // the pieces hold the page now
    }
    int error;
    if (slot->work_name == slot->name) {
        // Edited in place: the write-back was the save, unless the length or the order of
        // the bytes changed; then the content must be written out anew beside the file.
        if (pieces_untouched() && stream_size(slot->work_stream) == slot->length) {
            return stream_sync(slot->work_stream) ? STORE_NO_ERROR : ERR_WRITE_FAILED;
        }
        if (!ensure_disk_space(slot->length, SPACE_CHANGE)) {
            return ERR_NO_DISK_SPACE;  // the insertions and deletions cannot be saved
        }
        error = save_slot_content(slot, false);
    } else if (!ensure_disk_space(slot->length, SPACE_CHANGE)) {
        error = ERR_NO_DISK_SPACE;
    } else {
        // No backup once the user gave the source file up for space (state in place).
        error = save_slot_content(slot, slot->state == SLOT_WORK_COPY);
    }
    if (error != STORE_NO_ERROR) {
        // Writing used the page buffer as its copy buffer; the slot stays open, so read the
        // page again.
        transfer_page(TRANSFER_READ);
    }
    return error;
}

// Closes the slot's streams, deletes its temporary files, frees its pieces.
void release_slot(FileSlot* slot) {
    if (slot->work_stream != nullptr) {
        // In place the written-back pages may still sit in the stream's buffer: a failure to
        // write them is told to the caller. A working copy is deleted anyway.
        if (fclose(slot->work_stream) != 0 && slot->work_name == slot->name) {
            store.io_failed |= IO_WRITE_FAILED;
        }
        if (slot->work_name != slot->name) {
            unlink(slot->work_name);
        }
        slot->work_stream = nullptr;
    }
    if (slot->insert_stream != nullptr) {
        fclose(slot->insert_stream);
        unlink(slot->insert_name);
        slot->insert_stream = nullptr;
    }
    if (slot->source != nullptr) {
        fclose(slot->source);
        slot->source = nullptr;
    }
    history_clear();  // its records own detached spans: freed before the list goes
    free_pieces();
    journal_forget();  // its temporary files are gone: nothing left to rebuild from
    slot->insert_end = 0;
    slot->given_up_mode = -1;
    slot->work_name = slot->work_template;
    slot->state = SLOT_WORK_COPY;  // closed but known: never free again
    store.page_dirty = 0;          // the page no longer belongs to an open file
    store.page_unreadable = 0;
}

// A save replaces the file under the slot's name. When the user has no write permission for
// it (whatever root could do), one more question, answered " Нет " unless chosen otherwise.
// Returns true when the save may go on. A file edited in place is open for writing already.
bool read_only_confirmed(const FileSlot* slot) {
    if (slot->work_name == slot->name) {
        return true;
    }
    char target[PATH_MAX];
    save_target_path(slot->name, target);
    struct stat st;
    if (stat(target, &st) != 0 || !S_ISREG(st.st_mode) || !read_only_for_user(st)) {
        return true;
    }
    return ui_ask_read_only() == ANSWER_YES;
}

}  // namespace

int load_file() {
    select_current_slot();
    FileSlot* slot = store.current;
    uint8_t state_before = slot->state;
    store.io_failed = 0;
    store.page_dirty = 0;  // whatever the buffer holds belongs to no open file
    store.page_unreadable = 0;

    ui_show_progress(PROGRESS_LOAD, slot->name);
    int error = open_slot(slot);
    ui_end_progress();
    if (error != STORE_NO_ERROR) {
        slot->state = state_before;
        store.io_failed = 0;  // reported here
        ui_show_error(error);
        return 0;
    }
    return 1;
}

int close_file(bool save) {
    FileSlot* slot = store.current;
    bool open =
        slot->pieces != nullptr || slot->work_stream != nullptr || slot->insert_stream != nullptr;
    ui_work_begins();
    if (save && open && !read_only_confirmed(slot)) {
        ui_work_ends();
        return 0;  // the user keeps the read-only file as it is; the slot stays open
    }
    if (save && open) {
        ui_show_progress(PROGRESS_SAVE, slot->name);
        int error = save_slot(slot);
        ui_end_progress();
        if (error != STORE_NO_ERROR) {
            store.io_failed = 0;  // reported here
            ui_show_error(error);
            ui_work_ends();
            return 0;
        }
    }
    if (open) {
        release_slot(slot);
    }
    ui_work_ends();
    return 1;
}

int ensure_disk_space(uint32_t need, SpaceContext context) {
    for (;;) {
        if (disk_free() >= need) {
            return 1;
        }
        if (store.current->state == SLOT_IN_PLACE) {
            return 0;  // no questions in that mode
        }
        int room = make_room(context);
        if (room == 1) {
            continue;
        }
        if (room == 0) {
            store.current->state = SLOT_IN_PLACE;
            continue;
        }
        return 0;
    }
}

uint32_t disk_free() {
    return dos_disk_free_at(store.temp_folder);
}

int make_room(SpaceContext context) {
    FileSlot* slot = store.current;
    char path[PATH_MAX];
    char name_part[NAME_MAX_LEN + 1];
    // Room check again only when the backup is really gone; otherwise the next question.
    if (bak_name(path, name_part) && ui_ask_disk_space(name_part, true) == ANSWER_YES &&
        unlink(path) == 0) {
        return 1;
    }
    if (context == SPACE_LOAD) {
        ui_report_no_copy();
        return 0;
    }
    if (ui_ask_disk_space(nullptr, false) == ANSWER_NO) {
        // The user gives the source file up: its content lives in the working copy. A file
        // edited in place is its own only copy and is never deleted. Its permission bits are
        // kept for the file the save makes.
        if (slot->work_name != slot->name) {
            struct stat st;
            if (stat(slot->name, &st) == 0 && S_ISREG(st.st_mode) && unlink(slot->name) == 0) {
                slot->given_up_mode = static_cast<int32_t>(st.st_mode & 07777);
            }
        }
        return 0;
    }
    return 2;
}

bool bak_name(char* out_path, char* out_name_part) {
    char target[PATH_MAX];
    save_target_path(store.current->name, target);
    backup_path_of(target, out_path, out_name_part);
    struct stat st;
    return lstat(out_path, &st) == 0;
}
