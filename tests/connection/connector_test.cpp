// CConnector (322): the connect machine with its time-out and second attempt,
// framing and delivery (posted and direct), closes during a delivery, and the
// release of queued packets. The transport is a double registered under a
// test ID where a test must script the transport's events; the host lookup is
// the real component with a scripted resolver; a plain loopback server checks
// the connector over the real TCP client.
#include "connection/connector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/socket.h"
#include "platform/wstring.h"
#include "runtime/component.h"
#include "runtime/registry.h"
#include "runtime/status_codes.h"
#include "tests/connection/connection_test_support.h"
#include "tests/support/closed_port.h"
#include "tests/support/test_support.h"
#include "transport/host_lookup.h"

namespace {

using namespace Qorva;
using Bytes = std::string;

// The fixture passes this ID to OverrideSocketComponentID, so the connector creates the double
// instead of a real transport. TCP tests set the override to 0 again.
constexpr int kSocketDoubleID = 0x7E000053;
constexpr int kMissingComponentID = 0x7E0000FF;  // never registered

// ---- the transport double ----

struct ConnectCall {
    std::u16string ip;
    WORD port;
};

class CSocketDouble;
// Plain pointers without ownership: the constructor appends and FinalRelease removes, so the list
// is empty exactly when the connector has let go of its transports. TearDown relies on this to
// find a transport that was kept too long.
std::vector<CSocketDouble*> g_doubles;  // live doubles, oldest first
std::vector<ConnectCall> g_connects;    // every Connect of every double
// Result of the next Create call. A test sets it to 0 to make the transport refuse creation, and
// SetUp puts it back to 1.
int g_createResult = 1;

// Records what the connector hands to its transport and reports success to each request without
// touching the network. Nothing happens by itself afterwards: an attempt stays open until the test
// calls one of the Raise methods, which lets a test choose the exact moment and order of events.
class CSocketDouble : public TComponentImpl<ISocketObject, CSocketDouble, kSocketDoubleID, 1, 0> {
public:
    CSocketDouble() { g_doubles.push_back(this); }

    int Create(const void* config, ISocketEvent* sink) override {
        m_pConfig = config;
        m_pSink = sink;
        return g_createResult;
    }
    int Connect2(DWORD, WORD) override { return 1; }
    // The 1 means only that the attempt has started. Its outcome comes later, from RaiseConnected
    // or RaiseConnectFail, or never when a time-out is being tested.
    int Connect(LPCWSTR host, WORD port) override {
        g_connects.push_back({host, port});
        return 1;
    }
    // Drops the sink, so a Raise call on a disconnected double reaches nobody. Tests can therefore
    // raise a late event on an abandoned transport without a dangling call into the connector.
    int Disconnect() override {
        ++m_nDisconnects;
        m_pSink = nullptr;
        return 1;
    }
    int Send(const char* data, int length) override {
        m_sent.append(data, static_cast<size_t>(length));
        return 1;
    }
    void SetRecvRateLimit(DWORD limit) override { m_dwRateLimit = limit; }
    void SetRecvMergeSize(DWORD size) override { m_dwMergeSize = size; }
    void SetRecvOptions(const SocketRecvOptions* options) override {
        if (options)
            m_options = *options;
    }
    // Any value other than -1 would do: -1 is what the connector reports while it has no
    // transport, so 77 shows that the call was passed on.
    SOCKET GetSocketHandle() override { return 77; }
    void KeepSocketOnClose() override { m_bKeep = true; }

    // Events as a transport raises them: under its own call guard.
    void RaiseConnected() {
        // The guard has to span the whole callback, because a sink may release the connector, and
        // with it this double, from inside the event. The tests that release during a direct
        // delivery take this path.
        _CallStackCounter guard(this);
        if (m_pSink)
            m_pSink->OnConnectSuccess();
    }
    void RaiseConnectFail() {
        _CallStackCounter guard(this);
        if (m_pSink)
            m_pSink->OnConnectFail(-1);
    }
    // The sink gets a pointer into the caller's string, valid only for this call. Bytes that the
    // connector needs later have to be copied before OnReceived returns.
    void RaiseReceived(const Bytes& data) {
        _CallStackCounter guard(this);
        if (m_pSink)
            m_pSink->OnReceived(data.data(), static_cast<int>(data.size()));
    }
    void RaiseClosed(int reason) {
        _CallStackCounter guard(this);
        if (m_pSink)
            m_pSink->OnClosed(reason);
    }

