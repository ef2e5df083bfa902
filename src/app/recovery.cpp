// Nothing lost: bringing back at start-up what a killed run left in its journal, warning when
// no room can be reserved for the journal, and keeping the unsaved content when a signal ends
// the editor.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/app.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/journal.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

struct RecoveryState {
    bool due;               // a journal is to be brought back after the load
    bool old_journal_kept;  // it was, and stays until this run's own journal is written
    JournalInfo journal;    // that journal
    bool into_copy;         // the content goes to a recovery file beside the edited one
    uint64_t dev, ino;      // the file the load must find: the edited one, or that copy
};

// The journal's content rebuilt in the pocket (empty at start-up, where this runs), then put
// in place of the whole content of the copy the load opened, in one change.
RestoreResult restore_into_copy(const JournalInfo& info) {
    FILE* scratch = store.pocket_stream;
    FileSlot* slot = store.current;
    if (scratch == nullptr || store.pocket_length != 0) {
        return RESTORE_WRITE_FAILED;
    }
    uint64_t length = 0;
    store.io_failed = 0;
    bool ok = info.length <= FILE_LENGTH_MAX && journal_rebuild(info, scratch, 0, &length);
    bool written = ok;
    if (ok) {
        ok = store_replace(0, slot->length, source_stream(scratch, 0, length), nullptr) ==
             REPLACE_DONE;
    }
    int error = errno;
    store.io_failed = 0;
    fflush(scratch);
    if (ftruncate(fileno(scratch), 0) != 0) {
        store.io_failed = 0;  // the pocket stays counted as empty; its bytes are never read
    }
    if (ok) {
        return RESTORE_DONE;
    }
    return error == ENOSPC ? RESTORE_NO_ROOM : written ? RESTORE_WRITE_FAILED : RESTORE_DAMAGED;
}

// Why the changes were not restored, for the message's second line.
const char* restore_failure_text(RestoreResult result) {
    switch (result) {
        case RESTORE_NO_ROOM:
            return CP("мало места на диске.");
        case RESTORE_READ_FAILED:
            return CP("ошибка чтения с диска.");
        case RESTORE_WRITE_FAILED:
            return CP("ошибка записи на диск.");
        case RESTORE_NO_MEMORY:
            return CP("мало места в памяти.");
        default:
            return CP("их файлы испорчены.");
    }
}

RecoveryState recovery;

// The recovery question's box: wide enough for a long path, one line more than the
// question box for the journal's time.
constexpr int BOX_TOP = 8;
constexpr int BOX_BOTTOM = 13;
constexpr int BOX_LEFT = 6;
constexpr int BOX_RIGHT = 73;
const ChoiceItem recovery_items[2] = {
    {3, 26, CP(" Да ")},
    {3, 33, CP(" Нет ")},
};

// The journal's question: the edited file's whole path (shortened in the middle when it must
// be), the time of the journal's last update, the question itself.
Answer ask_about_journal(const JournalInfo& info, const char* question) {
    Window box;
    window_init(&box, BOX_TOP, BOX_BOTTOM, BOX_LEFT, BOX_RIGHT, 0, 0, &frame_double);
    box.attr = app.question_box.attr;
    box.frame_attr = app.question_box.frame_attr;
    box.options |= WIN_NOPAD;
    box.save_under = 1;
    box.title = CP("Восстановление");
    window_open(&box);
    std::string shown(info.edited.size() + 1, '\0');
    name_to_screen(info.edited.c_str(), shown.data(), shown.size());
    shown.resize(strlen(shown.c_str()));
    const char* label = CP("  Файл: ");
    size_t width = static_cast<size_t>(BOX_RIGHT - BOX_LEFT - 1) - strlen(label) - 1;
    window_set_pos(0, 0, &box);
    window_puts(label, &box);
    window_puts(shortened_in_middle(shown, width).c_str(), &box);
    char when[64];
    struct tm t;
    time_t updated = static_cast<time_t>(info.updated);
    if (localtime_r(&updated, &t) != nullptr) {
        snprintf(when, sizeof when, CP("  Журнал от %02d.%02d.%04d %02d:%02d"), t.tm_mday,
                 t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min);
    } else {
        when[0] = 0;
    }
    window_write_at(1, 0, when, &box);
    window_write_at(2, -1, question, &box);
    int16_t chosen = choice_box(recovery_items, 2, ATTR_CHOICE, &box);
    window_close(&box);
    return answer_of_choice(chosen);
}

