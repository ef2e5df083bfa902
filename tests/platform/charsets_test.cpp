// The character sets of the character field: names, the UTF-8 rules, the cells of bytes and
// the bytes of characters, letter case.
#include "platform/charsets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/cp866.h"
#include "platform/platform.h"

namespace {

// The glyphs of a run of cells as UTF-8, as the screen would show them.
std::string shown(const std::vector<CharsetCell>& cells) {
    std::string out;
    for (const CharsetCell& c : cells) {
        if (c.wide != 0) {
            char bytes[4];
            out.append(bytes, static_cast<size_t>(utf8_encode(c.wide, bytes)));
        } else {
            cp866_append_utf8(c.code, &out);
        }
    }
    return out;
}

// The cells of all the bytes of text in the set, with nothing around them.
std::string cells_of(Charset set, const std::string& text) {
    std::vector<CharsetCell> cells(text.size());
    charset_cells(set, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0, text.size(),
                  cells.data());
    return shown(cells);
}

}  // namespace

TEST(CharsetsTest, NamesAndTheTurn) {
    EXPECT_EQ(charset_by_name("cp866"), CHARSET_CP866);
    EXPECT_EQ(charset_by_name("CP1251"), CHARSET_CP1251);
    EXPECT_EQ(charset_by_name("koi8-r"), CHARSET_KOI8R);
    EXPECT_EQ(charset_by_name("ISO-8859-5"), CHARSET_ISO8859_5);
    EXPECT_EQ(charset_by_name("latin1"), CHARSET_LATIN1);
    EXPECT_EQ(charset_by_name("Utf-8"), CHARSET_UTF8);
    for (const char* bad : {"", "utf8", "koi8", "cp 866", "latin-1x"}) {
        EXPECT_EQ(charset_by_name(bad), -1) << bad;
    }
    // Every set comes once in the turn, and the turn ends where it began.
    Charset set = CHARSET_CP866;
    std::string titles;
    for (int i = 0; i < CHARSET_COUNT; ++i) {
        titles += std::string(charset_title(set)) + " ";
        EXPECT_EQ(charset_by_name(charset_option(set)), set);
        set = charset_next(set);
    }
    EXPECT_EQ(set, CHARSET_CP866);
    EXPECT_EQ(titles, "CP866 CP1251 KOI8-R ISO-8859-5 Latin-1 UTF-8 ");
}

TEST(CharsetsTest, Utf8Sequences) {
    struct Case {
        std::string bytes;
        int length;  // 0: no valid sequence starts here
        char32_t ch;
    };
    const Case cases[] = {
        {"A", 1, 'A'},
        {"\xD0\x9F", 2, 0x041F},
        {"\xC2\x80", 2, 0x0080},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\x80", 0, 0},              // a continuation byte alone
        {"\xC0\xAF", 0, 0},          // overlong
        {"\xE0\x80\xAF", 0, 0},      // overlong
        {"\xF0\x80\x80\xAF", 0, 0},  // overlong
        {"\xED\xA0\x80", 0, 0},      // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},
        {"\xFF", 0, 0},
        {"\xD0", 0, 0},  // cut short
        {"\xE2\x82", 0, 0},
        {"\xD0"
         "A",
         0, 0},  // a lead before ASCII
        {"\xE2\x82"
         "A",
         0, 0},
    };
    for (const Case& c : cases) {
        char32_t ch = 0;
        int n = charset_utf8_sequence(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                      c.bytes.size(), &ch);
        EXPECT_EQ(n, c.length) << testing::PrintToString(c.bytes);
        if (n > 0) {
            EXPECT_EQ(ch, c.ch) << testing::PrintToString(c.bytes);
        }
    }
}

