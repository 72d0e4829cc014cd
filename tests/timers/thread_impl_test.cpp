// CThreadImpl (132) through the registry: the worker's entry, loop and exit
// calls, Start/Stop edge cases, WaitStop, cooperative suspension, priority,
// a stop that times out (the worker is abandoned, never killed) and a
// release from the worker itself.
#include "timers/thread_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/handle.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "runtime/registry.h"
#include "tests/support/test_support.h"
#include "tests/support/thread_gone.h"
#include "tests/timers/timers_test_util.h"

namespace {

using Qorva::IThreadObject;
using Clock = std::chrono::steady_clock;

constexpr DWORD kBound = 10000;  // generous bound of every wait

// A manual-reset event the test and the worker share.
class CSignal {
public:
    explicit CSignal(BOOL manualReset = TRUE)
        : m_event(CreateEventW(nullptr, manualReset, FALSE, nullptr)) {}
    ~CSignal() { CloseHandle(m_event); }
    void Set() { SetEvent(m_event); }
    bool Wait(DWORD ms = kBound) { return WaitForSingleObject(m_event, ms) == WAIT_OBJECT_0; }

private:
    HANDLE m_event;
};

// The worker's end as the system sees it: its thread is gone. Armed on the
// worker. (No thread-local object with a destructor: on Windows their
// clean-up at a thread's end can wedge the runtime's exit.)
class CThreadEnd {
public:
    void Arm() {
        m_id = QorvaTest::SystemThreadId();
        m_armed.Set();
    }
    bool Wait() { return m_armed.Wait() && QorvaTest::WaitForThreadGone(m_id.load(), int(kBound)); }

private:
    std::atomic<unsigned long> m_id{0};
    CSignal m_armed;
};

enum class LoopMode {
    kEndAtOnce,       // OnThreadLoop returns 0 the first time
    kWaitForStop,     // WaitStop(5) per step, runs until stopped
    kBlock,           // the first step blocks until `unblock`, then returns 1
    kGated,           // each step sets `stepStarted`, then waits for one `gate`
    kStopInside,      // Stop(0) from inside the first step, then as kWaitForStop
    kReleaseInside,   // the first step waits for `gate`, releases the component, returns 1
    kFirstWaitTimed,  // WaitStop(50), then WaitStop(kBound), both timed, then 0
};

class CThreadSink : public Qorva::IEventImpl<Qorva::IThreadEvent, 1> {
public:
    explicit CThreadSink(LoopMode mode) : m_mode(mode) {}

    void OnThreadEntry() override {
        ended.Arm();
        workerID = GetCurrentThreadId();
        ++entries;
        entered.Set();
    }
    int OnThreadLoop() override {
        const int step = ++loops;
        if (step == 1)
            firstLoop.Set();
        if (step == notifyAtLoop)
            loopReached.Set();
        switch (m_mode) {
            case LoopMode::kEndAtOnce:
                return 0;
            case LoopMode::kWaitForStop:
                thread->WaitStop(5);
                return 1;
            case LoopMode::kBlock:
                unblock.Wait(INFINITE);
                return 1;
            case LoopMode::kGated:
                stepStarted.Set();
                gate.Wait(INFINITE);
                return 1;
            case LoopMode::kStopInside:
                if (step == 1)
                    stopInsideResult = thread->Stop(0);
                thread->WaitStop(5);
                return 1;
            case LoopMode::kReleaseInside:
                if (step == 1) {
                    // Once the owner's Start has returned: components are not
                    // locked, so its call and this release must not overlap.
                    gate.Wait(INFINITE);
                    thread->Release(0);
                }
                return 1;
            case LoopMode::kFirstWaitTimed: {
                if (step == 2)
                    firstWaitDone.Set();  // the test stops it now
                const Clock::time_point begin = Clock::now();
                const int result = thread->WaitStop(step == 1 ? 50 : kBound);
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin)
                        .count();
                if (step == 1) {
                    firstWaitResult = result;
                    firstWaitMs = ms;
                    return 1;
                }
                secondWaitResult = result;
                secondWaitMs = ms;
                return 0;
            }
        }
        return 0;
    }
    void OnThreadExit() override { ++exits; }

    IThreadObject* thread = nullptr;
    std::atomic<int> entries{0}, loops{0}, exits{0};
    std::atomic<DWORD> workerID{0};
    std::atomic<int> notifyAtLoop{0};
    std::atomic<int> stopInsideResult{-1};
    std::atomic<int> firstWaitResult{-1}, secondWaitResult{-1};
    std::atomic<long long> firstWaitMs{-1}, secondWaitMs{-1};
    CSignal entered, firstLoop, loopReached, unblock, firstWaitDone;
    CSignal stepStarted{FALSE}, gate{FALSE};  // auto-reset
    CThreadEnd ended;

private:
    const LoopMode m_mode;
};

IThreadObject* NewThread() {
    return static_cast<IThreadObject*>(Qorva::CreateComponent(Qorva::ThreadComponentID, 361));
}

