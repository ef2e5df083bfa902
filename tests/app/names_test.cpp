// File names as Linux has them: the screen and the disk forms of a name, names for standard
// error, derived names within NAME_MAX, the folders of the temporary files, read-only files,
// and Alt-W onto a full disk.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "store/internal.h"
#include "store/store.h"
#include "view/view.h"
#include "winlib/keys.h"

namespace {

using NamesTest = EditorTest;

std::string to_screen(const std::string& name) {
    char out[NAME_MAX_LEN + 1];
    name_to_screen(name.c_str(), out, sizeof out);
    return out;
}

TEST(NameForms, DiskNamesOnTheScreen) {
    struct Case {
        const char* disk;
        std::string screen;
    };
    const std::string stand_in(1, static_cast<char>(NAME_STAND_IN));
    const Case cases[] = {
        {"plain.bin", "plain.bin"},
        {"/home/u/Файл.bin", std::string("/home/u/") + CP("Файл.bin")},
        {"Ёлка ёж.bin", CP("Ёлка ёж.bin")},
        {"naïve€.bin", "na" + stand_in + "ve" + stand_in + ".bin"},  // not in CP866
        {"\xff\xfe.bin", stand_in + stand_in + ".bin"},              // no UTF-8
        {"a\x1b[1m\x07\n.bin", "a" + stand_in + "[1m" + stand_in + stand_in + ".bin"},  // controls
        {"Ж\xd0", CP("Ж") + stand_in},  // cut character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_screen(c.disk), c.screen) << c.disk;
    }
}

TEST(NameForms, TypedNamesGoToTheDiskInUtf8) {
    for (const char* name : {"Ёлка и ель.bin", "/tmp/Ўў Її Єє.dat", "plain name", "№ 5"}) {
        char screen[NAME_MAX_LEN + 1];
        name_to_screen(name, screen, sizeof screen);
        char disk[NAME_MAX_LEN + 1];
        ASSERT_TRUE(name_from_screen(screen, disk, sizeof disk)) << name;
        EXPECT_STREQ(disk, name);
    }
    // Three bytes for each of 144 Cyrillic letters still fit; a buffer too small is refused.
    char small[4];
    EXPECT_FALSE(name_from_screen(CP("Жук"), small, sizeof small));
    EXPECT_STREQ(small, "");
}

TEST(NameForms, NamesOnStandardErrorCarryNoControls) {
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {"a\x1b]0;owned\x07.bin", "a\\x1b]0;owned\\x07.bin"},
        {"Файл.bin", "Файл.bin"},
        {"\xff\xc3(.bin", "\\xff\\xc3(.bin"},
        {"csi\xc2\x9b[2J", "csi\\xc2\\x9b[2J"},  // C1 controls in UTF-8
        {"back\\slash", "back\\\\slash"},
        {"del\x7f", "del\\x7f"},
    };
    for (const Case& c : cases) {
        char out[256];
        name_for_stderr(c.name, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.shown;
    }
}

TEST(DerivedNames, StayWithinOneNameOfTheFolder) {
    const std::string n253(253, 'n');
    const std::string n251(251, 'n');
    std::string cyrillic;
    for (int i = 0; i < 126; ++i) {
        cyrillic += "Ж";  // 252 bytes
    }
    struct Case {
        std::string path;
        const char* suffix;
        int number;
        bool keep_extension;
        std::string expected;
    };
    const Case cases[] = {
        {"/d/a.bin", ".kiv-recovery", 0, true, "/d/a.bin.kiv-recovery"},
        {"/d/a.bin", ".kiv-recovery", 2, true, "/d/a.bin.kiv-recovery.2"},
        {"/d/" + n253, ".bak", 0, false, "/d/" + n251 + ".bak"},
        // The name part is cut before the extension, which stays.
        {"/d/" + std::string(240, 'x') + ".bin", ".kiv-recovery", 0, true,
         "/d/" + std::string(238, 'x') + ".bin.kiv-recovery"},
        // Never inside a character: 252 bytes of Ж leave room for 125 of them and ".bak".
        {cyrillic, ".bak", 0, false, cyrillic.substr(0, 250) + ".bak"},
        {"/d/", ".kiv-new", 1, true, "/d/.kiv-new.1"},
    };
    for (const Case& c : cases) {
        char out[PATH_MAX];
        ASSERT_TRUE(derived_name(c.path.c_str(), c.suffix, c.number, c.keep_extension, out));
        EXPECT_EQ(std::string(out), c.expected) << c.path;
        const char* slash = strrchr(out, '/');
        EXPECT_LE(strlen(slash != nullptr ? slash + 1 : out), static_cast<size_t>(NAME_MAX));
    }
}

TEST_F(NamesTest, BackupOfALongNameIsShortenedAndSaysSo) {
    const std::string name(253, 'n');
    ASSERT_TRUE(write_text_file(name, "x"));
    char path[PATH_MAX];
    char part[NAME_MAX_LEN + 1];
    backup_path_of((dir + "/" + name).c_str(), path, part);
    EXPECT_EQ(std::string(path), dir + "/" + std::string(251, 'n') + ".bak");
    EXPECT_EQ(std::string(part), std::string(251, 'n'));  // what the .bak question shows
}

TEST_F(NamesTest, RecoveryOfALongNameIsShortenedBeforeTheExtension) {
    start_screen();
    const std::string name = std::string(246, 'r') + ".bin";  // 250 bytes
    ASSERT_TRUE(load(name.c_str(), "AAAA"));
    type_key('4');
    type_key('2');
    hangup_cleanup(SIGTERM);
    const std::string kept = std::string(238, 'r') + ".bin.kiv-recovery";  // 255 bytes
    EXPECT_EQ(read_text_file(kept), "BAAA");
    EXPECT_EQ(read_text_file(name), "AAAA");
    EXPECT_EQ(temp_file_count(), 0);
}

TEST_F(NamesTest, ReadOnlyByTheModeBitsEvenForRoot) {
    ASSERT_TRUE(write_text_file("r.bin", "x"));
    struct stat st;
    ASSERT_EQ(chmod("r.bin", 0444), 0);
    ASSERT_EQ(stat("r.bin", &st), 0);
    EXPECT_TRUE(read_only_for_user(st));
    ASSERT_EQ(chmod("r.bin", 0644), 0);
    ASSERT_EQ(stat("r.bin", &st), 0);
    EXPECT_FALSE(read_only_for_user(st));
    if (geteuid() == 0) {
        // Another user's writable file is no read-only file for root; one nobody may write is.
        ASSERT_EQ(chown("r.bin", 65534, 65534), 0);
        ASSERT_EQ(stat("r.bin", &st), 0);
        EXPECT_FALSE(read_only_for_user(st));
        ASSERT_EQ(chmod("r.bin", 0444), 0);
        ASSERT_EQ(stat("r.bin", &st), 0);
        EXPECT_TRUE(read_only_for_user(st));
    }
}

// Sets an environment variable for one test.
class EnvGuard {
   public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvGuard() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

