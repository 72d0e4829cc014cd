// The HTTP tunnel's pure core: the attempt sequence, the request texts, and
// every answer replayed whole, split at every byte and byte by byte.
#include "transport/http_proxy_negotiation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/http_proxy_reply.h"
#include "transport/http_proxy_request.h"

namespace {

using Qorva::CHttpProxyNegotiation;
using Verdict = CHttpProxyNegotiation::Verdict;
using Refusal = CHttpProxyNegotiation::Refusal;

// One CONNECT try: the authentication method it uses and the port it asks the proxy for, which may
// be 443 instead of the target's.
struct Attempt {
    int method;
    int port;
};

// Refuses each attempt until the negotiation offers no more, and returns the attempts in order.
// needContinue gets one entry per attempt and is appended to, so the caller empties it between
// runs.
std::vector<Attempt> Sequence(int targetPort, std::vector<bool>* needContinue) {
    CHttpProxyNegotiation negotiation(targetPort);
    std::vector<Attempt> attempts;
    while (negotiation.NextAttempt()) {
        attempts.push_back({negotiation.Method(), negotiation.ConnectPort()});
        negotiation.RequestSent();
        negotiation.Refuse(Refusal::kStatus);
        // Asked after the refusal and before the next NextAttempt: this is the moment when a
        // caller must decide whether to open another connection.
        needContinue->push_back(negotiation.NeedContinueTry());
        // A sequence that never ended would hang the test; stopping at eleven lets the caller's
        // size check fail instead.
        if (attempts.size() > 10)
            break;
    }
    return attempts;
}

// Each method is tried on the target port and then on 443 before the next method starts. When the
// target is 443 the two ports are the same and the second try drops out, which leaves three
// attempts instead of six.
TEST(HttpProxyNegotiationTest, SixAttemptsForAnOrdinaryPortThreeFor443) {
    std::vector<bool> more;
    std::vector<Attempt> attempts = Sequence(8080, &more);
    const std::vector<Attempt> expected = {{Qorva::AUTH_NONE, 8080}, {Qorva::AUTH_NONE, 443},
                                           {Qorva::AUTH_BASE, 8080}, {Qorva::AUTH_BASE, 443},
                                           {Qorva::AUTH_NTLM, 8080}, {Qorva::AUTH_NTLM, 443}};
    // ASSERT, because the loop indexes attempts and more up to this size.
    ASSERT_EQ(attempts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(attempts[i].method, expected[i].method) << i;
        EXPECT_EQ(attempts[i].port, expected[i].port) << i;
        // True for all but the last attempt: with six, more[0] to more[4] are true and more[5] is
        // false.
        EXPECT_EQ(more[i], i + 1 < expected.size()) << i;
    }

    more.clear();
    attempts = Sequence(443, &more);
    ASSERT_EQ(attempts.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Counts on the constants for none, Basic and NTLM being consecutive in the order the
        // methods are tried.
        EXPECT_EQ(attempts[i].method, Qorva::AUTH_NONE + static_cast<int>(i));
        EXPECT_EQ(attempts[i].port, 443);
        // The last attempt asks for no further one: the failure is reported
        // at once instead of after a connection that sends nothing.
        EXPECT_EQ(more[i], i < 2) << i;
    }
}

// Without credentials NTLM cannot start: its first attempt ends the
// sequence, as the last refused attempt does.
TEST(HttpProxyNegotiationTest, NtlmThatCannotStartEndsTheSequence) {
    // For 8080 there are two attempts without credentials, two with Basic and the first NTLM one,
    // which makes 5; the NTLM try on 443 is never offered. For 443 there is one of each, 3.
    const struct {
        int targetPort;
        size_t attempts;  // up to and including the first NTLM one
    } cases[] = {{8080, 5}, {443, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targetPort);
        CHttpProxyNegotiation negotiation(c.targetPort);
        size_t attempts = 0;
        while (negotiation.NextAttempt()) {
            ++attempts;
            if (negotiation.Method() == Qorva::AUTH_NTLM) {
                // Refused without RequestSent, since no first token means there is nothing to
                // send.
                negotiation.Refuse(Refusal::kNtlmUnavailable);
                EXPECT_EQ(negotiation.GetState(), CHttpProxyNegotiation::State::kRefused);
                EXPECT_EQ(negotiation.LastRefusal(), Refusal::kNtlmUnavailable);
                EXPECT_FALSE(negotiation.NeedContinueTry());
                // Goes back to NextAttempt, which must now return false; another attempt would
                // raise the count and fail the check after the loop.
                continue;
            }
            negotiation.RequestSent();
            const std::string forbidden = "HTTP/1.1 403 Forbidden\r\n\r\n";
            EXPECT_EQ(negotiation.Feed(forbidden.data(), forbidden.size()), Verdict::kRefused);
            EXPECT_TRUE(negotiation.NeedContinueTry());
            // Keeps a sequence that does not end from looping forever.
            ASSERT_LT(attempts, 10u);
        }
        EXPECT_EQ(attempts, c.attempts);
        // A refused attempt leaves kRefused; it is the NextAttempt that finds nothing left which
        // turns the state into kExhausted.
        EXPECT_EQ(negotiation.GetState(), CHttpProxyNegotiation::State::kExhausted);
        // The NTLM attempt got no answer, so the status is still the 403 of the attempt before it.
        // Neither starting nor refusing an attempt clears it.
        EXPECT_EQ(negotiation.LastStatus(), 403);
    }
    // An attempt of another method that could not be sent leaves the rest.
    CHttpProxyNegotiation other(8080);
    ASSERT_TRUE(other.NextAttempt());
    // The first attempt uses no authentication, so the same refusal reason does not end the
    // sequence here; it does so only during an NTLM attempt.
    other.Refuse(Refusal::kNtlmUnavailable);
    EXPECT_TRUE(other.NeedContinueTry());
    EXPECT_TRUE(other.NextAttempt());
}

// One proxy answer and what must be known after its last byte. The expectations hold for any way
// of cutting the answer into pieces.
struct AnswerCase {
    const char* name;
    int method;  // the attempt the answer is for
    std::string answer;
    Verdict verdict;  // after the whole answer
    Refusal refusal;
    // 0 where no valid status line was read, as for "HTTP/1.1 2000 OK", whose code has four
    // digits.
    int status;
    std::string tunnel;  // server bytes handed on
    bool basicOffered;
};

// Builds a complete 407 answer. The text in extra goes between the headers and so must be empty or
// end in a line break; body is the number of filler bytes, which Content-Length states exactly.
std::string Challenge407(const std::string& token, const std::string& extra, size_t body) {
    std::string text =
        "HTTP/1.1 407 Proxy Authentication Required\r\nServer: test\r\n"
        "Proxy-Authenticate: NTLM " +
        token + "\r\n" + extra + "Content-Length: " + std::to_string(body) + "\r\n\r\n";
    return text + std::string(body, 'b');
}

// The length is given because the text contains zero bytes that would end a C string: 7 letters, 5
// binary bytes and 15 for "challenge-bytes" make 27.
const std::string kToken = Qorva::HttpBase64Encode(
    reinterpret_cast<const uint8_t*>("NTLMSSP\0\2\0\0\0challenge-bytes"), 27);

// On success whatever follows the blank line belongs to the tunnel, even if the head states a
// Content-Length of 40 and just 8 bytes follow. On a refusal the body, such as "<html>", is not
// handed on. The padded head exceeds the limit by its fixed text alone, and is refused although
// its status line says 200. A status line cut short is no refusal, just kNeedMore.
std::vector<AnswerCase> Cases() {
    // An NTLM challenge is answered on the same connection, so the end of its body must be known.
    // A chunked body, a length of "1x" or one too large for 64 bits is therefore kUnframedBody,
    // even with a good token. No Content-Length counts as no body. Without a usable token, be it
    // absent or "====", which decodes to nothing, the refusal is kNoChallenge.
    return {
        {"open", Qorva::AUTH_NONE, "HTTP/1.0 200 Connection established\r\n\r\n", Verdict::kOpen,
         Refusal::kNone, 200, "", false},
        {"openWithServerBytes", Qorva::AUTH_NONE,
         "HTTP/1.1 200 Connection established\r\nContent-Length: 40\r\n\r\n\x01\x02server",
         Verdict::kOpen, Refusal::kNone, 200, "\x01\x02server", false},
        {"bareLineFeeds", Qorva::AUTH_BASE, "HTTP/1.0 200 OK\n\nxy", Verdict::kOpen, Refusal::kNone,
         200, "xy", false},
        {"basic407", Qorva::AUTH_NONE,
         "HTTP/1.0 407 Proxy Authentication Required\r\nproxy-authenticate: basic "
         "realm=\"Tinyproxy\"\r\nConnection: close\r\n\r\n<html>",
         Verdict::kRefused, Refusal::kStatus, 407, "", true},
        {"wrongBasic401", Qorva::AUTH_BASE, "HTTP/1.0 401 Unauthorized\r\n\r\n", Verdict::kRefused,
         Refusal::kStatus, 401, "", false},
        {"forbidden", Qorva::AUTH_NONE, "HTTP/1.1 403 Forbidden\r\n\r\n", Verdict::kRefused,
         Refusal::kStatus, 403, "", false},
        {"garbage", Qorva::AUTH_NONE, "hello there 200 friend\r\n\r\n", Verdict::kRefused,
         Refusal::kStatus, 0, "", false},
        {"fourDigits", Qorva::AUTH_NONE, "HTTP/1.1 2000 OK\r\n\r\n", Verdict::kRefused,
         Refusal::kStatus, 0, "", false},
        {"noSpace", Qorva::AUTH_NONE, "HTTP/1.1\r\n\r\n", Verdict::kRefused, Refusal::kStatus, 0,
         "", false},
        {"truncatedStatusLine", Qorva::AUTH_NONE, "HTTP/1.1 20", Verdict::kNeedMore, Refusal::kNone,
         0, "", false},
        {"headTooLong", Qorva::AUTH_NONE,
         "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(Qorva::kHttpReplyHeadLimit, 'a') + "\r\n\r\n",
         Verdict::kRefused, Refusal::kHeadTooLong, 0, "", false},
        {"ntlmChallenge", Qorva::AUTH_NTLM, Challenge407(kToken, "", 3500),
         Verdict::kAnswerChallenge, Refusal::kNone, 407, "", false},
        {"ntlmChallengeNoBody", Qorva::AUTH_NTLM,
         "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM " + kToken + "\r\n\r\n",
         Verdict::kAnswerChallenge, Refusal::kNone, 407, "", false},
        {"ntlmOpensAtOnce", Qorva::AUTH_NTLM, "HTTP/1.1 200 Connection established\r\n\r\nS",
         Verdict::kOpen, Refusal::kNone, 200, "S", false},
        {"ntlmBasicOnly", Qorva::AUTH_NTLM,
         "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
         "realm=\"x\"\r\n\r\n",
         Verdict::kRefused, Refusal::kNoChallenge, 407, "", true},
        {"ntlmForbidden", Qorva::AUTH_NTLM, "HTTP/1.1 403 Forbidden\r\n\r\n", Verdict::kRefused,
         Refusal::kNoChallenge, 403, "", false},
        {"ntlmSchemeWithoutToken", Qorva::AUTH_NTLM,
         "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\n\r\n", Verdict::kRefused,
         Refusal::kNoChallenge, 407, "", false},
        {"ntlmTokenThatDecodesToNothing", Qorva::AUTH_NTLM, Challenge407("====", "", 0),
         Verdict::kRefused, Refusal::kNoChallenge, 407, "", false},
        {"ntlmChunkedBody", Qorva::AUTH_NTLM,
         Challenge407(kToken, "Transfer-Encoding: chunked\r\n", 0), Verdict::kRefused,
         Refusal::kUnframedBody, 407, "", false},
        {"ntlmBadLength", Qorva::AUTH_NTLM,
         "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM " + kToken + "\r\nContent-Length: 1x\r\n\r\n",
         Verdict::kRefused, Refusal::kUnframedBody, 407, "", false},
        {"ntlmBodyTooLong", Qorva::AUTH_NTLM,
         "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM " + kToken +
             "\r\nContent-Length: 99999999999999999999\r\n\r\n",
         Verdict::kRefused, Refusal::kUnframedBody, 407, "", false},
    };
}

// Drives one attempt of `method` to its request, then feeds the pieces.
struct Outcome {
    Verdict verdict;
    Refusal refusal;
    int status;
    // Collected over all pieces, since server bytes may arrive in several.
    std::string tunnel;
    bool basicOffered;
    // The decoded challenge token, not its Base64 text.
    std::vector<uint8_t> challenge;
};

// The cuts are ascending offsets inside the answer; an empty list feeds it whole. For an answer of
// 5 bytes and a cut at 2, the pieces are bytes 0 to 1 and 2 to 4. Each call uses a new
// negotiation, so no state passes from one replay to the next.
Outcome Play(int method, const std::string& answer, const std::vector<size_t>& cuts) {
    CHttpProxyNegotiation negotiation(8080);
    // Refuses the attempts that come before the wanted method. For AUTH_NONE the body does not
    // run, for AUTH_NTLM it runs four times. The loop stops on the method's first attempt, the one
    // for port 8080.
    while (negotiation.NextAttempt() && negotiation.Method() != method) {
        negotiation.RequestSent();
        negotiation.Refuse(Refusal::kStatus);
    }
    negotiation.RequestSent();
    Outcome out{};
    size_t start = 0;
    Verdict verdict = Verdict::kNeedMore;
    std::vector<size_t> ends = cuts;
    // The end of the answer closes the last piece, so the loop needs no special case after it.
    ends.push_back(answer.size());
    for (size_t end : ends) {
        // Feeding goes on after a final verdict, so a refused or open negotiation must keep its
        // verdict when later pieces arrive. Only the verdict of the last piece is kept.
        verdict = negotiation.Feed(answer.data() + start, end - start);
        // Taken after each piece and joined, so the test also notices bytes that are lost or
        // handed out twice at a cut.
        if (verdict == Verdict::kOpen)
            out.tunnel += negotiation.TakeTunnelData();
        start = end;
    }
    out.verdict = verdict;
    out.refusal = negotiation.LastRefusal();
    out.status = negotiation.LastStatus();
    out.basicOffered = negotiation.BasicOffered();
    out.challenge = negotiation.Challenge();
    return out;
}

void Check(const AnswerCase& c, const Outcome& out, const std::string& how) {
    SCOPED_TRACE(std::string(c.name) + " " + how);
    EXPECT_EQ(out.verdict, c.verdict);
    EXPECT_EQ(out.refusal, c.refusal);
    // Until the answer has been judged there is no status to hold it to; the table's 0 for
    // kNeedMore is not compared.
    if (c.verdict != Verdict::kNeedMore) {
        EXPECT_EQ(out.status, c.status);
    }
    EXPECT_EQ(out.tunnel, c.tunnel);
    EXPECT_EQ(out.basicOffered, c.basicOffered);
    if (c.verdict == Verdict::kAnswerChallenge) {
        // The answers in the table that lead to this verdict all carry kToken, so one expected
        // value serves them all.
        std::vector<uint8_t> expected = Qorva::HttpBase64DecodeLenient(kToken);
        EXPECT_EQ(out.challenge, expected);
    }
}

TEST(HttpProxyNegotiationTest, EveryAnswerIsJudgedTheSameHoweverItIsSplit) {
    for (const AnswerCase& c : Cases()) {
        Check(c, Play(c.method, c.answer, {}), "whole");
        const size_t n = c.answer.size();
        // Long answers are cut at a sample of points; short ones at every byte.
        const size_t step = n > 4096 ? 97 : 1;
        // Runs from 1 to n - 1, because a cut at either end would leave an empty piece and repeat
        // the whole replay.
        for (size_t cut = 1; cut < n; cut += step) {
            Outcome out = Play(c.method, c.answer, {cut});
            Check(c, out, "cut at " + std::to_string(cut));
            // One wrong answer would fail at many cuts; stopping at the first keeps the report
            // readable.
            if (HasFailure())
                return;
        }
        // Long answers are left out here, as they are from the full set of cuts above.
        if (n <= 4096) {
            std::vector<size_t> everyByte;
            // n - 1 cuts give n pieces of one byte each.
            for (size_t i = 1; i < n; ++i) everyByte.push_back(i);
            Check(c, Play(c.method, c.answer, everyByte), "byte by byte");
        }
    }
}

TEST(HttpProxyNegotiationTest, TheNtlmLegsRunOnOneConnection) {
    CHttpProxyNegotiation negotiation(8080);
    // For port 8080 the fifth attempt is the first with NTLM, so five rounds are enough to reach
    // it. The bound also ends the loop if the order changes, and the step checks below would then
    // fail.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(negotiation.NextAttempt());
        if (negotiation.Method() == Qorva::AUTH_NTLM)
            break;
        negotiation.RequestSent();
        negotiation.Refuse(Refusal::kStatus);
    }
    // Choosing NTLM does not start the exchange; the step moves on when the request is reported as
    // sent.
    ASSERT_EQ(negotiation.NtlmStep(), Qorva::AUTH_NTLM_NOSTEP);
    negotiation.RequestSent();
    EXPECT_EQ(negotiation.NtlmStep(), Qorva::AUTH_NTLM_STEP1_SENT);
    std::string first = Challenge407(kToken, "", 10);
    // The body is drained before the answer is due.
    EXPECT_EQ(negotiation.Feed(first.data(), first.size() - 1), Verdict::kNeedMore);
    EXPECT_EQ(negotiation.Feed(first.data() + first.size() - 1, 1), Verdict::kAnswerChallenge);
    // The caller reports that the answer went out. From here on the next bytes fed are the reply
    // to the second leg.
    negotiation.AnswerSent(true);
    EXPECT_EQ(negotiation.NtlmStep(), Qorva::AUTH_NTLM_STEP2_SENT);
    std::string second = "HTTP/1.1 200 Connection established\r\n\r\nhello";
    EXPECT_EQ(negotiation.Feed(second.data(), second.size()), Verdict::kOpen);
    EXPECT_EQ(negotiation.TakeTunnelData(), "hello");
    EXPECT_EQ(negotiation.RememberedMethod(), Qorva::AUTH_NTLM);
    EXPECT_EQ(negotiation.Marker443(), -1);
    // An open tunnel ends the sequence, although the NTLM attempt on 443 had not been used.
    EXPECT_FALSE(negotiation.NeedContinueTry());
    EXPECT_FALSE(negotiation.NextAttempt());
    // Data after the tunnel opened is the server's.
    EXPECT_EQ(negotiation.Feed("more", 4), Verdict::kOpen);
    // Just "more": the earlier "hello" was removed when it was taken.
    EXPECT_EQ(negotiation.TakeTunnelData(), "more");

