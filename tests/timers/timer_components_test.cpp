// CTimeout (51) and CInterval (50) through the registry: arming, re-arming
// from inside the sink, clearing, stale ticks, the arming counters, and
// TTimerHelper's components.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "runtime/event.h"
#include "runtime/registry.h"
#include "tests/support/test_support.h"
#include "timers/interval.h"
#include "timers/timeout.h"
#include "timers/timer_helper.h"

namespace {

using Qorva::CInterval;
using Qorva::CTimeout;
using Qorva::IInterval;
using Qorva::ITimeout;

// The caller owns the component and gives it up with Release(0).
ITimeout* NewTimeout() {
    return static_cast<ITimeout*>(Qorva::CreateComponent(Qorva::TimeoutComponentID, 361));
}
IInterval* NewInterval() {
    return static_cast<IInterval*>(Qorva::CreateComponent(Qorva::IntervalComponentID, 361));
}
// An unchecked downcast, valid because NewTimeout creates this very class. The tests need it for
// the arming number, the creator id and direct calls to OnTimer.
CTimeout* AsClass(ITimeout* timeout) {
    return static_cast<CTimeout*>(timeout);
}
CInterval* AsClass(IInterval* interval) {
    return static_cast<CInterval*>(interval);
}

// Records the parameter of each call and, on request, re-arms or releases the timer from inside
// the callback. It must outlive the arming that points to it.
class CTimeoutSink : public Qorva::IEventImpl<Qorva::ITimeoutEvent, 1> {
public:
    void OnTimeout(DWORD dwParam) override {
        params.push_back(dwParam);
        // The size is 1 only during the first call, so the second timeout doesn't arm a third.
        if (rearmOnce && params.size() == 1) {
            rearmNumberBefore = AsClass(timer)->GetArmingNumber();
            timer->SetTimeout(10, this, dwParam + 1, nullptr);
            rearmNumberAfter = AsClass(timer)->GetArmingNumber();
        }
        // The timer may be gone after Release, so the pointer is cleared and the component isn't
        // touched again.
        if (releaseInside) {
            timer->Release(0);
            timer = nullptr;
        }
    }

    // Set by the test before it uses either flag, since the callback calls through it unchecked.
    ITimeout* timer = nullptr;
    bool rearmOnce = false;
    bool releaseInside = false;
    DWORD rearmNumberBefore = 0;
    DWORD rearmNumberAfter = 0;
    std::vector<DWORD> params;
};

class CIntervalSink : public Qorva::IEventImpl<Qorva::IIntervalEvent, 1> {
public:
    void OnInterval(DWORD dwParam) override {
        params.push_back(dwParam);
        // With clearAfter at 0 the interval is never cleared from here.
        if (clearAfter && params.size() == clearAfter)
            timer->ClearInterval();
    }

    IInterval* timer = nullptr;
    size_t clearAfter = 0;
    std::vector<DWORD> params;
};

TEST(Timeout, FirstArmingsOfEachKindAreNumberedOne) {
    // In a process of its own, so that no earlier test has armed anything.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process reports through its exit code: 0 only for the numbers 1, 1 and 2. The
    // interval's 1 after the timeout's 1 shows that the two kinds count separately, and the
    // timeout's 2 shows that the interval's arming didn't advance its count. _exit leaves at once,
    // without the exit handlers inherited from the test program.
    EXPECT_EXIT(
        {
            CTimeoutSink timeoutSink;
            CIntervalSink intervalSink;
            ITimeout* timeout = NewTimeout();
            IInterval* interval = NewInterval();
            timeout->SetTimeout(1000, &timeoutSink, 0, nullptr);
            const DWORD firstTimeout = AsClass(timeout)->GetArmingNumber();
            interval->SetInterval(1000, &intervalSink, 0, 0, nullptr);
            const DWORD firstInterval = AsClass(interval)->GetArmingNumber();
            timeout->SetTimeout(1000, &timeoutSink, 0, nullptr);
            const DWORD secondTimeout = AsClass(timeout)->GetArmingNumber();
            timeout->Release(0);
            interval->Release(0);
            _exit(firstTimeout == 1 && firstInterval == 1 && secondTimeout == 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The 10 ms arming is replaced before any message is pumped, so only parameter 2 may arrive.
TEST(Timeout, SecondArmingReplacesTheFirstAndFiresOnce) {
    CTimeoutSink sink;
    ITimeout* timeout = NewTimeout();
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->SetTimeout(10, &sink, 1, nullptr), 0u);
    // Passing the timeout itself as the last argument makes its own component id the creator id
    // checked below.
    EXPECT_EQ(timeout->SetTimeout(30, &sink, 2, timeout), 0u);
    EXPECT_EQ(AsClass(timeout)->GetCreatorObjectID(), DWORD{Qorva::TimeoutComponentID});
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return !sink.params.empty(); }));
    // Pumps well past both delays, so a surviving first arming or a repeated second one would add
    // to params.
    QorvaTest::PumpFor(80);
    EXPECT_EQ(sink.params, std::vector<DWORD>{2});
    EXPECT_EQ(AsClass(timeout)->GetArmingNumber(), CTimeout::kNotArmed);
    timeout->Release(0);
}

// The callback for 5 arms the timer again with 5 + 1, so the sink ends with {5, 6}.
TEST(Timeout, RearmingInsideOnTimeoutGetsAFreshArming) {
    CTimeoutSink sink;
    sink.timer = NewTimeout();
    sink.rearmOnce = true;
    sink.timer->SetTimeout(10, &sink, 5, nullptr);
    const DWORD first = AsClass(sink.timer)->GetArmingNumber();
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return sink.params.size() == 2; }));
    QorvaTest::PumpFor(50);
    EXPECT_EQ(sink.params, (std::vector<DWORD>{5, 6}));
    EXPECT_EQ(sink.rearmNumberBefore, CTimeout::kNotArmed);  // disarmed before the sink ran
    // A greater number is what tells the new arming from ticks of the old one.
    EXPECT_GT(sink.rearmNumberAfter, first);
    sink.timer->Release(0);
}

