#include "transport/http_proxy_negotiation.h"

#include <algorithm>

#include "transport/http_proxy_reply.h"

namespace Qorva {

void CHttpProxyNegotiation::Reset(int targetPort) {
    *this = CHttpProxyNegotiation(targetPort);
}

bool CHttpProxyNegotiation::NextAttempt() {
    if (m_state == State::kOpen || m_state == State::kExhausted)
        return false;
    if (m_bNtlmUnavailable) {
        m_state = State::kExhausted;
        return false;
    }
    const bool target443 = m_targetPort == kHttpsPort;
    bool ok = true;
    switch (m_iAuthMethod) {
        case AUTH_NOT_CHOSEN:
            m_iAuthMethod = AUTH_NONE;
            m_bUse443 = false;
            break;
        case AUTH_NONE:
        case AUTH_BASE:
            if (m_bUse443 || target443) {
                ++m_iAuthMethod;
                m_bUse443 = false;
            } else {
                m_bUse443 = true;
            }
            break;
        case AUTH_NTLM:
            m_iNtlmStep = AUTH_NTLM_NOSTEP;
            m_bUse443 = !m_bUse443 && !target443;
            ok = m_bUse443;
            break;
        default:
            ok = false;
            break;
    }
    m_buffer.clear();
    m_scanned = 0;
    m_drain = 0;
    m_challenge.clear();
    m_refusal = Refusal::kNone;
    m_state = ok ? State::kRequestDue : State::kExhausted;
    return ok;
}

bool CHttpProxyNegotiation::NeedContinueTry() const {
    if (m_state == State::kOpen || m_state == State::kExhausted || m_bNtlmUnavailable)
        return false;
    // The last attempt is AUTH_NTLM on 443, which for target port 443 is the
    // only NTLM attempt.
    return !(m_iAuthMethod == AUTH_NTLM && (m_bUse443 || m_targetPort == kHttpsPort));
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

CHttpProxyNegotiation::Verdict CHttpProxyNegotiation::RefuseNow(Refusal why) {
    m_state = State::kRefused;
    m_refusal = why;
    m_buffer.clear();
    return Verdict::kRefused;
}

CHttpProxyNegotiation::Verdict CHttpProxyNegotiation::Feed(const char* data, size_t length) {
    if (m_state == State::kOpen) {
        if (data && length)
            m_tunnelData.append(data, length);
        return Verdict::kOpen;
    }
    if (m_state == State::kIdle || m_state == State::kRefused || m_state == State::kExhausted)
        return m_state == State::kRefused ? Verdict::kRefused : Verdict::kNeedMore;
    if (data && length)
        m_buffer.append(data, length);
    return Judge();
}

CHttpProxyNegotiation::Verdict CHttpProxyNegotiation::Judge() {
    for (;;) {
        switch (m_state) {
            case State::kDrainBody: {
                size_t take = static_cast<size_t>(std::min<uint64_t>(m_drain, m_buffer.size()));
                m_buffer.erase(0, take);
                m_drain -= take;
                if (m_drain > 0)
                    return Verdict::kNeedMore;
                m_state = State::kAnswerDue;
                return Verdict::kAnswerChallenge;
            }
            case State::kAwaitReply:
            case State::kAwaitChallenge: {
                // A blank line may straddle the old end: look again from two
                // bytes before it.
                size_t from = m_scanned > 2 ? m_scanned - 2 : 0;
                size_t headLength = HttpReplyHeadLength(m_buffer, from);
                if (headLength == 0) {
                    m_scanned = m_buffer.size();
                    if (m_buffer.size() > kHttpReplyHeadLimit)
                        return RefuseNow(Refusal::kHeadTooLong);
                    return Verdict::kNeedMore;
                }
                m_scanned = 0;
                if (headLength > kHttpReplyHeadLimit)
                    return RefuseNow(Refusal::kHeadTooLong);
                HttpReplyHead head =
                    ParseHttpReplyHead(std::string_view(m_buffer).substr(0, headLength));
                m_lastStatus = head.status;
                m_bBasicOffered = m_bBasicOffered || head.basicOffered;
                if (head.status == 200) {
                    // After a 200 every byte is the server's, whatever the
                    // headers say about a body.
                    m_tunnelData.append(m_buffer, headLength, std::string::npos);
                    m_buffer.clear();
                    m_state = State::kOpen;
                    if (m_iRememberedMethod < 0)
                        m_iRememberedMethod = m_iAuthMethod;
                    if (m_bUse443)
                        m_i443Marker = 1;
                    return Verdict::kOpen;
                }
                if (m_state == State::kAwaitReply)
                    return RefuseNow(Refusal::kStatus);
                if (head.ntlmChallenge.empty())
                    return RefuseNow(Refusal::kNoChallenge);
                if (head.bodyUnframed)
                    return RefuseNow(Refusal::kUnframedBody);
                m_challenge = std::move(head.ntlmChallenge);
                m_buffer.erase(0, headLength);
                m_drain = head.contentLength;
                m_state = State::kDrainBody;
                continue;  // the body may already be here
            }
            case State::kOpen:
                return Verdict::kOpen;
            case State::kRefused:
                return Verdict::kRefused;
            default:
                // kRequestDue, kAnswerDue: bytes wait for the next request.
                return Verdict::kNeedMore;
        }
    }
}

std::string CHttpProxyNegotiation::TakeTunnelData() {
    std::string out;
    out.swap(m_tunnelData);
    return out;
}

}  // namespace Qorva
