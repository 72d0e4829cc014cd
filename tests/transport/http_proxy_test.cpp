// CHttpProxy against scripted proxies on loopback: the tunnel both ways, the
// server's first bytes in the proxy's answer block, answers byte by byte,
// the attempt sequence when the proxy refuses, Basic only where offered, NTLM
// against a password-checking acceptor, every bad answer, and no secret in
// the log.
#include "transport/http_proxy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/socket.h"
#include "runtime/status_codes.h"
#include "tests/support/capture.h"
#include "tests/support/closed_port.h"
#if !defined(_WIN32)
#include "tests/support/ntlm_acceptor.h"
#endif
#include "tests/support/test_support.h"
#include "tests/transport/http_proxy_test_util.h"
#include "transport/http_proxy_request.h"

namespace Qorva {
namespace {

using QorvaTest::HttpProxySettings;
using QorvaTest::PumpUntil;
using QorvaTest::ReceiveRequest;
using QorvaTest::ScriptedProxy;
using QorvaTest::SendBytes;
using QorvaTest::TunnelSink;

// Any port but 443 would do, as that one halves the number of attempts. Nothing has to listen on
// it: the scripted proxies answer by themselves and never connect onward.
constexpr WORD kTargetPort = 18080;
const char kUser[] = "alice";
// The same password stands in WithCredentials and in the user file of NtlmProxyTest. If they drift
// apart the NTLM login fails, and the log checks look for the wrong secret.
const char kPassword[] = "pr0xy-s3cret";
const std::string kBasicPair = "YWxpY2U6cHIweHktczNjcmV0";  // alice:pr0xy-s3cret

// The blank line ends the answer; whatever follows it already belongs to the tunnel.
const char kOpen[] = "HTTP/1.1 200 Connection established\r\n\r\n";
// Offers both schemes, so every method has its turn. NTLM stands without a token here, which makes
// it an offer and not a challenge. The four bytes of body match the Content-Length.
const char kBasic407[] =
    "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
    "realm=\"test\"\r\nProxy-Authenticate: NTLM\r\nContent-Length: 4\r\n\r\nbody";
// Offers NTLM alone. Being without a token, it serves both to invite an NTLM attempt and to refuse
// one that has run its course.
const char kNtlm407[] =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
    "Content-Length: 0\r\n\r\n";

struct Tunnel : QorvaTest::ProxyTunnel<IHttpProxyObject> {
    explicit Tunnel(const ProxySettings& s) : ProxyTunnel(s, HttpProxyComponentID) {}
    // The cast is unchecked and relies on HttpProxyComponentID creating a CHttpProxy. The
    // reference is good only while the tunnel holds its proxy.
    const CHttpProxyNegotiation& Negotiation() const {
        return static_cast<CHttpProxy*>(proxy.Get())->Negotiation();
    }
    // True means that the attempt came to an end, refused or open; the sink's events tell which.
    bool Run(WORD port = kTargetPort) { return ProxyTunnel::Run(port); }
};

ProxySettings WithCredentials(uint16_t port) {
    return HttpProxySettings(port, u"alice", u"pr0xy-s3cret", u"DOM");
}

// Without a line end, find gives npos and the whole text is returned, so an empty request gives an
// empty line.
std::string FirstLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

TEST(CHttpProxy, OpensOnTheFirstAttemptAndCarriesBytesBothWays) {
    ScriptedProxy peer([&](int, int fd) {
        std::string request = ReceiveRequest(fd);
        peer.Record(request);
        // The server's first bytes come in the same block as the answer.
        SendBytes(fd, std::string(kOpen) + "WELCOME");
        std::string ping = QorvaTest::ReceiveBytes(fd, 4);
        // A wrong ping still gets four bytes back, so the mistake shows in what the sink received.
        SendBytes(fd, ping == "ping" ? "pong" : "????");
    });
    Tunnel tunnel(HttpProxySettings(peer.Port()));
    ASSERT_TRUE(tunnel.proxy->Connect(u"127.0.0.1", kTargetPort));
    // Nothing goes to the proxy as data before the tunnel is open.
    EXPECT_EQ(tunnel.proxy->Send("early", 5), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kStatusWrongState));
    // The answer's header has to be cut off and the rest of the same block handed on: the owner
    // sees the seven bytes of WELCOME and nothing of the status line.
    ASSERT_TRUE(PumpUntil([&] { return tunnel.sink.received == "WELCOME"; }));
    ASSERT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
    EXPECT_FALSE(tunnel.sink.outOfOrder);
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0],
              "CONNECT 127.0.0.1:18080 HTTP/1.1\r\nHost: 127.0.0.1:18080\r\nAccept: */*\r\n"
              "Content-Type: text/html\r\nProxy-Connection: Keep-Alive\r\nContent-length: "
              "0\r\n\r\n");
    // The plain attempt opened the tunnel, so no authentication is what is remembered.
    EXPECT_EQ(tunnel.Negotiation().RememberedMethod(), AUTH_NONE);

    EXPECT_EQ(tunnel.proxy->Send("ping", 4), 1);
    // The sink gathers all it receives, hence the greeting in front of the reply.
    ASSERT_TRUE(PumpUntil([&] { return tunnel.sink.received == "WELCOMEpong"; }));
    // The server's close reaches the owner; nothing is negotiated again.
    ASSERT_TRUE(PumpUntil([&] { return tunnel.sink.Ended(); }));
    EXPECT_EQ(tunnel.sink.events.back(), "closed 0");
    // Leaves time for an unwanted new connection to arrive before the connections are counted.
    QorvaTest::PumpFor(50);
    EXPECT_EQ(peer.Connections(), 1);
}

