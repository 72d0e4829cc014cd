// The whole directory fetch through real HTTP proxies (label peers): the
// library in-process with SetProxyInfo through tinyproxy with Basic and
// through squid with NTLM, and dirclient --proxy end to end; each proxy's own
// log shows the CONNECT to dirserver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dirinfo.h"
#include "dirinfo_exports.h"
#include "proxy_settings.h"
#include "tests/fetch/fetch_fixture.h"
#include "tests/support/peer_server.h"
#include "tests/support/proxy_peers.h"

namespace fetchtest {
namespace {

constexpr int kExampleNodes = 248;  // examples/tree.json

class FetchThroughProxyTest : public FetchTest {
protected:
    bool StartTinyproxy() { return QorvaTest::StartTinyproxy(&m_proxy, "carol", "fetch-pw"); }
    // Requests tinyproxy read for dirserver, and tunnels it opened.
    bool WaitForTunnels(size_t n) {
        return QorvaTest::WaitForFileCount(m_proxy.File("tinyproxy.log"),
                                           "Established connection to host \"127.0.0.1\"", n,
                                           10000);
    }
    std::string ProxyLog() const { return QorvaTest::ReadFileText(m_proxy.File("tinyproxy.log")); }

    QorvaTest::PeerServer m_proxy;
};

TEST_F(FetchThroughProxyTest, TheLibraryFetchesTheTreeThroughTinyproxyWithBasic) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    ASSERT_TRUE(StartTinyproxy()) << m_proxy.Stderr();
    ProxySettings proxy = {};
    proxy.nProxyType = kProxyTypeHttp;
    const std::u16string host = u"127.0.0.1", user = u"carol", password = u"fetch-pw";
    host.copy(proxy.szProxyHost, host.size());
    user.copy(proxy.szUserName, user.size());
    password.copy(proxy.szPassword, password.size());
    proxy.wProxyPort = m_proxy.Port();

    IDirInfo* client = CreateDirInfo();
    ASSERT_NE(client, nullptr);
    client->SetProxyInfo(&proxy);
    ASSERT_EQ(client->Initialize(&m_sink), 1);
    EXPECT_EQ(client->GetDirTree(), 1);
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_EQ(m_sink.results, std::vector<int>{0});
    EXPECT_EQ(CountNodes(client), kExampleNodes);
    client->Uninitialize();
    Release(&client);
    EXPECT_EQ(ServerRequests(), 1);
    ASSERT_TRUE(WaitForTunnels(1));
    // Two refusals without credentials, then Basic on dirserver's port.
    const std::string target = "): CONNECT 127.0.0.1:" + std::to_string(m_port) + " HTTP/1.1";
    EXPECT_EQ(QorvaTest::CountOf(ProxyLog(), target), 2u) << ProxyLog();
    EXPECT_EQ(QorvaTest::ReadFileText(s_logFile).find("fetch-pw"), std::string::npos);
    EXPECT_EQ(QorvaTest::ReadFileText(s_logFile).find("Y2Fyb2w6ZmV0Y2gtcHc="), std::string::npos);
}

TEST_F(FetchThroughProxyTest, TheLibraryFetchesTheTreeThroughSquidWithNtlm) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    ASSERT_TRUE(QorvaTest::StartSquid(&m_proxy, QorvaTest::SquidAuth::kNtlm, "carol", "fetch-pw",
                                      QORVA_NTLM_HELPER))
        << m_proxy.Stderr();
    ProxySettings proxy = {};
    proxy.nProxyType = kProxyTypeHttp;
    const std::u16string host = u"127.0.0.1", user = u"carol", password = u"fetch-pw",
                         domain = u"DOM";
    host.copy(proxy.szProxyHost, host.size());
    user.copy(proxy.szUserName, user.size());
    password.copy(proxy.szPassword, password.size());
    domain.copy(proxy.szDomain, domain.size());
    proxy.wProxyPort = m_proxy.Port();

    IDirInfo* client = CreateDirInfo();
    ASSERT_NE(client, nullptr);
    client->SetProxyInfo(&proxy);
    ASSERT_EQ(client->Initialize(&m_sink), 1);
    EXPECT_EQ(client->GetDirTree(), 1);
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_EQ(m_sink.results, std::vector<int>{0});
    EXPECT_EQ(CountNodes(client), kExampleNodes);
    client->Uninitialize();
    Release(&client);
    EXPECT_EQ(ServerRequests(), 1);
    // Squid logs the tunnel, with the user the helper checked, when it ends.
    ASSERT_TRUE(QorvaTest::WaitForFileCount(
        m_proxy.File("access.log"), "CONNECT 127.0.0.1:" + std::to_string(m_port) + " DOM\\\\carol",
        1, 15000))
        << QorvaTest::ReadFileText(m_proxy.File("access.log"));
    EXPECT_EQ(QorvaTest::ReadFileText(s_logFile).find("fetch-pw"), std::string::npos);
}

TEST_F(FetchThroughProxyTest, DirClientFetchesThroughTheProxy) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    ASSERT_TRUE(StartTinyproxy()) << m_proxy.Stderr();
    QorvaTest::ChildProcess client;
    const std::string log = m_scratch.File("dirclient.log");
    ASSERT_TRUE(client.Start({QORVA_DIRCLIENT_PATH, "--home", s_module, "--proxy",
                              "http://carol@127.0.0.1:" + std::to_string(m_proxy.Port()), "--json"},
                             m_scratch.File("dirclient.err"),
                             {"QORVA_LOG_FILE=" + log, "DIRCLIENT_PROXY_PASSWORD=fetch-pw"}));
    const std::string out = client.ReadAll(20000);
    EXPECT_EQ(client.Wait(), 0) << out.substr(0, 300)
                                << QorvaTest::ReadFileText(m_scratch.File("dirclient.err"));
    EXPECT_EQ(out.rfind("{\"result\": 0", 0), 0u) << out.substr(0, 200);
    ASSERT_TRUE(WaitForTunnels(1));
    const std::string everything = QorvaTest::ReadFileText(log) + out +
                                   QorvaTest::ReadFileText(m_scratch.File("dirclient.err"));
    EXPECT_EQ(everything.find("fetch-pw"), std::string::npos);
    EXPECT_EQ(everything.find("Y2Fyb2w6ZmV0Y2gtcHc="), std::string::npos);
}

}  // namespace
}  // namespace fetchtest
