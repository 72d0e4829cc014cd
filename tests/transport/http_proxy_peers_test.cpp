// CHttpProxy against real proxy servers, each started by its test on a free
// port in a directory of its own and stopped at the end: tinyproxy without
// authentication and with Basic, squid with Basic and with NTLM checked by a
// gss-ntlmssp helper, Apache httpd (which holds to HTTP/1.1's Host line)
// without authentication, with Basic and refusing the target. The tunnel goes to a loopback target
// server of the test; each proxy's own log shows the CONNECT went through it. No password, Basic
// pair or NTLM token reaches our log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "qorva_component.h"
#include "runtime/component.h"
#include "runtime/i_socket_object.h"
#include "runtime/status_codes.h"
#include "tests/support/child_process.h"
#include "tests/support/peer_server.h"
#include "tests/support/proxy_peers.h"
#include "tests/support/test_support.h"
#include "tests/transport/http_proxy_test_util.h"

namespace Qorva {
namespace {

using QorvaTest::PumpUntil;
using QorvaTest::TunnelSink;

// An array rather than a pointer, so that sizeof counts its characters: 17 and the closing NUL.
const char kGreeting[] = "HELLO-FROM-TARGET";
// User and password must agree with the narrow "alice" and "peer-s3cret" that the fixtures below
// give to the proxies.
const std::u16string kUser = u"alice";
const std::u16string kPassword = u"peer-s3cret";
const std::string kBasicPair = "YWxpY2U6cGVlci1zM2NyZXQ=";  // alice:peer-s3cret

// The tunnel's far end: greets every connection and echoes what it gets.
class TargetServer {
public:
    // The thread starts in the body, when all members exist, and serves one connection at a time:
    // the next waits until the greeting is out and the ping has been echoed. A negative descriptor
    // from Accept ends the loop for good.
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
    // m_stop is looked at only after Accept returns, so the flag is set first and a connection
    // then wakes the thread. The other way round, the loop could take that connection for a tunnel
    // and wait for its ping. The join is needed because destroying a joinable std::thread
    // terminates the process.
    ~TargetServer() {
        m_stop = true;
        QorvaTest::CanConnectLoopback(Port());
        m_thread.join();
    }
    uint16_t Port() const { return m_listener.Port(); }

private:
    QorvaTest::LoopbackListener m_listener;
    // Written by the test's thread and read by the server's, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Opened when the greeting arrived.
struct Tunnel : QorvaTest::ProxyTunnel<IHttpProxyObject> {
    explicit Tunnel(const ProxySettings& s) : ProxyTunnel(s, HttpProxyComponentID) {}
    // Passes 17, the greeting's length without the NUL. The result is true for a refused tunnel as
    // well as for an open one, so a test has to look at sink.events to learn which it got.
    bool Run(uint16_t targetPort) {
        return ProxyTunnel::Run(targetPort, sizeof kGreeting - 1, 30000);
    }
    bool Echoes() { return ProxyTunnel::Echoes(kGreeting); }
};

using QorvaTest::CountOf;
using QorvaTest::WaitForFileCount;

// Built from the status constant, so the tests hold no second copy of its number.
std::string Refused() {
    return "failed " + std::to_string(kStatusProxyRefused);
}

// tinyproxy's line for a CONNECT to `port`, up to the protocol so that 443
// does not also count a target port that begins with it (44305).
std::string TinyproxyConnectLine(int port) {
    return "): CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1";
}

TEST(TinyproxyLog, ConnectLinesCountOnlyTheirOwnPort) {
    const std::string log =
        "CONNECT   [1]: Request (file descriptor 7): CONNECT 127.0.0.1:44305 HTTP/1.1\n"
        "CONNECT   [1]: Request (file descriptor 6): CONNECT 127.0.0.1:443 HTTP/1.1\n"
        "CONNECT   [1]: Request (file descriptor 6): CONNECT 127.0.0.1:4430 HTTP/1.1\n";
    // Without the protocol at the end, 443 would be found three times, as 44305 and 4430 both
    // begin with it, and 4430 twice. 44 begins all three ports and must match none.
    EXPECT_EQ(CountOf(log, TinyproxyConnectLine(443)), 1u);
    EXPECT_EQ(CountOf(log, TinyproxyConnectLine(44305)), 1u);
    EXPECT_EQ(CountOf(log, TinyproxyConnectLine(4430)), 1u);
    EXPECT_EQ(CountOf(log, TinyproxyConnectLine(44)), 0u);
}

// --- tinyproxy -------------------------------------------------------------

class TinyproxyTest : public ::testing::Test {
protected:
    // The qualified names are needed: this member hides the helper it calls.
    bool StartTinyproxy(bool basic) {
        return basic ? QorvaTest::StartTinyproxy(&m_proxy, "alice", "peer-s3cret")
                     : QorvaTest::StartTinyproxy(&m_proxy);
    }
    // Reads the file again at each call, so two calls may see different text while the proxy is
    // still writing.
    std::string Log() const { return QorvaTest::ReadFileText(m_proxy.File("tinyproxy.log")); }
    // tinyproxy writes a line per request as it reads it.
    bool WaitForRequests(size_t n) {
        // The pattern leaves out the port, so CONNECTs to the target and to 443 both count. The
        // count runs over the whole log: for a second tunnel in the same test, n has to include
        // the first one's lines.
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
    // The proxy is another process whose log may lag behind the tunnel, so the lines are counted
    // only after this wait.
    ASSERT_TRUE(WaitForRequests(1));
    EXPECT_EQ(CountOf(Log(), TinyproxyConnectLine(m_target.Port())), 1u);
    EXPECT_NE(Log().find("Established connection to host \"127.0.0.1\""), std::string::npos);
}

// The first two attempts carry no credentials, one to the target port and one to 443. The third is
// the first with Basic and goes to the target port again, which makes the three requests waited
// for.
TEST_F(TinyproxyTest, BasicWithTheRightPasswordOpensOnTheThirdAttempt) {
    ASSERT_TRUE(StartTinyproxy(true)) << m_proxy.Stderr();
    Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port(), kUser, kPassword));
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
    EXPECT_TRUE(tunnel.Echoes());
    ASSERT_TRUE(WaitForRequests(3));
    EXPECT_NE(Log().find("Established connection to host \"127.0.0.1\""), std::string::npos);
    // The encoded pair is as secret as the password, since Base64 can be turned back without a
    // key.
    EXPECT_TRUE(QorvaTest::LogFreeOf({"peer-s3cret", kBasicPair}));
}

// Three methods are tried in turn, each on the target port and then on 443, which makes six
// attempts. When the target port is 443 itself the two coincide and each method gets one attempt,
// so three.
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
        // The log goes on from the first tunnel: six lines from that one and three from this.
        ASSERT_TRUE(WaitForRequests(9));
    }
    // One copy serves all the checks. The target port has three lines, all from the first tunnel;
    // 443 has three from the first and three from the second.
    std::string log = Log();
    EXPECT_EQ(CountOf(log, TinyproxyConnectLine(m_target.Port())), 3u) << log;
    EXPECT_EQ(CountOf(log, TinyproxyConnectLine(443)), 6u) << log;
    EXPECT_EQ(log.find("Established connection"), std::string::npos);
    EXPECT_TRUE(QorvaTest::LogFreeOf({"wrong-pw", "YWxpY2U6d3JvbmctcHc="}));
}