// Blocks of one byte split the header at every place, also inside the blank line that ends it, so
// its end has to be found across blocks. The first tunnel byte then follows in a block of its own.
TEST(CHttpProxy, AnAnswerInOneByteBlocksOpensTheTunnel) {
    const std::string server = QorvaTest::PatternBytes(300, 7);
    ScriptedProxy peer([&](int, int fd) {
        ReceiveRequest(fd);
        QorvaTest::SendByteByByte(fd, std::string(kOpen) + server);
        // Keeps the handler from returning, which would close the connection and could add a
        // "closed" event to the list compared below.
        QorvaTest::PeerClosed(fd);
    });
    Tunnel tunnel(HttpProxySettings(peer.Port()));
    ASSERT_TRUE(tunnel.proxy->Connect(u"127.0.0.1", kTargetPort));
    // Waits for at least 300 bytes and then compares exactly, so surplus bytes fail at once
    // instead of running out the wait.
    ASSERT_TRUE(PumpUntil([&] { return tunnel.sink.received.size() >= server.size(); }));
    EXPECT_EQ(tunnel.sink.received, server);
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
    EXPECT_EQ(tunnel.proxy->Disconnect(), 1);
}

// The number of lines is also the number of connections expected, and their order is the order of
// the attempts.
struct RefusalCase {
    WORD targetPort;
    std::vector<std::string> lines;  // the CONNECT line of each attempt
};