TEST(CharsetsTest, CellsOfEachSet) {
    struct Case {
        Charset set;
        std::string bytes;
        const char* shown;
    };
    const Case cases[] = {
        // The PC's pictures of 0x00-0x1F and 0x7F stay in every set.
        {CHARSET_CP866, std::string("\x00\x01\x07\x0A\x7F\x8F\xF0", 7), " ☺☺☺⌂ПЁ"},
        {CHARSET_CP1251, std::string("\x00\x01\x07\x7F", 4), " ☺☺⌂"},
        {CHARSET_UTF8, std::string("\x00\x01\x0A\x7F", 4), " ☺☺⌂"},
        // Letters, typography, the placeholder for what a set lacks or gives as control.
        {CHARSET_CP1251, "\xCF\xF0\xA8\xB8\x84\x85\x88\x96\x97\x98\x99\xB9", "ПрЁё„…€–—░™№"},
        {CHARSET_KOI8R, "\xF0\xD2\xB3\xA3\x80\x9A\xBE\x95",
         "ПрЁё─\u00A0╬∙"},  // 0x9A: the no-break space
        {CHARSET_ISO8859_5, "\xBF\xE0\xA1\xF1\xF0\x80\x9F\xFD", "ПрЁё№░░§"},
        {CHARSET_LATIN1, "\xE9\xDF\xFF\x80\x9F\xA4\xD7", "éßÿ░░¤×"},
        // UTF-8: the character on its first byte, marks on the others; the placeholder for a
        // byte of no valid sequence; "?" for a character that is not one column wide.
        {CHARSET_UTF8, "\xD0\x9F\xD1\x80", "П·р·"},
        {CHARSET_UTF8,
         "\xE2\x82\xAC"
         "A",
         "€··A"},
        {CHARSET_UTF8, "\xE4\xB8\xAD\xF0\x9F\x98\x80", "?··?···"},
        {CHARSET_UTF8, "\x80\xC0\xAF\xED\xA0\x80\xFF", "░░░░░░░"},
        {CHARSET_UTF8,
         "\xD0"
         "A\xE2\x82",
         "░A░░"},
        {CHARSET_UTF8, "\xC2\x85", "░·"},  // a C1 control
        {CHARSET_UTF8,
         "\xCC\x81"
         "a",
         "?·a"},  // a combining accent alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cells_of(c.set, c.bytes), c.shown)
            << charset_title(c.set) << " " << testing::PrintToString(c.bytes);
    }
}

TEST(CharsetsTest, Utf8CellsAtTheEdgesOfTheBytesShown) {
    // "aПр" then "€": the cells of bytes 2-5 alone, with the bytes around them known.
    const std::string text = "a\xD0\x9F\xD1\x80\xE2\x82\xAC";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    std::vector<CharsetCell> cells(4);
    // A sequence that began before the first byte shown marks its continuation there.
    charset_cells(CHARSET_UTF8, bytes, text.size(), 2, 4, cells.data());
    EXPECT_EQ(shown(cells), "·р·€");
    // A sequence that runs past the bytes given counts as cut.
    charset_cells(CHARSET_UTF8, bytes, 7, 2, 4, cells.data());
    EXPECT_EQ(shown(cells), "·р·░");
    // Without the bytes before, a continuation byte stands alone.
    charset_cells(CHARSET_UTF8, bytes + 2, text.size() - 2, 0, 4, cells.data());
    EXPECT_EQ(shown(cells), "░р·€");
    // The walk back starts at a lead: three continuation bytes before it are skipped.
    const std::string four =
        "\xF0\x9F\x98\x80"
        "b";
    std::vector<CharsetCell> one(2);
    charset_cells(CHARSET_UTF8, reinterpret_cast<const uint8_t*>(four.data()), four.size(), 3, 2,
                  one.data());
    EXPECT_EQ(shown(one), "·b");
}

TEST(CharsetsTest, EveryCharacterOfASingleByteSetEncodesToItsByte) {
    for (Charset set : {CHARSET_CP1251, CHARSET_KOI8R, CHARSET_ISO8859_5, CHARSET_LATIN1}) {
        int defined = 0;
        for (int b = 0x20; b < 256; ++b) {
            char32_t ch = charset_byte_char(set, static_cast<uint8_t>(b));
            if (ch == 0) {
                continue;
            }
            ++defined;
            uint8_t out[CHARSET_CHAR_MAX] = {};
            ASSERT_EQ(charset_encode(set, ch, out), 1) << charset_title(set) << " " << b;
            EXPECT_EQ(out[0], b) << charset_title(set);
        }
        // ASCII and the upper half, less what each leaves out or gives as control.
        int expected = set == CHARSET_CP1251 ? 95 + 127 : set == CHARSET_KOI8R ? 95 + 128 : 95 + 96;
        EXPECT_EQ(defined, expected) << charset_title(set);
    }
}

