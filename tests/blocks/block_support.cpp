/*
 * Runs the editor in-process against a video buffer in memory: SetUp enters a scratch directory
 * and resets the global state, start_with opens and draws a file, and the other helpers then drive
 * or inspect the result. They share the globals store, platform, app, view and winlib, so helpers
 * that follow store.current need a successful start_with first. Keys are queued in the platform,
 * so a test pushes them before the call that consumes them.
 */
#include "block_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/app.h"
#include "blocks/blocks.h"
#include "platform/platform.h"
#include "view/view.h"
#include "winlib/window.h"

void BlockTest::SetUp() {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd = cwd;
    char templ[] = "/tmp/kiv-blocks-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    platform_reset();
    platform.backend = PLATFORM_MEMORY;
    kiv_reset_all();
    // Set last, so that neither reset above can overwrite it; 1 << 40 bytes is 1 TiB.
    platform.fake_disk_free = int64_t{1} << 40;
}

void BlockTest::TearDown() {
    // Closes the file without saving and removes the pocket, while the directory is current.
    kiv_reset_all();
    // Leaves the scratch directory before it is deleted; the error_code overload below reports a
    // failed removal without throwing.
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

bool BlockTest::start_with(const Bytes& content, uint16_t capacity, const char* name) {
    if (!write_file(name, content)) {
        return false;
    }
    display_init();
    resume_screen(false);
    cursor_hide();
    setup_screen();
    snprintf(app.name_buffer, sizeof app.name_buffer, "%s", name);
    FILE* source = open_by_name(app.name_buffer, "rb");
    if (source == nullptr) {
        return false;
    }
    if (alloc_page_buffer() != 0 || create_pocket_file() != 1) {
        // The slot does not hold the stream yet, so it is closed here; once stored in source it
        // belongs to the slot.
        fclose(source);
        return false;
    }
    // The buffer is allocated once for the run, at least this large: use only capacity bytes.
    store.page_capacity = capacity;
    store.current_slot = 0;
    select_current_slot();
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

Bytes pattern(size_t n, uint8_t salt) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps the low byte: salt 0 gives 3, 10, 17, and salt 1 gives 34, 41, 48. The
        // values repeat after 256 bytes.
        b[i] = static_cast<uint8_t>(i * 7 + 3 + salt * 31);
    }
    return b;
}

bool write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and a failed final
    // flush also counts as failure.
    return fclose(f) == 0 && ok;
}

Bytes read_file(const std::string& path) {
    Bytes out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    fclose(f);
    return out;
}

bool file_exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

Bytes logical_content() {
    Bytes out;
    for (const Piece* p = store.current->pieces; p != nullptr; p = p->next) {
        // pread bypasses the stdio buffer, so pending writes are flushed first; it also leaves the
        // descriptor's file position alone.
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
            // Page bytes beyond the summed piece lengths are dropped, so the result keeps the
            // length the pieces give.
            if (store.current->page_base + i < out.size()) {
                out[store.current->page_base + i] = store.page_buffer[i];
            }
        }
    }
    return out;
}

void push_text(const std::string& text) {
    // unsigned char keeps bytes from 0x80 up positive: 0x84 is queued as 132, not -124.
    for (unsigned char ch : text) {
        platform_push_key(static_cast<int16_t>(ch));
    }
}

void push_keys(std::initializer_list<int> keys) {
    for (int k : keys) {
        platform_push_key(static_cast<int16_t>(k));
    }
}

std::string screen_row(int r) {
    std::string s;
    for (int c = 0; c < VIDEO_COLS; ++c) {
        // A cell is two bytes, character then attribute: with 80 columns, row 1, column 2 has its
        // character at 164 and its attribute at 165.
        s += static_cast<char>(platform.video[(r * VIDEO_COLS + c) * 2]);
    }
    return s;
}

uint8_t screen_attr(int row, int col) {
    return platform.video[(row * VIDEO_COLS + col) * 2 + 1];
}

uint8_t physical(uint8_t logical) {
    return winlib.attr_table[logical];
}

void move_cursor_to(uint32_t a) {
    FileSlot* s = store.current;
    if (store.page_dirty) {
        // Pending edits go out while the page still lies at its old place, before place_page moves
        // it.
        transfer_page(TRANSFER_WRITE);
    }
    uint32_t line = a >> 4;
    uint32_t top = line >= 9 ? line - 9 : 0;
    uint32_t top_max = s->line_count > SCREEN_LINES ? s->line_count - SCREEN_LINES : 0;
    if (top > top_max) {
        top = top_max;
    }
    s->top_line = top;
    s->cursor_row = static_cast<uint16_t>(line - top);
    s->cursor_col = static_cast<uint16_t>(a & 15);
    s->flags |= FLAG_HIGH_NIBBLE;
    place_page(PLACE_FORWARD);
    draw_page();
    show_cursor();
}

void set_fixed_block(uint32_t start, uint32_t length) {
    BlockState* b = store.current_block;
    b->start = start;
    b->length = length;
    b->phase = BLOCK_FIXED;
    b->direction = BLOCK_FORWARD;
    show_block_status();
}

void set_insert_mode(bool insert) {
    // The mode can only be toggled, so it is compared first; asking for the mode already set does
    // nothing.
    if ((view.insert_mode != 0) != insert) {
        toggle_insert_mode();
    }
}

void split_pieces_at(uint32_t a) {
    Piece* first = nullptr;
    Piece* second = nullptr;
    // A failed ASSERT leaves only this function; the calling test goes on unless it checks for the
    // failure.
    ASSERT_EQ(split_at(a, &first, &second), 2);
}

int piece_count() {
    int n = 0;
    for (const Piece* p = store.current->pieces; p != nullptr; p = p->next) {
        ++n;
    }
    return n;
}