    // A refused answer to the second leg ends the attempt.
    CHttpProxyNegotiation refused(443);
    // With target 443 the third attempt is the NTLM one. NextAttempt also moves on from an attempt
    // that was neither sent nor refused.
    ASSERT_TRUE(refused.NextAttempt());
    ASSERT_TRUE(refused.NextAttempt());
    ASSERT_TRUE(refused.NextAttempt());
    refused.RequestSent();
    ASSERT_EQ(refused.Feed(first.data(), first.size()), Verdict::kAnswerChallenge);
    refused.AnswerSent(true);
    std::string again = Challenge407(kToken, "", 0);
    // The reply has a valid token and would be a challenge in the first leg. After the second leg
    // it means that the proxy rejected the answer, so it is not answered again.
    EXPECT_EQ(refused.Feed(again.data(), again.size()), Verdict::kRefused);
    EXPECT_EQ(refused.LastStatus(), 407);
    // This was the last of the three attempts, so nothing is left to try.
    EXPECT_FALSE(refused.NeedContinueTry());

    // An answer that could not be made.
    CHttpProxyNegotiation failed(443);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(failed.NextAttempt());
    failed.RequestSent();
    ASSERT_EQ(failed.Feed(first.data(), first.size()), Verdict::kAnswerChallenge);
    // False means that no answer could be built. The attempt is refused at once, without waiting
    // for more bytes from the proxy.
    failed.AnswerSent(false);
    EXPECT_EQ(failed.GetState(), CHttpProxyNegotiation::State::kRefused);
    EXPECT_EQ(failed.LastRefusal(), Refusal::kTokenFailed);
    // The step advances even though nothing was sent, so it cannot tell whether the answer left;
    // the state and the refusal reason do.
    EXPECT_EQ(failed.NtlmStep(), Qorva::AUTH_NTLM_STEP2_SENT);
}

