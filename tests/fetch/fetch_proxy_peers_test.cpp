// The whole directory fetch through real HTTP proxies (label peers): the
// library in-process with SetProxyInfo through tinyproxy with Basic and
// through squid with NTLM, and dirclient --proxy end to end; each proxy's own
// log shows the CONNECT to dirserver.
#include <gtest/gtest.h>

#include <string>

#include "dirinfo.h"
#include "dirinfo_exports.h"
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

}  // namespace
}  // namespace fetchtest
