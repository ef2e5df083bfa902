// The one-line prompt, the question box and the error box.
#include <cstring>
#include <string>

#include "common_editor/editor.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "ui/ui.h"
#include "winlib/keys.h"

namespace {

using MessagesTest = EditorTest;

// One row of the prompt table. Only one of number and text is compared, chosen by kind, so the
// other one is just a filler in its row.
struct PromptCase {
    uint8_t kind;
    const char* typed;  // keys typed before the final key
    KeyCode final_key;  // Enter or Esc
    int maximum;        // most characters the field takes
    int result;         // PROMPT_TYPED or PROMPT_NOTHING
    int64_t number;     // expected number result (number kinds)
    const char* text;   // expected text result (text kind)
    uint32_t beeps;     // refused keys
};

TEST_F(MessagesTest, PromptKinds) {
    const PromptCase cases[] = {
        {PROMPT_DECIMAL, "0042", KEY_ENTER, 5, PROMPT_TYPED, 42, nullptr, 0},
        {PROMPT_DECIMAL, "", KEY_ENTER, 5, PROMPT_NOTHING, 0, nullptr, 0},
        {PROMPT_DECIMAL, "17", KEY_ESC, 5, PROMPT_NOTHING, 0, nullptr, 0},
        {PROMPT_DECIMAL, "0", KEY_ENTER, 5, PROMPT_TYPED, 0, nullptr, 0},     // not "nothing"
        {PROMPT_DECIMAL, "4x2", KEY_ENTER, 5, PROMPT_TYPED, 42, nullptr, 1},  // only digits
        {PROMPT_DECIMAL, "12345", KEY_ENTER, 5, PROMPT_TYPED, 12345, nullptr, 0},
        {PROMPT_DECIMAL, "123456", KEY_ENTER, 5, PROMPT_TYPED, 12345, nullptr, 1},  // full
        // Ten digits and more pass 32 bits; beyond 64 the number is held at the largest.
        {PROMPT_DECIMAL, "4294967296", KEY_ENTER, 10, PROMPT_TYPED, 4294967296, nullptr, 0},
        {PROMPT_DECIMAL, "9223372036854775807", KEY_ENTER, 20, PROMPT_TYPED, INT64_MAX, nullptr, 0},
        {PROMPT_DECIMAL, "99999999999999999999", KEY_ENTER, 20, PROMPT_TYPED, INT64_MAX, nullptr,
         0},
        {PROMPT_BASE16, "1a", KEY_ENTER, 5, PROMPT_TYPED, 0x1A, nullptr, 0},
        {PROMPT_BASE16, "", KEY_ESC, 5, PROMPT_NOTHING, 0, nullptr, 0},
        {PROMPT_BASE16, "ffffffff", KEY_ENTER, 8, PROMPT_TYPED, 0xFFFFFFFF, nullptr, 0},
        {PROMPT_BASE16, "100000000", KEY_ENTER, 9, PROMPT_TYPED, 0x100000000, nullptr, 0},
        {PROMPT_BASE16, "FFFFFFFFFFFFFFFF", KEY_ENTER, 16, PROMPT_TYPED, INT64_MAX, nullptr, 0},
        {PROMPT_TEXT, "name.bin", KEY_ENTER, 8, PROMPT_TYPED, 0, "name.bin", 0},
        {PROMPT_TEXT, "name.bin", KEY_ESC, 8, PROMPT_NOTHING, 0, "", 0},
        {PROMPT_TEXT, "", KEY_ENTER, 8, PROMPT_NOTHING, 0, "", 0},
    };
    start_screen();
    // Taken once, before the first prompt, so every case is held against the same picture and a
    // prompt that leaves something behind fails under its own typed text.
    std::string status_before = screen_row(24);
    for (const PromptCase& c : cases) {
        // The counter adds up over prompts, so it is zeroed for each case: "123456" in a field of
        // five then gives exactly 1, for the refused 6.
        platform.beeps = 0;
        push_text(c.typed);
        push_keys({c.final_key});
        // Neither 99 nor "old" is an expected result, so a prompt that leaves its output untouched
        // is caught: Esc after "17" must still set the number to 0, and Esc after "name.bin" must
        // empty the text.
        int64_t number = 99;
        char text[32];
        strcpy(text, "old");
        bool is_text = c.kind == PROMPT_TEXT;
        // Exactly one of the two output pointers is set, the one that fits the kind; the other is
        // null.
        int result = prompt_line("? ", 5, is_text ? text : nullptr, is_text ? nullptr : &number,
                                 c.kind, c.maximum);
        EXPECT_EQ(result, c.result) << c.typed;
        if (is_text) {
            EXPECT_STREQ(text, c.text) << c.typed;
        } else {
            EXPECT_EQ(number, c.number) << c.typed;
        }
        EXPECT_EQ(platform.beeps, c.beeps) << c.typed;
        // The message line is gone and the status line is back.
        EXPECT_EQ(screen_row(24), status_before) << c.typed;
    }
    // Stays 0 only if no prompt waited for a key beyond its final one.
    EXPECT_EQ(platform.keys_exhausted, 0);
}

TEST_F(MessagesTest, QuestionAnswers) {
    // Each box must open with yes highlighted, whatever the case before it ended on. Right moves
    // to no, and a second Right comes round to yes again.
    struct {
        std::initializer_list<int> keys;
        int answer;
    } cases[] = {
        {{KEY_ENTER}, ANSWER_YES},
        {{KEY_SPACE}, ANSWER_YES},
        {{KEY_RIGHT, KEY_ENTER}, ANSWER_NO},
        {{KEY_RIGHT, KEY_RIGHT, KEY_ENTER}, ANSWER_YES},
        {{'x', KEY_F3, KEY_ENTER}, ANSWER_YES},  // other keys change nothing
        {{KEY_ESC}, ANSWER_ESC},
        {{KEY_RIGHT, KEY_ESC}, ANSWER_ESC},
    };
    start_screen();
    std::string row10 = screen_row(10);
    for (auto& c : cases) {
        push_keys(c.keys);
        EXPECT_EQ(ask_exit(), c.answer);
        EXPECT_EQ(screen_row(10), row10);  // the box is gone
    }
    // Keys the question box ignores, here x and F3, are silent, unlike the characters the prompt
    // refuses.
    EXPECT_EQ(platform.beeps, 0u);
}

TEST_F(MessagesTest, ErrorBoxIsClosedAfterAnyKey) {
    start_screen();
    // The length is given because the screen memory is not a C string: a zero byte in it would
    // otherwise end the copy early.
    std::string before(reinterpret_cast<const char*>(platform.video), VIDEO_BYTES);
    int cursor_row = platform.cursor_row;
    int cursor_col = platform.cursor_col;
    for (ErrorCode code : {ERR_NO_DISK_SPACE, ERR_NOT_FOUND, ERR_BAD_NAME, ERR_WRITE_FAILED,
                           ERR_READ_FAILED, ERR_TOO_LARGE, ERR_NO_TEMP_FILE}) {
        // Queued before the box opens, since the box waits for a key; one key for each box, so a
        // second wait would show in keys_exhausted.
        push_keys({'q'});
        show_error(code);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(platform.video), VIDEO_BYTES), before)
            << static_cast<int>(code);
        // The cursor's place is kept apart from the screen bytes, so it needs its own check.
        EXPECT_EQ(platform.cursor_row, cursor_row);
        EXPECT_EQ(platform.cursor_col, cursor_col);
    }
    EXPECT_EQ(platform.keys_exhausted, 0);
}

}  // namespace
