// CSock5Proxy against real SOCKS5 servers (label peers): microsocks and
// dante, each without authentication and with user name and password, one
// instance per mode started by its test on a free port and stopped at the
// end. The tunnel goes to a loopback target of the test, and each server's
// own log shows the connection went through it. The SuperProxy variant is
// reached through a front that drops the first connection and relays the
// second to the server, so its one retry and the RFC 1929 answer 01 00 meet
// a real server. No password reaches our log or the debug output.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/wstring.h"
#include "qorva_component.h"
#include "runtime/component.h"
#include "runtime/i_socket_object.h"
#include "tests/support/capture.h"
#include "tests/support/peer_server.h"
#include "tests/support/test_support.h"
#include "tests/transport/http_proxy_test_util.h"
#include "transport/sock5_proxy.h"

namespace Qorva {
namespace {

using QorvaTest::PumpUntil;
using QorvaTest::ScriptedProxy;
using QorvaTest::TunnelSink;

const char kGreeting[] = "SOCKS5-TARGET-HELLO";
const std::string kMicrosocksPassword = "ms-pw123";
const std::string kDanteUser = "socksuser";  // made by scripts/setup.sh
const std::string kDantePassword = "sockspw";
const std::string kWrongPassword = "wrong-pw9";

std::u16string Wide(const std::string& text) {
    std::u16string wide;
    QvUtf8ToUtf16(text, &wide);
    return wide;
}

// The tunnel's far end: greets each connection, echoes 4 bytes, closes.
class Target {
public:
    Target()
        : m_server([](int, int fd) {
              QorvaTest::SendBytes(fd, kGreeting);
              QorvaTest::SendBytes(fd, QorvaTest::ReceiveBytes(fd, 4));
          }) {}
    uint16_t Port() const { return m_server.Port(); }

private:
    ScriptedProxy m_server;
};

// Copies bytes both ways between the tunnel's connection and the server
// until one side closes.
void Relay(int client, uint16_t serverPort) {
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(serverPort);
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[4096];
        bool open = true;
        while (open && poll(fds, 2, 15000) > 0) {
            for (int i = 0; i < 2 && open; ++i) {
                if (!fds[i].revents)
                    continue;
                const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
                open = n > 0 && QorvaTest::SendBytes(fds[1 - i].fd, buffer, static_cast<size_t>(n));
            }
        }
    }
    close(server);
}

// Drops the first connection (the CProxy attempt) and relays the others to
// the server, so the tunnel's retry speaks SuperProxy to it.
class SecondAttemptFront {
public:
    explicit SecondAttemptFront(uint16_t serverPort)
        : m_front([serverPort](int index, int fd) {
              if (index > 0)
                  Relay(fd, serverPort);
          }) {}
    uint16_t Port() const { return m_front.Port(); }
    int Connections() { return m_front.Connections(); }

private:
    ScriptedProxy m_front;
};

// Opened when the greeting arrived.
struct Tunnel : QorvaTest::ProxyTunnel<ISock5TCPProxyObject> {
    Tunnel(uint16_t proxyPort, const std::string& user = "", const std::string& password = "")
        : ProxyTunnel(QorvaTest::Sock5ProxySettings(proxyPort, Wide(user), Wide(password)),
                      Sock5ProxyComponentID) {}
    bool Run(uint16_t targetPort) {
        return ProxyTunnel::Run(targetPort, sizeof kGreeting - 1, 30000);
    }
    bool Echoes() { return ProxyTunnel::Echoes(kGreeting); }
    Sock5Variant Variant() { return static_cast<CSock5Proxy*>(proxy.Get())->Variant(); }
};

class Sock5PeersTest : public ::testing::Test {
protected:
    bool StartMicrosocks(bool withPassword) {
        m_log = m_server.File("stderr.txt");
        return m_server.Start([&](uint16_t port) {
            return withPassword ? QorvaTest::MicrosocksCommand(port, "bob", kMicrosocksPassword)
                                : QorvaTest::MicrosocksCommand(port);
        });
    }
    bool StartDante(bool withPassword) {
        m_log = m_server.File("danted.log");
        return m_server.Start(
            [&](uint16_t port) { return QorvaTest::DanteCommand(m_server, port, withPassword); });
    }
    // The server's log names the target once per tunnel it opened.
    bool WaitForTunnels(const std::string& what, size_t n) {
        return QorvaTest::WaitForFileCount(m_log, what, n, 10000);
    }
    size_t Tunnels(const std::string& what) {
        return QorvaTest::CountOf(QorvaTest::ReadFileText(m_log), what);
    }
    std::string MicrosocksLine() const {
        return "connected to 127.0.0.1:" + std::to_string(m_target.Port());
    }
    std::string DanteTarget() const { return " 127.0.0.1." + std::to_string(m_target.Port()); }
    void ExpectNoSecretLogged() {
        EXPECT_TRUE(QorvaTest::LogFreeOf({kMicrosocksPassword, kDantePassword, kWrongPassword},
                                         m_debug.Text()));
    }

