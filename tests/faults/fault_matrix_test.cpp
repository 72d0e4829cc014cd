// The fault matrix: each transport against dirserver in each fault mode, with
// a receive time-out limit of 1 and of 3. Every row states the one
// OnDirResult the lifecycle leads to and the time it may take, and after the
// release: no live component, an empty leak report from the registry and from
// every memory allocator the client's components held, no more threads or
// descriptors than before.
//
// Where the rows come from (one server in the list): an answer that is cut,
// refused by the checks or never arrives makes the client reconnect; the
// manager's reliable-UDP step is skipped (the library has no such component)
// and no other port or server is left: the fetch ends with -2. A receive time-out at the
// limit ends it with -5 instead. A packet over the framing limit is never
// delivered, so it ends like silence; one of exactly the limit is delivered
// and decoded. A version-4 answer has a 22-byte header, so the framing (26
// plus BodyLen) waits for bytes that never come: silence again. A refused target ends the connect
// at once (-2); through a proxy the proxy's refusal says the same. An answer
// with another MsgID answers nothing: it reconnects as a bad decode does.
// Every GetDirTree that returned 1 has exactly one OnDirResult before
// Uninitialize, and only a completed exchange confirms the server.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "dirclient/dir_info.h"
#include "dirinfo.h"
#include "dirinfo_exports.h"
#include "platform/wstring.h"
#include "proxy_settings.h"
#include "runtime/registry.h"
#include "tests/connection/loopback_endpoints.h"
#include "tests/fetch/fetch_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/closed_port.h"
#include "tests/support/peer_server.h"
#if !defined(_WIN32)
#include "tests/support/proxy_peers.h"
#endif

namespace fetchtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecvTimeoutMs = 500;
constexpr int kSectionTimeoutMs = 2000;
// What a row may take beyond its own time-outs (process start, proxies, 5 MiB).
constexpr int kSlackMs = 2000;

enum class Transport { Direct, Http, Socks5 };

const char* Name(Transport transport) {
    switch (transport) {
        case Transport::Direct:
            return "direct TCP";
        case Transport::Http:
            return "HTTP through tinyproxy";
        case Transport::Socks5:
            return "SOCKS5 through microsocks";
    }
    return "?";
}

struct Row {
    const char* fault;  // dirserver --fault; "refused" starts no server
    int expectedAtLimit1;
    int expectedAtLimit3;
    bool waitsForTimeout;  // the ending comes from the receive time-out
};

// clang-format off
const Row kRows[] = {
    {"refused",       -2, -2, false},
    {"silent",        -5, -2, true},
    {"close",         -2, -2, false},
    {"header",        -2, -2, false},
    {"half",          -2, -2, false},
    {"garbage",       -2, -2, false},
    {"oversize",      -5, -2, true},
    {"wrong-service", -2, -2, false},
    {"version4",      -5, -2, true},   // a 22-byte header: the framing waits for 4 more bytes
    {"error-code",    -2, -2, false},
    {"drip",          -5, -2, true},   // 63 KB at 100 bytes/s: the time-out comes first
    {"reset",         -2, -2, false},
    {"limit",          0,  0, false},
    {"limit+1",       -5, -2, true},
    {"msgid",         -2, -2, false},  // not an answer: reconnects as after a bad decode
};
// clang-format on

class FaultMatrixTest : public FetchTest {
protected:
    // proxyPort: the running proxy's port on 127.0.0.1 (Http, Socks5).
    void RunMatrix(Transport transport, uint16_t proxyPort = 0) {
        m_proxyPort = proxyPort;
        // A first fetch makes what the process makes once (the log library,
        // the poller, parked workers) before anything is counted.
        RunRow(transport, kRows[2], 3, false);
        QorvaTest::PumpFor(200);
        const int threads = QorvaTest::ThreadCount();
        const int descriptors = QorvaTest::DescriptorCount();
        for (const Row& row : kRows) {
            for (int limit : {1, 3}) {
                RunRow(transport, row, limit, true);
                EXPECT_TRUE(QorvaTest::PumpUntil(
                    [&] {
                        return QorvaTest::ThreadCount() <= threads &&
                               QorvaTest::DescriptorCount() <= descriptors;
                    },
                    5000))
                    << Name(transport) << ", " << row.fault << ", limit " << limit << ": "
                    << QorvaTest::ThreadCount() << " threads (" << threads << " before), "
                    << QorvaTest::DescriptorCount() << " descriptors (" << descriptors
                    << " before)";
            }
        }
    }

    // The settings of every row: short time-outs, the row's limit.
    static Settings RowSettings(int limit) {
        Settings settings;
        settings.recvTimeoutMs = kRecvTimeoutMs;
        settings.timeoutLimit = limit;
        settings.sectionTimeoutMs = kSectionTimeoutMs;
        settings.totalTimeoutMs = 4 * kSectionTimeoutMs;
        return settings;
    }

