// Per-thread message queues and hidden windows.
//
// Each thread has a queue, made on first use. A window belongs to the thread
// that created it; PostMessageW from any thread queues to that thread and
// wakes it. Messages from one sender keep their order. Window handles are
// never reused while a message may still name them: IsWindow and
// PostMessageW recognise a destroyed window (ERROR_INVALID_WINDOW_HANDLE).
//
// Ownership of posted records (heap records carried in wParam/lParam): when
// PostMessageW returns TRUE the record belongs to the window side, when it
// returns FALSE it still belongs to the poster. A message accepted for a
// window that is destroyed before it is dispatched (DestroyWindow, or the
// owner thread ending) is dropped; the poster is not told, so a window that
// receives records should set a discard procedure (QvSetWindowDiscardProc),
// which is called on the owner thread for every message so dropped. Thread
// messages (PostThreadMessageW) still queued when their thread ends are
// dropped without notice: do not carry records in them.
//
// Windows: these are the system's own queues, windows and classes (the
// layer's functions call them), and hosts run their own message loop.
// What differs from the Linux layer: CreateWindowExW takes style, parent,
// instance and the rest as the system does (a null parent makes a hidden
// top-level window, HWND_MESSAGE a message-only one) and the system sends
// WM_NCCREATE/WM_CREATE and the like; window handles are the system's (a
// handle value may come back long after its window is gone). A window's
// remaining posted messages reach its discard procedure when DestroyWindow
// runs through the layer, and, for a thread made by this layer's
// CreateThread/_beginthreadex, when the thread ends; posts through the layer
// that meet a destroy already begun are refused. Windows of other threads
// are destroyed by the system at their end, and messages posted with the
// system's own PostMessageW race a destroy: those are dropped unseen.
#pragma once
#include "platform/types.h"

QV_PLATFORM_BEGIN

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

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
// FALSE with ERROR_INVALID_WINDOW_HANDLE for a window that is gone, with
// ERROR_ACCESS_DENIED from another thread. The window's timers are killed.
// When a thread ends, its remaining windows are destroyed without messages.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);  // owner thread id, 0 if none

// Called on the owner thread for each message still queued for the window
// when it is destroyed, so the records it carries can be freed. Null: none.
using QVDISCARDPROC = void (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL QvSetWindowDiscardProc(HWND hwnd, QVDISCARDPROC proc);

// Any thread. hwnd null posts a thread message to the calling thread.
// FALSE with ERROR_INVALID_WINDOW_HANDLE when the window is gone.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// FALSE with ERROR_INVALID_THREAD_ID when the thread has no queue (it has
// not yet used messages, windows or timers, or it has ended).
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// WM_QUIT is taken after the posted messages and before timers.
void PostQuitMessage(int exitCode);
// Same-thread window: calls its procedure directly. Other thread: not
// supported (returns 0, ERROR_NOT_SUPPORTED); post instead.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// hwnd null: any message of the thread; otherwise that window's. min/max 0/0:
// every message; otherwise only messages in [min, max]. hwnd (HWND)-1: only
// thread messages. WM_TIMER messages of due timers are produced when no
// posted message matches. FALSE with ERROR_INVALID_WINDOW_HANDLE when hwnd
// names no window, ERROR_INVALID_PARAMETER for a null msg.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Blocks until a matching message; 0 for WM_QUIT, -1 for bad arguments.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Calls the window procedure of an own-thread window. WM_TIMER runs the
// timer's procedure (never the lParam of the message itself) and is dropped
// when it names no live timer.
LRESULT DispatchMessageW(const MSG* msg);
BOOL TranslateMessage(const MSG* msg);  // no-op
LRESULT CALLBACK DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// GWLP_WNDPROC and GWLP_USERDATA, from any thread. Returns the previous
// value; 0 is also a valid previous value, so callers that must tell call
// SetLastError(0) first (the last error is not cleared on success). A null
// procedure and other indexes fail with ERROR_INVALID_PARAMETER.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);

#if !defined(_WIN32)
// Host side of the queue (used by the exported host API; Linux only: hosts
// on Windows run the system's message loop).
// Dispatches the calling thread's posted messages and due timers that are
// ready at the call; when none is, waits up to timeoutMs (INFINITE: no
// limit) for the first and dispatches what is then ready. Returns the
// number dispatched. A WM_QUIT is taken off and ends the call (not counted).
int QvPumpMessages(unsigned timeoutMs);
// A descriptor (epoll) that is readable while the calling thread has a
// posted message or a due timer, for a host's poll loop; the host pumps
// (QvPumpMessages(0)) when it is readable and must not read or close it.
// It belongs to the thread and is closed when the thread ends. -1 on failure.
int QvMessageFd();
// The library's unload: threads that end afterwards are no longer sent into
// the library to end their queues and timers (the code is gone by then);
// what such a thread holds is left as it is. Queues and timers still work.
void QvWithdrawThreadEnd();
#endif

QV_PLATFORM_END
