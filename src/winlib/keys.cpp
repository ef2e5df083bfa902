// The key reader, the tone and the wait, the field editor's character filter and the
// hexadecimal conversion.
#include "winlib/keys.h"

#include <cstdint>

#include "platform/platform.h"

namespace {

constexpr int TONE_BELL = -1;  // a duration or frequency of -1 rings the bell
constexpr int BEEP_MS = 10;
constexpr int BEEP_HZ = 500;
constexpr int32_t DELAY_MIN_MS = 5;     // shorter waits return at once
constexpr int64_t TICK_SCALE_MS = 100;  // ticks = ms x 100 / 549 (18.2 ticks a second)
constexpr int64_t TICK_SCALE_TICKS = 549;
constexpr uint32_t TICK_POLL_MS = 5;  // sleep between readings of the tick counter
constexpr uint8_t FIELD_CLASS_MASK = 0x03;

bool is_digit(KeyCode c) {
    return c >= '0' && c <= '9';
}

}  // namespace

namespace {

// The KeyCode of a BIOS key word.
KeyCode key_of_word(uint16_t ax) {
    return key_code_of_word(ax);
}

}  // namespace

KeyCode event_read() {
    return key_of_word(bios_key_wait());
}

const InputEvent& input_event() {
    return platform_event();
}

// Waits for a key: its character code, or minus the scan code for an extended key.
KeyCode key_read() {
    for (;;) {
        KeyCode key = event_read();
        if (!is_input_event(key)) {
            return key;
        }
    }
}

KeyCode key_waiting() {
    for (;;) {
        uint16_t ax = bios_key_peek();
        if (ax == 0) {
            return 0;
        }
        KeyCode key = key_of_word(ax);
        if (!is_input_event(key)) {
            return key;
        }
        event_read();  // waiting, so this takes it at once
    }
}

// The short tone of a refused key.
void beep() {
    tone(BEEP_MS, BEEP_HZ);
}

// Sounds a tone. The speaker is the terminal bell, which has neither pitch nor length, so a
// positive duration and frequency ring it once without waiting; 0 or less makes no sound,
// except -1, which rings the bell as well.
void tone(int duration_ms, int frequency_hz) {
    if (duration_ms <= 0 || frequency_hz <= 0) {
        if (duration_ms == TONE_BELL || frequency_hz == TONE_BELL) {
            speaker_tone();
        }
        return;
    }
    speaker_tone();
}

// Waits about duration_ms on the tick counter (18.2 ticks a second); below 5 ms returns at
// once.
void delay_ms(int32_t duration_ms) {
    if (duration_ms < DELAY_MIN_MS) {
        return;
    }
    auto ticks = static_cast<uint32_t>(duration_ms * TICK_SCALE_MS / TICK_SCALE_TICKS);
    uint32_t start = bios_tick_count();
    uint32_t end = start + ticks;
    if (end < start) {
        // The end lies past the counter's wrap: first wait for the wrap.
        while (bios_tick_count() >= start) {
            platform_sleep_ms(TICK_POLL_MS);
        }
    }
    while (bios_tick_count() <= end) {
        platform_sleep_ms(TICK_POLL_MS);
    }
}

// Tells whether the field editor takes a key in a mode: 0 allowed, 1 refused. FIELD_BASE16
// turns a lower-case Latin letter into upper case in *key first.
int field_char_check(KeyCode* key, uint8_t mode) {
    KeyCode c = *key;
    switch (mode & FIELD_CLASS_MASK) {
        case FIELD_TEXT:
            if ((mode & FIELD_NAME) != 0 && (c == ' ' || (c >= 0xF0 && c <= 0xF7))) {
                return 0;  // file names may hold blanks and every Cyrillic letter
            }
            // Printable ASCII from '!' (0x7F included), the Cyrillic letters 0x80..0xAF and
            // 0xE0..0xEF; not the blank, control codes, box characters or 0xF0..0xFF.
            return ((c >= 0x21 && c <= 0xAF) || (c >= 0xE0 && c <= 0xEF)) ? 0 : 1;
        case FIELD_DECIMAL:
            return is_digit(c) ? 0 : 1;
        case FIELD_BASE16:
            if (c >= 'a' && c <= 'z') {
                c = static_cast<KeyCode>(c - 'a' + 'A');
                *key = c;
            }
            return (is_digit(c) || (c >= 'A' && c <= 'F')) ? 0 : 1;
        default:
            return 1;
    }
}

// The value of a text of upper-case hexadecimal digits, in 32 bits (higher digits shifted
// out); 0 for an empty text or at the first other character.
uint32_t hex_to_long(const char* text) {
    uint32_t value = 0;
    if (text == nullptr) {
        return 0;
    }
    for (const char* p = text; *p != 0; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            value = value * 16 + static_cast<uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            value = value * 16 + static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return 0;
        }
    }
    return value;
}

int hex_digit_value(int key) {
    if (key >= '0' && key <= '9') {
        return key - '0';
    }
    if (key >= 'A' && key <= 'F') {
        return key - 'A' + 10;
    }
    if (key >= 'a' && key <= 'f') {
        return key - 'a' + 10;
    }
    return -1;
}
