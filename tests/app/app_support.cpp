/*
 * Puts each editor test in its own scratch directory on the in-memory platform, and gives it
 * helpers to write and read files, queue keys and read screen cells back. SetUp moves the whole
 * process into that directory, so relative names resolve there until TearDown moves back. A slot
 * must be current before load fills it, which start_screen arranges.
 */
#include "app/app_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "platform/platform.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/window.h"

namespace {

// Removes a directory tree (plain files and folders only: what the tests make).
void remove_tree(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d == nullptr) {
        unlink(path.c_str());
        return;
    }
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
            continue;
        }
        std::string child = path + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a symlink to a folder is unlinked itself and its
        // target's content stays.
        if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // Without owner rights opendir would fail, and the unlink fallback cannot remove a
            // folder.
            chmod(child.c_str(), 0700);
            remove_tree(child);
        } else {
            unlink(child.c_str());
        }
    }
    closedir(d);
    rmdir(path.c_str());
}

}  // namespace

void AppTest::SetUp() {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd = cwd;
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char templ[] = "/tmp/kiv-app-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    platform_reset();
    platform.backend = PLATFORM_MEMORY;
    kiv_reset_all();
}

void AppTest::TearDown() {
    kiv_reset_all();
    chmod(dir.c_str(), 0700);
    // Leaves the directory before it is deleted; old_cwd is absolute, from getcwd.
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    remove_tree(dir);
}

void AppTest::start_screen() {
    display_init();
    resume_screen(false);
    cursor_hide();
    setup_screen();
    ASSERT_EQ(alloc_page_buffer(), 0);
    ASSERT_EQ(create_pocket_file(), 1);
    store.current_slot = 0;
    select_current_slot();
}

bool AppTest::load(const char* name, const std::string& content) {
    if (!write_text_file(name, content)) {
        return false;
    }
    FileSlot* slot = store.current;
    // The file was written by its relative name, but the slot gets the full path.
    snprintf(slot->name, sizeof slot->name, "%s/%s", dir.c_str(), name);
    slot->source = fopen(slot->name, "rb");
    if (slot->source == nullptr || load_file() != 1) {
        return false;
    }
    reset_view();
    show_loaded_file();
    show_cursor();
    return true;
}

bool write_text_file(const std::string& path, const std::string& content) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
    // fclose comes first so that it runs even after a short write; it also reports errors from
    // flushing buffered bytes.
    return fclose(f) == 0 && ok;
}

std::string read_text_file(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return "";
    }
    std::string out;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, got);
    }
    fclose(f);
    return out;
}

bool path_exists(const std::string& path) {
    struct stat st;
    // A dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

int temp_file_count() {
    int n = 0;
    DIR* d = opendir(".");
    if (d == nullptr) {
        return -1;
    }
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, "$$KV", 4) == 0) {
            ++n;
        }
    }
    closedir(d);
    return n;
}

void push_text(const char* text) {
    for (const char* p = text; *p != 0; ++p) {
        // Going through uint8_t prevents sign extension: byte 0x8D is queued as 0x008D, not
        // 0xFF8D.
        platform_push_key(static_cast<int16_t>(static_cast<uint8_t>(*p)));
    }
}

void push_keys(std::initializer_list<int> keys) {
    for (int k : keys) {
        platform_push_key(static_cast<int16_t>(k));
    }
}

std::string screen_row(int r) {
    std::string out;
    for (int c = 0; c < VIDEO_COLS; ++c) {
        // A cell is two bytes, character then attribute: with 80 columns, row 1, column 2 has its
        // character at 164 and its attribute at 165.
        out += static_cast<char>(platform.video[(r * VIDEO_COLS + c) * 2]);
    }
    return out;
}

uint8_t screen_attr(int row, int col) {
    return platform.video[(row * VIDEO_COLS + col) * 2 + 1];
}