TEST(HttpProxyNegotiationTest, BasicOfferIsRememberedAcrossAttempts) {
    CHttpProxyNegotiation negotiation(8080);
    ASSERT_TRUE(negotiation.NextAttempt());
    negotiation.RequestSent();
    // Names one scheme, NTLM. The attempt is made without credentials, so this is a plain refusal
    // and not a challenge to answer.
    std::string ntlmOnly = "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\n\r\n";
    EXPECT_EQ(negotiation.Feed(ntlmOnly.data(), ntlmOnly.size()), Verdict::kRefused);
    EXPECT_FALSE(negotiation.BasicOffered());
    ASSERT_TRUE(negotiation.NextAttempt());
    negotiation.RequestSent();
    // Each scheme has its own header line, and the Basic offer is in the second, so reading just
    // the first Proxy-Authenticate line would miss it.
    std::string both =
        "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=r\r\n\r\n";
    EXPECT_EQ(negotiation.Feed(both.data(), both.size()), Verdict::kRefused);
    EXPECT_TRUE(negotiation.BasicOffered());
    ASSERT_TRUE(negotiation.NextAttempt());
    EXPECT_EQ(negotiation.Method(), Qorva::AUTH_BASE);
    // Starting a new attempt must not clear the offer, which came with an earlier attempt's
    // answer.
    EXPECT_TRUE(negotiation.BasicOffered());
}

