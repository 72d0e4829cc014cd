/*
 * Checks when timers fire, in what order, on which thread and how they end. Each test sets timers
 * and then takes messages from its own thread's queue, through the pump helpers or by peeking and
 * dispatching, since a callback runs from there and not at the moment its time comes. Context
 * timers report into a Ticks struct; plain timer procedures get no context and report through the
 * globals g_fired and g_procCalls, which a test must set up before its first timer. Time checks
 * lean on lower bounds, because a loaded machine can make a tick late.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

using QorvaTest::PumpFor;
using QorvaTest::PumpUntil;

// The id is filled in from the return value of QvSetContextTimer, yet CountTick compares against
// it. That works because the first tick comes from a later pump, not from inside the setting call.
struct Ticks {
    UINT_PTR id = 0;
    int count = 0;
    int killAfter = 0;  // KillTimer inside the callback on this tick (0: never)
    std::vector<Clock::time_point> at;
    std::vector<DWORD> threads;
};

void CountTick(void* context, UINT_PTR id, DWORD /*time*/) {
    auto* ticks = static_cast<Ticks*>(context);
    EXPECT_EQ(id, ticks->id);
    ++ticks->count;
    ticks->at.push_back(Clock::now());
    ticks->threads.push_back(GetCurrentThreadId());
    // The count is at least 1 here, so a killAfter of 0 never matches and the timer goes on.
    if (ticks->count == ticks->killAfter) {
        EXPECT_TRUE(KillTimer(nullptr, id));
    }
}

TEST(Timer, OneShotByKillTimerInItsOwnCallback) {
    Ticks ticks;
    ticks.killAfter = 1;
    ticks.id = QvSetContextTimer(10, CountTick, &ticks);
    ASSERT_NE(ticks.id, 0u);
    EXPECT_EQ(ticks.count, 0);  // never inside the call that set it
    ASSERT_TRUE(PumpUntil([&] { return ticks.count == 1; }));
    // At a 10 ms period a timer that survived its kill would have several more ticks in these 60
    // ms.
    PumpFor(60);
    EXPECT_EQ(ticks.count, 1);
    EXPECT_FALSE(KillTimer(nullptr, ticks.id));  // already gone
}

TEST(Timer, RepeatsAtItsPeriodUntilKilled) {
    Ticks ticks;
    ticks.killAfter = 5;
    // Read before the timer is set, so the measured times can't come out shorter than the real
    // ones.
    auto start = Clock::now();
    ticks.id = QvSetContextTimer(10, CountTick, &ticks);
    ASSERT_TRUE(PumpUntil([&] { return ticks.count == 5; }));
    EXPECT_GE(ticks.at.back() - start, std::chrono::milliseconds(50));
    // Never early: the periods count from the due times, so a tick that came
    // late is followed by one sooner, but none comes before its due time.
    for (size_t i = 0; i < ticks.at.size(); ++i) {
        EXPECT_GE(ticks.at[i] - start, std::chrono::milliseconds(10 * (i + 1))) << "tick " << i;
    }
    PumpFor(40);
    EXPECT_EQ(ticks.count, 5);
}

// Points at the running test's local vector, and is cleared at the end of that test so that it
// doesn't dangle.
std::vector<UINT_PTR>* g_fired = nullptr;
// Kills its timer on the first call, so three entries mean three timers that fired once each.
void CALLBACK RecordTimer(HWND hwnd, UINT message, UINT_PTR id, DWORD /*time*/) {
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_EQ(message, WM_TIMER);
    g_fired->push_back(id);
    KillTimer(nullptr, id);
}

TEST(Timer, DueTimersFireByDeadlineThenStartOrder) {
    std::vector<UINT_PTR> fired;
    g_fired = &fired;
    UINT_PTR first = SetTimer(nullptr, 0, 30, RecordTimer);
    UINT_PTR second = SetTimer(nullptr, 0, 30, RecordTimer);
    // Set last but due first. The other two share a 30 ms period and fall back on start order, so
    // the expected sequence is early, first, second.
    UINT_PTR early = SetTimer(nullptr, 0, 10, RecordTimer);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(45));  // all three are due
    ASSERT_TRUE(PumpUntil([&] { return fired.size() == 3; }));
    EXPECT_EQ(fired, (std::vector<UINT_PTR>{early, first, second}));
    g_fired = nullptr;
}

int g_procCalls = 0;
void CALLBACK CountCall(HWND, UINT, UINT_PTR, DWORD) {
    ++g_procCalls;
}

TEST(Timer, KilledAfterItsMessageWasProducedNeverFires) {
    g_procCalls = 0;
    UINT_PTR id = SetTimer(nullptr, 0, 10, CountCall);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    MSG msg{};
    // Takes the tick out of the queue without running the procedure. The kill below falls between
    // this and the dispatch, the moment when a stale message could still reach CountCall.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, id);
    EXPECT_TRUE(KillTimer(nullptr, id));
    DispatchMessageW(&msg);
    EXPECT_EQ(g_procCalls, 0);
    // A forged WM_TIMER naming a procedure is not called either.
    PostMessageW(nullptr, WM_TIMER, id, reinterpret_cast<LPARAM>(CountCall));
    PumpFor(30);
    EXPECT_EQ(g_procCalls, 0);
}

TEST(Timer, PostedMessagesComeBeforeDueTimers) {
    g_procCalls = 0;
    UINT_PTR id = SetTimer(nullptr, 0, 10, CountCall);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Posted about 10 ms after the timer came due, and still delivered first.
    PostMessageW(nullptr, WM_USER, 1, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // rescheduled, not due again yet
    // The range leaves out WM_TIMER, so this stays empty even if the timer has come due again by
    // now.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));
    KillTimer(nullptr, id);
}

struct LatePost {
    DWORD owner;
};

// The event is never set, so the wait is a 60 ms sleep before the post.
DWORD WINAPI PostToOwnerLater(void* param) {
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, 60);
    CloseHandle(never);
    PostThreadMessageW(static_cast<LatePost*>(param)->owner, WM_USER + 9, 0, 0);
    return 0;
}

