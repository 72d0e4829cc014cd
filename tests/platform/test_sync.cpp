#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));  // same thread: re-entrant
    auto otherTry = [&] {
        BOOL got = FALSE;
        std::thread([&] {
            got = TryEnterCriticalSection(&cs);
            if (got)
                LeaveCriticalSection(&cs);
        }).join();
        return got;
    };
    EXPECT_FALSE(otherTry());
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(otherTry());  // still held once
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(otherTry());
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, LeaveByNonOwnerIsIgnored) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::thread([&] { LeaveCriticalSection(&cs); }).join();
    BOOL got = TRUE;
    std::thread([&] { got = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(got);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, ZeroFilledSectionIsSetUpOnFirstUse) {
    static CRITICAL_SECTION cs;  // zero-initialised, never initialised explicitly
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, NullIsHarmless) {
    InitializeCriticalSection(nullptr);
    EnterCriticalSection(nullptr);
    LeaveCriticalSection(nullptr);
    EXPECT_FALSE(TryEnterCriticalSection(nullptr));
    DeleteCriticalSection(nullptr);
}

struct EventCase {
    BOOL manual;
    BOOL initial;
    DWORD firstWait;   // result of a 0 ms wait
    DWORD secondWait;  // result of the next 0 ms wait
};

TEST(Event, InitialStateAndReset) {
    const EventCase cases[] = {
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual stays signalled
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto is consumed
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const auto& c : cases) {
        HANDLE event = CreateEventW(nullptr, c.manual, c.initial, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait) << c.manual << c.initial;
        EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait) << c.manual << c.initial;
        EXPECT_TRUE(SetEvent(event));
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        EXPECT_TRUE(CloseHandle(event));
    }
}

// The waiters wait generously: on a loaded machine one may start only after
// the event was set, which changes nothing (an auto-reset event stays set
// until one wait takes it, a manual one until it is reset). The count is
// watched under a mutex and a condition variable with a bounded wait, not
// with std::atomic's wait: the Windows runtime's can miss a notify.
TEST(Event, AutoResetReleasesOneWaiterManualReleasesAll) {
    for (BOOL manual : {FALSE, TRUE}) {
        HANDLE event = CreateEventW(nullptr, manual, FALSE, nullptr);
        std::mutex mutex;
        std::condition_variable changed;
        int released = 0;
        auto count = [&] {
            std::lock_guard<std::mutex> guard(mutex);
            return released;
        };
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                if (WaitForSingleObject(event, 30000) == WAIT_OBJECT_0) {
                    std::lock_guard<std::mutex> guard(mutex);
                    ++released;
                    changed.notify_all();
                }
            });
        }
        SetEvent(event);
        if (!manual) {
            // One set releases one waiter: the others are still waiting a
            // while later, and each further set releases one more.
            for (int expected = 1; expected <= 3; ++expected) {
                {
                    std::unique_lock<std::mutex> guard(mutex);
                    if (!changed.wait_for(guard, std::chrono::seconds(30),
                                          [&] { return released >= expected; })) {
                        ADD_FAILURE() << "released " << released << " of " << expected;
                        break;  // the waiters end at their own time-out
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                EXPECT_EQ(count(), expected);
                if (expected < 3)
                    SetEvent(event);
            }
        }
        for (auto& waiter : waiters) waiter.join();
        EXPECT_EQ(count(), 3) << "manual=" << manual;
        CloseHandle(event);
    }
}

TEST(Event, WaitTimesOutAfterAboutItsTimeout) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 40), WAIT_TIMEOUT);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(40));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
    CloseHandle(event);
}

TEST(Event, BadHandlesFail) {
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    for (HANDLE handle : {HANDLE{nullptr}, INVALID_HANDLE_VALUE, closed}) {
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(SetEvent(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ResetEvent(handle));
    }
}

DWORD WINAPI WaitThenReturn(void* param) {
    WaitForSingleObject(static_cast<HANDLE>(param), INFINITE);
    return 7;
}

TEST(Event, ThreadHandleIsSignalledWhenTheThreadEnds) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, WaitThenReturn, go, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SetEvent(thread));  // a thread is not an event
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    CloseHandle(thread);
    CloseHandle(go);
}

}  // namespace