   private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

TEST_F(NamesTest, TemporaryFolderOrder) {
    ASSERT_EQ(mkdir("data", 0700), 0);
    ASSERT_EQ(mkdir("tmp", 0700), 0);
    EnvGuard tmpdir("TMPDIR", (dir + "/tmp").c_str());
    char folders[4][PATH_MAX];
    int n = temp_folder_order((dir + "/data/a.bin").c_str(), folders, 4);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(folders[0], "");
    EXPECT_EQ(std::string(folders[1]), dir + "/data/");
    EXPECT_EQ(std::string(folders[2]), dir + "/tmp/");
    EXPECT_STREQ(folders[3], "/tmp/");
    // A folder named twice (the edited file in the current folder, $TMPDIR = /tmp) and one
    // that is not there count once or not at all.
    EnvGuard same("TMPDIR", "/tmp");
    n = temp_folder_order((dir + "/a.bin").c_str(), folders, 4);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(folders[0], "");
    EXPECT_STREQ(folders[1], "/tmp/");
    EnvGuard missing("TMPDIR", (dir + "/none").c_str());
    EXPECT_EQ(temp_folder_order("/no/such/folder/a.bin", folders, 4), 2);
}

// A folder in which nothing can be created, for root too: a read-only tmpfs when this runs as
// root (where mounting is allowed), else a folder without write permission. False when none
// can be had.
bool make_read_only_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) {
        return false;
    }
    if (geteuid() == 0) {
        return mount("tmpfs", path.c_str(), "tmpfs", MS_RDONLY, "size=16k") == 0;
    }
    return chmod(path.c_str(), 0555) == 0;
}

void drop_folder(const std::string& path) {
    if (geteuid() == 0) {
        umount(path.c_str());
    }
    chmod(path.c_str(), 0700);
}

