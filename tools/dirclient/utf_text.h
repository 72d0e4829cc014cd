// UTF-8 and UTF-16 for dirclient, which knows only the library's public
// headers. Invalid input fails; Utf16ToUtf8 turns a lone surrogate into
// U+FFFD, since it only prints.
#pragma once

#include <string>

namespace DirClient {

bool Utf8ToUtf16(const std::string& utf8, std::u16string* out);
std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits);
// Bytes of a fixed char area up to its NUL (or its end), as UTF-8: valid
// UTF-8 stays, other bytes are read as Latin-1.
std::string AreaToUtf8(const char* area, size_t size);

}  // namespace DirClient
