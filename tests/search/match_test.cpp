// Matching inside one page and the keys the pattern dialog takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "search/search.h"
#include "winlib/keys.h"

namespace {

// The first i with i + n <= length where the pattern stands, by comparing at every i.
const uint8_t* naive_find(const uint8_t* bytes, size_t length, const uint8_t* pattern,
                          size_t n) {
    for (size_t i = 0; i + n <= length; ++i) {
        size_t k = 0;
        while (k < n && bytes[i + k] == pattern[k]) {
            ++k;
        }
        if (k == n) {
            return bytes + i;
        }
    }
    return nullptr;
}

TEST(FindInPageTest, AgreesWithComparingAtEveryPosition) {
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        // Few distinct byte values, so that partial and overlapping matches are common.
        int alphabet = 1 + round % 4;
        size_t length = random() % 300;
        size_t n = 1 + random() % SEARCH_MAX;
        std::vector<uint8_t> page(length), pattern(n);
        for (auto& b : page) {
            b = static_cast<uint8_t>(random() % alphabet);
        }
        for (auto& b : pattern) {
            b = static_cast<uint8_t>(random() % alphabet);
        }
        if (length >= n && round % 3 == 0) {
            // Plant the pattern, sometimes right at the page's end.
            size_t at = round % 2 ? length - n : random() % (length - n + 1);
            std::copy(pattern.begin(), pattern.end(), page.begin() + static_cast<long>(at));
        }
        EXPECT_EQ(find_in_page(page.data(), length, pattern.data(), n),
                  naive_find(page.data(), length, pattern.data(), n))
            << "round " << round;
    }
}

TEST(FindInPageTest, Edges) {
    const uint8_t aaa[] = {0x41, 0x41, 0x41};
    const uint8_t aa[] = {0x41, 0x41};
    EXPECT_EQ(find_in_page(aaa, 3, aa, 2), aaa);            // first of overlapping matches
    EXPECT_EQ(find_in_page(aaa + 1, 2, aa, 2), aaa + 1);
    EXPECT_EQ(find_in_page(aaa, 1, aa, 2), nullptr);        // longer than the page
    EXPECT_EQ(find_in_page(aaa, 0, aa, 1), nullptr);
    const uint8_t zeros[] = {1, 0, 0x41, 0};
    const uint8_t zero_a[] = {0, 0x41};
    EXPECT_EQ(find_in_page(zeros, 4, zero_a, 2), zeros + 1);  // byte 0 in the pattern
    const uint8_t case_a[] = {0x61};
    EXPECT_EQ(find_in_page(aaa, 3, case_a, 1), nullptr);    // case matters
}

TEST(SearchKeysTest, CharacterLine) {
    EXPECT_EQ(search_char_accepted(' '), 1);
    EXPECT_EQ(search_char_accepted('A'), 1);
    EXPECT_EQ(search_char_accepted(0xAF), 1);               // last small letter before boxes
    EXPECT_EQ(search_char_accepted(0xB0), 0);               // box characters
    EXPECT_EQ(search_char_accepted(0xDF), 0);
    EXPECT_EQ(search_char_accepted(0xE0), 1);
    EXPECT_EQ(search_char_accepted(0xEF), 1);
    EXPECT_EQ(search_char_accepted(0xF0), 1);               // Ё and ё
    EXPECT_EQ(search_char_accepted(0xF1), 1);
    EXPECT_EQ(search_char_accepted(0xF2), 0);               // the letters after them
    EXPECT_EQ(search_char_accepted(0xFF), 0);
    EXPECT_EQ(search_char_accepted(31), 0);
    EXPECT_EQ(search_char_accepted(-60), 0);                // extended keys
}

TEST(SearchKeysTest, HexadecimalLine) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('A'), 10);
    EXPECT_EQ(hex_digit_value('f'), 15);
    EXPECT_EQ(hex_digit_value('G'), -1);
    EXPECT_EQ(hex_digit_value('g'), -1);
    EXPECT_EQ(hex_digit_value(-77), -1);
    EXPECT_EQ(hex_digit_value(' '), -1);
}

}  // namespace
