// The one procedure that changes the content (store_replace), its change records, copying
// logical bytes out, and the application's side of the store (StoreUi).
//
// A replacement never moves a byte of the file: the new bytes are appended to the insert file
// and flushed, the pieces of the result are made beside the list, and one link swaps the old
// span of pieces for the new one:
//
//   before:   ... [P]  [A xx|xxx] [xxx] [xx|x B]  [Q] ...       x: replaced bytes
//   after:    ... [P]  [A ] [new bytes] [ B]      [Q] ...
//                 link ^ new_first       new_last ^ after
//   detached:          [A xx|xxx] [xxx] [xx|x B] -> Q           (old_first .. old_last)
//
// Every check and every copy comes before the swap, so a change that fails leaves the list,
// the length and insert_end as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/internal.h"
#include "store/store.h"

namespace {

const StoreUi* installed_ui = nullptr;

// The span a replacement swaps and what surrounds it.
struct Span {
    Piece** link;      // the pointer that names the span's first piece (or after)
    Piece* old_first;  // null when nothing is detached (an insertion on an edge)
    Piece* old_last;
    Piece* after;          // the piece after the span, or null at the end
    uint64_t head_keep;    // bytes of old_first before address (kept as a new piece)
    uint64_t tail_keep;    // bytes of old_last after address + old_count (likewise)
    uint64_t tail_offset;  // where those tail bytes lie in old_last's stream
};

// Finds the pieces that [address, address + old_count) touches. The range lies inside the
// content. Pieces that end at or before address stay in front of the span; for an insertion
// on a piece edge the span is empty and lies just before the piece that starts there.
Span find_span(uint64_t address, uint64_t old_count) {
    Span span{};
    FileSlot* slot = store.current;
    uint64_t start = 0;
    Piece* p = index_reaching(slot, address, true, &start);
    Piece* before = index_before(slot, p);
    span.link = before != nullptr ? &before->next : &slot->pieces;
    uint64_t o = address - start;
    if (p == nullptr || (old_count == 0 && o == 0)) {
        span.after = p;  // nothing to detach: the new bytes go in front of p
        return span;
    }
    // p holds address; the span runs to the first piece whose end reaches the range's end
    // (every piece before p ends at or before address, so that piece is p or one after it).
    uint64_t end = address + old_count;
    Piece* q = p;
    uint64_t q_start = start;
    if (old_count > 0) {
        q = index_reaching(slot, end, false, &q_start);
    }
    span.old_first = p;
    span.old_last = q;
    span.after = q->next;
    span.head_keep = o;
    span.tail_keep = q_start + q->length - end;
    span.tail_offset = q->offset + (end - q_start);
    return span;
}

// The copies to a target's end leave holes where their source has them (see copy_content):
// bytes past at, which a copy that failed may have left, would show through such a hole, so
// the target is cut at at first; afterwards it is lengthened to end over a hole at its end.
bool cut_target_at(FILE* target, uint64_t at) {
    struct stat st {};
    int fd = fileno(target);
    return fflush(target) == 0 && fstat(fd, &st) == 0 &&
           (static_cast<uint64_t>(st.st_size) <= at || ftruncate(fd, static_cast<off_t>(at)) == 0);
}

bool lengthen_target_to(FILE* target, uint64_t end) {
    struct stat st {};
    int fd = fileno(target);
    return fflush(target) == 0 && fstat(fd, &st) == 0 &&
           (static_cast<uint64_t>(st.st_size) >= end ||
            ftruncate(fd, static_cast<off_t>(end)) == 0);
}

// Copies the source's bytes to the insert file from insert_end on and flushes them.
ReplaceResult append_source(const ReplaceSource& source) {
    FileSlot* slot = store.current;
    FILE* insert = slot->insert_stream;
    uint64_t at = slot->insert_end;
    clearerr(insert);
    int ok = 1;
    if ((source.kind == SOURCE_STREAM || source.kind == SOURCE_CONTENT) &&
        (store.page_buffer == nullptr || store.page_capacity == 0)) {
        store.io_failed |= IO_READ_FAILED;  // no buffer to copy through
        return REPLACE_READ_FAILED;
    }
    switch (source.kind) {
        case SOURCE_STREAM:
            if (!cut_target_at(insert, at)) {
                store.io_failed |= IO_WRITE_FAILED;
                ok = 0;
                break;
            }
            ok = copy_with_buffer(source.stream, source.offset, insert, at, source.count,
                                  store.page_buffer, store.page_capacity, true) &&
                 lengthen_target_to(insert, at + source.count);
            break;
        case SOURCE_CONTENT:
            ok = copy_content(source.offset, source.count, insert, at);
            break;
        case SOURCE_POCKET:
            if (!cut_target_at(insert, at)) {
                store.io_failed |= IO_WRITE_FAILED;
                ok = 0;
                break;
            }
            ok = pocket_copy(source.offset, source.count, insert, at) &&
                 lengthen_target_to(insert, at + source.count);
            break;
        case SOURCE_ZEROS:
            // The zeros are a hole at the insert file's end: no disk and no time, whatever
            // their count (a file system without holes fills them in itself).
            ok = cut_target_at(insert, at) && lengthen_target_to(insert, at + source.count);
            if (!ok) {
                store.io_failed |= IO_WRITE_FAILED;
            }
            break;
        case SOURCE_MEMORY:
            ok = stream_write_at(insert, at, source.bytes, source.count);
            break;
        case SOURCE_NONE:
            break;
    }
    // The new bytes must be on disk before a piece refers to them.
    if (ok && (fflush(insert) != 0 || ferror(insert))) {
        ok = 0;
    }
    if (ok) {
        return REPLACE_DONE;
    }
    bool write_failed = (store.io_failed & IO_WRITE_FAILED) != 0 || ferror(insert);
    return write_failed ? REPLACE_WRITE_FAILED : REPLACE_READ_FAILED;
}

// The room the insert file needs for the source's bytes: what a copy keeping holes writes of
// them (none for zeros, which become a hole).
uint64_t source_room(const ReplaceSource& source) {
    switch (source.kind) {
        case SOURCE_STREAM:
            return stream_data_bytes(source.stream, source.offset, source.count);
        case SOURCE_CONTENT:
            return content_data_bytes(source.offset, source.count);
        case SOURCE_POCKET:
            return pocket_data_bytes(source.offset, source.count);
        case SOURCE_MEMORY:
            return source.count;
        case SOURCE_NONE:
        case SOURCE_ZEROS:
            break;
    }
    return 0;
}

bool source_valid(const ReplaceSource& source) {
    const FileSlot* slot = store.current;
    switch (source.kind) {
        case SOURCE_NONE:
            return source.count == 0;
        case SOURCE_STREAM:
            return source.stream != nullptr || source.count == 0;
        case SOURCE_CONTENT:
            return source.count <= slot->length && source.offset <= slot->length - source.count;
        case SOURCE_ZEROS:
            return true;
        case SOURCE_MEMORY:
            return source.bytes != nullptr || source.count == 0;
        case SOURCE_POCKET:
            return store.pocket_stream != nullptr && source.count <= store.pocket_length &&
                   source.offset <= store.pocket_length - source.count;
    }
    return false;
}

// An overwrite from memory that the page holds wholly is made in the page buffer.
bool fits_page(uint64_t address, uint64_t old_count, const ReplaceSource& source) {
    const FileSlot* slot = store.current;
    return source.kind == SOURCE_MEMORY && old_count > 0 && source.count == old_count &&
           old_count <= CHANGE_IN_PAGE_MAX && store.page_buffer != nullptr &&
           address >= slot->page_base && address - slot->page_base + old_count <= store.page_length;
}

// Frees the pieces first .. last (null first: none).
void free_span(Piece* first, const Piece* last) {
    while (first != nullptr) {
        Piece* next = first->next;
        bool was_last = first == last;
        free(first);
        if (was_last) {
            break;
        }
        first = next;
    }
}

Piece* make_piece(FILE* stream, uint64_t offset, uint64_t length) {
    Piece* p = new_piece();
    if (p != nullptr) {
        p->stream = stream;
        p->offset = offset;
        p->length = length;
    }
    return p;
}

// The one change of the list's content: swap_span, then the length and line count the new
// span gives, and the page window emptied (it no longer matches the content; the caller
// places it anew). Used by replace, undo and redo alike.
void swap_span_resizing(FileSlot* slot, Piece** link, Piece* old_first, Piece* old_last,
                        Piece* new_first, Piece* new_last, Piece* after, uint64_t new_length) {
    swap_span(slot, link, old_first, old_last, new_first, new_last, after);
    set_content_length(slot, new_length);
    slot->page_base = 0;
    store.page_length = 0;
    store.page_dirty = 0;
}

}  // namespace

