// The whole directory fetch through real HTTP proxies (label peers): the
// library in-process with SetProxyInfo through tinyproxy with Basic, through
// squid with NTLM and through Apache httpd with Basic, and dirclient --proxy
// end to end; each proxy's own log shows the CONNECT to dirserver. An Apache
// that refuses dirserver's port, asked without credentials, ends the fetch
// long before the section time-out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dirinfo.h"
#include "dirinfo_exports.h"
#include "platform/clock.h"
#include "proxy_settings.h"
#include "tests/fetch/fetch_fixture.h"
#include "tests/support/peer_server.h"
#include "tests/support/proxy_peers.h"

namespace fetchtest {
namespace {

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
    ASSERT_NO_FATAL_FAILURE(
        FetchTreeThrough(LoopbackProxy(kProxyTypeHttp, m_proxy.Port(), "carol", "fetch-pw")));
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
    ASSERT_NO_FATAL_FAILURE(FetchTreeThrough(
        LoopbackProxy(kProxyTypeHttp, m_proxy.Port(), "carol", "fetch-pw", "DOM")));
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
    const std::string everything =
        RunDirClientThrough("http://carol@127.0.0.1:" + std::to_string(m_proxy.Port()), "fetch-pw");
    ASSERT_TRUE(WaitForTunnels(1));
    EXPECT_EQ(everything.find("fetch-pw"), std::string::npos);
    EXPECT_EQ(everything.find("Y2Fyb2w6ZmV0Y2gtcHc="), std::string::npos);
}

TEST_F(FetchThroughProxyTest, TheLibraryFetchesTheTreeThroughApacheWithBasic) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    QorvaTest::ApacheServer apache;
    ASSERT_TRUE(QorvaTest::StartApache(&apache, {m_port}, "carol", "fetch-pw")) << apache.Stderr();
    ASSERT_NO_FATAL_FAILURE(
        FetchTreeThrough(LoopbackProxy(kProxyTypeHttp, apache.Port(), "carol", "fetch-pw")));
    ASSERT_TRUE(QorvaTest::WaitForFileCount(
        apache.File("access.log"),
        "127.0.0.1 carol \"CONNECT 127.0.0.1:" + std::to_string(m_port) + " HTTP/1.1\" 200", 1,
        15000))
        << QorvaTest::ReadFileText(apache.File("access.log"));
    EXPECT_EQ(QorvaTest::ReadFileText(s_logFile).find("fetch-pw"), std::string::npos);
    EXPECT_EQ(QorvaTest::ReadFileText(s_logFile).find("Y2Fyb2w6ZmV0Y2gtcHc="), std::string::npos);
}

TEST_F(FetchThroughProxyTest, ARefusingApacheWithoutCredentialsEndsTheFetchAtOnce) {
    ASSERT_TRUE(StartServer());
    Settings settings;
    settings.sectionTimeoutMs = 30000;
    settings.totalTimeoutMs = 60000;
    WriteConfig(settings, m_port);
    QorvaTest::ApacheServer apache;
    // CONNECT may reach another port only: dirserver's gets 403.
    ASSERT_TRUE(QorvaTest::StartApache(&apache, {m_port + 1})) << apache.Stderr();
    const ProxySettings proxy = LoopbackProxy(kProxyTypeHttp, apache.Port());
    int initialized = 0;
    IDirInfo* client = NewClient(&initialized, &proxy);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(initialized, 1);
    const DWORD start = GetTickCount();
    EXPECT_EQ(Ask(client), 1);
    ASSERT_TRUE(WaitForResults(1, 15000));
    EXPECT_LT(GetTickCount() - start, 15000u);
    EXPECT_EQ(m_sink.results, std::vector<int>{-2});
    Detach(client);
    Release(&client);
    EXPECT_EQ(ServerRequests(), 0);
    // The plain and (without credentials, plain again) Basic attempts, on
    // dirserver's port and on 443; nothing after them.
    EXPECT_TRUE(QorvaTest::WaitForFileCount(apache.File("access.log"), "\" 403", 4, 15000));
    QorvaTest::PumpFor(100);
    EXPECT_EQ(QorvaTest::CountOf(QorvaTest::ReadFileText(apache.File("access.log")), "CONNECT"), 4u)
        << QorvaTest::ReadFileText(apache.File("access.log"));
}

}  // namespace
}  // namespace fetchtest
