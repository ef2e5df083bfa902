// The terminal's bytes to keys and input events (input_decode).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr int16_t BEEP = 0;  // an invalid byte: dropped with one beep

// Decodes bytes as one read; with flush the delay for more bytes has passed.
std::vector<DecodedInput> decode(const std::string& bytes, bool flush = true,
                                 bool linux_console = false) {
    // A fresh decoder for each call, so no kept bytes and no open paste carry over from one case
    // to the next.
    InputDecoder d{};
    d.linux_console = linux_console;
    d.bytes = bytes;
    std::vector<DecodedInput> out;
    input_decode(&d, flush, &out);
    return out;
}

// Keys and events share the key field, so a click or a paste shows in this list at its place among
// the typed keys. One comparison then checks both what came out and its order; the text and the
// cell of an event need checks of their own.
std::vector<int16_t> keys_of(const std::vector<DecodedInput>& decoded) {
    std::vector<int16_t> keys;
    for (const DecodedInput& d : decoded) {
        keys.push_back(d.key);
    }
    return keys;
}

TEST(InputDecodeTest, BytesToKeys) {
    struct Case {
        const char* what;
        std::string bytes;
        // An empty list means the bytes are used up with neither a key nor a beep.
        std::vector<int16_t> keys;
    };
    // Characters keep their positive code, while keys such as F1 (-59) and Alt-X (-45) are
    // negative. Alt takes the key's place on the keyboard, so Alt with ч, which shares the X key,
    // is also -45. The 8-bit meta letter is U+00E1, which is 'a' plus 0x80, hence Alt-A. Literals
    // are split after some escapes because a hex escape would otherwise take the digits or letters
    // a-f that follow it.
    const Case cases[] = {
        {"digits of one read", "12", {'1', '2'}},
        {"an invalid byte before digits",
         "\xE9"
         "12",
         {BEEP, '1', '2'}},
        {"a stray continuation byte",
         "\x80"
         "7",
         {BEEP, '7'}},
        {"0xFF and 0xC0 begin no character",
         "\xFF\xC0"
         "a",
         {BEEP, BEEP, 'a'}},
        {"an overlong form",
         "\xE0\x80\x80"
         "5",
         {BEEP, BEEP, BEEP, '5'}},
        {"a cut character at the end", "4\xD0", {'4', BEEP}},
        {"Cyrillic to CP866", "\xD0\x90\xD1\x8F", {0x80, 0xEF}},
        {"Ctrl-Z is a byte, whatever terminfo calls it", "\x1A", {26}},
        {"Backspace both ways, Enter", "\x7F\x08\r", {8, 8, 13}},
        {"a lone Esc", "\x1B", {27}},
        {"Esc Esc", "\x1B\x1B", {27, 27}},
        {"Alt-X as Esc x", "\x1Bx", {-45}},
        {"Alt with a Cyrillic letter as Esc and its bytes", "\x1B\xD1\x87", {-45}},
        {"8-bit meta Latin-1 letter", "\xC3\xA1", {-30}},
        {"mlterm's Alt+б: its UTF-8 bytes as Latin-1 characters", "\xC3\x90\xC2\xB1", {-51}},
        {"mlterm's Alt+Б", "\xC3\x90\xC2\x91", {-51}},
        {"a Latin-1 letter not followed by its rest stays Alt with it",
         "\xC3\x90"
         "1",
         {-25, '1'}},
        {"arrows and F-keys", "\x1B[A\x1BOP\x1B[15~", {-72, -59, -63}},
        {"Linux console F1", "\x1B[[A", {-59}},
        {"Shift-F1 of xterm", "\x1B[1;2P", {-84}},
        {"Shift-F3 as rxvt sends it", "\x1B[25~", {-86}},
        {"kitty's Alt+р", "\x1B[1088;3u", {-35}},
        {"kitty's Alt+Р with its shifted and base keys", "\x1B[1088:1056:104;4u", {-35}},
        {"kitty's Ctrl+я", "\x1B[1103;5u", {26}},
        {"kitty's Ctrl-Z", "\x1B[122;5u", {26}},
        {"kitty's Shift+a", "\x1B[97;2u", {'A'}},
        {"kitty's Shift+Tab and Enter", "\x1B[9;2u\x1B[13u", {-15, 13}},
        {"kitty's keypad keys are none", "\x1B[57399u", {}},
        {"modifyOtherKeys Alt+р", "\x1B[27;3;1088~", {-35}},
        {"an unknown sequence is dropped, what follows stays", "\x1B[99zq", {'q'}},
        {"a sequence cut by a control byte", "\x1B[1\x1Aq", {26, 'q'}},
        {"X10 mouse report swallowed whole", "\x1B[M #!x", {'x'}},
        {"focus reports are dropped", "\x1B[I\x1B[O", {}},
    };
    for (const Case& c : cases) {
        // These decode with the flush on, so a lone Esc or a cut character is settled at once
        // instead of being kept for more bytes.
        EXPECT_EQ(keys_of(decode(c.bytes)), c.keys) << c.what;
    }
}