void set_content_length(FileSlot* slot, uint64_t length) {
    slot->length = length;
    slot->line_count = length / 16 + 1;
}

ReplaceSource source_none() {
    return ReplaceSource{SOURCE_NONE, nullptr, 0, nullptr, 0};
}

ReplaceSource source_stream(FILE* stream, uint64_t offset, uint64_t count) {
    return ReplaceSource{SOURCE_STREAM, stream, offset, nullptr, count};
}

ReplaceSource source_content(uint64_t address, uint64_t count) {
    return ReplaceSource{SOURCE_CONTENT, nullptr, address, nullptr, count};
}

ReplaceSource source_zeros(uint64_t count) {
    return ReplaceSource{SOURCE_ZEROS, nullptr, 0, nullptr, count};
}

ReplaceSource source_memory(const uint8_t* bytes, uint64_t count) {
    return ReplaceSource{SOURCE_MEMORY, nullptr, 0, bytes, count};
}

ReplaceSource source_pocket(uint64_t offset, uint64_t count) {
    return ReplaceSource{SOURCE_POCKET, nullptr, offset, nullptr, count};
}

ReplaceResult store_replace(uint64_t address, uint64_t old_count, const ReplaceSource& source,
                            Change* record) {
    if (record != nullptr) {
        *record = Change{};
    }
    FileSlot* slot = store.current;
    uint64_t count = source.count;
    if (slot->pieces == nullptr || old_count > slot->length || address > slot->length - old_count ||
        !source_valid(source)) {
        return REPLACE_OUT_OF_RANGE;
    }
    // The result must stay a length a file can have (the sum is never formed past it).
    uint64_t kept = slot->length - old_count;
    if (count > FILE_LENGTH_MAX - kept) {
        return REPLACE_TOO_LARGE;
    }
    uint64_t new_length = kept + count;
    if (fits_page(address, old_count, source)) {
        if (aside_memory_full()) {
            // The disk took no write-back for a while and memory holds what it refused: a
            // page more could not be kept, so no more changes until a save or room.
            return REPLACE_NO_DISK_SPACE;
        }
        // fits_page: inside the page, at most CHANGE_IN_PAGE_MAX bytes.
        auto pos = static_cast<uint32_t>(address - slot->page_base);
        auto n = static_cast<uint32_t>(count);
        if (record != nullptr) {
            record->kind = CHANGE_IN_PAGE;
            record->address = address;
            record->old_count = old_count;
            record->new_count = count;
            memcpy(record->old_bytes, store.page_buffer + pos, n);
            memcpy(record->new_bytes, source.bytes, n);
        }
        memcpy(store.page_buffer + pos, source.bytes, n);
        mark_page_dirty(pos, n);
        slot->flags |= FLAG_MODIFIED;
        return REPLACE_DONE;
    }
    if (count > old_count) {
        // Room for the new bytes in the insert file (the save checks its own need).
        if (ensure_disk_space(source_room(source), SPACE_CHANGE) != SPACE_ENOUGH) {
            return REPLACE_NO_DISK_SPACE;
        }
    }
    if (store.page_dirty) {
        store.io_failed = 0;
        if (!transfer_page(TRANSFER_WRITE)) {
            return REPLACE_WRITE_BACK_FAILED;
        }
    }
    if (old_count == 0 && count == 0) {
        return REPLACE_DONE;  // nothing to change; the page was written back all the same
    }
    if (count > 0 && slot->insert_stream == nullptr) {
        return REPLACE_WRITE_FAILED;
    }

    // The new span, made before anything is copied: the kept head, the new bytes, the kept
    // tail; one empty piece when a deletion of everything would leave no list.
    Span span = find_span(address, old_count);
    Piece* parts[3] = {};
    int n = 0;
    bool ok = true;
    if (span.head_keep > 0) {
        parts[n] = make_piece(span.old_first->stream, span.old_first->offset, span.head_keep);
        ok = ok && parts[n++] != nullptr;
    }
    if (count > 0) {
        parts[n] = make_piece(slot->insert_stream, slot->insert_end, count);
        ok = ok && parts[n++] != nullptr;
    }
    if (span.tail_keep > 0) {
        parts[n] = make_piece(span.old_last->stream, span.tail_offset, span.tail_keep);
        ok = ok && parts[n++] != nullptr;
    }
    if (n == 0 && span.link == &slot->pieces && span.after == nullptr) {
        parts[n] = make_piece(slot->file_stream, 0, 0);
        ok = ok && parts[n++] != nullptr;
    }
    if (!ok) {
        for (Piece* p : parts) {
            free(p);
        }
        return REPLACE_NO_MEMORY;
    }

    if (count > 0) {
        ui_work_begins();
        store.io_failed = 0;
        ReplaceResult copied = append_source(source);
        if (copied != REPLACE_DONE) {
            for (Piece* p : parts) {
                free(p);
            }
            // The copy may have used the page buffer: the page is read again (it was clean).
            // A failed read marks the page unreadable and stays in io_failed beside the
            // copy's own failure, which is the result given.
            (void)transfer_page(TRANSFER_READ);
            ui_work_ends();
            return copied;
        }
    }

    // The swap.
    Piece* new_first = n > 0 ? parts[0] : nullptr;
    Piece* new_last = n > 0 ? parts[n - 1] : nullptr;
    for (int i = 0; i + 1 < n; ++i) {
        parts[i]->next = parts[i + 1];
    }
    swap_span_resizing(slot, span.link, span.old_first, span.old_last, new_first, new_last,
                       span.after, new_length);
    slot->insert_end += count;
    slot->flags |= FLAG_MODIFIED;

    if (record != nullptr) {
        record->kind = CHANGE_SPAN;
        record->address = address;
        record->old_count = old_count;
        record->new_count = count;
        record->link = span.link;
        record->old_first = span.old_first;
        record->old_last = span.old_last;
        record->new_first = new_first;
        record->new_last = new_last;
        record->after = span.after;
    } else {
        free_span(span.old_first, span.old_last);
    }
    if (count > 0) {
        ui_work_ends();
    }
    return REPLACE_DONE;
}