    // A client through `transport` (the proxy on m_proxyPort), initialised;
    // what it hears is counted against its GetDirTree calls from here on.
    IDirInfo* NewClientThrough(Transport transport) {
        int initialized = 0;
        IDirInfo* client = nullptr;
        if (transport == Transport::Direct) {
            client = NewClient(&initialized);
        } else {
            const ProxySettings proxy = LoopbackProxy(
                transport == Transport::Http ? kProxyTypeHttp : kProxyTypeSocks5, m_proxyPort);
            client = NewClient(&initialized, &proxy);
        }
        EXPECT_EQ(initialized, 1);
        if (client && initialized != 1)
            Release(&client);
        return client;
    }

    void RunRow(Transport transport, const Row& row, int limit, bool check) {
        SCOPED_TRACE(std::string(Name(transport)) + ", fault " + row.fault + ", limit " +
                     std::to_string(limit));
        const bool refused = std::string(row.fault) == "refused";
        // Held through the row: a port found by bind-then-close could meanwhile
        // be taken by another process's listener, which would then answer.
        std::optional<QorvaTest::ClosedLoopbackPort> closedPort;
        if (refused) {
            closedPort.emplace();
            m_port = closedPort->Port();
            ASSERT_NE(m_port, 0);
        } else {
            ASSERT_TRUE(StartServer({"--fault", row.fault}));
        }
        WriteConfig(RowSettings(limit), m_port);
        m_sink.results.clear();
        // Each allocator writes its leak report into the library's log when it ends.
        const size_t logStart = QorvaTest::ReadFileText(s_logFile).size();

        IDirInfo* client = NewClientThrough(transport);
        ASSERT_NE(client, nullptr);
        const Clock::time_point start = Clock::now();
        Ask(client);
        // Every connect is cut by the section time-out (through an HTTP proxy
        // a refused target takes several tunnel attempts, about 3 s), and a
        // request sent waits at most the receive time-out.
        const int boundMs =
            (row.waitsForTimeout ? kRecvTimeoutMs : 0) + kSectionTimeoutMs + kSlackMs;
        const bool ended = WaitForResults(1, boundMs + kSlackMs);
        const int elapsedMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        QorvaTest::PumpFor(100);  // nothing more may follow
        if (check) {
            ASSERT_TRUE(ended);
            const int expected = limit == 1 ? row.expectedAtLimit1 : row.expectedAtLimit3;
            EXPECT_EQ(m_sink.results, std::vector<int>{expected});
            EXPECT_LE(elapsedMs, boundMs);
            if (row.waitsForTimeout) {
                EXPECT_GE(elapsedMs, kRecvTimeoutMs - 50);
            }
            EXPECT_EQ(CountNodes(client), expected == 0 ? kExampleNodes : 0);
            // Only a completed exchange confirms the server.
            const std::string ini = QorvaTest::ReadFileText(ConfigDir() + "/dirserverdynamic.ini");
            EXPECT_EQ(ini.find("LastSucceed=1") != std::string::npos, expected == 0) << ini;
        }
        // Every GetDirTree that returned 1 had exactly one OnDirResult.
        Detach(client);
        Release(&client);  // checks that every component of the client is gone
        if (check) {
            ExpectNoLeakReport(logStart);
        }
        if (!refused) {
            EXPECT_EQ(m_server.Stop(), 0);
        }
    }

    // The registry's report of live components writes nothing, and no
    // allocator reported outstanding blocks since logStart.
    void ExpectNoLeakReport(size_t logStart) {
        {
            QorvaTest::DebugCapture capture;
            Qorva::ReportLeaks();
            EXPECT_EQ(capture.Text(), "");
        }
        const std::string log = QorvaTest::ReadFileText(s_logFile);
        const std::string rowLog = log.size() > logStart ? log.substr(logStart) : "";
        EXPECT_EQ(rowLog.find("Detect memory leak"), std::string::npos) << rowLog;
    }

    // Two servers, the first dead (refusing, or closing every connection),
    // the second good: at either limit the failover reaches the second.
    void RunFailover(Transport transport, uint16_t proxyPort = 0) {
        m_proxyPort = proxyPort;
        for (const char* dead : {"refused", "close"}) {
            for (int limit : {1, 3}) RunFailoverRow(transport, dead, limit);
        }
    }

