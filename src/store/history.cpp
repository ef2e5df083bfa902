// The undo history (history.h): the entries of the changes made, taking steps back and making
// them again.
//
// Taking a change of pieces back relinks its old span (take_back_change); a change made in
// the page is taken back by writing its old bytes over the same addresses, again in the page.
// Both kinds are only ever taken back in the reverse order they were made, so each finds the
// pieces it saw: where a byte typed over went into a piece's file at the write-back, the
// earlier content is brought back in that same file by the same write-back of its old byte.
#include "store/history.h"

#include <cstdlib>
#include <cstring>

#include "store/store.h"

HistoryState history;

namespace {

constexpr uint32_t FIRST_CAPACITY = 64;

// Makes room for one more entry and a spare record. Returns false when the heap has none.
bool reserve_entry() {
    if (history.spare == nullptr) {
        history.spare = static_cast<Change*>(malloc(sizeof(Change)));
        if (history.spare == nullptr) {
            return false;
        }
    }
    if (history.count < history.capacity) {
        return true;
    }
    uint64_t wanted = history.capacity == 0 ? FIRST_CAPACITY : 2ull * history.capacity;
    if (wanted > UINT32_MAX) {
        wanted = UINT32_MAX;
    }
    if (wanted <= history.capacity) {
        return false;
    }
    void* grown = realloc(history.entries, wanted * sizeof(HistoryEntry));
    if (grown == nullptr) {
        return false;
    }
    history.entries = static_cast<HistoryEntry*>(grown);
    history.capacity = static_cast<uint32_t>(wanted);
    return true;
}

// Frees what an entry owns.
void free_entry(HistoryEntry* e) {
    if (e->change != nullptr) {
        free_change(e->change);
        free(e->change);
        e->change = nullptr;
    }
}

// Sets FLAG_MODIFIED from the position: clear exactly at the saved one.
void follow_position() {
    FileSlot* slot = store.current;
    if (static_cast<int64_t>(history.position) == history.saved) {
        slot->flags = static_cast<uint8_t>(slot->flags & ~FLAG_MODIFIED);
    } else {
        slot->flags |= FLAG_MODIFIED;
    }
}

// The latest entry's first digit is no longer open for the second.
void close_digit() {
    if (history.count > 0) {
        HistoryEntry* last = &history.entries[history.count - 1];
        last->flags = static_cast<uint8_t>(last->flags & ~HISTORY_DIGIT_OPEN);
    }
}

// The redo entries go: a new change was made on top of the present position.
void drop_redo_entries() {
    while (history.count > history.position) {
        free_entry(&history.entries[--history.count]);
    }
    if (history.saved > static_cast<int64_t>(history.position)) {
        history.saved = -1;  // the file on disk can no longer be reached
    }
}

// Makes sure the page holds [address, address + count): writes a dirty page back and reads
// a window around the address when it does not. Returns false on a failed write or read.
bool page_holds(uint64_t address, uint64_t count) {
    const FileSlot* slot = store.current;
    uint64_t end = address + count;
    if (address >= slot->page_base &&
        end <= static_cast<uint64_t>(slot->page_base) + store.page_length) {
        return true;
    }
    store.io_failed = 0;
    if (store.page_dirty && !transfer_page(TRANSFER_WRITE)) {
        return false;
    }
    uint32_t half = store.page_capacity / 2u;
    if (!read_page_at(address > half ? address - half : 0)) {
        return false;
    }
    return address >= slot->page_base &&
           end <= static_cast<uint64_t>(slot->page_base) + store.page_length;
}

// Writes a dirty page back before the list changes shape. Returns false when that failed.
bool page_clean() {
    store.io_failed = 0;
    return !store.page_dirty || transfer_page(TRANSFER_WRITE) == 1;
}

// Takes one entry back (undo) or makes it again; false when the page could not be had (then
// nothing was changed by this entry).
bool turn_entry(HistoryEntry* e, bool undo) {
    if (e->kind == CHANGE_IN_PAGE) {
        if (!page_holds(e->address, e->count)) {
            return false;
        }
        const uint8_t* bytes = undo ? e->old_bytes : e->new_bytes;
        return store_replace(e->address, e->count, source_memory(bytes, e->count), nullptr) ==
               REPLACE_DONE;
    }
    if (!page_clean()) {
        return false;
    }
    return (undo ? take_back_change(e->change) : make_change_again(e->change)) == 1;
}

// Index of the entry that starts the step ending at end (exclusive).
uint32_t step_start_before(uint32_t end) {
    uint32_t i = end - 1;
    while (i > 0 && (history.entries[i].flags & HISTORY_STEP_START) == 0) {
        --i;
    }
    return i;
}

uint64_t entry_address(const HistoryEntry* e) {
    return e->kind == CHANGE_IN_PAGE ? e->address : e->change->address;
}

}  // namespace

