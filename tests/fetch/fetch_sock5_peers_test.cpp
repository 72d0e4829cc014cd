// The whole directory fetch through real SOCKS5 servers (label peers):
// microsocks and dante, each without authentication and with user name and
// password, with the library in-process and SetProxyInfo; and dirclient
// --proxy socks5:// end to end. Each server's own log shows the tunnel to
// dirserver.
#include <gtest/gtest.h>

#include <string>

#include "dirinfo.h"
#include "dirinfo_exports.h"
#include "proxy_settings.h"
#include "tests/fetch/fetch_fixture.h"
#include "tests/support/peer_server.h"

namespace fetchtest {

namespace {

const char kPassword[] = "fetch-socks-pw";
const char kDanteUser[] = "socksuser";  // made by scripts/setup.sh
const char kDantePassword[] = "sockspw";

class FetchThroughSock5Test : public FetchTest {
protected:
    bool StartMicrosocks(bool withPassword) {
        m_log = m_proxy.File("stderr.txt");
        m_tunnelLine = "connected to 127.0.0.1:" + std::to_string(m_port);
        return m_proxy.Start([&](uint16_t port) {
            return withPassword ? QorvaTest::MicrosocksCommand(port, "dave", kPassword)
                                : QorvaTest::MicrosocksCommand(port);
        });
    }
    bool StartDante(bool withPassword) {
        m_log = m_proxy.File("danted.log");
        m_tunnelLine = " 127.0.0.1." + std::to_string(m_port) + "\n";
        return m_proxy.Start(
            [&](uint16_t port) { return QorvaTest::DanteCommand(m_proxy, port, withPassword); });
    }
    // The server's log line for a tunnel to dirserver.
    bool WaitForTunnel() { return QorvaTest::WaitForFileCount(m_log, m_tunnelLine, 1, 10000); }
    // The fetch with SetProxyInfo; the tree arrives whole.
    void FetchThrough(const std::string& user, const std::string& password) {
        ASSERT_NO_FATAL_FAILURE(
            FetchTreeThrough(LoopbackProxy(kProxyTypeSocks5, m_proxy.Port(), user, password)));
        ASSERT_TRUE(WaitForTunnel()) << QorvaTest::ReadFileText(m_log);
        if (!password.empty()) {
            EXPECT_EQ(QorvaTest::ReadFileText(s_logFile).find(password), std::string::npos);
        }
    }

    QorvaTest::PeerServer m_proxy;
    std::string m_log;
    std::string m_tunnelLine;
};

TEST_F(FetchThroughSock5Test, TheLibraryFetchesThroughMicrosocksWithoutAuthentication) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    ASSERT_TRUE(StartMicrosocks(false)) << m_proxy.Stderr();
    FetchThrough("", "");
}

TEST_F(FetchThroughSock5Test, TheLibraryFetchesThroughMicrosocksWithUserAndPassword) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    ASSERT_TRUE(StartMicrosocks(true)) << m_proxy.Stderr();
    FetchThrough("dave", kPassword);
}

TEST_F(FetchThroughSock5Test, TheLibraryFetchesThroughDanteWithoutAuthentication) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    ASSERT_TRUE(StartDante(false)) << m_proxy.Stderr();
    FetchThrough("", "");
}

TEST_F(FetchThroughSock5Test, TheLibraryFetchesThroughDanteWithUserAndPassword) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    ASSERT_TRUE(StartDante(true)) << m_proxy.Stderr();
    FetchThrough(kDanteUser, kDantePassword);
    EXPECT_NE(QorvaTest::ReadFileText(m_log).find("username%socksuser@127.0.0.1."),
              std::string::npos);
}

TEST_F(FetchThroughSock5Test, DirClientFetchesThroughMicrosocks) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    ASSERT_TRUE(StartMicrosocks(true)) << m_proxy.Stderr();
    const std::string everything =
        RunDirClientThrough("socks5://dave@127.0.0.1:" + std::to_string(m_proxy.Port()), kPassword);
    ASSERT_TRUE(WaitForTunnel()) << m_proxy.Stderr();
    EXPECT_EQ(everything.find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace fetchtest
