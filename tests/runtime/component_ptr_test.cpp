// Component pointers and the per-class framework base: TQorvaPtr,
// NewComponent, ReleaseComponent, AllocMemory and FreeMemory.
#include <gtest/gtest.h>

#include "runtime/component.h"
#include "runtime/registry.h"
#include "runtime_test_support.h"

using namespace Qorva;
using namespace QorvaTest;

namespace {

// The flag is the inverse of the second template argument: 1 gives GetAutoRelease() 0, and 0 gives
// 1.
TEST(QorvaPtr, CreateInstanceSetsAutoReleaseByOwnershipAndReleasesAtTheEnd) {
    IComponent* seen = nullptr;
    {
        TQorvaPtr<ITestComponent, 1> owned;
        EXPECT_TRUE(owned.IsNull());
        ASSERT_EQ(owned.CreateInstance(kPlainTestID), 1);
        EXPECT_EQ(owned->GetAutoRelease(), 0);
        // Kept past the block only as a key for the live table; the object is gone by then, so it
        // must not be dereferenced.
        seen = owned.Get();
        int id = 0;
        unsigned creator = 0;
        ASSERT_TRUE(FindLiveComponent(seen, &id, &creator));
        EXPECT_EQ(creator, static_cast<unsigned>(ComponentFactoryID));

        TQorvaPtr<ITestComponent, 0> notOwned;
        ASSERT_EQ(notOwned.CreateInstance(kPlainTestID), 1);
        EXPECT_EQ(notOwned->GetAutoRelease(), 1);
    }
    EXPECT_FALSE(FindLiveComponent(seen, nullptr, nullptr));
}

TEST(QorvaPtr, UnknownIdLeavesThePointerNull) {
    // Takes up the error lines that an unknown ID writes to the debug output.
    DebugCapture quiet;
    TQorvaPtr<ITestComponent> ptr;
    EXPECT_EQ(ptr.CreateInstance(555555), 0);
    EXPECT_FALSE(ptr);
}

TEST(QorvaPtr, CreatingAgainGivesTheFirstComponentUp) {
    TQorvaPtr<ITestComponent> ptr;
    ASSERT_TRUE(ptr.CreateInstance(kPlainTestID));
    // Counted while ptr already holds a component. The second CreateInstance adds one and destroys
    // one, so the live count ends unchanged while destroyed rises by one.
    const size_t live = LiveComponentCount();
    const int destroyed = PlainCounters().destroyed;
    ASSERT_TRUE(ptr.CreateInstance(kPlainTestID));
    EXPECT_EQ(PlainCounters().destroyed, destroyed + 1);
    EXPECT_EQ(LiveComponentCount(), live);
    EXPECT_TRUE(FindLiveComponent(ptr.Get(), nullptr, nullptr));
}

// A user of TQorva, the way component classes use it.
class CQorvaUser : public TQorva<CQorvaUser> {
public:
    using TQorva<CQorvaUser>::TQorva;
};

TEST(QorvaBase, NewComponentHandsTheClaimToTheCaller) {
    ITestComponent* out = nullptr;
    // The type is spelled out because a bare nullptr gives the compiler nothing to deduce it from.
    EXPECT_EQ(TQorva<CQorvaUser>::NewComponent<ITestComponent>(nullptr, kPlainTestID), 0);
    {
        DebugCapture quiet;
        EXPECT_EQ(TQorva<CQorvaUser>::NewComponent(&out, 555555), 0);
        EXPECT_EQ(out, nullptr);
    }
    ASSERT_EQ(TQorva<CQorvaUser>::NewComponent(&out, kPlainTestID), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(FindLiveComponent(out, nullptr, nullptr));  // the temporary pointer let go

    CQorvaUser user;
    // ReleaseComponent nulls the caller's pointer, so the address is saved here for the lookup
    // afterwards. The nulled pointer is also what makes the second call return 0.
    IComponent* old = out;
    EXPECT_EQ(user.ReleaseComponent(&out), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(FindLiveComponent(old, nullptr, nullptr));
    EXPECT_EQ(user.ReleaseComponent(&out), 0);  // null pointer
    EXPECT_EQ(user.ReleaseComponent<ITestComponent>(nullptr), 0);
}

TEST(QorvaBase, AllocMemoryUsesOneCachedAllocatorAndZeroFills) {
    CQorvaUser user;
    EXPECT_EQ(user.FreeMemory(nullptr), 0);  // no allocator yet
    // Taken before the first AllocMemory, which creates the allocator. Two separate allocators
    // would give live + 2 below.
    const size_t live = LiveComponentCount();
    void* a = nullptr;
    void* b = nullptr;
    // The third argument asks for zero fill. Block a passes 1 and has its 64 bytes checked; b
    // passes 0, so its content is left unchecked.
    ASSERT_EQ(user.AllocMemory(&a, 64, 1, 54), 1);
    ASSERT_EQ(user.AllocMemory(&b, 16, 0, 54), 1);
    EXPECT_EQ(LiveComponentCount(), live + 1);  // one allocator for both blocks
    const unsigned char* bytes = static_cast<unsigned char*>(a);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(user.AllocMemory(nullptr, 8, 0, 54), 0);
    void* none = nullptr;
    EXPECT_EQ(user.AllocMemory(&none, 0, 1, 54), 0);  // size 0 gives no block
    // Both blocks go back while user still exists, since the allocator logs any block outstanding
    // at its release as a leak.
    EXPECT_EQ(user.FreeMemory(a), 1);
    EXPECT_EQ(user.FreeMemory(b), 1);
}

// The cached allocator is persistent; its owner going away must end it.
TEST(QorvaBase, ReleasingTheOwnerEndsItsCachedAllocator) {
    auto* c = static_cast<CTestComponent*>(CreateComponent(kPlainTestID, 1));
    ASSERT_NE(c, nullptr);
    // This count already includes c. With live at 1, the allocator makes it 2, and releasing c
    // must bring it to 0, hence live - 1. The allocator ignores Release(0), so an owner that
    // merely passed that on would leave it in the table.
    const size_t live = LiveComponentCount();
    void* block = nullptr;
    ASSERT_EQ(c->AllocMemory(&block, 8, 0, kPlainTestID), 1);
    EXPECT_EQ(LiveComponentCount(), live + 1);
    EXPECT_EQ(c->FreeMemory(block), 1);
    c->Release(0);
    EXPECT_EQ(LiveComponentCount(), live - 1);
}

}  // namespace