// The box telling that a journal's changes were not brought back, and why.
void tell_not_restored(const char* why) {
    show_message(CP("Восстановление"), CP("Изменения не восстановлены:"), why);
}

// The temporary files a journal names, for standard error: the working copy and the insert
// file (files of their own, never the edited file), each while it is open and so on the disk.
void list_kept_files(const char* journal) {
    const FileSlot* slot = store.current;
    char path[PATH_MAX];
    if (slot->work_stream != nullptr) {
        temp_folder_path(slot->work_name, path);
        fprintf(stderr, "kiv:   %s\n", name_shown(path).c_str());
    }
    if (slot->insert_stream != nullptr) {
        temp_folder_path(slot->insert_name, path);
        fprintf(stderr, "kiv:   %s\n", name_shown(path).c_str());
    }
    if (journal[0] != 0) {
        temp_folder_path(journal, path);
        fprintf(stderr, "kiv:   %s (the journal)\n", name_shown(path).c_str());
    }
}

// Creates the recovery file beside the edited one (exclusively, never through a link) for
// a journal whose edited file is gone or another one; its path into name. False (and the
// error shown) when it cannot be made.
bool make_recovery_copy(const JournalInfo& info, char* name) {
    char path[PATH_MAX];
    int fd = create_beside(info.edited.c_str(), ".kiv-recovery", 0600, path);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        show_error(ERR_BAD_NAME);
        return false;
    }
    close(fd);
    recovery.dev = st.st_dev;
    recovery.ino = st.st_ino;
    snprintf(name, NAME_MAX_LEN + 1, "%s", path);
    return true;
}

}  // namespace

void drop_saved_journals(const char* name) {
    char wanted[PATH_MAX];
    if (name != nullptr) {
        current_dir_path(name, wanted);
    }
    for (const JournalInfo& info : journal_find(name != nullptr ? wanted : nullptr)) {
        if (journal_already_saved(info)) {
            journal_discard(info);
        }
    }
}

void offer_recovery(char* name) {
    recovery.due = false;
    recovery.old_journal_kept = false;
    char wanted[PATH_MAX];
    if (name[0] != 0) {
        current_dir_path(name, wanted);  // as open_by_name completes it
    }
    std::vector<JournalInfo> found = journal_find(name[0] != 0 ? wanted : nullptr);
    for (JournalInfo& info : found) {
        if (!info.complete) {
            // Cut short or damaged: nothing trustworthy can be rebuilt from it.
            if (ask_about_journal(info, CP("Журнал испорчен. Удалить ?")) == ANSWER_YES) {
                journal_discard(info);
            }
            continue;
        }
        if (info.in_place.present) {
            // A save into the file itself was killed part-way: its writes, recorded before the
            // first of them, are made again, and the file holds the content saved.
            InPlaceResult finished = journal_finish_in_place(info);
            if (finished == IN_PLACE_FINISHED) {
                journal_discard(info);
                show_message(CP("Восстановление"), CP("Прерванная запись файла"), CP("завершена."));
                continue;
            }
            if (finished == IN_PLACE_FAILED) {
                show_error(ERR_WRITE_FAILED);  // the journal stays for a start that can write
                continue;
            }
        }
        if (journal_already_saved(info)) {
            // A save finished after the journal's last update: it holds nothing unsaved.
            journal_discard(info);
            continue;
        }
        // The file the journal saw, or, when the name is gone or names another file now, a
        // recovery file beside it: the edited name is never created nor written through.
        EditedState state = journal_edited_state(info);
        if (state == EDITED_UNREADABLE) {
            show_error(ERR_READ_FAILED);  // the journal stays for a start that can look
            continue;
        }
        const char* question = state == EDITED_SAME ? CP("изменён. Восстановить ?")
                               : state == EDITED_GONE ? CP("удалён. Восстановить в копию ?")
                                                      : CP("подменён. Восстановить в копию ?");
        Answer answer = ask_about_journal(info, question);
        if (answer == ANSWER_NO) {
            journal_discard(info);
            continue;
        }
        if (answer != ANSWER_YES) {
            return;  // unanswered: everything stays for the next start
        }
        if (info.edited.size() > static_cast<size_t>(NAME_MAX_LEN)) {
            continue;
        }
        recovery.into_copy = state != EDITED_SAME;
        if (recovery.into_copy) {
            // No copy is made for content that cannot be rebuilt (its pieces read the file
            // that is gone): said at once, and the journal stays.
            if (!journal_streams_ready(info)) {
                tell_not_restored(CP("их файлы испорчены."));
                return;
            }
            if (!make_recovery_copy(info, name)) {
                return;  // the journal stays for the next start
            }
        } else {
            recovery.dev = info.edited_dev;
            recovery.ino = info.edited_ino;
            snprintf(name, NAME_MAX_LEN + 1, "%s", info.edited.c_str());
        }
        recovery.journal = std::move(info);
        recovery.due = true;
        return;
    }
}