bool LogHas(const std::string& text) {
    return TimersTest::WaitForLogText(text);
}

TEST(ThreadImpl, LoopEndingAtOnceRunsEntryLoopExitWithoutStop) {
    CThreadSink sink(LoopMode::kEndAtOnce);
    IThreadObject* thread = NewThread();
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(thread->Start(&sink, 0), 1);
    ASSERT_TRUE(sink.ended.Wait());
    EXPECT_EQ(sink.entries, 1);
    EXPECT_EQ(sink.loops, 1);
    EXPECT_EQ(sink.exits, 1);
    EXPECT_EQ(thread->GetThreadID(), sink.workerID.load());
    EXPECT_TRUE(LogHas("Thread 0x" + [&] {
        char hex[16];
        snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(sink.workerID.load()));
        return std::string(hex);
    }() + " Entry...."));
    EXPECT_EQ(thread->Stop(INFINITE), 1);  // gives the ended thread's handle up
    thread->Release(0);
}

TEST(ThreadImpl, StartTwiceIsRefusedAndAStoppedThreadStartsAgain) {
    CThreadSink first(LoopMode::kWaitForStop);
    CThreadSink second(LoopMode::kEndAtOnce);
    IThreadObject* thread = NewThread();
    first.thread = thread;
    EXPECT_EQ(thread->Stop(100), 0);  // nothing started
    ASSERT_EQ(thread->Start(&first, 0), 1);
    EXPECT_EQ(thread->Start(&second, 0), 0);
    EXPECT_TRUE(LogHas("The Thread Start Already....."));
    EXPECT_TRUE(LogHas("*** Thread Create Failed "));
    ASSERT_TRUE(first.firstLoop.Wait());
    EXPECT_EQ(thread->Stop(INFINITE), 1);
    EXPECT_EQ(first.exits, 1);
    EXPECT_EQ(second.entries, 0);  // the running worker kept its sink
    ASSERT_EQ(thread->Start(&second, 0), 1);
    ASSERT_TRUE(second.ended.Wait());
    EXPECT_EQ(second.exits, 1);
    thread->Release(0);
}

TEST(ThreadImpl, WaitStopTimesOutWithoutAStopAndEndsAtOnceOnStop) {
    CThreadSink sink(LoopMode::kFirstWaitTimed);
    IThreadObject* thread = NewThread();
    sink.thread = thread;
    ASSERT_EQ(thread->Start(&sink, 0), 1);
    ASSERT_TRUE(sink.firstWaitDone.Wait());
    EXPECT_EQ(sink.firstWaitResult, 1);
    EXPECT_GE(sink.firstWaitMs, 50);
    EXPECT_EQ(thread->Stop(INFINITE), 1);  // the second wait ends on the signal
    EXPECT_EQ(sink.secondWaitResult, 0);
    EXPECT_LT(sink.secondWaitMs, static_cast<long long>(kBound) / 2);
    EXPECT_EQ(sink.exits, 1);
    EXPECT_EQ(thread->WaitStop(0), 0);  // no stop signal any more
    thread->Release(0);
}

TEST(ThreadImpl, StopFromInsideTheLoopIsRefusedAndTheThreadGoesOn) {
    CThreadSink sink(LoopMode::kStopInside);
    IThreadObject* thread = NewThread();
    sink.thread = thread;
    sink.notifyAtLoop = 3;
    ASSERT_EQ(thread->Start(&sink, 0), 1);
    ASSERT_TRUE(sink.loopReached.Wait());
    EXPECT_EQ(sink.stopInsideResult, 0);
    EXPECT_TRUE(LogHas("*** ERROR  *** Termianl Thread By MySelf ****"));
    EXPECT_EQ(thread->Stop(INFINITE), 1);
    EXPECT_EQ(sink.exits, 1);
    thread->Release(0);
}

TEST(ThreadImpl, StopThatTimesOutAbandonsTheWorkerWhichNeverCallsAgain) {
    CThreadSink sink(LoopMode::kBlock);
    IThreadObject* thread = NewThread();
    ASSERT_EQ(thread->Start(&sink, 0), 1);
    ASSERT_TRUE(sink.firstLoop.Wait());
    const Clock::time_point begin = Clock::now();
    EXPECT_EQ(thread->Stop(100), 1);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(100));
    EXPECT_TRUE(LogHas("ERROR: TIME OUT, TerminateThread 0x"));
    // The component goes while its worker is still inside the sink.
    thread->Release(0);
    sink.unblock.Set();
    ASSERT_TRUE(sink.ended.Wait());
    EXPECT_EQ(sink.loops, 1);
    EXPECT_EQ(sink.exits, 0);
}

