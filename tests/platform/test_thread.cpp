/*
 * Drives the thread calls of the platform layer with small bodies run on real threads, then checks
 * handles, ids, exit codes, suspend counts and priorities. Test and body talk through a struct
 * passed as the thread parameter, whose atomics can be read while the thread runs, and events hold
 * a thread at a known point. Such a struct usually sits on the test's stack, so the test waits for
 * the thread to end before returning. The test that closes its handle early can't wait that way
 * and uses a static struct instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

// The separate entered and finished counters tell a thread that has begun from one that got past
// its wait. The release handle is a plain field, so it must be set before the thread is created.
struct Probe {
    std::atomic<int> entered{0};
    std::atomic<DWORD> idInside{0};
    HANDLE release = nullptr;  // manual event the body waits for, if set
    std::atomic<int> finished{0};
};

// Stores its id before counting itself as entered, and touches the probe for the last time when it
// raises finished. The 42 comes back through GetExitCodeThread.
DWORD WINAPI ProbeBody(void* param) {
    auto* probe = static_cast<Probe*>(param);
    probe->idInside = GetCurrentThreadId();
    ++probe->entered;
    if (probe->release)
        WaitForSingleObject(probe->release, INFINITE);
    ++probe->finished;
    return 42;
}

// Has the unsigned return type that _beginthreadex expects, and an exit code different from
// ProbeBody's.
unsigned WINAPI CrtBody(void* param) {
    static_cast<Probe*>(param)->idInside = GetCurrentThreadId();
    return 9;
}

TEST(Thread, StartedSuspendedDoesNotRunUntilResumed) {
    Probe probe;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ProbeBody, &probe, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    // The time-out also gives a thread that wrongly started 50 ms to show up in the entered
    // counter checked next.
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
    EXPECT_EQ(probe.entered.load(), 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    // A thread that has not run a single instruction of its body still counts as active.
    EXPECT_EQ(code, STILL_ACTIVE);

    EXPECT_EQ(ResumeThread(thread), 1u);  // previous suspend count
    EXPECT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
    EXPECT_EQ(probe.entered.load(), 1);
    EXPECT_EQ(probe.idInside.load(), id);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // The thread has ended but its handle is open, so this is 0 and not the -1 that a bad handle
    // gives.
    EXPECT_EQ(ResumeThread(thread), 0u);  // not suspended: count stays 0
    CloseHandle(thread);
}

struct Parker {
    HANDLE go;  // auto-reset: one round per set
    std::atomic<int> rounds{0};
    std::atomic<bool> stop{false};
};

// The stop flag is read only at the top of the loop, so a thread blocked in the wait needs both
// the flag and a set event to end, and it counts one more round on its way out.
DWORD WINAPI ParkerBody(void* param) {
    auto* parker = static_cast<Parker*>(param);
    while (!parker->stop) {
        WaitForSingleObject(parker->go, INFINITE);  // a safe point
        ++parker->rounds;
    }
    return 0;
}

TEST(Thread, SuspendParksAtTheNextSafePoint) {
    Parker parker;
    parker.go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, ParkerBody, &parker, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    SetEvent(parker.go);
    // Gives the thread up to 200 x 5 ms, one second, to finish its first round and go back towards
    // the wait.
    for (int i = 0; i < 200 && parker.rounds == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(parker.rounds.load(), 1);

    // Each call returns the count before it: 0, then 1, which leaves 2. The two resumes below
    // return 2 and 1, and only the second brings the count to 0 and lets the thread go on.
    EXPECT_EQ(SuspendThread(thread), 0u);
    EXPECT_EQ(SuspendThread(thread), 1u);
    SetEvent(parker.go);  // the wait returns, but the thread parks before going on
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(parker.rounds.load(), 1);
    EXPECT_EQ(ResumeThread(thread), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(parker.rounds.load(), 1);  // still suspended once
    // Must come before the last resume. The event was already consumed, so a thread that missed
    // the flag would count round 2 and then block in the wait for good.
    parker.stop = true;
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
    EXPECT_EQ(parker.rounds.load(), 2);
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));  // ended
    CloseHandle(thread);
    CloseHandle(parker.go);
}

// The ids come from this thread, four std::thread threads and one CreateThread thread, so six
// distinct values are expected. The four have ended before the last one is made, so an id handed
// out again would also shrink the set.
TEST(Thread, IdsAreSmallUniqueAndStable) {
    std::set<DWORD> ids{GetCurrentThreadId()};
    EXPECT_EQ(GetCurrentThreadId(), *ids.begin());
    std::vector<std::thread> foreign;
    std::vector<DWORD> seen(4);
    for (int i = 0; i < 4; ++i) {
        foreign.emplace_back([&seen, i] {
            // Each thread writes its own element of a vector sized beforehand, so no lock is
            // needed; the joins come before the reads.
            seen[i] = GetCurrentThreadId();
            EXPECT_EQ(GetCurrentThreadId(), seen[i]);
        });
    }
    for (auto& thread : foreign) thread.join();
    for (DWORD id : seen) ids.insert(id);
    Probe probe;
    DWORD made = 0;
    HANDLE thread = CreateThread(nullptr, 0, ProbeBody, &probe, 0, &made);
    WaitForSingleObject(thread, 2000);
    CloseHandle(thread);
    ids.insert(made);
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids.count(0), 0u);
    EXPECT_LT(*ids.rbegin(), 1000000u);
    EXPECT_NE(GetCurrentProcessId(), 0u);
}

TEST(Thread, BeginThreadExReportsIdAndExitCode) {
    Probe probe;
    unsigned id = 0;
    uintptr_t value = _beginthreadex(nullptr, 64 * 1024, CrtBody, &probe, 0, &id);
    ASSERT_NE(value, 0u);
    HANDLE thread = reinterpret_cast<HANDLE>(value);
    ASSERT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 9u);
    EXPECT_EQ(probe.idInside.load(), id);
    CloseHandle(thread);
}

TEST(Thread, ClosingTheHandleNeitherBlocksNorStopsTheThread) {
    static Probe probe;  // outlives the test: nothing waits for this thread
    if (probe.release)
        CloseHandle(probe.release);  // the previous run's thread is done
    probe.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The static probe keeps its counts when the test is repeated in one process: finished is 0
    // before the first run and 1 before the second, so the checks compare with this starting
    // value.
    int finishedBefore = probe.finished;
    HANDLE thread = CreateThread(nullptr, 0, ProbeBody, &probe, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));  // while it still runs
    DWORD code;
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetEvent(probe.release);
    // With the handle closed there is nothing to wait on, so the counter is polled for up to two
    // seconds.
    for (int i = 0; i < 400 && probe.finished == finishedBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(probe.finished.load(), finishedBefore + 1);
}

TEST(Thread, PrioritiesAreStored) {
    Probe probe;
    // Keeps the thread alive in its wait while its priority is changed and read back.
    probe.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, ProbeBody, &probe, 0, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    for (int priority : {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_HIGHEST,
                         THREAD_PRIORITY_TIME_CRITICAL}) {
        EXPECT_TRUE(SetThreadPriority(thread, priority));
        EXPECT_EQ(GetThreadPriority(thread), priority);
    }
    // 7 lies between THREAD_PRIORITY_HIGHEST (2) and THREAD_PRIORITY_TIME_CRITICAL (15) and is
    // refused, not rounded to a neighbour.
    EXPECT_FALSE(SetThreadPriority(thread, 7));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetEvent(probe.release);
    WaitForSingleObject(thread, 2000);
    CloseHandle(thread);
    CloseHandle(probe.release);
}

TEST(Thread, BadArgumentsFail) {
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The event is a live handle of the wrong kind and must be turned down just like null.
    for (HANDLE handle : {HANDLE{nullptr}, INVALID_HANDLE_VALUE, event}) {
        DWORD code;
        EXPECT_FALSE(GetExitCodeThread(handle, &code));
        EXPECT_EQ(SuspendThread(handle), static_cast<DWORD>(-1));
        EXPECT_EQ(ResumeThread(handle), static_cast<DWORD>(-1));
        EXPECT_EQ(GetThreadPriority(handle), THREAD_PRIORITY_ERROR_RETURN);
        EXPECT_FALSE(SetThreadPriority(handle, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    CloseHandle(event);
    Probe probe;
    HANDLE thread = CreateThread(nullptr, 0, ProbeBody, &probe, 0, nullptr);
    // The handle is good here, so the error names the parameter and not the handle.
    EXPECT_FALSE(GetExitCodeThread(thread, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    WaitForSingleObject(thread, 2000);
    CloseHandle(thread);
}

}  // namespace
