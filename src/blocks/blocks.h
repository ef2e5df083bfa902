// Block operations: marking, copying, inserting an empty block, deleting into the pocket and
// inserting from it, writing a block to a file and reading a file in.
#pragma once

#include <cstdint>
#include <cstdio>

#include "store/store.h"
#include "winlib/keys.h"

constexpr uint8_t ATTR_STATUS = 28;        // status line, block not fixed
constexpr uint8_t ATTR_STATUS_FIXED = 35;  // status line, block fixed

// --- marking ---
KeyCode toggle_block_mark();
KeyCode prompt_block_length(int32_t* length);
void track_block_movement(uint64_t distance, uint8_t toward_start);
// The single-byte Right and Left inside a line while marking; return false when the move
// was refused (Right on the file's last byte while the block grows forward: it beeped).
bool block_step_right();
void block_step_left();
// Rewrites the whole status line: the block's start and length (at their full width), the
// labels, and the pocket field beside them.
void show_block_status();
// Brings the current block within the file's length (cuts it back, or clears it) and fixes a
// marking whose moving end is no longer under the cursor. Returns true when it changed the
// block: news, not a failure, which most callers have no use for (so not [[nodiscard]]).
bool clamp_block();

// Brings the block within the file and tells whether a fixed block of at least one byte is
// there; otherwise shows the block status and beeps (the commands that need one stop).
bool fixed_block_ready();

// --- copying and empty blocks ---
void copy_block();
void insert_empty_block();

// --- deleting and the pocket ---
// "Удалить блок ?": ANSWER_YES, ANSWER_NO or ANSWER_ESC.
[[nodiscard]] Answer confirm_delete_block();
void delete_block();
// "Удалено:" over " Блок:  "; called right after show_block_status, which has drawn the
// pocket field beside the deleted block's numbers.
void show_pocket_preview();
struct StatusLayout;  // view/widths.h
// The pocket field at the layout's columns: "<", the preview of the pocket's bytes in the
// room left, ">", and blanks to the line's end. Reads the pocket, not the page buffer.
void draw_pocket_field(const StatusLayout& layout);
void insert_pocket();
// The placing check for cursor address c: beeps and returns false on the end-of-file position
// in replace mode (nothing to overwrite there); returns true to go on.
[[nodiscard]] bool placing_check_eof(uint64_t c);
// Places the source's bytes at cursor address c through history_replace: inserted in insert
// mode, over as many bytes in replace mode (the caller has cut the count to the end of the
// file). On success the page is placed, the new bytes become the fixed block and the screen
// is drawn; on failure the error is shown (report_replace_failure). Returns true on success.
[[nodiscard]] bool place_bytes(uint64_t c, const ReplaceSource& source);
// Shows what a failed store_replace gives (an error box, or the beep for no memory), clears
// the failure bits and places the page again where a copy may have borrowed it.
void report_replace_failure(ReplaceResult result);
// Copies the fixed block's bytes to target from target_offset on (copy_content); true when
// every byte was copied.
[[nodiscard]] bool copy_block_bytes(FILE* target, uint64_t target_offset);

// Shows the error box for a copy to target that failed: a write error when the store saw one
// or the target's stream carries one, otherwise a read error. Clears the store's failure bits
// and the streams' error indicators.
void report_copy_failure(FILE* target);
// Writes the page buffer back to the pieces when page_dirty is set. Returns true, or false when
// the write failed (the error was shown; the page still holds the typed bytes).
[[nodiscard]] bool write_back_page();

// --- block files ---
void write_block_to_file();
void read_block_from_file();
