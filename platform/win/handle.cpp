#define QV_PLATFORM_BACKEND
#include "platform/handle.h"
// The system's headers last.
#include "platform/win/windows_api.h"

namespace QvPlatform {

BOOL CloseHandle(HANDLE handle) {
    // The system takes -1 for the process itself and would report success.
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return ::CloseHandle(handle);
}

}  // namespace QvPlatform
