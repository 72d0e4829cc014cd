// The registry: creation, release, persistence, the call guard, the error
// lines on the debug output, the 512-entry table and the unload leak report.
#include "runtime/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "runtime_test_support.h"

using namespace Qorva;
using namespace QorvaTest;

namespace {

const char kNoFactoryLine[] = "Qorva[Error]: Can't find the factory method of Component\n";

struct UnknownIdCase {
    int componentID;
    unsigned creatorID;
};

TEST(RegistryCreate, UnknownIdGivesNullAndExactlyTwoLines) {
    const UnknownIdCase cases[] = {{0, 361}, {424242, 7}, {-1, 4294967295u}, {361, 361}};
    for (const auto& c : cases) {
        const size_t live = LiveComponentCount();
        DebugCapture capture;
        EXPECT_EQ(CreateComponent(c.componentID, c.creatorID), nullptr);
        EXPECT_EQ(capture.Text(), std::string(kNoFactoryLine) +
                                      "Qorva[Error]: ComponentID=" + std::to_string(c.componentID) +
                                      " CreatorID=" + std::to_string(c.creatorID) + "\n");
        EXPECT_EQ(LiveComponentCount(), live);
    }
}

TEST(RegistryCreate, FactoryGivingNullWritesTwoLines) {
    DebugCapture capture;
    EXPECT_EQ(CreateComponent(kNullFactoryTestID, 5), nullptr);
    EXPECT_EQ(capture.Text(),
              "Qorva[Error]:CreateComponent method return NULL.\n"
              "Qorva[Error]: ComponentID=9003 CreatorID=5\n");
}

TEST(RegistryCreate, TwoInstancesOfOneIdAreDistinctLiveEntries) {
    IComponent* a = CreateComponent(kPlainTestID, 11);
    IComponent* b = CreateComponent(kPlainTestID, 12);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    int id = 0;
    unsigned creator = 0;
    ASSERT_TRUE(FindLiveComponent(a, &id, &creator));
    EXPECT_EQ(id, kPlainTestID);
    EXPECT_EQ(creator, 11u);
    ASSERT_TRUE(FindLiveComponent(b, &id, &creator));
    EXPECT_EQ(creator, 12u);
    EXPECT_EQ(a->GetComponentID(), kPlainTestID);
    EXPECT_EQ(a->GetComponentVersion(), 1);

    const int destroyed = PlainCounters().destroyed;
    a->Release(0);
    EXPECT_EQ(PlainCounters().destroyed, destroyed + 1);
    EXPECT_FALSE(FindLiveComponent(a, nullptr, nullptr));
    EXPECT_TRUE(FindLiveComponent(b, nullptr, nullptr));
    b->Release(0);
    EXPECT_FALSE(FindLiveComponent(b, nullptr, nullptr));
}

TEST(RegistryCreate, AutoReleaseFlagIsStoredOnly) {
    IComponent* c = CreateComponent(kPlainTestID, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetAutoRelease(), 0);
    c->SetAutoRelease(1);
    EXPECT_EQ(c->GetAutoRelease(), 1);
    c->Reserved5();
    c->Reserved6();
    c->Reserved7();
    c->Release(0);
}

// Persistent components: the library's own (3, 991) and a test one.
TEST(RegistryRelease, PersistentComponentSurvivesReleaseZero) {
    for (int id : {MemoryAlloctorComponentID, ProcessRegisterComponentID, kPersistentTestID}) {
        IComponent* c = CreateComponent(id, ComponentFactoryID);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_EQ(c->GetComponentID(), id);
        c->Release(0);
        c->Release(0);
        EXPECT_TRUE(FindLiveComponent(c, nullptr, nullptr)) << id;
        c->Release(1);
        EXPECT_FALSE(FindLiveComponent(c, nullptr, nullptr)) << id;
    }
}

struct ReleaseDuringCall {
    IComponent* component;
    int destroyedInside;
    int finalReleasesInside;
};

void ReleaseSelf(void* context) {
    auto* state = static_cast<ReleaseDuringCall*>(context);
    state->component->Release(0);
    state->destroyedInside = PlainCounters().destroyed;
    state->finalReleasesInside = PlainCounters().finalReleases;
}

TEST(RegistryRelease, GuardDefersDestructionUntilTheOperationReturns) {
    auto* c = static_cast<ITestComponent*>(CreateComponent(kPlainTestID, 1));
    ASSERT_NE(c, nullptr);
    const Counters before = PlainCounters();
    ReleaseDuringCall state{c, -1, -1};
    c->RunGuarded(ReleaseSelf, &state);
    // Inside the operation FinalRelease had run, but the object was still there.
    EXPECT_EQ(state.finalReleasesInside, before.finalReleases + 1);
    EXPECT_EQ(state.destroyedInside, before.destroyed);
    // The guard destroyed it on the way out, and FinalRelease ran once.
    EXPECT_EQ(PlainCounters().destroyed, before.destroyed + 1);
    EXPECT_EQ(PlainCounters().finalReleases, before.finalReleases + 1);
    EXPECT_FALSE(FindLiveComponent(c, nullptr, nullptr));
}

struct ForceDuringCall {
    IComponent* component;
    bool liveInside;
};

void ForceRelease(void* context) {
    auto* state = static_cast<ForceDuringCall*>(context);
    state->component->Release(1);
    state->liveInside = FindLiveComponent(state->component, nullptr, nullptr);
}

// A persistent component ended with Release(1) during its own call goes when
// the call returns (the guard's Release(0) must not be refused).
TEST(RegistryRelease, PersistentForcedDuringCallIsDestroyedByTheGuard) {
    auto* c = static_cast<ITestComponent*>(CreateComponent(kPersistentTestID, 1));
    ASSERT_NE(c, nullptr);
    ForceDuringCall state{c, false};
    c->RunGuarded(ForceRelease, &state);
    EXPECT_TRUE(state.liveInside);
    EXPECT_FALSE(FindLiveComponent(c, nullptr, nullptr));
}

TEST(RegistryRelease, ComponentNotInTheLiveTableIsDestroyedWithTwoLines) {
    // Another live component keeps the table from becoming empty.
    TQorvaPtr<ITestComponent> keeper;
    ASSERT_TRUE(keeper.CreateInstance(kPlainTestID));
    IComponent* stray = TComponentFactory<CTestComponent>();
    ASSERT_NE(stray, nullptr);
    char expected[160];
    snprintf(expected, sizeof expected,
             "Qorva[Error]: To remove a component not exist\n"
             "Qorva[Error]: IComponent* = 0x%0*llX\n",
             static_cast<int>(sizeof(void*) * 2),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(stray)));
    const int destroyed = PlainCounters().destroyed;
    DebugCapture capture;
    stray->Release(0);
    EXPECT_EQ(PlainCounters().destroyed, destroyed + 1);
    EXPECT_EQ(capture.Text(), expected);
}

