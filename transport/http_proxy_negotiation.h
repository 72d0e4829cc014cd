// The HTTP proxy tunnel's negotiation as one state machine, free of sockets:
// which method and CONNECT port each attempt uses, what the proxy's answer
// means, and when to try again. CHttpProxy (http_proxy.h) drives it with the
// events of its TCP connection; tests and the fuzz target drive it directly.
//
// Attempts, for a target port other than 443 (one fresh connection each):
// (AUTH_NONE, target port), (AUTH_NONE, 443), (AUTH_BASE, target port),
// (AUTH_BASE, 443), (AUTH_NTLM, target port), (AUTH_NTLM, 443); for target
// port 443: AUTH_NONE, AUTH_BASE, AUTH_NTLM, each on 443.
//
// One attempt (Feed() runs the waiting states until one needs more bytes or
// reaches a verdict; each names the state it leads to):
//
//   kRequestDue --RequestSent--> kAwaitReply (AUTH_NONE, AUTH_BASE)
//               --RequestSent--> kAwaitChallenge (AUTH_NTLM, step 11)
//   kAwaitReply      --200--> kOpen        --other--> kRefused
//   kAwaitChallenge  --200--> kOpen
//                    --non-200 with an NTLM challenge--> kDrainBody
//                    --non-200 without one--> kRefused (at once: a 403, or
//                      a proxy offering only Basic, gives no second leg)
//   kDrainBody --Content-Length bytes skipped--> kAnswerDue (the caller
//                      answers the challenge on the same connection)
//   kAnswerDue --AnswerSent(true)--> kAwaitReply (step 12)
//              --AnswerSent(false)--> kRefused
//   NextAttempt: --> kRequestDue, or kExhausted when no attempt is left.
//   Refuse(kNtlmUnavailable) ends the sequence with the current attempt:
//   every attempt left is NTLM, and none of them can be sent.
//
// Answers are judged on whole header blocks, however the bytes are split;
// the bytes after a 200's header block are the tunnelled server's and are
// handed on (TakeTunnelData). Basic credentials go only to a proxy that
// offered Basic in an earlier answer; otherwise the Basic attempt carries
// the plain request.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Qorva {

struct HttpReplyHead;  // transport/http_proxy_reply.h

// m_iAuthMethod
constexpr int AUTH_NOT_CHOSEN = 0;
constexpr int AUTH_NONE = 1;
constexpr int AUTH_BASE = 2;
constexpr int AUTH_NTLM = 3;
// m_iNtlmStep
constexpr int AUTH_NTLM_NOSTEP = 10;
constexpr int AUTH_NTLM_STEP1_SENT = 11;
constexpr int AUTH_NTLM_STEP2_SENT = 12;

constexpr int kHttpsPort = 443;

// One attempt of the sequence: its method, and whether the CONNECT line
// names 443 instead of the target port.
struct HttpProxyAttempt {
    int method;
    bool use443;
};

class CHttpProxyNegotiation {
public:
    enum class State {
        kIdle,
        kRequestDue,
        kAwaitReply,
        kAwaitChallenge,
        kDrainBody,
        kAnswerDue,
        kOpen,
        kRefused,
        kExhausted,
    };
    enum class Verdict {
        kNeedMore,         // no whole answer yet
        kOpen,             // 200: the tunnel is open
        kAnswerChallenge,  // send the NTLM answer to Challenge()
        kRefused,          // this attempt is over (Refusal() says why)
    };
    enum class Refusal {
        kNone,
        kStatus,           // the answer was not 200
        kNoChallenge,      // not 200, and no NTLM challenge to answer
        kUnframedBody,     // a challenge whose body length cannot be known
        kHeadTooLong,      // no header block within kHttpReplyHeadLimit
        kRequestFailed,    // the request could not be built or sent
        kTokenFailed,      // an NTLM token could not be produced or sent
        kNtlmUnavailable,  // NTLM cannot start: no attempt is left to make
    };

    explicit CHttpProxyNegotiation(int targetPort = 0) : m_targetPort(targetPort) {}

    // The target port; starts the sequence over.
    void Reset(int targetPort);

    // SetAutoMethodAndPort: the next method and CONNECT port. False when the
    // sequence is over (or the tunnel is open).
    bool NextAttempt();
    // IsNeedContinueTry: false once the tunnel is open and after the last
    // attempt of the sequence.
    bool NeedContinueTry() const;

    // The request of the current attempt went out.
    void RequestSent();
    // The NTLM answer went out (or could not be made); step 12 either way.
    void AnswerSent(bool sent);
    // Ends the current attempt (a request that could not be built or sent);
    // kNtlmUnavailable also ends the sequence.
    void Refuse(Refusal why);

    // Bytes from the proxy (null/0 judges what is already buffered).
    Verdict Feed(const char* data, size_t length);
    // After kOpen: the server's bytes that came with the proxy's answer.
    std::string TakeTunnelData();

    State GetState() const { return m_state; }
    int Method() const { return m_iAuthMethod; }
    int NtlmStep() const { return m_iNtlmStep; }
    bool Use443() const { return m_bUse443; }
    int ConnectPort() const { return m_bUse443 ? kHttpsPort : m_targetPort; }
    int TargetPort() const { return m_targetPort; }
    bool BasicOffered() const { return m_bBasicOffered; }
    int RememberedMethod() const { return m_iRememberedMethod; }
    int Marker443() const { return m_i443Marker; }
    const std::vector<uint8_t>& Challenge() const { return m_challenge; }
    int LastStatus() const { return m_lastStatus; }
    Refusal LastRefusal() const { return m_refusal; }

private:
    // Runs the states that wait for the proxy's bytes.
    Verdict Judge();
    // Each step judges the buffered bytes, may set the verdict, and returns
    // the state it leads to (its own while it needs more bytes).
    State DoAwaitReply(Verdict* verdict);
    State DoAwaitChallenge(Verdict* verdict);
    State DoDrainBody(Verdict* verdict);
    // A whole header block at the start of the buffer: its length, 0 while
    // it is incomplete; *tooLong when it can no longer be one.
    size_t HeadLength(bool* tooLong);
    // What both waits do first: while the head is incomplete they stay in
    // `waiting`, a head that can no longer be whole is refused, a 200 opens
    // the tunnel. Nothing else is settled here (nullopt): *head and
    // *headLength then hold the head for the caller to judge. Every whole
    // head has its status and a Basic offer recorded.
    std::optional<State> JudgeHead(State waiting, Verdict* verdict, HttpReplyHead* head,
                                   size_t* headLength);
    State Open(size_t headLength, Verdict* verdict);
    State RefuseNow(Refusal why, Verdict* verdict);
    // The attempts of this target port.
    const HttpProxyAttempt* Attempts(size_t* count) const;

    int m_targetPort;
    size_t m_attempt = 0;  // attempts begun
    int m_iAuthMethod = AUTH_NOT_CHOSEN;
    int m_iNtlmStep = AUTH_NTLM_NOSTEP;
    bool m_bUse443 = false;
    bool m_bBasicOffered = false;
    bool m_bNtlmUnavailable = false;
    int m_iRememberedMethod = -1;
    int m_i443Marker = -1;
    State m_state = State::kIdle;
    std::string m_buffer;  // bytes of the answer not judged yet
    size_t m_scanned = 0;  // m_buffer searched for the blank line up to here
    uint64_t m_drain = 0;  // body bytes still to skip in kDrainBody
    std::string m_tunnelData;
    std::vector<uint8_t> m_challenge;
    int m_lastStatus = 0;
    Refusal m_refusal = Refusal::kNone;
};

}  // namespace Qorva
