// CSock5Proxy against scripted SOCKS5 proxies on loopback: both variants,
// answers cut at every byte, the server's first bytes in the proxy's answer
// block, every refusal and malformed answer with its code, the one retry,
// local name resolution, credentials that do not fit, and no credential in
// the log.
#include "transport/sock5_proxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/last_error.h"
#include "platform/socket.h"
#include "platform/timer.h"
#include "platform/wstring.h"
#include "runtime/component.h"
#include "runtime/status_codes.h"
#include "tests/support/capture.h"
#include "tests/support/closed_port.h"
#include "tests/support/test_support.h"
#include "tests/transport/hex_bytes.h"
#include "tests/transport/http_proxy_test_util.h"
#include "tests/transport/tcp_loopback_peer.h"
#include "tests/transport/tcp_test_log.h"

namespace Qorva {
namespace {

using QorvaTest::PumpUntil;
using QorvaTest::ScriptedProxy;
using QorvaTest::Sock5ProxySettings;
using QorvaTest::TunnelSink;

using QorvaTest::Bytes;
using QorvaTest::Hex;

// 4242 is 0x1092, so the port shows up as the bytes 10 92 at the end of the CONNECT request.
// Changing it means changing kConnectRequest too.
constexpr uint16_t kTargetPort = 4242;
const std::string kConnectRequest =
    "05010001"
    "7f000001"
    "1092";
// A success reply of 10 bytes: version, status 0, reserved, address type 1, four address bytes and
// two port bytes. Tests append more hex to it to put server data in the same write.
const std::string kReplyOk = "05 00 00 01 7f 00 00 01 10 92";
const std::string kPassword = "s0cks-pw123";
// The RFC 1929 message: version 1, length 3, "bob", length 0x0b for the 11 characters of the
// password. 1+1+3+1+11 gives the 17 bytes that "r17" reads. "bob" is a separate literal because
// \x03 directly followed by b would be read as the one escape \x3b.
const std::string kCredentials = Hex(std::string("\x01\x03") + "bob" + "\x0b" + kPassword);

// One connection's script: "rN" reads N bytes and records them, "w<hex>"
// writes (cut as the run says), "h" holds the connection until the tunnel
// closes it; the connection ends after the last step.
using Script = std::vector<std::string>;

// How the answers are cut: 0 whole, -1 one write per byte, k > 0 one cut
// after byte k of every answer longer than k.
void Write(int fd, const std::string& bytes, int cut) {
    // With cut 5, the two-byte answer "05 00" falls through to the last branch and goes out whole,
    // while a 15-byte reply goes out as 5 and 10 bytes.
    if (cut < 0) {
        QorvaTest::SendByteByByte(fd, bytes);
    } else if (cut > 0 && static_cast<size_t>(cut) < bytes.size()) {
        QorvaTest::SendByteByByte(fd, "");  // Nagle off
        QorvaTest::SendBytes(fd, bytes.substr(0, static_cast<size_t>(cut)));
        QorvaTest::SendBytes(fd, bytes.substr(static_cast<size_t>(cut)));
    } else {
        QorvaTest::SendBytes(fd, bytes);
    }
}

// Builds the handler that plays scripts[index] on connection number index. The handler needs the
// proxy for Record(), but the proxy is constructed from the handler, so it gets the address of a
// pointer that the caller fills in afterwards. That pointer must be set before the first
// connection arrives.
ScriptedProxy::Handler Play(std::vector<Script> scripts, int cut, ScriptedProxy** self) {
    return [scripts, cut, self](int index, int fd) {
        // A connection beyond the scripts ends at once without an answer, but still counts in
        // Connections(), so an unexpected retry is noticed.
        if (index >= static_cast<int>(scripts.size()))
            return;
        for (const std::string& step : scripts[static_cast<size_t>(index)]) {
            if (step[0] == 'r') {
                // The record carries the connection's index: a greeting read on the first
                // connection becomes "0:050100". Tests can thus tell the first attempt from the
                // retry.
                const std::string got = QorvaTest::ReceiveBytes(fd, std::stoul(step.substr(1)));
                (*self)->Record(std::to_string(index) + ":" + Hex(got));
            } else if (step[0] == 'w') {
                Write(fd, Bytes(step.substr(1)), cut);
            } else if (step[0] == 'h') {
                // Without this step the handler would return and end the connection, and the
                // tunnel would see a close right after the last answer.
                QorvaTest::PeerClosed(fd, 15000);
            }
        }
    };
}

// A proxy playing the scripts and a tunnel set up to use it, not yet connected. self comes before
// proxy because the handler given to the proxy's constructor holds its address.
struct ScriptedRun {
    ScriptedProxy* self = nullptr;
    ScriptedProxy proxy;
    TQorvaPtr<ISock5TCPProxyObject> tunnel;
    TunnelSink sink;
    ProxySettings settings;

