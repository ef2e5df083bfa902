// Code page 866 and UTF-8: the glyph of every screen code, the reverse lookup and the two
// UTF-8 directions.
#include "platform/cp866.h"

#include "platform/platform.h"

char32_t cp866_glyph(uint8_t code) {
    return CP866_GLYPHS[code];
}

int cp866_from_unicode(char32_t ch) {
    if (ch >= 0x20 && ch < 0x7F) {
        return static_cast<int>(ch);
    }
    // 0x00 and 0x20 both draw as a blank; the blank itself was answered above, so the
    // search starts at 1 and the picture codes, letters and boxes are found by their glyph.
    for (int code = 1; code < 256; ++code) {
        if (CP866_GLYPHS[code] == ch) {
            return code;
        }
    }
    return -1;
}

int16_t key_of_character(char32_t ch) {
    if (ch < 0x20) {
        return 0;
    }
    int code = cp866_from_unicode(ch);
    return code >= 0x20 ? static_cast<int16_t>(code) : wide_key(ch);
}

int utf8_encode(char32_t ch, char* out) {
    if (ch < 0x80) {
        out[0] = static_cast<char>(ch);
        return 1;
    }
    if (ch < 0x800) {
        out[0] = static_cast<char>(0xC0 | (ch >> 6));
        out[1] = static_cast<char>(0x80 | (ch & 0x3F));
        return 2;
    }
    if (ch < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (ch >> 12));
        out[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (ch & 0x3F));
        return 3;
    }
    if (ch > 0x10FFFF) {
        ch = 0xFFFD;
        return utf8_encode(ch, out);
    }
    out[0] = static_cast<char>(0xF0 | (ch >> 18));
    out[1] = static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (ch & 0x3F));
    return 4;
}

int utf8_decode(const char* text, size_t length, char32_t* ch) {
    if (length == 0) {
        *ch = 0xFFFD;
        return 0;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    unsigned char b = s[0];
    int need;
    char32_t value;
    char32_t minimum;
    if (b < 0x80) {
        *ch = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        need = 1;
        value = b & 0x1F;
        minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        need = 2;
        value = b & 0x0F;
        minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        need = 3;
        value = b & 0x07;
        minimum = 0x10000;
    } else {
        *ch = 0xFFFD;
        return 1;
    }
    // A truncated or broken sequence uses up only its lead byte and the good continuations.
    int used = 1;
    for (int i = 1; i <= need; ++i) {
        if (static_cast<size_t>(i) >= length || (s[i] & 0xC0) != 0x80) {
            *ch = 0xFFFD;
            return used;
        }
        value = (value << 6) | (s[i] & 0x3F);
        ++used;
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        value = 0xFFFD;
    }
    *ch = value;
    return used;
}

void cp866_append_utf8(uint8_t code, std::string* out) {
    char bytes[4];
    int n = utf8_encode(CP866_GLYPHS[code], bytes);
    out->append(bytes, static_cast<size_t>(n));
}