    void RunFailoverRow(Transport transport, const std::string& dead, int limit) {
        SCOPED_TRACE(std::string(Name(transport)) + ", two servers, the first " + dead +
                     ", limit " + std::to_string(limit));
        const ConnectionTest::CReservedPorts ports(1);
        ASSERT_TRUE(ports.Ready());
        const std::string port = std::to_string(ports[0]);
        std::optional<ConnectionTest::CLoopbackEndpoint> refusing;
        QorvaTest::ChildProcess first;
        std::string line;
        if (dead == "refused") {
            refusing.emplace(ConnectionTest::Endpoint::Refusing, "127.0.0.2", ports[0]);
            ASSERT_TRUE(refusing->Ready());
        } else {
            ASSERT_TRUE(
                first.Start({QORVA_DIRSERVER_PATH, "--tree", QORVA_SOURCE_DIR "/examples/tree.json",
                             "--bind", "127.0.0.2", "--port", port, "--fault", dead},
                            m_scratch.File("first.log")));
            ASSERT_TRUE(first.ReadLine(&line));
        }
        ASSERT_TRUE(StartServer({"--bind", "127.0.0.3", "--port", port}));
        // The log may still hold the last row's lines: where a stopped
        // server's file is still open (Wine), it cannot be removed.
        const int requestsBefore = ServerRequests();
        WriteConfig(RowSettings(limit), ports[0]);
        ASSERT_TRUE(QorvaTest::WriteFileText(
            ConfigDir() + "/dirserver.xml",
            ConnectionTest::ServerListXml({"127.0.0.2", "127.0.0.3"}, ports.Ports(),
                                          " SectionTimeOut=\"" + std::to_string(kSectionTimeoutMs) +
                                              "\" TotalTimeOut=\"" +
                                              std::to_string(4 * kSectionTimeoutMs) + "\"")));
        // The dead server remembered: it is tried first.
        ASSERT_TRUE(QorvaTest::WriteFileText(ConfigDir() + "/dirserverdynamic.ini",
                                             "[DirServer]\nLastSucceed=1\nsuccessfulserverid=1\n"
                                             "successfulport=" +
                                                 port + "\nsuccessfultype=0\n"));
        m_sink.results.clear();
        const size_t logStart = QorvaTest::ReadFileText(s_logFile).size();

        IDirInfo* client = NewClientThrough(transport);
        ASSERT_NE(client, nullptr);
        const Clock::time_point start = Clock::now();
        Ask(client);
        // The first server may take a section time-out (a refused target
        // through an HTTP proxy), the second answers at once.
        const int boundMs = kSectionTimeoutMs + 2 * kSlackMs;
        const bool ended = WaitForResults(1, boundMs + kSlackMs);
        const int elapsedMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        QorvaTest::PumpFor(100);  // nothing more may follow
        ASSERT_TRUE(ended);
        EXPECT_EQ(m_sink.results, std::vector<int>{0});
        EXPECT_LE(elapsedMs, boundMs);
        EXPECT_EQ(CountNodes(client), kExampleNodes);
        const std::string trace = QvToUtf8Lossy(client->GetServerTrace());
        Detach(client);
        Release(&client);
        ExpectNoLeakReport(logStart);
        EXPECT_EQ(ServerRequests() - requestsBefore, 1) << trace;
        const std::string ini = QorvaTest::ReadFileText(ConfigDir() + "/dirserverdynamic.ini");
        EXPECT_NE(ini.find("successfulserverid=2"), std::string::npos) << ini;
        EXPECT_EQ(m_server.Stop(), 0);
        if (first.Pid() > 0) {
            EXPECT_EQ(first.Stop(), 0);
        }
    }

    static constexpr int kExampleNodes = 248;  // examples/tree.json
    uint16_t m_proxyPort = 0;
};

TEST_F(FaultMatrixTest, DirectTcp) {
    RunMatrix(Transport::Direct);
}

TEST_F(FaultMatrixTest, FailoverDirectTcp) {
    RunFailover(Transport::Direct);
}

// Linux only: tinyproxy and microsocks are Linux programs.
#if !defined(_WIN32)
TEST_F(FaultMatrixTest, FailoverHttpThroughTinyproxy) {
    QorvaTest::PeerServer proxy;
    ASSERT_TRUE(QorvaTest::StartTinyproxy(&proxy)) << proxy.Stderr();
    RunFailover(Transport::Http, proxy.Port());
}

TEST_F(FaultMatrixTest, FailoverSocks5ThroughMicrosocks) {
    QorvaTest::PeerServer proxy;
    ASSERT_TRUE(proxy.Start([](uint16_t port) { return QorvaTest::MicrosocksCommand(port); }))
        << proxy.Stderr();
    RunFailover(Transport::Socks5, proxy.Port());
}

TEST_F(FaultMatrixTest, HttpThroughTinyproxy) {
    QorvaTest::PeerServer proxy;
    ASSERT_TRUE(QorvaTest::StartTinyproxy(&proxy)) << proxy.Stderr();
    RunMatrix(Transport::Http, proxy.Port());
}

TEST_F(FaultMatrixTest, Socks5ThroughMicrosocks) {
    QorvaTest::PeerServer proxy;
    ASSERT_TRUE(proxy.Start([](uint16_t port) { return QorvaTest::MicrosocksCommand(port); }))
        << proxy.Stderr();
    RunMatrix(Transport::Socks5, proxy.Port());
}
#endif

}  // namespace
}  // namespace fetchtest