    ScriptedRun(const std::vector<Script>& scripts, int cut, const std::u16string& user = u"",
                const std::u16string& password = u"")
        : proxy(Play(scripts, cut, &self)) {
        // Done before the tunnel can connect, so the handler does not meet the null pointer.
        self = &proxy;
        settings = Sock5ProxySettings(proxy.Port(), user, password);
        if (tunnel.CreateInstance(Sock5ProxyComponentID))
            tunnel->Create(&settings, &sink);
    }
    // The explicit release also matters for sink and settings: they are declared after tunnel, so
    // they would be destroyed before it if its own destructor did the release.
    ~ScriptedRun() { tunnel.Release(); }  // before the proxy, which waits for the close

    // True means that some event arrived, not that the tunnel opened: a "failed" or "closed" event
    // counts as well. Callers therefore check sink.events next.
    bool Connect(LPCWSTR host = u"127.0.0.1") {
        return tunnel && tunnel->Connect(host, kTargetPort) == 1 &&
               PumpUntil([this] { return !sink.events.empty(); }, 15000);
    }
    CSock5Proxy* Impl() { return static_cast<CSock5Proxy*>(tunnel.Get()); }
};

// Method ff tells the client that none of its offered methods is acceptable. The script then ends,
// which closes the connection and leaves the way free for the second attempt.
const Script kRefuseGreeting = {"r3", "w05 ff"};

TEST(CSock5Proxy, OpensAtEveryCutAndPassesTheServersFirstBytes) {
    // The reply and "HELLO" go out as one block of 15 bytes, so the tunnel has to take its 10
    // bytes and hand on the rest.
    const Script script = {"r3", "w05 00", "r10", "w" + kReplyOk + " 48 45 4c 4c 4f", "h"};
    // Cuts 1 to 14 cover each inner boundary of the 15-byte block. Cut 10 falls exactly between
    // the reply and "HELLO", cut 12 inside "HELLO". The two-byte greeting answer is split at cut 1
    // and in the byte-by-byte run.
    for (int cut = -1; cut <= 14; ++cut) {
        ScriptedRun run({script}, cut);
        ASSERT_TRUE(run.Connect()) << "cut " << cut;
        EXPECT_EQ(run.sink.events, std::vector<std::string>{"connected"}) << "cut " << cut;
        // The connect event may come before all five bytes have been delivered, so the size is
        // awaited separately.
        ASSERT_TRUE(PumpUntil([&] { return run.sink.received.size() >= 5; })) << "cut " << cut;
        EXPECT_EQ(run.sink.received, "HELLO") << "cut " << cut;
        EXPECT_FALSE(run.sink.outOfOrder);
        EXPECT_EQ(run.proxy.Requests(),
                  (std::vector<std::string>{"0:050100", "0:" + kConnectRequest}));
        EXPECT_EQ(run.Impl()->Variant(), kSock5CProxy);
        EXPECT_EQ(run.Impl()->Step(), kSock5StepOpen);
    }
}

TEST(CSock5Proxy, OpenTunnelCarriesBytesBothWaysUnchanged) {
    const std::string down = QorvaTest::PatternBytes(300000, 3);
    ScriptedProxy* self = nullptr;
    // The handler captures down and self by reference. Both are declared before the proxy and so
    // outlive it.
    ScriptedProxy proxy([&](int, int fd) {
        QorvaTest::ReceiveBytes(fd, 3);
        QorvaTest::SendBytes(fd, Bytes("05 00"));
        QorvaTest::ReceiveBytes(fd, 10);
        QorvaTest::SendBytes(fd, Bytes(kReplyOk));
        self->Record(QorvaTest::ReceiveBytes(fd, 4));
        QorvaTest::SendBytes(fd, down);
    });
    self = &proxy;
    ProxySettings settings = Sock5ProxySettings(proxy.Port());
    TunnelSink sink;
    TQorvaPtr<ISock5TCPProxyObject> tunnel;
    ASSERT_TRUE(tunnel.CreateInstance(Sock5ProxyComponentID));
    ASSERT_EQ(tunnel->Create(&settings, &sink), 1);
    ASSERT_EQ(tunnel->Connect(u"127.0.0.1", kTargetPort), 1);
    ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); }));
    ASSERT_EQ(tunnel->Send("ping", 4), 1);
    // The handler returns after its last send, which ends the connection. The second event is that
    // close, and by then all 300000 bytes must have been delivered.
    ASSERT_TRUE(PumpUntil([&] { return sink.events.size() > 1; }));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"connected", "closed 0"}));
    EXPECT_EQ(sink.received, down);
    EXPECT_EQ(proxy.Requests(), std::vector<std::string>{"ping"});
}

