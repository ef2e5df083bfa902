/*
 * Reads the screen straight from the memory backend's video bytes and feeds its key queue. A cell
 * is two bytes, the character and then its attribute, so the text readers take even offsets and
 * screen_attr() the odd one after. reference_row() builds the expected data row from the content
 * alone, without calling the drawing code it is compared with.
 */
#include "common/screen.h"

#include <cstdio>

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
    // Taken as unsigned, since a CP866 letter above 127 would otherwise become a negative key
    // code.
    for (unsigned char ch : text) {
        platform_push_key(static_cast<int16_t>(ch));
    }
}

void push_keys(std::initializer_list<int> keys) {
    for (int k : keys) {
        platform_push_key(static_cast<int16_t>(k));
    }
}

std::string reference_row(const std::vector<uint8_t>& content, uint64_t line, bool hex_numbering) {
    uint64_t first = uint64_t{line} * 16;
    if (first > content.size()) {
        return std::string(80, ' ');
    }
    char text[32];
    if (hex_numbering) {
        snprintf(text, sizeof text, "  %07llX", static_cast<unsigned long long>(first));
    } else {
        snprintf(text, sizeof text, "  %07llu", static_cast<unsigned long long>(first));
    }
    std::string row = text;
    row.resize(12, ' ');
    std::string chars;
    for (uint64_t a = first; a < first + 16; ++a) {
        if (a == content.size()) {
            row += '\x03';
            chars += '\x03';
            break;
        }
        uint8_t b = content[a];
        snprintf(text, sizeof text, "%02X ", b);
        row += text;
        // Zero shows as a blank, and 7 to 10 as the character 1.
        chars += b == 0 ? ' ' : (b >= 7 && b <= 10) ? '\x01' : static_cast<char>(b);
    }
    row.resize(62, ' ');
    row += chars;
    row.resize(80, ' ');
    return row;
}
