/*
 * Runs the editor's own commands against in-memory video and real files, then gives tests two
 * views of the outcome. Setup must come first, then one of the start methods, because the helpers
 * work on the global store and platform state. Keys go through a local switch into the view
 * commands, which change that state. Results are then read back either as cells of the video
 * buffer or as the bytes of the current slot, and compared with rows and contents computed
 * independently of the editor.
 */
#include "view_support.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/app.h"
#include "blocks/blocks.h"
#include "platform/platform.h"
#include "view/view.h"
#include "winlib/window.h"

void ViewTest::SetUp() {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd = cwd;
    char templ[] = "/tmp/kiv-view-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    platform_reset();
    platform.backend = PLATFORM_MEMORY;
    kiv_reset_all();
    // The 64-bit operand is needed: 1 << 40 (1 TiB) does not fit a 32-bit int.
    platform.fake_disk_free = int64_t{1} << 40;
}

void ViewTest::TearDown() {
    // Reset comes before the directory is left and deleted. The error_code overload below keeps a
    // failed removal from throwing.
    kiv_reset_all();
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void ViewTest::start_bare() {
    ASSERT_EQ(alloc_page_buffer(), 0);
    store.current_slot = 0;
    select_current_slot();
}

bool ViewTest::start_with(const Bytes& content, uint16_t capacity) {
    FILE* f = fopen("data.bin", "wb");
    if (f == nullptr) {
        return false;
    }
    // Empty content skips fwrite and leaves a file of zero length, so the empty case is loaded
    // like the others.
    if (!content.empty() && fwrite(content.data(), 1, content.size(), f) != content.size()) {
        fclose(f);
        return false;
    }
    fclose(f);
    display_init();
    resume_screen(false);
    cursor_hide();
    setup_screen();
    snprintf(app.name_buffer, sizeof app.name_buffer, "%s", "data.bin");
    FILE* source = open_by_name(app.name_buffer, "rb");
    if (source == nullptr) {
        return false;
    }
    // The slot does not hold source yet, so a failure here has to close it.
    if (alloc_page_buffer() != 0 || create_pocket_file() != 1) {
        fclose(source);
        return false;
    }
    // The buffer is allocated once for the run; only capacity bytes of it are used.
    store.page_capacity = capacity;
    store.current_slot = 0;
    select_current_slot();
    // Copies the full size of the slot's name array, so name_buffer must be at least that large.
    memcpy(store.current->name, app.name_buffer, sizeof store.current->name);
    store.current->source = source;
    if (load_file() != 1) {
        return false;
    }
    reset_view();
    show_loaded_file();
    show_cursor();
    return true;
}

Bytes pattern(size_t n, uint32_t seed) {
    Bytes bytes(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of a generator modulo 2^32 repeat after short
        // periods. The same seed gives the same bytes, and a shorter pattern is a prefix of a
        // longer one.
        bytes[i] = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

std::string reference_row(const Bytes& content, uint32_t line, bool hex_numbering) {
    uint64_t first = uint64_t{line} * 16;
    if (first > content.size()) {
        return std::string(80, ' ');
    }
    char text[32];
    if (hex_numbering) {
        snprintf(text, sizeof text, "  %07llX", static_cast<unsigned long long>(first));
    } else {
        snprintf(text, sizeof text, "  %07llu", static_cast<unsigned long long>(first));
    }
    std::string row = text;
    row.resize(12, ' ');
    std::string chars;
    for (uint64_t a = first; a < first + 16; ++a) {
        if (a == content.size()) {
            row += '\x03';
            chars += '\x03';
            break;
        }
        uint8_t b = content[a];
        snprintf(text, sizeof text, "%02X ", b);
        row += text;
        chars += b == 0 ? ' ' : (b >= 7 && b <= 10) ? '\x01' : static_cast<char>(b);
    }
    // Twelve address columns and 16 times 3 for the hex field make 60; padding to 62 fixes where
    // the characters start, even in a short row.
    row.resize(62, ' ');
    row += chars;
    row.resize(80, ' ');
    return row;
}

std::string screen_row(int r) {
    std::string s;
    for (int c = 0; c < VIDEO_COLS; ++c) {
        // Each cell is two bytes, character first and attribute second, hence the factor 2.
        s += static_cast<char>(platform.video[(r * VIDEO_COLS + c) * 2]);
    }
    return s;
}

uint8_t screen_attr(int row, int col) {
    return platform.video[(row * VIDEO_COLS + col) * 2 + 1];
}

namespace {

// Performs one key of the table with a file loaded; returns false for a refused key (beep,
// no refresh).
bool dispatch(KeyCode key) {
    FileSlot* s = store.current;
    uint32_t a = cursor_address();
    bool at_end = a == s->length;
    switch (key) {
        case KEY_CTRL_HOME:
            file_start();
            return true;
        case KEY_CTRL_END:
            file_end();
            return true;
        case KEY_PGDN:
            page_down();
            return true;
        case KEY_PGUP:
            page_up();
            return true;
        case KEY_END:
            screen_end();
            return true;
        case KEY_HOME:
            screen_home();
            return true;
        case KEY_DOWN:
            // At the end the move is skipped but true is still returned, so the cursor is
            // refreshed without a beep.
            if (!at_end) {
                move_down(false);
            }
            return true;
        case KEY_RIGHT:
            if (!at_end) {
                move_right();
            }
            return true;
        case KEY_LEFT:
            // Only the high digit of address 0 has nothing to its left; from its low digit the
            // move still happens.
            if (!(a == 0 && (s->flags & FLAG_HIGH_NIBBLE))) {
                move_left();
            }
            return true;
        case KEY_UP:
            if (a != 0) {
                move_up(false);
            }
            return true;
        case KEY_F2:
            switch_field();
            return true;
        case KEY_F3: {
            // A nonzero result is a key still to be carried out, so it goes through the same
            // switch with its own end-of-file checks.
            KeyCode next = toggle_block_mark();
            if (next != 0) {
                return dispatch(next);
            }
            return true;
        }
        case KEY_ALT_G:
            go_to_address();
            return true;
        case KEY_CTRL_N:
            toggle_numbering();
            return true;
        case KEY_CTRL_R:
            toggle_insert_mode();
            return true;
        default:
            if (at_end) {
                beep();
                return false;
            }
            type_key(key);
            return true;
    }
}

}  // namespace

void press(KeyCode key) {
    if (dispatch(key)) {
        show_cursor();
    }
}

void push_text(const std::string& text) {
    // Reading as unsigned char keeps CP866 bytes from 0x80 up as 128 to 255 instead of negative
    // key codes.
    for (unsigned char ch : text) {
        platform_push_key(static_cast<int16_t>(ch));
    }
}

Bytes logical_content() {
    Bytes out;
    for (const Piece* p = store.current->pieces; p != nullptr; p = p->next) {
        // pread goes to the descriptor and bypasses stdio, so buffered writes must be flushed
        // first. It also leaves the stream's file position alone.
        fflush(p->stream);
        size_t at = out.size();
        out.resize(at + p->length);
        if (p->length != 0) {
            ssize_t got = pread(fileno(p->stream), out.data() + at, p->length, p->offset);
            EXPECT_EQ(got, static_cast<ssize_t>(p->length));
        }
    }
    if (store.page_dirty) {
        for (uint32_t i = 0; i < store.page_length; ++i) {
            // Page byte i belongs at page_base + i: with base 0x600, i = 0x100 replaces the byte
            // at 0x700. The check means the page can replace bytes but never lengthen the result.
            if (store.current->page_base + i < out.size()) {
                out[store.current->page_base + i] = store.page_buffer[i];
            }
        }
    }
    return out;
}