TEST(CSock5Proxy, GreetingsOfBothVariantsAndOneRetryAfterARefusal) {
    // The second variant's greeting has 4 bytes, 05 02 00 02: two methods offered, none and user
    // name with password. The first variant offers one method in 3 bytes, hence "r3" against "r4".
    const Script super = {"r4", "w05 00", "r10", "w" + kReplyOk, "h"};
    ScriptedRun run({kRefuseGreeting, super}, 0);
    ASSERT_TRUE(run.Connect());
    EXPECT_EQ(run.sink.events, std::vector<std::string>{"connected"});
    // The CONNECT request appears once, on the second connection, since the first was refused at
    // the greeting. The owner hears nothing of that refusal.
    EXPECT_EQ(run.proxy.Requests(),
              (std::vector<std::string>{"0:050100", "1:05020002", "1:" + kConnectRequest}));
    EXPECT_EQ(run.proxy.Connections(), 2);
    EXPECT_EQ(run.Impl()->Variant(), kSock5SuperProxy);
}

// The SuperProxy variant takes the RFC 1929 answer 01 00 to the credentials,
// which is what real servers send.
TEST(CSock5Proxy, CredentialsInBothVariantsAndNoneInTheLog) {
    QorvaTest::DebugCapture debug;
    for (int cut : {0, -1}) {
        // Status 01 after the version refuses the credentials, and the script's end closes the
        // connection. The retry has to send the same credentials again on a new connection.
        const Script cproxy = {"r3", "w05 02", "r17", "w01 01"};
        const Script super = {"r4", "w05 02", "r17", "w01 00", "r10", "w" + kReplyOk, "h"};
        std::u16string password;
        QvUtf8ToUtf16(kPassword, &password);
        ScriptedRun run({cproxy, super}, cut, u"bob", password);
        ASSERT_TRUE(run.Connect());
        EXPECT_EQ(run.sink.events, std::vector<std::string>{"connected"});
        EXPECT_EQ(run.proxy.Requests(),
                  (std::vector<std::string>{"0:050102", "0:" + kCredentials, "1:05020002",
                                            "1:" + kCredentials, "1:" + kConnectRequest}));
    }
    // The hex form is looked for as well, so a dump of the credentials message would also be
    // caught.
    EXPECT_TRUE(QorvaTest::LogFreeOf({kPassword, Hex(kPassword)}, debug.Text()));
    // Each variant's own lines for its greeting and credentials.
    for (const char* line :
         {"CSock5Proxy::SendCProxyConferInfo() success",
          "CSock5Proxy::SendSuperProxyConferInfo() success",
          "CSock5Proxy::SendProxyUsernamePassword() success",
          "CSock5Proxy::OnCProxyReceived() user/password refused",
          "CSock5Proxy::OnReceived() Confer success, user/password ok, send subconfer"})
        EXPECT_TRUE(QorvaTest::TCPWaitForLogText(line)) << line;
}

