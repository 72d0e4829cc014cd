// The connector manager with the library's connector (322) against loopback
// endpoints: refused ports, a listener, and a listener whose full backlog
// makes a connect hang. The reliable-UDP component (0x2000021) is a double
// registered here; the library registers none, and the double can also
// behave as if there were none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/timer.h"
#include "platform/wstring.h"
#include "runtime/component.h"
#include "runtime/event.h"
#include "runtime/i_connector_manager.h"
#include "runtime/i_rudp_connect.h"
#include "runtime/registry.h"
#include "runtime/status_codes.h"
#include "tests/connection/connection_test_support.h"
#include "tests/connection/loopback_endpoints.h"
#include "tests/support/closed_port.h"
#include "tests/support/test_support.h"
#include "tests/support/trace_pattern.h"

namespace {

using namespace Qorva;

std::string Narrow(LPCWSTR text) {
    return QvToUtf8Lossy(text ? text : u"");
}

using QorvaTest::MatchesTrace;

// ---- the reliable-UDP double ------------------------------------------------

enum class RudpMode {
    Absent,    // the factory gives nothing: as in the library
    Fails,     // every attempt starts and then fails
    Refuses,   // Connect returns 0
    Succeeds,  // every attempt starts and then succeeds
};

RudpMode g_rudpMode = RudpMode::Absent;
std::vector<std::string> g_rudpAttempts;
int g_rudpInitializeTimeout = -1;

class CRudpDouble
    : public IEventProducerImpl<IRUDPConnectEvent, TComponentImpl<IRUDPConnect, CRudpDouble,
                                                                  RUDPConnectComponentID, 1, 0>> {
public:
    int Initialize(int timeoutMs) override {
        g_rudpInitializeTimeout = timeoutMs;
        return 1;
    }
    int Connect(LPCWSTR address) override {
        g_rudpAttempts.push_back(Narrow(address));
        if (g_rudpMode == RudpMode::Refuses)
            return 0;
        // Reported later, from the message loop, as a real component would;
        // a new attempt replaces an earlier one still unreported.
        StopTimer();
        m_timer = QvSetContextTimer(1, &CRudpDouble::Report, this);
        return 1;
    }
    int Send(int, const char*, int length) override { return length; }

protected:
    void FinalRelease() override { StopTimer(); }

private:
    void StopTimer() {
        if (m_timer)
            KillTimer(nullptr, m_timer);
        m_timer = 0;
    }
    static void Report(void* context, UINT_PTR, DWORD) {
        auto* self = static_cast<CRudpDouble*>(context);
        self->StopTimer();
        if (g_rudpMode == RudpMode::Succeeds)
            self->FireEvent(&IRUDPConnectEvent::OnConnectSuccess);
        else
            self->FireEvent(&IRUDPConnectEvent::OnConnectFail, 10060);
    }
    UINT_PTR m_timer = 0;
};

IComponent* RudpFactory() noexcept {
    if (g_rudpMode == RudpMode::Absent)
        return nullptr;
    return TComponentFactory<CRudpDouble>();
}

class CRegistration : public ::testing::Environment {
public:
    void SetUp() override { RegisterComponentFactory(RUDPConnectComponentID, RudpFactory); }
};

const ::testing::Environment* const g_registration =
    ::testing::AddGlobalTestEnvironment(new CRegistration);

// ---- the manager's sink -------------------------------------------------------

class CSink : public IEventImpl<IConnectorManagerEvent, 1> {
public:
    void OnConnectSuccess() override { ++successes; }
    void OnConnectFail(int code) override { failures.push_back(code); }
    void OnDisconnect(int reason) override { disconnects.push_back(reason); }
    void OnDataArrive(const char* data, int length) override { packets.emplace_back(data, length); }

