/*
 * Checks that CSocketLibLockControl objects share one counted start of the socket library. The
 * tests read the reference count and the startup count first and compare with those, because other
 * holders in the process may already have started it. The counts must rise with nested objects and
 * return to where they began, also after use from several threads.
 */
#include "transport/socket_lib_lock_control.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace Qorva {
namespace {

TEST(CSocketLibLockControl, TheFirstReferenceStartsTheLibraryAndTheLastCleansUp) {
    const int references = CSocketLibLockControl::ReferenceCount();
    const int starts = QvWsaStartupCount();
    {
        CSocketLibLockControl first;
        EXPECT_EQ(references + 1, CSocketLibLockControl::ReferenceCount());
        // With no earlier holder the first object raises the startup count by one; otherwise it
        // stays as it was.
        const int startedOnce = references == 0 ? starts + 1 : starts;
        EXPECT_EQ(startedOnce, QvWsaStartupCount());
        {
            CSocketLibLockControl second;
            EXPECT_EQ(references + 2, CSocketLibLockControl::ReferenceCount());
            EXPECT_EQ(startedOnce, QvWsaStartupCount());  // counted, not started again
        }
        EXPECT_EQ(startedOnce, QvWsaStartupCount());
    }
    EXPECT_EQ(references, CSocketLibLockControl::ReferenceCount());
    EXPECT_EQ(starts, QvWsaStartupCount());
}

TEST(CSocketLibLockControl, ReferencesFromManyThreadsBalance) {
    const int references = CSocketLibLockControl::ReferenceCount();
    const int starts = QvWsaStartupCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                auto holder = std::make_unique<CSocketLibLockControl>();
            }
        });
    }
    // The counts are steady only after all 1600 objects are gone.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(references, CSocketLibLockControl::ReferenceCount());
    EXPECT_EQ(starts, QvWsaStartupCount());
}

}  // namespace
}  // namespace Qorva