    const void* m_pConfig = nullptr;
    ISocketEvent* m_pSink = nullptr;
    int m_nDisconnects = 0;
    Bytes m_sent;
    DWORD m_dwRateLimit = 0;
    DWORD m_dwMergeSize = 0;
    SocketRecvOptions m_options = {};
    bool m_bKeep = false;

protected:
    void FinalRelease() override {
        // Searches for its own entry instead of popping the last one, since nothing fixes the
        // order in which doubles are released.
        for (auto it = g_doubles.begin(); it != g_doubles.end(); ++it) {
            if (*it == this) {
                g_doubles.erase(it);
                break;
            }
        }
    }
};

// The variable exists only for its initializer, which registers the factory during static
// initialization, before a test can ask for the double.
const bool g_doubleRegistered = [] {
    RegisterComponentFactory(kSocketDoubleID, TComponentFactory<CSocketDouble>);
    return true;
}();

// The newest live double, or null when there is none. A second attempt replaces the transport, so
// a pointer taken before it must not be used afterwards; call this again instead.
CSocketDouble* CurrentSocket() {
    return g_doubles.empty() ? nullptr : g_doubles.back();
}

// ---- the scripted resolver (runs on lookup workers: read-only table) ----

DWORD Address(const char* dotted) {
    // inet_addr already returns network byte order, the order a real lookup answers in, so no
    // further conversion is needed.
    return inet_addr(dotted);
}

// Returns the number of addresses written, 0 for a name that exists without addresses, or
// SOCKET_ERROR for an unknown name. The empty name also ends in the last branch, and the test
// without a transport component depends on that failure.
int ScriptedResolve(const char* name, DWORD* addresses, int capacity) {
    const std::string host = name;
    std::vector<DWORD> answer;
    if (host == "dir.test")
        answer = {Address("10.0.0.2"), Address("10.0.0.3")};
    else if (host == "same.test")
        answer = {Address("10.0.0.9"), Address("10.0.0.1")};
    else if (host == "loop.test")
        answer = {Address("127.0.0.1")};
    else if (host == "zero.test")
        answer = {0};
    else if (host == "empty.test")
        answer = {};
    else {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return SOCKET_ERROR;
    }
    int n = 0;
    // Stops at the smaller of the answer's size and the caller's capacity, so the array is never
    // overrun and the count returned covers only what was written.
    for (; n < static_cast<int>(answer.size()) && n < capacity; ++n) addresses[n] = answer[n];
    return n;
}

// ---- the owner's sink ----

class CRecordingSink : public IEventImpl<IConnectorEvent, 1> {
public:
    void OnConnectSuccess() override { events.push_back("success"); }
    void OnConnectFail(int code) override { events.push_back("fail:" + std::to_string(code)); }
    void OnDisconnect(int reason) override {
        events.push_back("disconnect:" + std::to_string(reason));
    }
    void OnDataArrive(const char* data, int length) override {
        // The bytes are copied and the event is logged before the hook runs. The hook may release
        // the connector or feed in more data, and the log must already show this packet when that
        // happens.
        packets.emplace_back(data, static_cast<size_t>(length));
        events.push_back("data");
        if (onData)
            onData(data, length);
    }
    bool Has(const std::string& event) const {
        for (const std::string& e : events) {
            if (e == event)
                return true;
        }
        return false;
    }

    std::vector<std::string> events;
    std::vector<Bytes> packets;
    std::function<void(const char*, int)> onData;
};

using ConnectionTest::DirPacket;

ServerAddress MakeAddress(const char16_t* ip, WORD port, const char16_t* host) {
    ServerAddress address = {};
    // The limits 16 and 33 are the sizes passed for the two text fields; 16 holds the longest
    // dotted address, 15 characters, and its terminator. The structure is zeroed first, so fields
    // not set here are 0.
    QvCopyTextW(address.szIP, 16, ip);
    address.wPort = port;
    QvCopyTextW(address.szHost, 33, host);
    return address;
}

class ConnectorTest : public ::testing::Test {
protected:
    // Some tests call TearDown and SetUp again inside a loop to get a fresh connector for each
    // case. Everything a case can change must therefore be reset here, including the globals and
    // the hook in the sink, or one case would leak into the next.
    void SetUp() override {
        // Taken before the connector exists, so that TearDown can compare the count after
        // everything created during the test should be gone.
        m_baseline = LiveComponentCount();
        m_previousResolver = CHostLookUp::SetResolver(&ScriptedResolve);
        g_connects.clear();
        g_createResult = 1;
        m_sink.events.clear();
        m_sink.packets.clear();
        m_sink.onData = nullptr;
        ASSERT_TRUE(m_connector.CreateInstance(ConnectorComponentID));
        // Must come before the first Connect, which is when the transport gets created.
        Impl()->OverrideSocketComponentID(kSocketDoubleID);
        static_cast<IEventProducer*>(m_connector.Get())
            ->AddEventSink(static_cast<IConnectorEvent*>(&m_sink), 0);
        SocketParam param = {kConnectorKindTCP, nullptr};
        ASSERT_EQ(m_connector->SetSocketParam(&param), 1);
        // These settings have to agree with the layout that DirPacket builds; otherwise the framer
        // would cut the stream elsewhere. Direct delivery is not switched on here, so a test gets
        // posted delivery unless it calls EnableDirectDelivery(1).
        m_connector->SetPacketFraming(1);
        m_connector->InitializeBuffer(5242880, 4, 4);
        m_connector->SetLengthAddend(26);
    }
    void TearDown() override {
        // The connector goes first: the checks below count what it owned, and the resolver should
        // not change under it. Tests that have already released the connector pass through here as
        // well, so a second Release has to do nothing.
        m_connector.Release();
        CHostLookUp::SetResolver(m_previousResolver);
        EXPECT_TRUE(g_doubles.empty());
        EXPECT_EQ(LiveComponentCount(), m_baseline);
    }

    // Gives access to the parts that IConnector does not offer, such as the framer, the time-out
    // and the component override. It must not be used once a test has released m_connector.
    CConnector* Impl() { return static_cast<CConnector*>(m_connector.Get()); }
    int State() { return Impl()->CurrentState(); }

    void Connect(const char16_t* ip, WORD port, const char16_t* host) {
        // The address lives only until this helper returns, while the lookup and the second
        // attempt run much later. The connector must therefore take its own copy during Connect.
        const ServerAddress address = MakeAddress(ip, port, host);
        m_connector->Connect(&address);
    }
    // Connects to 10.0.0.1:7000 through the double and reports success.
    void ConnectOverDouble() {
        Connect(u"10.0.0.1", 7000, u"");
        ASSERT_NE(CurrentSocket(), nullptr);
        CurrentSocket()->RaiseConnected();
        ASSERT_EQ(State(), CConnector::kConnected);
    }
    // Posted packets, lookup answers and time-outs need the message loop, so waiting means
    // pumping. It returns once at least that many events are there; the test then compares the
    // full list to catch extra ones.
    bool WaitEvents(size_t count) {
        return QorvaTest::PumpUntil([&] { return m_sink.events.size() >= count; });
    }

