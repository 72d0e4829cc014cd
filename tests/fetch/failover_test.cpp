// The whole fetch against a server list of several servers on loopback
// addresses (127.0.0.2, 127.0.0.3 ...), without a reliable-UDP component: a
// dead first server (refusing, hanging until the section time-out, closing,
// silent until the receive time-out) is passed over, port by port, and the
// tree comes from the server that answers, which is remembered.
//
// The client shuffles its list and puts the remembered server first, so each
// test remembers the dead server to make it the first one tried; a server
// given by name ("localhost") comes next, the dotted ones after it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dirinfo_exports.h"
#include "platform/wstring.h"
#include "tests/connection/loopback_endpoints.h"
#include "tests/fetch/fetch_fixture.h"
#include "tests/support/peer_server.h"
#include "tests/support/trace_pattern.h"

namespace fetchtest {
namespace {

using ConnectionTest::CLoopbackEndpoint;
using ConnectionTest::CReservedPorts;
using ConnectionTest::Endpoint;
using QorvaTest::MatchesTrace;

// What the first server does, and the trace fragment of its attempt.
struct Dead {
    const char* name;  // "refused", "hanging" or a dirserver --fault mode
    const char* fragment;
};

const Dead kRefused = {"refused", "E:#,T:#;"};
const Dead kHanging = {"hanging", "E:CURRENT TIME OUT,T:#;"};

class FailoverTest : public FetchTest {
protected:
    // The settings files, then the server list of `hosts` on `ports`, with
    // server `rememberedId` remembered on the first port.
    void WriteServers(const Settings& settings, const std::vector<std::string>& hosts,
                      const std::vector<uint16_t>& ports, int rememberedId) {
        WriteConfig(settings, ports[0]);
        const std::string timeouts =
            " SectionTimeOut=\"" + std::to_string(settings.sectionTimeoutMs) +
            "\" TotalTimeOut=\"" + std::to_string(settings.totalTimeoutMs) + "\"";
        ASSERT_TRUE(QorvaTest::WriteFileText(
            ConfigDir() + "/dirserver.xml", ConnectionTest::ServerListXml(hosts, ports, timeouts)));
        ASSERT_TRUE(QorvaTest::WriteFileText(
            ConfigDir() + "/dirserverdynamic.ini",
            "[DirServer]\nLastSucceed=1\nsuccessfulserverid=" + std::to_string(rememberedId) +
                "\nsuccessfulport=" + std::to_string(ports[0]) + "\nsuccessfultype=0\n"));
    }

    // The dead server `dead` on address:port: a held socket, or dirserver
    // started with --fault (in m_first).
    bool StartDead(const Dead& dead, const std::string& address, uint16_t port) {
        const std::string name = dead.name;
        if (name == "refused" || name == "hanging") {
            m_endpoints.push_back(std::make_unique<CLoopbackEndpoint>(
                name == "refused" ? Endpoint::Refusing : Endpoint::Hanging, address, port));
            return m_endpoints.back()->Ready();
        }
        std::string line;
        return m_first.Start(
                   {QORVA_DIRSERVER_PATH, "--tree", QORVA_SOURCE_DIR "/examples/tree.json",
                    "--bind", address, "--port", std::to_string(port), "--fault", name},
                   m_scratch.File("first.log")) &&
               m_first.ReadLine(&line) && QorvaTest::ListeningPort(line) == port;
    }
    bool Refuse(const std::string& address, uint16_t port) {
        return StartDead(kRefused, address, port);
    }

    // The good server: dirserver on address:port.
    bool StartGood(const std::string& address, uint16_t port) {
        return StartServer({"--bind", address, "--port", std::to_string(port)}) && m_port == port;
    }

