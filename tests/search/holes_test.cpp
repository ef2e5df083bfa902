// The scans over a sparse file: holes are stepped over as known zeros, yet every match is the
// one a plain walk of the bytes finds: matches before, after and inside holes, a pattern of
// zeros (which matches everywhere inside a hole), patterns that run over a hole's edge, an
// insertion inside a hole and bytes typed over a hole and written back (no longer zeros).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common_editor/editor.h"
#include "search/search.h"
#include "store/store.h"

namespace {

constexpr uint64_t MIB = 1 << 20;
constexpr uint64_t SIZE = 4 * MIB;

struct HolesTest : EditorTest {
    Bytes model = Bytes(SIZE, 0);

    void put(uint64_t at, const std::string& bytes, int fd) {
        std::memcpy(model.data() + at, bytes.data(), bytes.size());
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(bytes.size()));
    }

    void set_pattern(const std::string& pattern) {
        search.search_length = static_cast<uint16_t>(pattern.size());
        std::memcpy(search.search_pattern, pattern.data(), pattern.size());
        std::memset(search.search_wild, 0, sizeof search.search_wild);
        search.search_ignore_case = 0;
    }

    // Every start at which the pattern matches the model, in order.
    std::vector<uint32_t> starts_of(const std::string& pattern) const {
        std::vector<uint32_t> starts;
        for (uint64_t s = 0; s + pattern.size() <= model.size(); ++s) {
            if (model[s] == static_cast<uint8_t>(pattern[0]) &&
                std::memcmp(model.data() + s, pattern.data(), pattern.size()) == 0) {
                starts.push_back(static_cast<uint32_t>(s));
            }
        }
        return starts;
    }
};

TEST_F(HolesTest, MatchesBeforeAfterAndInsideHolesAreTheOnesThePlainBytesHold) {
    int fd = open("sparse.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(SIZE)), 0);
    put(100, "NEEDLE", fd);       // data at the start, a hole after it
    put(MIB, "NEEDLE", fd);       // data just after a hole (block-aligned)
    put(2 * MIB - 2, "LE", fd);   // data that a hole follows
    put(SIZE - 6, "NEEDLE", fd);  // the end of the file
    put(3 * MIB + 4090, std::string("N\0\0\0\0E", 6), fd);  // zeros inside data
    close(fd);
    int probe = open("sparse.bin", O_RDONLY);
    off_t hole = lseek(probe, 4096, SEEK_HOLE);
    close(probe);
    if (hole != 4096) {
        GTEST_SKIP() << "the file system here keeps no holes";
    }
    ASSERT_TRUE(start_with_file("sparse.bin"));
    // An insertion inside a hole, and bytes typed over a hole (written back by the scan).
    ASSERT_EQ(store_replace(3 * MIB / 2 + 5, 0,
                            source_memory(reinterpret_cast<const uint8_t*>("NEED"), 4), nullptr),
              REPLACE_DONE);
    model.insert(model.begin() + static_cast<long>(3 * MIB / 2 + 5), {'N', 'E', 'E', 'D'});
    move_cursor_to(5 * MIB / 2);
    const std::string typed = "NEEDLE";
    ASSERT_EQ(
        store_replace(5 * MIB / 2 + 7, typed.size(),
                      source_memory(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()),
                      nullptr),
        REPLACE_DONE);
    std::memcpy(model.data() + 5 * MIB / 2 + 7, typed.data(), typed.size());
    ASSERT_EQ(store.current->length, model.size());

    const std::vector<std::string> patterns = {
        "NEEDLE",
        std::string(4, '\0'),                          // zeros: everywhere in a hole
        std::string(4, '\0') + "NEED",                 // runs from a hole into data
        "LE" + std::string(3, '\0'),                   // runs from data into a hole
        "E" + std::string(40000, '\0').substr(0, 30),  // long, most of it zeros
    };
    const uint64_t length = model.size();
    const std::vector<uint64_t> places = {0,
                                          1,
                                          99,
                                          4095,
                                          4096,
                                          MIB / 2,
                                          MIB - 4,
                                          MIB - 3,
                                          3 * MIB / 2,
                                          3 * MIB / 2 + 6,
                                          2 * MIB - 3,
                                          5 * MIB / 2 + 8,
                                          3 * MIB + 4000,
                                          length - 7,
                                          length - 6,
                                          length - 1};
    for (const std::string& pattern : patterns) {
        set_pattern(pattern);
        std::string label = "pattern of " + std::to_string(pattern.size()) + " bytes";
        std::vector<uint32_t> starts = starts_of(pattern);
        EXPECT_EQ(count_pattern(), static_cast<int64_t>(starts.size())) << label;
        for (uint64_t at : places) {
            // The first start at or after at, and the last one before it.
            auto next = std::lower_bound(starts.begin(), starts.end(), at);
            int64_t forward = next != starts.end() ? *next : SEARCH_NOT_FOUND;
            int64_t backward = next != starts.begin() ? *(next - 1) : SEARCH_NOT_FOUND;
            EXPECT_EQ(find_pattern_at(at, nullptr, 0), forward) << label << " forward from " << at;
            move_cursor_to(at);
            EXPECT_EQ(find_pattern_backward(), backward) << label << " backward from " << at;
        }
    }
    EXPECT_TRUE(logical_content() == model);
    EXPECT_TRUE(check_pieces());
}

}  // namespace