    size_t m_baseline = 0;
    HostResolverFn m_previousResolver = nullptr;
    TQorvaPtr<IConnector> m_connector;
    CRecordingSink m_sink;
};

// ---- the connect machine ----

TEST_F(ConnectorTest, AFirstAttemptThatSucceedsConnects) {
    // All three settings are made before a transport exists, so the connector has to remember them
    // and hand them over on Connect.
    m_connector->SetRecvRateLimit(64);
    m_connector->SetRecvMergeSize(0x1234);
    m_connector->KeepSocketOnClose();
    EXPECT_EQ(m_connector->GetSocketHandle(), -1);
    Connect(u"10.0.0.1", 7000, u"dir.test");
    ASSERT_EQ(g_connects.size(), 1u);
    EXPECT_EQ(g_connects[0].ip, u"10.0.0.1");
    EXPECT_EQ(g_connects[0].port, 7000);
    EXPECT_EQ(State(), CConnector::kConnectingFirst);
    CSocketDouble* socket = CurrentSocket();
    EXPECT_EQ(socket->m_options.dwFlags, kRecvOptionMerge | kRecvOptionRateLimit);
    // Of the 0x1234 set above only the low byte arrives in the options: 0x1234 & 0xFF is 0x34.
    EXPECT_EQ(socket->m_options.dwMergeSize, 0x34u);
    EXPECT_EQ(socket->m_options.dwRateLimit, 64u);
    EXPECT_TRUE(socket->m_bKeep);
    EXPECT_EQ(m_connector->GetSocketHandle(), 77);

    socket->RaiseConnected();
    EXPECT_EQ(m_sink.events, std::vector<std::string>{"success"});
    EXPECT_EQ(m_connector->SendData("hello", 5), 1);
    EXPECT_EQ(socket->m_sent, "hello");
    // With a transport present the new limit is passed on at once through SetRecvRateLimit, not
    // kept for the next Connect.
    m_connector->SetRecvRateLimit(5);
    EXPECT_EQ(socket->m_dwRateLimit, 5u);
}

// Every way an attempt goes through the lookup and a second address.
TEST_F(ConnectorTest, FailuresTakeTheSecondAttemptOrEndWithTheirCode) {
    struct Case {
        const char* name;
        const char16_t* ip;
        const char16_t* host;
        bool failFirst;            // the first transport reports a failure
        const char16_t* secondIP;  // expected second attempt (null: none)
        bool failSecond;           // the second transport reports a failure
        std::vector<std::string> events;
    };
    const std::string timeout = std::to_string(kStatusConnectTimeout);
    const std::string noNew = std::to_string(kStatusNoNewAddress);
    // The double always fails with -1, yet no row expects that code. Without a host name the
    // connector reports 0, after a failed second attempt the time-out status even though no timer
    // fired, and after a lookup that brings nothing usable the no-new-address status.
    const Case cases[] = {
        {"refused without a name", u"10.0.0.1", u"", true, nullptr, false, {"fail:0"}},
        {"new address connects", u"10.0.0.1", u"dir.test", true, u"10.0.0.2", false, {"success"}},
        {"second attempt fails",
         u"10.0.0.1",
         u"dir.test",
         true,
         u"10.0.0.2",
         true,
         {"fail:" + timeout}},
        {"lookup gives the same address",
         u"10.0.0.1",
         u"same.test",
         true,
         nullptr,
         false,
         {"fail:" + noNew}},
        {"lookup fails", u"10.0.0.1", u"nowhere.test", true, nullptr, false, {"fail:" + noNew}},
        {"lookup gives no address",
         u"10.0.0.1",
         u"empty.test",
         true,
         nullptr,
         false,
         {"fail:" + noNew}},
        {"lookup gives address 0",
         u"10.0.0.1",
         u"zero.test",
         true,
         nullptr,
         false,
         {"fail:" + noNew}},
        {"host only", u"", u"dir.test", false, u"10.0.0.2", false, {"success"}},
        {"host only, lookup fails", u"", u"nowhere.test", false, nullptr, false, {"fail:" + noNew}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each row a new connector. The calls stay paired because the framework has run
        // SetUp before the test and runs TearDown after it.
        TearDown();
        SetUp();
        Connect(c.ip, 7000, c.host);
        if (c.failFirst) {
            ASSERT_EQ(g_connects.size(), 1u);
            CurrentSocket()->RaiseConnectFail();
        }
        // Number of Connect calls expected before the lookup answers: 1 when an IP was given, 0
        // for a host only. For "new address connects" the wait below thus ends when g_connects
        // grows from 1 to 2, or as soon as an event reports the end.
        const size_t attempts = c.ip[0] ? 1 : 0;
        ASSERT_TRUE(QorvaTest::PumpUntil(
            [&] { return !m_sink.events.empty() || g_connects.size() > attempts; }));
        if (c.secondIP) {
            ASSERT_EQ(g_connects.size(), attempts + 1);
            EXPECT_EQ(g_connects.back().ip, c.secondIP);
            EXPECT_EQ(g_connects.back().port, 7000);
            // A host-only connect is in this state too, although it is the transport's first
            // Connect: the state means an attempt to a resolved address.
            EXPECT_EQ(State(), CConnector::kConnectingSecond);
            if (c.failSecond)
                CurrentSocket()->RaiseConnectFail();
            else
                CurrentSocket()->RaiseConnected();
        }
        EXPECT_EQ(m_sink.events, c.events);
        EXPECT_EQ(State(), c.events[0] == "success" ? CConnector::kConnected : CConnector::kIdle);
    }
}

TEST_F(ConnectorTest, TheTimeOutOfTheFirstAttemptResolvesAndTriesTheNewAddress) {
    Impl()->SetConnectTimeout(50);
    Connect(u"10.0.0.1", 7000, u"dir.test");
    CSocketDouble* first = CurrentSocket();
    ASSERT_NE(first, nullptr);
    // The first transport never answers: the time-out closes it, resolves the
    // name and connects to the new address.
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return g_connects.size() == 2; }));
    EXPECT_EQ(g_connects[1].ip, u"10.0.0.2");
    // One live double after two connects shows that the first transport was released, so the
    // pointer in first is stale from here on.
    EXPECT_EQ(g_doubles.size(), 1u);
    EXPECT_EQ(Impl()->LastError(), kStatusConnectTimeout);
    // The second attempt has no time-out of its own.
    QorvaTest::PumpFor(150);
    // The 150 ms are three times the limit of 50 ms, enough for a timer that had been armed again
    // to end the attempt.
    EXPECT_TRUE(m_sink.events.empty());
    EXPECT_EQ(State(), CConnector::kConnectingSecond);
    CurrentSocket()->RaiseConnected();
    EXPECT_EQ(m_sink.events, std::vector<std::string>{"success"});
    // The log path comes from the environment of the test run; the check stops the test before a
    // null path is used.
    const char* log = getenv("QORVA_LOG_FILE");
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(QorvaTest::WaitForFileText(log, "Connect ip Timeout"));
    // The Chinese text says that the IP changed after the DNS lookup. It is compared byte for
    // byte, so this file and the logging source must keep the same encoding.
    EXPECT_TRUE(QorvaTest::WaitForFileText(log, "DNS 探测后, IP 变化"));
}

