// The whole editor started for a test: the memory backend, a fresh temporary directory as the
// current directory, the screen set up and a file loaded into slot 0 as the start-up does it;
// helpers that read the file's logical content back and put the cursor and the block where a
// test needs them. Only for the test binaries that link the whole editor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/app.h"
#include "common/scratch.h"
#include "common/screen.h"
#include "platform/platform.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

class EditorTest : public ScratchTest {
   protected:
    void SetUp() override;
    // Closes the file without saving and removes the pocket while the directory is current.
    void TearDown() override;

    // Writes content to name and loads it into slot 0, using capacity bytes of the page
    // buffer (the smallest page by default, so that a few kilobytes cross page edges).
    // Returns false when the load failed.
    bool start_with(const Bytes& content, uint16_t capacity = PAGE_CAPACITY_MIN,
                    const char* name = "data.bin");
    // The same for a file that is there already.
    bool start_with_file(const char* name, uint16_t capacity = PAGE_CAPACITY_MIN);
    // Only what the formatting and the page placement need: the page buffer, slot 0 current.
    void start_bare();
    // The start-up without a file: the screen, the page buffer, the pocket, slot 0 current.
    void start_screen();
    // After start_screen: writes content to name and loads it into the current slot under
    // its full path. Returns false when the load failed.
    bool load(const char* name, const std::string& content);
};

// The current file's logical content: its pieces, with a dirty page laid over them. Changes
// nothing in the editor.
Bytes logical_content();
// The pocket's bytes, read where its parts lie; empty (and a test failure) when they cannot
// be read.
Bytes pocket_content();
// Number of pieces of the current list.
int piece_count();
// Divides the piece holding address a (0 < a < length) there, so that a piece boundary lies
// at a; the content does not change.
void split_pieces_at(uint64_t a);

// Puts the cursor on address a, its line on row 9 where it can be, and the page around it,
// as a jump does (a changed page is written back first).
void move_cursor_to(uint64_t a);
// Makes [start, start + length) the fixed block; set_fixed_block also shows it on the
// status row, fix_block leaves the screen alone.
void fix_block(uint64_t start, uint64_t length);
void set_fixed_block(uint64_t start, uint64_t length);
// The insert or the replace mode.
void set_insert_mode(bool insert);
// The physical attribute a logical one gives in the current colour set.
uint8_t physical(uint8_t logical);
