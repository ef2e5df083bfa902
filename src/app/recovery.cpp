// Nothing lost: bringing back at start-up what a killed run left in its journal, warning when
// no room can be reserved for the journal, and keeping the unsaved content when a signal ends
// the editor.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/journal.h"
#include "store/store.h"
#include "view/view.h"

namespace {

struct RecoveryState {
    bool due;               // a journal is to be brought back after the load
    bool old_journal_kept;  // it was, and stays until this run's own journal is written
    JournalInfo journal;    // that journal
};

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

// The temporary files a journal names, for standard error.
void list_kept_files(const char* journal) {
    const FileSlot* slot = store.current;
    char path[PATH_MAX];
    if (slot->work_name != slot->name) {
        temp_folder_path(slot->work_name, path);
        fprintf(stderr, "kiv:   %s\n", name_shown(path).c_str());
    }
    temp_folder_path(slot->insert_name, path);
    fprintf(stderr, "kiv:   %s\n", name_shown(path).c_str());
    if (journal[0] != 0) {
        temp_folder_path(journal, path);
        fprintf(stderr, "kiv:   %s (the journal)\n", name_shown(path).c_str());
    }
}

}  // namespace

void offer_recovery(char* name) {
    recovery.due = false;
    recovery.old_journal_kept = false;
    char wanted[PATH_MAX];
    if (name[0] != 0) {
        current_dir_path(name, wanted);  // as open_by_name completes it
    }
    std::vector<JournalInfo> found = journal_find(name[0] != 0 ? wanted : nullptr);
    const char* title = CP("Восстановление");
    for (JournalInfo& info : found) {
        const char* path = info.edited.c_str();
        if (!info.complete) {
            // Cut short or damaged: nothing trustworthy can be rebuilt from it.
            if (ask_about_file(title, path, CP("Журнал испорчен. Удалить ?")) == ANSWER_YES) {
                journal_discard(info);
            }
            continue;
        }
        int answer = ask_about_file(title, path, CP("изменён. Восстановить ?"));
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
        struct stat st;
        if (stat(path, &st) != 0) {
            // The file itself is gone (deleted by another program): it is made again, empty,
            // and receives the content when saved (a journal whose pieces read it is then
            // refused by the rebuild).
            FILE* made = create_new_file(path);
            if (made == nullptr) {
                show_error(ERR_BAD_NAME);
                return;
            }
            fclose(made);
        }
        snprintf(name, NAME_MAX_LEN + 1, "%s", path);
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
    // The journal's piece list becomes the slot's: only the changes are copied, so a byte
    // restored in a file of any size takes a moment and the room of that byte.
    RestoreResult result = journal_restore(recovery.journal);
    if (result != RESTORE_DONE) {
        show_message(CP("Восстановление"), CP("Изменения не восстановлены:"),
                     restore_failure_text(result));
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