namespace {

// Links one of a record's spans in (first .. last, or none) in place of the other (unlinked_*)
// and gives the content the length it has with that span.
void link_span(const Change* record, Piece* first, Piece* last, Piece* unlinked_first,
               Piece* unlinked_last, uint64_t removed, uint64_t added) {
    FileSlot* slot = store.current;
    swap_span_resizing(slot, record->link, unlinked_first, unlinked_last, first, last,
                       record->after, slot->length - removed + added);
}

}  // namespace

bool take_back_change(Change* record) {
    if (record->kind != CHANGE_SPAN || record->taken_back) {
        return false;
    }
    link_span(record, record->old_first, record->old_last, record->new_first, record->new_last,
              record->new_count, record->old_count);
    record->taken_back = true;
    return true;
}

bool make_change_again(Change* record) {
    if (record->kind != CHANGE_SPAN || !record->taken_back) {
        return false;
    }
    link_span(record, record->new_first, record->new_last, record->old_first, record->old_last,
              record->old_count, record->new_count);
    record->taken_back = false;
    return true;
}

void free_change(Change* record) {
    if (record->kind == CHANGE_SPAN) {
        if (record->taken_back) {
            free_span(record->new_first, record->new_last);
        } else {
            free_span(record->old_first, record->old_last);
        }
    }
    *record = Change{};
}

