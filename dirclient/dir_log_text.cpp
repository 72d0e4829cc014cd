/*
 * Makes log text wide in two attempts, discarding whatever a failed code page conversion left in
 * `wide`.
 */
#include "dirclient/dir_log_text.h"

#include "platform/wstring.h"
#include "runtime/helpers/helpers_detail.h"

namespace Qorva {

std::u16string DirNarrowForLog(const std::string& text, UINT codePage) {
    std::u16string wide;
    if (helpers::NarrowToWide(codePage, text, &wide))
        return wide;
    return QvFromUtf8Lossy(text);
}

}  // namespace Qorva