    QorvaTest::DebugCapture m_debug;
    Target m_target;
    QorvaTest::PeerServer m_server;
    std::string m_log;
};

TEST_F(Sock5PeersTest, MicrosocksWithoutAuthentication) {
    ASSERT_TRUE(StartMicrosocks(false)) << m_server.Stderr();
    Tunnel tunnel(m_server.Port());
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
    EXPECT_TRUE(tunnel.Echoes());
    EXPECT_EQ(tunnel.Variant(), kSock5CProxy);
    ASSERT_TRUE(WaitForTunnels(MicrosocksLine(), 1));
}

TEST_F(Sock5PeersTest, MicrosocksWithUserAndPassword) {
    ASSERT_TRUE(StartMicrosocks(true)) << m_server.Stderr();
    {
        Tunnel tunnel(m_server.Port(), "bob", kMicrosocksPassword);
        ASSERT_TRUE(tunnel.Run(m_target.Port()));
        EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
        EXPECT_TRUE(tunnel.Echoes());
        EXPECT_EQ(tunnel.Variant(), kSock5CProxy);
        ASSERT_TRUE(WaitForTunnels(MicrosocksLine(), 1));
    }
    {
        // Refused in CProxy, retried once in SuperProxy, refused again: 3.
        Tunnel tunnel(m_server.Port(), "bob", kWrongPassword);
        ASSERT_TRUE(tunnel.Run(m_target.Port()));
        EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"failed 3"});
        EXPECT_EQ(tunnel.Variant(), kSock5SuperProxy);
    }
    {
        // SuperProxy with the right password: the server answers 01 00.
        SecondAttemptFront front(m_server.Port());
        Tunnel tunnel(front.Port(), "bob", kMicrosocksPassword);
        ASSERT_TRUE(tunnel.Run(m_target.Port()));
        EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
        EXPECT_TRUE(tunnel.Echoes());
        EXPECT_EQ(tunnel.Variant(), kSock5SuperProxy);
        EXPECT_EQ(front.Connections(), 2);
        ASSERT_TRUE(WaitForTunnels(MicrosocksLine(), 2));
    }
    EXPECT_EQ(Tunnels(MicrosocksLine()), 2u);
    ExpectNoSecretLogged();
}

TEST_F(Sock5PeersTest, DanteWithoutAuthentication) {
    ASSERT_TRUE(StartDante(false)) << m_server.Stderr();
    Tunnel tunnel(m_server.Port());
    ASSERT_TRUE(tunnel.Run(m_target.Port()));
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
    EXPECT_TRUE(tunnel.Echoes());
    EXPECT_EQ(tunnel.Variant(), kSock5CProxy);
    ASSERT_TRUE(WaitForTunnels(DanteTarget(), 1)) << QorvaTest::ReadFileText(m_log);
    EXPECT_NE(QorvaTest::ReadFileText(m_log).find("tcp/connect ["), std::string::npos);
}

TEST_F(Sock5PeersTest, DanteWithUserAndPassword) {
    ASSERT_TRUE(StartDante(true)) << m_server.Stderr();
    const std::string authed = "username%" + kDanteUser + "@127.0.0.1.";
    {
        Tunnel tunnel(m_server.Port(), kDanteUser, kDantePassword);
        ASSERT_TRUE(tunnel.Run(m_target.Port()));
        EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
        EXPECT_TRUE(tunnel.Echoes());
        EXPECT_EQ(tunnel.Variant(), kSock5CProxy);
        ASSERT_TRUE(WaitForTunnels("tcp/connect [: " + authed, 1))
            << QorvaTest::ReadFileText(m_log);
    }
    {
        Tunnel tunnel(m_server.Port(), kDanteUser, kWrongPassword);
        ASSERT_TRUE(tunnel.Run(m_target.Port()));
        EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"failed 3"});
        EXPECT_EQ(tunnel.Variant(), kSock5SuperProxy);
    }
    {
        SecondAttemptFront front(m_server.Port());
        Tunnel tunnel(front.Port(), kDanteUser, kDantePassword);
        ASSERT_TRUE(tunnel.Run(m_target.Port()));
        EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
        EXPECT_TRUE(tunnel.Echoes());
        EXPECT_EQ(tunnel.Variant(), kSock5SuperProxy);
        ASSERT_TRUE(WaitForTunnels("tcp/connect [: " + authed, 2));
    }
    EXPECT_EQ(Tunnels("tcp/connect [: " + authed), 2u);
    ExpectNoSecretLogged();
}

}  // namespace
}  // namespace Qorva