TEST(CharsetsTest, EncodingAndWhatASetLacks) {
    struct Case {
        Charset set;
        char32_t ch;
        std::string bytes;  // empty: the set lacks it
    };
    const Case cases[] = {
        {CHARSET_CP866, 0x042F, "\x9F"},
        {CHARSET_CP866, 0x20AC, ""},
        {CHARSET_CP1251, 0x042F, "\xDF"},
        {CHARSET_CP1251, 0x20AC, "\x88"},
        {CHARSET_CP1251, 0x00E9, ""},
        {CHARSET_KOI8R, 0x042F, "\xF1"},
        {CHARSET_KOI8R, 0x20AC, ""},
        {CHARSET_KOI8R, 0x256C, "\xBE"},
        {CHARSET_ISO8859_5, 0x042F, "\xCF"},
        {CHARSET_ISO8859_5, 0x2116, "\xF0"},
        {CHARSET_LATIN1, 0x00E9, "\xE9"},
        {CHARSET_LATIN1, 0x042F, ""},
        {CHARSET_LATIN1, 0x0085, ""},  // a control character is never typed
        {CHARSET_UTF8, 0x042F, "\xD0\xAF"},
        {CHARSET_UTF8, 0x20AC, "\xE2\x82\xAC"},
        {CHARSET_UTF8, 0x1F600, "\xF0\x9F\x98\x80"},
        {CHARSET_UTF8, 0xD800, ""},
        {CHARSET_UTF8, 0x0009, ""},
    };
    for (const Case& c : cases) {
        uint8_t out[CHARSET_CHAR_MAX] = {};
        int n = charset_encode(c.set, c.ch, out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.bytes)
            << charset_title(c.set) << " U+" << std::hex << static_cast<uint32_t>(c.ch);
        EXPECT_EQ(charset_has(c.set, c.ch), !c.bytes.empty());
    }
}

TEST(CharsetsTest, LetterCaseOfEachSet) {
    struct Case {
        Charset set;
        uint8_t byte;
        uint8_t other;
    };
    const Case bytes[] = {
        {CHARSET_CP1251, 0xCF, 0xEF},  // П п
        {CHARSET_CP1251, 0xA8, 0xB8},  // Ё ё
        {CHARSET_CP1251, 0xA5, 0xB4},  // Ґ ґ
        {CHARSET_CP1251, 0x96, 0x96},  // the en dash has no case
        {CHARSET_KOI8R, 0xF0, 0xD0},   // П п
        {CHARSET_KOI8R, 0xB3, 0xA3},   // Ё ё
        {CHARSET_ISO8859_5, 0xBF, 0xDF}, {CHARSET_ISO8859_5, 0xA1, 0xF1},
        {CHARSET_LATIN1, 0xC9, 0xE9},  // É é
        {CHARSET_LATIN1, 0xDF, 0xDF},  // ß: its capital is not in the set
        {CHARSET_LATIN1, 0xFF, 0xFF},  // ÿ: neither is Ÿ
        {CHARSET_LATIN1, 'a', 'A'},
    };
    for (const Case& c : bytes) {
        EXPECT_EQ(charset_other_case_byte(c.set, c.byte), c.other)
            << charset_title(c.set) << " " << static_cast<int>(c.byte);
        EXPECT_EQ(charset_other_case_byte(c.set, c.other), c.byte);
    }
    EXPECT_EQ(charset_other_case(CHARSET_UTF8, 0x0420), 0x0440u);  // Р р: D0 A0, D1 80
    EXPECT_EQ(charset_other_case(CHARSET_UTF8, 0x0451), 0x0401u);  // ё Ё
    EXPECT_EQ(charset_other_case(CHARSET_UTF8, 'q'), static_cast<char32_t>('Q'));
    // A case partner of another length is no partner: ı (2 bytes) and I (1).
    EXPECT_EQ(charset_other_case(CHARSET_UTF8, 0x0131), 0x0131u);
}

TEST(CharsetsTest, Columns) {
    EXPECT_TRUE(charset_one_column(0x0410));
    EXPECT_TRUE(charset_one_column(0x20AC));
    EXPECT_FALSE(charset_one_column(0x4E2D));
    EXPECT_FALSE(charset_one_column(0x1F600));
    EXPECT_FALSE(charset_one_column(0x0301));
}
