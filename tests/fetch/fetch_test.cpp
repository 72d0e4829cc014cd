// The whole fetch against dirserver: a good answer, every fault mode, two
// requests before the connection is up, a limit of one time-out, hosts that
// detach or release inside callbacks or while a connect, a lookup or a
// receive is in flight, missing and undecipherable settings. Each ends as the
// client's lifecycle says, within its time-outs, and leaves no component.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "dirclient/dir_info.h"
#include "dirinfo_exports.h"
#include "tests/fetch/fetch_fixture.h"

namespace fetchtest {
namespace {

using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

int ConnState(IDirInfo* client) {
    return static_cast<Qorva::CDirInfo*>(client)->GetConnState();
}

TEST_F(FetchTest, FetchesTheExampleTreeAndConfirmsTheAddress) {
    ASSERT_TRUE(StartServer({"--ispcode", "2"}));
    WriteConfig(Settings{}, m_port);
    int initialized = 0;
    IDirInfo* client = NewClient(&initialized);
    EXPECT_EQ(initialized, 1);
    EXPECT_EQ(Ask(client), 1);
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_EQ(m_sink.results, std::vector<int>{0});
    EXPECT_EQ(m_sink.ispCodes, std::vector<int>{2});
    EXPECT_EQ(CountNodes(client), kExampleNodes);
    EXPECT_EQ(CountNodes(client), 0);  // reading to the end empties the tree
    EXPECT_EQ(ConnState(client), 0);
    // The manager remembered the server, and the completed exchange confirmed it.
    const std::string ini = QorvaTest::ReadFileText(ConfigDir() + "/dirserverdynamic.ini");
    EXPECT_NE(ini.find("LastSucceed=1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("successfulserverid=1"), std::string::npos) << ini;
    // The same client fetches again over a fresh connection.
    Ask(client);
    ASSERT_TRUE(WaitForResults(2));
    EXPECT_EQ(m_sink.results, (std::vector<int>{0, 0}));
    EXPECT_EQ(CountNodes(client), kExampleNodes);
    Detach(client);
    Release(&client);
    EXPECT_EQ(ServerRequests(), 2);
}

TEST_F(FetchTest, EveryFaultModeEndsAsTheLifecycleSays) {
    struct Case {
        const char* mode;
        int limit;     // max_count_timeout
        int expected;  // the one OnDirResult
    };
    // Undecodable, rejected or cut answers and receive time-outs below the
    // limit reconnect to the next attempt, which after a TCP connection is
    // reliable UDP: without that component the fetch ends with -2. At the
    // limit a time-out ends it with -5.
    const Case cases[] = {
        {"close", 3, -2},    {"half", 3, -2},       {"garbage", 3, -2}, {"wrong-service", 3, -2},
        {"version4", 3, -2}, {"error-code", 3, -2}, {"silent", 3, -2},  {"oversize", 3, -2},
        {"silent", 1, -5},   {"oversize", 1, -5},   {"msgid", 3, -2},   {"msgid", 1, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ", limit " + std::to_string(c.limit));
        ASSERT_TRUE(StartServer({"--fault", c.mode}));
        Settings settings;
        settings.recvTimeoutMs = 400;
        settings.timeoutLimit = c.limit;
        WriteConfig(settings, m_port);
        m_sink.results.clear();
        IDirInfo* client = NewClient();
        const Clock::time_point start = Clock::now();
        Ask(client);
        ASSERT_TRUE(WaitForResults(1, 20000));
        EXPECT_EQ(m_sink.results, std::vector<int>{c.expected});
        // Within the receive time-out and one section time-out of the retry.
        EXPECT_LT(ElapsedMs(start), settings.recvTimeoutMs + settings.sectionTimeoutMs + 2000);
        QorvaTest::PumpFor(300);
        EXPECT_EQ(m_sink.results.size(), 1u) << "a second outcome";
        EXPECT_EQ(CountNodes(client), 0);
        EXPECT_GE(ServerRequests(), 1);
        // No exchange completed: the server is not confirmed as good.
        const std::string ini = QorvaTest::ReadFileText(ConfigDir() + "/dirserverdynamic.ini");
        EXPECT_EQ(ini.find("LastSucceed=1"), std::string::npos) << ini;
        Detach(client);
        Release(&client);
        EXPECT_EQ(m_server.Stop(), 0);
    }
}

TEST_F(FetchTest, TwoRequestsBeforeTheConnectionGetTwoAnswers) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    IDirInfo* client = NewClient();
    Ask(client);
    Ask(client);
    EXPECT_EQ(static_cast<Qorva::CDirInfo*>(client)->PendingRequests(), 2u);
    ASSERT_TRUE(WaitForResults(2));
    QorvaTest::PumpFor(300);
    EXPECT_EQ(m_sink.results, (std::vector<int>{0, 0}));
    EXPECT_EQ(static_cast<Qorva::CDirInfo*>(client)->PendingRequests(), 0u);
    EXPECT_EQ(CountNodes(client), kExampleNodes);  // the second answer adds no duplicates
    // Both were sent after the connect, and the one left was sent again after
    // the first answer.
    EXPECT_GE(ServerRequests(), 2);
    Detach(client);
    Release(&client);
}

TEST_F(FetchTest, OneTimeOutAtALimitOfOneEndsTheFetch) {
    ASSERT_TRUE(StartServer({"--fault", "silent"}));
    Settings settings;
    settings.recvTimeoutMs = 300;
    settings.timeoutLimit = 1;
    WriteConfig(settings, m_port);
    IDirInfo* client = NewClient();
    const Clock::time_point start = Clock::now();
    Ask(client);
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultReceiveTimeout});
    EXPECT_GE(ElapsedMs(start), 300);
    EXPECT_EQ(ConnState(client), 0);
    // The failed exchange clears the remembered server.
    const std::string ini = QorvaTest::ReadFileText(ConfigDir() + "/dirserverdynamic.ini");
    EXPECT_NE(ini.find("successfulserverid=0"), std::string::npos) << ini;
    Detach(client);
    Release(&client);
}

TEST_F(FetchTest, UninitializeInsideOnDirResult) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    IDirInfo* client = NewClient();
    m_sink.onResult = [&](int) { client->Uninitialize(); };
    client->GetDirTree();
    client->GetDirTree();  // a second request is still queued when the host detaches
    ASSERT_TRUE(WaitForResults(1));
    QorvaTest::PumpFor(400);
    EXPECT_EQ(m_sink.results, std::vector<int>{0});
    EXPECT_EQ(ConnState(client), 0);
    EXPECT_EQ(CountNodes(client), kExampleNodes);  // the tree stays
    const std::string ini = QorvaTest::ReadFileText(ConfigDir() + "/dirserverdynamic.ini");
    EXPECT_NE(ini.find("LastSucceed=1"), std::string::npos) << ini;
    Release(&client);
}