ReplaceResult history_replace(uint64_t address, uint64_t old_count, const ReplaceSource& source,
                              HistoryJoin join) {
    if (!reserve_entry()) {
        return REPLACE_NO_MEMORY;
    }
    if (history.count == 0) {
        // The history begins here. A content already changed by other means (a recovered
        // one) is not the file on disk: no position of the history is then unmodified.
        history.saved = (store.current->flags & FLAG_MODIFIED) != 0 ? -1 : 0;
    }
    Change* record = history.spare;
    ReplaceResult result = store_replace(address, old_count, source, record);
    if (result != REPLACE_DONE) {
        return result;
    }
    if (join != HISTORY_SECOND_DIGIT) {
        // A byte's first digit, or any other change, ends the byte typed before, even when it
        // changes nothing: only the second digit that follows its own first may join it.
        close_digit();
    }
    if (record->kind == CHANGE_EMPTY ||
        (record->kind == CHANGE_IN_PAGE &&
         memcmp(record->old_bytes, record->new_bytes, record->new_count) == 0)) {
        close_digit();      // a second digit that kept its nibble ends its byte too
        follow_position();  // nothing changed: the content is still the one at position
        return REPLACE_DONE;
    }
    if (join == HISTORY_SECOND_DIGIT && history.group_depth == 0 &&
        history.position == history.count && history.count > 0 && record->kind == CHANGE_IN_PAGE &&
        record->new_count == 1) {
        HistoryEntry* last = &history.entries[history.count - 1];
        if ((last->flags & HISTORY_DIGIT_OPEN) != 0 && last->kind == CHANGE_IN_PAGE &&
            last->count == 1 && last->address == address) {
            last->new_bytes[0] = record->new_bytes[0];
            last->flags = static_cast<uint8_t>(last->flags & ~HISTORY_DIGIT_OPEN);
            follow_position();
            return REPLACE_DONE;
        }
    }
    if (history.group_depth > 0 && history.group_started && history.position == history.count &&
        record->kind == CHANGE_IN_PAGE && record->new_count == 1) {
        // A byte changed in the page next to or inside the open group's latest entry (the
        // second digit of a byte, the next byte of a paste) joins that entry while it has
        // room: the group is one step all the same, and a long paste costs a few bytes a
        // byte instead of an entry a digit. The entry keeps each byte's oldest value.
        HistoryEntry* last = &history.entries[history.count - 1];
        if (last->kind == CHANGE_IN_PAGE && address >= last->address &&
            address - last->address <= last->count) {
            uint64_t i = address - last->address;
            if (i < last->count || last->count < CHANGE_IN_PAGE_MAX) {
                if (i == last->count) {
                    last->old_bytes[i] = record->old_bytes[0];
                    ++last->count;
                }
                last->new_bytes[i] = record->new_bytes[0];
                follow_position();
                return REPLACE_DONE;
            }
        }
    }
    close_digit();
    drop_redo_entries();

    HistoryEntry* e = &history.entries[history.count];
    memset(e, 0, sizeof *e);
    bool starts = history.group_depth == 0 || !history.group_started;
    history.group_started = history.group_depth > 0;
    e->flags = starts ? HISTORY_STEP_START : 0;
    if (join == HISTORY_FIRST_DIGIT && history.group_depth == 0) {
        e->flags |= HISTORY_DIGIT_OPEN;
    }
    e->kind = record->kind;
    if (record->kind == CHANGE_IN_PAGE) {
        e->address = record->address;
        e->count = static_cast<uint8_t>(record->new_count);
        memcpy(e->old_bytes, record->old_bytes, record->new_count);
        memcpy(e->new_bytes, record->new_bytes, record->new_count);
    } else {
        e->address = record->address;
        e->change = record;
        history.spare = nullptr;  // the entry owns it now; reserve_entry gets the next one
    }
    ++history.count;
    ++history.position;
    follow_position();
    return REPLACE_DONE;
}

void history_begin_group() {
    if (history.group_depth++ == 0) {
        history.group_started = false;
    }
}

void history_end_group() {
    if (history.group_depth > 0 && --history.group_depth == 0) {
        history.group_started = false;
    }
}

bool history_can_undo() {
    return history.position > 0;
}

bool history_can_redo() {
    return history.position < history.count;
}

uint64_t history_undo_address() {
    if (!history_can_undo()) {
        return 0;
    }
    return entry_address(&history.entries[step_start_before(history.position)]);
}

uint64_t history_redo_address() {
    if (!history_can_redo()) {
        return 0;
    }
    return entry_address(&history.entries[history.position]);
}

HistoryResult history_undo(uint64_t* address) {
    if (!history_can_undo()) {
        return HISTORY_NOTHING;
    }
    close_digit();
    uint32_t start = step_start_before(history.position);
    if (address != nullptr) {
        *address = entry_address(&history.entries[start]);
    }
    HistoryResult result = HISTORY_DONE;
    while (history.position > start) {
        if (!turn_entry(&history.entries[history.position - 1], true)) {
            result = HISTORY_FAILED;
            break;
        }
        --history.position;
    }
    follow_position();
    return result;
}

HistoryResult history_redo(uint64_t* address) {
    if (!history_can_redo()) {
        return HISTORY_NOTHING;
    }
    close_digit();
    if (address != nullptr) {
        *address = entry_address(&history.entries[history.position]);
    }
    HistoryResult result = HISTORY_DONE;
    do {
        if (!turn_entry(&history.entries[history.position], false)) {
            result = HISTORY_FAILED;
            break;
        }
        ++history.position;
    } while (history.position < history.count &&
             (history.entries[history.position].flags & HISTORY_STEP_START) == 0);
    follow_position();
    return result;
}

void history_clear() {
    for (uint32_t i = 0; i < history.count; ++i) {
        free_entry(&history.entries[i]);
    }
    free(history.entries);
    free(history.spare);
    memset(&history, 0, sizeof history);
    history.saved = 0;
}

void history_mark_saved() {
    close_digit();
    history.saved = history.position;
    follow_position();
}
