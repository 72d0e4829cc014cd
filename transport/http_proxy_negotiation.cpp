#include "transport/http_proxy_negotiation.h"

#include <algorithm>

#include "transport/http_proxy_reply.h"

namespace Qorva {
namespace {

// The probing order: every method on the target port, then on 443.
constexpr HttpProxyAttempt kAttemptsOtherPort[] = {
    {AUTH_NONE, false}, {AUTH_NONE, true},  {AUTH_BASE, false},
    {AUTH_BASE, true},  {AUTH_NTLM, false}, {AUTH_NTLM, true},
};
// A target on 443 is named as it is: one attempt per method.
constexpr HttpProxyAttempt kAttemptsHttpsPort[] = {
    {AUTH_NONE, false},
    {AUTH_BASE, false},
    {AUTH_NTLM, false},
};

}  // namespace

// Assigning a fresh object also forgets the Basic offer, the remembered method and untaken tunnel
// bytes, which NextAttempt leaves alone.
void CHttpProxyNegotiation::Reset(int targetPort) {
    *this = CHttpProxyNegotiation(targetPort);
}

const HttpProxyAttempt* CHttpProxyNegotiation::Attempts(size_t* count) const {
    if (m_targetPort == kHttpsPort) {
        *count = std::size(kAttemptsHttpsPort);
        return kAttemptsHttpsPort;
    }
    *count = std::size(kAttemptsOtherPort);
    return kAttemptsOtherPort;
}

bool CHttpProxyNegotiation::NextAttempt() {
    if (m_state == State::kOpen || m_state == State::kExhausted)
        return false;
    size_t count = 0;
    const HttpProxyAttempt* attempts = Attempts(&count);
    if (m_bNtlmUnavailable || m_attempt >= count) {
        m_state = State::kExhausted;
        return false;
    }
    const HttpProxyAttempt& attempt = attempts[m_attempt++];
    m_iAuthMethod = attempt.method;
    m_bUse443 = attempt.use443;
    m_iNtlmStep = AUTH_NTLM_NOSTEP;
    m_buffer.clear();
    m_scanned = 0;
    m_drain = 0;
    m_challenge.clear();
    m_refusal = Refusal::kNone;
    m_state = State::kRequestDue;
    return true;
}

bool CHttpProxyNegotiation::NeedContinueTry() const {
    if (m_state == State::kOpen || m_state == State::kExhausted || m_bNtlmUnavailable)
        return false;
    size_t count = 0;
    Attempts(&count);
    // After the last attempt the failure is reported at once instead of
    // after a connection that sends nothing.
    return m_attempt < count;
}

void CHttpProxyNegotiation::RequestSent() {
    if (m_state != State::kRequestDue)
        return;
    if (m_iAuthMethod == AUTH_NTLM) {
        m_iNtlmStep = AUTH_NTLM_STEP1_SENT;
        m_state = State::kAwaitChallenge;
    } else {
        m_state = State::kAwaitReply;
    }
}

void CHttpProxyNegotiation::AnswerSent(bool sent) {
    if (m_state != State::kAnswerDue)
        return;
    m_iNtlmStep = AUTH_NTLM_STEP2_SENT;
    if (sent) {
        m_state = State::kAwaitReply;
    } else {
        m_state = State::kRefused;
        m_refusal = Refusal::kTokenFailed;
    }
}

void CHttpProxyNegotiation::Refuse(Refusal why) {
    if (m_state == State::kOpen || m_state == State::kExhausted)
        return;
    m_state = State::kRefused;
    m_refusal = why;
    if (why == Refusal::kNtlmUnavailable && m_iAuthMethod == AUTH_NTLM)
        m_bNtlmUnavailable = true;
}

CHttpProxyNegotiation::Verdict CHttpProxyNegotiation::Feed(const char* data, size_t length) {
    if (m_state == State::kOpen) {
        if (data && length)
            m_tunnelData.append(data, length);
        return Verdict::kOpen;
    }
    // Bytes arriving in these states are dropped, not buffered.
    if (m_state == State::kIdle || m_state == State::kRefused || m_state == State::kExhausted)
        return m_state == State::kRefused ? Verdict::kRefused : Verdict::kNeedMore;
    if (data && length)
        m_buffer.append(data, length);
    return Judge();
}

CHttpProxyNegotiation::Verdict CHttpProxyNegotiation::Judge() {
    Verdict verdict = Verdict::kNeedMore;
    for (;;) {
        const State state = m_state;
        switch (state) {
            case State::kAwaitReply:
                m_state = DoAwaitReply(&verdict);
                break;
            case State::kAwaitChallenge:
                m_state = DoAwaitChallenge(&verdict);
                break;
            case State::kDrainBody:
                m_state = DoDrainBody(&verdict);
                break;
            case State::kOpen:
                return Verdict::kOpen;
            case State::kRefused:
                return Verdict::kRefused;
            default:
                // kRequestDue, kAnswerDue: bytes wait for the next request.
                return Verdict::kNeedMore;
        }
        // A verdict for the caller, or more bytes must come.
        if (verdict != Verdict::kNeedMore || m_state == state)
            return verdict;
    }
}

size_t CHttpProxyNegotiation::HeadLength(bool* tooLong) {
    // A blank line may straddle the old end: look again from two bytes
    // before it.
    const size_t from = m_scanned > 2 ? m_scanned - 2 : 0;
    const size_t headLength = HttpReplyHeadLength(m_buffer, from);
    if (headLength == 0) {
        m_scanned = m_buffer.size();
        *tooLong = m_buffer.size() > kHttpReplyHeadLimit;
        return 0;
    }
    m_scanned = 0;
    *tooLong = headLength > kHttpReplyHeadLimit;
    return headLength;
}

std::optional<CHttpProxyNegotiation::State> CHttpProxyNegotiation::JudgeHead(State waiting,
                                                                             Verdict* verdict,
                                                                             HttpReplyHead* head,
                                                                             size_t* headLength) {
    bool tooLong = false;
    *headLength = HeadLength(&tooLong);
    if (tooLong)
        return RefuseNow(Refusal::kHeadTooLong, verdict);
    if (*headLength == 0)
        return waiting;
    *head = ParseHttpReplyHead(std::string_view(m_buffer).substr(0, *headLength));
    m_lastStatus = head->status;
    m_bBasicOffered = m_bBasicOffered || head->basicOffered;
    if (head->status == kHttpStatusOk)
        return Open(*headLength, verdict);
    return std::nullopt;
}

CHttpProxyNegotiation::State CHttpProxyNegotiation::DoAwaitReply(Verdict* verdict) {
    HttpReplyHead head;
    size_t headLength = 0;
    if (const auto settled = JudgeHead(State::kAwaitReply, verdict, &head, &headLength))
        return *settled;
    return RefuseNow(Refusal::kStatus, verdict);
}

CHttpProxyNegotiation::State CHttpProxyNegotiation::DoAwaitChallenge(Verdict* verdict) {
    HttpReplyHead head;
    size_t headLength = 0;
    if (const auto settled = JudgeHead(State::kAwaitChallenge, verdict, &head, &headLength))
        return *settled;
    if (head.ntlmChallenge.empty())
        return RefuseNow(Refusal::kNoChallenge, verdict);
    if (head.bodyUnframed)
        return RefuseNow(Refusal::kUnframedBody, verdict);
    m_challenge = std::move(head.ntlmChallenge);
    m_buffer.erase(0, headLength);
    m_drain = head.contentLength;
    return State::kDrainBody;  // the body may already be here
}

CHttpProxyNegotiation::State CHttpProxyNegotiation::DoDrainBody(Verdict* verdict) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(m_drain, m_buffer.size()));
    m_buffer.erase(0, take);
    m_drain -= take;
    if (m_drain > 0)
        return State::kDrainBody;
    *verdict = Verdict::kAnswerChallenge;
    return State::kAnswerDue;
}

CHttpProxyNegotiation::State CHttpProxyNegotiation::Open(size_t headLength, Verdict* verdict) {
    // After a 200 every byte is the server's, whatever the headers say
    // about a body.
    m_tunnelData.append(m_buffer, headLength, std::string::npos);
    m_buffer.clear();
    if (m_iRememberedMethod < 0)
        m_iRememberedMethod = m_iAuthMethod;
    if (m_bUse443)
        m_i443Marker = 1;
    *verdict = Verdict::kOpen;
    return State::kOpen;
}

CHttpProxyNegotiation::State CHttpProxyNegotiation::RefuseNow(Refusal why, Verdict* verdict) {
    m_refusal = why;
    m_buffer.clear();
    *verdict = Verdict::kRefused;
    return State::kRefused;
}

std::string CHttpProxyNegotiation::TakeTunnelData() {
    std::string out;
    // The swap empties the member, so a second call does not deliver the same bytes again.
    out.swap(m_tunnelData);
    return out;
}

}  // namespace Qorva
