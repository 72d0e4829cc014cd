#include "dirclient/dir_log_text.h"

#include "platform/codepage.h"
#include "platform/wstring.h"

namespace Qorva {

std::u16string DirNarrowForLog(const std::string& text, UINT codePage) {
    if (text.empty())
        return std::u16string();
    const int length = static_cast<int>(text.size());
    int needed =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed > 0) {
        std::u16string wide(static_cast<size_t>(needed), u'\0');
        int written = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length,
                                          wide.data(), needed);
        if (written > 0) {
            wide.resize(static_cast<size_t>(written));
            return wide;
        }
    }
    return QvFromUtf8Lossy(text);
}

}  // namespace Qorva
