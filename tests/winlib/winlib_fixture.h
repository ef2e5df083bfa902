// Shared set-up of the window library tests: a fresh machine on the memory backend and
// helpers that paint and copy its video memory (common/screen.h reads it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/screen.h"
#include "platform/platform.h"
#include "winlib/keys.h"
#include "winlib/window.h"

// The character of the cell at (row, col).
inline uint8_t screen_char(int row, int col) {
    return platform.video[(row * VIDEO_COLS + col) * 2];
}

// Fills the screen with a pattern that no library operation writes: letters varying by
// position, attribute 0x5A.
inline void paint_screen() {
    for (int r = 0; r < VIDEO_ROWS; ++r) {
        for (int c = 0; c < VIDEO_COLS; ++c) {
            platform.video[(r * VIDEO_COLS + c) * 2] = static_cast<uint8_t>('a' + (r * 7 + c) % 26);
            platform.video[(r * VIDEO_COLS + c) * 2 + 1] = 0x5A;
        }
    }
}

// Fills n cells from (row, col) with one character in attribute 0x5A.
inline void paint_cells(int row, int col, int n, char ch) {
    for (int i = 0; i < n; ++i) {
        platform.video[(row * VIDEO_COLS + col + i) * 2] = static_cast<uint8_t>(ch);
        platform.video[(row * VIDEO_COLS + col + i) * 2 + 1] = 0x5A;
    }
}

// A copy of the whole video memory.
inline std::vector<uint8_t> screen_copy() {
    return std::vector<uint8_t>(platform.video, platform.video + VIDEO_BYTES);
}

// Every test starts on a blank colour screen with the library not yet set up.
class WinlibTest : public ::testing::Test {
   protected:
    void SetUp() override {
        platform_reset();
        platform.backend = PLATFORM_MEMORY;
        winlib_reset();
    }
};
