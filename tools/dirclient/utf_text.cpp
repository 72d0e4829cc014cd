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

// The length of the UTF-8 sequence a lead byte starts (1 to 4); 0 for a
// byte that starts none. Whether the sequence is good is the header's to say.
size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

}  // namespace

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
    const void* nul = memchr(area, 0, size);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - area) : size;
    std::string out;
    std::u16string ignored;
    for (size_t pos = 0; pos < length;) {
        const size_t n = SequenceLength(static_cast<unsigned char>(area[pos]));
        if (n > 0 && n <= length - pos &&
            dirinfo::Utf8ToUtf16(std::string(area + pos, n), &ignored)) {
            out.append(area + pos, n);
            pos += n;
        } else {
            AppendUtf8(&out, static_cast<unsigned char>(area[pos]));
            ++pos;
        }
    }
    return out;
}

}  // namespace DirClient
