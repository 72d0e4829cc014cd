// CHttpProxy against real proxy servers, each started by its test on a free
// port in a directory of its own and stopped at the end: tinyproxy without
// authentication and with Basic, squid with Basic and with NTLM checked by a
// gss-ntlmssp helper. The tunnel goes to a loopback target server of the
// test; each proxy's own log shows the CONNECT went through it. No password,
// Basic pair or NTLM token reaches our log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qorva_component.h"
#include "runtime/component.h"
#include "runtime/i_socket_object.h"
#include "runtime/status_codes.h"
#include "tests/support/child_process.h"
#include "tests/support/peer_server.h"
#include "tests/support/test_support.h"
#include "tests/transport/http_proxy_test_util.h"

namespace Qorva {
namespace {

using QorvaTest::ChildProcess;
using QorvaTest::PumpUntil;
using QorvaTest::TunnelSink;

const char kGreeting[] = "HELLO-FROM-TARGET";
const std::u16string kUser = u"alice";
const std::u16string kPassword = u"peer-s3cret";
const std::string kBasicPair = "YWxpY2U6cGVlci1zM2NyZXQ=";  // alice:peer-s3cret

// The tunnel's far end: greets every connection and echoes what it gets.
class TargetServer {
public:
    TargetServer() {
        m_thread = std::thread([this] {
            for (;;) {
                int fd = m_listener.Accept(30000);
                if (fd < 0 || m_stop)
                    break;
                QorvaTest::SendBytes(fd, kGreeting);
                std::string ping = QorvaTest::ReceiveBytes(fd, 4);
                QorvaTest::SendBytes(fd, ping);
                close(fd);
            }
        });
    }
    ~TargetServer() {
        m_stop = true;
        QorvaTest::CanConnectLoopback(Port());
        m_thread.join();
    }
    uint16_t Port() const { return m_listener.Port(); }

private:
    QorvaTest::LoopbackListener m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Tunnel {
    TQorvaPtr<IHttpProxyObject> proxy;
    TunnelSink sink;
    ProxySettings settings;
    explicit Tunnel(const ProxySettings& s) : settings(s) {
        proxy.CreateInstance(HttpProxyComponentID);
        if (proxy)
            proxy->Create(&settings, &sink);
    }
    // Connects to the target through the proxy; true when it ended (opened
    // and greeted, or failed) within the bound.
    bool Run(uint16_t targetPort) {
        if (!proxy || !proxy->Connect(u"127.0.0.1", targetPort))
            return false;
        return PumpUntil(
            [this] { return sink.received.size() >= sizeof kGreeting - 1 || sink.Ended(); }, 30000);
    }
    // The greeting arrived and an echo comes back through the tunnel.
    bool Echoes() {
        if (sink.received != kGreeting || proxy->Send("ping", 4) != 1)
            return false;
        return PumpUntil([this] { return sink.received == std::string(kGreeting) + "ping"; });
    }
};

using QorvaTest::CountOf;
using QorvaTest::WaitForFileCount;

std::string Refused() {
    return "failed " + std::to_string(kStatusProxyRefused);
}

// --- tinyproxy -------------------------------------------------------------

class TinyproxyTest : public ::testing::Test {
protected:
    bool StartTinyproxy(bool basic) {
        uint16_t port = QorvaTest::FreeLoopbackPort();
        std::ofstream(m_proxy.File("tinyproxy.conf"))
            << "Listen 127.0.0.1\nPort " << port << "\nTimeout 60\nLogLevel Info\n"
            << "PidFile \"" << m_proxy.File("tinyproxy.pid") << "\"\nLogFile \""
            << m_proxy.File("tinyproxy.log") << "\"\nAllow 127.0.0.1\n"
            << (basic ? "BasicAuth alice peer-s3cret\n" : "");
        return m_proxy.Start({"/usr/bin/tinyproxy", "-d", "-c", m_proxy.File("tinyproxy.conf")},
                             port);
    }
    std::string Log() const { return QorvaTest::ReadFileText(m_proxy.File("tinyproxy.log")); }
    // tinyproxy writes a line per request as it reads it.
    bool WaitForRequests(size_t n) {
        return WaitForFileCount(m_proxy.File("tinyproxy.log"), "): CONNECT 127.0.0.1:", n, 10000);
    }