// --- squid -----------------------------------------------------------------

using QorvaTest::SquidAuth;

class SquidTest : public ::testing::Test {
protected:
    // The helper is passed in both modes; auth alone tells them apart.
    bool StartSquid(SquidAuth auth) {
        return QorvaTest::StartSquid(&m_proxy, auth, "alice", "peer-s3cret", QORVA_NTLM_HELPER);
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
    // The name after the address is the user squid logged for the tunnel, which shows that it was
    // opened with the credentials.
    EXPECT_NE(AccessLog().find("CONNECT 127.0.0.1:" + std::to_string(m_target.Port()) + " alice"),
              std::string::npos);
    EXPECT_TRUE(QorvaTest::LogFreeOf({"peer-s3cret", kBasicPair}));
}

TEST_F(SquidTest, BasicWithAWrongPasswordIsRefusedSixTimes) {
    ASSERT_TRUE(StartSquid(SquidAuth::kBasic)) << m_proxy.Stderr();
    Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port(), kUser, u"wrong-pw"));
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{Refused()});
    // Two denials for each of the three methods. The exact count after the wait shows that no
    // seventh CONNECT followed.
    ASSERT_TRUE(WaitForLogged("TCP_DENIED/407", 6));
    EXPECT_EQ(CountOf(AccessLog(), " CONNECT 127.0.0.1:"), 6u);
    EXPECT_EQ(AccessLog().find("TCP_TUNNEL"), std::string::npos);
}

// The log holds DOM, two backslashes and alice; the literal needs four backslashes to spell those
// two.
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
    // The wait names no status and no exact count follows, unlike in the Basic test: one NTLM
    // attempt can take two CONNECTs on the same connection, so the log may hold more lines than
    // attempts.
    ASSERT_TRUE(WaitForLogged(" CONNECT 127.0.0.1:", 6));
    EXPECT_EQ(AccessLog().find("TCP_TUNNEL"), std::string::npos);
}

// --- Apache httpd ------------------------------------------------------------

