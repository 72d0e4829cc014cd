/*
 * Runs the host lookup component against a scripted resolver and checks what its event sink
 * receives: addresses, error codes, timing, and silence after a release. The fixture installs the
 * resolver through a static setter, and the worker threads reach the script through g_script under
 * its mutex. Answers are dispatched while the test thread pumps messages, so a test typically
 * starts a lookup and then pumps until the sink has recorded enough. SetUp records thread,
 * descriptor and socket library reference counts, and TearDown opens the gate, releases the
 * component and expects the same counts again.
 */
#include "transport/host_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/socket.h"
#include "runtime/component.h"
#include "tests/support/test_support.h"
#include "tests/support/thread_gone.h"
#include "transport/host_lookup_impl.h"
#include "transport/socket_lib_lock_control.h"

namespace Qorva {
namespace {

using QorvaTest::PumpFor;
using QorvaTest::PumpUntil;
using QorvaTest::ThreadCount;

// What the sinks saw, in order.
struct Answer {
    bool success = false;
    // A timed-out lookup also reports 0, so success has to be checked before this value means
    // anything.
    int code = 0;  // the error code of a failure
    std::vector<DWORD> addresses;
    // Taken inside the callback, so the time-out test measures the delivery itself and not the
    // moment its pumping loop noticed it.
    DWORD tick = 0;
};

class RecordingSink : public IEventImpl<IHostLookUpEvent, 1> {
public:
    void OnHostLookupSuccess(const DWORD* addresses, int count) override {
        Answer answer;
        answer.success = true;
        // Copied, because the record is read long after the callback has returned.
        answer.addresses.assign(addresses, addresses + count);
        answer.tick = GetTickCount();
        answers.push_back(answer);
        // Comes last: the release may drop the final reference to the component that is calling,
        // so the answer is already stored by then.
        if (releaseOnAnswer)
            releaseOnAnswer->Release();
    }
    void OnHostLookupFail(int code) override {
        Answer answer;
        answer.code = code;
        answer.tick = GetTickCount();
        answers.push_back(answer);
        if (releaseOnAnswer)
            releaseOnAnswer->Release();
    }

    std::vector<Answer> answers;
    TQorvaPtr<IHostLookUp>* releaseOnAnswer = nullptr;
};

// The scripted resolver, shared with the worker threads. Names:
//   "many.test"   25 addresses 10.0.0.1 .. 10.0.0.25
//   "none.test"   success without addresses
//   "fast.test"   192.0.2.7
//   "slow.test"   waits until Open(), then 192.0.2.9
//   anything else WSAHOST_NOT_FOUND
struct ScriptedResolver {
    // Guards the gate and the counters, which the workers write while the test thread waits on or
    // reads them.
    std::mutex lock;
    std::condition_variable opened;
    bool gateOpen = false;
    int calls = 0;
    int lastCapacity = 0;
    // Counts only workers held in "slow.test"; the other names never raise it.
    int running = 0;
    unsigned long lastWorker = 0;

    void Open() {
        std::lock_guard<std::mutex> guard(lock);
        gateOpen = true;
        opened.notify_all();
    }
    unsigned long LastWorker() {
        std::lock_guard<std::mutex> guard(lock);
        return lastWorker;
    }
    int Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    // Waits (without pumping) until `count` workers are inside the resolver.
    bool WaitRunning(int count) {
        std::unique_lock<std::mutex> guard(lock);
        // The count must match exactly. After ten seconds this returns false, so a missing worker
        // fails the test instead of hanging it.
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return running == count; });
    }
    // Notified when a worker enters the slow wait but not when it leaves, so WaitRunning is suited
    // to arrivals.
    std::condition_variable changed;
};

// The resolver is a plain function without a context argument, so the workers find the script
// here. It must stay set until the last worker has left ScriptedResolve.
ScriptedResolver* g_script = nullptr;

