// The one UTF-8 encoder and the one surrogate-pair coder. Header-only, so code
// that links nothing of the platform layer (the log library) uses them too.
#pragma once
#include <cstddef>
#include <cstdint>

inline bool QvIsSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// The code point of a high and a low surrogate; -1 when the two are not a pair.
inline int32_t QvDecodeSurrogatePair(uint32_t high, uint32_t low) {
    if (high < 0xD800 || high > 0xDBFF || low < 0xDC00 || low > 0xDFFF)
        return -1;
    return static_cast<int32_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
}

// The UTF-16 units of a code point (at most 0x10FFFF) into out[0..1]; returns
// their count, 1 or 2.
inline size_t QvEncodeUtf16(uint32_t cp, char16_t* out) {
    if (cp < 0x10000) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
}

// The UTF-8 bytes of a code point (at most 0x10FFFF) into out[0..3]; returns
// their count, 1 to 4.
inline size_t QvEncodeUtf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}
