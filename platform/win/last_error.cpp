/*
 * Forwards the layer's last-error calls to the system's per-thread value, errno codes translated
 * through QvErrorFromErrno first.
 */
#define QV_PLATFORM_BACKEND
#include "platform/last_error.h"
// The system's headers last.
#include "platform/win/windows_api.h"

namespace QvPlatform {

DWORD GetLastError() {
    return ::GetLastError();
}

void SetLastError(DWORD code) {
    ::SetLastError(code);
}

void QvSetLastErrorFromErrno(int err) {
    SetLastError(QvErrorFromErrno(err));
}

}  // namespace QvPlatform