// One scripted failure and the single event the owner should get for it, as TunnelSink spells it.
struct FailureCase {
    const char* name;
    Script super;  // the SuperProxy connection, after a refused CProxy greeting
    std::string expected;
};

TEST(CSock5Proxy, EveryRefusalOfTheSuperProxyVariantHasItsCode) {
    // Code 3 stands for refused credentials, 4 for a bad greeting answer or reply, and a close by
    // the proxy gives "closed 0". "r8" is the credentials message for bob and pw: 1+1+3+1+2. The
    // domain reply with a 3-byte name is 4+1+3+2 = 10 bytes, as long as an IPv4 reply, and is
    // accepted; one more byte in the name makes it fail.
    const std::vector<FailureCase> cases = {
        {"BadVersion", {"r4", "w04 00", "h"}, "failed 4"},
        {"MethodRefused", {"r4", "w05 ff", "h"}, "failed 4"},
        {"CredentialsRefused", {"r4", "w05 02", "r8", "w01 01", "h"}, "failed 3"},
        {"CredentialsAnswerOfAnotherVersion", {"r4", "w05 02", "r8", "w02 00", "h"}, "failed 3"},
        {"ReplyRefused",
         {"r4", "w05 00", "r10", "w05 05 00 01 00 00 00 00 00 00", "h"},
         "failed 4"},
        {"ReplyBadVersion",
         {"r4", "w05 00", "r10", "w06 00 00 01 00 00 00 00 00 00", "h"},
         "failed 4"},
        {"ReplyIPv6",
         {"r4", "w05 00", "r10",
          "w05 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 10 92", "h"},
         "failed 4"},
        {"ReplyDomainOfTenBytes",
         {"r4", "w05 00", "r10", "w05 00 00 03 03 61 62 63 10 92", "h"},
         "connected"},
        {"ReplyLongerDomain",
         {"r4", "w05 00", "r10", "w05 00 00 03 04 61 62 63 64 10 92", "h"},
         "failed 4"},
        {"ShortReplyThenClose", {"r4", "w05 00", "r10", "w05 00 00 01 7f"}, "closed 0"},
        {"CloseBeforeAnswering", {"r4"}, "closed 0"},
    };
    for (const FailureCase& c : cases) {
        for (int cut : {0, -1}) {
            ScriptedRun run({kRefuseGreeting, c.super}, cut, u"bob", u"pw");
            ASSERT_TRUE(run.Connect()) << c.name;
            EXPECT_EQ(run.sink.events, std::vector<std::string>{c.expected}) << c.name;
            // The refused greeting and the scripted attempt make two. A third connection would
            // mean that a failure of the second variant is retried.
            EXPECT_EQ(run.proxy.Connections(), 2) << c.name;
        }
    }
    EXPECT_TRUE(QorvaTest::TCPWaitForLogText("ExtractRequestReply fail! (buf_len<1+1+1+1+4+2)"));
    EXPECT_TRUE(QorvaTest::TCPWaitForLogText(
        "CSock5Proxy::OnReceived() confer ok, but user/password wrong"));
}