// Returns the number of addresses stored, with 0 as a valid empty answer, or SOCKET_ERROR with the
// socket error set for the calling thread.
int ScriptedResolve(const char* name, DWORD* addresses, int capacity) {
    const std::string host = name;
    {
        // The condition wait below gives this mutex up while it sleeps, so a worker for another
        // name can run to its end while "slow.test" is blocked.
        std::unique_lock<std::mutex> guard(g_script->lock);
        ++g_script->calls;
        g_script->lastWorker = QorvaTest::SystemThreadId();
        g_script->lastCapacity = capacity;
        if (host == "slow.test") {
            ++g_script->running;
            g_script->changed.notify_all();
            // Bounded, so a failing test cannot leave a thread behind forever.
            g_script->opened.wait_for(guard, std::chrono::seconds(30),
                                      [] { return g_script->gateOpen; });
            --g_script->running;
        }
    }
    if (host == "many.test") {
        int stored = 0;
        // Bounded by capacity as well as by 25: with room for 20, the last address stored is
        // 10.0.0.20.
        for (int i = 1; i <= 25 && stored < capacity; ++i)
            addresses[stored++] = htonl(0x0A000000u + static_cast<DWORD>(i));
        return stored;
    }
    if (host == "none.test")
        return 0;
    if (host == "fast.test" || host == "slow.test") {
        if (capacity < 1)
            return 0;
        addresses[0] = inet_addr(host == "fast.test" ? "192.0.2.7" : "192.0.2.9");
        return 1;
    }
    // The socket error belongs to the thread that sets it, so it has to be set here on the worker
    // for the component to pick it up.
    WSASetLastError(WSAHOST_NOT_FOUND);
    return SOCKET_ERROR;
}

// Claims more addresses than it was given room for.
int OverclaimingResolve(const char*, DWORD* addresses, int capacity) {
    for (int i = 0; i < capacity; ++i) addresses[i] = htonl(0x0B000000u + static_cast<DWORD>(i));
    // With room for 20 this fills 20 entries and returns 25. A caller that trusted the result
    // would read five entries past its array.
    return capacity + 5;
}

// The end of a detached worker shows in no message: look again every few
// milliseconds while pumping, for at most ten seconds.
bool WaitForThreads(int count) {
    for (int i = 0; i < 2000; ++i) {
        if (ThreadCount() == count)
            return true;
#if defined(_WIN32)
        PumpFor(5);
#else
        QvPumpMessages(5);
#endif
    }
    // One more look, for a worker that ended during the last pump.
    return ThreadCount() == count;
}

// Waits for one particular thread, because SetUp needs this before it has a base count to compare
// with.
bool WaitForTaskGone(unsigned long tid) {
    return QorvaTest::WaitForThreadGone(tid, 10000);
}

class HostLookUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = &script;
        // The setter hands back the resolver it replaced, which TearDown puts back.
        previous = CHostLookUp::SetResolver(&ScriptedResolve);
        // Warm the thread's queue and the log library first, so the counts
        // taken here are the steady ones.
        // A first lookup also starts whatever the process starts once with
        // its first thread (the sanitizer's helper thread, for one).
        Make();
        lookup->LookUp(u"fast.test");
        ASSERT_TRUE(PumpUntil([&] { return !sink.answers.empty(); }));
        lookup.Release();
        // The warm-up worker must have ended before the counts are taken, or it would be included
        // in baseThreads and every later comparison would be off by one.
        ASSERT_TRUE(WaitForTaskGone(script.LastWorker()));
        sink.answers.clear();
        // Without this, the warm-up query would show up in the test that expects no resolver call
        // at all.
        script.calls = 0;
        baseThreads = ThreadCount();
        baseDescriptors = QorvaTest::DescriptorCount();
        // Taken while no lookup component is alive, so one component made by a test shows as
        // exactly one more reference.
        baseReferences = CSocketLibLockControl::ReferenceCount();
    }
    void TearDown() override {
        // Opened before the wait below, since a worker still held at the gate would otherwise keep
        // the thread count up for as long as 30 seconds.
        script.Open();
        lookup.Release();
        // Every worker ends (the gate is open) and nothing is left behind.
        EXPECT_TRUE(WaitForThreads(baseThreads));
        PumpFor(20);
        EXPECT_EQ(baseDescriptors, QorvaTest::DescriptorCount());
        EXPECT_EQ(baseReferences, CSocketLibLockControl::ReferenceCount());
        CHostLookUp::SetResolver(previous);
        // Cleared only after the wait for the workers, because ScriptedResolve dereferences it
        // without a check.
        g_script = nullptr;
    }

    void Make() {
        ASSERT_TRUE(lookup.CreateInstance(HostLookUpComponentID));
        lookup->AddEventSink(static_cast<IHostLookUpEvent*>(&sink), 0);
    }

    // Waits until the workers have ended, then dispatches what they posted.
    void SettleWorkers() {
        ASSERT_TRUE(WaitForThreads(baseThreads));
        // Once the workers are gone nothing new can be posted by them, so after this pump an
        // unchanged answer count shows that a late result was really dropped.
        PumpFor(50);
    }

    ScriptedResolver script;
    HostResolverFn previous = nullptr;
    RecordingSink sink;
    TQorvaPtr<IHostLookUp> lookup;
    int baseThreads = 0;
    int baseDescriptors = 0;
    int baseReferences = 0;
};

