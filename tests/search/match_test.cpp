// Matching inside one page and the keys the pattern dialog takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/cp866.h"
#include "search/search.h"
#include "winlib/keys.h"

namespace {

// The first i with i + n <= length where the pattern stands, by comparing at every i.
const uint8_t* naive_find(const uint8_t* bytes, size_t length, const uint8_t* pattern, size_t n) {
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
    EXPECT_EQ(find_in_page(aaa, 3, aa, 2), aaa);  // first of overlapping matches
    EXPECT_EQ(find_in_page(aaa + 1, 2, aa, 2), aaa + 1);
    EXPECT_EQ(find_in_page(aaa, 1, aa, 2), nullptr);  // longer than the page
    EXPECT_EQ(find_in_page(aaa, 0, aa, 1), nullptr);
    const uint8_t zeros[] = {1, 0, 0x41, 0};
    const uint8_t zero_a[] = {0, 0x41};
    EXPECT_EQ(find_in_page(zeros, 4, zero_a, 2), zeros + 1);  // byte 0 in the pattern
    const uint8_t case_a[] = {0x61};
    EXPECT_EQ(find_in_page(aaa, 3, case_a, 1), nullptr);  // case matters
}

// Letter pairs of both cases, written out: Latin, and the Cyrillic of code page 866.
std::vector<std::pair<uint8_t, uint8_t>> make_letter_pairs() {
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    for (int c = 'A'; c <= 'Z'; ++c) {
        pairs.emplace_back(static_cast<uint8_t>(c), static_cast<uint8_t>(c - 'A' + 'a'));
    }
    std::string upper = CP("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЁЄЇЎ");
    std::string lower = CP("абвгдежзийклмнопрстуфхцчшщъыьэюяёєїў");
    EXPECT_EQ(upper.size(), lower.size());
    for (size_t i = 0; i < upper.size(); ++i) {
        pairs.emplace_back(static_cast<uint8_t>(upper[i]), static_cast<uint8_t>(lower[i]));
    }
    return pairs;
}

const std::vector<std::pair<uint8_t, uint8_t>>& letter_pairs() {
    static const std::vector<std::pair<uint8_t, uint8_t>> pairs = make_letter_pairs();
    return pairs;
}

TEST(LetterCaseTest, EveryLetterHasItsPartnerAndNothingElseChanges) {
    std::vector<int> partner(256, -1);
    for (auto [up, low] : letter_pairs()) {
        partner[up] = low;
        partner[low] = up;
    }
    for (int b = 0; b < 256; ++b) {
        int expected = partner[b] >= 0 ? partner[b] : b;
        EXPECT_EQ(other_case(static_cast<uint8_t>(b)), expected) << b;
    }
}

// The model of one pattern position: an open nibble takes anything, a whole byte its value
// or (ignoring case) the letter's partner from the written-out table.
struct ModelPattern {
    std::vector<uint8_t> bytes, wild;
    uint8_t ignore_case;
};

bool model_takes(const ModelPattern& p, size_t i, uint8_t c) {
    uint8_t keep = static_cast<uint8_t>(~p.wild[i]);
    if ((c & keep) == (p.bytes[i] & keep)) {
        return true;
    }
    if (p.ignore_case == 0 || p.wild[i] != 0) {
        return false;
    }
    for (auto [up, low] : letter_pairs()) {
        if ((c == up && p.bytes[i] == low) || (c == low && p.bytes[i] == up)) {
            return true;
        }
    }
    return false;
}

std::vector<size_t> model_matches(const std::vector<uint8_t>& window, const ModelPattern& p) {
    std::vector<size_t> starts;
    size_t n = p.bytes.size();
    for (size_t s = 0; s + n <= window.size(); ++s) {
        bool all = true;
        for (size_t i = 0; i < n && all; ++i) {
            all = model_takes(p, i, window[s + i]);
        }
        if (all) {
            starts.push_back(s);
        }
    }
    return starts;
}

TEST(MatcherTest, OpenNibblesAndCaseAgreeWithTheModel) {
    std::mt19937 random(4242);
    // Bytes that are letters of either case, their neighbours, and nibble look-alikes.
    const uint8_t alphabet[] = {'a',  'A',  'b',  0x41, 0x51, 0x14, 0x8F,
                                0xAF, 0x90, 0xE0, 0xF0, 0xF1, 0x00, 0xFF};
    const uint8_t wilds[] = {0, 0, 0, WILD_HIGH, WILD_LOW, WILD_BYTE};
    for (int round = 0; round < 4000; ++round) {
        size_t length = random() % 120;
        size_t n = 1 + random() % (round % 5 == 0 ? SEARCH_MAX : 4);
        std::vector<uint8_t> window(length);
        for (auto& b : window) {
            b = alphabet[random() % sizeof alphabet];
        }
        ModelPattern p{std::vector<uint8_t>(n), std::vector<uint8_t>(n),
                       static_cast<uint8_t>(round % 2)};
        for (size_t i = 0; i < n; ++i) {
            p.wild[i] = round % 3 == 0 ? 0 : wilds[random() % sizeof wilds];
            p.bytes[i] = static_cast<uint8_t>(alphabet[random() % sizeof alphabet] & ~p.wild[i]);
        }
        PatternMatcher m;
        prepare_matcher(&m, p.bytes.data(), p.wild.data(), static_cast<uint16_t>(n), p.ignore_case);
        std::vector<size_t> starts = model_matches(window, p);
        // Every start in turn from match_next, the last from match_last, counts below limits.
        std::vector<size_t> got;
        for (int64_t s = match_next(&m, window.data(), length, 0); s >= 0;
             s = match_next(&m, window.data(), length, static_cast<size_t>(s) + 1)) {
            got.push_back(static_cast<size_t>(s));
        }
        EXPECT_EQ(got, starts) << "round " << round;
        int64_t last = starts.empty() ? -1 : static_cast<int64_t>(starts.back());
        EXPECT_EQ(match_last(&m, window.data(), length), last) << "round " << round;
        size_t limit = random() % (length + 1);
        auto below = static_cast<uint64_t>(
            std::count_if(starts.begin(), starts.end(), [&](size_t s) { return s < limit; }));
        EXPECT_EQ(match_count(&m, window.data(), length, limit), below) << "round " << round;
    }
}

TEST(MatcherTest, PlainPatternsScanLikeFindInPage) {
    const uint8_t page[] = {1, 2, 3, 1, 2, 3, 1, 2};
    const uint8_t pattern[] = {1, 2};
    const uint8_t exact[2] = {};
    PatternMatcher m;
    prepare_matcher(&m, pattern, exact, 2, 0);
    EXPECT_EQ(m.plain, 1);
    EXPECT_EQ(match_next(&m, page, sizeof page, 0), 0);
    EXPECT_EQ(match_next(&m, page, sizeof page, 1), 3);
    EXPECT_EQ(match_last(&m, page, sizeof page), 6);
    EXPECT_EQ(match_last(&m, page, 7), 3);  // the last match must fit
    EXPECT_EQ(match_count(&m, page, sizeof page, 8), 3u);
    // Ignoring case changes nothing for bytes that are no letters.
    prepare_matcher(&m, pattern, exact, 2, 1);
    EXPECT_EQ(m.plain, 1);
}

TEST(DifferenceTest, FirstAndLastDifferenceAtEveryPosition) {
    for (size_t count : {0u, 1u, 7u, 8u, 9u, 31u, 64u}) {
        std::vector<uint8_t> a(count, 0x5A);
        EXPECT_EQ(first_difference(a.data(), a.data(), count), count);
        EXPECT_EQ(last_difference(a.data(), a.data(), count), count);
        for (size_t i = 0; i < count; ++i) {
            std::vector<uint8_t> b = a;
            b[i] = 0x5B;
            EXPECT_EQ(first_difference(a.data(), b.data(), count), i) << count;
            EXPECT_EQ(last_difference(a.data(), b.data(), count), i) << count;
            if (i + 3 < count) {
                b[i + 3] = 0;  // two differences: each end finds its own
                EXPECT_EQ(first_difference(a.data(), b.data(), count), i);
                EXPECT_EQ(last_difference(a.data(), b.data(), count), i + 3);
            }
        }
    }
}

TEST(SearchKeysTest, CharacterLine) {
    EXPECT_TRUE(search_char_accepted(' '));
    EXPECT_TRUE(search_char_accepted('A'));
    EXPECT_TRUE(search_char_accepted(0xAF));   // last small letter before boxes
    EXPECT_FALSE(search_char_accepted(0xB0));  // box characters
    EXPECT_FALSE(search_char_accepted(0xDF));
    EXPECT_TRUE(search_char_accepted(0xE0));
    EXPECT_TRUE(search_char_accepted(0xEF));
    EXPECT_TRUE(search_char_accepted(0xF0));  // Ё and ё
    EXPECT_TRUE(search_char_accepted(0xF1));
    EXPECT_FALSE(search_char_accepted(0xF2));  // the letters after them
    EXPECT_FALSE(search_char_accepted(0xFF));
    EXPECT_FALSE(search_char_accepted(31));
    EXPECT_FALSE(search_char_accepted(-60));  // extended keys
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

// Either case in the character set shown (the bytes as Python's codecs give them): a
// single-byte set folds its own letters byte by byte, UTF-8 a letter as a whole, so that the
// mixtures of two cases' bytes (Р is D0 A0, р is D1 80: D0 80 is Ѐ, D1 A0 is Ѡ) never match.
TEST(MatcherTest, EitherCaseFoldsTheLettersOfTheSetShown) {
    struct Case {
        Charset set;
        std::string pattern;
        std::string window;
        int64_t first;  // the first match, -1 for none
    };
    const Case cases[] = {
        // "привет" against "xПРИВЕТ" and "ПрИвЕт".
        {CHARSET_CP1251, "\xef\xf0\xe8\xe2\xe5\xf2", "x\xcf\xd0\xc8\xc2\xc5\xd2", 1},
        {CHARSET_CP1251, "\xef\xf0\xe8\xe2\xe5\xf2", "\xcf\xf0\xc8\xe2\xc5\xf2", 0},
        {CHARSET_KOI8R, "\xd0\xd2\xc9\xd7\xc5\xd4", "xx\xf0\xf2\xe9\xf7\xe5\xf4", 2},
        {CHARSET_KOI8R, "\xd0\xd2\xc9\xd7\xc5\xd4", "\xf0\xd2\xe9\xd7\xe5\xd4", 0},
        {CHARSET_ISO8859_5, "\xdf\xe0\xd8\xd2\xd5\xe2", "\xbf\xc0\xb8\xb2\xb5\xc2", 0},
        // KOI8-R "п" is CP866 "╨"'s byte: CP866's own rule would miss it.
        {CHARSET_CP866, "\xd0\xd2\xc9\xd7\xc5\xd4", "\xf0\xf2\xe9\xf7\xe5\xf4", -1},
        {CHARSET_LATIN1,
         "\xe9"
         "cole",
         "\xc9"
         "COLE",
         0},
        // UTF-8: "привет" in capitals; "р" finds "Р" but neither mixture.
        {CHARSET_UTF8, "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
         "\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2", 0},
        {CHARSET_UTF8, "\xd1\x80", "\xd0\x80\xd1\xa0.\xd0\xa0", 5},
        {CHARSET_UTF8, "\xd0\xa0", "\xd1\xa0\xd0\x80\xd1\x80", 4},
        // ASCII letters fold in UTF-8; bytes of a letter are no letters of their own (CP866
        // would take D0 for р's capital).
        {CHARSET_UTF8, "ab", "xAB", 1},
        {CHARSET_UTF8, "\xd0", "\xe0", -1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> wild(c.pattern.size(), 0);
        PatternMatcher m;
        prepare_matcher(&m, reinterpret_cast<const uint8_t*>(c.pattern.data()), wild.data(),
                        static_cast<uint16_t>(c.pattern.size()), 1, c.set);
        EXPECT_EQ(
            match_next(&m, reinterpret_cast<const uint8_t*>(c.window.data()), c.window.size(), 0),
            c.first)
            << charset_title(c.set) << " " << testing::PrintToString(c.window);
        // Exact case finds only the pattern's own bytes.
        prepare_matcher(&m, reinterpret_cast<const uint8_t*>(c.pattern.data()), wild.data(),
                        static_cast<uint16_t>(c.pattern.size()), 0, c.set);
        size_t own = c.window.find(c.pattern);
        EXPECT_EQ(
            match_next(&m, reinterpret_cast<const uint8_t*>(c.window.data()), c.window.size(), 0),
            own == std::string::npos ? -1 : static_cast<int64_t>(own));
    }
}
