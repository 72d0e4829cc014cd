// Thread timers, delivered through the owning thread's queue as WM_TIMER and
// dispatched to their procedure by DispatchMessageW. Timers with equal
// deadlines fire in the order they were set. A timer is never delivered
// inside the call that set it.
//
// Windows: the system's timers (SetTimer/KillTimer); the context timers are
// system timers of one procedure of the layer's, which finds the procedure
// and context in a map of the calling thread. The order of timers with
// equal deadlines is the system's. DispatchMessageW of the layer runs the
// procedure recorded for the timer; the system's DispatchMessageW (a host's
// loop) calls the message's own, which for a killed context timer does
// nothing.
#pragma once
#include "platform/types.h"

QV_PLATFORM_BEGIN

using TIMERPROC = void(CALLBACK*)(HWND hwnd, UINT message, UINT_PTR id, DWORD time);
// Extension: the procedure receives a context pointer instead of a window,
// so a timer reaches its owner object without a global table.
using CONTEXTTIMERPROC = void (*)(void* context, UINT_PTR id, DWORD time);

// With hwnd null and id 0 a new id is made and returned; with a window, the
// timer is (re)set under (hwnd, id) and WM_TIMER is posted to that window.
// Elapse below 10 ms is raised to 10 ms (the system's USER_TIMER_MINIMUM).
// 0 on failure; a window of another thread gives ERROR_ACCESS_DENIED.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
UINT_PTR QvSetContextTimer(UINT elapseMs, CONTEXTTIMERPROC proc, void* context);
// Only the owner thread kills its timers; a killed timer is never delivered
// afterwards, also when its WM_TIMER was already produced.
BOOL KillTimer(HWND hwnd, UINT_PTR id);

QV_PLATFORM_END