TEST_F(ConnectorTest, TheTimeOutEndsAResolvedAttemptThatNeverAnswers) {
    Connect(u"", 7000, u"dir.test");
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return g_connects.size() == 1; }));
    EXPECT_EQ(State(), CConnector::kConnectingSecond);
    // The armed 120-second time-out fires.
    static_cast<ITimeoutEvent*>(Impl())->OnTimeout(0);
    // This attempt already uses a looked-up address, so the time-out ends it with its own status
    // instead of starting another lookup.
    EXPECT_EQ(m_sink.events,
              std::vector<std::string>{"fail:" + std::to_string(kStatusConnectTimeout)});
    EXPECT_EQ(State(), CConnector::kIdle);
    // A late answer of the abandoned transport changes nothing.
    CurrentSocket()->RaiseConnectFail();
    EXPECT_EQ(m_sink.events.size(), 1u);
}

TEST_F(ConnectorTest, WithoutATransportComponentOnlyTheTimeOutEndsTheAttempt) {
    // A kind whose component is not registered, and kinds without any.
    for (int kind : {kConnectorKindTCP, 3, 99}) {
        SCOPED_TRACE(kind);
        TearDown();
        SetUp();
        Impl()->OverrideSocketComponentID(kMissingComponentID);
        Impl()->SetConnectTimeout(50);
        SocketParam param = {kind, nullptr};
        // An unknown kind is accepted without complaint. The lack of a transport has its effect
        // only at Connect, which reports nothing either and leaves the attempt to the timer.
        ASSERT_EQ(m_connector->SetSocketParam(&param), 1);
        Connect(u"10.0.0.1", 7000, u"");
        EXPECT_EQ(m_connector->GetSocketHandle(), -1);
        EXPECT_EQ(m_connector->SendData("x", 1), 0);
        ASSERT_TRUE(WaitEvents(1));
        // The time-out resolves the empty name, which fails.
        EXPECT_EQ(m_sink.events,
                  std::vector<std::string>{"fail:" + std::to_string(kStatusNoNewAddress)});
    }
}

TEST_F(ConnectorTest, AConnectWithoutAddressFailsAtOnceWithoutATimeOut) {
    Impl()->SetConnectTimeout(20);
    Connect(u"", 7000, u"");
    // 87 is ERROR_INVALID_PARAMETER. The event is there right after Connect returns, without
    // pumping, and the 80 ms that follow are four times the time-out, so a timer left armed would
    // add a second event.
    EXPECT_EQ(m_sink.events, std::vector<std::string>{"fail:87"});
    QorvaTest::PumpFor(80);
    EXPECT_EQ(m_sink.events.size(), 1u);
    EXPECT_TRUE(g_connects.empty());
}

TEST_F(ConnectorTest, ConnectOutsideIdleIsIgnoredAndSendNeedsAConnection) {
    // Cleared first, so that a 0 afterwards proves that SendData left the error alone. Further
    // down, with a transport that is still connecting, the same call does set kStatusWrongState.
    SetLastError(0);
    EXPECT_EQ(m_connector->SendData("x", 1), 0);  // no transport yet: nothing set
    EXPECT_EQ(GetLastError(), 0u);
    // A null address must leave the connector idle, or the next Connect would be ignored and
    // g_connects would stay empty.
    m_connector->Connect(nullptr);
    Connect(u"10.0.0.1", 7000, u"");
    Connect(u"10.0.0.5", 7001, u"");
    EXPECT_EQ(g_connects.size(), 1u);
    EXPECT_EQ(m_connector->SendData("x", 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kStatusWrongState));
    EXPECT_EQ(CurrentSocket()->m_sent, "");
}