// The proxy never sends an NTLM challenge, so each NTLM attempt stops after its first message and
// each connection carries exactly one request. That lets requests and attempts be matched by
// index.
TEST(CHttpProxy, AProxyThatRefusesIsTriedSixTimesOrThreeFor443) {
    const RefusalCase cases[] = {
        {kTargetPort,
         {"CONNECT 127.0.0.1:18080 HTTP/1.1", "CONNECT 127.0.0.1:443 HTTP/1.1",
          "CONNECT 127.0.0.1:18080 HTTP/1.1", "CONNECT 127.0.0.1:443 HTTP/1.1",
          "CONNECT 127.0.0.1:18080 HTTP/1.1", "CONNECT 127.0.0.1:443 HTTP/1.1"}},
        {443,
         {"CONNECT 127.0.0.1:443 HTTP/1.1", "CONNECT 127.0.0.1:443 HTTP/1.1",
          "CONNECT 127.0.0.1:443 HTTP/1.1"}},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.targetPort);
        ScriptedProxy peer([&](int, int fd) {
            peer.Record(ReceiveRequest(fd));
            SendBytes(fd, kBasic407);
            QorvaTest::PeerClosed(fd);
        });
        Tunnel tunnel(WithCredentials(peer.Port()));
        ASSERT_TRUE(tunnel.Run(c.targetPort));
        EXPECT_EQ(tunnel.sink.events,
                  std::vector<std::string>{"failed " + std::to_string(kStatusProxyRefused)});
        std::vector<std::string> requests = peer.Requests();
        ASSERT_EQ(requests.size(), c.lines.size());
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(FirstLine(requests[i]), c.lines[i]) << i;
            // With six lines there are two attempts per method, so indexes 0 and 1 are plain, 2
            // and 3 Basic, 4 and 5 NTLM. With three lines there is one each, and the index is the
            // method.
            const size_t methods = c.lines.size() / 3;  // attempts per method
            const int method = static_cast<int>(i / methods);
            EXPECT_EQ(requests[i].find("Basic " + kBasicPair) != std::string::npos, method == 1)
                << i;
            EXPECT_EQ(requests[i].find("Proxy-Authorization: NTLM TlRMTVNTUA") != std::string::npos,
                      method == 2)
                << i;
        }
        QorvaTest::PumpFor(50);
        EXPECT_EQ(peer.Connections(), static_cast<int>(c.lines.size()));
        std::vector<std::string> secrets = {kPassword, kBasicPair};
        // The tokens that were really sent are taken from the requests, since they differ from run
        // to run and cannot be written down beforehand.
        for (const std::string& r : requests) secrets.push_back(QorvaTest::NtlmTokenOf(r));
        EXPECT_TRUE(QorvaTest::LogFreeOf(secrets));
    }
}

// The two Basic attempts are still made, which is why six requests arrive, but they go out as
// plain ones. The search is for the bare word, so even a header naming the scheme without the pair
// would fail.
TEST(CHttpProxy, BasicCredentialsGoOnlyToAProxyThatOffersBasic) {
    ScriptedProxy peer([&](int, int fd) {
        peer.Record(ReceiveRequest(fd));
        SendBytes(fd, kNtlm407);
    });
    Tunnel tunnel(WithCredentials(peer.Port()));
    ASSERT_TRUE(tunnel.Run());
    std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 6u);
    for (const std::string& request : requests) EXPECT_EQ(request.find("Basic"), std::string::npos);
    EXPECT_EQ(tunnel.sink.events.back(), "failed " + std::to_string(kStatusProxyRefused));
}

