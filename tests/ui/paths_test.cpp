// File names: splitting, completing a bare name, opening only regular files, creating.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "common_editor/editor.h"
#include "ui/ui.h"

namespace {

// In every row the three parts joined give the path back: the last slash stays with the directory
// and the dot with the extension.
struct SplitCase {
    const char* path;
    const char* directory;
    const char* name_part;
    const char* extension;
};

TEST(SplitPathTest, Parts) {
    const SplitCase cases[] = {
        {"/home/u/data.bin", "/home/u/", "data", ".bin"},
        {"data.bin", "", "data", ".bin"},
        {"README", "", "README", ""},
        {"/a.d/file", "/a.d/", "file", ""},  // a dot in a directory is not an extension
        {"/x/a.tar.gz", "/x/", "a.tar", ".gz"},
        {"/x/.profile", "/x/", ".profile", ""},  // a hidden file's leading dot is its name
        {"/x/.profile.old", "/x/", ".profile", ".old"},
        {"/x/name.", "/x/", "name", "."},
        {"/x/dir/", "/x/dir/", "", ""},
        {"Mixed.CASE", "", "Mixed", ".CASE"},  // kept as typed
    };
    for (const SplitCase& c : cases) {
        // Each buffer can hold a name of full length and its terminator, as one part may be the
        // whole path: "README" is all name.
        char directory[NAME_MAX_LEN + 1];
        char name_part[NAME_MAX_LEN + 1];
        char extension[NAME_MAX_LEN + 1];
        split_path(c.path, directory, name_part, extension);
        EXPECT_STREQ(directory, c.directory) << c.path;
        EXPECT_STREQ(name_part, c.name_part) << c.path;
        EXPECT_STREQ(extension, c.extension) << c.path;
    }
}

using PathsTest = EditorTest;

TEST_F(PathsTest, BareNameIsCompletedWithTheCurrentDirectory) {
    ASSERT_TRUE(write_text_file("x.bin", "abc"));
    // An array and not a literal, because open_by_name writes the completed path back into it.
    char name[NAME_MAX_LEN + 1] = "x.bin";
    FILE* f = open_by_name(name, "rb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(std::string(name), dir + "/x.bin");
}

TEST_F(PathsTest, MissingBareNameIsStillCompleted) {
    char name[NAME_MAX_LEN + 1] = "Missing.Bin";
    // The name is completed even when the open fails, and its capitals are kept.
    EXPECT_EQ(open_by_name(name, "rb"), nullptr);
    EXPECT_EQ(std::string(name), dir + "/Missing.Bin");
}

TEST_F(PathsTest, NameWithDirectoryIsKept) {
    ASSERT_EQ(mkdir("sub", 0700), 0);
    ASSERT_TRUE(write_text_file("sub/y", "1"));
    // A relative directory counts as a directory: the name is not made absolute.
    char name[NAME_MAX_LEN + 1] = "sub/y";
    FILE* f = open_by_name(name, "rb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_STREQ(name, "sub/y");
}

TEST_F(PathsTest, CompletionThatDoesNotFitFails) {
    // Go down until the directory's path is long enough that the name no longer fits.
    std::string deep = dir;
    // On leaving the loop the path has at least NAME_MAX_LEN - 10 characters; a slash and the 13
    // of "long-name.bin" bring it to NAME_MAX_LEN + 4 or more. Going down one level at a time
    // keeps each mkdir and chdir argument short.
    while (deep.size() < NAME_MAX_LEN - 10) {
        ASSERT_EQ(mkdir("dddddddddddddddddddddddddddddd", 0700), 0);
        ASSERT_EQ(chdir("dddddddddddddddddddddddddddddd"), 0);
        deep += "/dddddddddddddddddddddddddddddd";
    }
    // The file does exist here, so the null below comes from the completion and not from a missing
    // file.
    ASSERT_TRUE(write_text_file("long-name.bin", "x"));
    char name[NAME_MAX_LEN + 1] = "long-name.bin";
    EXPECT_EQ(open_by_name(name, "rb"), nullptr);
    EXPECT_STREQ(name, "long-name.bin");
    // Nor is it created under the bare name, somewhere else than the user sees.
    EXPECT_EQ(create_new_file(name), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
}

TEST_F(PathsTest, OnlyRegularFilesAreOpened) {
    ASSERT_EQ(mkdir("folder", 0700), 0);
    // Opening a pipe for reading normally blocks until a writer comes, so a regression would show
    // as a hang.
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    for (const char* typed : {"folder", "pipe"}) {
        char name[NAME_MAX_LEN + 1];
        strcpy(name, typed);
        EXPECT_EQ(open_by_name(name, "rb"), nullptr) << typed;  // and a pipe does not hang
    }
    // A device opens without trouble through plain fopen, so null here means its type was checked.
    char device[NAME_MAX_LEN + 1] = "/dev/null";
    EXPECT_EQ(open_by_name(device, "rb"), nullptr);
}

TEST_F(PathsTest, CreateNewFileIsExclusiveAndRefusesLinks) {
    std::string path = dir + "/new.bin";
    FILE* f = create_new_file(path.c_str());
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(path_exists(path));
    // Gives the file some content, so that emptying it would be noticed.
    ASSERT_TRUE(write_text_file(path, "keep"));
    EXPECT_EQ(create_new_file(path.c_str()), nullptr);  // an existing file is not emptied
    EXPECT_EQ(read_text_file(path), "keep");

    std::string link = dir + "/link.bin";
    std::string target = dir + "/target.bin";
    // The link's target does not exist; a create that followed the link would make it, which the
    // path_exists check rules out.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(create_new_file(link.c_str()), nullptr);
    EXPECT_FALSE(path_exists(target));

    // Neither "no" nor anything in it exists: missing directories make the call fail with null.
    std::string missing_dir = dir + "/no/such.bin";
    EXPECT_EQ(create_new_file(missing_dir.c_str()), nullptr);
}

}  // namespace