class ApacheTest : public ::testing::Test {
protected:
    // CONNECT may reach the target only (443 gets 403), or, with refuse, not
    // even it.
    bool StartApache(bool basic, bool refuse = false) {
        // The target already listens when the test body runs, so its port is known before the
        // proxy's configuration is made. With a target on 40000, refuse allows only 40001, and
        // both 40000 and 443 get 403.
        const std::vector<int> allowed = {refuse ? m_target.Port() + 1 : m_target.Port()};
        return basic ? QorvaTest::StartApache(&m_proxy, allowed, "alice", "peer-s3cret")
                     : QorvaTest::StartApache(&m_proxy, allowed);
    }
    std::string AccessLog() const { return QorvaTest::ReadFileText(m_proxy.File("access.log")); }
    // Apache logs a request when it ends (a tunnel when it closes).
    bool WaitForLogged(const std::string& what, size_t n) {
        return WaitForFileCount(m_proxy.File("access.log"), what, n, 15000);
    }
    std::string Line(const std::string& user, int port, int status) const {
        return "127.0.0.1 " + user + " \"CONNECT 127.0.0.1:" + std::to_string(port) +
               " HTTP/1.1\" " + std::to_string(status);
    }

    QorvaTest::ApacheServer m_proxy;
    TargetServer m_target;
};

TEST_F(ApacheTest, WithoutAuthenticationTheFirstAttemptOpensTheTunnel) {
    ASSERT_TRUE(StartApache(false)) << m_proxy.Stderr();
    Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port()));
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
    EXPECT_TRUE(tunnel.Echoes());
    tunnel.proxy->Disconnect();
    ASSERT_TRUE(WaitForLogged(Line("-", m_target.Port(), 200), 1)) << AccessLog();
    // The bare word matches whatever the port and status, so a needless second attempt would show
    // here however it was answered.
    EXPECT_EQ(CountOf(AccessLog(), "CONNECT"), 1u) << AccessLog();
}

TEST_F(ApacheTest, BasicWithTheRightPasswordOpensOnTheThirdAttempt) {
    ASSERT_TRUE(StartApache(true)) << m_proxy.Stderr();
    Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port(), kUser, kPassword));
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
    EXPECT_TRUE(tunnel.Echoes());
    tunnel.proxy->Disconnect();
    ASSERT_TRUE(WaitForLogged(Line("alice", m_target.Port(), 200), 1)) << AccessLog();
    // The plain attempts on the target and on 443 were asked for Basic.
    EXPECT_EQ(CountOf(AccessLog(), Line("-", m_target.Port(), 407)), 1u) << AccessLog();
    EXPECT_EQ(CountOf(AccessLog(), Line("-", 443, 407)), 1u) << AccessLog();
    // The quote ends the request text, so only a status can match and not a port that begins with
    // 400.
    EXPECT_EQ(CountOf(AccessLog(), "\" 400"), 0u) << AccessLog();
    EXPECT_TRUE(QorvaTest::LogFreeOf({"peer-s3cret", kBasicPair}));
}

TEST_F(ApacheTest, BasicWithAWrongPasswordIsRefusedSixTimes) {
    ASSERT_TRUE(StartApache(true)) << m_proxy.Stderr();
    Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port(), kUser, u"wrong-pw", u"DOM"));
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{Refused()});
    ASSERT_TRUE(WaitForLogged(" 407", 6)) << AccessLog();
    // Of the three attempts on the target port just the Basic one is logged under alice; the plain
    // and the NTLM one are not.
    EXPECT_EQ(CountOf(AccessLog(), Line("alice", m_target.Port(), 407)), 1u) << AccessLog();
    EXPECT_EQ(CountOf(AccessLog(), "CONNECT"), 6u) << AccessLog();
    EXPECT_EQ(CountOf(AccessLog(), "\" 200"), 0u) << AccessLog();
    EXPECT_TRUE(QorvaTest::LogFreeOf({"wrong-pw", "YWxpY2U6d3JvbmctcHc="}));
}

// Without credentials, after the plain and (plain again) Basic attempts on
// both ports nothing can be sent: the refusal is reported at once.
TEST_F(ApacheTest, WithoutCredentialsARefusingProxyEndsTheTunnelAtOnce) {
    ASSERT_TRUE(StartApache(false, true)) << m_proxy.Stderr();
    Tunnel tunnel(QorvaTest::HttpProxySettings(m_proxy.Port()));
    const DWORD start = GetTickCount();
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    // The unsigned difference stays right when the tick count wraps to zero in between. The bound
    // lies far below the 30000 given to Run, so a tunnel that ended only by running out of time
    // would fail here.
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{Refused()});
    // Two methods on two ports make four refusals, two for each port.
    ASSERT_TRUE(WaitForLogged(" 403", 4)) << AccessLog();
    EXPECT_EQ(CountOf(AccessLog(), Line("-", m_target.Port(), 403)), 2u) << AccessLog();
    EXPECT_EQ(CountOf(AccessLog(), Line("-", 443, 403)), 2u) << AccessLog();
}

}  // namespace
}  // namespace Qorva
