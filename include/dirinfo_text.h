// UTF-8 <-> UTF-16 for the strings of the directory interface: names, paths
// and proxy settings are zero-terminated char16_t text, a host's own text is
// mostly UTF-8. Header-only, the C++11 standard library only.
//
// Every function reports malformed input (false) and then leaves its output
// as it was: nothing is cut or replaced silently.
#pragma once

#include <cstddef>
#include <string>

namespace dirinfo {

// UTF-8 to UTF-16. False for text that is not UTF-8: a stray, missing or
// cut continuation byte, an overlong form, a surrogate, a value above
// U+10FFFF.
inline bool Utf8ToUtf16(const std::string& text, std::u16string* out) {
    std::u16string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int extra = -1;
        char32_t code = 0;
        char32_t least = 0;  // the smallest value of that length: shorter is overlong
        if (lead < 0x80) {
            extra = 0;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
            least = 0x10000;
        }
        if (extra < 0 || text.size() - i <= static_cast<std::size_t>(extra))
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(code));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    out->swap(result);
    return true;
}

// UTF-16 to UTF-8: the first `length` units of `text`, or fewer when a zero
// unit comes first (so a fixed-size field of a record converts safely).
// False for a lone surrogate.
inline bool Utf16ToUtf8(const char16_t* text, std::size_t length, std::string* out) {
    std::string result;
    for (std::size_t i = 0; text && i < length && text[i] != 0; ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        if (code < 0x80) {
            result += static_cast<char>(code);
        } else if (code < 0x800) {
            result += static_cast<char>(0xC0 | (code >> 6));
            result += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            result += static_cast<char>(0xE0 | (code >> 12));
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            result += static_cast<char>(0xF0 | (code >> 18));
            result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    out->swap(result);
    return true;
}

// A zero-terminated UTF-16 text (null: empty) to UTF-8.
inline bool Utf16ToUtf8(const char16_t* text, std::string* out) {
    return Utf16ToUtf8(text, static_cast<std::size_t>(-1), out);
}

inline bool Utf16ToUtf8(const std::u16string& text, std::string* out) {
    return Utf16ToUtf8(text.data(), text.size(), out);
}

// Copies `text` with its terminating zero into the field `field` of
// `capacity` units (a ProxySettings member, say) when it fits; false, and
// the field unchanged, when it does not or holds a zero unit itself.
inline bool CopyUtf16(char16_t* field, std::size_t capacity, const std::u16string& text) {
    if (text.size() >= capacity || text.find(char16_t(0)) != std::u16string::npos)
        return false;
    text.copy(field, text.size());
    field[text.size()] = 0;
    return true;
}

// The same for a field given as an array: its capacity is its size.
template <std::size_t N>
inline bool CopyUtf16(char16_t (&field)[N], const std::u16string& text) {
    return CopyUtf16(field, N, text);
}

}  // namespace dirinfo