TEST(InputDecodeTest, TerminfoNamesWhatNoTerminalTypeHereSends) {
    InputDecoder d{};
    // The names leave out the leading Esc. Both are given the same key, -59, so a -119 in the
    // result can only be the decoder's own reading of the second sequence.
    d.terminfo_keys = {{"[99z", -59}, {"[1;5H", -59}};
    // The middle sequence is in neither place and must leave no key between the other two.
    d.bytes = "\x1B[99z\x1B[98z\x1B[1;5H";
    std::vector<DecodedInput> out;
    input_decode(&d, true, &out);
    // An unknown sequence that terminfo names is its key; one that the decoder knows keeps
    // its own meaning (Ctrl-Home), whatever terminfo says.
    EXPECT_EQ(keys_of(out), (std::vector<int16_t>{-59, -119}));
}

TEST(InputDecodeTest, AnUnfinishedKeyWaitsForItsRest) {
    // Each of these could still grow into a longer key. C3 90 is already a whole character, but it
    // may also be the first half of a Cyrillic letter sent as two Latin-1 characters; the X10
    // report still lacks two of its three bytes after the M.
    const std::string unfinished[] = {"\x1B",     "\x1B[",    "\x1B[1;5",  "\xD0",
                                      "\xC3\x90", "\x1B\xD1", "\x1B[<0;5", "\x1B[M#"};
    for (const std::string& bytes : unfinished) {
        InputDecoder d{};
        // The 7 is complete and must come out at once; only the tail after it may wait.
        d.bytes = "7" + bytes;
        std::vector<DecodedInput> out;
        input_decode(&d, false, &out);
        EXPECT_EQ(keys_of(out), std::vector<int16_t>{'7'}) << bytes;
        EXPECT_EQ(d.bytes, bytes) << "kept for the next read";
    }
    // The rest arrives in the next read.
    InputDecoder d{};
    d.bytes = "\x1B[1;5";
    std::vector<DecodedInput> out;
    input_decode(&d, false, &out);
    // A new read is appended to what the decoder kept, never put in its place: only the joined
    // bytes make Ctrl-Home, -119.
    d.bytes += "H";
    input_decode(&d, false, &out);
    EXPECT_EQ(keys_of(out), std::vector<int16_t>{-119});
    EXPECT_TRUE(d.bytes.empty());
}