TEST(ThreadImpl, AbandonedComponentStartsANewWorker) {
    CThreadSink stuck(LoopMode::kBlock);
    CThreadSink next(LoopMode::kEndAtOnce);
    IThreadObject* thread = NewThread();
    ASSERT_EQ(thread->Start(&stuck, 0), 1);
    ASSERT_TRUE(stuck.firstLoop.Wait());
    EXPECT_EQ(thread->Stop(50), 1);
    ASSERT_EQ(thread->Start(&next, 0), 1);
    ASSERT_TRUE(next.ended.Wait());
    EXPECT_EQ(next.exits, 1);
    EXPECT_NE(next.workerID.load(), stuck.workerID.load());
    stuck.unblock.Set();
    ASSERT_TRUE(stuck.ended.Wait());
    EXPECT_EQ(stuck.loops, 1);
    EXPECT_EQ(stuck.exits, 0);
    thread->Release(0);
}

TEST(ThreadImpl, SuspendParksTheLoopAndResumeContinuesIt) {
    CThreadSink sink(LoopMode::kGated);
    IThreadObject* thread = NewThread();
    ASSERT_EQ(thread->Start(&sink, 0), 1);
    ASSERT_TRUE(sink.stepStarted.Wait());
    // Suspended inside step 1: it parks as soon as the step returns.
    EXPECT_EQ(thread->Suspend(), 1);
    sink.gate.Set();
    EXPECT_FALSE(sink.stepStarted.Wait(100));
    EXPECT_EQ(sink.loops, 1);
    EXPECT_EQ(thread->Resume(), 1);
    ASSERT_TRUE(sink.stepStarted.Wait());
    EXPECT_EQ(sink.loops, 2);
    // Stop undoes every suspension, however many.
    EXPECT_EQ(thread->Suspend(), 1);
    EXPECT_EQ(thread->Suspend(), 1);
    sink.gate.Set();
    EXPECT_EQ(thread->Stop(INFINITE), 1);
    EXPECT_EQ(sink.loops, 2);
    EXPECT_EQ(sink.exits, 1);
    thread->Release(0);
}

TEST(ThreadImpl, StartSuspendedRunsNothingUntilResumed) {
    CThreadSink sink(LoopMode::kEndAtOnce);
    IThreadObject* thread = NewThread();
    ASSERT_EQ(thread->Start(&sink, 1), 1);
    EXPECT_FALSE(sink.entered.Wait(100));
    EXPECT_EQ(thread->Resume(), 1);
    ASSERT_TRUE(sink.ended.Wait());
    EXPECT_EQ(sink.exits, 1);
    thread->Release(0);
}

TEST(ThreadImpl, StopOfASuspendedThreadStillEndsIt) {
    CThreadSink sink(LoopMode::kEndAtOnce);
    IThreadObject* thread = NewThread();
    ASSERT_EQ(thread->Start(&sink, 1), 1);
    EXPECT_EQ(thread->Stop(INFINITE), 1);
    // Entry ran, the stop was seen before the first step, exit ran.
    EXPECT_EQ(sink.entries, 1);
    EXPECT_EQ(sink.loops, 0);
    EXPECT_EQ(sink.exits, 1);
    thread->Release(0);
}

TEST(ThreadImpl, PriorityStartsNormalAndIsSetAndReported) {
    CThreadSink sink(LoopMode::kWaitForStop);
    IThreadObject* thread = NewThread();
    sink.thread = thread;
    ASSERT_EQ(thread->Start(&sink, 0), 1);
    EXPECT_EQ(thread->GetPriority(), THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(thread->SetPriority(THREAD_PRIORITY_HIGHEST), 1);
    EXPECT_EQ(thread->GetPriority(), THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(thread->SetPriority(99), 0);  // not a thread priority
    EXPECT_EQ(thread->GetPriority(), THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(thread->Stop(INFINITE), 1);
    thread->Release(0);
}

TEST(ThreadImpl, ReleaseStopsTheWorkerWithAnUnlimitedWait) {
    CThreadSink sink(LoopMode::kWaitForStop);
    IThreadObject* thread = NewThread();
    sink.thread = thread;
    ASSERT_EQ(thread->Start(&sink, 0), 1);
    ASSERT_TRUE(sink.firstLoop.Wait());
    thread->Release(0);
    EXPECT_EQ(sink.exits, 1);
    EXPECT_TRUE(sink.ended.Wait());
}

TEST(ThreadImpl, ReleaseFromTheWorkerDetachesIt) {
    const size_t live = Qorva::LiveComponentCount();
    CThreadSink sink(LoopMode::kReleaseInside);
    IThreadObject* thread = NewThread();
    sink.thread = thread;
    ASSERT_EQ(thread->Start(&sink, 0), 1);
    sink.gate.Set();
    ASSERT_TRUE(sink.ended.Wait());
    EXPECT_EQ(sink.loops, 1);
    EXPECT_EQ(sink.exits, 0);
    EXPECT_TRUE(LogHas("*** ERROR  *** Release Thread By MySelf ****"));
    EXPECT_EQ(Qorva::LiveComponentCount(), live);
}

}  // namespace
