// The undo history of the open file: every change made through history_replace is kept as
// an entry, so that Ctrl-Z can take it back and Ctrl-Y make it again, for as long as the file
// stays open (close_file clears it).
//
// Data model
//   entries[0 .. count) are the changes in the order they were made; the first position of
//   them are made, the rest were taken back (the redo entries). An entry that starts a step
//   carries HISTORY_STEP_START: a step is that entry and the ones after it up to the next
//   start (one change, or a group of them). Undo and redo move position by whole steps.
//   An entry made in the page (a typed byte, a decimal value: CHANGE_IN_PAGE) keeps its
//   address and its old and new bytes, at most CHANGE_IN_PAGE_MAX of each, inline. Any other
//   entry owns a Change record of store_replace (CHANGE_SPAN): the detached span of pieces it
//   names is the old content, whose bytes stay in their files on disk.
// Invariants
//   position <= count <= capacity; entries[0] starts a step when count > 0;
//   the pieces of the list are the ones entries[0 .. position) left in it, every later entry
//   taken back (take_back_change), so that each can be taken back or made again in turn.
//   saved is the position whose content is the file on disk: 0 when the first change found
//   the file unmodified, the position of the latest save (history_mark_saved), -1 when the
//   content had been changed by other means before (a recovered content) or that position's
//   steps were dropped.
//   FLAG_MODIFIED of the slot is set exactly when position != saved after every call here.
// Cost
//   One entry is sizeof(HistoryEntry) bytes (40 on x86-64), whatever the size of the change;
//   a change of pieces adds its Change record. Taking a step back or making it again relinks
//   one span per change, or rewrites at most CHANGE_IN_PAGE_MAX bytes in the page: no byte of
//   the file is copied.
#pragma once

#include <cstdint>

#include "store/store.h"

// HistoryEntry::flags bits.
constexpr uint8_t HISTORY_STEP_START = 0x01;  // the entry begins a step
constexpr uint8_t HISTORY_DIGIT_OPEN = 0x02;  // the first hex digit of a byte: the second
                                              // joins this entry

struct HistoryEntry {
    uint64_t address;                       // CHANGE_IN_PAGE: first byte changed
    uint8_t kind;                           // CHANGE_IN_PAGE or CHANGE_SPAN
    uint8_t count;                          // CHANGE_IN_PAGE: bytes changed (1..8)
    uint8_t flags;                          // HISTORY_*
    uint8_t old_bytes[CHANGE_IN_PAGE_MAX];  // CHANGE_IN_PAGE: the bytes before ...
    uint8_t new_bytes[CHANGE_IN_PAGE_MAX];  // ... and after the change
    Change* change;                         // CHANGE_SPAN: the record (owned); else null
};

struct HistoryState {
    HistoryEntry* entries;  // capacity entries from the heap; null while none was needed
    uint32_t capacity;
    uint32_t count;        // entries kept
    uint32_t position;     // entries made; the rest are taken back
    int64_t saved;         // the position of the file on disk; -1 when none is
    uint32_t group_depth;  // history_begin_group calls not yet ended
    bool group_started;    // the open group has made its first entry
    Change* spare;         // a record kept ready, so that a change never waits on malloc
};
extern HistoryState history;

// How a change joins the history.
enum HistoryJoin : uint8_t {
    HISTORY_STEP = 0,          // a step of its own (or part of the open group)
    HISTORY_FIRST_DIGIT = 1,   // a byte's first hex digit: a step the second digit may join
    HISTORY_SECOND_DIGIT = 2,  // a byte's second digit: joins the step of the first digit
                               // when that is the latest step and nothing came between
};

enum HistoryResult : uint8_t {
    HISTORY_NOTHING = 0,  // nothing to take back (or to make again): nothing was done
    HISTORY_DONE = 1,     // the whole step was taken back (made again)
    HISTORY_FAILED = 2,   // the page could not be written back or read: the step stopped at
                          // a change edge (position tells where); io_failed tells which
};

// store_replace with the change kept in the history. Before anything changes it makes room
// for the entry (REPLACE_NO_MEMORY when there is none: nothing changed). On REPLACE_DONE the
// redo entries are dropped (their records freed) and the change becomes the latest entry;
// a change that left every byte as it was (an overwrite with the same bytes, or nothing)
// makes no entry and keeps the redo entries. Other results are store_replace's, with the
// history as it was. FLAG_MODIFIED follows the history's position afterwards.
[[nodiscard]] ReplaceResult history_replace(uint64_t address, uint64_t old_count,
                                            const ReplaceSource& source, HistoryJoin join);

// Every change made between these two calls is one step: one Ctrl-Z takes them all back.
// Groups may nest (the outermost pair counts); a group without a change makes no step.
void history_begin_group();
void history_end_group();

// Whether a step can be taken back / made again.
[[nodiscard]] bool history_can_undo();
[[nodiscard]] bool history_can_redo();
// The address of the first change of the step that the next undo (redo) concerns: where the
// cursor goes. 0 when there is none.
uint64_t history_undo_address();
uint64_t history_redo_address();

// Takes the latest step back / makes the latest step taken back again, change by change in
// the right order (a dirty page is written back before a span is relinked; a change made in
// the page is made in it again, reading the page there first when it does not hold it). On
// HISTORY_DONE *address is the step's first address (history_undo_address before the call).
// The page window may be empty afterwards: the caller places the page.
[[nodiscard]] HistoryResult history_undo(uint64_t* address);
[[nodiscard]] HistoryResult history_redo(uint64_t* address);

// Frees every entry (each record's detached span with free_change) and empties the history;
// position 0 becomes the saved one. close_file calls it before the slot's pieces go.
void history_clear();
// The content at the present position is now the file on disk (a save that keeps the file
// open): that position becomes the saved one, FLAG_MODIFIED is cleared, and the latest entry's
// first digit no longer takes a second one (which would change the saved content unseen).
void history_mark_saved();
