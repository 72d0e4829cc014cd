// WSAAsyncSelect on Windows: the system's own, which posts to the window's
// thread itself; there is no poller thread to start or stop.
#define QV_PLATFORM_BACKEND
#include "platform/socket.h"
#include "platform/win/windows_api.h"

namespace QvPlatform {

int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) {
    return ::WSAAsyncSelect(s, hwnd, message, events);
}

void QvStopAsyncSelect() {}

bool QvAsyncSelectRunning() {
    return false;
}

}  // namespace QvPlatform
