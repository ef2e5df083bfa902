// What the store's files share among themselves and nobody else calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "store/store.h"

// What the steps of loading and saving give when nothing went wrong; otherwise they give the
// show_error code (ERR_NO_MEMORY is 0, so success cannot be 0).
constexpr int STORE_NO_ERROR = -1;

// A zeroed piece from the heap, or null when none can be had; the caller fills it.
Piece* new_piece();
// Frees the current slot's whole list.
void free_pieces();
// Forgets the lookup hint: called by everything that links, unlinks or resizes pieces.
void pieces_changed();

// The installed StoreUi's members, or their silent defaults (a question answers ANSWER_ESC).
void ui_show_error(int code);
int ui_ask_disk_space(const char* name_part, bool with_bak_line);
void ui_report_no_copy();
int ui_ask_read_only();
void ui_show_progress(StoreProgress what, const char* name);
void ui_end_progress();
void ui_work_begins();
void ui_work_ends();

// copy_range through a buffer of the caller's (buffer_size bytes, at least 1).
int copy_with_buffer(FILE* source, uint64_t source_offset, FILE* target, uint64_t target_offset,
                     uint64_t count, uint8_t* buffer, size_t buffer_size);
// write_pieces through a buffer of the caller's; the page buffer is left alone.
int write_pieces_with_buffer(FILE* target, uint8_t* buffer, size_t buffer_size);
// Frees one list of pieces and empties its head.
void free_piece_list(Piece** head);
// Flushes a stream to the disk (stdio buffer, then fsync); returns 1 on success and sets
// IO_WRITE_FAILED otherwise.
int stream_sync(FILE* stream);
// 1 when the list is the single piece [work_stream, 0, length] of the current slot.
bool pieces_untouched();

// Creates path + suffix (a number added when that exists) exclusively, shortened as
// derived_name does; the name used goes to out (PATH_MAX bytes). The descriptor, or -1.
int create_beside(const char* path, const char* suffix, mode_t mode, char* out);

// The file a save replaces: name, or the file a symbolic link under name leads to
// (out: PATH_MAX bytes).
void save_target_path(const char* name, char* out);
// The backup path of a file (out: PATH_MAX bytes) and its name part (NAME_MAX_LEN + 1).
void backup_path_of(const char* path, char* out, char* name_part);

// Result of the safe save: STORE_NO_ERROR, or the show_error code of what went wrong.
// make_backup: move the old file to its ".bak" name before the new one takes its place.
int save_slot_content(FileSlot* slot, bool make_backup);