// Without credentials nothing can follow the refused plain and Basic
// attempts: the first NTLM attempt, which cannot start, ends the tunnel with
// the refusal at once, on its connection, sending nothing.
TEST(CHttpProxy, WithoutCredentialsARefusingProxyEndsTheTunnelAtOnce) {
    // For 18080 there are two plain, two Basic and one NTLM connection, five in all; for 443 one
    // of each. The last one stays silent, so the proxy receives one request fewer than it has
    // connections.
    const struct {
        WORD targetPort;
        int connections;
    } cases[] = {{kTargetPort, 5}, {443, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targetPort);
        ScriptedProxy peer([&](int, int fd) {
            std::string request = ReceiveRequest(fd);
            peer.Record(request);
            // An empty request means that the client closed without sending. It is recorded all
            // the same, so that the silent connection can be checked below.
            if (!request.empty())
                SendBytes(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            QorvaTest::PeerClosed(fd);
        });
        Tunnel tunnel(HttpProxySettings(peer.Port()));
        ASSERT_TRUE(tunnel.Run(c.targetPort));
        EXPECT_EQ(tunnel.sink.events,
                  std::vector<std::string>{"failed " + std::to_string(kStatusProxyRefused)});
        // A second end event, for instance from the connection closing after the refusal was
        // reported, would have time to arrive here.
        QorvaTest::PumpFor(50);
        EXPECT_EQ(tunnel.sink.events.size(), 1u);
#if !defined(_WIN32)
        // GSSAPI refuses empty credentials; a Windows system's SSPI may start
        // NTLM with them, and then both NTLM attempts are sent and refused.
        ASSERT_TRUE(PumpUntil([&] { return peer.Connections() == c.connections; }));
        std::vector<std::string> requests = peer.Requests();
        ASSERT_EQ(requests.size(), static_cast<size_t>(c.connections));
        EXPECT_EQ(requests.back(), "");
        // Stops before the last entry, the silent connection; those before it were answered and
        // must carry no credentials.
        for (size_t i = 0; i + 1 < requests.size(); ++i)
            EXPECT_EQ(requests[i].find("Proxy-Authorization"), std::string::npos) << i;
        EXPECT_EQ(peer.Connections(), c.connections);
#endif
    }
}

// The acceptor is the GSSAPI NTLM mechanism, a Linux library: Windows runs
// the proxy's NTLM through the system's SSPI, which its own tests cover.
#if !defined(_WIN32)
// --- NTLM against a password-checking acceptor -----------------------------

// The acceptor's legs in the Base64 of the requests' and answers' lines.
class Acceptor {
public:
    // Returns the mechanism's major status: GSS_S_CONTINUE_NEEDED when answerBase64 holds a
    // challenge to send, GSS_S_COMPLETE when the password was right. The legs build on each other,
    // so one object has to see both tokens of a connection, in order.
    OM_uint32 Step(const std::string& tokenBase64, std::string* answerBase64) {
        QorvaTest::NtlmAcceptor::Bytes answer;
        OM_uint32 major = m_acceptor.Step(HttpBase64DecodeLenient(tokenBase64), &answer);
        *answerBase64 = HttpBase64Encode(answer.data(), answer.size());
        return major;
    }

private:
    QorvaTest::NtlmAcceptor m_acceptor;
};

class NtlmProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stream is a temporary that is flushed and closed at the end of the statement, so the
        // file is complete before its name is published.
        std::ofstream(m_dir.File("users.txt")) << "DOM:alice:pr0xy-s3cret\n";
        // The mechanism finds its users through this variable. It belongs to the whole process, so
        // TearDown removes it before another test can see it.
        setenv("NTLM_USER_FILE", m_dir.File("users.txt").c_str(), 1);
    }
    void TearDown() override { unsetenv("NTLM_USER_FILE"); }

    // Connections before the NTLM ones are refused without a challenge; the
    // NTLM ones get the challenge (in one-byte blocks, with a body to drain)
    // and then 200 or 407 by the acceptor's verdict.
    void Play(ScriptedProxy& peer, int fd, std::vector<std::string>* tokens) {
        std::string first = ReceiveRequest(fd);
        peer.Record(first);
        std::string type1 = QorvaTest::NtlmTokenOf(first);
        // With the right password this branch takes the first four connections: two plain ones,
        // and two Basic ones that carry nothing because the proxy offers only NTLM.
        if (type1.empty()) {
            SendBytes(fd, kNtlm407);
            return;
        }
        Acceptor acceptor;
        std::string challenge;
        // Any other status drops the connection without an answer.
        if (acceptor.Step(type1, &challenge) != GSS_S_CONTINUE_NEEDED)
            return;
        // The client must read these 36 bytes off before it parses the next answer, or the page
        // would be taken for the start of that answer's status line.
        const std::string body = "<html>authentication required</html>";
        QorvaTest::SendByteByByte(
            fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " +
                    challenge + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                    body);
        // NTLM authenticates a connection and not a request, so the second leg has to come on the
        // same descriptor.
        std::string second = ReceiveRequest(fd);
        peer.Record(second);
        std::string type3 = QorvaTest::NtlmTokenOf(second), none;
        // Stored before the verdict is sent: a test that has seen "through" or the refusal goes on
        // to read the vector.
        tokens->insert(tokens->end(), {type1, challenge, type3});
        if (acceptor.Step(type3, &none) == GSS_S_COMPLETE) {
            SendBytes(fd, std::string(kOpen) + "through");
            QorvaTest::PeerClosed(fd);
        } else {
            SendBytes(fd, kNtlm407);
        }
    }

    QorvaTest::TempDir m_dir;
};

