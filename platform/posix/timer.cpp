/*
 * Keeps a set of timers for each thread and turns the due ones into WM_TIMER messages when asked;
 * nothing here fires by itself. SetTimer and QvSetContextTimer store a timer through Arm,
 * QvTimerTake produces its message and sets the next deadline, and QvTimerDispatch looks the timer
 * up again to run its procedure. The timers are thread-local and so need no lock; only the id
 * counter is shared between threads. Arming, killing and rescheduling report the new earliest
 * deadline through QvQueueTimersChanged, so the queue's wait follows the schedule.
 */
#include "platform/timer.h"

#include <atomic>
#include <map>
#include <new>
#include <set>
#include <tuple>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/posix/queue_internal.h"

namespace {

constexpr UINT kMinElapseMs = 10;          // as USER_TIMER_MINIMUM
constexpr UINT kMaxElapseMs = 0x7FFFFFFF;  // as USER_TIMER_MAXIMUM

// Ordered by window, then id, so the timers of one window lie side by side in the map;
// QvTimerKillWindow relies on this. A window-less timer has hwnd 0.
struct TimerKey {
    uintptr_t hwnd;
    UINT_PTR id;
    auto operator<=>(const TimerKey&) const = default;
};

struct Timer {
    TIMERPROC proc = nullptr;
    CONTEXTTIMERPROC contextProc = nullptr;
    void* context = nullptr;
    int64_t periodNs = 0;
    // Together with order and the key this names the timer's schedule entry, so it may change only
    // along with that entry.
    int64_t deadlineNs = 0;
    uint64_t order = 0;  // start order: breaks ties between equal deadlines
};

// One thread's timers: by key, and the schedule ordered by deadline, then
// start order.
struct ThreadTimers {
    std::map<TimerKey, Timer> timers;
    std::set<std::tuple<int64_t, uint64_t, TimerKey>> schedule;
    uint64_t nextOrder = 0;
};

// Ids of window-less timers are unique in the process, so a timer of one
// thread can never be mistaken for another's.
std::atomic<UINT_PTR> g_nextTimerId{1};

// Plain pointer plus an end flag: both stay readable while other
// thread-exit destructors run (and may still kill timers).
thread_local ThreadTimers* t_timers = nullptr;
thread_local bool t_timersEnded = false;

// Without create, null just means that the thread has no timers and sets no error. With create,
// null is a failure with the last error set.
ThreadTimers* Timers(bool create) {
    if (t_timers || !create)
        return t_timers;
    if (t_timersEnded) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return nullptr;
    }
    auto* state = new (std::nothrow) ThreadTimers;
    if (!state) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!QvArmThreadEnd()) {  // the thread's end frees them (QvMessageThreadEnd)
        delete state;
        return nullptr;
    }
    t_timers = state;
    return t_timers;
}

int64_t Earliest(const ThreadTimers& state) {
    return state.schedule.empty() ? -1 : std::get<0>(*state.schedule.begin());
}

// Finds the entry by the timer's present deadline and order, so call it before either changes or
// the timer is erased.
void Unschedule(ThreadTimers& state, const TimerKey& key, const Timer& timer) {
    state.schedule.erase({timer.deadlineNs, timer.order, key});
}

// Skips 0 when the counter wraps, because SetTimer returns 0 for failure.
UINT_PTR NewTimerId() {
    UINT_PTR id;
    do {
        id = g_nextTimerId.fetch_add(1, std::memory_order_relaxed);
    } while (id == 0);
    return id;
}

// Starts a timer, replacing one with the same key. An elapse of 0 is raised to 10 ms, a period of
// 10,000,000 ns. On failure the replaced timer is already gone, which is why the earliest deadline
// is reported then too.
bool Arm(ThreadTimers& state, const TimerKey& key, TIMERPROC proc, CONTEXTTIMERPROC contextProc,
         void* context, UINT elapseMs) {
    if (elapseMs < kMinElapseMs)
        elapseMs = kMinElapseMs;
    if (elapseMs > kMaxElapseMs)
        elapseMs = kMaxElapseMs;
    try {
        auto found = state.timers.find(key);
        if (found != state.timers.end()) {
            Unschedule(state, key, found->second);
            state.timers.erase(found);
        }
        Timer timer;
        timer.proc = proc;
        timer.contextProc = contextProc;
        timer.context = context;
        timer.periodNs = static_cast<int64_t>(elapseMs) * 1000000;
        timer.deadlineNs = QvMonotonicNs() + timer.periodNs;
        timer.order = state.nextOrder++;
        state.schedule.insert({timer.deadlineNs, timer.order, key});
        // Both containers must hold the timer or neither: a schedule entry without its timer would
        // make the at() in QvTimerTake throw.
        try {
            state.timers.emplace(key, timer);
        } catch (...) {
            state.schedule.erase({timer.deadlineNs, timer.order, key});
            throw;
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        QvQueueTimersChanged(Earliest(state));
        return false;
    }
    QvQueueTimersChanged(Earliest(state));
    return true;
}

}  // namespace

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    if (hwnd) {
        DWORD error = QvCheckOwnWindow(hwnd);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return 0;
        }
    }
    ThreadTimers* state = Timers(true);
    if (!state)
        return 0;
    TimerKey key{reinterpret_cast<uintptr_t>(hwnd), id};
    // A window-less id is kept only if it names a running timer of this thread, which is then
    // reset. Asking for id 7 when there is none yields a fresh id, and the caller must use the
    // returned one.
    if (!hwnd && (id == 0 || !state->timers.count(key)))
        key.id = NewTimerId();
    if (!Arm(*state, key, proc, nullptr, nullptr, elapseMs))
        return 0;
    if (hwnd)
        return id != 0 ? id : 1;
    return key.id;
}

