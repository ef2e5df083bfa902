// A started editor for the search and decimal tests: the memory backend, a fresh temporary
// directory as the current directory, the screen set up and one file loaded into slot 0 as
// the start-up does it. Header only, so that both test binaries can use it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/platform.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"
#include "winlib/window.h"

using Bytes = std::vector<uint8_t>;

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        char templ[] = "/tmp/kiv-editor-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        platform_reset();
        platform.backend = PLATFORM_MEMORY;
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
    }

    void TearDown() override {
        kiv_reset_all();   // closes the file without saving and removes the pocket
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Writes content to data.bin and loads it into slot 0, using capacity bytes of the page
    // buffer. Returns false when the load failed.
    bool start_with(const Bytes& content, uint16_t capacity = PAGE_CAPACITY_MAX) {
        FILE* f = fopen("data.bin", "wb");
        if (f == nullptr) {
            return false;
        }
        bool written = content.empty() || fwrite(content.data(), 1, content.size(), f) ==
                                              content.size();
        if (fclose(f) != 0 || !written) {
            return false;
        }
        display_init();
        resume_screen(false);
        cursor_hide();
        setup_screen();
        snprintf(app.name_buffer, sizeof app.name_buffer, "%s", "data.bin");
        FILE* source = open_by_name(app.name_buffer, "rb");
        if (source == nullptr) {
            return false;
        }
        if (alloc_page_buffer() != 0 || create_pocket_file() != 1) {
            fclose(source);
            return false;
        }
        store.page_capacity = capacity;   // the buffer is at least this large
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

    std::string dir;
    std::string old_cwd;
};

// The current file's logical content: its pieces, with a dirty page laid over them.
inline Bytes logical_content() {
    Bytes out;
    for (const Piece* p = store.current->pieces; p != nullptr; p = p->next) {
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
            if (store.current->page_base + i < out.size()) {
                out[store.current->page_base + i] = store.page_buffer[i];
            }
        }
    }
    return out;
}

// Queues a text, one key per byte (CP866 bytes as they are), or single key codes.
inline void push_text(const std::string& text) {
    for (unsigned char ch : text) {
        platform_push_key(static_cast<int16_t>(ch));
    }
}
inline void push_keys(std::initializer_list<int> keys) {
    for (int k : keys) {
        platform_push_key(static_cast<int16_t>(k));
    }
}

// Characters of screen row r from column col on, count of them, as CP866 bytes.
inline std::string screen_text(int r, int col = 0, int count = VIDEO_COLS - 0) {
    std::string s;
    for (int c = col; c < col + count && c < VIDEO_COLS; ++c) {
        s += static_cast<char>(platform.video[(r * VIDEO_COLS + c) * 2]);
    }
    return s;
}

inline uint8_t screen_attr(int row, int col) {
    return platform.video[(row * VIDEO_COLS + col) * 2 + 1];
}

// Puts the cursor on address a with its line on row 9 where possible and the page placed
// around it, as a jump does.
inline void move_cursor_to(uint32_t a) {
    FileSlot* s = store.current;
    if (store.page_dirty) {
        transfer_page(TRANSFER_WRITE);
    }
    place_cursor_at(a);
    s->cursor_col = static_cast<uint16_t>(a & 15);
    place_page(PLACE_FORWARD);
    draw_page();
    show_cursor();
}

// Divides the piece holding address a there, so that a piece boundary lies at a; the
// content does not change.
inline void split_pieces_at(uint32_t a) {
    Piece* first = nullptr;
    Piece* second = nullptr;
    ASSERT_EQ(split_at(a, &first, &second), 2);
    first->next = second;
}