TEST(RegistryRelease, LastComponentGoneNotifiesTheFactory361) {
    ASSERT_EQ(LiveComponentCount(), 0u) << "an earlier test left a component alive";
    IComponent* c = CreateComponent(kPlainTestID, 1);
    ASSERT_NE(c, nullptr);
    DebugCapture capture;
    c->Release(0);
    EXPECT_EQ(capture.Text(),
              std::string(kNoFactoryLine) + "Qorva[Error]: ComponentID=361 CreatorID=361\n");
    EXPECT_EQ(LiveComponentCount(), 0u);
}

TEST(RegistryRelease, NotLastComponentWritesNothing) {
    IComponent* a = CreateComponent(kPlainTestID, 1);
    IComponent* b = CreateComponent(kPlainTestID, 1);
    DebugCapture capture;
    a->Release(0);
    EXPECT_EQ(capture.Text(), "");
    b->Release(0);
}

TEST(RegistryWorkPath, CopiesPathOrDefault) {
    struct Case {
        const char16_t* path;
        int outSize;
        int result;
        std::u16string out;
    };
    const Case cases[] = {
        {u"work\\dir", 16, 1, u"work\\dir"},
        {u"abc", 4, 1, u"abc"},
        {u"abc", 3, 0, u""},   // does not fit with its terminator: empty
        {nullptr, 8, 1, u""},  // the default work path is empty
        {u"", 8, 1, u""},
        {u"abc", 0, 0, u"xxxxxxx"},  // nothing is touched
    };
    TQorvaPtr<ITestComponent> ptr;
    ASSERT_TRUE(ptr.CreateInstance(kPlainTestID));
    auto* c = static_cast<CTestComponent*>(ptr.Get());
    for (const auto& tc : cases) {
        char16_t out[8] = u"xxxxxxx";
        char16_t* target = out;
        char16_t big[16];
        if (tc.outSize > 8)
            target = big;
        EXPECT_EQ(c->WorkPath(tc.path, target, tc.outSize), tc.result);
        EXPECT_EQ(std::u16string(target), tc.out);
    }
    EXPECT_EQ(c->WorkPath(u"abc", nullptr, 8), 0);
}

