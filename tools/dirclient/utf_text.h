// UTF-8 and UTF-16 for dirclient, which knows only the library's public
// headers: the conversions of include/dirinfo_text.h, and the lossy forms of
// text that is only printed.
#pragma once

#include <string>

#include "dirinfo_text.h"

namespace DirClient {

// Invalid input fails.
using dirinfo::Utf8ToUtf16;
// A lone surrogate becomes U+FFFD, since it only prints.
std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits);
// Bytes of a fixed char area up to its NUL (or its end), as UTF-8: valid
// UTF-8 stays, other bytes are read as Latin-1.
std::string AreaToUtf8(const char* area, size_t size);

}  // namespace DirClient