UINT_PTR QvSetContextTimer(UINT elapseMs, CONTEXTTIMERPROC proc, void* context) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ThreadTimers* state = Timers(true);
    if (!state)
        return 0;
    TimerKey key{0, NewTimerId()};
    if (!Arm(*state, key, nullptr, proc, context, elapseMs))
        return 0;
    return key.id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (hwnd) {
        DWORD error = QvCheckOwnWindow(hwnd);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return FALSE;
        }
    }
    ThreadTimers* state = Timers(false);
    TimerKey key{reinterpret_cast<uintptr_t>(hwnd), id};
    if (!state || !state->timers.count(key)) {
        SetLastError(ERROR_INVALID_PARAMETER);  // no such timer on this thread
        return FALSE;
    }
    auto found = state->timers.find(key);
    Unschedule(*state, key, found->second);
    state->timers.erase(found);
    QvQueueTimersChanged(Earliest(*state));
    return TRUE;
}

bool QvTimerTake(HWND filter, UINT filterMin, UINT filterMax, bool remove, int64_t nowNs,
                 MSG* out) {
    ThreadTimers* state = Timers(false);
    if (!state || !QvFilterAdmits(nullptr, filterMin, filterMax, nullptr, WM_TIMER))
        return false;
    for (auto it = state->schedule.begin(); it != state->schedule.end(); ++it) {
        // A copy, not a reference: deadline, order and key are still needed after the entry is
        // erased below.
        auto [deadline, order, key] = *it;
        if (deadline > nowNs)
            break;
        HWND hwnd = reinterpret_cast<HWND>(key.hwnd);
        // A due timer of another window is passed over and stays scheduled.
        if (!QvFilterAdmits(filter, filterMin, filterMax, hwnd, WM_TIMER))
            continue;
        Timer& timer = state->timers.at(key);
        *out = MSG{};
        out->hwnd = hwnd;
        out->message = WM_TIMER;
        out->wParam = key.id;
        out->lParam = timer.contextProc ? reinterpret_cast<LPARAM>(timer.contextProc)
                                        : reinterpret_cast<LPARAM>(timer.proc);
        out->time = GetTickCount();
        // Without remove the timer stays due, so the next call produces it again.
        if (remove) {
            // The next period counts from the due time; a thread that fell
            // behind gets one tick, not a burst.
            int64_t next = deadline + timer.periodNs;
            // With a deadline of 100 ms and a period of 50, a take at 120 gives 150; a take at 260
            // finds 150 already past and gives 310.
            if (next <= nowNs)
                next = nowNs + timer.periodNs;
            state->schedule.erase(it);
            timer.deadlineNs = next;
            try {
                state->schedule.insert({next, order, key});
            } catch (const std::bad_alloc&) {
                state->timers.erase(key);  // cannot reschedule: the timer ends
            }
            QvQueueTimersChanged(Earliest(*state));
        }
        return true;
    }
    return false;
}

int64_t QvTimerNextDeadline(HWND filter, UINT filterMin, UINT filterMax) {
    ThreadTimers* state = Timers(false);
    if (!state || !QvFilterAdmits(nullptr, filterMin, filterMax, nullptr, WM_TIMER))
        return -1;
    // No window is excluded, so the head of the schedule is the answer; it may already be past.
    if (!filter)
        return Earliest(*state);
    for (const auto& [deadline, order, key] : state->schedule) {
        if (QvFilterAdmits(filter, filterMin, filterMax, reinterpret_cast<HWND>(key.hwnd),
                           WM_TIMER)) {
            return deadline;
        }
    }
    return -1;
}

// The procedure comes from the stored timer, not from the message's lParam, so a timer reset in
// the meantime runs its new procedure.
bool QvTimerDispatch(const MSG* msg, bool* dropped) {
    *dropped = false;
    ThreadTimers* state = Timers(false);
    TimerKey key{reinterpret_cast<uintptr_t>(msg->hwnd), msg->wParam};
    if (!state || !state->timers.count(key)) {
        *dropped = true;  // killed after its WM_TIMER was produced, or never a timer
        return false;
    }
    // Copy before the call: the procedure may kill or reset its own timer.
    Timer timer = state->timers.at(key);
    if (timer.contextProc) {
        timer.contextProc(timer.context, key.id, msg->time);
        return true;
    }
    if (timer.proc) {
        timer.proc(msg->hwnd, WM_TIMER, key.id, msg->time);
        return true;
    }
    return false;
}

void QvTimerKillWindow(HWND hwnd) {
    ThreadTimers* state = Timers(false);
    // A null hwnd would match the thread's window-less timers and kill them all.
    if (!state || !hwnd)
        return;
    uintptr_t value = reinterpret_cast<uintptr_t>(hwnd);
    auto it = state->timers.lower_bound(TimerKey{value, 0});
    bool changed = false;
    while (it != state->timers.end() && it->first.hwnd == value) {
        Unschedule(*state, it->first, it->second);
        it = state->timers.erase(it);
        changed = true;
    }
    if (changed)
        QvQueueTimersChanged(Earliest(*state));
}

// Frees the timers without running them. A repeated call finds null and does nothing, and the flag
// keeps Timers from making a new set that nothing would free.
void QvTimerThreadEnd() {
    t_timersEnded = true;
    if (t_timers) {
        delete t_timers;
        t_timers = nullptr;
    }
}
