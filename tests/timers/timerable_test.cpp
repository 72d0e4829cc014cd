// TTimerable on a plain owner: both callback forms, re-arming and stopping
// from inside a callback, and destruction stopping what runs.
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
    }
    void OnNumbered(DWORD ownerTimerID, DWORD) {
        numbered.push_back(ownerTimerID);
        if (restartInside && numbered.size() == 1)
            StartTimer(ownerTimerID, 10, &COwner::OnNumbered);
    }

    int plainTicks = 0;
    int* externalTicks = nullptr;
    bool stopInside = false;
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