// Three ways to cancel a pending arming: clear it, release the component, or arm again with a null
// sink. All share one sink, so a single call from any of them fails the test.
TEST(Timeout, ClearedReleasedAndNullSinkTimersNeverFire) {
    CTimeoutSink sink;
    ITimeout* cleared = NewTimeout();
    ITimeout* released = NewTimeout();
    ITimeout* nullSink = NewTimeout();
    cleared->SetTimeout(10, &sink, 1, nullptr);
    cleared->ClearTimeout();
    cleared->ClearTimeout();  // twice is harmless
    released->SetTimeout(10, &sink, 2, nullptr);
    released->Release(0);
    nullSink->SetTimeout(10, &sink, 3, nullptr);
    nullSink->SetTimeout(10, nullptr, 4, nullptr);  // only clears
    EXPECT_EQ(AsClass(nullSink)->GetArmingNumber(), CTimeout::kNotArmed);
    // Six times the 10 ms delay, so an arming that was still alive would have shown up.
    QorvaTest::PumpFor(60);
    EXPECT_TRUE(sink.params.empty());
    cleared->Release(0);
    nullSink->Release(0);
}

// The release happens while the component's own tick is on the call stack. The live count
// returning to its starting value shows that nothing was leaked.
TEST(Timeout, SinkMayReleaseTheTimerInsideOnTimeout) {
    const size_t live = Qorva::LiveComponentCount();
    CTimeoutSink sink;
    sink.timer = NewTimeout();
    sink.releaseInside = true;
    sink.timer->SetTimeout(10, &sink, 9, nullptr);
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return sink.params.size() == 1; }));
    EXPECT_EQ(Qorva::LiveComponentCount(), live);
}

// The ticks are made by calling OnTimer directly with an arming number. The 5000 ms delays and the
// absence of pumping keep real ticks out of the result.
TEST(Timers, StaleTicksOfEarlierArmingsAreIgnored) {
    CTimeoutSink timeoutSink;
    CIntervalSink intervalSink;
    ITimeout* timeout = NewTimeout();
    IInterval* interval = NewInterval();
    timeout->SetTimeout(5000, &timeoutSink, 1, nullptr);
    interval->SetInterval(5000, &intervalSink, 1, 0, nullptr);
    // Read before the second arming, which replaces these numbers.
    const DWORD oldTimeout = AsClass(timeout)->GetArmingNumber();
    const DWORD oldInterval = AsClass(interval)->GetArmingNumber();
    timeout->SetTimeout(5000, &timeoutSink, 2, nullptr);
    interval->SetInterval(5000, &intervalSink, 2, 0, nullptr);
    // A tick of the killed arming, as if it had been queued before the kill.
    AsClass(timeout)->OnTimer(oldTimeout, 0);
    AsClass(interval)->OnTimer(oldInterval, 0);
    EXPECT_TRUE(timeoutSink.params.empty());
    EXPECT_TRUE(intervalSink.params.empty());
    // The current arming's tick is delivered.
    AsClass(timeout)->OnTimer(AsClass(timeout)->GetArmingNumber(), 0);
    // The number is read afresh, so it matches the current arming and parameter 2 is delivered,
    // not the first arming's 1.
    AsClass(interval)->OnTimer(AsClass(interval)->GetArmingNumber(), 0);
    EXPECT_EQ(timeoutSink.params, std::vector<DWORD>{2});
    EXPECT_EQ(intervalSink.params, std::vector<DWORD>{2});
    timeout->Release(0);
    interval->Release(0);
}