TEST(HttpProxyRequestTest, TheThreeRequestTexts) {
    std::string out;
    ASSERT_TRUE(Qorva::BuildHttpPlainRequest("127.0.0.1", 18080, &out));
    EXPECT_EQ(out,
              "CONNECT 127.0.0.1:18080 HTTP/1.1\r\nHost: 127.0.0.1:18080\r\nAccept: */*\r\n"
              "Content-Type: text/html\r\nProxy-Connection: Keep-Alive\r\nContent-length: "
              "0\r\n\r\n");
    // The credentials are the user and password joined by a colon and then encoded as Base64.
    ASSERT_TRUE(Qorva::BuildHttpBasicRequest("10.0.0.1", 443, "alice", "s3cret", &out));
    EXPECT_EQ(out,
              "CONNECT 10.0.0.1:443 HTTP/1.1\r\nHost: 10.0.0.1:443\r\n"
              "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"
              "Accept: */*\r\nContent-Type: text/html\r\nProxy-Connection: Keep-Alive\r\n"
              "Content-length: 0\r\n\r\n");
    // The log text keeps the scheme but drops what follows it on that line. Everything else stays,
    // so the log still shows which method was tried.
    EXPECT_EQ(Qorva::HttpRequestForLog(out),
              "CONNECT 10.0.0.1:443 HTTP/1.1\r\nHost: 10.0.0.1:443\r\n"
              "Proxy-Authorization: Basic \r\n"
              "Accept: */*\r\nContent-Type: text/html\r\nProxy-Connection: Keep-Alive\r\n"
              "Content-length: 0\r\n\r\n");
    // The number before the output is the room for the request, which lets the caller give longer
    // tokens more.
    ASSERT_TRUE(Qorva::BuildHttpNtlmRequest("host.example", 8080, "TlRMTVNTUAAB", 1024, &out));
    EXPECT_EQ(out,
              "CONNECT host.example:8080 HTTP/1.1\r\nHost: host.example:8080\r\n"
              "Proxy-Authorization: NTLM TlRMTVNTUAAB\r\nAccept: */*\r\nContent-Type: text/html\r\n"
              "Proxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n");
    std::string logged = Qorva::HttpRequestForLog(out);
    EXPECT_EQ(logged.find("TlRMTVNTUAAB"), std::string::npos);
    EXPECT_NE(logged.find("Proxy-Authorization: NTLM \r\n"), std::string::npos);

    // Too long for its buffer: refused whole, never cut.
    std::string kept = out;
    // 150 + 1 + 2 = 153 bytes become 204 Base64 characters, more than the buffer has left.
    EXPECT_FALSE(Qorva::BuildHttpBasicRequest("h", 1, std::string(150, 'u'), "pw", &out));
    // The token alone would fit into 1024, but not together with the request line and headers. The
    // same token passes with 2048 on the next line, so the limit depends on the room given and not
    // on the token.
    EXPECT_FALSE(Qorva::BuildHttpNtlmRequest("h", 1, std::string(1000, 'A'), 1024, &out));
    EXPECT_TRUE(Qorva::BuildHttpNtlmRequest("h", 1, std::string(1000, 'A'), 2048, &out));
    EXPECT_FALSE(Qorva::BuildHttpPlainRequest(std::string(250, 'h'), 1, &kept));
}