bool copy_content(uint64_t start, uint64_t length, FILE* target, uint64_t target_offset) {
    clearerr(target);
    store.io_failed = 0;
    if (length > store.current->length || start > store.current->length - length ||
        store.page_buffer == nullptr || store.page_capacity == 0) {
        store.io_failed |= IO_READ_FAILED;
        return false;
    }
    if (!cut_target_at(target, target_offset)) {
        store.io_failed |= IO_WRITE_FAILED;
        return false;
    }
    uint64_t o = 0;
    Piece* p = find_piece(start, &o);
    uint64_t done = 0;
    for (; p != nullptr && done < length; p = p->next, o = 0) {
        uint64_t take = p->length - o;
        if (take > length - done) {
            take = length - done;
        }
        if (!copy_with_buffer(p->stream, p->offset + o, target, target_offset + done, take,
                              store.page_buffer, store.page_capacity, true)) {
            return false;
        }
        done += take;
    }
    if (done < length) {
        return false;  // the list is shorter than the range: nothing sound to copy
    }
    if (!lengthen_target_to(target, target_offset + length)) {
        store.io_failed |= IO_WRITE_FAILED;
        return false;
    }
    if (fflush(target) != 0 || ferror(target)) {
        return false;
    }
    return true;
}

// --- the application's side ---