TEST_F(HostLookUpTest, ADottedAddressAnswersWithItselfWithoutAQuery) {
    Make();
    // The component holds one socket library reference for as long as it lives.
    EXPECT_EQ(baseReferences + 1, CSocketLibLockControl::ReferenceCount());
    lookup->LookUp(u"127.0.0.1");
    EXPECT_TRUE(sink.answers.empty());  // never inside LookUp
    ASSERT_TRUE(PumpUntil([&] { return !sink.answers.empty(); }));
    ASSERT_TRUE(sink.answers[0].success);
    ASSERT_EQ(1u, sink.answers[0].addresses.size());
    EXPECT_EQ(htonl(INADDR_LOOPBACK), sink.answers[0].addresses[0]);
    // The dotted text was answered without going through the resolver.
    EXPECT_EQ(0, script.Calls());
}

TEST_F(HostLookUpTest, AnswersCarryTheResolversAddressesInOrderAtMostTwenty) {
    Make();
    lookup->LookUp(u"many.test");
    ASSERT_TRUE(PumpUntil([&] { return !sink.answers.empty(); }));
    EXPECT_EQ(20, script.lastCapacity);
    ASSERT_TRUE(sink.answers[0].success);
    ASSERT_EQ(20u, sink.answers[0].addresses.size());
    for (DWORD i = 0; i < 20; ++i)
        EXPECT_EQ(htonl(0x0A000001u + i), sink.answers[0].addresses[i]) << i;

    // The setter is static, so the change also reaches the component that already exists.
    CHostLookUp::SetResolver(&OverclaimingResolve);
    lookup->LookUp(u"over.test");
    ASSERT_TRUE(PumpUntil([&] { return sink.answers.size() == 2; }));
    ASSERT_TRUE(sink.answers[1].success);
    // The claimed count of 25 is cut to the 20 entries that were offered.
    EXPECT_EQ(20u, sink.answers[1].addresses.size());
}

TEST_F(HostLookUpTest, AnEmptyAddressListIsASuccessWithNoAddresses) {
    Make();
    lookup->LookUp(u"none.test");
    ASSERT_TRUE(PumpUntil([&] { return !sink.answers.empty(); }));
    EXPECT_TRUE(sink.answers[0].success);
    EXPECT_TRUE(sink.answers[0].addresses.empty());
}

TEST_F(HostLookUpTest, AFailedQueryGivesItsCodeAndNoTimeOutAfterwards) {
    Make();
    lookup->LookUp(u"unknown.test");
    ASSERT_TRUE(PumpUntil([&] { return !sink.answers.empty(); }));
    EXPECT_FALSE(sink.answers[0].success);
    EXPECT_EQ(WSAHOST_NOT_FOUND, sink.answers[0].code);
    // Pumps past the limit of the finished lookup: a timer left running would add a second failure
    // here.
    PumpFor(static_cast<int>(CHostLookUp::kTimeLimitMs) + 300);
    EXPECT_EQ(1u, sink.answers.size());
}

