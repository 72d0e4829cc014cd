/*
 * Re-encodes UTF-16 as UTF-8 one code point at a time, putting a replacement character where a
 * surrogate has no partner.
 */
#include "logger/utf8_text.h"

#include "platform/utf.h"

namespace Qorva {

std::string Utf16ToUtf8Lossy(std::u16string_view text) {
    constexpr char32_t kReplacement = 0xFFFD;
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    char bytes[4];
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (QvIsSurrogate(cp)) {
            int32_t pair = i + 1 < text.size() ? QvDecodeSurrogatePair(cp, text[i + 1]) : -1;
            if (pair >= 0) {
                cp = static_cast<uint32_t>(pair);
                // The pair took two units and the loop's own increment covers just one.
                ++i;
            } else {
                cp = kReplacement;
            }
        }
        out.append(bytes, QvEncodeUtf8(cp, bytes));
    }
    return out;
}

}  // namespace Qorva