    int successes = 0;
    std::vector<std::string> packets;
    std::vector<int> failures;
    std::vector<int> disconnects;
};

struct ServerLine {
    std::string host;
    int catalog = 0;
};

std::string ServerList(const std::vector<ServerLine>& servers, const std::vector<int>& ports,
                       const std::string& sectionAttributes = "") {
    std::string xml = "<Server>\n  <DirServer count=\"" + std::to_string(servers.size()) + "\"" +
                      sectionAttributes + ">\n";
    for (size_t i = 0; i < servers.size(); ++i) {
        xml += "    <server" + std::to_string(i + 1) + " host=\"" + servers[i].host + "\"";
        if (servers[i].catalog)
            xml += " catalog=\"" + std::to_string(servers[i].catalog) + "\"";
        xml += "/>\n";
    }
    if (!ports.empty()) {
        xml += "    <portlist count=\"" + std::to_string(ports.size()) + "\"";
        for (size_t i = 0; i < ports.size(); ++i)
            xml += " port" + std::to_string(i + 1) + "=\"" + std::to_string(ports[i]) + "\"";
        xml += "/>\n";
    }
    return xml + "  </DirServer>\n</Server>\n";
}

class ConnectorManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_rudpMode = RudpMode::Absent;
        g_rudpAttempts.clear();
        g_rudpInitializeTimeout = -1;
        MakeManager();
    }
    void TearDown() override { DropManager(); }

    void MakeManager() {
        ASSERT_TRUE(m_manager.CreateInstance(ConnectorManagerComponentID));
        m_manager->AddEventSink(static_cast<IConnectorManagerEvent*>(&m_sink), 0);
    }
    void DropManager() {
        if (m_manager) {
            m_manager->RemoveEventSink(static_cast<IConnectorManagerEvent*>(&m_sink));
            m_manager.Release();
        }
    }

    // Writes the server list and loads it.
    bool Load(const std::string& xml) {
        QorvaTest::WriteFileText(m_dir.File("dirserver.xml"), xml);
        return m_manager->LoadServers(m_dir.Wide("dirserver.xml").c_str(), u"DirServer") == 1;
    }
    std::string DynamicIni() const {
        return QorvaTest::ReadFileText(m_dir.File("dirserverdynamic.ini"));
    }
    std::string Trace() const { return Narrow(m_manager->GetConnectTrace()); }
    bool WaitForFailure(int limitMs = 10000) {
        return QorvaTest::PumpUntil([&] { return !m_sink.failures.empty(); }, limitMs);
    }

    QorvaTest::TempDir m_dir;
    CSink m_sink;
    TQorvaPtr<IConnectorManager> m_manager;
};

// ---- attempt order ----------------------------------------------------------------

// Two servers, two ports, every attempt failing: TCP and reliable UDP
// alternate on each server and port, then the connect gives up.
TEST_F(ConnectorManagerTest, AttemptOrderWithReliableUdp) {
    g_rudpMode = RudpMode::Fails;
    const QorvaTest::ClosedLoopbackPort p1Held;
    const uint16_t p1 = p1Held.Port();
    const QorvaTest::ClosedLoopbackPort p2Held;
    const uint16_t p2 = p2Held.Port();
    ASSERT_TRUE(Load(ServerList({{"127.0.0.1"}, {"127.0.0.2"}}, {p1, p2})));
    EXPECT_EQ(g_rudpInitializeTimeout, 60000);
    ASSERT_NE(m_manager->Connect(), 0);
    ASSERT_TRUE(WaitForFailure());
    EXPECT_EQ(m_sink.failures, std::vector<int>{static_cast<int>(kStatusNothingLeftToTry)});
    EXPECT_EQ(m_sink.successes, 0);
    const std::string a = std::to_string(p1), b = std::to_string(p2);
    EXPECT_EQ(g_rudpAttempts,
              (std::vector<std::string>{"udp://127.0.0.1:" + a, "udp://127.0.0.1:" + b,
                                        "udp://127.0.0.2:" + a, "udp://127.0.0.2:" + b}));
    // Eight attempts in the trace: each TCP address, then its failure and the UDP failure.
    const std::string failure = "E:#,T:#;";
    const std::string expected("127.0.0.1:" + a + "," + failure + failure + "127.0.0.1:" + b + "," +
                               failure + failure + "127.0.0.2:" + a + "," + failure + failure +
                               "127.0.0.2:" + b + "," + failure + failure);
    EXPECT_TRUE(MatchesTrace(Trace(), expected)) << Trace();
    // Nothing more follows: the supervision stopped with the failure.
    QorvaTest::PumpFor(1200);
    EXPECT_EQ(m_sink.failures.size(), 1u);
}

// With a reliable-UDP component that does not start, the first failed TCP
// attempt ends the connect; no second server is tried.
TEST_F(ConnectorManagerTest, ReliableUdpThatDoesNotStartEndsTheConnect) {
    g_rudpMode = RudpMode::Refuses;
    const QorvaTest::ClosedLoopbackPort p1Held;
    const uint16_t p1 = p1Held.Port();
    ASSERT_TRUE(Load(ServerList({{"127.0.0.1"}, {"127.0.0.2"}}, {p1})));
    ASSERT_NE(m_manager->Connect(), 0);
    ASSERT_TRUE(WaitForFailure());
    EXPECT_EQ(m_sink.failures, std::vector<int>{static_cast<int>(kStatusNothingLeftToTry)});
    EXPECT_TRUE(MatchesTrace(Trace(), std::string("127.0.0.1:" + std::to_string(p1) + ",E:#,T:#;")))
        << Trace();
    EXPECT_EQ(g_rudpAttempts.size(), 1u);
}