TEST_F(HostLookUpTest, BadNamesFailWithInvalidArgumentFromTheWindow) {
    Make();
    const std::u16string tooLong(300, u'a');
    // 0xD800 is the first half of a surrogate pair, and u'b' is no second half, so the name is not
    // valid UTF-16.
    const char16_t unpaired[] = {u'a', 0xD800, u'b', 0};
    const LPCWSTR names[] = {nullptr, tooLong.c_str(), u"", unpaired};
    for (LPCWSTR name : names) {
        sink.answers.clear();
        lookup->LookUp(name);
        // Even a name refused at once is reported through the message queue, so callers never get
        // a callback from inside LookUp.
        EXPECT_TRUE(sink.answers.empty());
        ASSERT_TRUE(PumpUntil([&] { return !sink.answers.empty(); }));
        EXPECT_FALSE(sink.answers[0].success);
        EXPECT_EQ(WSAEINVAL, sink.answers[0].code);
    }
}

TEST_F(HostLookUpTest, ASlowResolverTimesOutAtFiveSecondsAndItsAnswerIsDropped) {
    Make();
    const DWORD start = GetTickCount();
    lookup->LookUp(u"slow.test");
    ASSERT_TRUE(PumpUntil([&] { return !sink.answers.empty(); }, 15000));
    EXPECT_FALSE(sink.answers[0].success);
    // Code 0 marks the time-out and sets it apart from a resolver error such as WSAHOST_NOT_FOUND.
    EXPECT_EQ(0, sink.answers[0].code);
    // The 20 ms allow for the coarse steps of the tick count; a limit of 5000 ms is accepted from
    // 4980 up to 6999. The unsigned subtraction also holds when the counter wraps between the two
    // readings.
    EXPECT_GE(sink.answers[0].tick - start, CHostLookUp::kTimeLimitMs - 20);
    EXPECT_LT(sink.answers[0].tick - start, CHostLookUp::kTimeLimitMs + 2000);

    script.Open();
    SettleWorkers();
    EXPECT_EQ(1u, sink.answers.size());
}

TEST_F(HostLookUpTest, AnAnswerLateForAnEarlierLookupNeverPassesForANewerOne) {
    Make();
    lookup->LookUp(u"slow.test");
    ASSERT_TRUE(PumpUntil([&] { return !sink.answers.empty(); }, 15000));
    EXPECT_EQ(0, sink.answers[0].code);  // timed out

    // Started on the same component while the first worker still sits in the resolver, so two
    // generations of lookups are alive at once.
    lookup->LookUp(u"fast.test");
    ASSERT_TRUE(PumpUntil([&] { return sink.answers.size() == 2; }));
    script.Open();  // the first worker's answer arrives now
    SettleWorkers();
    ASSERT_EQ(2u, sink.answers.size());
    ASSERT_TRUE(sink.answers[1].success);
    EXPECT_EQ(inet_addr("192.0.2.7"), sink.answers[1].addresses.at(0));
}

TEST_F(HostLookUpTest, EachWorkerThatAnswersInTimeDeliversItsOwnEvent) {
    Make();
    lookup->LookUp(u"fast.test");
    // A newer lookup does not cancel one still within its time. The two workers may finish in
    // either order, so the checks below don't depend on it.
    lookup->LookUp(u"many.test");
    ASSERT_TRUE(PumpUntil([&] { return sink.answers.size() == 2; }));
    SettleWorkers();
    EXPECT_EQ(2u, sink.answers.size());
    EXPECT_TRUE(sink.answers[0].success && sink.answers[1].success);
}

