// Keys, tones and the field editor: key codes, the beep, the character filter, the
// hexadecimal conversion, and field_edit's keys, modes and display.
#include <initializer_list>

#include "winlib_fixture.h"

namespace {

constexpr uint8_t FIELD_ATTR = 40;  // colour 0x0F
constexpr uint8_t FIELD_PHYSICAL = 0x0F;
constexpr int PROMPT_LEN = 2;  // "> "
// Cursor shapes hold the first scan line in the high byte and the last in the low byte: 0x0607 is
// a thin line for insert mode, 0x0407 a half block for overwrite, and 0x0007 the full block left
// when an edit ends.
constexpr uint16_t SHAPE_LINE = 0x0607;
constexpr uint16_t SHAPE_BLOCK = 0x0007;
constexpr uint16_t SHAPE_HALF = 0x0407;

using KeysTest = WinlibTest;

TEST_F(KeysTest, KeyReadGivesCharactersAndMinusScanCodes) {
    // 0xE0 and 0xFF have the top bit set and must still come back as the same character codes, not
    // as minus scan codes.
    for (KeyCode k : {KeyCode(97), KEY_F1, KEY_ENTER, KEY_CTRL_HOME, KeyCode(0xE0), KeyCode(0xFF),
                      KEY_SHIFT_TAB}) {
        platform_push_key(k);
        EXPECT_EQ(key_read(), k);
    }
}

TEST_F(KeysTest, ToneRingsTheBellOnceForAPositiveToneOnly) {
    struct Case {
        int ms, hz;
        uint32_t beeps;
    };
    // Minus one is accepted in either argument, while zero and other negative values silence the
    // call: -1 ms rings, -5 ms does not.
    const Case cases[] = {{10, 500, 1}, {3, 1000, 1}, {10, 10, 1},  {0, 500, 0}, {10, 0, 0},
                          {-5, 500, 0}, {10, -7, 0},  {-1, 500, 1}, {10, -1, 1}, {-1, -1, 1}};
    for (const Case& c : cases) {
        platform.beeps = 0;
        tone(c.ms, c.hz);
        EXPECT_EQ(platform.beeps, c.beeps) << c.ms << " ms " << c.hz << " Hz";
    }
    platform.beeps = 0;
    beep();
    EXPECT_EQ(platform.beeps, 1u);
}

TEST_F(KeysTest, DelayWaitsItsTicksOnTheCounter) {
    // Off the terminal every reading of the counter advances it by one tick.
    uint32_t before = bios_tick_count();
    delay_ms(4);
    // The one tick counted here is the second reading itself, as each reading advances the
    // counter.
    EXPECT_EQ(bios_tick_count() - before, 1u) << "below 5 ms the counter is not read";
    before = bios_tick_count();
    delay_ms(1000);  // 182 ticks
    uint32_t spent = bios_tick_count() - before;
    // 182 ticks of waiting and the closing reading make 183; the upper bound leaves room for a few
    // extra readings inside delay_ms.
    EXPECT_GE(spent, 183u);
    EXPECT_LE(spent, 190u);
}

TEST_F(KeysTest, CharacterFilter) {
    struct Case {
        int key;
        uint8_t mode;
        int refused;
        int key_after;
    };
    const uint8_t T = FIELD_TEXT;
    const uint8_t D = FIELD_DECIMAL;
    const uint8_t H = FIELD_BASE16;
    // Many cases stand at the edges of the accepted ranges. Text mode takes '!' and 0xAF but
    // refuses the blank and 0xB0, then takes 0xE0 and 0xEF again. Base 16 turns a lower-case
    // letter into upper case even when it refuses it, so 'g' comes back as 'G'. The last two rows
    // show that the start and replace bits do not change which characters pass.
    const Case cases[] = {
        {' ', T, 1, ' '},
        {'!', T, 0, '!'},
        {'z', T, 0, 'z'},
        {0x7F, T, 0, 0x7F},
        {0x80, T, 0, 0x80},
        {0x9F, T, 0, 0x9F},
        {0xAF, T, 0, 0xAF},
        {0xB0, T, 1, 0xB0},
        {0xC4, T, 1, 0xC4},
        {0xDF, T, 1, 0xDF},
        {0xE0, T, 0, 0xE0},
        {0xEF, T, 0, 0xEF},
        {0xF0, T, 1, 0xF0},
        {0xFF, T, 1, 0xFF},
        {0x1F, T, 1, 0x1F},
        {KEY_TAB, T, 1, KEY_TAB},
        {KEY_UP, T, 1, KEY_UP},
        {'0', D, 0, '0'},
        {'9', D, 0, '9'},
        {'/', D, 1, '/'},
        {':', D, 1, ':'},
        {'a', D, 1, 'a'},
        {KEY_RIGHT, D, 1, KEY_RIGHT},
        {'a', H, 0, 'A'},
        {'f', H, 0, 'F'},
        {'b', H, 0, 'B'},
        {'g', H, 1, 'G'},
        {'z', H, 1, 'Z'},
        {'F', H, 0, 'F'},
        {'G', H, 1, 'G'},
        {'5', H, 0, '5'},
        {0xA0, H, 1, 0xA0},
        {' ', H, 1, ' '},
        {'1', FIELD_NONE, 1, '1'},
        {'a', FIELD_NONE, 1, 'a'},
        {'5', D | FIELD_AT_END | FIELD_REPLACE, 0, '5'},
        {' ', T | FIELD_REPLACE, 1, ' '},
    };
    for (const Case& c : cases) {
        KeyCode key = static_cast<KeyCode>(c.key);
        EXPECT_EQ(field_char_check(&key, c.mode), c.refused) << c.key << " mode " << int(c.mode);
        EXPECT_EQ(key, c.key_after) << c.key << " mode " << int(c.mode);
    }
}

TEST_F(KeysTest, HexToLong) {
    struct Case {
        const char* text;
        uint32_t value;
    };
    // One bad character makes the whole result 0, and lower-case digits count as bad. More than
    // eight digits push the leading ones out: 123456789 leaves 0x23456789.
    const Case cases[] = {
        {"1A", 26},
        {"1a", 0},
        {"FFFFFFFFF", 0xFFFFFFFFu},
        {"", 0},
        {"0", 0},
        {"00FF", 255},
        {"DEADBEEF", 0xDEADBEEFu},
        {"123456789", 0x23456789u},
        {"12 ", 0},
        {"G", 0},
        {"-1", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex_to_long(c.text), c.value) << '"' << c.text << '"';
    }
}

// --- the field editor ---

// The message line of the editor: screen row 24, attribute 35, WIN_NOPAD, open.
Window message_line(uint16_t extra_options = WIN_NOPAD) {
    Window wn;
    window_init(&wn, 24, 24, 0, 79, 0, 0, &frame_none);
    wn.attr = 35;
    wn.options |= extra_options;
    window_open(&wn);
    return wn;
}

// One edit driven key by key, with the prompt "> " at column 0 of the message line.
struct Edit {
    Window wn;
    char text[64];
    // field_key is handed only this state and yet changes text, so an Edit must stay in place
    // while its edit runs.
    FieldState f;
};

void start(Edit* e, const char* initial, int width, int maxlen, uint8_t mode) {
    e->wn = message_line();
    std::snprintf(e->text, sizeof e->text, "%s", initial);
    platform.beeps = 0;
    // Width counts visible cells and maxlen counts characters, so a text may be longer than its
    // field and scroll in it.
    field_begin(&e->f, "> ", 0, 0, FIELD_ATTR, width, e->text, maxlen, mode, &e->wn);
}

void press(Edit* e, std::initializer_list<int> keys) {
    for (int k : keys) {
        // A result of 0 means the edit goes on. Enter ends it with 1, so tests send that key
        // straight to field_key. A failed ASSERT leaves just this helper, not the test that called
        // it.
        ASSERT_EQ(field_key(&e->f, static_cast<KeyCode>(k)), 0) << k;
    }
}

void type(Edit* e, const char* chars) {
    for (const char* p = chars; *p != 0; ++p) {
        // The cast through uint8_t keeps bytes such as 0xE0 positive where char is signed; a
        // negative value would be taken for a key code.
        ASSERT_EQ(field_key(&e->f, static_cast<KeyCode>(static_cast<uint8_t>(*p))), 0) << *p;
    }
}

// What the field shows, width cells.
std::string shown(int width) {
    return screen_text(24, PROMPT_LEN, width);
}

// The hardware cursor's column within the field.
int cursor_column() {
    return platform.cursor_col - PROMPT_LEN;
}

using FieldTest = WinlibTest;

TEST_F(FieldTest, BlockLengthEntry) {
    Edit e;
    // Six cells for five digits leave the cursor a cell of its own behind the full text, at column
    // 5.
    start(&e, "7", 6, 5, FIELD_DECIMAL | FIELD_AT_END);
    EXPECT_EQ(screen_text(24, 0, 8), "> 7     ");
    EXPECT_EQ(screen_attr(24, PROMPT_LEN), FIELD_PHYSICAL);
    EXPECT_EQ(screen_attr(24, PROMPT_LEN + 5), FIELD_PHYSICAL);
    EXPECT_EQ(platform.cursor_row, 24);
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(platform.cursor_shape, SHAPE_LINE);
    type(&e, "1234");
    EXPECT_EQ(shown(6), "71234 ");
    EXPECT_EQ(cursor_column(), 5);
    EXPECT_EQ(platform.beeps, 0u);
    type(&e, "5");
    EXPECT_EQ(platform.beeps, 1u) << "a sixth digit";
    type(&e, "x");
    EXPECT_EQ(platform.beeps, 2u) << "a letter";
    EXPECT_STREQ(e.text, "71234");
    EXPECT_EQ(shown(6), "71234 ");
    EXPECT_EQ(field_key(&e.f, KEY_ENTER), 1);
    EXPECT_STREQ(e.text, "71234");
    EXPECT_EQ(screen_text(24, 0, 8), ">       ") << "the field is blanked away, the prompt stays";
    // The blanked cells take 0x07, which is neither the field's colour nor the message line's
    // 0x0A.
    EXPECT_EQ(screen_attr(24, PROMPT_LEN), 0x07);
    EXPECT_EQ(platform.cursor_shape, SHAPE_BLOCK);
}

TEST_F(FieldTest, FieldEditReadsKeysUntilEnterOrEsc) {
    Window wn = message_line();
    char text[16] = "7";
    for (int k : {int('1'), int('2'), int(KEY_F1), int(KEY_ENTER)}) {
        platform_push_key(static_cast<KeyCode>(k));
    }
    platform.beeps = 0;
    EXPECT_EQ(field_edit("Len: ", 0, 0, FIELD_ATTR, 6, text, 5, FIELD_DECIMAL | FIELD_AT_END, &wn),
              0);
    EXPECT_STREQ(text, "712");
    EXPECT_EQ(platform.beeps, 1u);
    // Enter stopped the reading, so no key was asked for after the queue ran out.
    EXPECT_EQ(platform.keys_exhausted, 0);

    for (int k : {int('a'), int('b'), int(KEY_LEFT), int(KEY_ESC)}) {
        platform_push_key(static_cast<KeyCode>(k));
    }
    // Enter and Esc both return 0, so the result does not tell a caller which key ended the edit.
    // This edit starts with the 712 left by the first one, and Esc empties that together with the
    // typed letters.
    EXPECT_EQ(field_edit("Name: ", 0, 0, FIELD_ATTR, 20, text, 15, FIELD_TEXT, &wn), 0);
    EXPECT_STREQ(text, "") << "Esc empties the text";
    EXPECT_EQ(platform.cursor_shape, SHAPE_BLOCK);
}

TEST_F(FieldTest, Base16StoresUpperCase) {
    Edit e;
    start(&e, "", 8, 8, FIELD_BASE16);
    type(&e, "b0g");
    EXPECT_STREQ(e.text, "B0");
    EXPECT_EQ(platform.beeps, 1u);
    EXPECT_EQ(shown(8), "B0      ");
}

TEST_F(FieldTest, TextFieldRefusesTheBlankAndTakesCyrillic) {
    Edit e;
    start(&e, "", 10, 10, FIELD_TEXT);
    // The blank and 0xB3 are refused with one beep each; the five keys below bring the count to 7.
    type(&e, "a b\xE0\xB3");
    EXPECT_STREQ(e.text, "ab\xE0");
    EXPECT_EQ(platform.beeps, 2u);
    press(&e, {KEY_TAB, KEY_F1, KEY_UP, KEY_PGDN, KEY_CTRL_END});
    EXPECT_EQ(platform.beeps, 7u) << "keys without a meaning here beep";
    EXPECT_STREQ(e.text, "ab\xE0");
}

TEST_F(FieldTest, LongTextScrollsInTheField) {
    Edit e;
    start(&e, "", 5, 20, FIELD_TEXT);
    type(&e, "abcd");
    EXPECT_EQ(shown(5), "abcd ");
    EXPECT_EQ(cursor_column(), 4);
    type(&e, "e");
    EXPECT_EQ(shown(5), "bcde ") << "typing at the last cell scrolls left by one";
    EXPECT_EQ(cursor_column(), 4);
    type(&e, "fg");
    EXPECT_EQ(shown(5), "defg ");
    EXPECT_EQ(e.f.off, 3);
    press(&e, {KEY_HOME});
    EXPECT_EQ(shown(5), "abcde");
    EXPECT_EQ(cursor_column(), 0);
    press(&e, {KEY_END});
    // End puts the cursor behind the seventh character with the offset at 4, not at the 3 that
    // typing left, so a free cell remains after it.
    EXPECT_EQ(shown(5), "efg  ");
    EXPECT_EQ(cursor_column(), 3) << "past the middle of the field";
    EXPECT_STREQ(e.text, "abcdefg");
}

TEST_F(FieldTest, StartAtTheEndOfALongText) {
    Edit e;
    start(&e, "abcdefgh", 6, 20, FIELD_TEXT | FIELD_AT_END);
    // Eight characters and a cursor at column 3 mean offset 5. The first three Lefts move within
    // the view; the fourth lowers the offset to 4 and brings in 'e'.
    EXPECT_EQ(shown(6), "fgh   ");
    EXPECT_EQ(cursor_column(), 3);
    press(&e, {KEY_LEFT, KEY_LEFT, KEY_LEFT});
    EXPECT_EQ(shown(6), "fgh   ");
    EXPECT_EQ(cursor_column(), 0);
    press(&e, {KEY_LEFT});
    EXPECT_EQ(shown(6), "efgh  ") << "Left at column 0 scrolls back";
    EXPECT_EQ(cursor_column(), 0);
    EXPECT_EQ(platform.beeps, 0u);
}

TEST_F(FieldTest, MovingPastEitherEndBeeps) {
    Edit e;
    start(&e, "ab", 6, 10, FIELD_TEXT);
    EXPECT_EQ(cursor_column(), 0);
    press(&e, {KEY_LEFT});
    EXPECT_EQ(platform.beeps, 1u);
    press(&e, {KEY_RIGHT, KEY_RIGHT});
    EXPECT_EQ(cursor_column(), 2);
    press(&e, {KEY_RIGHT});
    EXPECT_EQ(platform.beeps, 2u);
    EXPECT_EQ(cursor_column(), 2);
    press(&e, {KEY_DEL});
    EXPECT_EQ(platform.beeps, 3u) << "nothing to delete at the end";
    press(&e, {KEY_HOME, KEY_DEL});
    EXPECT_STREQ(e.text, "b");
    EXPECT_EQ(shown(6), "b     ");
    press(&e, {KEY_DEL});
    EXPECT_STREQ(e.text, "");
    EXPECT_EQ(shown(6), "      ");
    press(&e, {KEY_BACKSPACE});
    EXPECT_EQ(platform.beeps, 4u) << "nothing to remove at the start";
}

TEST_F(FieldTest, BackspaceKeepsACharacterVisibleLeftOfTheCursor) {
    struct Case {
        int off, col;      // before
        int off2, col2;    // after
        const char* text;  // after, from "abcdefghij"
    };
    // The cursor's place in the text is off + col, and Backspace removes the character before it.
    // For {2, 1} that is place 3: 'c' goes and the new place is 2. Column 0 would hide what stands
    // before the cursor, so the view moves to offset 1, column 1. At place 0 nothing stands to the
    // left, so column 0 is right there.
    const Case cases[] = {
        {0, 3, 0, 2, "abdefghij"}, {0, 1, 0, 0, "bcdefghij"}, {2, 1, 1, 1, "abdefghij"},
        {1, 0, 0, 0, "bcdefghij"}, {3, 0, 1, 1, "abdefghij"}, {5, 4, 5, 3, "abcdefghjk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.off) + "," + std::to_string(c.col));
        Edit e;
        start(&e, c.off == 5 ? "abcdefghijk" : "abcdefghij", 5, 20, FIELD_TEXT);
        // The position is set by hand after field_begin, which drew the text from offset 0; the
        // key must redraw the field from the new offset.
        e.f.off = c.off;
        e.f.win.col = static_cast<int16_t>(c.col);
        press(&e, {KEY_BACKSPACE});
        EXPECT_EQ(e.f.off, c.off2);
        EXPECT_EQ(e.f.win.col, c.col2);
        EXPECT_STREQ(e.text, c.text);
        EXPECT_EQ(e.f.len, static_cast<int>(std::strlen(c.text)));
        std::string want = std::string(c.text).substr(c.off2, 5);
        want.resize(5, ' ');
        EXPECT_EQ(shown(5), want);
        EXPECT_EQ(cursor_column(), c.col2);
    }
}

TEST_F(FieldTest, InsertAndOverwrite) {
    Edit e;
    start(&e, "abc", 6, 3, FIELD_TEXT);
    type(&e, "x");
    EXPECT_EQ(platform.beeps, 1u) << "insert mode with a full text";
    press(&e, {KEY_INS});
    EXPECT_EQ(platform.cursor_shape, SHAPE_HALF);
    // Overwriting leaves the length at 3, so the full text does not stand in the way here: xy
    // gives xyc.
    type(&e, "xy");
    EXPECT_STREQ(e.text, "xyc");
    type(&e, "z");
    EXPECT_STREQ(e.text, "xyz");
    type(&e, "w");
    EXPECT_EQ(platform.beeps, 2u) << "the cursor stands at maxlen";
    EXPECT_EQ(shown(6), "xyz   ");
    press(&e, {KEY_INS});
    EXPECT_EQ(platform.cursor_shape, SHAPE_LINE);

    Edit g;
    start(&g, "ab", 6, 3, FIELD_TEXT);
    // Ins switches this edit to overwrite; the next edit, h, inserts again, so the mode belongs to
    // one edit.
    press(&g, {KEY_INS, KEY_END});
    type(&g, "cd");
    EXPECT_STREQ(g.text, "abc") << "overwrite appends while the cursor is below maxlen";
    EXPECT_EQ(platform.beeps, 1u);

    Edit h;
    start(&h, "abc", 6, 10, FIELD_TEXT);
    press(&h, {KEY_RIGHT});
    type(&h, "XY");
    EXPECT_STREQ(h.text, "aXYbc") << "insert mode";
    EXPECT_EQ(shown(6), "aXYbc ");
}

TEST_F(FieldTest, ReplaceModeTheFirstTypedKeyReplacesTheText) {
    struct Case {
        const char* what;
        uint8_t mode;
        std::initializer_list<int> keys;
        const char* result;
    };
    const uint8_t R = FIELD_DECIMAL | FIELD_REPLACE;
    // While the replace state holds, a typed character clears the text first. Right ends the state
    // and moves to place 1, so 9 gives 1923. A Left that cannot move keeps it, but Home ends it
    // even from the first column. Backspace removes the 3 and keeps the state, so 7 replaces the
    // remaining 12.
    const Case cases[] = {
        {"first digit replaces", R, {'9'}, "9"},
        {"refused key keeps the state", R, {'x', '5'}, "5"},
        {"Ins keeps the state", R, {KEY_INS, '5'}, "5"},
        {"Right first keeps the number", R, {KEY_RIGHT, '9'}, "1923"},
        {"Left that beeps keeps the state", R, {KEY_LEFT, '9'}, "9"},
        {"Home first keeps the number", R, {KEY_HOME, '9'}, "9123"},
        {"Backspace does not end it", R | FIELD_AT_END, {KEY_BACKSPACE, '7'}, "7"},
        {"Del ends it even when it beeps", R | FIELD_AT_END, {KEY_DEL, '4'}, "1234"},
        {"End ends it", R, {KEY_END, '4'}, "1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Edit e;
        start(&e, "123", 8, 10, c.mode);
        EXPECT_EQ(shown(8), "123     ");
        press(&e, c.keys);
        EXPECT_STREQ(e.text, c.result);
        std::string want = c.result;
        want.resize(8, ' ');
        EXPECT_EQ(shown(8), want);
    }
}

TEST_F(FieldTest, PromptIsWrittenByTheWindowRules) {
    // Without WIN_NOPAD the prompt blanks the rest of its row; the field lies behind it.
    paint_cells(24, 0, 80, '#');
    Window wn;
    window_init(&wn, 24, 24, 0, 79, 0, 0, &frame_none);
    wn.attr = 35;
    char text[8] = "ab";
    FieldState f;
    field_begin(&f, "P:", 0, 3, FIELD_ATTR, 4, text, 6, FIELD_TEXT, &wn);
    // The prompt takes columns 3 and 4 and the field 5 to 8; the prompt's blanks show again from
    // column 9, in the window's colour.
    EXPECT_EQ(screen_text(24, 0, 12), "###P:ab     ");
    EXPECT_EQ(screen_attr(24, 3), 0x0A);
    EXPECT_EQ(screen_attr(24, 5), FIELD_PHYSICAL);
    EXPECT_EQ(screen_attr(24, 9), 0x0A);
    EXPECT_EQ(platform.cursor_col, 5);
    field_key(&f, KEY_ENTER);

    // With WIN_NOPAD and no prompt the field starts at the column and nothing else changes.
    paint_cells(24, 0, 80, '#');
    Window quiet = message_line();
    // Painted again after the window is open, so a '#' that remains shows a cell the field did not
    // touch.
    paint_cells(24, 0, 80, '#');
    field_begin(&f, nullptr, 0, 3, FIELD_ATTR, 4, text, 6, FIELD_TEXT, &quiet);
    EXPECT_EQ(screen_text(24, 0, 9), "###ab  ##");
    field_key(&f, KEY_ESC);
    EXPECT_STREQ(text, "");
}

}  // namespace
