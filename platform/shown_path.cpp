#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/wstring.h"

QV_PLATFORM_BEGIN

std::u16string QvShownPath(LPCWSTR path) {
    if (path == nullptr) {
        return std::u16string();
    }
    // The conversions may set the last error; the caller's is kept for its message.
    const DWORD error = GetLastError();
    std::string native;
    std::u16string shown;
    if (!QvNativePath(path, &native) || !QvUtf8ToUtf16(native, &shown)) {
        shown = path;
    }
    SetLastError(error);
    return shown;
}

QV_PLATFORM_END