    QorvaTest::PeerServer m_proxy;
    TargetServer m_target;
};

TEST_F(TinyproxyTest, WithoutAuthenticationTheFirstAttemptOpensTheTunnel) {
    ASSERT_TRUE(StartTinyproxy(false)) << m_proxy.Stderr();
    Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port()));
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
    EXPECT_TRUE(tunnel.Echoes());
    ASSERT_TRUE(WaitForRequests(1));
    EXPECT_EQ(CountOf(Log(), "): CONNECT 127.0.0.1:" + std::to_string(m_target.Port())), 1u);
    EXPECT_NE(Log().find("Established connection to host \"127.0.0.1\""), std::string::npos);
}

TEST_F(TinyproxyTest, BasicWithTheRightPasswordOpensOnTheThirdAttempt) {
    ASSERT_TRUE(StartTinyproxy(true)) << m_proxy.Stderr();
    Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port(), kUser, kPassword));
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
    EXPECT_TRUE(tunnel.Echoes());
    ASSERT_TRUE(WaitForRequests(3));
    EXPECT_NE(Log().find("Established connection to host \"127.0.0.1\""), std::string::npos);
    EXPECT_TRUE(QorvaTest::LogFreeOf({"peer-s3cret", kBasicPair}));
}

TEST_F(TinyproxyTest, BasicWithAWrongPasswordIsTriedSixTimesThenThreeFor443) {
    ASSERT_TRUE(StartTinyproxy(true)) << m_proxy.Stderr();
    {
        Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port(), kUser, u"wrong-pw", u"DOM"));
        ASSERT_TRUE(tunnel.Run(m_target.Port()));
        EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{Refused()});
        ASSERT_TRUE(WaitForRequests(6));
    }
    {
        Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port(), kUser, u"wrong-pw", u"DOM"));
        ASSERT_TRUE(tunnel.Run(443));
        EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{Refused()});
        ASSERT_TRUE(WaitForRequests(9));
    }
    std::string log = Log();
    EXPECT_EQ(CountOf(log, "): CONNECT 127.0.0.1:" + std::to_string(m_target.Port())), 3u);
    EXPECT_EQ(CountOf(log, "): CONNECT 127.0.0.1:443"), 6u);
    EXPECT_EQ(log.find("Established connection"), std::string::npos);
    EXPECT_TRUE(QorvaTest::LogFreeOf({"wrong-pw", "YWxpY2U6d3JvbmctcHc="}));
}

// --- squid -----------------------------------------------------------------

enum class SquidAuth { kBasic, kNtlm };

class SquidTest : public ::testing::Test {
protected:
    bool StartSquid(SquidAuth auth) {
        passwd* proxyUser = getpwnam("proxy");
        if (!proxyUser)
            return false;
        const std::string dir = m_proxy.Dir();
        std::string authLines;
        if (auth == SquidAuth::kBasic) {
            // apr1 hash of the password, as htpasswd makes it.
            ChildProcess hash;
            if (!hash.Start({"/usr/bin/openssl", "passwd", "-apr1", "peer-s3cret"}))
                return false;
            std::string line = hash.ReadAll();
            hash.Wait();
            std::ofstream(dir + "/passwd") << "alice:" << line;
            authLines = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir +
                        "/passwd\nauth_param basic children 2 startup=1 idle=1\n"
                        "auth_param basic realm test\n";
        } else {
            // The helper runs as squid's user: a copy it may execute.
            std::string helper = dir + "/ntlm_gss_helper";
            std::ifstream in(QORVA_NTLM_HELPER, std::ios::binary);
            std::ofstream(helper, std::ios::binary) << in.rdbuf();
            chmod(helper.c_str(), 0755);
            std::ofstream(dir + "/users.txt") << "DOM:alice:peer-s3cret\n";
            authLines = "auth_param ntlm program /usr/bin/env NTLM_USER_FILE=" + dir +
                        "/users.txt " + helper +
                        "\nauth_param ntlm children 2 startup=1 idle=1\n"
                        "auth_param ntlm keep_alive on\n";
        }
        uint16_t port = QorvaTest::FreeLoopbackPort();
        std::ofstream(dir + "/squid.conf")
            << "http_port 127.0.0.1:" << port << "\nvisible_hostname localhost\n"
            << "pid_filename " << dir << "/squid.pid\ncache_log " << dir << "/cache.log\n"
            << "access_log stdio:" << dir << "/access.log\ncache_store_log none\n"
            << "coredump_dir " << dir << "\ncache deny all\ncache_mem 8 MB\n"
            << "dns_nameservers 127.0.0.1\npinger_enable off\nicp_port 0\nhtcp_port 0\n"
            << "shutdown_lifetime 0 seconds\nacl to_lo dst 127.0.0.0/8\n"
            << "http_access deny !to_lo\n"
            << authLines << "acl authed proxy_auth REQUIRED\n"
            << "http_access allow localhost authed\nhttp_access deny all\n";
        // Squid switches to its user before it opens its logs.
        for (const char* name : {"", "/passwd", "/users.txt", "/ntlm_gss_helper", "/squid.conf"})
            chown((dir + name).c_str(), proxyUser->pw_uid, proxyUser->pw_gid);
        return m_proxy.Start({"/usr/sbin/squid", "-N", "-f", dir + "/squid.conf"}, port);
    }
    std::string AccessLog() const { return QorvaTest::ReadFileText(m_proxy.File("access.log")); }
    // Squid logs a transaction when it ends.
    bool WaitForLogged(const std::string& what, size_t n) {
        return WaitForFileCount(m_proxy.File("access.log"), what, n, 15000);
    }