TEST_F(ConnectorTest, SetSocketParamCopiesTheProxyAndRefusesNull) {
    SetLastError(0);
    EXPECT_EQ(m_connector->SetSocketParam(nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ProxySettings proxy = {};
    proxy.nProxyType = kProxyTypeHttp;
    proxy.wProxyPort = 3128;
    SocketParam param = {kConnectorKindHttp, &proxy};
    ASSERT_EQ(m_connector->SetSocketParam(&param), 1);
    proxy.wProxyPort = 1;  // the connector holds its own copy
    Connect(u"10.0.0.1", 7000, u"");
    // The transport receives a pointer to the connector's copy, not a copy of its own, so the
    // settings are readable only as long as the connector keeps them.
    const auto* copy = static_cast<const ProxySettings*>(CurrentSocket()->m_pConfig);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &proxy);
    EXPECT_EQ(copy->nProxyType, kProxyTypeHttp);
    EXPECT_EQ(copy->wProxyPort, 3128);
}

TEST_F(ConnectorTest, ATransportThatCannotBeCreatedIsReleased) {
    g_createResult = 0;
    Connect(u"10.0.0.1", 7000, u"");
    // Create fails before Connect is reached: the double has to be gone and no connect recorded,
    // and the handle reads -1 as if no transport had existed.
    EXPECT_TRUE(g_doubles.empty());
    EXPECT_TRUE(g_connects.empty());
    EXPECT_EQ(m_connector->GetSocketHandle(), -1);
}

// ---- receiving ----

TEST_F(ConnectorTest, PostedPacketsArriveFromTheMessageLoopInOrder) {
    ConnectOverDouble();
    const Bytes first = DirPacket(100, '1');
    const Bytes second = DirPacket(3, '2');
    const Bytes stream = first + second;
    // The first read carries all of the first packet and 10 bytes of the second; the framer has to
    // hold those 10 until the next read brings the rest.
    CurrentSocket()->RaiseReceived(stream.substr(0, first.size() + 10));  // 1.5 packets
    EXPECT_TRUE(m_sink.packets.empty());  // posted, not delivered inside the callback
    CurrentSocket()->RaiseReceived(stream.substr(first.size() + 10));
    // Raised while both packets still wait in the queue. The close must line up behind them, or
    // the owner would hear of the disconnect before its data.
    CurrentSocket()->RaiseClosed(5);
    ASSERT_TRUE(WaitEvents(4));
    EXPECT_EQ(m_sink.events, (std::vector<std::string>{"success", "data", "data", "disconnect:5"}));
    EXPECT_EQ(m_sink.packets, (std::vector<Bytes>{first, second}));
    EXPECT_EQ(State(), CConnector::kIdle);
    EXPECT_EQ(m_connector->GetSocketHandle(), -1);
}

// A packet that spans reads is posted in the block it was assembled in; the
// rest of its last read (a whole packet, a header) follows in order, and a
// second connection of the same connector reads the same way.
TEST_F(ConnectorTest, APacketAssembledAcrossReadsIsPostedAndTheRestOfItsReadFollows) {
    const Bytes big = DirPacket(70000, 'a');
    const Bytes small = DirPacket(10, 'b');
    const Bytes next = DirPacket(20000, 'c');
    for (int connection = 0; connection < 2; ++connection) {
        // Only the records are cleared between the rounds. The connector stays the same, because
        // the second round checks that the first left nothing behind in the framer.
        m_sink.events.clear();
        m_sink.packets.clear();
        ConnectOverDouble();
        CurrentSocket()->RaiseReceived(big.substr(0, 10240));
        CurrentSocket()->RaiseReceived(big.substr(10240, 50000));
        // 10240 from the first read plus 50000 from the second. In posted mode the unfinished
        // packet is collected in a block of its own, and BlockHeld counts the bytes in it.
        EXPECT_EQ(Impl()->Framer().BlockHeld(), 60240);
        // One read with three parts: the end of big, all of small and the first 100 bytes of next.
        // The last part starts a new block, hence the 100 below.
        CurrentSocket()->RaiseReceived(big.substr(60240) + small + next.substr(0, 100));
        EXPECT_EQ(Impl()->Framer().BlockHeld(), 100);
        EXPECT_TRUE(m_sink.packets.empty());  // posted
        CurrentSocket()->RaiseReceived(next.substr(100));
        CurrentSocket()->RaiseClosed(2);
        ASSERT_TRUE(WaitEvents(5)) << "connection " << connection;
        EXPECT_EQ(m_sink.events,
                  (std::vector<std::string>{"success", "data", "data", "data", "disconnect:2"}));
        EXPECT_EQ(m_sink.packets, (std::vector<Bytes>{big, small, next}));
        EXPECT_EQ(Impl()->Framer().Held(), 0);
        m_connector->Disconnect();
    }
}

// Disconnect frees a posted block still queued and the block being
// assembled (the sanitizer build's leak check sees both).
TEST_F(ConnectorTest, DisconnectDiscardsPostedBlocksAndTheBlockBeingAssembled) {
    ConnectOverDouble();
    const Bytes big = DirPacket(30000, 'a');
    CurrentSocket()->RaiseReceived(big.substr(0, 10240));
    // The end of the first packet puts its block in the queue, and the 10240 bytes after it start
    // a second block. Disconnect then meets both kinds at once.
    CurrentSocket()->RaiseReceived(big.substr(10240) + big.substr(0, 10240));
    EXPECT_EQ(Impl()->Framer().BlockHeld(), 10240);
    m_connector->Disconnect();
    // Gives a message that is still queued the chance to run; it must find no packet to deliver.
    QorvaTest::PumpFor(50);
    EXPECT_TRUE(m_sink.packets.empty());
    EXPECT_EQ(Impl()->Framer().Held(), 0);
    EXPECT_EQ(Impl()->Framer().BlockHeld(), 0);
    // Released with a block queued and one in assembly.
    ConnectOverDouble();
    // Builds the same two blocks again, this time to be freed by the release alone, with no
    // Disconnect before it.
    CurrentSocket()->RaiseReceived(big.substr(0, 10240));
    CurrentSocket()->RaiseReceived(big.substr(10240) + big.substr(0, 10240));
    m_connector.Release();
    QorvaTest::PumpFor(20);
    EXPECT_TRUE(m_sink.packets.empty());
}

// Direct delivery reads a packet that spans reads in place, from the buffer.
TEST_F(ConnectorTest, DirectDeliveryAssemblesInTheBuffer) {
    m_connector->EnableDirectDelivery(1);
    ConnectOverDouble();
    const Bytes big = DirPacket(30000, 'a');
    CurrentSocket()->RaiseReceived(big.substr(0, 10240));
    // Direct mode shows the opposite of posted mode: the partial packet counts in Held, and no
    // block is started. Both must add up to the same packets for the owner.
    EXPECT_EQ(Impl()->Framer().BlockHeld(), 0);
    EXPECT_EQ(Impl()->Framer().Held(), 10240);
    CurrentSocket()->RaiseReceived(big.substr(10240));
    // The packet is there when RaiseReceived returns, so no pumping is needed.
    EXPECT_EQ(m_sink.packets, std::vector<Bytes>{big});
}

// Packets of the directory protocol's shape, the stream split at every pair
// of bytes, delivered posted and direct.
TEST_F(ConnectorTest, EveryStreamSplitAtEveryByteGivesThePackets) {
    const std::vector<Bytes> packets = {DirPacket(5, 'a'), DirPacket(0, 'b'), DirPacket(12, 'c')};
    Bytes stream;
    for (const Bytes& packet : packets) stream += packet;
    for (int direct = 0; direct <= 1; ++direct) {
        for (size_t first = 0; first <= stream.size(); first += 1) {
            // The step of 3 keeps the number of runs down, while first still moves byte by byte.
            // The borders are included: first at 0, second equal to first and second at the end
            // each produce an empty read, which must neither deliver nor disturb anything.
            for (size_t second = first; second <= stream.size(); second += 3) {
                TearDown();
                SetUp();
                m_connector->EnableDirectDelivery(direct);
                ConnectOverDouble();
                CurrentSocket()->RaiseReceived(stream.substr(0, first));
                CurrentSocket()->RaiseReceived(stream.substr(first, second - first));
                CurrentSocket()->RaiseReceived(stream.substr(second));
                // Posted packets come only through the message loop, whereas direct ones have
                // arrived by now.
                if (!direct) {
                    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return m_sink.packets.size() == 3; }));
                }
                ASSERT_EQ(m_sink.packets, packets)
                    << "direct " << direct << " split " << first << "/" << second;
            }
        }
    }
}