TEST_F(FetchTest, ReleaseWhileAConnectOrALookupIsInFlight) {
    struct Case {
        const char* host;  // a name goes through the host lookup first
        bool uninitializeFirst;
    };
    const Case cases[] = {
        {"127.0.0.1", true}, {"127.0.0.1", false}, {"localhost", true}, {"localhost", false}};
    ASSERT_TRUE(StartServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.uninitializeFirst ? ", Uninitialize" : ""));
        Settings settings;
        settings.host = c.host;
        WriteConfig(settings, m_port);
        m_sink.results.clear();
        IDirInfo* client = NewClient();
        client->GetDirTree();
        EXPECT_EQ(ConnState(client), 1);  // connecting: nothing pumped yet
        if (c.uninitializeFirst)
            client->Uninitialize();
        Release(&client);
        QorvaTest::PumpFor(300);
        EXPECT_TRUE(m_sink.results.empty());
    }
}

TEST_F(FetchTest, ReleaseWhileAReceiveIsInFlight) {
    for (bool uninitializeFirst : {true, false}) {
        SCOPED_TRACE(uninitializeFirst ? "Uninitialize, then release" : "release");
        ASSERT_TRUE(StartServer({"--fault", "silent"}));
        Settings settings;
        settings.recvTimeoutMs = 10000;
        WriteConfig(settings, m_port);
        m_sink.results.clear();
        IDirInfo* client = NewClient();
        client->GetDirTree();
        ASSERT_TRUE(QorvaTest::PumpUntil([&] { return ConnState(client) == 4; }));
        // The request has reached the server, which keeps silent.
        ASSERT_TRUE(QorvaTest::WaitForFileText(m_scratch.File("dirserver.log"), "MsgID 6001"));
        if (uninitializeFirst)
            client->Uninitialize();
        Release(&client);
        QorvaTest::PumpFor(300);
        EXPECT_TRUE(m_sink.results.empty());
        EXPECT_EQ(m_server.Stop(), 0);
    }
}

TEST_F(FetchTest, AMissingServerListFailsInitializeWithMinusOne) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    ASSERT_EQ(unlink((ConfigDir() + "/dirserver.xml").c_str()), 0);
    int initialized = 1;
    IDirInfo* client = NewClient(&initialized);
    EXPECT_EQ(initialized, 0);
    EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultServerListError});
    // Asked anyway, the fetch fails at once: no server to connect to.
    Ask(client);
    ASSERT_TRUE(WaitForResults(2, 5000));
    EXPECT_EQ(m_sink.results[1], kDirResultConnectFailed);
    EXPECT_EQ(ServerRequests(), 0);
    Detach(client);
    Release(&client);
}