// The third call clears the interval from inside the sink. Pumping for six more periods shows that
// no fourth call follows.
TEST(Interval, TicksEveryPeriodUntilClearedInsideOnInterval) {
    CIntervalSink sink;
    sink.timer = NewInterval();
    sink.clearAfter = 3;
    EXPECT_EQ(sink.timer->SetInterval(10, &sink, 42, 0, nullptr), 0u);
    EXPECT_EQ(AsClass(sink.timer)->GetPeriod(), 10u);
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return sink.params.size() == 3; }));
    QorvaTest::PumpFor(60);
    EXPECT_EQ(sink.params, (std::vector<DWORD>{42, 42, 42}));
    EXPECT_EQ(AsClass(sink.timer)->GetArmingNumber(), CInterval::kNotArmed);
    sink.timer->Release(0);
}

// A null sink arms nothing, and clearing an interval that isn't armed leaves it so.
TEST(Interval, NullSinkLeavesItDisarmedAndClearDoesNothing) {
    IInterval* interval = NewInterval();
    interval->SetInterval(10, nullptr, 1, 0, nullptr);
    EXPECT_EQ(AsClass(interval)->GetArmingNumber(), CInterval::kNotArmed);
    interval->ClearInterval();
    EXPECT_EQ(AsClass(interval)->GetArmingNumber(), CInterval::kNotArmed);
    interval->Release(0);
}

TEST(Interval, ReleasedIntervalNeverFiresAgain) {
    CIntervalSink sink;
    IInterval* interval = NewInterval();
    interval->SetInterval(10, &sink, 1, 0, nullptr);
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return !sink.params.empty(); }));
    interval->Release(0);
    // Nothing is pumped between the release and this count, so any growth afterwards would be a
    // tick from the released component.
    const size_t ticks = sink.params.size();
    QorvaTest::PumpFor(60);
    EXPECT_EQ(sink.params.size(), ticks);
}

// An owner that derives from the helper and gets its ticks through member function pointers. Both
// callbacks call back into the helper, which tests restarting and stopping from inside a tick.
class CHelperOwner : public Qorva::TTimerHelper<CHelperOwner> {
public:
    void OnOwnerTimeout(DWORD dwParam) {
        timeouts.push_back(dwParam);
        // From rearmInside = 3 and parameter 1, the calls for 1, 2 and 3 each start another
        // timeout and the call for 4 finds 0 left, which makes four calls in all.
        if (rearmInside > 0) {
            --rearmInside;
            StartTimeout(10, dwParam + 1, &CHelperOwner::OnOwnerTimeout);
        }
    }
    void OnOwnerInterval(DWORD dwParam) {
        intervals.push_back(dwParam);
        // Stops at the second tick, so a third entry would mean that the stop failed.
        if (intervals.size() == 2)
            StopInterval();
    }

    int rearmInside = 0;
    std::vector<DWORD> timeouts;
    std::vector<DWORD> intervals;
};

TEST(TimerHelper, OwnerRearmedThreeTimesReleasesFourTimeouts) {
    // Counts are compared with this baseline, as other components may be alive. The inner block
    // destroys the owner before the last comparison.
    const size_t live = Qorva::LiveComponentCount();
    {
        CHelperOwner owner;
        owner.rearmInside = 3;
        EXPECT_EQ(owner.StartTimeout(10, 1, &CHelperOwner::OnOwnerTimeout), 1);
        ASSERT_TRUE(QorvaTest::PumpUntil([&] { return owner.timeouts.size() == 4; }));
        QorvaTest::PumpFor(50);
        EXPECT_EQ(owner.timeouts, (std::vector<DWORD>{1, 2, 3, 4}));
        // The three replaced components are kept until the helper goes.
        EXPECT_EQ(Qorva::LiveComponentCount(), live + 4);
    }
    EXPECT_EQ(Qorva::LiveComponentCount(), live);
}

// Stopping differs from releasing: the stopped component still counts as live until the owner
// goes.
TEST(TimerHelper, IntervalRoutesToTheOwnerAndStopKeepsTheComponent) {
    const size_t live = Qorva::LiveComponentCount();
    {
        CHelperOwner owner;
        EXPECT_EQ(owner.StartInterval(10, 7, &CHelperOwner::OnOwnerInterval), 1);
        ASSERT_TRUE(QorvaTest::PumpUntil([&] { return owner.intervals.size() == 2; }));
        QorvaTest::PumpFor(50);
        EXPECT_EQ(owner.intervals, (std::vector<DWORD>{7, 7}));
        EXPECT_EQ(Qorva::LiveComponentCount(), live + 1);
        // A stopped timeout stays current and never calls.
        owner.StartTimeout(10, 1, &CHelperOwner::OnOwnerTimeout);
        owner.StopTimeout();
        QorvaTest::PumpFor(40);
        EXPECT_TRUE(owner.timeouts.empty());
        // The stopped interval and the stopped timeout, one component each.
        EXPECT_EQ(Qorva::LiveComponentCount(), live + 2);
    }
    EXPECT_EQ(Qorva::LiveComponentCount(), live);
}

}  // namespace