TEST_F(ConnectorTest, WithFramingOffEveryBlockArrivesUnchangedAndDirectly) {
    m_connector->SetPacketFraming(0);
    ConnectOverDouble();
    // The block with a single zero byte shows that the length is carried along and the data is not
    // treated as text.
    for (const Bytes& block : {Bytes("abc"), Bytes(1, '\0'), Bytes(5000, 'z')}) {
        CurrentSocket()->RaiseReceived(block);
        ASSERT_FALSE(m_sink.packets.empty());
        EXPECT_EQ(m_sink.packets.back(), block);  // inside the callback, posted mode or not
    }
    EXPECT_EQ(m_sink.packets.size(), 3u);
}

TEST_F(ConnectorTest, AnInvalidLengthIsLoggedOnEveryReceiveAndNothingMoreArrives) {
    m_connector->EnableDirectDelivery(1);
    ConnectOverDouble();
    Bytes huge = DirPacket(0, 'h');
    huge[4] = 0x7F;  // far above the capacity
    // A good packet in front of the bad header in the same read is still delivered.
    CurrentSocket()->RaiseReceived(DirPacket(1, 'g') + huge);
    // These packets are well formed but follow the bad header in the stream, where the framer no
    // longer knows a packet boundary, so they are not delivered.
    for (int i = 0; i < 3; ++i) CurrentSocket()->RaiseReceived(DirPacket(1, 'x'));
    EXPECT_EQ(m_sink.packets, std::vector<Bytes>{DirPacket(1, 'g')});
    EXPECT_EQ(Impl()->Framer().QueuedChunks(), 0);
    EXPECT_TRUE(
        QorvaTest::WaitForFileText(getenv("QORVA_LOG_FILE"), "error: not valid package length"));
}

TEST_F(ConnectorTest, DisconnectDiscardsPostedPackets) {
    ConnectOverDouble();
    for (int i = 0; i < 3; ++i) CurrentSocket()->RaiseReceived(DirPacket(1000, 'p'));
    CurrentSocket()->RaiseReceived(DirPacket(1000, 'q').substr(0, 40));  // held partially
    CurrentSocket()->RaiseClosed(0);
    // At this point three packets, a close and 40 bytes of a fourth packet are waiting. All of it
    // is dropped, the close too: the owner ended the connection itself and gets no disconnect
    // event.
    m_connector->Disconnect();
    QorvaTest::PumpFor(50);
    EXPECT_TRUE(m_sink.packets.empty());
    EXPECT_EQ(m_sink.events, std::vector<std::string>{"success"});
    EXPECT_EQ(Impl()->Framer().Held(), 0);
    EXPECT_EQ(State(), CConnector::kIdle);
}