TEST(CSock5Proxy, EveryCProxyRefusalRetriesOnceAsSuperProxy) {
    const Script super = {"r4", "w05 00", "r10", "w" + kReplyOk, "h"};
    // The domain reply of 10 bytes is refused here although the other variant accepts it. The
    // reply 05 00 01 01 has status 0 but a reserved byte that is not zero, and that is a refusal
    // too. The last script closes without any answer.
    const std::vector<Script> cproxy = {
        {"r3", "w04 00"},
        {"r3", "w05 02"},  // a method that was not offered
        {"r3", "w05 00", "r10", "w05 00 00 03 03 61 62 63 10 92"},
        {"r3", "w05 00", "r10",
         "w05 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 10 92"},
        {"r3", "w05 00", "r10", "w05 01 00 01 00 00 00 00 00 00"},
        {"r3", "w05 00", "r10", "w05 00 01 01 00 00 00 00 00 00"},
        {"r3", "w05 00", "r10", "w05 00"},  // a short reply, then the close
        {"r3"},
    };
    for (size_t i = 0; i < cproxy.size(); ++i) {
        ScriptedRun run({cproxy[i], super}, 0);
        ASSERT_TRUE(run.Connect()) << i;
        // The refusal stays hidden from the owner, who sees just the result of the second attempt.
        EXPECT_EQ(run.sink.events, std::vector<std::string>{"connected"}) << i;
        EXPECT_EQ(run.proxy.Connections(), 2) << i;
        EXPECT_EQ(run.Impl()->Variant(), kSock5SuperProxy) << i;
    }
}

TEST(CSock5Proxy, AProxyThatCannotBeReachedGivesFiveWithoutARetry) {
    TunnelSink sink;
    const QorvaTest::ClosedLoopbackPort refused;
    ProxySettings settings = Sock5ProxySettings(refused.Port());
    TQorvaPtr<ISock5TCPProxyObject> tunnel;
    ASSERT_TRUE(tunnel.CreateInstance(Sock5ProxyComponentID));
    ASSERT_EQ(tunnel->Create(&settings, &sink), 1);
    ASSERT_EQ(tunnel->Connect(u"127.0.0.1", kTargetPort), 1);
    ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); }));
    // Pumps on after the first event, so that a second one from an unwanted retry would be
    // recorded before the check.
    QorvaTest::PumpFor(50);
    EXPECT_EQ(sink.events, std::vector<std::string>{"failed 5"});
    // The variant is still the first one, which shows that no second attempt was begun.
    EXPECT_EQ(static_cast<CSock5Proxy*>(tunnel.Get())->Variant(), kSock5CProxy);
}

TEST(CSock5Proxy, TargetNamesAreResolvedHere) {
    {
        ScriptedRun run({{"r3", "w05 00", "r10", "w" + kReplyOk, "h"}}, 0);
        ASSERT_TRUE(run.Connect(u"localhost"));
        EXPECT_EQ(run.sink.events, std::vector<std::string>{"connected"});
        // The request holds address type 1 and 7f000001 instead of the name, so the lookup was
        // done on the client's side.
        EXPECT_EQ(run.proxy.Requests(),
                  (std::vector<std::string>{"0:050100", "0:" + kConnectRequest}));
    }
    {
        // Names under .invalid are reserved and never resolve. The script stops after the greeting
        // answer, because no CONNECT request is due without an address.
        ScriptedRun run({{"r3", "w05 00", "h"}}, 0);
        ASSERT_TRUE(run.Connect(u"nohost.invalid"));
        ASSERT_EQ(run.sink.events.size(), 1u);
        // The lookup's exact code is left open: the event must start with "failed " and differ
        // from 5, the code for a proxy that cannot be reached.
        EXPECT_EQ(run.sink.events[0].rfind("failed ", 0), 0u);
        EXPECT_NE(run.sink.events[0], "failed 5");
        EXPECT_EQ(run.proxy.Connections(), 1);  // no retry for a target that does not resolve
        EXPECT_EQ(run.proxy.Requests(), std::vector<std::string>{"0:050100"});
    }
    {
        // The proxy speaks while the name is being resolved: no answer is due.
        ScriptedRun run({kRefuseGreeting, {"r4", "w05 00 05", "h"}}, 0);
        // The second connection answers with three bytes: 05 00 accepts the greeting, and the
        // further 05 comes when nothing is expected. A name is used as target because a dotted
        // address would leave no lookup to interrupt.
        ASSERT_TRUE(run.Connect(u"localhost"));
        EXPECT_EQ(run.sink.events, std::vector<std::string>{"failed 1"});
    }
}