TEST_F(NamesTest, TemporaryFilesGoBesideTheFileWhenTheCurrentFolderIsReadOnly) {
    const std::string ro = dir + "/ro";
    if (!make_read_only_folder(ro)) {
        drop_folder(ro);
        GTEST_SKIP() << "no read-only folder can be had here";
    }
    ASSERT_EQ(mkdir("data", 0700), 0);
    ASSERT_EQ(mkdir("tmp", 0700), 0);
    ASSERT_TRUE(write_text_file("data/a.bin", "ABCD"));
    EnvGuard tmpdir("TMPDIR", (dir + "/tmp").c_str());
    ASSERT_EQ(chdir(ro.c_str()), 0);
    // Without a file named, the pocket goes to $TMPDIR.
    start_screen();
    EXPECT_EQ(std::string(store.pocket_name), dir + "/tmp/$$KVP$$.00");
    FileSlot* slot = store.current;
    snprintf(slot->name, sizeof slot->name, "%s/data/a.bin", dir.c_str());
    slot->source = fopen(slot->name, "rb");
    ASSERT_TRUE(load_file());
    EXPECT_EQ(std::string(slot->work_template), dir + "/data/$$KVW$$.00");
    EXPECT_EQ(std::string(slot->insert_template), dir + "/data/$$KVI$$.00");
    EXPECT_EQ(std::string(store.temp_folder), dir + "/data/");
    EXPECT_TRUE(close_file(false));
    hangup_cleanup(HANGUP_SCRIPT_END);
    EXPECT_FALSE(path_exists(dir + "/data/$$KVW$$.00"));
    EXPECT_FALSE(path_exists(dir + "/tmp/$$KVP$$.00"));

    // With a file named at start-up, the pocket goes to that file's folder.
    snprintf(app.name_buffer, sizeof app.name_buffer, "%s/data/a.bin", dir.c_str());
    ASSERT_TRUE(create_pocket_file());
    EXPECT_EQ(std::string(store.pocket_name), dir + "/data/$$KVP$$.00");
    hangup_cleanup(HANGUP_SCRIPT_END);
    EXPECT_EQ(read_text_file(dir + "/data/a.bin"), "ABCD");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    drop_folder(ro);
}

TEST_F(NamesTest, AltWOntoAFullDiskKeepsTheOldFile) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    ASSERT_EQ(mkdir("full", 0755), 0);
    if (mount("tmpfs", "full", "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    }
    ASSERT_TRUE(write_text_file("full/out.bin", "old content"));
    // Fill the file system up to its last block.
    FILE* filler = fopen("full/filler", "wb");
    ASSERT_NE(filler, nullptr);
    Bytes chunk(1024, 0x55);
    while (fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size() && fflush(filler) == 0) {
    }
    fclose(filler);

    Bytes content = ramp(20000);
    ASSERT_TRUE(start_with(content));
    set_fixed_block(0, 20000);
    push_text("full/out.bin");
    push_keys({KEY_ENTER, KEY_ENTER});  // the name, then the key that closes the error box
    write_block_to_file();
    EXPECT_EQ(platform.keys_exhausted, 0);
    EXPECT_FALSE(bios_key_ready());  // the error box took its key
    EXPECT_EQ(read_text_file("full/out.bin"), "old content");
    EXPECT_FALSE(path_exists("full/.kiv-new"));
    EXPECT_EQ(logical_content(), content);

    // With room again the block takes the name whole, through the same steps.
    ASSERT_EQ(unlink("full/filler"), 0);
    push_text("full/out.bin");
    push_keys({KEY_ENTER});
    write_block_to_file();
    EXPECT_EQ(read_file("full/out.bin"), content);
    EXPECT_FALSE(path_exists("full/.kiv-new"));
    EXPECT_EQ(umount("full"), 0);
}

TEST_F(NamesTest, AltWKeepsTheModeOfTheFileItReplacesAndFollowsALink) {
    Bytes content = ramp(100);
    ASSERT_TRUE(start_with(content));
    ASSERT_TRUE(write_text_file("real.bin", "old"));
    ASSERT_EQ(chmod("real.bin", 0640), 0);
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown("real.bin", 65534, 65534), 0);  // another user's file keeps its owner
    }
    ASSERT_EQ(symlink("real.bin", "link.bin"), 0);
    set_fixed_block(10, 5);
    push_text("link.bin");
    push_keys({KEY_ENTER});
    write_block_to_file();
    EXPECT_EQ(read_file("real.bin"), Bytes(content.begin() + 10, content.begin() + 15));
    struct stat st;
    ASSERT_EQ(lstat("link.bin", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat("real.bin", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

TEST_F(NamesTest, AltWRefusesAFolderAndAReadOnlyFile) {
    ASSERT_TRUE(start_with(ramp(100)));
    ASSERT_EQ(mkdir("folder", 0700), 0);
    ASSERT_TRUE(write_text_file("r.bin", "keep"));
    ASSERT_EQ(chmod("r.bin", 0444), 0);
    set_fixed_block(0, 10);
    int temp_files = temp_file_count();
    for (const char* name : {"folder", "r.bin"}) {
        push_text(name);
        push_keys({KEY_ENTER, KEY_ENTER});
        write_block_to_file();
        EXPECT_FALSE(bios_key_ready()) << name;  // the error box took its key
    }
    EXPECT_EQ(read_text_file("r.bin"), "keep");
    EXPECT_EQ(temp_file_count(), temp_files);
    EXPECT_FALSE(path_exists(".kiv-new"));
}

}  // namespace