TEST_F(NtlmProxyTest, TheRightPasswordOpensTheTunnelOnTheFifthAttempt) {
    // Created before the proxy and the tunnel, so that it covers the whole negotiation.
    QorvaTest::DebugCapture debug;
    // Declared before the peer, whose handler writes to it, and so destroyed after it.
    std::vector<std::string> tokens;
    ScriptedProxy peer([&](int, int fd) { Play(peer, fd, &tokens); });
    Tunnel tunnel(WithCredentials(peer.Port()));
    ASSERT_TRUE(tunnel.Run());
    EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{"connected"});
    ASSERT_TRUE(PumpUntil([&] { return tunnel.sink.received == "through"; }));
    EXPECT_EQ(peer.Connections(), 5);
    EXPECT_EQ(tunnel.Negotiation().RememberedMethod(), AUTH_NTLM);
    std::vector<std::string> requests = peer.Requests();
    // Four refused requests with one each, then the token and the reply to the challenge.
    ASSERT_EQ(requests.size(), 6u);  // two legs on the fifth connection
    EXPECT_NE(requests[4].find("\r\nHost: 127.0.0.1:18080\r\n"), std::string::npos);
    EXPECT_EQ(FirstLine(requests[5]), "CONNECT 127.0.0.1:18080 HTTP/1.1");
    tokens.push_back(kPassword);
    tokens.push_back(kBasicPair);
    EXPECT_TRUE(QorvaTest::LogFreeOf(tokens, debug.Text()));
    EXPECT_EQ(tunnel.proxy->Disconnect(), 1);
}

TEST_F(NtlmProxyTest, AWrongPasswordIsRefusedOnBothPorts) {
    std::vector<std::string> tokens;
    ScriptedProxy peer([&](int, int fd) { Play(peer, fd, &tokens); });
    Tunnel tunnel(HttpProxySettings(peer.Port(), u"alice", u"not-the-password", u"DOM"));
    ASSERT_TRUE(tunnel.Run());
    EXPECT_EQ(tunnel.sink.events,
              std::vector<std::string>{"failed " + std::to_string(kStatusProxyRefused)});
    // The NTLM attempt on 443 follows the one on the target port even though the password was
    // already refused there.
    EXPECT_EQ(peer.Connections(), 6);
    tokens.push_back("not-the-password");
    EXPECT_TRUE(QorvaTest::LogFreeOf(tokens));
}
#endif

// --- bad answers ----------------------------------------------------------------

struct BadAnswerCase {
    const char* name;
    std::string answer;  // to every request; "" closes without a word
    std::string end;     // the owner's last event
};

