// Per-thread message queues and hidden windows.
//
// Each thread has a queue, made on first use. A window belongs to the thread
// that created it; PostMessageW from any thread queues to that thread and
// wakes it. Messages from one sender keep their order. Window handles are
// never reused while a message may still name them: IsWindow and
// PostMessageW recognise a destroyed window (ERROR_INVALID_WINDOW_HANDLE).
#pragma once
#include "platform/types.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
    LONG x, y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    void* hIcon;
    void* hCursor;
    void* hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_USERDATA = -21;
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));

// Classes are process-wide; "static" is predefined (its procedure is DefWindowProcW).
WORD RegisterClassW(const WNDCLASSW* wc);  // atom, or 0 (ERROR_CLASS_ALREADY_EXISTS, ...)
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// Makes a hidden window owned by the calling thread. Position, size, style,
// parent and menu are ignored. WM_CREATE is not sent; the procedure first
// sees posted messages. Null with ERROR_CANNOT_FIND_WND_CLASS for an unknown class.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, void* menu, HINSTANCE instance,
                     void* param);
// Only the owner thread may destroy a window. Sends WM_DESTROY, then
// WM_NCDESTROY, to the procedure; messages still queued for it are dropped.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);  // owner thread id, 0 if none

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Same-thread window: calls its procedure directly. Other thread: not
// supported (returns 0, ERROR_NOT_SUPPORTED); post instead.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// hwnd null: any message of the thread; otherwise that window's. min/max 0/0:
// every message; otherwise only messages in [min, max]. WM_TIMER messages of
// due timers are produced when no posted message matches.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Blocks until a matching message; 0 for WM_QUIT, -1 for bad arguments.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
LRESULT DispatchMessageW(const MSG* msg);  // timers with a procedure call it
BOOL TranslateMessage(const MSG* msg);     // no-op
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);  // returns the previous value
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);

// Host side of the queue (used by the exported host API).
int QvPumpMessages(unsigned timeoutMs);  // dispatch ready messages/timers; wait for the first
int QvMessageFd();                       // readable while the calling thread has work