// Without a reliable-UDP component its step is skipped: every port of a
// server is tried over TCP before the next server, and the connect fails
// only when every server and port was tried.
TEST_F(ConnectorManagerTest, WithoutReliableUdpEveryPortOfEveryServerIsTried) {
    struct Case {
        int servers;
        int ports;
    };
    for (const Case c : {Case{1, 1}, Case{2, 1}, Case{1, 3}, Case{2, 2}, Case{3, 2}}) {
        SCOPED_TRACE(std::to_string(c.servers) + " servers, " + std::to_string(c.ports) + " ports");
        DropManager();
        m_sink = CSink();
        MakeManager();
        const ConnectionTest::CReservedPorts ports(c.ports);
        ASSERT_TRUE(ports.Ready());
        std::vector<std::unique_ptr<ConnectionTest::CLoopbackEndpoint>> refusing;
        std::vector<ServerLine> servers;
        std::string expected;
        for (int s = 0; s < c.servers; ++s) {
            const std::string host = "127.0.0." + std::to_string(s + 2);
            servers.push_back({host});
            for (uint16_t port : ports.Ports()) {
                refusing.push_back(std::make_unique<ConnectionTest::CLoopbackEndpoint>(
                    ConnectionTest::Endpoint::Refusing, host, port));
                ASSERT_TRUE(refusing.back()->Ready());
                expected += host + ":" + std::to_string(port) + ",E:#,T:#;";
            }
        }
        std::vector<int> portList(ports.Ports().begin(), ports.Ports().end());
        ASSERT_TRUE(Load(ServerList(servers, portList)));
        const DWORD start = GetTickCount();
        ASSERT_NE(m_manager->Connect(), 0);
        ASSERT_TRUE(WaitForFailure());
        EXPECT_LT(GetTickCount() - start, 3000u);  // refusals: no time-out involved
        EXPECT_EQ(m_sink.failures, std::vector<int>{static_cast<int>(kStatusNothingLeftToTry)});
        EXPECT_EQ(m_sink.successes, 0);
        EXPECT_TRUE(MatchesTrace(Trace(), expected)) << Trace();
        EXPECT_TRUE(g_rudpAttempts.empty());
        // Nothing more follows: the supervision stopped with the failure.
        QorvaTest::PumpFor(1100);
        EXPECT_EQ(m_sink.failures.size(), 1u);
    }
}

