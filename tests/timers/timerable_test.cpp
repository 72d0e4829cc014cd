// TTimerable on a plain owner: both callback forms, re-arming, stopping and
// forgetting from inside a callback, and destruction stopping what runs.
#include "timers/timerable.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_support.h"

namespace {

class COwner : public Qorva::TTimerable<COwner> {
public:
    void OnPlain() {
        ++plainTicks;
        if (externalTicks)
            ++*externalTicks;
        if (stopInside)
            StopTimer(1);
        if (forgetInside)
            ForgetTimer(1);
    }
    void OnNumbered(DWORD ownerTimerID, DWORD) {
        numbered.push_back(ownerTimerID);
        if (restartInside && numbered.size() == 1)
            StartTimer(ownerTimerID, 10, &COwner::OnNumbered);
    }

    int plainTicks = 0;
    int* externalTicks = nullptr;
    bool stopInside = false;
    bool forgetInside = false;
    bool restartInside = false;
    std::vector<DWORD> numbered;
};

TEST(Timerable, NumberedCallbackGetsItsOwnNumberAndCanRestartItself) {
    COwner owner;
    owner.restartInside = true;
    EXPECT_EQ(owner.StartTimer(7, 10, &COwner::OnNumbered), 0);
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return owner.numbered.size() >= 3; }));
    owner.StopTimer(7);
    EXPECT_EQ(owner.numbered, (std::vector<DWORD>{7, 7, 7}));
}

TEST(Timerable, PlainCallbackStoppingItselfGetsOneTick) {
    COwner owner;
    owner.stopInside = true;
    owner.StartTimer(1, 10, &COwner::OnPlain);
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return owner.plainTicks == 1; }));
    QorvaTest::PumpFor(60);
    EXPECT_EQ(owner.plainTicks, 1);
}

TEST(Timerable, NullCallbackStoppedAndNeverUsedNumbersDoNothing) {
    COwner owner;
    owner.StartTimer(1, 10, static_cast<COwner::PlainCallback>(nullptr));
    EXPECT_EQ(owner.StopTimer(99), 0);
    owner.StartTimer(2, 10, &COwner::OnPlain);
    owner.StopTimer(2);
    QorvaTest::PumpFor(50);
    EXPECT_EQ(owner.plainTicks, 0);
}

TEST(Timerable, RearmingANumberReplacesItsTimer) {
    COwner owner;
    owner.StartTimer(3, 10, &COwner::OnPlain);
    owner.StartTimer(3, 10, &COwner::OnNumbered);  // the plain form is gone
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return owner.numbered.size() >= 2; }));
    owner.StopTimer(3);
    EXPECT_EQ(owner.plainTicks, 0);
}

// Forgetting the head, a middle and the tail entry, one of them from its own
// callback: each stops for good, the others run on, and a forgotten number
// can be started again.
TEST(Timerable, ForgottenTimersStopAndTheirNumbersCanBeUsedAgain) {
    COwner owner;
    owner.forgetInside = true;
    owner.StartTimer(1, 10, &COwner::OnPlain);  // head: forgets itself on its tick
    owner.StartTimer(2, 10, &COwner::OnNumbered);
    owner.StartTimer(3, 10, &COwner::OnNumbered);
    owner.StartTimer(4, 10, &COwner::OnNumbered);  // tail
    EXPECT_EQ(owner.ForgetTimer(99), 0);           // no entry: nothing happens
    owner.ForgetTimer(4);
    owner.ForgetTimer(2);
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return owner.numbered.size() >= 3; }));
    EXPECT_EQ(owner.plainTicks, 1);
    for (DWORD number : owner.numbered) EXPECT_EQ(number, 3u);
    owner.StopTimer(3);
    owner.numbered.clear();
    owner.StartTimer(4, 10, &COwner::OnNumbered);  // appended after the forgotten tail
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return !owner.numbered.empty(); }));
    owner.ForgetTimer(4);
    owner.ForgetTimer(3);
    owner.numbered.clear();
    QorvaTest::PumpFor(60);
    EXPECT_TRUE(owner.numbered.empty());
    EXPECT_EQ(owner.plainTicks, 1);
}

TEST(Timerable, DestroyingTheOwnerStopsItsTimers) {
    int ticksOfDestroyed = 0;
    {
        COwner owner;
        owner.externalTicks = &ticksOfDestroyed;
        owner.StartTimer(1, 10, &COwner::OnPlain);
        owner.StartTimer(2, 10, &COwner::OnNumbered);
    }
    // A live owner's ticks show that time passed; the destroyed one's never come.
    COwner other;
    other.StartTimer(1, 10, &COwner::OnPlain);
    QorvaTest::PumpFor(60);
    EXPECT_GT(other.plainTicks, 0);
    EXPECT_EQ(ticksOfDestroyed, 0);
}

}  // namespace