TEST_F(FetchTest, SettingsThatAreMissingOrDoNotDecipher) {
    ASSERT_TRUE(StartServer());
    for (bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "not enciphered with the key");
        WriteConfig(Settings{}, m_port);
        for (const char* name : {"commonconfig.cfg", "dirsystemconfig.cfg"}) {
            const std::string path = ConfigDir() + "/" + name;
            if (missing) {
                ASSERT_EQ(unlink(path.c_str()), 0);
            } else {
                ASSERT_TRUE(QorvaTest::WriteFileText(path, std::string(64, '\x5A')));
            }
        }
        m_sink.results.clear();
        int initialized = 0;
        IDirInfo* client = NewClient(&initialized);
        auto* dirInfo = static_cast<Qorva::CDirInfo*>(client);
        // The server list is read; the settings take the defaults their reads pass.
        EXPECT_EQ(initialized, 1);
        EXPECT_EQ(dirInfo->ServiceID(), 0u);
        EXPECT_EQ(dirInfo->RecvTimeout(), 0u);
        EXPECT_EQ(dirInfo->TimeoutLimit(), 0);
        Ask(client);
        // A zero receive time-out at a limit of zero: the first time-out ends the
        // fetch, unless the answer is quicker.
        ASSERT_TRUE(WaitForResults(1, 10000));
        EXPECT_TRUE(m_sink.results[0] == kDirResultReceiveTimeout ||
                    m_sink.results[0] == kDirResultOk)
            << m_sink.results[0];
        QorvaTest::PumpFor(200);
        EXPECT_EQ(m_sink.results.size(), 1u);
        Detach(client);
        Release(&client);
    }
}

// Only 0 fetches from the network; any other ReadDirNodeFromFile ends every
// fetch at once with -2 (2 once left the host waiting for ever).
TEST_F(FetchTest, ReadingNodesFromAFileFailsEveryFetch) {
    ASSERT_TRUE(StartServer());
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Settings settings;
        settings.readFromFile = mode;
        WriteConfig(settings, m_port);
        m_sink.results.clear();
        IDirInfo* client = NewClient();
        EXPECT_EQ(Ask(client), 1);
        EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultConnectFailed});
        Detach(client);
        Release(&client);
    }
    EXPECT_EQ(ServerRequests(), 0);
}

TEST_F(FetchTest, RepeatedFetchesHoldNoMoreThreadsOrDescriptors) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    int threads = 0;
    int descriptors = 0;
    for (int i = 0; i < 12; ++i) {
        IDirInfo* client = NewClient();
        Ask(client);
        ASSERT_TRUE(WaitForResults(static_cast<size_t>(i) + 1));
        EXPECT_EQ(m_sink.results.back(), 0);
        EXPECT_EQ(CountNodes(client), kExampleNodes);
        Detach(client);
        Release(&client);
        if (i == 1) {
            threads = QorvaTest::ThreadCount();
            descriptors = QorvaTest::DescriptorCount();
        }
    }
    EXPECT_TRUE(QorvaTest::PumpUntil(
        [&] {
            return QorvaTest::ThreadCount() <= threads &&
                   QorvaTest::DescriptorCount() <= descriptors;
        },
        5000))
        << QorvaTest::ThreadCount() << " threads (" << threads << "), "
        << QorvaTest::DescriptorCount() << " descriptors (" << descriptors << ")";
}

// dirclient end to end: exit codes and the JSON document.
TEST_F(FetchTest, DirClientExitCodes) {
    struct Case {
        const char* fault;  // "" for none
        int limit;
        bool removeServerList;
        std::vector<std::string> options;
        int exitCode;
    };
    const Case cases[] = {
        {"", 3, false, {"--json"}, 0},
        {"silent", 1, false, {}, 15},
        {"close", 3, false, {}, 12},
        {"", 3, true, {}, 11},
        {"silent", 3, false, {"--timeout", "200"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("fault ") + c.fault + ", exit " + std::to_string(c.exitCode));
        std::vector<std::string> args;
        if (*c.fault) {
            args = {"--fault", c.fault};
        }
        ASSERT_TRUE(StartServer(args));
        Settings settings;
        settings.recvTimeoutMs = c.exitCode == 3 ? 10000 : 300;
        settings.timeoutLimit = c.limit;
        WriteConfig(settings, m_port);
        if (c.removeServerList)
            unlink((ConfigDir() + "/dirserver.xml").c_str());
        QorvaTest::ChildProcess client;
        std::vector<std::string> argv = {DirClientPath(), "--home", s_module};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        ASSERT_TRUE(client.Start(argv, m_scratch.File("dirclient.err"),
                                 {"QORVA_LOG_FILE=" + m_scratch.File("dirclient.log")}));
        const std::string out = client.ReadAll(20000);
        EXPECT_EQ(client.Wait(), c.exitCode) << out;
        if (c.exitCode == 0) {
            EXPECT_EQ(out.rfind("{\"result\": 0, \"ispCode\": 0, \"server\": \"127.0.0.1:" +
                                    std::to_string(m_port) + "\"",
                                0),
                      0u)
                << out.substr(0, 200);
            int nodes = 0;
            for (size_t at = out.find("{\"nodeId\""); at != std::string::npos;
                 at = out.find("{\"nodeId\"", at + 1)) {
                ++nodes;
            }
            EXPECT_EQ(nodes, kExampleNodes);
            EXPECT_NE(out.find("\"name\": \"华东大区\""), std::string::npos);
        }
        EXPECT_EQ(m_server.Stop(), 0);
    }
}

}  // namespace
}  // namespace fetchtest
