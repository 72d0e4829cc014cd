/*
 * Converts between UTF-8 and UTF-16 with one strict decoder, NextCode, behind both readers of
 * UTF-8. Utf8ToUtf16 gives up at the first bad sequence, while AreaToUtf8 falls back to single
 * bytes and carries on. Both rely on NextCode advancing the position only on success.
 */
#include "tools/dirclient/utf_text.h"

#include <cstdint>
#include <cstring>

#include "platform/utf.h"

namespace DirClient {
namespace {

void AppendUtf8(std::string* out, uint32_t code) {
    char bytes[4];
    out->append(bytes, QvEncodeUtf8(code, bytes));
}

// Decodes one UTF-8 sequence at text[*pos]; false when it is not one.
bool NextCode(const std::string& text, size_t* pos, uint32_t* code) {
    const unsigned char lead = static_cast<unsigned char>(text[*pos]);
    // The lead byte gives the number of continuation bytes. 0xC0 and 0xC1 could only start
    // overlong forms, and leads above 0xF4 would exceed U+10FFFF, so they are refused.
    int extra = 0;
    uint32_t value = 0;
    if (lead < 0x80) {
        *code = lead;
        ++*pos;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        value = lead & 0x07;
    } else {
        return false;
    }
    // pos + extra is the index of the sequence's last byte, which must lie inside the text.
    if (*pos + static_cast<size_t>(extra) >= text.size())
        return false;
    for (int i = 1; i <= extra; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[*pos + i]);
        if ((next & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (next & 0x3F);
    }
    // Smallest code allowed for each count of continuation bytes. E0 80 80 decodes to 0, below
    // 0x800, and is refused as overlong; encoded surrogates are refused too.
    const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (value < minimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    *code = value;
    *pos += static_cast<size_t>(extra) + 1;
    return true;
}

}  // namespace

bool Utf8ToUtf16(const std::string& utf8, std::u16string* out) {
    // Built apart from *out, which therefore keeps its old value on failure.
    std::u16string result;
    size_t pos = 0;
    while (pos < utf8.size()) {
        uint32_t code = 0;
        if (!NextCode(utf8, &pos, &code))
            return false;
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
            code -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(code));
        }
    }
    *out = std::move(result);
    return true;
}

std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits) {
    std::string out;
    for (size_t i = 0; i < maxUnits && text[i]; ++i) {
        uint32_t code = text[i];
        if (QvIsSurrogate(code)) {
            // The second unit is read only when it lies within maxUnits; a high surrogate in the
            // last unit counts as lone.
            const int32_t pair = i + 1 < maxUnits ? QvDecodeSurrogatePair(code, text[i + 1]) : -1;
            if (pair >= 0) {
                code = static_cast<uint32_t>(pair);
                ++i;
            } else {
                code = 0xFFFD;
            }
        }
        AppendUtf8(&out, code);
    }
    return out;
}

std::string AreaToUtf8(const char* area, size_t size) {
    // Without a NUL the whole area is text.
    const void* nul = memchr(area, 0, size);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - area) : size;
    const std::string bytes(area, length);
    std::string out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        uint32_t code = 0;
        if (!NextCode(bytes, &pos, &code)) {
            // Just one byte is consumed, so decoding resumes at the next: E9 followed by "a" gives
            // U+00E9 and then "a".
            code = static_cast<unsigned char>(bytes[pos]);
            ++pos;
        }
        AppendUtf8(&out, code);
    }
    return out;
}

}  // namespace DirClient
