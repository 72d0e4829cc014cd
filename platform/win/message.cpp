#define QV_PLATFORM_BACKEND
#include "platform/message.h"

#include <new>
#include <unordered_map>
#include <vector>

#include "platform/win/thread_end_internal.h"
#include "platform/wstring.h"
// The system's headers last.
#include "platform/win/windows_api.h"

namespace QvPlatform {

namespace {

// What the layer adds to a window of its own: the discard procedure, and
// whether it is being destroyed (posts through the layer are refused from
// then on, so every one accepted is still in the queue for the drain).
struct WindowRecord {
    DWORD owner = 0;
    QVDISCARDPROC discard = nullptr;
    bool closing = false;
};

// Process-wide, guarded by g_lock: shared by posters, exclusive to change.
// Never freed, so threads ending during static destruction still find it.
SRWLOCK g_lock = SRWLOCK_INIT;
std::unordered_map<HWND, WindowRecord>& Records() {
    static auto* records = new std::unordered_map<HWND, WindowRecord>;
    return *records;
}

class CSharedLock {
public:
    CSharedLock() { ::AcquireSRWLockShared(&g_lock); }
    ~CSharedLock() { ::ReleaseSRWLockShared(&g_lock); }
    CSharedLock(const CSharedLock&) = delete;
    CSharedLock& operator=(const CSharedLock&) = delete;
};

class CExclusiveLock {
public:
    CExclusiveLock() { ::AcquireSRWLockExclusive(&g_lock); }
    ~CExclusiveLock() { ::ReleaseSRWLockExclusive(&g_lock); }
    CExclusiveLock(const CExclusiveLock&) = delete;
    CExclusiveLock& operator=(const CExclusiveLock&) = delete;
};

HWND const kThreadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

void ToLayer(const ::MSG& in, MSG* out) {
    out->hwnd = in.hwnd;
    out->message = in.message;
    out->wParam = in.wParam;
    out->lParam = in.lParam;
    out->time = in.time;
    out->pt.x = in.pt.x;
    out->pt.y = in.pt.y;
}

::MSG ToSystem(const MSG& in) {
    ::MSG out{};
    out.hwnd = in.hwnd;
    out.message = in.message;
    out.wParam = in.wParam;
    out.lParam = in.lParam;
    out.time = in.time;
    out.pt.x = in.pt.x;
    out.pt.y = in.pt.y;
    return out;
}

DWORD OwnerOf(HWND hwnd) {
    return hwnd ? ::GetWindowThreadProcessId(hwnd, nullptr) : 0;
}

// The messages still queued for the window go to its discard procedure, or
// are dropped without one. WM_TIMER is made by the system from the
// window's timers and carries no record: left for the destroy. (The filter
// also takes a child window's messages; children go with their parent.)
void Drain(HWND hwnd, QVDISCARDPROC discard) {
    const UINT ranges[2][2] = {{0, WM_TIMER - 1}, {WM_TIMER + 1, 0xFFFFFFFFu}};
    for (const auto& range : ranges) {
        ::MSG msg;
        while (::PeekMessageW(&msg, hwnd, range[0], range[1], PM_REMOVE | PM_NOYIELD)) {
            if (discard && msg.hwnd == hwnd)
                discard(msg.hwnd, msg.message, msg.wParam, msg.lParam);
        }
    }
}

bool ValidFilter(HWND filter) {
    if (filter == nullptr || filter == kThreadOnly || ::IsWindow(filter))
        return true;
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

}  // namespace

void QvWinThreadEnd() {
    DWORD self = ::GetCurrentThreadId();
    std::vector<HWND> own;
    {
        CSharedLock guard;
        for (const auto& [hwnd, record] : Records()) {
            if (record.owner == self && !record.closing)
                own.push_back(hwnd);
        }
    }
    for (HWND hwnd : own) {
        if (!::IsWindow(hwnd))
            continue;
        // Destroyed without messages: the objects behind them may be gone.
        QvPlatform::SetWindowLongPtrW(hwnd, GWLP_WNDPROC,
                                      reinterpret_cast<LONG_PTR>(::DefWindowProcW));
        QvPlatform::DestroyWindow(hwnd);
    }
    QvWinTimersThreadEnd();
}

WORD RegisterClassW(const WNDCLASSW* wc) {
    // A class needs a procedure and a name (the system may fail on no name
    // without saying why).
    if (!wc || !wc->lpfnWndProc || !wc->lpszClassName ||
        (reinterpret_cast<uintptr_t>(wc->lpszClassName) >= 0x10000 && !*wc->lpszClassName)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ::WNDCLASSW native{};
    native.style = wc->style;
    native.lpfnWndProc = wc->lpfnWndProc;
    native.cbClsExtra = wc->cbClsExtra;
    native.cbWndExtra = wc->cbWndExtra;
    native.hInstance = wc->hInstance;
    native.hIcon = static_cast<HICON>(wc->hIcon);
    native.hCursor = static_cast<HCURSOR>(wc->hCursor);
    native.hbrBackground = static_cast<HBRUSH>(wc->hbrBackground);
    native.lpszMenuName = QvWide(wc->lpszMenuName);
    native.lpszClassName = QvWide(wc->lpszClassName);
    return ::RegisterClassW(&native);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
    // Some systems let a module unregister the predefined class for everyone.
    if (reinterpret_cast<uintptr_t>(className) >= 0x10000 &&
        QvPlatform::lstrcmpiW(className, u"static") == 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return ::UnregisterClassW(QvWide(className), instance);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, void* menu, HINSTANCE instance,
                     void* param) {
    // Reserved first: a window the layer cannot track is never made.
    try {
        CExclusiveLock guard;
        Records().reserve(Records().size() + 1);
    } catch (const std::bad_alloc&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HWND hwnd = ::CreateWindowExW(exStyle, QvWide(className), QvWide(windowName), style, x, y,
                                  width, height, parent, static_cast<HMENU>(menu), instance, param);
    if (!hwnd) {
        if (::GetLastError() == ERROR_CLASS_DOES_NOT_EXIST)
            ::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);  // one code for every system
        return nullptr;
    }
    CExclusiveLock guard;
    // A handle of a window that ended with a thread not made here may come back.
    Records()[hwnd] = WindowRecord{::GetCurrentThreadId(), nullptr, false};
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    DWORD owner = OwnerOf(hwnd);
    if (owner == 0) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (owner != ::GetCurrentThreadId()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    QVDISCARDPROC discard = nullptr;
    {
        CExclusiveLock guard;
        auto it = Records().find(hwnd);
        if (it != Records().end()) {
            if (it->second.closing)
                return TRUE;  // called again from its own WM_DESTROY
            it->second.closing = true;
            discard = it->second.discard;
        }
    }
    Drain(hwnd, discard);
    BOOL destroyed = ::DestroyWindow(hwnd);
    QvWinTimersWindowGone(hwnd);
    {
        CExclusiveLock guard;
        Records().erase(hwnd);
    }
    return destroyed;
}

BOOL IsWindow(HWND hwnd) {
    return ::IsWindow(hwnd);
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    return ::GetWindowThreadProcessId(hwnd, processId);
}

BOOL QvSetWindowDiscardProc(HWND hwnd, QVDISCARDPROC proc) {
    if (::IsWindow(hwnd)) {
        CExclusiveLock guard;
        auto it = Records().find(hwnd);
        if (it != Records().end() && !it->second.closing) {
            it->second.discard = proc;
            return TRUE;
        }
    }
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hwnd)
        return ::PostMessageW(nullptr, message, wParam, lParam);  // a thread message
    // Under the lock: a destroy that has begun refuses the post, one that has
    // not finds the message in the queue when it drains.
    CSharedLock guard;
    auto it = Records().find(hwnd);
    if (it != Records().end() && it->second.closing) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return ::PostMessageW(hwnd, message, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    if (::PostThreadMessageW(threadId, message, wParam, lParam))
        return TRUE;
    if (::GetLastError() == ERROR_INVALID_PARAMETER)
        ::SetLastError(ERROR_INVALID_THREAD_ID);  // one code for every system
    return FALSE;
}

void PostQuitMessage(int exitCode) {
    ::PostQuitMessage(exitCode);
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD owner = OwnerOf(hwnd);
    if (owner == 0) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Across threads the system would block until the owner pumps: refused,
    // as on Linux.
    if (owner != ::GetCurrentThreadId()) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    return ::SendMessageW(hwnd, message, wParam, lParam);
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ValidFilter(hwnd))
        return FALSE;
    ::MSG native;
    if (!::PeekMessageW(&native, hwnd, filterMin, filterMax, removeFlags))
        return FALSE;
    ToLayer(native, msg);
    return TRUE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!ValidFilter(hwnd))
        return -1;
    ::MSG native;
    BOOL got = ::GetMessageW(&native, hwnd, filterMin, filterMax);
    if (got != -1)
        ToLayer(native, msg);
    return got;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (msg->message == WM_TIMER && QvWinTimerDispatch(*msg))
        return 0;
    if (msg->hwnd && OwnerOf(msg->hwnd) != ::GetCurrentThreadId()) {
        ::SetLastError(::IsWindow(msg->hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    ::MSG native = ToSystem(*msg);
    if (msg->message == WM_TIMER)
        native.lParam = 0;  // a window timer without procedure: the window's
    return ::DispatchMessageW(&native);
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg)
        return FALSE;
    ::MSG native = ToSystem(*msg);
    return ::TranslateMessage(&native);
}

LRESULT CALLBACK DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The system's WM_CLOSE would destroy the window past the layer's drain.
    if (message == WM_CLOSE) {
        QvPlatform::DestroyWindow(hwnd);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!proc) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return ::CallWindowProcW(proc, hwnd, message, wParam, lParam);
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    if (!::IsWindow(hwnd)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if ((index != GWLP_WNDPROC && index != GWLP_USERDATA) || (index == GWLP_WNDPROC && !value)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
#if defined(_WIN64)
    return ::SetWindowLongPtrW(hwnd, index, value);
#else
    return ::SetWindowLongW(hwnd, index, value);
#endif
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    if (!::IsWindow(hwnd)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index != GWLP_WNDPROC && index != GWLP_USERDATA) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
#if defined(_WIN64)
    return ::GetWindowLongPtrW(hwnd, index);
#else
    return ::GetWindowLongW(hwnd, index);
#endif
}

}  // namespace QvPlatform