TEST(CSock5Proxy, CredentialsLongerThan255BytesAreRefusedBeforeAnythingIsSent) {
    // The message gives each length in one byte, so 255 is the largest that fits and 256 must be
    // refused.
    const std::u16string longest(255, u'u');
    const std::u16string tooLong(256, u'p');
    std::vector<std::pair<std::u16string, std::u16string>> refused = {{tooLong, u"pw"},
                                                                      {u"bob", tooLong}};
#if !defined(_WIN32)
    // The ANSI code page is UTF-8 here (QORVA_ACP); on Windows it is the
    // system's, where this may be one byte a character.
    const std::u16string tooLongAsUtf8(128, u'\u00e9');  // 128 characters, 256 bytes
    refused.emplace_back(tooLongAsUtf8, u"pw");
#endif
    for (const auto& [user, password] : refused) {
        ScriptedRun run({}, 0, user, password);
        // Cleared on each pass, so an error left over from the pass before cannot satisfy the
        // check below.
        SetLastError(0);
        EXPECT_EQ(run.tunnel->Connect(u"127.0.0.1", kTargetPort), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // Gives a stray event or connection time to appear before both are checked to be absent.
        QorvaTest::PumpFor(50);
        EXPECT_TRUE(run.sink.events.empty());
        EXPECT_EQ(run.proxy.Connections(), 0);
    }
    // Both fields at their limit make a message of 513 bytes, which the proxy must receive in full
    // before it answers.
    ScriptedRun run({{"r3", "w05 02", "r" + std::to_string(1 + 1 + 255 + 1 + 255), "w01 00", "r10",
                      "w" + kReplyOk, "h"}},
                    0, longest, longest);
    ASSERT_TRUE(run.Connect());
    EXPECT_EQ(run.sink.events, std::vector<std::string>{"connected"});
}

TEST(CSock5Proxy, BadArgumentsAreRefused) {
    TunnelSink sink;
    TQorvaPtr<ISock5TCPProxyObject> tunnel;
    ASSERT_TRUE(tunnel.CreateInstance(Sock5ProxyComponentID));
    ProxySettings settings = Sock5ProxySettings(1080);
    SetLastError(0);
    EXPECT_EQ(tunnel->Create(nullptr, &sink), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(tunnel->Create(&settings, nullptr), 0);
    // Both Create calls above failed, so the object must still behave as one that was never
    // created.
    EXPECT_EQ(tunnel->Connect(u"127.0.0.1", kTargetPort), 0);  // no inner socket
    EXPECT_EQ(tunnel->GetSocketHandle(), INVALID_SOCKET);
    EXPECT_EQ(tunnel->Send("a", 1), 0);

    ASSERT_EQ(tunnel->Create(&settings, &sink), 1);
    // The length alone is refused here; the 14-character name in TargetNamesAreResolvedHere gets
    // as far as the lookup.
    EXPECT_EQ(tunnel->Connect(u"a-name-of-20-chars.x", kTargetPort), 0);  // 20 characters
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(tunnel->Connect(nullptr, kTargetPort), 0);
    EXPECT_EQ(tunnel->Connect(u"127.0.0.1", 0), 0);
    EXPECT_EQ(tunnel->Connect2(0, kTargetPort), 0);
    EXPECT_EQ(tunnel->Send(nullptr, 1), 0);
    EXPECT_EQ(tunnel->Send("a", 0), 0);

    ProxySettings noProxy = Sock5ProxySettings(0);
    // A second Create on the same object is accepted and brings in the new settings. The proxy
    // port 0 is noticed later, in Connect.
    ASSERT_EQ(tunnel->Create(&noProxy, &sink), 1);
    EXPECT_EQ(tunnel->Connect(u"127.0.0.1", kTargetPort), 0);
    EXPECT_TRUE(sink.events.empty());
}

TEST(CSock5Proxy, NoEventAfterTheOwnerDisconnects) {
    // The proxy reads the CONNECT request and then holds the connection without replying, so the
    // tunnel is still waiting when the owner disconnects.
    ScriptedRun run({{"r3", "w05 00", "r10", "h"}}, 0);
    ASSERT_EQ(run.tunnel->Connect2(htonl(INADDR_LOOPBACK), kTargetPort), 1);
    // Nothing announces what the proxy read: wake the pump now and then.
    UINT_PTR ticker = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) CALLBACK {});
    // Two records are the greeting and the CONNECT request; the handshake is then at its last
    // step.
    const bool requested = PumpUntil([&] { return run.proxy.Requests().size() == 2; }, 15000);
    // Comes before the assertion because a failing ASSERT_TRUE leaves the test and would leave the
    // timer running.
    KillTimer(nullptr, ticker);
    ASSERT_TRUE(requested);
    EXPECT_EQ(run.tunnel->Disconnect(), 1);
    QorvaTest::PumpFor(100);
    EXPECT_TRUE(run.sink.events.empty());
}

