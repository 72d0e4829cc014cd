// StringManipulate<C>: UTF-16 text helpers for class C. Only U+0020 counts as
// a space. out/size are a caller buffer and its capacity in characters.
#pragma once
#include <cstdarg>

#include "platform/types.h"
#include "runtime/helpers/helpers_detail.h"

namespace Qorva {

template <class C>
class StringManipulate {
public:
    // Strips leading and trailing spaces and copies the rest when it is
    // shorter than size; returns its length. Otherwise, and for a text of
    // spaces only, out becomes empty and 0 is returned. out may be text.
    static int Trim(LPCWSTR text, LPWSTR out, int size) { return helpers::Trim(text, out, size); }
    // Trim into 128 characters, then the leading decimal number (like
    // _wtoi); 0 when trimming fails.
    static int ToInt(LPCWSTR text) { return helpers::ToInt(text); }
    // Reads from after the first "0x"/"0X" when there is one; every
    // hexadecimal digit adds a digit, other characters are skipped; 0 for null.
    static int HexToInt(LPCWSTR text) { return helpers::HexToInt(text); }
    // Appends when the joined text is shorter than size; else 0, unchanged.
    static int Append(LPWSTR buffer, int size, LPCWSTR addition) {
        return helpers::Append(buffer, size, addition);
    }
    // printf-style (platform/format.h) into out, always terminated. Returns 1,
    // or allowTruncate when the output had to be cut; 0 for a null buffer or
    // format or size <= 0.
    static int Format(LPWSTR out, int size, int allowTruncate, LPCWSTR format, ...) {
        va_list args;
        va_start(args, format);
        int result = helpers::FormatV(out, size, allowTruncate, format, args);
        va_end(args);
        return result;
    }
    // 1 when both texts, trimmed, have the same length and are equal
    // ignoring case. A null text counts as empty.
    static int EqualsNoCase(LPCWSTR a, LPCWSTR b) { return helpers::EqualsNoCase(a, b); }
    // 1 when the trimmed text is empty (or null).
    static int IsBlank(LPCWSTR text) { return helpers::IsBlank(text); }
};

}  // namespace Qorva