TEST_F(ConnectorTest, ReleaseWithPostedPacketsQueuedFreesThem) {
    ConnectOverDouble();
    for (int i = 0; i < 4; ++i) CurrentSocket()->RaiseReceived(DirPacket(200, 'r'));
    CurrentSocket()->RaiseClosed(0);
    m_connector.Release();  // the leak checker of the sanitizer build sees the copies
    QorvaTest::PumpFor(20);
    EXPECT_TRUE(m_sink.packets.empty());
}

TEST_F(ConnectorTest, AClosedConnectionKeepsPartialDataUntilDisconnect) {
    m_connector->EnableDirectDelivery(1);
    ConnectOverDouble();
    CurrentSocket()->RaiseReceived(DirPacket(10, 'x').substr(0, 20));
    CurrentSocket()->RaiseClosed(3);
    EXPECT_EQ(m_sink.events, (std::vector<std::string>{"success", "disconnect:3"}));
    // The close does not touch the framer, so the 20 bytes of the unfinished packet remain until
    // Disconnect clears them.
    EXPECT_EQ(Impl()->Framer().Held(), 20);
    m_connector->Disconnect();
    EXPECT_EQ(Impl()->Framer().Held(), 0);
}

// A close the transport reports while a packet is being delivered (a sink
// that pumps messages) waits until the cutting loop ends; a block that came
// in during the delivery is only appended, and the running loop cuts it in
// its turn, so the close still comes last.
TEST_F(ConnectorTest, ACloseDuringADirectDeliveryWaitsForTheCuttingToEnd) {
    m_connector->EnableDirectDelivery(1);
    ConnectOverDouble();
    CSocketDouble* socket = CurrentSocket();
    bool raised = false;
    // The hook runs for every packet, so the flag lets only the first one raise more. Without it
    // each delivery would append another packet and the cutting loop would not end.
    m_sink.onData = [&](const char*, int) {
        if (raised)
            return;
        raised = true;
        socket->RaiseReceived(DirPacket(2, 'n'));
        socket->RaiseClosed(9);
        // The two events are the success and packet a. Packet b, the appended n and the close
        // follow once the hook returns, in that order.
        EXPECT_EQ(m_sink.events.size(), 2u);  // nothing delivered inside the delivery
    };
    socket->RaiseReceived(DirPacket(1, 'a') + DirPacket(1, 'b'));
    EXPECT_EQ(m_sink.events,
              (std::vector<std::string>{"success", "data", "data", "data", "disconnect:9"}));
    EXPECT_EQ(m_sink.packets,
              (std::vector<Bytes>{DirPacket(1, 'a'), DirPacket(1, 'b'), DirPacket(2, 'n')}));
    EXPECT_EQ(State(), CConnector::kIdle);
}

TEST_F(ConnectorTest, ASinkThatReleasesTheConnectorDuringADeliveryEndsTheDelivery) {
    m_connector->EnableDirectDelivery(1);
    ConnectOverDouble();
    CRecordingSink second;
    static_cast<IEventProducer*>(m_connector.Get())
        ->AddEventSink(static_cast<IConnectorEvent*>(&second), 0);
    const Bytes packet = DirPacket(64, 'k');
    // Whichever sink comes first releases the connector; the other still
    // reads the whole packet, and no later packet follows.
    auto release = [&](const char*, int) { m_connector.Release(); };
    m_sink.onData = release;
    second.onData = release;
    // The first packet goes to both sinks although the connector is released between them, so its
    // bytes have to stay valid until the call unwinds. The second packet is dropped.
    CurrentSocket()->RaiseReceived(packet + packet);
    EXPECT_EQ(m_sink.packets, std::vector<Bytes>{packet});
    EXPECT_EQ(second.packets, std::vector<Bytes>{packet});
}

TEST_F(ConnectorTest, ASinkThatReleasesTheConnectorDuringAPostedDeliveryHearsNothingMore) {
    ConnectOverDouble();
    CurrentSocket()->RaiseReceived(DirPacket(1, 'a') + DirPacket(1, 'b'));
    CurrentSocket()->RaiseClosed(0);
    // Two packets and a close are queued when the first delivery releases the connector; what
    // remains in the queue must not reach the sink.
    m_sink.onData = [&](const char*, int) { m_connector.Release(); };
    QorvaTest::PumpFor(50);
    EXPECT_EQ(m_sink.events, (std::vector<std::string>{"success", "data"}));
}

// ---- over the real TCP client ----

class LoopbackServer {
public:
    LoopbackServer() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // Binding to port 0 lets the system pick a free port, which getsockname reads back. If a
        // step fails, m_port stays 0, and the tests check for that before connecting.
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(m_listen, 4) == 0 &&
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~LoopbackServer() {
        CloseClient();
        if (m_listen != INVALID_SOCKET)
            closesocket(m_listen);
    }
    uint16_t Port() const { return m_port; }
    bool Accept() {
        m_client = accept(m_listen, nullptr, nullptr);
        return m_client != INVALID_SOCKET;
    }
    bool Send(const Bytes& data) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // signal that would end the test process. A partial send counts as a failure.
        return send(m_client, data.data(), static_cast<int>(data.size()), MSG_NOSIGNAL) ==
               static_cast<int>(data.size());
    }
    Bytes Receive(size_t count) {
        Bytes data;
        char buffer[4096];
        // TCP may deliver the bytes in pieces, so it reads until count is reached. It blocks while
        // the peer is silent and returns less when the peer closes or an error occurs.
        while (data.size() < count) {
            const int n = recv(m_client, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            data.append(buffer, static_cast<size_t>(n));
        }
        return data;
    }
    void CloseClient() {
        if (m_client != INVALID_SOCKET)
            closesocket(m_client);
        // Marks the socket as gone, so the destructor can call this again after a test has closed
        // the client.
        m_client = INVALID_SOCKET;
    }

private:
    SOCKET m_listen = INVALID_SOCKET;
    SOCKET m_client = INVALID_SOCKET;
    uint16_t m_port = 0;
};