// The table takes 512 factories; the 513th, ID 0 and a null factory are
// ignored. Run in a fresh process so the table of this one stays usable.
TEST(RegistryTableDeathTest, FactoryTableHoldsAtMost512) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int start = RegisteredFactoryCount();
            RegisterComponentFactory(0, TComponentFactory<CTestComponent>);
            RegisterComponentFactory(777001, nullptr);
            if (RegisteredFactoryCount() != start)
                std::_Exit(2);
            for (int id = 800000; RegisteredFactoryCount() < kFactoryTableSize; ++id)
                RegisterComponentFactory(id, TComponentFactory<CTestComponent>);
            const int last = 800000 + (kFactoryTableSize - start) - 1;
            RegisterComponentFactory(777002, TComponentFactory<CTestComponent>);  // 513th
            if (RegisteredFactoryCount() != kFactoryTableSize)
                std::_Exit(3);
            setenv("QORVA_DEBUG_OUTPUT", "none", 1);
            if (CreateComponent(777002, 1) != nullptr)
                std::_Exit(4);
            IComponent* c = CreateComponent(last, 1);
            if (!c || c->GetComponentID() != kPlainTestID)
                std::_Exit(5);
            c->Release(0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The file a death test's child writes its debug output to, read by the
// parent. On Windows the child is a new run of the test program that starts
// the test again: it takes its parent's file from the environment instead of
// making a folder of its own.
class ChildOutputFile {
public:
    ChildOutputFile() {
        if (const char* inherited = getenv(kVariable)) {
            m_path = inherited;
            return;
        }
        m_dir.emplace();
        m_path = m_dir->File("leaks.txt");
        setenv(kVariable, m_path.c_str(), 1);
    }
    ~ChildOutputFile() {
        if (m_dir)
            unsetenv(kVariable);
    }
    const std::string& Path() const { return m_path; }

private:
    static constexpr const char* kVariable = "QORVA_TEST_CHILD_OUTPUT";
    std::optional<TempDir> m_dir;
    std::string m_path;
};

// Two components alive when the library unloads: the separator, the count,
// one line per component in address order, the separator.
TEST(RegistryLeakDeathTest, UnloadReportsLiveComponents) {
    // A plain fork: the child must write where this process reads.
    GTEST_FLAG_SET(death_test_style, "fast");
    ChildOutputFile output;
    const std::string& file = output.Path();
    EXPECT_EXIT(
        {
            if (LiveComponentCount() != 0)
                std::_Exit(2);
            new DebugCapture(file);  // kept until the exit's unload notification
            CreateComponent(kPlainTestID, 361);
            CreateComponent(kPersistentTestID, 0x1234);
            std::exit(0);  // runs the library's unload notification
        },
        ::testing::ExitedWithCode(0), "");
    const std::string sep =
        "Qorva[Error]:=================================================================\n";
    const std::vector<std::string> lines = SplitLines(ReadFileText(file));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], sep);
    EXPECT_EQ(lines[1], "Qorva[Error]:Found leak Qorva components. Count:2\n");
    EXPECT_EQ(lines[4], sep);
    std::set<std::pair<unsigned, unsigned>> ids;
    unsigned long long previous = 0;
    for (int i = 2; i < 4; ++i) {
        unsigned id = 0, creator = 0;
        unsigned long long pointer = 0;
        char hex[17] = {};
        ASSERT_EQ(sscanf(lines[i].c_str(),
                         "Qorva[Error]:ComponentID:0x%8x CreatorID:0x%8x Pointer:0x%16[0-9a-f]",
                         &id, &creator, hex),
                  3)
            << lines[i];
        EXPECT_EQ(strlen(hex), 16u);  // the full pointer width
        EXPECT_EQ(lines[i].substr(lines[i].size() - 17), std::string(hex) + "\n");
        pointer = strtoull(hex, nullptr, 16);
        EXPECT_GT(pointer, previous);  // ascending pointer order
        previous = pointer;
        ids.insert({id, creator});
    }
    const std::set<std::pair<unsigned, unsigned>> expected = {{9001, 361}, {9002, 0x1234}};
    EXPECT_EQ(ids, expected);
}

TEST(RegistryLeakDeathTest, UnloadWithNothingLiveWritesNothing) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ChildOutputFile output;
    const std::string& file = output.Path();
    EXPECT_EXIT(
        {
            new DebugCapture(file);  // kept until the exit's unload notification
            std::exit(LiveComponentCount() == 0 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFileText(file), "");
}

}  // namespace
