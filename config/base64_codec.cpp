/*
 * Converts bytes to Base64 text and back through a 24-bit group that holds 3 bytes or 4 characters
 * of 6 bits. Encoding checks the whole size before it writes, while decoding checks the room byte
 * by byte. ValueOf must stay the exact inverse of kAlphabet, or the two directions no longer
 * match.
 */
#include "config/base64_codec.h"

#include <climits>

namespace Qorva {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char16_t c) {
    if (c >= u'A' && c <= u'Z') {
        return c - u'A';
    }
    if (c >= u'a' && c <= u'z') {
        return c - u'a' + 26;
    }
    if (c >= u'0' && c <= u'9') {
        return c - u'0' + 52;
    }
    if (c == u'+') {
        return 62;
    }
    if (c == u'/') {
        return 63;
    }
    return -1;
}

}  // namespace

bool Base64IsAlphabet(char16_t c) {
    return ValueOf(c) >= 0;
}

int Base64EncodedChars(int length) {
    // Dividing before comparing keeps the check itself from overflowing; the 4 held back leaves
    // room for a padded last group.
    if (length < 0 || length / 3 > (INT_MAX - 4) / 4) {
        return -1;
    }
    return (length + 2) / 3 * 4;
}

int Base64EncodeW(const uint8_t* data, int length, char16_t* out, int outCount) {
    if (data == nullptr || out == nullptr || outCount <= 0 || length < 0) {
        return 0;
    }
    const int chars = Base64EncodedChars(length);
    // Equality is refused too, because the terminator needs a place: 3 bytes give 4 characters and
    // need outCount 5.
    if (chars < 0 || chars >= outCount) {
        out[0] = 0;
        return kBase64TooSmall;
    }
    int o = 0;
    int i = 0;
    for (; i + 3 <= length; i += 3) {
        // The bytes 4D 61 6E split into 19, 22, 5 and 46, giving "TWFu".
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    const int rest = length - i;
    if (rest > 0) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (rest == 2) {
            v |= uint32_t(data[i + 1]) << 8;
        }
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        // One left-over byte 4D gives "TQ==", two give a third character and one "=".
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : u'=';
        out[o++] = u'=';
    }
    out[o] = 0;
    return 1;
}

int Base64DecodeW(const char16_t* text, uint8_t* out, int outCount, int* produced) {
    if (produced != nullptr) {
        *produced = 0;
    }
    if (text == nullptr || out == nullptr || outCount <= 0) {
        return 0;
    }
    int written = 0;
    // Updates *produced with each byte, so the count is right even when a later byte finds no
    // room.
    auto emit = [&](uint8_t byte) {
        if (written >= outCount) {
            return false;
        }
        out[written++] = byte;
        if (produced != nullptr) {
            *produced = written;
        }
        return true;
    };
    uint32_t group = 0;
    int have = 0;
    for (const char16_t* p = text; *p != 0; ++p) {
        const int v = ValueOf(*p);
        if (v < 0) {
            // A skipped "=" does not end the text: characters after it join the current group.
            continue;
        }
        group = (group << 6) | uint32_t(v);
        if (++have == 4) {
            if (!emit(uint8_t(group >> 16)) || !emit(uint8_t(group >> 8)) ||
                !emit(uint8_t(group))) {
                return 0;
            }
            group = 0;
            have = 0;
        }
    }
    // Two characters carry 12 bits, and the shift drops the 4 filler bits: "TQ" is 1232, and 1232
    // >> 4 is 4D. Three carry 18 bits and drop 2.
    if (have == 2) {
        return emit(uint8_t(group >> 4)) ? 1 : 0;
    }
    if (have == 3) {
        return emit(uint8_t(group >> 10)) && emit(uint8_t(group >> 2)) ? 1 : 0;
    }
    return 1;
}

}  // namespace Qorva
