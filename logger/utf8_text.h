// UTF-16 to UTF-8 for log lines. The log library links nothing of the
// platform layer (its own copy would not see the host's settings); it takes
// only the header-only coders of platform/utf.h.
#pragma once
#include <string>
#include <string_view>

namespace Qorva {

// Converts a UTF-16 text; a lone surrogate becomes U+FFFD, so a broken line
// is still written rather than lost.
std::string Utf16ToUtf8Lossy(std::u16string_view text);

}  // namespace Qorva
