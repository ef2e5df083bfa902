// Choice boxes: the button row, its keys, and what it leaves on the screen.
#include <initializer_list>

#include "platform/cp866.h"
#include "winlib_fixture.h"

namespace {

// This is the logical number that choice_box takes; the screen holds the physical byte, so checks
// on cells compare with HIGHLIGHT_PHYSICAL.
constexpr uint8_t HIGHLIGHT = 82;  // colour 0x4F
constexpr uint8_t HIGHLIGHT_PHYSICAL = 0x4F;
constexpr uint8_t NORMAL_PHYSICAL = 0x30;  // logical 55
// The box's top edge is row 8 and its left edge column 25. The frame takes one cell on each side,
// so inside row 0 is screen row 9 and inside row 2 is 11.
constexpr int INSIDE_ROW = 11;             // screen row of the box's inside row 2
constexpr int INSIDE_LEFT = 26;            // screen column of the box's inside column 0

class ChoiceTest : public WinlibTest {
   protected:
    void SetUp() override {
        WinlibTest::SetUp();
        window_init(&box, 8, 12, 25, 55, 0, 0, &frame_double);
        box.attr = 55;
        box.frame_attr = 55;
        box.options |= WIN_NOPAD;
        box.save_under = 1;
        ASSERT_EQ(window_open(&box), 1);
        // Zeroed last, so that the tests count just the beeps made after the box is open.
        platform.beeps = 0;
    }
    void TearDown() override {
        window_close(&box);
    }

    // Pushes the keys and runs the choice over the given buttons.
    int choose(const ChoiceItem* items, int count, std::initializer_list<int> keys) {
        // The keys are queued before the call because choice_box does not return until it has read
        // a key that ends the choice, so each list must end with Enter, Space or Esc.
        for (int k : keys) {
            platform_push_key(static_cast<KeyCode>(k));
        }
        return choice_box(items, count, HIGHLIGHT, &box);
    }

    // The attribute of the first cell of a button.
    uint8_t button_attr(const ChoiceItem& item) {
        // INSIDE_ROW already stands for inside row 2, hence the minus 2: a button at {0, 6} is
        // read at screen row 9, column 32.
        return screen_attr(INSIDE_ROW - 2 + item.row, INSIDE_LEFT + item.col);
    }

    Window box;
};

const ChoiceItem yes_no[2] = {{2, 8, CP(" Да ")}, {2, 15, CP(" Нет ")}};
const ChoiceItem three[3] = {{0, 1, "one"}, {0, 6, "two"}, {0, 11, "three"}};

TEST_F(ChoiceTest, EnterAtOnceTakesTheFirstButtonAndEscTakesNone) {
    EXPECT_EQ(choose(yes_no, 2, {KEY_ENTER}), 0);
    EXPECT_EQ(screen_text(INSIDE_ROW, INSIDE_LEFT + 8, 4), CP(" Да "));
    EXPECT_EQ(screen_text(INSIDE_ROW, INSIDE_LEFT + 15, 5), CP(" Нет "));
    EXPECT_EQ(button_attr(yes_no[0]), HIGHLIGHT_PHYSICAL);
    EXPECT_EQ(button_attr(yes_no[1]), NORMAL_PHYSICAL);
    EXPECT_EQ(choose(yes_no, 2, {KEY_ESC}), -1);
    EXPECT_EQ(box.attr, 55) << "the normal attribute is given back";
}

TEST_F(ChoiceTest, MovementKeysWithTwoButtons) {
    struct Case {
        std::initializer_list<int> keys;
        int result;
    };
    // With two buttons a step either way flips the choice and wraps: three times Up goes 0, 1, 0,
    // 1.
    const Case cases[] = {
        {{KEY_RIGHT, KEY_ENTER}, 1}, {{KEY_RIGHT, KEY_RIGHT, KEY_ENTER}, 0},
        {{KEY_LEFT, KEY_SPACE}, 1},  {{KEY_TAB, KEY_SHIFT_TAB, KEY_ENTER}, 0},
        {{KEY_DOWN, KEY_ENTER}, 1},  {{KEY_UP, KEY_UP, KEY_UP, KEY_ENTER}, 1},
        {{KEY_RIGHT, KEY_ESC}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose(yes_no, 2, c.keys), c.result);
    }
    EXPECT_EQ(platform.beeps, 0u);
}

TEST_F(ChoiceTest, ThreeButtonsMoveBackwardsWithRightAndForwardsWithLeft) {
    struct Case {
        std::initializer_list<int> keys;
        int result;
    };
    // Button 0 is the start. Right goes 0, 2, 1, while Left goes 0, 1, 2, 0. Two Shift-Tabs reach
    // 2, so that key steps as Left does; three Tabs are a full circle.
    const Case cases[] = {
        {{KEY_RIGHT, KEY_ENTER}, 2},
        {{KEY_RIGHT, KEY_RIGHT, KEY_ENTER}, 1},
        {{KEY_RIGHT, KEY_LEFT, KEY_ENTER}, 0},
        {{KEY_LEFT, KEY_ENTER}, 1},
        {{KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_ENTER}, 0},
        {{KEY_TAB, KEY_TAB, KEY_TAB, KEY_SPACE}, 0},
        {{KEY_SHIFT_TAB, KEY_SHIFT_TAB, KEY_ENTER}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose(three, 3, c.keys), c.result);
    }
    choose(three, 3, {KEY_RIGHT, KEY_ENTER});
    EXPECT_EQ(button_attr(three[2]), HIGHLIGHT_PHYSICAL) << "the choice stays highlighted";
    EXPECT_EQ(button_attr(three[0]), NORMAL_PHYSICAL);
    EXPECT_EQ(button_attr(three[1]), NORMAL_PHYSICAL);
}

TEST_F(ChoiceTest, OtherKeysAreIgnoredWithoutABeep) {
    EXPECT_EQ(choose(yes_no, 2, {'a', KEY_F1, KEY_HOME, KEY_BACKSPACE, '1', KEY_ENTER}), 0);
    EXPECT_EQ(platform.beeps, 0u);
    EXPECT_EQ(button_attr(yes_no[0]), HIGHLIGHT_PHYSICAL);
}

TEST_F(ChoiceTest, CursorIsHiddenMeanwhileAndPutBackAfter) {
    bios_set_cursor_pos(3, 7);
    EXPECT_EQ(choose(yes_no, 2, {KEY_ENTER}), 0);
    EXPECT_EQ(platform.cursor_row, 3);
    EXPECT_EQ(platform.cursor_col, 7);
}

TEST_F(ChoiceTest, WithoutNoPadADrawnButtonBlanksTheButtonsRightOfIt) {
    box.options &= static_cast<uint16_t>(~WIN_NOPAD);
    // Right and Left end with button 0 drawn last. Its padding runs over columns 15 to 19, where
    // button 1 stood, and that button is not drawn again.
    EXPECT_EQ(choose(yes_no, 2, {KEY_RIGHT, KEY_LEFT, KEY_ENTER}), 0);
    EXPECT_EQ(screen_text(INSIDE_ROW, INSIDE_LEFT + 8, 4), CP(" Да "));
    EXPECT_EQ(screen_text(INSIDE_ROW, INSIDE_LEFT + 15, 5), "     ");
}

}  // namespace
