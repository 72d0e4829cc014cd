#define QV_PLATFORM_BACKEND
#include "platform/timer.h"

#include <map>
#include <new>
#include <utility>

#include "platform/win/thread_end_internal.h"
// The system's headers last.
#include "platform/win/windows_api.h"

namespace QvPlatform {

namespace {

// What the layer knows of one timer of the calling thread.
struct TimerRecord {
    TIMERPROC proc = nullptr;                // SetTimer's
    CONTEXTTIMERPROC contextProc = nullptr;  // QvSetContextTimer's
    void* context = nullptr;
};

using TimerKey = std::pair<HWND, UINT_PTR>;
using ThreadTimers = std::map<TimerKey, TimerRecord>;

// The calling thread's timers: the system's timers are per thread, so is
// the map. A plain pointer: freed when a thread made here ends.
thread_local ThreadTimers* t_timers = nullptr;

ThreadTimers* Timers(bool create) {
    if (!t_timers && create) {
        t_timers = new (std::nothrow) ThreadTimers;
        if (!t_timers)
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return t_timers;
}

TimerRecord* Find(HWND hwnd, UINT_PTR id) {
    ThreadTimers* timers = Timers(false);
    if (!timers)
        return nullptr;
    auto it = timers->find({hwnd, id});
    return it == timers->end() ? nullptr : &it->second;
}

// The one system timer procedure of the context timers: the host's own
// message loop dispatches to it, DispatchMessageW of the layer too.
void CALLBACK ContextTimerProc(::HWND hwnd, ::UINT /*message*/, ::UINT_PTR id, ::DWORD time) {
    TimerRecord* record = Find(hwnd, id);
    if (!record || !record->contextProc)
        return;                  // killed after its WM_TIMER was produced
    TimerRecord copy = *record;  // the procedure may kill or reset its own timer
    copy.contextProc(copy.context, id, time);
}

// A window timer only on the window's own thread, as the system's.
bool OwnWindowOrNone(HWND hwnd) {
    if (!hwnd)
        return true;
    DWORD owner = ::GetWindowThreadProcessId(hwnd, nullptr);
    if (owner == 0) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (owner != ::GetCurrentThreadId()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Records the timer the system made; a timer the map cannot hold is killed
// again, so every live timer has its record.
bool Remember(HWND hwnd, UINT_PTR id, const TimerRecord& record) {
    ThreadTimers* timers = Timers(true);
    try {
        if (timers) {
            (*timers)[{hwnd, id}] = record;
            return true;
        }
    } catch (const std::bad_alloc&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    ::KillTimer(hwnd, id);
    return false;
}

}  // namespace

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    if (!OwnWindowOrNone(hwnd))
        return 0;
    // Elapse below USER_TIMER_MINIMUM (10 ms) is raised to it by the system.
    UINT_PTR made = ::SetTimer(hwnd, id, elapseMs, proc);
    if (made == 0)
        return 0;
    // A window timer keeps the caller's id; the system returns nonzero.
    UINT_PTR key = hwnd ? id : made;
    if (!Remember(hwnd, key, TimerRecord{proc, nullptr, nullptr}))
        return 0;
    return hwnd ? (id != 0 ? id : made) : made;
}

UINT_PTR QvSetContextTimer(UINT elapseMs, CONTEXTTIMERPROC proc, void* context) {
    if (!proc) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT_PTR id = ::SetTimer(nullptr, 0, elapseMs, ContextTimerProc);
    if (id == 0)
        return 0;
    if (!Remember(nullptr, id, TimerRecord{nullptr, proc, context}))
        return 0;
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (!OwnWindowOrNone(hwnd))
        return FALSE;
    ThreadTimers* timers = Timers(false);
    if (!timers || !timers->erase({hwnd, id})) {
        ::SetLastError(ERROR_INVALID_PARAMETER);  // no such timer on this thread
        return FALSE;
    }
    ::KillTimer(hwnd, id);
    return TRUE;
}

bool QvWinTimerDispatch(const MSG& msg) {
    TimerRecord* record = Find(msg.hwnd, msg.wParam);
    if (!record)
        return true;             // killed after its WM_TIMER was produced, or never a timer
    TimerRecord copy = *record;  // the procedure may kill or reset its own timer
    if (copy.contextProc) {
        copy.contextProc(copy.context, msg.wParam, msg.time);
        return true;
    }
    if (copy.proc) {
        copy.proc(msg.hwnd, WM_TIMER, msg.wParam, msg.time);
        return true;
    }
    return false;
}

void QvWinTimersWindowGone(HWND hwnd) {
    ThreadTimers* timers = Timers(false);
    if (!timers || !hwnd)
        return;
    auto it = timers->lower_bound({hwnd, 0});
    while (it != timers->end() && it->first.first == hwnd) it = timers->erase(it);
}

void QvWinTimersThreadEnd() {
    if (ThreadTimers* timers = t_timers) {
        for (const auto& [key, record] : *timers) ::KillTimer(key.first, key.second);
        delete timers;
        t_timers = nullptr;
    }
}

}  // namespace QvPlatform