TEST(InputDecodeTest, Mouse) {
    struct Case {
        const char* what;
        std::string bytes;
        // A beep has the key 0 too, but here 0 adds nothing to the expected list, so a report that
        // rang would fail the case.
        int16_t key;  // 0: nothing
        // Cells count from 0, while the report counts from 1 and gives the column first: 13;6 is
        // row 5, column 12. Row and column are compared for clicks alone, so the zeros of the
        // wheel cases claim nothing.
        int row;
        int col;
    };
    const Case cases[] = {
        {"left press", "\x1B[<0;13;6M", EVENT_CLICK, 5, 12},
        {"left press with Ctrl", "\x1B[<16;1;1M", EVENT_CLICK, 0, 0},
        {"left release", "\x1B[<0;13;6m", 0, 0, 0},
        {"right press", "\x1B[<2;13;6M", 0, 0, 0},
        {"middle press", "\x1B[<1;13;6M", 0, 0, 0},
        {"motion with a button", "\x1B[<32;13;6M", 0, 0, 0},
        {"wheel up", "\x1B[<64;40;10M", EVENT_WHEEL_UP, 0, 0},
        {"wheel down", "\x1B[<65;40;10M", EVENT_WHEEL_DOWN, 0, 0},
        {"wheel left", "\x1B[<66;40;10M", 0, 0, 0},
        {"extra button", "\x1B[<128;40;10M", 0, 0, 0},
        {"no cell", "\x1B[<0;0;0M", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The z after the report shows where it ended: a report left partly unread would put stray
        // keys before the z, and one read too far would lose it.
        std::vector<DecodedInput> out = decode(c.bytes + "z");
        std::vector<int16_t> want;
        if (c.key != 0) {
            want.push_back(c.key);
        }
        want.push_back('z');
        // This must stop the test on a mismatch, since out[0] below is taken to be the click.
        ASSERT_EQ(keys_of(out), want) << c.what;
        if (c.key == EVENT_CLICK) {
            EXPECT_EQ(out[0].event.row, c.row) << c.what;
            EXPECT_EQ(out[0].event.col, c.col) << c.what;
        }
    }
}

TEST(InputDecodeTest, APasteIsOneEvent) {
    // No flush is needed: the end mark itself closes the paste, and the 2 after it is a key again.
    std::vector<DecodedInput> out = decode("1\x1B[200~ab\r\ncd\nЖ\xE9\x1B[A\x1A\x1B[201~2", false);
    ASSERT_EQ(keys_of(out), (std::vector<int16_t>{'1', EVENT_PASTE, '2'}));
    // Line ends become one CR each, an invalid byte U+FFFD; keys inside are text.
    EXPECT_EQ(out[1].event.text, U"ab\rcd\rЖ\uFFFD\x1B[A\x1A");
}

TEST(InputDecodeTest, APasteArrivesInPieces) {
    InputDecoder d{};
    std::vector<DecodedInput> out;
    // The cuts fall inside the opening mark, inside a word and inside the end mark. The piece
    // ending in Esc [2 must be held back until 01~ arrives, or those bytes would end up in the
    // text.
    const std::string pieces[] = {"\x1B[20", "0~hello ", "wor", "ld\x1B[2", "01~x"};
    for (const std::string& piece : pieces) {
        d.bytes += piece;
        input_decode(&d, false, &out);
    }
    ASSERT_EQ(keys_of(out), (std::vector<int16_t>{EVENT_PASTE, 'x'}));
    EXPECT_EQ(out[0].event.text, U"hello world");
    EXPECT_FALSE(d.in_paste);
}

TEST(InputDecodeTest, APasteWithoutItsEndEndsAtTheFlush) {
    InputDecoder d{};
    d.bytes = "\x1B[200~12 34";
    std::vector<DecodedInput> out;
    input_decode(&d, false, &out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.in_paste);
    // No bytes were added since the last call; the flush alone ends the paste.
    input_decode(&d, true, &out);
    ASSERT_EQ(keys_of(out), std::vector<int16_t>{EVENT_PASTE});
    EXPECT_EQ(out[0].event.text, U"12 34");
    EXPECT_FALSE(d.in_paste);
}

// A paste is kept up to 1 MiB: what goes past that is dropped with one beep after the paste,
// however the reads cut it; a paste of exactly that size loses nothing and rings nothing.
TEST(InputDecodeTest, APastePastItsLimitIsCutWithOneBeep) {
    constexpr size_t LIMIT = size_t{1} << 20;
    // Exactly full, the smallest excess, and an excess longer than one read of 4096 bytes, so that
    // dropped text spans several calls and still rings once.
    for (size_t extra : {size_t{0}, size_t{1}, size_t{5000}}) {
        std::string text(LIMIT + extra, '7');
        std::string bytes = "\x1B[200~" + text + "\x1B[201~x";
        InputDecoder d{};
        std::vector<DecodedInput> out;
        // The opening mark takes 6 bytes, so the text is out of step with the reads. With no
        // excess the last read holds 13 bytes: the final 6 of the text, the end mark and the x.
        constexpr size_t READ = 4096;
        for (size_t i = 0; i < bytes.size(); i += READ) {
            d.bytes += bytes.substr(i, READ);
            input_decode(&d, false, &out);
        }
        std::vector<int16_t> want = {EVENT_PASTE, 'x'};
        if (extra > 0) {
            want = {EVENT_PASTE, BEEP, 'x'};
        }
        ASSERT_EQ(keys_of(out), want) << extra << " bytes past the limit";
        EXPECT_EQ(out[0].event.text.size(), LIMIT);
    }
}

// However the bytes are cut into reads, they decode to the same keys and events as when they
// arrive in one read: a read that ends inside a key never decides that key.
TEST(InputDecodeTest, ReadsCutAnywhereDecodeAlike) {
    // Fragments and whole sequences are mixed, so that chance joins them into valid keys, broken
    // ones, and pastes that lack an end or hold other keys.
    const std::string pieces[] = {
        "\x1B",
        "[",
        "O",
        "<",
        "0",
        "1",
        "3",
        ";",
        ":",
        "M",
        "m",
        "u",
        "~",
        "A",
        "P",
        "x",
        "\x1A",
        "\r",
        "\xD0",
        "\x90",
        "\xC3",
        "\xC2",
        "\xB1",
        "\xE9",
        "\xFF",
        "\x80",
        "\x1B[200~",
        "\x1B[201~",
        "\x1B[<64;5;5M",
        "\x1B[1088;3u",
        "\x1B[M",
        "Ж",
        "\xF0\x9F",
    };
    // The fixed seed gives the same inputs on each run, so the run number in a failure is enough
    // to find it again.
    std::mt19937 random(24);
    for (int run = 0; run < 2000; ++run) {
        std::string bytes;
        int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) {
            bytes += pieces[random() % std::size(pieces)];
        }
        std::vector<DecodedInput> whole = decode(bytes);
        InputDecoder d{};
        std::vector<DecodedInput> cut;
        for (size_t at = 0; at < bytes.size();) {
            // One to four bytes, never zero, so the loop moves on. The last step may pass the end,
            // where substr gives just what is left: of 6 bytes, steps of 4 and 4 take 4 and then
            // 2.
            size_t n = 1 + random() % 4;
            d.bytes += bytes.substr(at, n);
            at += n;
            input_decode(&d, false, &cut);
        }
        // The single flush comes after the last read, as in the reference decode; an earlier one
        // would settle a key whose rest was still to come.
        input_decode(&d, true, &cut);
        // Equal lengths must hold before the loop below indexes both lists with the same i.
        ASSERT_EQ(keys_of(cut), keys_of(whole)) << "run " << run;
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(cut[i].event.text, whole[i].event.text) << "run " << run;
            EXPECT_EQ(cut[i].event.row, whole[i].event.row) << "run " << run;
        }
        EXPECT_TRUE(d.bytes.empty());
        EXPECT_FALSE(d.in_paste);
    }
}

}  // namespace