class ConnectorTcpTest : public ConnectorTest {
protected:
    void SetUp() override {
        // The base class installs the double, so the override has to be taken back after it. The
        // kind set by SetSocketParam then decides on the transport, which the UDP test uses.
        ConnectorTest::SetUp();
        Impl()->OverrideSocketComponentID(0);  // the registered TCP client
    }
};

TEST_F(ConnectorTcpTest, PacketsFromALoopbackServerArriveWholeThenTheClose) {
    LoopbackServer server;
    ASSERT_NE(server.Port(), 0);
    Connect(u"127.0.0.1", server.Port(), u"");
    ASSERT_TRUE(WaitEvents(1));
    ASSERT_EQ(m_sink.events[0], "success");
    ASSERT_TRUE(server.Accept());
    ASSERT_EQ(m_connector->SendData("request", 7), 1);
    EXPECT_EQ(server.Receive(7), "request");
    const Bytes first = DirPacket(70000, 'f');
    const Bytes second = DirPacket(10, 's');
    const Bytes stream = first + second;
    // The first send contains all of the first packet and half of the second, so exactly one
    // packet may arrive before the rest is sent.
    const size_t half = first.size() + second.size() / 2;
    ASSERT_TRUE(server.Send(stream.substr(0, half)));
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return m_sink.packets.size() == 1; }));
    ASSERT_TRUE(server.Send(stream.substr(half)));
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return m_sink.packets.size() == 2; }));
    EXPECT_EQ(m_sink.packets, (std::vector<Bytes>{first, second}));
    server.CloseClient();
    // Success, two packets and the disconnect. The server's orderly close is reported with reason
    // 0.
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return m_sink.events.size() == 4; }));
    EXPECT_EQ(m_sink.events.back(), "disconnect:0");
}

TEST_F(ConnectorTcpTest, AHostNameIsResolvedAndTheResolvedAddressConnects) {
    LoopbackServer server;
    ASSERT_NE(server.Port(), 0);
    Connect(u"", server.Port(), u"loop.test");
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(m_sink.events, std::vector<std::string>{"success"});
    // The connector writes the resolved address into its own record as text, in place of the empty
    // IP given to Connect.
    EXPECT_EQ(std::u16string(Impl()->CurrentAddress().szIP), u"127.0.0.1");
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(server.Send(DirPacket(3, 'r')));
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return m_sink.packets.size() == 1; }));
    EXPECT_EQ(m_sink.packets[0], DirPacket(3, 'r'));
}

TEST_F(ConnectorTcpTest, TheUdpKindExchangesDatagramsWithALoopbackPeer) {
    const SOCKET peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(getsockname(peer, reinterpret_cast<sockaddr*>(&address), &length), 0);
    SocketParam param = {kConnectorKindUDP, nullptr};
    // Replaces the TCP kind set by the fixture and must come before Connect.
    ASSERT_EQ(m_connector->SetSocketParam(&param), 1);
    Connect(u"127.0.0.1", ntohs(address.sin_port), u"");
    ASSERT_TRUE(WaitEvents(1));
    // UDP has no handshake, so success says nothing about the peer; only the exchange below shows
    // that datagrams pass both ways.
    EXPECT_EQ(m_sink.events, std::vector<std::string>{"success"});
    EXPECT_NE(m_connector->GetSocketHandle(), -1);
    ASSERT_EQ(m_connector->SendData("request", 7), 1);
    char request[16];
    sockaddr_in client = {};
    // getsockname has written to length, and recvfrom reads it as the size of the buffer, so it is
    // set again.
    length = sizeof(client);
    // The peer learns the client's address only from this datagram, and the answer below is sent
    // to it.
    ASSERT_EQ(
        recvfrom(peer, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&client), &length),
        7);
    EXPECT_EQ(Bytes(request, 7), "request");
    const Bytes answer = DirPacket(5, 'u');
    ASSERT_EQ(sendto(peer, answer.data(), static_cast<int>(answer.size()), 0,
                     reinterpret_cast<sockaddr*>(&client), sizeof(client)),
              static_cast<int>(answer.size()));
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return m_sink.packets.size() == 1; }));
    // The answer passes through the same framing as a TCP stream and comes out as one packet.
    EXPECT_EQ(m_sink.packets[0], answer);
    closesocket(peer);
}

TEST_F(ConnectorTcpTest, ARefusedConnectWithoutANameFails) {
    // Nobody listens on this port, so the system refuses the connect. The owner gets code 0, the
    // same as with the double.
    const QorvaTest::ClosedLoopbackPort closed;
    Connect(u"127.0.0.1", closed.Port(), u"");
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(m_sink.events, std::vector<std::string>{"fail:0"});
}

TEST_F(ConnectorTcpTest, ATimedOutConnectResolvesTheNameAndEndsWhenTheAddressIsTheSame) {
    // Keeps a connect from completing by filling the listener's backlog, which a real time-out
    // needs. Where the system does not allow that, the test is skipped instead of failing.
    ConnectionTest::CBlackHole hole;
    if (!hole.Ready())
        GTEST_SKIP() << "the loopback backlog could not be filled";
    Impl()->SetConnectTimeout(100);
    Connect(u"127.0.0.1", hole.Port(), u"loop.test");
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(m_sink.events,
              std::vector<std::string>{"fail:" + std::to_string(kStatusNoNewAddress)});
    // The Chinese text says that the IP did not change after the DNS lookup.
    EXPECT_TRUE(QorvaTest::WaitForFileText(getenv("QORVA_LOG_FILE"), "DNS 探测后, IP 不变"));
}

}  // namespace
