// Events: registration, the firing order by sink address, changes to the
// sink table during a firing, and a sink that releases its producer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/registry.h"
#include "runtime_test_support.h"

using namespace Qorva;
using namespace QorvaTest;

namespace {

// A sink that writes each event to a vector shared by all sinks, as "A:none" or "B:3,4", so one
// comparison checks the arguments and the order across sinks.
struct CSink : public IEventImpl<ITestEvent, 1> {
    std::vector<std::string>* calls = nullptr;
    std::string name;
    std::function<void()> onEvent;

    // The record comes before the hook, so a call is logged even when its hook changes the sink
    // table or releases the producer.
    void Record(const std::string& what) {
        if (calls)
            calls->push_back(name + ":" + what);
        if (onEvent)
            onEvent();
    }
    void OnNone() override { Record("none"); }
    void OnOne(int a) override { Record(std::to_string(a)); }
    int OnTwo(int a, DWORD b) override {
        Record(std::to_string(a) + "," + std::to_string(b));
        return 0;
    }
};

class EventTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_producer.CreateInstance(kProducerTestID));
        static const char* const names[] = {"A", "B", "C", "D"};
        for (int i = 0; i < 4; ++i) {
            m_sinks[i].calls = &m_calls;
            m_sinks[i].name = names[i];
        }
    }
    IEventProducer* Producer() { return static_cast<IEventProducer*>(m_producer.Get()); }
    // Adding and removing both go through this conversion, so a sink is always presented under the
    // same IEvent address, the one that identifies it in the table.
    IEvent* Sink(int i) { return static_cast<ITestEvent*>(&m_sinks[i]); }

    TQorvaPtr<ITestProducer> m_producer;
    CSink m_sinks[4];  // an array: A < B < C < D by address
    std::vector<std::string> m_calls;
};

TEST_F(EventTest, SinksAreCalledInAddressOrderNotRegistrationOrder) {
    // Registered as C, A, B, so a table that kept registration order would fail the comparison.
    Producer()->AddEventSink(Sink(2), 0);
    Producer()->AddEventSink(Sink(0), 0);
    Producer()->AddEventSink(Sink(1), 0);
    m_producer->FireNone();
    m_producer->FireOne(-7);
    // 4000000000 is above the largest 32-bit signed value, 2147483647, so it would print as
    // negative if the DWORD were handled as an int on the way.
    m_producer->FireTwo(3, 4000000000u);
    EXPECT_EQ(m_calls,
              (std::vector<std::string>{"A:none", "B:none", "C:none", "A:-7", "B:-7", "C:-7",
                                        "A:3,4000000000", "B:3,4000000000", "C:3,4000000000"}));
    EXPECT_EQ(Sink(0)->GetEventVersion(), 1);
}

TEST_F(EventTest, RegistrationRules) {
    auto* producer = static_cast<CTestProducer*>(m_producer.Get());
    Producer()->AddEventSink(nullptr, 5);
    EXPECT_EQ(producer->SinkCount(), 0u);
    Producer()->AddEventSink(Sink(0), 1);
    Producer()->AddEventSink(Sink(0), 2);  // one registration, later cookie
    EXPECT_EQ(producer->SinkCount(), 1u);
    EXPECT_EQ(Producer()->RemoveEventSink(Sink(1)), 0);  // never added
    EXPECT_EQ(Producer()->RemoveEventSink(Sink(0)), 1);
    // One removal ends the registration even though the sink was added twice; adding is not
    // counted.
    EXPECT_EQ(Producer()->RemoveEventSink(Sink(0)), 0);
    m_producer->FireNone();
    EXPECT_TRUE(m_calls.empty());
}

TEST_F(EventTest, SinkRemovedDuringFiringBeforeItsTurnIsSkipped) {
    for (int i = 0; i < 3; ++i) Producer()->AddEventSink(Sink(i), 0);
    // Runs in A's turn, before B's. B must then miss even the event in progress, so the firing has
    // to check that a sink is still registered before calling it.
    m_sinks[0].onEvent = [this] { Producer()->RemoveEventSink(Sink(1)); };
    m_producer->FireOne(1);
    m_sinks[0].onEvent = nullptr;
    m_producer->FireOne(2);
    EXPECT_EQ(m_calls, (std::vector<std::string>{"A:1", "C:1", "A:2", "C:2"}));
}

TEST_F(EventTest, SinkAddedDuringFiringWaitsForTheNextEvent) {
    Producer()->AddEventSink(Sink(0), 0);
    Producer()->AddEventSink(Sink(2), 0);
    // D sits above A, so a live walk of the table would reach it.
    m_sinks[0].onEvent = [this] { Producer()->AddEventSink(Sink(3), 0); };
    m_producer->FireOne(1);
    // Cleared so the second event does not add D again. D appears only for event 2, so the firing
    // must work from the sinks present when it began.
    m_sinks[0].onEvent = nullptr;
    m_producer->FireOne(2);
    EXPECT_EQ(m_calls, (std::vector<std::string>{"A:1", "C:1", "A:2", "C:2", "D:2"}));
}

TEST_F(EventTest, SinkMayReleaseTheProducerInsideACallback) {
    // Detach gives up the fixture's claim. The Release(0) in A's hook is then the only release,
    // and the fixture's teardown does not repeat it.
    auto* producer = m_producer.Detach();
    auto* asProducer = static_cast<IEventProducer*>(producer);
    asProducer->AddEventSink(Sink(0), 0);
    asProducer->AddEventSink(Sink(1), 0);
    const Counters before = ProducerCounters();
    // No real count is -1, so the check below also fails if B never ran.
    int destroyedWhenBRan = -1;
    m_sinks[0].onEvent = [producer] { producer->Release(0); };
    m_sinks[1].onEvent = [&] { destroyedWhenBRan = ProducerCounters().destroyed; };
    producer->FireNone();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"A:none", "B:none"}));
    EXPECT_EQ(destroyedWhenBRan, before.destroyed);  // still there during the firing
    // The producer goes once the firing has ended, and FinalRelease must have run exactly once,
    // although both the hook and the end of the call take part in the release.
    EXPECT_EQ(ProducerCounters().destroyed, before.destroyed + 1);
    EXPECT_EQ(ProducerCounters().finalReleases, before.finalReleases + 1);
    EXPECT_FALSE(FindLiveComponent(producer, nullptr, nullptr));
}

}  // namespace