    QorvaTest::PeerServer m_proxy;
    TargetServer m_target;
};

TEST_F(SquidTest, BasicWithTheRightPasswordOpensTheTunnel) {
    ASSERT_TRUE(StartSquid(SquidAuth::kBasic)) << m_proxy.Stderr();
    Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port(), kUser, kPassword));
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
    EXPECT_TRUE(tunnel.Echoes());
    tunnel.proxy->Disconnect();
    ASSERT_TRUE(WaitForLogged("TCP_TUNNEL/200", 1));
    EXPECT_NE(AccessLog().find("CONNECT 127.0.0.1:" + std::to_string(m_target.Port()) + " alice"),
              std::string::npos);
    EXPECT_TRUE(QorvaTest::LogFreeOf({"peer-s3cret", kBasicPair}));
}

TEST_F(SquidTest, BasicWithAWrongPasswordIsRefusedSixTimes) {
    ASSERT_TRUE(StartSquid(SquidAuth::kBasic)) << m_proxy.Stderr();
    Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port(), kUser, u"wrong-pw"));
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{Refused()});
    ASSERT_TRUE(WaitForLogged("TCP_DENIED/407", 6));
    EXPECT_EQ(CountOf(AccessLog(), " CONNECT 127.0.0.1:"), 6u);
    EXPECT_EQ(AccessLog().find("TCP_TUNNEL"), std::string::npos);
}

TEST_F(SquidTest, NtlmWithTheRightPasswordOpensTheTunnel) {
    ASSERT_TRUE(StartSquid(SquidAuth::kNtlm)) << m_proxy.Stderr();
    Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port(), kUser, kPassword, u"DOM"));
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
    EXPECT_TRUE(tunnel.Echoes());
    tunnel.proxy->Disconnect();
    ASSERT_TRUE(WaitForLogged("TCP_TUNNEL/200", 1));
    // The helper named the user it checked (squid doubles the backslash).
    EXPECT_NE(
        AccessLog().find("CONNECT 127.0.0.1:" + std::to_string(m_target.Port()) + " DOM\\\\alice"),
        std::string::npos)
        << AccessLog();
    EXPECT_TRUE(QorvaTest::LogFreeOf({"peer-s3cret", kBasicPair}));
}

TEST_F(SquidTest, NtlmWithAWrongPasswordIsRefused) {
    ASSERT_TRUE(StartSquid(SquidAuth::kNtlm)) << m_proxy.Stderr();
    Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port(), kUser, u"wrong-pw", u"DOM"));
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{Refused()});
    ASSERT_TRUE(WaitForLogged(" CONNECT 127.0.0.1:", 6));
    EXPECT_EQ(AccessLog().find("TCP_TUNNEL"), std::string::npos);
}

}  // namespace
}  // namespace Qorva