// Without reliable UDP, dead servers (refusing, or hanging until the
// section time-out) are passed over port by port until one answers; that
// server is the one connected to and remembered.
TEST_F(ConnectorManagerTest, WithoutReliableUdpTheFailoverReachesTheAnsweringServer) {
    using ConnectionTest::Endpoint;
    struct Row {
        const char* name;
        std::vector<std::vector<Endpoint>> servers;  // per server, per port
    };
    const Row rows[] = {
        {"refusing first of two", {{Endpoint::Refusing}, {Endpoint::Listening}}},
        {"hanging first of two", {{Endpoint::Hanging}, {Endpoint::Listening}}},
        {"second answers on its second port",
         {{Endpoint::Refusing, Endpoint::Refusing}, {Endpoint::Refusing, Endpoint::Listening}}},
        {"three servers",
         {{Endpoint::Hanging, Endpoint::Refusing},
          {Endpoint::Refusing, Endpoint::Hanging},
          {Endpoint::Listening, Endpoint::Listening}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DropManager();
        m_sink = CSink();
        MakeManager();
        const ConnectionTest::CReservedPorts ports(static_cast<int>(row.servers[0].size()));
        ASSERT_TRUE(ports.Ready());
        std::vector<std::unique_ptr<ConnectionTest::CLoopbackEndpoint>> endpoints;
        std::vector<ServerLine> servers;
        std::string expected;
        int answering = 0;
        uint16_t answeringPort = 0;
        for (size_t s = 0; s < row.servers.size(); ++s) {
            const std::string host = "127.0.0." + std::to_string(s + 2);
            servers.push_back({host});
            for (size_t p = 0; p < row.servers[s].size(); ++p) {
                const Endpoint kind = row.servers[s][p];
                endpoints.push_back(
                    std::make_unique<ConnectionTest::CLoopbackEndpoint>(kind, host, ports[p]));
                ASSERT_TRUE(endpoints.back()->Ready()) << host << ":" << ports[p];
                if (answering)
                    continue;
                expected += host + ":" + std::to_string(ports[p]) + ",";
                if (kind == Endpoint::Listening) {
                    expected += "T:#";
                    answering = static_cast<int>(s) + 1;
                    answeringPort = ports[p];
                } else {
                    expected += kind == Endpoint::Hanging ? "E:CURRENT TIME OUT,T:#;" : "E:#,T:#;";
                }
            }
        }
        std::vector<int> portList(ports.Ports().begin(), ports.Ports().end());
        ASSERT_TRUE(Load(ServerList(servers, portList, " SectionTimeOut=\"300\"")));
        ASSERT_NE(m_manager->Connect(), 0);
        ASSERT_TRUE(QorvaTest::PumpUntil(
            [&] { return m_sink.successes > 0 || !m_sink.failures.empty(); }, 10000));
        EXPECT_EQ(m_sink.successes, 1);
        EXPECT_TRUE(m_sink.failures.empty());
        EXPECT_TRUE(MatchesTrace(Trace(), expected)) << Trace();
        WCHAR host[32] = {};
        m_manager->GetConnectedHost(host, 32);
        EXPECT_EQ(Narrow(host), servers[answering - 1].host);
        int port = 0;
        m_manager->GetConnectedPort(&port);
        EXPECT_EQ(port, answeringPort);
        const std::string ini = DynamicIni();
        EXPECT_NE(ini.find("successfulserverid=" + std::to_string(answering)), std::string::npos)
            << ini;
        EXPECT_NE(ini.find("successfulport=" + std::to_string(answeringPort)), std::string::npos)
            << ini;
        m_manager->Disconnect();
    }
}

// The owner's reconnect (after a receive time-out or a dropped connection)
// goes on from the connected server to its next port, then to the next
// server, each connection remembered; past the last one the connect fails.
TEST_F(ConnectorManagerTest, WithoutReliableUdpReconnectsReachTheNextPortAndServer) {
    const ConnectionTest::CReservedPorts ports(2);
    ASSERT_TRUE(ports.Ready());
    std::vector<std::unique_ptr<ConnectionTest::CLoopbackEndpoint>> listening;
    std::vector<std::pair<std::string, uint16_t>> order;
    for (const char* host : {"127.0.0.2", "127.0.0.3"}) {
        for (uint16_t port : ports.Ports()) {
            listening.push_back(std::make_unique<ConnectionTest::CLoopbackEndpoint>(
                ConnectionTest::Endpoint::Listening, host, port));
            ASSERT_TRUE(listening.back()->Ready());
            order.emplace_back(host, port);
        }
    }
    ASSERT_TRUE(Load(ServerList({{"127.0.0.2"}, {"127.0.0.3"}}, {ports[0], ports[1]})));
    ASSERT_NE(m_manager->Connect(), 0);
    std::string expected;
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE("connection " + std::to_string(i + 1));
        if (i > 0) {
            m_manager->Disconnect();
            ASSERT_NE(m_manager->TryConnectToNextServer(), 0);
            expected += ";";
        }
        ASSERT_TRUE(QorvaTest::PumpUntil(
            [&] { return m_sink.successes > static_cast<int>(i) || !m_sink.failures.empty(); }));
        ASSERT_EQ(m_sink.successes, static_cast<int>(i) + 1);
        WCHAR host[32] = {};
        m_manager->GetConnectedHost(host, 32);
        EXPECT_EQ(Narrow(host), order[i].first);
        const std::string ini = DynamicIni();
        EXPECT_NE(ini.find("successfulserverid=" + std::to_string(i / 2 + 1)), std::string::npos)
            << ini;
        EXPECT_NE(ini.find("successfulport=" + std::to_string(order[i].second)), std::string::npos)
            << ini;
        expected += order[i].first + ":" + std::to_string(order[i].second) + ",T:#";
    }
    // Successive attempts stay apart in the trace, a success included.
    EXPECT_TRUE(MatchesTrace(Trace(), expected)) << Trace();
    m_manager->Disconnect();
    EXPECT_EQ(m_manager->TryConnectToNextServer(), 0);
    EXPECT_EQ(m_sink.failures, std::vector<int>{static_cast<int>(kStatusNothingLeftToTry)});
    EXPECT_EQ(m_sink.successes, 4);
}

TEST_F(ConnectorManagerTest, NoPortListUses443AndCatalogAndExcludeSkipServers) {
    g_rudpMode = RudpMode::Fails;
    ASSERT_TRUE(Load(ServerList({{"127.0.0.1", 5}, {"127.0.0.2"}, {"127.0.0.3"}}, {})));
    const int exclude[] = {2};
    m_manager->SetExcludeServerIDs(1, exclude);
    ASSERT_NE(m_manager->Connect(), 0);
    ASSERT_TRUE(WaitForFailure());
    // Server 1 has another catalog, server 2 is excluded: only server 3 on 443.
    EXPECT_EQ(g_rudpAttempts, std::vector<std::string>{"udp://127.0.0.3:443"});
    EXPECT_EQ(Trace().rfind("127.0.0.3:443,", 0), 0u) << Trace();
}

TEST_F(ConnectorManagerTest, ConnectWithoutUsableServerReturnsZeroWithoutEvent) {
    ASSERT_TRUE(Load(ServerList({{"127.0.0.1", 9}}, {443}, " TotalTimeOut=\"1500\"")));
    EXPECT_EQ(m_manager->Connect(), 0);
    QorvaTest::PumpFor(200);
    EXPECT_TRUE(m_sink.failures.empty());
    // The supervision keeps running and ends the connect at the total time-out,
    // Disconnect notwithstanding.
    m_manager->Disconnect();
    ASSERT_TRUE(WaitForFailure(5000));
    EXPECT_EQ(m_sink.failures, std::vector<int>{static_cast<int>(kStatusConnectTimeout)});
    EXPECT_NE(Trace().find("E:TOTAL TIME OUT,T:"), std::string::npos) << Trace();
}

// ---- time-outs ----------------------------------------------------------------------

// A hanging TCP attempt is cut by the section time-out at a one-second
// check; without reliable UDP that ends the connect.
TEST_F(ConnectorManagerTest, SectionTimeOutCutsHangingAttempt) {
    ConnectionTest::CBlackHole hole;
    ASSERT_TRUE(hole.Ready());
    ASSERT_TRUE(Load(ServerList({{"127.0.0.1"}}, {hole.Port()}, " SectionTimeOut=\"300\"")));
    const DWORD start = GetTickCount();
    ASSERT_NE(m_manager->Connect(), 0);
    ASSERT_TRUE(WaitForFailure(5000));
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ(m_sink.failures, std::vector<int>{static_cast<int>(kStatusNothingLeftToTry)});
    EXPECT_GE(elapsed, 300u);
    EXPECT_LE(elapsed, 3000u);
    EXPECT_TRUE(MatchesTrace(Trace(), std::string("127.0.0.1:" + std::to_string(hole.Port()) +
                                                  ",E:CURRENT TIME OUT,T:#;")))
        << Trace();
}

// With reliable UDP the cut attempt is followed by one on the same server
// and port, then the next port gets its TCP attempt.
TEST_F(ConnectorManagerTest, SectionTimeOutThenReliableUdpOnSameServer) {
    g_rudpMode = RudpMode::Fails;
    ConnectionTest::CBlackHole hole;
    ASSERT_TRUE(hole.Ready());
    const QorvaTest::ClosedLoopbackPort closedHeld;
    const uint16_t closed = closedHeld.Port();
    ASSERT_TRUE(
        Load(ServerList({{"127.0.0.1"}}, {hole.Port(), closed}, " SectionTimeOut=\"300\"")));
    ASSERT_NE(m_manager->Connect(), 0);
    ASSERT_TRUE(WaitForFailure(5000));
    EXPECT_EQ(m_sink.failures, std::vector<int>{static_cast<int>(kStatusNothingLeftToTry)});
    const std::string h = std::to_string(hole.Port()), c = std::to_string(closed);
    EXPECT_EQ(g_rudpAttempts,
              (std::vector<std::string>{"udp://127.0.0.1:" + h, "udp://127.0.0.1:" + c}));
    EXPECT_TRUE(MatchesTrace(Trace(), "127.0.0.1:" + h +
                                          ",E:CURRENT TIME OUT,T:#;E:10060,T:#;127.0.0.1:" + c +
                                          ",E:#,T:#;E:10060,T:#;"))
        << Trace();
}

// The total time-out ends a connect whose attempt hangs, whatever the
// section time-out.
TEST_F(ConnectorManagerTest, TotalTimeOutEndsTheConnect) {
    g_rudpMode = RudpMode::Refuses;
    ConnectionTest::CBlackHole hole;
    ASSERT_TRUE(hole.Ready());
    ASSERT_TRUE(Load(ServerList({{"127.0.0.1"}}, {hole.Port()}, " TotalTimeOut=\"1200\"")));
    ASSERT_NE(m_manager->Connect(), 0);
    ASSERT_TRUE(WaitForFailure(6000));
    EXPECT_EQ(m_sink.failures, std::vector<int>{static_cast<int>(kStatusConnectTimeout)});
    EXPECT_TRUE(g_rudpAttempts.empty());
    EXPECT_NE(Trace().find(",E:TOTAL TIME OUT,T:"), std::string::npos) << Trace();
}

// ---- speed detection ------------------------------------------------------------------

// With detection on, the first reply starts the connect (through reliable
// UDP on entry 0, as the failover flips to it first). A second reply before
// any TCP attempt moves on again, dropping that UDP attempt; from then on the
// faster servers are tried first.
TEST_F(ConnectorManagerTest, SpeedDetectionPutsFasterServersFirst) {
    g_rudpMode = RudpMode::Fails;
    ConnectionTest::CResponder slow("127.0.0.2", ConnectionTest::Answer::Weighted, 300, 100);
    ASSERT_TRUE(slow.Bound());
    ConnectionTest::CResponder fast("127.0.0.3", ConnectionTest::Answer::Weighted, 0, 1,
                                    slow.Port());
    ASSERT_TRUE(fast.Bound());
    const QorvaTest::ClosedLoopbackPort closedHeld;
    const uint16_t closed = closedHeld.Port();
    const std::string detect = " DetectPort=\"" + std::to_string(slow.Port()) + "\"";
    ASSERT_TRUE(Load(ServerList({{"127.0.0.1"}, {"127.0.0.2"}, {"127.0.0.3"}}, {closed}, detect)));
    m_manager->EnableSpeedDetect(1);
    ASSERT_EQ(m_manager->Connect(), 1);
    ASSERT_TRUE(WaitForFailure());
    EXPECT_EQ(m_sink.failures, std::vector<int>{static_cast<int>(kStatusNothingLeftToTry)});
    EXPECT_EQ(fast.Probes().size(), 1u);
    EXPECT_EQ(slow.Probes().size(), 1u);
    const std::string port = std::to_string(closed);
    const std::string failure = "E:#,T:#;";
    EXPECT_TRUE(MatchesTrace(
        Trace(), std::string("udp://127.0.0.1:" + port + ",(?)127.0.0.3:" + port + "," + failure +
                             failure + "127.0.0.2:" + port + "," + failure + failure)))
        << Trace();
    m_manager->Disconnect();
}

// ---- success and the last-success file ----------------------------------------------

TEST_F(ConnectorManagerTest, SuccessIsRememberedAndPreferredNextTime) {
    ConnectionTest::CListener listener;
    const QorvaTest::ClosedLoopbackPort closedHeld;
    const uint16_t closed = closedHeld.Port();
    const std::string xml =
        ServerList({{"127.0.0.2"}, {"127.0.0.3"}, {"127.0.0.1"}}, {closed, listener.Port()});
    ASSERT_TRUE(Load(xml));
    // Server 3 (the listener's address) first. Its first port is refused;
    // reliable UDP fails too, so the second port is tried and connects.
    const int prefer[] = {3};
    m_manager->SetPreferServerIDs(1, prefer);
    g_rudpMode = RudpMode::Fails;
    ASSERT_NE(m_manager->Connect(), 0);
    ASSERT_TRUE(
        QorvaTest::PumpUntil([&] { return m_sink.successes > 0 || !m_sink.failures.empty(); }));
    ASSERT_EQ(m_sink.successes, 1);
    WCHAR host[32] = {};
    m_manager->GetConnectedHost(host, 32);
    EXPECT_EQ(Narrow(host), "127.0.0.1");
    int port = 0;
    EXPECT_EQ(m_manager->GetConnectedPort(&port), &port);
    EXPECT_EQ(port, listener.Port());
    EXPECT_EQ(m_manager->GetCurrentServerPort(), listener.Port());
    EXPECT_EQ(m_manager->GetCurrentServerHost(host, 32), 1);
    EXPECT_EQ(Narrow(host), "127.0.0.1");
    EXPECT_EQ(g_rudpAttempts,
              std::vector<std::string>{"udp://127.0.0.1:" + std::to_string(closed)});
    EXPECT_TRUE(MatchesTrace(Trace(), std::string("127.0.0.1:" + std::to_string(closed) +
                                                  ",E:#,T:#;E:10060,T:#;127.0.0.1:" +
                                                  std::to_string(listener.Port()) + ",T:#")))
        << Trace();
    const std::string ini = DynamicIni();
    EXPECT_NE(ini.find("successfulserverid=3"), std::string::npos) << ini;
    EXPECT_NE(ini.find("successfulport=" + std::to_string(listener.Port())), std::string::npos)
        << ini;
    EXPECT_NE(ini.find("successfultype=0"), std::string::npos) << ini;

    // A new manager reads it back and puts server 3 first, with its port in front.
    DropManager();
    MakeManager();
    ASSERT_TRUE(Load(xml));
    int id = 0;
    uint16_t lastPort = 0;
    EXPECT_EQ(m_manager->ReadLastSuccessServer(&id, &lastPort), 1);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(lastPort, listener.Port());
    ASSERT_EQ(m_manager->RandomMix(), 1);
    int* ids = nullptr;
    const int n = m_manager->SelectPreferID(&ids);
    ASSERT_EQ(n, 1);  // the others are dotted addresses
    EXPECT_EQ(ids[0], 3);
    m_manager->SetPreferServerIDs(n, ids);
    m_sink = CSink();
    ASSERT_NE(m_manager->Connect(), 0);
    ASSERT_TRUE(
        QorvaTest::PumpUntil([&] { return m_sink.successes > 0 || !m_sink.failures.empty(); }));
    ASSERT_EQ(m_sink.successes, 1);
    EXPECT_EQ(Trace().rfind("127.0.0.1:" + std::to_string(listener.Port()) + ",T:", 0), 0u)
        << Trace();
}

// Once connected, the manager's framing settings reach the connector: the
// byte stream arrives as whole packets (length at offset 4, plus 26), data
// goes out, and the server's close arrives as OnDisconnect.
TEST_F(ConnectorManagerTest, ConnectedManagerCarriesPackets) {
    auto packet = [](const std::string& body) {
        std::string header(26, '\0');
        const uint32_t length = static_cast<uint32_t>(body.size());
        for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<char>(length >> (24 - 8 * i));
        return header + body;
    };
    const std::string first = packet("abc"), second = packet("");
    ConnectionTest::COneShotServer server(first + second, 5);
    ASSERT_TRUE(Load(ServerList({{"127.0.0.1"}}, {server.Port()})));
    m_manager->SetPacketFraming(1);
    m_manager->InitializeBuffer(0x500000, 4, 4);
    m_manager->SetLengthAddend(26);
    ASSERT_NE(m_manager->Connect(), 0);
    ASSERT_TRUE(
        QorvaTest::PumpUntil([&] { return m_sink.successes > 0 || !m_sink.failures.empty(); }));
    ASSERT_EQ(m_sink.successes, 1);
    EXPECT_NE(m_manager->GetSocketHandle(), -1);
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return m_sink.packets.size() == 2; }));
    EXPECT_EQ(m_sink.packets[0], first);
    EXPECT_EQ(m_sink.packets[1], second);
    m_manager->SendData("hello", 5);
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return !m_sink.disconnects.empty(); }));
    EXPECT_EQ(server.Received(), "hello");
    EXPECT_TRUE(m_sink.failures.empty());
    m_manager->Disconnect();
    EXPECT_EQ(m_manager->GetSocketHandle(), -1);
}