void store_set_ui(const StoreUi* ui) {
    installed_ui = ui;
}

void ui_show_error(ErrorCode code) {
    if (installed_ui != nullptr && installed_ui->show_error != nullptr) {
        installed_ui->show_error(code);
    }
}

Answer ui_ask_disk_space(const char* name_part, bool with_bak_line) {
    if (installed_ui != nullptr && installed_ui->ask_disk_space != nullptr) {
        return installed_ui->ask_disk_space(name_part, with_bak_line);
    }
    return ANSWER_ESC;
}

void ui_report_changed() {
    if (installed_ui != nullptr && installed_ui->report_changed != nullptr) {
        installed_ui->report_changed();
    }
}

Answer ui_ask_read_only() {
    if (installed_ui != nullptr && installed_ui->ask_read_only != nullptr) {
        return installed_ui->ask_read_only();
    }
    return ANSWER_ESC;
}

Answer ui_ask_save_replaced() {
    if (installed_ui != nullptr && installed_ui->ask_save_replaced != nullptr) {
        return installed_ui->ask_save_replaced();
    }
    return ANSWER_ESC;
}

Answer ui_ask_save_changed() {
    if (installed_ui != nullptr && installed_ui->ask_save_changed != nullptr) {
        return installed_ui->ask_save_changed();
    }
    return ANSWER_ESC;
}

void ui_show_progress(StoreProgress what, const char* name) {
    if (installed_ui != nullptr && installed_ui->show_progress != nullptr) {
        installed_ui->show_progress(what, name);
    }
}

void ui_end_progress() {
    if (installed_ui != nullptr && installed_ui->end_progress != nullptr) {
        installed_ui->end_progress();
    }
}

void ui_work_begins() {
    if (installed_ui != nullptr && installed_ui->work_begins != nullptr) {
        installed_ui->work_begins();
    }
}

void ui_work_ends() {
    if (installed_ui != nullptr && installed_ui->work_ends != nullptr) {
        installed_ui->work_ends();
    }
}