// Each answer is given to all the attempts, and only the last one decides the event: "closed 0"
// when the connection ended before a whole header had come, a failure code otherwise. The huge
// header says 200 and still counts as a refusal, so the status alone does not open a tunnel.
TEST(CHttpProxy, EveryBadAnswerEndsWithTheEventAndCode) {
    const std::string refused = "failed " + std::to_string(kStatusProxyRefused);
    const BadAnswerCase cases[] = {
        {"closeBeforeAnswering", "", "closed 0"},
        {"truncatedStatusLine", "HTTP/1.1 20", "closed 0"},
        {"garbage", "\x16\x03\x01 nonsense\r\n\r\n", refused},
        {"forbidden", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", refused},
        {"challengeThatDoesNotDecode",
         "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM !!!!\r\nContent-Length: 0\r\n\r\n", refused},
        {"challengeOfJunkBytes",
         "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM QUJDREVGR0g=\r\nContent-Length: 0\r\n\r\n",
         "failed " + std::to_string(kStatusNtlmTokenFailed)},
        {"hugeHeader", "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", refused},
    };
    for (const BadAnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProxy peer([&](int, int fd) {
            peer.Record(ReceiveRequest(fd));
            // Returning without sending closes the connection.
            if (!c.answer.empty())
                SendBytes(fd, c.answer);
        });
        Tunnel tunnel(WithCredentials(peer.Port()));
        ASSERT_TRUE(tunnel.Run());
        EXPECT_EQ(tunnel.sink.events, std::vector<std::string>{c.end});
        // No part of a proxy's answer may reach the owner as tunnel data.
        EXPECT_TRUE(tunnel.sink.received.empty());
        EXPECT_EQ(peer.Connections(), 6);
    }
}

TEST(CHttpProxy, ArgumentsAndAnUnreachableProxy) {
    TQorvaPtr<IHttpProxyObject> proxy;
    ASSERT_TRUE(proxy.CreateInstance(HttpProxyComponentID));
    TunnelSink sink;
    // A refused Create leaves the object unused, so the valid one below still succeeds.
    EXPECT_EQ(proxy->Create(nullptr, &sink), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(proxy->GetSocketHandle(), INVALID_SOCKET);
    const QorvaTest::ClosedLoopbackPort refused;
    ProxySettings settings = HttpProxySettings(refused.Port());
    ASSERT_EQ(proxy->Create(&settings, &sink), 1);
    EXPECT_EQ(proxy->Create(&settings, &sink), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kStatusAlreadyCreated));
    // The host has to fit a field of fixed size; a longer name is refused and not cut short.
    EXPECT_EQ(proxy->Connect(u"a-name-that-is-far-too-long-for-the-field", 80), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(proxy->Connect(u"127.0.0.1", 0), 0);
    EXPECT_EQ(proxy->Connect2(0, 80), 0);
    // The tunnel is not open here either, yet the error is the invalid parameter and not the wrong
    // state: arguments are looked at first.
    EXPECT_EQ(proxy->Send(nullptr, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The address is passed in network byte order; 0x7F000001 is 127.0.0.1. The refused calls
    // before have left the object able to connect. The result 1 means only that the attempt has
    // begun, and its failure arrives later as an event.
    ASSERT_EQ(proxy->Connect2(htonl(0x7F000001), 80), 1);
    ASSERT_TRUE(PumpUntil([&] { return sink.Ended(); }));
    EXPECT_EQ(sink.events, std::vector<std::string>{"failed 5"});

    ProxySettings noHost = settings;
    noHost.szProxyHost[0] = 0;
    TQorvaPtr<IHttpProxyObject> other;
    ASSERT_TRUE(other.CreateInstance(HttpProxyComponentID));
    // Create accepts settings without a proxy host; the missing name is reported only by Connect.
    ASSERT_EQ(other->Create(&noHost, &sink), 1);
    EXPECT_EQ(other->Connect(u"127.0.0.1", 80), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CHttpProxy, ReleasedWhileNegotiatingItStopsQuietly) {
    ScriptedProxy peer([&](int, int fd) {
        ReceiveRequest(fd);
        QorvaTest::PeerClosed(fd);
    });
    // Outlives the proxy, so that an event sent after the release would still be recorded.
    TunnelSink sink;
    {
        TQorvaPtr<IHttpProxyObject> proxy;
        ASSERT_TRUE(proxy.CreateInstance(HttpProxyComponentID));
        ProxySettings settings = HttpProxySettings(peer.Port());
        ASSERT_EQ(proxy->Create(&settings, &sink), 1);
        ASSERT_EQ(proxy->Connect(u"127.0.0.1", kTargetPort), 1);
        // The release has to fall in the middle of the negotiation: the connection is there, and
        // the peer never answers the request.
        ASSERT_TRUE(PumpUntil([&] { return peer.Connections() == 1; }));
    }
    // Gives anything still queued for the released object a chance to be delivered before the
    // events are checked.
    QorvaTest::PumpFor(100);
    EXPECT_TRUE(sink.events.empty());
}

}  // namespace
}  // namespace Qorva