TEST(Timer, DueTimerOutsideTheFilterDoesNotWakeAFilteredWait) {
    g_procCalls = 0;
    UINT_PTR id = SetTimer(nullptr, 0, 10, CountCall);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));  // due, and stays due
    LatePost late{GetCurrentThreadId()};
    HANDLE thread = CreateThread(nullptr, 0, PostToOwnerLater, &late, 0, nullptr);
    // This clock counts only the processor time of the calling thread: blocking in GetMessageW
    // adds almost nothing, while a busy loop would add close to the full 60 ms.
    timespec before, after;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    MSG msg;
    ASSERT_EQ(GetMessageW(&msg, nullptr, WM_USER, WM_USER + 100), TRUE);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    EXPECT_EQ(msg.message, WM_USER + 9);
    // Seconds and nanoseconds are subtracted apart, so the second part may be negative: from 1 s
    // 999000000 ns to 2 s 1000000 ns gives 1000 - 998 = 2 ms.
    double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 20.0);  // slept through the 60 ms, did not spin on the due timer
    EXPECT_EQ(g_procCalls, 0);
    WaitForSingleObject(thread, 2000);
    CloseHandle(thread);
    KillTimer(nullptr, id);
}

struct WindowTicks {
    int ticks = 0;
    UINT_PTR lastId = 0;
};

// Finds its counters through the window's user data and uses the pointer unchecked on WM_TIMER, so
// it must be stored before the first tick.
LRESULT CALLBACK TimerWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        auto* seen = reinterpret_cast<WindowTicks*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        ++seen->ticks;
        seen->lastId = wParam;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(Timer, WindowTimersReachTheWindowAndDieWithIt) {
    WindowTicks seen;
    HWND hwnd =
        CreateWindowExW(0, u"static", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Goes before the procedure is swapped in, so that TimerWindowProc never sees a tick without
    // its counters.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&seen));
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TimerWindowProc));
    // A window timer keeps the id the caller chose, unlike the timers without a window above,
    // which pass 0 and use the id they get back.
    EXPECT_EQ(SetTimer(hwnd, 7, 10, nullptr), 7u);
    ASSERT_TRUE(PumpUntil([&] { return seen.ticks >= 2; }));
    EXPECT_EQ(seen.lastId, 7u);
    EXPECT_TRUE(DestroyWindow(hwnd));
    // The timer went with its window, so the error is about the window handle and not the timer.
    EXPECT_FALSE(KillTimer(hwnd, 7));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SetTimer(hwnd, 7, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(QvSetContextTimer(10, nullptr, nullptr));
}

// Two manual events order the steps: armed says that idle holds a valid id, and checked keeps the
// owner from killing that timer before the test has tried to.
struct ThreadTimer {
    Ticks ticks;
    UINT_PTR idle = 0;  // a long timer that stays set while the test looks
    HANDLE armed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE checked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~ThreadTimer() {
        CloseHandle(armed);
        CloseHandle(checked);
    }
};

DWORD WINAPI RunOwnTimer(void* param) {
    auto* own = static_cast<ThreadTimer*>(param);
    own->ticks.killAfter = 3;
    own->ticks.id = QvSetContextTimer(10, CountTick, &own->ticks);
    own->idle = SetTimer(nullptr, 0, 60000, nullptr);
    SetEvent(own->armed);
    PumpUntil([&] { return own->ticks.count == 3; });
    WaitForSingleObject(own->checked, 3000);
    BOOL killed = KillTimer(nullptr, own->idle);
    // The exit code carries two facts: 0 means the owner failed to kill its own timer, any other
    // value is the id its ticks must have run on.
    return killed ? GetCurrentThreadId() : 0;
}

TEST(Timer, EachThreadRunsItsOwnTimers) {
    ThreadTimer a, b;
    HANDLE ta = CreateThread(nullptr, 0, RunOwnTimer, &a, 0, nullptr);
    HANDLE tb = CreateThread(nullptr, 0, RunOwnTimer, &b, 0, nullptr);
    // Waiting for a alone is enough, because b.idle is not read here; b.checked may be set early
    // since a manual event stays set.
    ASSERT_EQ(WaitForSingleObject(a.armed, 3000), WAIT_OBJECT_0);
    // A timer belongs to its thread: another thread cannot kill it.
    EXPECT_FALSE(KillTimer(nullptr, a.idle));
    SetEvent(a.checked);
    SetEvent(b.checked);
    ASSERT_EQ(WaitForSingleObject(ta, 3000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(tb, 3000), WAIT_OBJECT_0);
    DWORD ida = 0, idb = 0;
    GetExitCodeThread(ta, &ida);
    GetExitCodeThread(tb, &idb);
    CloseHandle(ta);
    CloseHandle(tb);
    // Both threads have ended, so their plain counters and vectors can be read without a lock.
    ASSERT_EQ(a.ticks.count, 3);
    ASSERT_EQ(b.ticks.count, 3);
#if !defined(_WIN32)
    EXPECT_NE(a.ticks.id, b.ticks.id);  // the system's ids may repeat across threads (Wine's do)
#endif
    for (DWORD id : a.ticks.threads) EXPECT_EQ(id, ida);
    for (DWORD id : b.ticks.threads) EXPECT_EQ(id, idb);
    EXPECT_NE(ida, 0u);  // the owner could kill its own idle timer
    EXPECT_NE(idb, 0u);
}

}  // namespace
