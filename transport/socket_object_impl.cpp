/*
 * Carries socket notifications from a thread's message queue to an observer, through a hidden
 * window whose user data holds the observer pointer. The windows share one class, registered with
 * the first and removed with the last, counted under g_classLock. Windows delivers messages on the
 * creating thread and lets only that thread destroy the window, so it must run a message loop and
 * make both calls.
 */
#include "transport/socket_object_impl.h"

#include <mutex>

namespace Qorva {
namespace {

std::mutex g_classLock;
int g_classWindows = 0;  // guarded by g_classLock

LRESULT CALLBACK SocketNotifyWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SOCKET_NOTIFY) {
        auto* observer =
            reinterpret_cast<ISocketObjectImplObserver*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        // Null until the pointer is stored, and again once DestroySocketNotifyWindow has cleared
        // it.
        if (observer) {
            const SOCKET s = static_cast<SOCKET>(wParam);
            // The high word of lParam is the error, 0 on success; the low word is the event.
            const int error = WSAGETSELECTERROR(lParam);
            switch (WSAGETSELECTEVENT(lParam)) {
                case FD_READ:
                    observer->OnRead(s, error);
                    break;
                case FD_CONNECT:
                    observer->OnConnect(s, error);
                    break;
                case FD_CLOSE:
                    observer->OnClose(s, error);
                    break;
                default:
                    break;
            }
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

HWND CreateSocketNotifyWindow(ISocketObjectImplObserver* observer) {
    std::lock_guard<std::mutex> guard(g_classLock);
    if (g_classWindows == 0) {
        // A class left by someone else is replaced by ours.
        UnregisterClassW(kSocketBaseClassName, nullptr);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = SocketNotifyWindowProc;
        wc.lpszClassName = kSocketBaseClassName;
        RegisterClassW(&wc);
    }
    HWND hwnd = CreateWindowExW(0, kSocketBaseClassName, kSocketBaseClassName, 0, 0, 0, 0, 0,
                                nullptr, nullptr, nullptr, nullptr);
    if (!hwnd) {
        // Withdraws the class only if no other window uses it.
        if (g_classWindows == 0)
            UnregisterClassW(kSocketBaseClassName, nullptr);
        return nullptr;
    }
    ++g_classWindows;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(observer));
    return hwnd;
}

void DestroySocketNotifyWindow(HWND hwnd) {
    if (!hwnd)
        return;
    // Nothing reaches the observer from here on, even from a message taken
    // off the queue before the window goes.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (IsWindow(hwnd))
        DestroyWindow(hwnd);
    // Taken after DestroyWindow, so messages sent during destruction are not handled under the
    // lock. Going from 2 windows to 1 keeps the class; from 1 to 0 removes it.
    std::lock_guard<std::mutex> guard(g_classLock);
    if (g_classWindows > 0 && --g_classWindows == 0)
        UnregisterClassW(kSocketBaseClassName, nullptr);
}

}  // namespace Qorva