    // One fetch with a new client: its one result, the trace, the nodes.
    struct Outcome {
        std::vector<int> results;
        std::string trace;
        int nodes = 0;
        int elapsedMs = 0;
    };
    Outcome Fetch(int limitMs) {
        Outcome outcome;
        m_sink.results.clear();
        IDirInfo* client = NewClient();
        if (!client)
            return outcome;
        const auto start = std::chrono::steady_clock::now();
        client->GetDirTree();
        WaitForResults(1, limitMs);
        outcome.elapsedMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
        QorvaTest::PumpFor(200);  // nothing more may follow
        outcome.results = m_sink.results;
        outcome.trace = QvToUtf8Lossy(client->GetServerTrace());
        outcome.nodes = CountNodes(client);
        client->Uninitialize();
        Release(&client);
        return outcome;
    }

    std::string Ini() { return QorvaTest::ReadFileText(ConfigDir() + "/dirserverdynamic.ini"); }

    void TearDown() override {
        if (m_first.Pid() > 0) {
            EXPECT_EQ(m_first.Stop(), 0);
        }
        m_endpoints.clear();
        FetchTest::TearDown();
    }

    QorvaTest::ChildProcess m_first;
    std::vector<std::unique_ptr<CLoopbackEndpoint>> m_endpoints;
};

// Two servers on one port: whatever is wrong with the first, the second
// answers. A silent first server is left after the receive time-out, which
// takes a limit above 1; at a limit of 1 that time-out ends the fetch.
TEST_F(FailoverTest, TheSecondServerAnswersWhenTheFirstIsDead) {
    struct Row {
        Dead dead;
        int limit;
        int expected;
    };
    const Row rows[] = {
        {kRefused, 1, 0},
        {kHanging, 1, 0},
        {{"close", "T:#;"}, 1, 0},
        {{"reset", "T:#;"}, 1, 0},
        {{"garbage", "T:#;"}, 1, 0},
        {{"silent", "T:#;"}, 3, 0},
        {{"silent", "T:#"}, 1, -5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.dead.name) + ", limit " + std::to_string(row.limit));
        const CReservedPorts ports(1);
        ASSERT_TRUE(ports.Ready());
        ASSERT_TRUE(StartDead(row.dead, "127.0.0.2", ports[0]));
        ASSERT_TRUE(StartGood("127.0.0.3", ports[0]));
        // The log may still hold the last row's lines: where a stopped
        // server's file is still open (Wine), it cannot be removed.
        const int requestsBefore = ServerRequests();
        Settings settings;
        settings.recvTimeoutMs = 500;
        settings.timeoutLimit = row.limit;
        settings.sectionTimeoutMs = 1000;
        WriteServers(settings, {"127.0.0.2", "127.0.0.3"}, ports.Ports(), 1);
        const Outcome outcome = Fetch(10000);
        EXPECT_EQ(outcome.results, std::vector<int>{row.expected});
        const std::string p = std::to_string(ports[0]);
        std::string trace = "127.0.0.2:" + p + "," + row.dead.fragment;
        if (row.expected == 0) {
            trace += "127.0.0.3:" + p + ",T:#";
            EXPECT_EQ(outcome.nodes, kExampleNodes);
            EXPECT_EQ(ServerRequests() - requestsBefore, 1);
            const std::string ini = Ini();
            EXPECT_NE(ini.find("successfulserverid=2"), std::string::npos) << ini;
            EXPECT_NE(ini.find("successfulport=" + p), std::string::npos) << ini;
        }
        EXPECT_TRUE(MatchesTrace(outcome.trace, trace)) << outcome.trace;
        // A section time-out and a receive time-out at most, and the slack of the checks.
        EXPECT_LT(outcome.elapsedMs, 1000 + 1000 + 500 + 2000);
        if (m_first.Pid() > 0) {
            EXPECT_EQ(m_first.Stop(), 0);
        }
        EXPECT_EQ(m_server.Stop(), 0);
        m_endpoints.clear();
    }
}

// Every port of a server is tried before the next server: with two servers
// on two ports, the first refusing on both and the second answering only on
// its second port, the attempts run s1:p1, s1:p2, s2:p1, s2:p2.
TEST_F(FailoverTest, EveryPortOfAServerBeforeTheNextServer) {
    const CReservedPorts ports(2);
    ASSERT_TRUE(ports.Ready());
    ASSERT_TRUE(Refuse("127.0.0.2", ports[0]));
    ASSERT_TRUE(Refuse("127.0.0.2", ports[1]));
    ASSERT_TRUE(Refuse("127.0.0.3", ports[0]));
    ASSERT_TRUE(StartGood("127.0.0.3", ports[1]));
    WriteServers(Settings{}, {"127.0.0.2", "127.0.0.3"}, ports.Ports(), 1);
    const Outcome outcome = Fetch(10000);
    EXPECT_EQ(outcome.results, std::vector<int>{0});
    EXPECT_EQ(outcome.nodes, kExampleNodes);
    const std::string a = std::to_string(ports[0]), b = std::to_string(ports[1]);
    EXPECT_TRUE(MatchesTrace(outcome.trace, "127.0.0.2:" + a + ",E:#,T:#;127.0.0.2:" + b +
                                                ",E:#,T:#;127.0.0.3:" + a +
                                                ",E:#,T:#;127.0.0.3:" + b + ",T:#"))
        << outcome.trace;
    const std::string ini = Ini();
    EXPECT_NE(ini.find("successfulserverid=2"), std::string::npos) << ini;
    EXPECT_NE(ini.find("successfulport=" + b), std::string::npos) << ini;
    EXPECT_NE(ini.find("LastSucceed=1"), std::string::npos) << ini;
}

// Three servers: the remembered one refuses, the named one (localhost,
// 127.0.0.1) closes every connection, the third answers. The next start
// goes to the third one first.
TEST_F(FailoverTest, ThreeServersAndTheAnsweringOneFirstNextTime) {
    const CReservedPorts ports(1);  // refusing on 127.0.0.1 while reserved
    ASSERT_TRUE(ports.Ready());
    const uint16_t port = ports[0];
    ASSERT_TRUE(Refuse("127.0.0.2", port));
    ASSERT_TRUE(StartGood("127.0.0.3", port));
    Settings settings;
    settings.timeoutLimit = 3;
    WriteServers(settings, {"127.0.0.2", "localhost", "127.0.0.3"}, ports.Ports(), 1);
    Outcome outcome = Fetch(10000);
    EXPECT_EQ(outcome.results, std::vector<int>{0});
    EXPECT_EQ(outcome.nodes, kExampleNodes);
    const std::string p = std::to_string(port);
    EXPECT_TRUE(MatchesTrace(outcome.trace, "127.0.0.2:" + p + ",E:#,T:#;localhost:" + p +
                                                ",E:#,T:#;127.0.0.3:" + p + ",T:#"))
        << outcome.trace;
    const std::string ini = Ini();
    EXPECT_NE(ini.find("successfulserverid=3"), std::string::npos) << ini;

    outcome = Fetch(10000);
    EXPECT_EQ(outcome.results, std::vector<int>{0});
    EXPECT_TRUE(MatchesTrace(outcome.trace, "127.0.0.3:" + p + ",T:#")) << outcome.trace;
    EXPECT_EQ(ServerRequests(), 2);
}

// Every server dead: -2 once every server and port was tried, as with one.
TEST_F(FailoverTest, EveryServerDeadEndsWithConnectFailure) {
    const CReservedPorts ports(2);
    ASSERT_TRUE(ports.Ready());
    std::string expected;
    for (const char* host : {"127.0.0.2", "127.0.0.3"}) {
        for (uint16_t port : ports.Ports()) {
            ASSERT_TRUE(Refuse(host, port));
            expected += std::string(host) + ":" + std::to_string(port) + ",E:#,T:#;";
        }
    }
    WriteServers(Settings{}, {"127.0.0.2", "127.0.0.3"}, ports.Ports(), 1);
    const Outcome outcome = Fetch(10000);
    EXPECT_EQ(outcome.results, std::vector<int>{-2});
    EXPECT_EQ(outcome.nodes, 0);
    EXPECT_TRUE(MatchesTrace(outcome.trace, expected)) << outcome.trace;
    EXPECT_LT(outcome.elapsedMs, 3000);
    const std::string ini = Ini();
    EXPECT_NE(ini.find("successfulserverid=0"), std::string::npos) << ini;
}

// A fetch that failed leaves nothing in the way of the next one: once the
// server is up, a new GetDirTree of the same client connects to it (the
// skipped reliable-UDP step is not taken up again by the next connect).
TEST_F(FailoverTest, AFetchAfterAFailedOneConnectsAgain) {
    const CReservedPorts ports(1);
    ASSERT_TRUE(ports.Ready());
    ASSERT_TRUE(Refuse("127.0.0.2", ports[0]));
    WriteServers(Settings{}, {"127.0.0.2"}, ports.Ports(), 1);
    IDirInfo* client = NewClient();
    ASSERT_NE(client, nullptr);
    client->GetDirTree();
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_EQ(m_sink.results, std::vector<int>{-2});
    m_endpoints.clear();
    ASSERT_TRUE(StartGood("127.0.0.2", ports[0]));
    client->GetDirTree();
    ASSERT_TRUE(WaitForResults(2));
    QorvaTest::PumpFor(200);
    EXPECT_EQ(m_sink.results, (std::vector<int>{-2, 0}));
    EXPECT_EQ(CountNodes(client), kExampleNodes);
    const std::string p = std::to_string(ports[0]);
    const std::string trace = QvToUtf8Lossy(client->GetServerTrace());
    EXPECT_TRUE(MatchesTrace(trace, "127.0.0.2:" + p + ",E:#,T:#;127.0.0.2:" + p + ",T:#"))
        << trace;
    client->Uninitialize();
    Release(&client);
    EXPECT_EQ(ServerRequests(), 1);
}

// The receive time-out limit counts per fetch: a fetch that failed at the
// limit leaves the next fetch of the same client the whole limit. One server
// on three silent ports: each fetch is sent once to each port and fails with
// -5 at the third time-out.
TEST_F(FailoverTest, EachFetchOfAClientHasTheWholeTimeOutLimit) {
    std::vector<std::unique_ptr<QorvaTest::ChildProcess>> silent;
    std::vector<uint16_t> ports;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<QorvaTest::ChildProcess>());
        std::string line;
        ASSERT_TRUE(
            silent.back()->Start({QORVA_DIRSERVER_PATH, "--tree",
                                  QORVA_SOURCE_DIR "/examples/tree.json", "--fault", "silent"},
                                 m_scratch.File("silent" + std::to_string(i) + ".log")));
        ASSERT_TRUE(silent.back()->ReadLine(&line));
        ports.push_back(static_cast<uint16_t>(QorvaTest::ListeningPort(line)));
        ASSERT_GT(ports.back(), 0) << line;
    }
    const auto requests = [&] {
        size_t count = 0;
        for (int i = 0; i < 3; ++i)
            count += QorvaTest::CountOf(
                QorvaTest::ReadFileText(m_scratch.File("silent" + std::to_string(i) + ".log")),
                "MsgID 6001");
        return static_cast<int>(count);
    };
    Settings settings;
    settings.recvTimeoutMs = 300;
    settings.timeoutLimit = 3;
    WriteServers(settings, {"127.0.0.1"}, ports, 1);
    IDirInfo* client = NewClient();
    ASSERT_NE(client, nullptr);
    for (int fetch = 1; fetch <= 2; ++fetch) {
        SCOPED_TRACE("fetch " + std::to_string(fetch));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Ask(client), 1);
        ASSERT_TRUE(WaitForResults(static_cast<size_t>(fetch), 10000));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(m_sink.results.back(), -5);
        EXPECT_EQ(requests(), 3 * fetch);
        EXPECT_GE(elapsed, std::chrono::milliseconds(3 * settings.recvTimeoutMs));
    }
    Detach(client);
    Release(&client);
    for (auto& server : silent) EXPECT_EQ(server->Stop(), 0);
}

}  // namespace
}  // namespace fetchtest
