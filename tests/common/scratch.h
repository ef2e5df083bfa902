// Temporary directories and files for the tests. Needs nothing of the editor, so every test
// binary can use it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Runs each test in a fresh temporary directory, the current directory meanwhile. Afterwards
// the old current directory is back and the temporary one is gone with all it holds, folders
// made read-only by the test included.
class ScratchTest : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;

    std::string dir;  // the temporary directory
    std::string old_cwd;
};

// Makes the folder at and mounts a tmpfs with options there (root only); false when it
// cannot, and the caller skips. The caller unmounts it.
bool mount_tmpfs_at(const std::string& at, const char* options);

// Makes an xfs that shares blocks between files (reflink) in a sparse loop file image (320 MiB,
// the smallest xfs; a few MiB of it written) and mounts it at the new folder at (root only);
// false when the machine cannot (not root, no mkfs.xfs, no loop devices), and the caller
// skips. The caller unmounts it (umount2 with MNT_DETACH) before the folder goes.
bool mount_reflink_xfs_at(const std::string& at, const std::string& image);

// n bytes of a fixed pseudo-random sequence, one per seed.
Bytes pattern(size_t n, uint64_t seed = 1);
// Bytes i * 7 + 3 + salt * 31: neighbours differ, and the sequence repeats every 256 bytes.
Bytes ramp(size_t n, uint8_t salt = 0);

// Writes a whole file; false on failure.
[[nodiscard]] bool write_file(const std::string& path, const Bytes& bytes);
[[nodiscard]] bool write_text_file(const std::string& path, const std::string& content);
// The content of a file; empty when it cannot be read.
Bytes read_file(const std::string& path);
std::string read_text_file(const std::string& path);
// Whether anything (a file, a folder, a link) has this name.
bool path_exists(const std::string& path);
// Names in the current directory that start with "$$KV" (the editor's temporary files);
// -1 when the directory cannot be read.
int temp_file_count();
