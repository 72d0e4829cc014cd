#define QV_PLATFORM_BACKEND
#include "platform/handle.h"

#include "platform/win/handle_internal.h"
// The system's headers last.
#include "platform/win/windows_api.h"

namespace QvPlatform {

bool QvWinPlausibleHandle(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

BOOL CloseHandle(HANDLE handle) {
    // The system takes -1 for the process itself and would report success.
    return QvWinPlausibleHandle(handle) ? ::CloseHandle(handle) : FALSE;
}

}  // namespace QvPlatform
