#include "common/screen.h"

std::string screen_text(int r, int col, int count) {
    std::string s;
    for (int c = col; c < col + count && c < VIDEO_COLS; ++c) {
        s += static_cast<char>(platform.video[(r * VIDEO_COLS + c) * 2]);
    }
    return s;
}

std::string screen_text() {
    std::string s;
    for (int i = 0; i < VIDEO_BYTES; i += 2) {
        s += static_cast<char>(platform.video[i]);
    }
    return s;
}

std::string screen_row(int r) {
    return screen_text(r, 0, VIDEO_COLS);
}

uint8_t screen_attr(int row, int col) {
    return platform.video[(row * VIDEO_COLS + col) * 2 + 1];
}

void push_text(const std::string& text) {
    for (unsigned char ch : text) {
        platform_push_key(static_cast<int16_t>(ch));
    }
}

void push_keys(std::initializer_list<int> keys) {
    for (int k : keys) {
        platform_push_key(static_cast<int16_t>(k));
    }
}