// A reliable-UDP success is recorded with type 1 but not announced; the next
// start prefers reliable UDP once and the file goes back to type 0.
TEST_F(ConnectorManagerTest, ReliableUdpSuccessIsRecordedNotAnnounced) {
    g_rudpMode = RudpMode::Succeeds;
    const QorvaTest::ClosedLoopbackPort closedHeld;
    const uint16_t closed = closedHeld.Port();
    const std::string xml = ServerList({{"127.0.0.1"}}, {closed});
    ASSERT_TRUE(Load(xml));
    ASSERT_NE(m_manager->Connect(), 0);
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return g_rudpAttempts.size() == 1; }));
    QorvaTest::PumpFor(300);
    EXPECT_EQ(m_sink.successes, 0);
    EXPECT_TRUE(m_sink.failures.empty());
    std::string ini = DynamicIni();
    EXPECT_NE(ini.find("successfulserverid=1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("successfultype=1"), std::string::npos) << ini;

    DropManager();
    MakeManager();
    ASSERT_TRUE(Load(xml));
    int id = 0;
    uint16_t port = 0;
    EXPECT_EQ(m_manager->ReadLastSuccessServer(&id, &port), 1);
    ini = DynamicIni();
    EXPECT_NE(ini.find("successfultype=0"), std::string::npos) << ini;
    // The first attempt of this connect is reliable UDP, built from entry 0.
    g_rudpAttempts.clear();
    ASSERT_NE(m_manager->Connect(), 0);
    ASSERT_EQ(g_rudpAttempts,
              std::vector<std::string>{"udp://127.0.0.1:" + std::to_string(closed)});
    EXPECT_EQ(Trace().rfind("udp://127.0.0.1:" + std::to_string(closed) + ",", 0), 0u) << Trace();
}

TEST_F(ConnectorManagerTest, WriteAndReadLastSuccess) {
    ASSERT_TRUE(Load(ServerList({{"127.0.0.1"}}, {443})));
    int id = 7;
    uint16_t port = 9;
    EXPECT_EQ(m_manager->ReadLastSuccessServer(&id, &port), 0);  // no file yet
    EXPECT_EQ(id, 7);
    EXPECT_NE(m_manager->WriteLastSuccessServer(12, 8443), 0);
    EXPECT_EQ(m_manager->ReadLastSuccessServer(&id, &port), 1);
    EXPECT_EQ(id, 12);
    EXPECT_EQ(port, 8443);
    EXPECT_TRUE(ConnectionTest::LogShows(
        "[CConnectorManager::DumpInfo]ServerID:1 CatalogID:0 IP:0.0.0.0 Host:127.0.0.1"));
}

// Before any server has answered there is no last success to match: only a
// recorded server that the list lacks is an error.
TEST_F(ConnectorManagerTest, NoLastSuccessIsNoMatchFailure) {
    ASSERT_TRUE(Load(ServerList({{"dir.example.net"}}, {443})));
    int* ids = nullptr;
    EXPECT_EQ(m_manager->SelectPreferID(&ids), 1);  // the server given by name
    ASSERT_NE(m_manager->WriteLastSuccessServer(77, 443), 0);
    m_manager->SelectPreferID(&ids);
    ASSERT_TRUE(ConnectionTest::LogShows("上次成功ServerID:77在IP列表中匹配失败!"));
    const char* log = getenv("QORVA_LOG_FILE");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(QorvaTest::ReadFileText(log).find("上次成功ServerID:0在IP列表中匹配失败!"),
              std::string::npos);
}

// ---- loading and settings -----------------------------------------------------------

TEST_F(ConnectorManagerTest, UnreadableServerListFails) {
    QorvaTest::WriteFileText(m_dir.File("dirserver.xml"), "not xml at all <");
    EXPECT_EQ(m_manager->LoadServers(m_dir.Wide("dirserver.xml").c_str(), u"DirServer"), 0);
    EXPECT_EQ(m_sink.failures, std::vector<int>{static_cast<int>(kStatusServerListUnreadable)});
    m_sink = CSink();
    EXPECT_EQ(m_manager->LoadServers(m_dir.Wide("missing.xml").c_str(), u"DirServer"), 0);
    EXPECT_EQ(m_sink.failures, std::vector<int>{static_cast<int>(kStatusServerListUnreadable)});
    m_sink = CSink();
    EXPECT_EQ(Load(ServerList({{"127.0.0.1"}}, {})) ? 1 : 0, 1);
    EXPECT_EQ(m_manager->LoadServers(m_dir.Wide("dirserver.xml").c_str(), u"Other"), 0);
    EXPECT_TRUE(m_sink.failures.empty());
    EXPECT_EQ(m_manager->LoadServers(nullptr, u"DirServer"), 0);
}

TEST_F(ConnectorManagerTest, AddServersAndProxyKinds) {
    ServerHostList list = {};
    list.wCount = 1;
    QvCopyTextW(list.entries[0].szHost, 66, u"127.0.0.1");
    const QorvaTest::ClosedLoopbackPort closed;
    list.entries[0].wPort = closed.Port();
    EXPECT_EQ(m_manager->AddServers(&list), 1);
    EXPECT_EQ(m_manager->AddServers(nullptr), 0);
    ProxySettings proxy = {};
    proxy.nProxyType = 7;  // unsupported: logged, kind kept
    m_manager->SetProxy(&proxy);
    m_manager->SetProxy(nullptr);
    ASSERT_NE(m_manager->Connect(), 0);
    ASSERT_TRUE(WaitForFailure());
    EXPECT_EQ(Trace().rfind("127.0.0.1:" + std::to_string(list.entries[0].wPort) + ",", 0), 0u)
        << Trace();
    EXPECT_TRUE(
        ConnectionTest::LogShows("[CConnectorManager::SetProxy]nProxyType=[7] error,not support"));
}

TEST_F(ConnectorManagerTest, QueriesWithoutConnection) {
    WCHAR host[32] = {u'x', 0};
    EXPECT_EQ(m_manager->GetCurrentServerHost(host, 32), 0);
    EXPECT_EQ(m_manager->GetCurrentServerPort(), 0);
    EXPECT_EQ(m_manager->GetSocketHandle(), -1);
    EXPECT_EQ(m_manager->SendData("x", 1), 0);
    EXPECT_EQ(m_manager->SendUdpData(0, "x", 1), 0);  // no reliable-UDP component
    m_manager->GetConnectedHost(host, 32);
    EXPECT_EQ(Narrow(host), "");
    EXPECT_EQ(m_manager->GetConnectedPort(nullptr), nullptr);
    EXPECT_EQ(m_manager->SetPreferServerIDs(3, nullptr), 0);
    EXPECT_EQ(m_manager->SetExcludeServerIDs(3, nullptr), 0);
    EXPECT_EQ(m_manager->SetServerCatalog(4), 1);
    EXPECT_EQ(std::string(Narrow(m_manager->GetConnectTrace())), "");
}

// A sink that releases the manager from inside OnConnectFail is safe: the
// manager lives until the event has returned.
TEST_F(ConnectorManagerTest, SinkMayReleaseManagerInsideEvent) {
    class CReleasingSink : public IEventImpl<IConnectorManagerEvent, 1> {
    public:
        void OnConnectSuccess() override {}
        void OnConnectFail(int code) override {
            failed = code;
            manager->RemoveEventSink(static_cast<IConnectorManagerEvent*>(this));
            manager.Release();
        }
        void OnDisconnect(int) override {}
        void OnDataArrive(const char*, int) override {}
        TQorvaPtr<IConnectorManager> manager;
        int failed = 0;
    } sink;
    DropManager();
    ASSERT_TRUE(sink.manager.CreateInstance(ConnectorManagerComponentID));
    sink.manager->AddEventSink(static_cast<IConnectorManagerEvent*>(&sink), 0);
    const QorvaTest::ClosedLoopbackPort closed;
    QorvaTest::WriteFileText(m_dir.File("dirserver.xml"),
                             ServerList({{"127.0.0.1"}}, {closed.Port()}));
    ASSERT_EQ(sink.manager->LoadServers(m_dir.Wide("dirserver.xml").c_str(), u"DirServer"), 1);
    const size_t live = LiveComponentCount();
    ASSERT_NE(sink.manager->Connect(), 0);
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return sink.failed != 0; }));
    EXPECT_EQ(sink.failed, static_cast<int>(kStatusNothingLeftToTry));
    EXPECT_TRUE(sink.manager.IsNull());
    QorvaTest::PumpFor(100);
    EXPECT_LT(LiveComponentCount(), live);
}

}  // namespace
