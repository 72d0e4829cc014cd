// CharsetConverter<C>: conversions between UTF-16 and the system ANSI code
// page (the setting QORVA_ACP, platform/codepage.h) or UTF-8.
//
// Two forms each. The string form returns the result in a std::string /
// std::u16string the caller owns. The buffer form writes into out (size in
// characters of out, terminator included) only when the whole result fits.
// Conversion is strict: 1 on success; 0 for a null argument or a text that
// does not convert (invalid bytes or code units), and the target is left
// unchanged. An empty text converts to an empty one.
#pragma once
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/types.h"
#include "runtime/helpers/helpers_detail.h"

namespace Qorva {

template <class C>
class CharsetConverter {
public:
    static int AnsiToWide(std::string_view text, std::u16string* out) {
        return helpers::NarrowToWide(CP_ACP, text, out);
    }
    static int WideToAnsi(std::u16string_view text, std::string* out) {
        return helpers::WideToNarrow(CP_ACP, text, out);
    }
    static int Utf8ToWide(std::string_view text, std::u16string* out) {
        return helpers::NarrowToWide(CP_UTF8, text, out);
    }
    static int WideToUtf8(std::u16string_view text, std::string* out) {
        return helpers::WideToNarrow(CP_UTF8, text, out);
    }
    // Zero-terminated texts; null gives 0.
    static int AnsiToWide(LPCSTR text, std::u16string* out) {
        return text ? AnsiToWide(std::string_view(text), out) : 0;
    }
    static int WideToAnsi(LPCWSTR text, std::string* out) {
        return text ? WideToAnsi(std::u16string_view(text), out) : 0;
    }
    static int Utf8ToWide(LPCSTR text, std::u16string* out) {
        return text ? Utf8ToWide(std::string_view(text), out) : 0;
    }
    static int WideToUtf8(LPCWSTR text, std::string* out) {
        return text ? WideToUtf8(std::u16string_view(text), out) : 0;
    }

    static int AnsiToWide(LPCSTR text, LPWSTR out, int size) {
        return helpers::NarrowToWide(CP_ACP, text, out, size);
    }
    static int WideToAnsi(LPCWSTR text, LPSTR out, int size) {
        return helpers::WideToNarrow(CP_ACP, text, out, size);
    }
    static int Utf8ToWide(LPCSTR text, LPWSTR out, int size) {
        return helpers::NarrowToWide(CP_UTF8, text, out, size);
    }
    static int WideToUtf8(LPCWSTR text, LPSTR out, int size) {
        return helpers::WideToNarrow(CP_UTF8, text, out, size);
    }

    // 1 when the file (relative paths: to the module directory) is readable,
    // longer than 3 bytes and begins with EF BB BF.
    static int IsUtf8File(LPCWSTR path) {
        return helpers::IsUtf8File(helpers::CachedModuleDirectory<C>(), path);
    }
};

}  // namespace Qorva
