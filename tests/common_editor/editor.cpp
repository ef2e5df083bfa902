/*
 * Brings the editor up inside the test process and reaches into its global state. SetUp resets
 * everything on the memory backend; one of the start methods then prepares the page buffer and
 * slot 0, and finish_load() reads the slot's source and draws it. The free helpers work on the
 * current slot, so they need one of those starts first. Reading the content back goes through the
 * pieces and the page buffer and not through the screen.
 */
#include "common_editor/editor.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "blocks/blocks.h"

namespace {

// The screen as the start-up sets it up.
void start_display() {
    display_init();
    resume_screen(false);
    cursor_hide();
    setup_screen();
}

void select_first_slot() {
    store.current_slot = 0;
    select_current_slot();
}

// Reads the current slot's source and shows it as the start-up does.
bool finish_load() {
    // The null test comes first, so a source that could not be opened never reaches load_file().
    if (store.current->source == nullptr || !load_file()) {
        return false;
    }
    reset_view();
    show_loaded_file();
    show_cursor();
    return true;
}

}  // namespace

void EditorTest::SetUp() {
    ScratchTest::SetUp();
    // A fatal failure in the base SetUp returns only from that method, so it has to be looked for
    // here.
    if (HasFatalFailure()) {
        return;
    }
    platform_reset();
    platform.backend = PLATFORM_MEMORY;
    kiv_reset_all();
    platform.fake_disk_free = int64_t{1} << 40;
}

void EditorTest::TearDown() {
    kiv_reset_all();
    ScratchTest::TearDown();
}

bool EditorTest::start_with(const Bytes& content, uint16_t capacity, const char* name) {
    return write_file(name, content) && start_with_file(name, capacity);
}

bool EditorTest::start_with_file(const char* name, uint16_t capacity) {
    start_display();
    snprintf(app.name_buffer, sizeof app.name_buffer, "%s", name);
    FILE* source = open_by_name(app.name_buffer, "rb");
    if (source == nullptr) {
        return false;
    }
    if (!alloc_page_buffer() || !create_pocket_file()) {
        // Until the slot takes the stream over further down, this method must close it on each
        // failing way out.
        fclose(source);
        return false;
    }
    // The buffer is allocated once for the run, at least this large: use only capacity bytes.
    store.page_capacity = capacity;
    select_first_slot();
    memcpy(store.current->name, app.name_buffer, sizeof store.current->name);
    store.current->source = source;
    return finish_load();
}

void EditorTest::start_bare() {
    ASSERT_TRUE(alloc_page_buffer());
    select_first_slot();
}

void EditorTest::start_screen() {
    start_display();
    ASSERT_TRUE(alloc_page_buffer());
    ASSERT_TRUE(create_pocket_file());
    select_first_slot();
}

bool EditorTest::load(const char* name, const std::string& content) {
    if (!write_text_file(name, content)) {
        return false;
    }
    FileSlot* slot = store.current;
    snprintf(slot->name, sizeof slot->name, "%s/%s", dir.c_str(), name);
    // A failed open leaves null here, which finish_load() turns into false.
    slot->source = fopen(slot->name, "rb");
    return finish_load();
}

Bytes pocket_content() {
    Bytes out(store.pocket_length);
    EXPECT_TRUE(pocket_parts_hold_length());
    bool ok = pocket_read(0, out.data(), out.size());
    EXPECT_TRUE(ok) << "the pocket cannot be read";
    return ok ? out : Bytes();
}

Bytes logical_content() {
    Bytes out;
    for (const Piece* p = store.current->pieces; p != nullptr; p = p->next) {
        // Bytes still buffered in the stream are pushed out to its file before the piece is read.
        fflush(p->stream);
        size_t at = out.size();
        out.resize(at + p->length);
        if (p->length != 0) {
            EXPECT_TRUE(read_piece_bytes(p->stream, p->offset, out.data() + at, p->length));
        }
    }
    // Typed bytes may be only in the page buffer. With page_base 2048, buffer byte 5 replaces
    // out[2053]; bytes past the end of the pieces are ignored.
    if (store.page_dirty) {
        for (uint64_t i = 0; i < store.page_length; ++i) {
            if (store.current->page_base + i < out.size()) {
                out[store.current->page_base + i] = store.page_buffer[i];
            }
        }
    }
    return out;
}

int piece_count() {
    int n = 0;
    for (const Piece* p = store.current->pieces; p != nullptr; p = p->next) {
        ++n;
    }
    return n;
}

void split_pieces_at(uint64_t a) {
    // The tail from a on replaced by a copy of itself: one new piece that starts at a. The
    // flags and the page window stay as they were.
    FileSlot* s = store.current;
    // a must lie strictly inside, so that both sides of the new boundary hold at least one byte.
    ASSERT_GT(a, 0u);
    ASSERT_LT(a, s->length);
    uint8_t flags = s->flags;
    uint64_t base = s->page_base;
    uint16_t length = store.page_length;
    uint64_t tail = s->length - a;
    ASSERT_EQ(store_replace(a, tail, source_content(a, tail), nullptr), REPLACE_DONE);
    // The window is put back before the page is read again, so the buffer holds the same addresses
    // as before the split.
    s->flags = flags;
    s->page_base = base;
    store.page_length = length;
    ASSERT_TRUE(transfer_page(TRANSFER_READ));
}

void move_cursor_to(uint64_t a) {
    // The changed page is written while the window still covers its old place; moving first would
    // lose the typed bytes or put them elsewhere.
    if (store.page_dirty) {
        ASSERT_TRUE(transfer_page(TRANSFER_WRITE));
    }
    place_cursor_at(a);
    place_page(PLACE_FORWARD);
    draw_page();
    show_cursor();
}

void fix_block(uint64_t start, uint64_t length) {
    BlockState* b = store.current_block;
    b->start = start;
    b->length = length;
    b->phase = BLOCK_FIXED;
    b->direction = BLOCK_FORWARD;
}

void set_fixed_block(uint64_t start, uint64_t length) {
    fix_block(start, length);
    show_block_status();
}

void set_insert_mode(bool insert) {
    // The editor offers only a toggle, so it is called just when the mode differs; asking for the
    // present mode does nothing.
    if ((view.insert_mode != 0) != insert) {
        toggle_insert_mode();
    }
}

uint8_t physical(uint8_t logical) {
    // Looked up at each call, so the result follows the attribute table as it stands now.
    return winlib.attr_table[logical];
}
