// The stored pattern and the pieces of the search that touch neither screen nor file:
// matching inside one window, letter case, comparing two windows and the keys the dialog
// accepts.
#include <cstring>

#include "search/search.h"

SearchState search;

void search_reset() {
    search = SearchState{};
}

uint8_t other_case(uint8_t b) {
    if ((b >= 'A' && b <= 'Z') || (b >= 0x80 && b <= 0x8F)) {
        return static_cast<uint8_t>(b + 0x20);  // A-Z, А-П
    }
    if ((b >= 'a' && b <= 'z') || (b >= 0xA0 && b <= 0xAF)) {
        return static_cast<uint8_t>(b - 0x20);  // a-z, а-п
    }
    if (b >= 0x90 && b <= 0x9F) {
        return static_cast<uint8_t>(b + 0x50);  // Р-Я
    }
    if (b >= 0xE0 && b <= 0xEF) {
        return static_cast<uint8_t>(b - 0x50);  // р-я
    }
    if (b >= 0xF0 && b <= 0xF7) {
        return static_cast<uint8_t>(b ^ 1);  // Ё ё, Є є, Ї ї, Ў ў
    }
    return b;
}

namespace {

// The other case's byte of a byte in the set: CP866's letters, a single-byte set's from its
// table; in UTF-8 only the ASCII letters are bytes of their own.
uint8_t other_case_in(Charset set, uint8_t byte) {
    if (set == CHARSET_CP866) {
        return other_case(byte);
    }
    if (set == CHARSET_UTF8) {
        return byte < 0x80 ? other_case(byte) : byte;
    }
    return charset_other_case_byte(set, byte);
}

// UTF-8: the letters of several bytes given whole in the pattern that have another case;
// their other-case bytes are taken at their positions too, and the whole is checked later.
void fold_utf8_letters(PatternMatcher* m, const uint8_t* bytes, const uint8_t* wild,
                       uint16_t length) {
    for (uint16_t i = 0; i < length;) {
        char32_t ch = 0;
        int n = charset_utf8_sequence(bytes + i, static_cast<size_t>(length - i), &ch);
        bool whole = n >= 2;
        for (int k = 0; whole && k < n; ++k) {
            whole = wild[i + k] == 0;
        }
        char32_t other = whole ? charset_other_case(CHARSET_UTF8, ch) : ch;
        if (other == ch) {
            i = static_cast<uint16_t>(i + (n > 0 ? n : 1));
            continue;
        }
        FoldedLetter* f = &m->folded[m->folded_count++];
        f->start = static_cast<uint8_t>(i);
        f->length = static_cast<uint8_t>(n);
        std::memcpy(f->own, bytes + i, static_cast<size_t>(n));
        (void)charset_encode(CHARSET_UTF8, other, f->other);  // as long as own: checked
        for (int k = 0; k < n; ++k) {
            m->accept[i + k][f->other[k]] = 1;
        }
        i = static_cast<uint16_t>(i + n);
    }
}

}  // namespace

void prepare_matcher(PatternMatcher* m, const uint8_t* bytes, const uint8_t* wild, uint16_t length,
                     uint8_t ignore_case, Charset set) {
    std::memset(m, 0, sizeof *m);
    m->length = length;
    m->plain = 1;
    m->anchor_count = 257;
    for (uint16_t i = 0; i < length; ++i) {
        uint8_t open = wild[i];
        uint8_t want = static_cast<uint8_t>(bytes[i] & ~open);
        for (int b = 0; b < 256; ++b) {
            auto value = static_cast<uint8_t>(b);
            // Case applies to bytes given whole; an open nibble already takes both halves.
            bool ok = static_cast<uint8_t>(value & ~open) == want ||
                      (ignore_case != 0 && open == 0 && value == other_case_in(set, want));
            m->accept[i][b] = ok ? 1 : 0;
        }
        m->bytes[i] = want;
    }
    if (ignore_case != 0 && set == CHARSET_UTF8) {
        fold_utf8_letters(m, m->bytes, wild, length);
    }
    for (uint16_t i = 0; i < length; ++i) {
        uint16_t taken = 0;
        for (int b = 0; b < 256; ++b) {
            taken = static_cast<uint16_t>(taken + m->accept[i][b]);
        }
        if (taken != 1) {
            m->plain = 0;
        }
        if (taken < m->anchor_count) {
            m->anchor_count = taken;
            m->anchor = static_cast<uint8_t>(i);
        }
    }
}