// An owner that acts inside OnConnectSuccess while the server's first bytes
// are still to be handed on: releasing the tunnel or disconnecting it means
// no further event.
class ActingSink : public IEventImpl<ISocketEvent, 1> {
public:
    explicit ActingSink(std::function<void()> onConnected)
        : m_onConnected(std::move(onConnected)) {}
    // The event is recorded before the callback runs, since the callback may release the tunnel
    // that is making this call.
    void OnConnectSuccess() override {
        events.push_back("connected");
        m_onConnected();
    }
    void OnConnectFail(int code) override { events.push_back("failed " + std::to_string(code)); }
    void OnReceived(const char*, int) override { events.push_back("received"); }
    void OnClosed(int reason) override { events.push_back("closed " + std::to_string(reason)); }
    std::vector<std::string> events;

private:
    std::function<void()> m_onConnected;
};

TEST(CSock5Proxy, TheOwnerMayReleaseOrDisconnectInsideOnConnectSuccess) {
    // The reply and the two bytes "HI" go out in one write, so data can already be waiting behind
    // the reply when OnConnectSuccess is called.
    const Script script = {"r3", "w05 00", "r10", "w" + kReplyOk + " 48 49", "h"};
    for (bool release : {true, false}) {
        ScriptedProxy* self = nullptr;
        ScriptedProxy proxy(Play({script}, 0, &self));
        self = &proxy;
        ProxySettings settings = Sock5ProxySettings(proxy.Port());
        TQorvaPtr<ISock5TCPProxyObject> tunnel;
        ActingSink sink([&] {
            if (release)
                tunnel.Release();
            else
                tunnel->Disconnect();
        });
        ASSERT_TRUE(tunnel.CreateInstance(Sock5ProxyComponentID));
        ASSERT_EQ(tunnel->Create(&settings, &sink), 1);
        ASSERT_EQ(tunnel->Connect(u"127.0.0.1", kTargetPort), 1);
        ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); }));
        // Time for a wrongly delivered "received" or "closed" to show up.
        QorvaTest::PumpFor(50);
        EXPECT_EQ(sink.events, std::vector<std::string>{"connected"}) << release;
        // Confirms that the callback took the intended branch: the pointer is null after a release
        // and still set after a disconnect.
        EXPECT_EQ(tunnel.IsNull(), release);
        // The sink is declared after the tunnel and would be destroyed first, so the tunnel is let
        // go here while its sink still exists. After the release branch the pointer is already
        // null.
        tunnel.Release();
    }
}

}  // namespace
}  // namespace Qorva
