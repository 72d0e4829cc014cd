// The attempt logic without components or sockets: a host double records
// the attempts each walk starts, as the manager would make them.
#include "connection/connect_attempts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wstring.h"

namespace {

using Qorva::CConnectAttempts;
using State = CConnectAttempts::State;

enum class Rudp {
    Absent,   // no component can be made
    Starts,   // every attempt starts (and is then reported failed)
    Refuses,  // ConnectRudp gives false
};

class CHost : public CConnectAttempts::IHost {
public:
    explicit CHost(Rudp rudp) : m_rudp(rudp) {}

    bool RudpAvailable() override { return m_rudp != Rudp::Absent; }
    void BeforeSwitch() override { ++switches; }
    bool PrepareConnector() override { return connectorMade; }
    void StartTcp(int position, int port) override {
        attempts.push_back("tcp " + std::to_string(position) + ":" + std::to_string(port));
        udpAddressBlank = false;
    }
    bool PrepareRudp() override { return udpAddressBlank; }
    void BuildRudpAddress(int position, int port) override {
        attempts.push_back("address " + std::to_string(position) + ":" + std::to_string(port));
        udpAddressBlank = false;
    }
    bool ConnectRudp() override {
        if (m_rudp == Rudp::Absent)
            return false;
        attempts.push_back("udp");
        return m_rudp == Rudp::Starts;
    }

    std::vector<std::string> attempts;
    int switches = 0;
    bool connectorMade = true;
    bool udpAddressBlank = true;

private:
    Rudp m_rudp;
};

// `servers` entries 1..n with the common `ports`; catalogs[i] for entry i.
Qorva::CServerTable Table(int servers, const std::vector<int>& ports,
                          const std::vector<int>& catalogs = {}) {
    Qorva::CServerTable table;
    table.count = servers;
    table.portCount = static_cast<int>(ports.size());
    for (int i = 0; i < servers; ++i) {
        Qorva::ServerEntry& entry = table.entries[i];
        entry.inUse = 1;
        entry.serverId = i + 1;
        entry.catalogId = i < static_cast<int>(catalogs.size()) ? catalogs[i] : 0;
        QvCopyTextW(entry.host, Qorva::kServerHostChars, u"10.0.0.1");
        for (size_t p = 0; p < ports.size(); ++p) entry.ports[p] = ports[p];
    }
    return table;
}

// A connect, then one failover step per ended attempt until none starts.
std::vector<std::string> Walk(const Qorva::CServerTable& table, CHost& host, int transport = 0,
                              int catalog = 0) {
    const int exclude[Qorva::kServerIdListSize] = {};
    CConnectAttempts attempts(table, catalog, exclude, host);
    attempts.position = -1;
    attempts.portPosition = -1;
    attempts.transport = transport;
    for (int started = attempts.Run(State::kBuild); started && host.attempts.size() < 100;)
        started = attempts.Run(State::kFlipTransport);
    return host.attempts;
}

using Attempts = std::vector<std::string>;

TEST(ConnectAttempts, WalksEveryPortOfEveryServerByTransport) {
    struct Case {
        const char* name;
        Rudp rudp;
        int servers;
        std::vector<int> ports;
        Attempts expected;
    };
    const Case cases[] = {
        {"without reliable UDP",
         Rudp::Absent,
         2,
         {443, 8000},
         {"tcp 0:443", "tcp 0:8000", "tcp 1:443", "tcp 1:8000"}},
        {"with reliable UDP",
         Rudp::Starts,
         2,
         {443, 8000},
         {"tcp 0:443", "udp", "tcp 0:8000", "udp", "tcp 1:443", "udp", "tcp 1:8000", "udp"}},
        {"reliable UDP that does not start", Rudp::Refuses, 2, {443, 8000}, {"tcp 0:443", "udp"}},
        {"no port list", Rudp::Absent, 2, {}, {"tcp 0:443", "tcp 1:443"}},
        {"one server, one port", Rudp::Absent, 1, {7000}, {"tcp 0:7000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHost host(c.rudp);
        EXPECT_EQ(Walk(Table(c.servers, c.ports), host), c.expected);
    }
}

// Entries of another catalog are passed over, in the middle as at the start.
TEST(ConnectAttempts, SkipsUnusableEntries) {
    CHost host(Rudp::Absent);
    EXPECT_EQ(Walk(Table(4, {443}, {5, 0, 5, 0}), host), (Attempts{"tcp 1:443", "tcp 3:443"}));
    CHost none(Rudp::Absent);
    EXPECT_EQ(Walk(Table(2, {443}, {5, 5}), none), Attempts{});
}

// A connect that starts on the reliable-UDP step (the last success was over
// it): without the component it starts over TCP at entry 0; with one it
// builds its address from entry 0 first.
TEST(ConnectAttempts, ConnectOnTheReliableUdpStep) {
    CHost absent(Rudp::Absent);
    EXPECT_EQ(Walk(Table(2, {443}), absent, 1), (Attempts{"tcp 0:443", "tcp 1:443"}));
    CHost starts(Rudp::Starts);
    EXPECT_EQ(Walk(Table(2, {443}), starts, 1),
              (Attempts{"address 0:443", "udp", "tcp 1:443", "udp"}));
}

TEST(ConnectAttempts, NoConnectorEndsTheWalk) {
    CHost host(Rudp::Absent);
    host.connectorMade = false;
    EXPECT_EQ(Walk(Table(2, {443}), host), Attempts{});
}

// Every TCP switch asks the host first (speed order, connector disconnected).
TEST(ConnectAttempts, EveryTcpSwitchGoesThroughTheHost) {
    CHost host(Rudp::Absent);
    Walk(Table(2, {443, 8000}), host);
    // From before the first entry to each of the four, and past the last.
    EXPECT_EQ(host.switches, 5);
}

}  // namespace