namespace {

// 1 when the pattern matches at window[s..s + length).
bool matches_at(const PatternMatcher* m, const uint8_t* at) {
    for (uint16_t i = 0; i < m->length; ++i) {
        if (m->accept[i][at[i]] == 0) {
            return false;
        }
    }
    // A letter of several bytes is one case or the other, never a mixture of their bytes.
    for (uint8_t k = 0; k < m->folded_count; ++k) {
        const FoldedLetter* f = &m->folded[k];
        const uint8_t* p = at + f->start;
        if (std::memcmp(p, f->own, f->length) != 0 && std::memcmp(p, f->other, f->length) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int64_t match_next(const PatternMatcher* m, const uint8_t* window, size_t count, size_t from) {
    size_t n = m->length;
    if (n == 0 || from + n > count) {
        return -1;
    }
    if (m->plain) {
        const uint8_t* hit = find_in_page(window + from, count - from, m->bytes, n);
        return hit == nullptr ? -1 : hit - window;
    }
    size_t last = count - n;  // greatest start that fits
    size_t anchor = m->anchor;
    if (m->anchor_count == 1) {
        // One byte value decides where a match can start: memchr skips through the rest.
        uint8_t key = m->bytes[anchor];
        size_t s = from;
        while (s <= last) {
            const void* hit = memchr(window + s + anchor, key, last - s + 1);
            if (hit == nullptr) {
                return -1;
            }
            s = static_cast<size_t>(static_cast<const uint8_t*>(hit) - window) - anchor;
            if (matches_at(m, window + s)) {
                return static_cast<int64_t>(s);
            }
            ++s;
        }
        return -1;
    }
    const uint8_t* gate = m->accept[anchor];
    for (size_t s = from; s <= last; ++s) {
        if (gate[window[s + anchor]] != 0 && matches_at(m, window + s)) {
            return static_cast<int64_t>(s);
        }
    }
    return -1;
}

int64_t match_last(const PatternMatcher* m, const uint8_t* window, size_t count) {
    // The same forward pass as match_next, remembering the last start: a window without a
    // match costs what the forward scan costs.
    int64_t found = -1;
    int64_t s = match_next(m, window, count, 0);
    while (s >= 0) {
        found = s;
        s = match_next(m, window, count, static_cast<size_t>(s) + 1);
    }
    return found;
}

uint64_t match_count(const PatternMatcher* m, const uint8_t* window, size_t count, size_t limit) {
    uint64_t matches = 0;
    int64_t s = match_next(m, window, count, 0);
    while (s >= 0 && static_cast<size_t>(s) < limit) {
        ++matches;
        s = match_next(m, window, count, static_cast<size_t>(s) + 1);
    }
    return matches;
}

const uint8_t* find_in_page(const uint8_t* bytes, size_t length, const uint8_t* pattern,
                            size_t count) {
    if (count == 0 || count > length) {
        return nullptr;
    }
    // memmem gives the first occurrence, the same position a comparison at every position
    // in turn would give; it skips through the page instead of calling out per byte.
    return static_cast<const uint8_t*>(memmem(bytes, length, pattern, count));
}

size_t first_difference(const uint8_t* a, const uint8_t* b, size_t count) {
    size_t i = 0;
    // Eight bytes at a time while they agree, then byte by byte.
    while (i + 8 <= count) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            break;
        }
        i += 8;
    }
    while (i < count && a[i] == b[i]) {
        ++i;
    }
    return i;
}

size_t last_difference(const uint8_t* a, const uint8_t* b, size_t count) {
    size_t end = count;
    while (end >= 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + end - 8, 8);
        std::memcpy(&y, b + end - 8, 8);
        if (x != y) {
            break;
        }
        end -= 8;
    }
    while (end > 0) {
        if (a[end - 1] != b[end - 1]) {
            return end - 1;
        }
        --end;
    }
    return count;
}

bool search_char_accepted(int key) {
    return (key >= 32 && key <= 175) || (key >= 224 && key <= 241) ? 1 : 0;
}