TEST_F(HostLookUpTest, ReleaseWhileAWorkerRunsWaitsBrieflyAndRaisesNothingLater) {
    Make();
    lookup->LookUp(u"slow.test");
    // Makes sure the worker is really blocked in the resolver; otherwise the release could find it
    // finished or not yet started and the timing would prove nothing.
    ASSERT_TRUE(script.WaitRunning(1));
    const auto start = std::chrono::steady_clock::now();
    lookup.Release();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(CHostLookUp::kReleaseWaitMs - 20));
    // The gate is still closed, so returning this early shows that the release gives up on the
    // worker instead of waiting for it to end.
    EXPECT_LT(waited, std::chrono::milliseconds(CHostLookUp::kReleaseWaitMs + 1500));
    // The reference is given back even though the abandoned worker is still running.
    EXPECT_EQ(baseReferences, CSocketLibLockControl::ReferenceCount());

    script.Open();
    SettleWorkers();
    PumpFor(static_cast<int>(CHostLookUp::kTimeLimitMs) + 300);  // nor the time limit
    EXPECT_TRUE(sink.answers.empty());
}

TEST_F(HostLookUpTest, ASinkMayReleaseTheLookUpFromItsCallback) {
    Make();
    sink.releaseOnAnswer = &lookup;
    lookup->LookUp(u"fast.test");
    ASSERT_TRUE(PumpUntil([&] { return !sink.answers.empty(); }));
    // The sink released the component during its own event, so the component has to survive
    // returning from that callback.
    EXPECT_TRUE(lookup.IsNull());
    SettleWorkers();
    EXPECT_EQ(1u, sink.answers.size());
}

TEST_F(HostLookUpTest, TheSystemResolverFindsLocalhost) {
    // Null selects the system's resolver. TearDown restores the earlier one, as in the other
    // tests.
    CHostLookUp::SetResolver(nullptr);
    Make();
    for (int i = 0; i < 3; ++i) lookup->LookUp(u"localhost");
    ASSERT_TRUE(PumpUntil([&] { return sink.answers.size() == 3; }));
    for (const Answer& answer : sink.answers) {
        ASSERT_TRUE(answer.success);
        ASSERT_FALSE(answer.addresses.empty());
        EXPECT_EQ(127u, ntohl(answer.addresses[0]) >> 24);
    }
}

// An owner of the mix-in, as the socket classes use it.
class CLookUpOwner : public TQorva<CLookUpOwner>, public THostLookUpImpl<CLookUpOwner> {
public:
    void OnHostLookupSuccess(const DWORD* addresses, int count) override {
        // An empty list is recorded as 0, so each success adds exactly one entry.
        answers.push_back(count > 0 ? addresses[0] : 0);
    }
    void OnHostLookupFail(int code) override { failures.push_back(code); }

    std::vector<DWORD> answers;
    std::vector<int> failures;
};

TEST_F(HostLookUpTest, TheMixInMakesOneComponentAndDeliversToItsOwner) {
    {
        CLookUpOwner owner;
        EXPECT_FALSE(owner.HasHostLookUp());
        // Cleared first, so the error read below can only come from the refused call.
        SetLastError(0);
        EXPECT_EQ(0, owner.StartHostLookUp(nullptr));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
        // A null name is refused before a component is made.
        EXPECT_FALSE(owner.HasHostLookUp());

        ASSERT_EQ(1, owner.StartHostLookUp(u"10.0.0.1"));
        ASSERT_EQ(1, owner.StartHostLookUp(u"unknown.test"));
        EXPECT_TRUE(owner.HasHostLookUp());
        // The dotted name succeeds and the unknown one fails, in an order that isn't fixed, so the
        // sum is awaited.
        ASSERT_TRUE(PumpUntil([&] { return owner.answers.size() + owner.failures.size() == 2; }));
        ASSERT_EQ(1u, owner.answers.size());
        EXPECT_EQ(inet_addr("10.0.0.1"), owner.answers[0]);
        ASSERT_EQ(1u, owner.failures.size());
        EXPECT_EQ(WSAHOST_NOT_FOUND, owner.failures[0]);

        owner.StartHostLookUp(u"fast.test");
        owner.ReleaseHostLookUp();  // nothing arrives after this
        EXPECT_FALSE(owner.HasHostLookUp());
        SettleWorkers();
        EXPECT_EQ(1u, owner.answers.size());
    }
    // Checked after the inner scope has destroyed the owner, so a reference held by the mix-in
    // would show.
    EXPECT_EQ(baseReferences, CSocketLibLockControl::ReferenceCount());
}

}  // namespace
}  // namespace Qorva