// The Host line brings its own room, so which credentials fit does not
// depend on it: a pair of 87 bytes (116 Base64 characters) is the longest
// that fits beside the CONNECT line of "h:1".
TEST(HttpProxyRequestTest, TheHostLineTakesNoRoomFromTheCredentials) {
    std::string out;
    // 84 + 1 + 2 = 87 bytes, and 87 / 3 * 4 = 116 characters.
    ASSERT_TRUE(Qorva::BuildHttpBasicRequest("h", 1, std::string(84, 'u'), "pw", &out));
    EXPECT_NE(out.find("\r\nHost: h:1\r\nProxy-Authorization: Basic "), std::string::npos);
    // With its terminating zero the finished request is longer than the nominal buffer, which
    // shows that the Host line is not counted against it.
    EXPECT_GT(out.size() + 1, Qorva::kHttpBasicRequestBuffer);
    // One byte more: 88 bytes need 30 groups of four, 120 characters, and no longer fit.
    EXPECT_FALSE(Qorva::BuildHttpBasicRequest("h", 1, std::string(85, 'u'), "pw", &out));
}

// Every request's Host line names the CONNECT line's target, whole, also a
// host longer than 31 bytes (31 characters of a multi-byte code page).
TEST(HttpProxyRequestTest, TheHostLineNamesTheConnectTarget) {
    std::string gbk;  // 31 characters of two bytes each
    for (int i = 0; i < 31; ++i) gbk += "\xb7\xfe";
    // Hosts of 1, 40 and 62 bytes, so one below and two above the 31-byte mark.
    for (const std::string& host : {std::string("h"), std::string(40, 'n'), gbk}) {
        SCOPED_TRACE(host.size());
        const std::string target = host + ":8080";
        std::string requests[3];
        ASSERT_TRUE(Qorva::BuildHttpPlainRequest(host, 8080, &requests[0]));
        ASSERT_TRUE(Qorva::BuildHttpBasicRequest(host, 8080, "u", "pw", &requests[1]));
        // Uses the room of the first NTLM request, so the longest of these hosts must fit there
        // too.
        ASSERT_TRUE(Qorva::BuildHttpNtlmRequest(host, 8080, "TlRMTVNTUAAB",
                                                Qorva::kHttpNtlmFirstRequestBuffer, &requests[2]));
        for (const std::string& request : requests) {
            // A prefix test that covers the request line and the Host line together, so the target
            // must appear whole in both and Host must come directly after the request line.
            EXPECT_EQ(
                request.rfind("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n", 0), 0u)
                << request;
        }
    }
}

TEST(HttpProxyRequestTest, Base64BothWays) {
    // Lengths 0 to 3 cover both kinds of padding and none. The last case yields "/" and "+", the
    // two characters that are neither letters nor digits, and needs an explicit length because of
    // its zero byte.
    const struct {
        std::string plain, encoded;
    } cases[] = {{"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
                 {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\x00\xfe", 3), "/wD+"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Qorva::HttpBase64Encode(reinterpret_cast<const uint8_t*>(c.plain.data()),
                                          c.plain.size()),
                  c.encoded);
        std::vector<uint8_t> decoded = Qorva::HttpBase64DecodeLenient(c.encoded);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.plain);
    }
    // The decoder passes over characters outside the alphabet, line breaks and even a "=" in the
    // middle; what remains is "Zm9vYmFy". Stopping at the "=" would lose the end of the text.
    std::vector<uint8_t> skipped = Qorva::HttpBase64DecodeLenient("Zm*9v\r\nYm=Fy");
    EXPECT_EQ(std::string(skipped.begin(), skipped.end()), "foobar");
}

}  // namespace
