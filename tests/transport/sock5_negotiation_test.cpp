// The SOCKS5 negotiation core, driven without sockets: every scripted
// exchange is replayed with each answer cut at every byte and fed byte by
// byte, and must give the same transcript every time.
#include "transport/sock5_negotiation.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "runtime/status_codes.h"
#include "tests/transport/hex_bytes.h"

namespace Qorva {
namespace {

using QorvaTest::Bytes;
using QorvaTest::Hex;

// Address and port are handed over in network byte order, and so appear in the request as 7f000001
// and 01bb (443 is 0x01bb).
const uint32_t kTarget = htonl(0x7F000001);  // 127.0.0.1
const uint16_t kPort = htons(443);
// Version 5, command 1 (connect), a reserved zero and address type 1 (IPv4), then the address and
// the port.
const std::string kConnectRequest =
    "05010001"
    "7f000001"
    "01bb";

// A log line as "T text" (level 800) or "E text" (300); the texts are ASCII.
std::string LogLine(const Sock5LogLine& line) {
    std::string text = line.level == 300 ? "E " : "T ";
    for (const char16_t* c = line.text; *c; ++c) text += static_cast<char>(*c);
    return text;
}

// Acts on every Next() until it waits: "S<hex>" send, "A" address wanted
// (answered at once with the connect request, "R<hex>"), "O" open, "F<code>"
// failure. The server's bytes (with the open, and every later byte, which
// the owner passes on itself) are collected in `server`, the log lines of
// every step in `logs`.
void Drain(CSock5Negotiation& n, std::string& transcript, std::string& server, bool& open,
           std::vector<std::string>& logs) {
    for (;;) {
        Sock5Next next = n.Next();
        for (const Sock5LogLine& line : next.log)
            if (line.level != 0)
                logs.push_back(LogLine(line));
        switch (next.action) {
            case kSock5Wait:
                return;
            case kSock5Send:
                transcript += "S" + Hex(next.bytes) + " ";
                break;
            case kSock5NeedAddress:
                transcript += "A R" + Hex(n.ConnectRequest(kTarget, kPort)) + " ";
                break;
            case kSock5Open:
                transcript += "O ";
                server += next.bytes;
                open = true;
                return;
            case kSock5Fail:
                transcript += "F" + std::to_string(next.code) + " ";
                return;
        }
    }
}

// Plays the answers; each one fed as pieces cut at `cut` (0: whole; -1:
// byte by byte).
std::string Play(Sock5Variant variant, const std::string& user, const std::string& password,
                 const std::vector<std::string>& answers, int answerToCut, int cut,
                 std::vector<std::string>* logs = nullptr) {
    std::vector<std::string> lines;
    CSock5Negotiation n;
    std::string transcript = "G" + Hex(n.Start(variant, user, password)) + " ";
    std::string server;
    bool open = false;
    for (size_t i = 0; i < answers.size(); ++i) {
        const std::string a = Bytes(answers[i]);
        std::vector<std::string> pieces;
        if (static_cast<int>(i) != answerToCut || cut == 0) {
            pieces.push_back(a);
        } else if (cut < 0) {
            for (char c : a) pieces.push_back(std::string(1, c));
        } else {
            pieces.push_back(a.substr(0, static_cast<size_t>(cut)));
            pieces.push_back(a.substr(static_cast<size_t>(cut)));
        }
        for (const std::string& piece : pieces) {
            if (open) {
                server += piece;
                continue;
            }
            n.Feed(piece.data(), piece.size());
            Drain(n, transcript, server, open, lines);
        }
    }
    if (logs)
        *logs = lines;
    return open ? transcript + "D" + Hex(server) : transcript;
}

// One scripted exchange: the answers are hex text, one string for each message of the server, and
// the expected transcript is in the notation of Drain and Play. A failing exchange ends with
// "F<code> ", trailing space included, since the comparison is exact.
struct Case {
    const char* name;
    Sock5Variant variant;
    const char* user;
    const char* password;
    std::vector<std::string> answers;
    std::string expected;
};

// The CProxy rows expect this one code for every refusal, whatever the step, while the SuperProxy
// rows expect small codes that differ by cause.
const std::string kRefused = std::to_string(kStatusSocks5Refused);
// Version 5, status 0, a reserved zero, address type 1, four address bytes and two port bytes: 10
// bytes in all.
const char* kReplyOk = "05 00 00 01 00 00 00 00 00 00";
// The user name and password message: version 1, then each text behind its length byte, here
// 0103626f62057077313233. The literal is split after \x03 because a hex escape would otherwise
// swallow the "b" of "bob" as another digit.
const std::string kCredentials = "S" +
                                 Hex("\x01\x03"
                                     "bob"
                                     "\x05"
                                     "pw123") +
                                 " ";

// The greeting tells the variants apart. CProxy offers the single method it means to use, 050100
// without a user and 050102 with one, and fails if the server picks the other. SuperProxy offers
// both with 05020002 and follows the server's choice, so it can be asked for credentials it
// doesn't have, which ends in F0.
const std::vector<Case>& Cases() {
    // For the credentials answer, CProxy looks at the status byte alone, so 05 00 passes.
    // SuperProxy takes version 1 or 5 with status 0 and gives F3 for 02 00 or 01 01. Its bad
    // greeting answers and connect replies give F4.
    static const std::vector<Case> cases = {
        {"CProxyNoAuth",
         kSock5CProxy,
         "",
         "",
         {"05 00", kReplyOk},
         "G050100 A R" + kConnectRequest + " O D"},
        {"CProxyServerBytesInTheReplyBlock",
         kSock5CProxy,
         "",
         "",
         {"05 00", std::string(kReplyOk) + " 48 45 4c 4c 4f"},
         "G050100 A R" + kConnectRequest + " O D48454c4c4f"},
        {"CProxyUserPassword",
         kSock5CProxy,
         "bob",
         "pw123",
         {"05 02", "01 00", kReplyOk},
         "G050102 " + kCredentials + "A R" + kConnectRequest + " O D"},
        {"CProxyCredentialsChecksOnlyTheStatus",
         kSock5CProxy,
         "bob",
         "pw123",
         {"05 02", "05 00", kReplyOk},
         "G050102 " + kCredentials + "A R" + kConnectRequest + " O D"},
        {"CProxyCredentialsRefused",
         kSock5CProxy,
         "bob",
         "pw123",
         {"05 02", "01 01"},
         "G050102 " + kCredentials + "F" + kRefused + " "},
        {"CProxyMethodRefused", kSock5CProxy, "", "", {"05 ff"}, "G050100 F" + kRefused + " "},
        {"CProxyOtherMethodThanOffered",
         kSock5CProxy,
         "bob",
         "pw",
         {"05 00"},
         "G050102 F" + kRefused + " "},
        {"CProxyBadVersion", kSock5CProxy, "", "", {"04 00"}, "G050100 F" + kRefused + " "},
        {"CProxyReplyBadVersion",
         kSock5CProxy,
         "",
         "",
         {"05 00", "04 00 00 01 00 00 00 00 00 00"},
         "G050100 A R" + kConnectRequest + " F" + kRefused + " "},
        {"CProxyReplyRefused",
         kSock5CProxy,
         "",
         "",
         {"05 00", "05 05 00 01 00 00 00 00 00 00"},
         "G050100 A R" + kConnectRequest + " F" + kRefused + " "},
        {"CProxyReplyReserved",
         kSock5CProxy,
         "",
         "",
         {"05 00", "05 00 01 01 00 00 00 00 00 00"},
         "G050100 A R" + kConnectRequest + " F" + kRefused + " "},
        {"CProxyReplyDomain",
         kSock5CProxy,
         "",
         "",
         {"05 00", "05 00 00 03 03 61 62 63 00 50"},
         "G050100 A R" + kConnectRequest + " F" + kRefused + " "},
        {"CProxyReplyIPv6",
         kSock5CProxy,
         "",
         "",
         {"05 00", "05 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 50"},
         "G050100 A R" + kConnectRequest + " F" + kRefused + " "},
        {"SuperNoAuth",
         kSock5SuperProxy,
         "",
         "",
         {"05 00", kReplyOk},
         "G05020002 A R" + kConnectRequest + " O D"},
        {"SuperUserPasswordRfc1929Answer",
         kSock5SuperProxy,
         "bob",
         "pw123",
         {"05 02", "01 00", kReplyOk},
         "G05020002 " + kCredentials + "A R" + kConnectRequest + " O D"},
        {"SuperUserPasswordVersion5Answer",
         kSock5SuperProxy,
         "bob",
         "pw123",
         {"05 02", "05 00", std::string(kReplyOk) + " 01 02"},
         "G05020002 " + kCredentials + "A R" + kConnectRequest + " O D0102"},
        {"SuperCredentialsRefused",
         kSock5SuperProxy,
         "bob",
         "pw123",
         {"05 02", "01 01"},
         "G05020002 " + kCredentials + "F3 "},
        {"SuperCredentialsOtherVersion",
         kSock5SuperProxy,
         "bob",
         "pw123",
         {"05 02", "02 00"},
         "G05020002 " + kCredentials + "F3 "},
        {"SuperNoCredentialsToSend", kSock5SuperProxy, "bob", "", {"05 02"}, "G05020002 F0 "},
        {"SuperMethodRefused", kSock5SuperProxy, "", "", {"05 ff"}, "G05020002 F4 "},
        {"SuperBadVersion", kSock5SuperProxy, "", "", {"04 00"}, "G05020002 F4 "},
        {"SuperReplyDomainOfTenBytes",
         kSock5SuperProxy,
         "",
         "",
         {"05 00", "05 00 00 03 03 61 62 63 00 50 ee"},
         "G05020002 A R" + kConnectRequest + " O Dee"},
        {"SuperReplyLongerDomain",
         kSock5SuperProxy,
         "",
         "",
         {"05 00", "05 00 00 03 04 61 62 63 64 00 50"},
         "G05020002 A R" + kConnectRequest + " F4 "},
        {"SuperReplyIPv6",
         kSock5SuperProxy,
         "",
         "",
         {"05 00", "05 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 50"},
         "G05020002 A R" + kConnectRequest + " F4 "},
        {"SuperReplyUnknownType",
         kSock5SuperProxy,
         "",
         "",
         {"05 00", "05 00 00 07 00 00 00 00 00 00"},
         "G05020002 A R" + kConnectRequest + " F4 "},
        {"SuperReplyRefused",
         kSock5SuperProxy,
         "",
         "",
         {"05 00", "05 01 00 01 00 00 00 00 00 00"},
         "G05020002 A R" + kConnectRequest + " F4 "},
    };
    // The SuperProxy domain rows turn on the reply's length. A name of 3 bytes makes 4 + 1 + 3 + 2
    // = 10 bytes, as long as an IPv4 reply, and opens the tunnel with the following ee as data. A
    // name of 4 bytes makes 11 and fails. CProxy refuses even the 10-byte form.
    return cases;
}

// The log lines of each exchange, in order, however its answers are cut.
const std::map<std::string, std::vector<std::string>>& Logs() {
    static const std::map<std::string, std::vector<std::string>> logs = {
        {"CProxyNoAuth",
         {"T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
          "T CSock5Proxy::OnCProxyReceived() Confer success, proxy server not need user/password, "
          "send subconfer",
          "T CSock5Proxy::OnCProxyReceived() SOCK5_STEP3, ready to FireOnConnectSuccess() \n"}},
        {"CProxyServerBytesInTheReplyBlock",
         {"T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
          "T CSock5Proxy::OnCProxyReceived() Confer success, proxy server not need user/password, "
          "send subconfer",
          "T CSock5Proxy::OnCProxyReceived() SOCK5_STEP3, ready to FireOnConnectSuccess() \n"}},
        {"CProxyUserPassword",
         {"T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
          "T CSock5Proxy::OnCProxyReceived() Confer success, send user/password",
          "T CSock5Proxy::OnCProxyReceived() SOCK5_STEP2 \n",
          "T CSock5Proxy::OnCProxyReceived() SOCK5_STEP3, ready to FireOnConnectSuccess() \n"}},
        {"CProxyCredentialsChecksOnlyTheStatus",
         {"T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
          "T CSock5Proxy::OnCProxyReceived() Confer success, send user/password",
          "T CSock5Proxy::OnCProxyReceived() SOCK5_STEP2 \n",
          "T CSock5Proxy::OnCProxyReceived() SOCK5_STEP3, ready to FireOnConnectSuccess() \n"}},
        {"CProxyCredentialsRefused",
         {"T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
          "T CSock5Proxy::OnCProxyReceived() Confer success, send user/password",
          "T CSock5Proxy::OnCProxyReceived() SOCK5_STEP2 \n",
          "E CSock5Proxy::OnCProxyReceived() user/password refused\n"}},
        {"CProxyMethodRefused",
         {"T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
          "E CSock5Proxy::OnCProxyReceived() method answer refused\n"}},
        {"CProxyOtherMethodThanOffered",
         {"T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
          "E CSock5Proxy::OnCProxyReceived() method answer refused\n"}},
        {"CProxyBadVersion",
         {"T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
          "E CSock5Proxy::OnCProxyReceived() method answer refused\n"}},
        {"CProxyReplyBadVersion",
         {"T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
          "T CSock5Proxy::OnCProxyReceived() Confer success, proxy server not need user/password, "
          "send subconfer",
          "T CSock5Proxy::OnCProxyReceived() SOCK5_STEP3, ready to FireOnConnectSuccess() \n",
          "E ExtractRequestReply fail! VER!=0x05) "}},
        {"CProxyReplyRefused",
         {"T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
          "T CSock5Proxy::OnCProxyReceived() Confer success, proxy server not need user/password, "
          "send subconfer",
          "T CSock5Proxy::OnCProxyReceived() SOCK5_STEP3, ready to FireOnConnectSuccess() \n",
          "E ExtractRequestReply fail! REP!=0x00"}},
        {"CProxyReplyReserved",
         {"T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
          "T CSock5Proxy::OnCProxyReceived() Confer success, proxy server not need user/password, "
          "send subconfer",
          "T CSock5Proxy::OnCProxyReceived() SOCK5_STEP3, ready to FireOnConnectSuccess() \n",
          "E ExtractRequestReply fail! RSV!=0x00"}},
        {"CProxyReplyDomain",
         {"T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
          "T CSock5Proxy::OnCProxyReceived() Confer success, proxy server not need user/password, "
          "send subconfer",
          "T CSock5Proxy::OnCProxyReceived() SOCK5_STEP3, ready to FireOnConnectSuccess() \n",
          "E ExtractRequestReply fail! ATYP!=0x01"}},
        {"CProxyReplyIPv6",
         {"T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
          "T CSock5Proxy::OnCProxyReceived() Confer success, proxy server not need user/password, "
          "send subconfer",
          "T CSock5Proxy::OnCProxyReceived() SOCK5_STEP3, ready to FireOnConnectSuccess() \n",
          "E ExtractRequestReply fail! ATYP!=0x01"}},
        {"SuperNoAuth",
         {"T CSock5Proxy::OnReceived() Confer success, proxy server not need user/password, send "
          "subconfer",
          "T CSock5Proxy::OnReceived() subconfer ok, begin to transmit data"}},
        {"SuperUserPasswordRfc1929Answer",
         {"T CSock5Proxy::OnReceived() Confer success, send user/password",
          "T CSock5Proxy::OnReceived() Confer success, user/password ok, send subconfer",
          "T CSock5Proxy::OnReceived() subconfer ok, begin to transmit data"}},
        {"SuperUserPasswordVersion5Answer",
         {"T CSock5Proxy::OnReceived() Confer success, send user/password",
          "T CSock5Proxy::OnReceived() Confer success, user/password ok, send subconfer",
          "T CSock5Proxy::OnReceived() subconfer ok, begin to transmit data"}},
        {"SuperCredentialsRefused",
         {"T CSock5Proxy::OnReceived() Confer success, send user/password",
          "E CSock5Proxy::OnReceived() confer ok, but user/password wrong"}},
        {"SuperCredentialsOtherVersion",
         {"T CSock5Proxy::OnReceived() Confer success, send user/password",
          "E CSock5Proxy::OnReceived() confer ok, but user/password wrong"}},
        {"SuperNoCredentialsToSend", {"E CSock5Proxy::SendProxyUsernamePassword() failed\n"}},
        {"SuperMethodRefused", {"E CSock5Proxy::OnReceived() confer error"}},
        {"SuperBadVersion", {"E CSock5Proxy::OnReceived() confer error"}},
        {"SuperReplyDomainOfTenBytes",
         {"T CSock5Proxy::OnReceived() Confer success, proxy server not need user/password, send "
          "subconfer",
          "T CSock5Proxy::OnReceived() subconfer ok, begin to transmit data"}},
        {"SuperReplyLongerDomain",
         {"T CSock5Proxy::OnReceived() Confer success, proxy server not need user/password, send "
          "subconfer",
          "E CSock5Proxy::OnReceived() subconfer error"}},
        {"SuperReplyIPv6",
         {"T CSock5Proxy::OnReceived() Confer success, proxy server not need user/password, send "
          "subconfer",
          "E CSock5Proxy::OnReceived() subconfer error"}},
        {"SuperReplyUnknownType",
         {"T CSock5Proxy::OnReceived() Confer success, proxy server not need user/password, send "
          "subconfer",
          "E CSock5Proxy::OnReceived() subconfer error"}},
        {"SuperReplyRefused",
         {"T CSock5Proxy::OnReceived() Confer success, proxy server not need user/password, send "
          "subconfer",
          "E CSock5Proxy::OnReceived() subconfer error"}},
    };
    return logs;
}

TEST(CSock5Negotiation, EveryExchangeSplitAtEveryByte) {
    for (const Case& c : Cases()) {
        std::vector<std::string> logs;
        const std::string whole = Play(c.variant, c.user, c.password, c.answers, -2, 0, &logs);
        EXPECT_EQ(whole, c.expected) << c.name;
        ASSERT_EQ(Logs().count(c.name), 1u) << c.name;
        const std::vector<std::string>& expectedLogs = Logs().at(c.name);
        EXPECT_EQ(logs, expectedLogs) << c.name;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            const int size = static_cast<int>(Bytes(c.answers[i]).size());
            EXPECT_EQ(
                Play(c.variant, c.user, c.password, c.answers, static_cast<int>(i), -1, &logs),
                whole)
                << c.name << ", answer " << i << " byte by byte";
            EXPECT_EQ(logs, expectedLogs) << c.name << ", answer " << i << " byte by byte";
            for (int cut = 1; cut < size; ++cut) {
                EXPECT_EQ(
                    Play(c.variant, c.user, c.password, c.answers, static_cast<int>(i), cut, &logs),
                    whole)
                    << c.name << ", answer " << i << " cut at " << cut;
                EXPECT_EQ(logs, expectedLogs) << c.name << ", answer " << i << " cut at " << cut;
            }
        }
    }
}

TEST(CSock5Negotiation, IncompleteAnswersWaitAndKeepTheirBytes) {
    CSock5Negotiation n;
    n.Start(kSock5CProxy, "", "");
    EXPECT_EQ(n.Step(), kSock5StepGreeting);
    n.Feed("\x05", 1);
    EXPECT_EQ(n.Next().action, kSock5Wait);
    EXPECT_EQ(n.Pending(), 1u);
    // The explicit length is what lets a zero byte through. It completes the answer 05 00 begun
    // above.
    n.Feed("\x00", 1);
    EXPECT_EQ(n.Next().action, kSock5NeedAddress);
    // The step already moves on when the address is asked for, before the connect request exists.
    EXPECT_EQ(n.Step(), kSock5StepConnect);
    EXPECT_TRUE(n.AwaitingAddress());
    // The address is asked for once. Asking again on each call would make the owner start a second
    // lookup.
    EXPECT_EQ(n.Next().action, kSock5Wait);  // still resolving
    n.ConnectRequest(kTarget, kPort);
    const std::string reply = Bytes(kReplyOk);
    n.Feed(reply.data(), 9);
    EXPECT_EQ(n.Next().action, kSock5Wait);
    EXPECT_EQ(n.Pending(), 9u);  // a short reply: the owner logs it when the proxy closes
    // The tenth byte completes the reply, which shows that the nine before it were kept and not
    // dropped by the wait.
    n.Feed(reply.data() + 9, 1);
    EXPECT_EQ(n.Next().action, kSock5Open);
    EXPECT_EQ(n.Step(), kSock5StepOpen);
}

TEST(CSock5Negotiation, BytesWhileNoAnswerIsDueFailTheVariant) {
    for (Sock5Variant variant : {kSock5CProxy, kSock5SuperProxy}) {
        CSock5Negotiation n;
        n.Start(variant, "", "");
        n.Feed("\x05\x00", 2);
        ASSERT_EQ(n.Next().action, kSock5NeedAddress);
        n.Feed("\x05", 1);  // the target is still being resolved
        const Sock5Next next = n.Next();
        EXPECT_EQ(next.action, kSock5Fail);
        EXPECT_EQ(next.code, variant == kSock5CProxy ? static_cast<int>(kStatusSocks5Refused)
                                                     : kSock5FailUnexpected);
        EXPECT_EQ(LogLine(next.log[0]), variant == kSock5CProxy
                                            ? "E CSock5Proxy::OnCProxyReceived() Default, error \n"
                                            : "E CSock5Proxy::OnReceived() unknow error");
        EXPECT_EQ(next.log[1].level, 0);
        EXPECT_EQ(n.Next().action, kSock5Wait);  // failed for good
    }
}

TEST(CSock5Negotiation, CredentialsAtTheLimitOfTheirLengthField) {
    const std::string longest(255, 'u');
    const std::string tooLong(256, 'p');
    EXPECT_TRUE(CSock5Negotiation::CredentialFits(longest));
    EXPECT_FALSE(CSock5Negotiation::CredentialFits(tooLong));

    CSock5Negotiation n;
    n.Start(kSock5SuperProxy, longest, longest);
    n.Feed("\x05\x02", 2);
    Sock5Next next = n.Next();
    ASSERT_EQ(next.action, kSock5Send);
    EXPECT_EQ(next.bytes, std::string("\x01\xff") + longest + "\xff" + longest);

    // Never put on the wire with a wrapped length.
    n.Start(kSock5SuperProxy, "u", tooLong);
    n.Feed("\x05\x02", 2);
    next = n.Next();
    EXPECT_EQ(next.action, kSock5Fail);
    EXPECT_EQ(next.code, kSock5FailCredentialsNotSent);
    EXPECT_EQ(next.log[0].level, 0);
    // CProxy sends an empty password, but fails its own way on a long one.
    n.Start(kSock5CProxy, "u", "");
    n.Feed("\x05\x02", 2);
    next = n.Next();
    ASSERT_EQ(next.action, kSock5Send);
    EXPECT_EQ(next.bytes, std::string("\x01\x01u\x00", 4));
    n.Start(kSock5CProxy, "u", tooLong);
    n.Feed("\x05\x02", 2);
    next = n.Next();
    EXPECT_EQ(next.action, kSock5Fail);
    EXPECT_EQ(next.code, static_cast<int>(kStatusSocks5Refused));
    EXPECT_EQ(LogLine(next.log[0]), "T CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n");
    EXPECT_EQ(next.log[1].level, 0);
}

TEST(CSock5Negotiation, LogLinesCarryNoCredential) {
    CSock5Negotiation n;
    n.Start(kSock5CProxy, "bob", "pw123");
    n.Feed("\x05\x02", 2);
    const Sock5Next next = n.Next();
    // The log lines are worth searching only if this is the step that puts the credentials on the
    // wire, so any other action stops the test here.
    ASSERT_EQ(next.action, kSock5Send);
    for (const Sock5LogLine& line : next.log) {
        // Entries without text are passed over, as a string can't be built from a null pointer.
        if (!line.text)
            continue;
        const std::u16string text(line.text);
        EXPECT_EQ(text.find(u"pw123"), std::u16string::npos);
        EXPECT_EQ(text.find(u"bob"), std::u16string::npos);
    }
}

}  // namespace
}  // namespace Qorva