void finish_recovery() {
    if (!recovery.due) {
        return;
    }
    recovery.due = false;
    FileSlot* slot = store.current;
    if (slot->pieces == nullptr || slot->insert_stream == nullptr) {
        return;
    }
    if (slot->stamp.device != recovery.dev || slot->stamp.inode != recovery.ino) {
        // The name was turned into another file between the question and the load: the
        // content is not put into it, and the journal stays.
        tell_not_restored(CP("файл подменён."));
        return;
    }
    // The journal's piece list becomes the slot's: only the changes are copied, so a byte
    // restored in a file of any size takes a moment and the room of that byte. Into a copy
    // (the edited file gone or another one) the content is rebuilt whole instead.
    RestoreResult result = recovery.into_copy ? restore_into_copy(recovery.journal)
                                              : journal_restore(recovery.journal);
    if (result != RESTORE_DONE) {
        tell_not_restored(restore_failure_text(result));
        place_page(PLACE_FORWARD);
        return;  // the journal and its files stay as they are
    }
    count_lines();
    slot->flags |= FLAG_MODIFIED;
    place_page(PLACE_FORWARD);
    // The content is the open file's now: its own journal first, then the old one goes. Until
    // a journal of this run is written the old one stays (it gives the content restored).
    recovery.old_journal_kept = true;
    (void)journal_update();
    settle_recovery();
}

void settle_recovery() {
    FileSlot* slot = store.current;
    bool own_journal = journal_file()[0] != 0;
    bool nothing_to_keep = slot->pieces == nullptr || (slot->flags & FLAG_MODIFIED) == 0;
    if (recovery.old_journal_kept && (own_journal || nothing_to_keep)) {
        journal_discard(recovery.journal);
        recovery.journal = JournalInfo();
        recovery.old_journal_kept = false;
    }
}

void check_journal_room() {
    settle_recovery();
    // These boxes come from the journal's work at a wait, not from the command just done,
    // and close at any key: while a key is waiting (typed before the box could be seen) they
    // stay due, so that the key reaches its command; they show once the user pauses.
    if (bios_key_ready()) {
        return;
    }
    if (journal_take_failure()) {
        show_message(CP("Ошибка записи журнала !"), CP("При сбое изменения пропадут:"),
                     CP("сохраните файл."));
    }
    if (journal_take_warning()) {
        show_message(CP("Мало места на диске !"), CP("Нет места для журнала: при"),
                     CP("сбое изменения пропадут."));
    }
}

bool keep_unsaved_content() {
    FileSlot* slot = store.current;
    bool journal_ok = journal_update() && journal_file()[0] != 0;
    char path[PATH_MAX];
    bool kept = save_recovery_file(path);
    if (!kept) {
        // The disk is full: the room of the editor's own disposable files (the pocket, the
        // journal's reserve) may be enough.
        if (store.pocket_stream != nullptr) {
            fclose(store.pocket_stream);
            store.pocket_stream = nullptr;
            remove(store.pocket_name);
        }
        journal_release_reserve();
        kept = save_recovery_file(path);
    }
    if (kept) {
        fprintf(stderr, "kiv: unsaved changes kept in %s\n", name_shown(path).c_str());
        return true;
    }
    if (journal_ok) {
        fprintf(stderr, "kiv: no room for a recovery file of %s; its unsaved changes stay in:\n",
                name_shown(slot->name).c_str());
        list_kept_files(journal_file());
        char folder[PATH_MAX];
        if (getcwd(folder, sizeof folder) == nullptr) {
            snprintf(folder, sizeof folder, ".");
        }
        fprintf(stderr, "kiv: to bring them back, start kiv on %s again from %s\n",
                name_shown(slot->name).c_str(), name_shown(folder).c_str());
    } else {
        fprintf(stderr, "kiv: unsaved changes of %s could not be kept; they stay in:\n",
                name_shown(slot->name).c_str());
        list_kept_files("");
    }
    return false;
}
