#include "transport/sock5_negotiation.h"

#include <cstring>

#include "runtime/status_codes.h"

namespace Qorva {
namespace {

constexpr int kTrace = 800;
constexpr int kError = 300;
constexpr int kRefused = static_cast<int>(kStatusSocks5Refused);

// The connect answer's checks, as the variants that explain them log them.
const char16_t kReplyVersionWrong[] = u"ExtractRequestReply fail! VER!=0x05) ";
const char16_t kReplyNotSucceeded[] = u"ExtractRequestReply fail! REP!=0x00";
const char16_t kReplyReservedWrong[] = u"ExtractRequestReply fail! RSV!=0x00";
const char16_t kReplyTypeWrong[] = u"ExtractRequestReply fail! ATYP!=0x01";

const Sock5VariantRules kCProxyRules = {
    .variant = kSock5CProxy,
    .offersBoth = false,
    .needsBothCredentials = false,
    .checksCredentialsVersion = false,
    .takesDomainReply = false,
    .explainsReply = true,
    .fallback = kSock5SuperProxy,
    .failMethod = kRefused,
    .failCredentialsNotSent = kRefused,
    .failCredentials = kRefused,
    .failReply = kRefused,
    .failUnexpected = kRefused,
    .greetingSent = u"CSock5Proxy::SendCProxyConferInfo() %s\n",
    .credentialsSent = nullptr,
    .methodJudged = u"CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n",
    .methodRefused = u"CSock5Proxy::OnCProxyReceived() method answer refused\n",
    .credentialsMissing = nullptr,
    .sendingCredentials = u"CSock5Proxy::OnCProxyReceived() Confer success, send user/password",
    .noCredentialsNeeded =
        u"CSock5Proxy::OnCProxyReceived() Confer success, proxy server not need "
        u"user/password, send subconfer",
    .credentialsJudged = u"CSock5Proxy::OnCProxyReceived() SOCK5_STEP2 \n",
    .credentialsRefused = u"CSock5Proxy::OnCProxyReceived() user/password refused\n",
    .credentialsAccepted = nullptr,
    .replyJudged =
        u"CSock5Proxy::OnCProxyReceived() SOCK5_STEP3, ready to FireOnConnectSuccess() \n",
    .replyRefused = nullptr,
    .replyAccepted = nullptr,
    .unexpected = u"CSock5Proxy::OnCProxyReceived() Default, error \n",
};

const Sock5VariantRules kSuperProxyRules = {
    .variant = kSock5SuperProxy,
    .offersBoth = true,
    .needsBothCredentials = true,
    .checksCredentialsVersion = true,
    .takesDomainReply = true,
    .explainsReply = false,
    .fallback = kSock5SuperProxy,
    .failMethod = kSock5FailAnswer,
    .failCredentialsNotSent = kSock5FailCredentialsNotSent,
    .failCredentials = kSock5FailCredentials,
    .failReply = kSock5FailAnswer,
    .failUnexpected = kSock5FailUnexpected,
    .greetingSent = u"CSock5Proxy::SendSuperProxyConferInfo() %s\n",
    .credentialsSent = u"CSock5Proxy::SendProxyUsernamePassword() %s\n",
    .methodJudged = nullptr,
    .methodRefused = u"CSock5Proxy::OnReceived() confer error",
    .credentialsMissing = u"CSock5Proxy::SendProxyUsernamePassword() failed\n",
    .sendingCredentials = u"CSock5Proxy::OnReceived() Confer success, send user/password",
    .noCredentialsNeeded =
        u"CSock5Proxy::OnReceived() Confer success, proxy server not need "
        u"user/password, send subconfer",
    .credentialsJudged = nullptr,
    .credentialsRefused = u"CSock5Proxy::OnReceived() confer ok, but user/password wrong",
    .credentialsAccepted =
        u"CSock5Proxy::OnReceived() Confer success, user/password ok, send subconfer",
    .replyJudged = nullptr,
    .replyRefused = u"CSock5Proxy::OnReceived() subconfer error",
    .replyAccepted = u"CSock5Proxy::OnReceived() subconfer ok, begin to transmit data",
    .unexpected = u"CSock5Proxy::OnReceived() unknow error",
};

void Wipe(std::string& s) {
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // not read again. The clear comes last because the loop needs the old size.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

void AddLog(Sock5Next& next, int level, const char16_t* text) {
    if (!text)
        return;
    for (Sock5LogLine& line : next.log) {
        if (line.level == 0) {
            line.level = level;
            line.text = text;
            return;
        }
    }
}

}  // namespace

const Sock5VariantRules& Sock5RulesOf(Sock5Variant variant) {
    return variant == kSock5SuperProxy ? kSuperProxyRules : kCProxyRules;
}

CSock5Negotiation::~CSock5Negotiation() {
    Wipe(m_user);
    Wipe(m_password);
}

void CSock5Negotiation::Reset() {
    Wipe(m_user);
    Wipe(m_password);
    m_buffer.clear();
    m_state = State::kIdle;
    m_step = kSock5StepIdle;
    m_offeredCount = 0;
    m_failCode = 0;
}

std::string CSock5Negotiation::Start(Sock5Variant variant, const std::string& user,
                                     const std::string& password) {
    Reset();
    m_rules = &Sock5RulesOf(variant);
    m_user = user;
    m_password = password;
    if (m_rules->offersBoth) {
        m_offered[m_offeredCount++] = kSock5MethodNone;
        m_offered[m_offeredCount++] = kSock5MethodUserPassword;
    } else {
        m_offered[m_offeredCount++] = user.empty() ? kSock5MethodNone : kSock5MethodUserPassword;
    }
    m_state = State::kAwaitMethod;
    m_step = kSock5StepGreeting;
    std::string greeting{static_cast<char>(kSock5Version), static_cast<char>(m_offeredCount)};
    greeting.append(reinterpret_cast<const char*>(m_offered), m_offeredCount);
    return greeting;
}

void CSock5Negotiation::Feed(const char* data, size_t length) {
    // Failed or open: nothing more is judged here.
    if (!data || length == 0 || m_state == State::kFailed || m_state == State::kOpen)
        return;
    m_buffer.append(data, length);
}

Sock5Next CSock5Negotiation::Next() {
    Sock5Next next;
    for (;;) {
        const State state = m_state;
        switch (state) {
            case State::kAwaitMethod:
                m_state = DoAwaitMethod(next);
                break;
            case State::kSendCredentials:
                m_state = DoSendCredentials(next);
                break;
            case State::kAwaitCredentials:
                m_state = DoAwaitCredentials(next);
                break;
            case State::kResolveTarget:
                m_state = DoResolveTarget(next);
                break;
            case State::kIdle:
            case State::kAwaitAddress:
                m_state = DoAwaitAddress(next);
                break;
            case State::kAwaitReply:
                m_state = DoAwaitReply(next);
                break;
            case State::kFail:
                m_state = DoFail(next);
                break;
            case State::kOpen:
            case State::kFailed:
                return next;
        }
        // The caller acts first, or more bytes must come.
        if (next.action != kSock5Wait || m_state == state)
            return next;
    }
}

bool CSock5Negotiation::Offered(uint8_t method) const {
    for (size_t i = 0; i < m_offeredCount; ++i)
        if (m_offered[i] == method)
            return true;
    return false;
}

CSock5Negotiation::State CSock5Negotiation::Refuse(int code) {
    m_failCode = code;
    return State::kFail;
}

CSock5Negotiation::State CSock5Negotiation::DoAwaitMethod(Sock5Next& next) {
    if (m_buffer.size() < kSock5MethodAnswerSize)
        return State::kAwaitMethod;
    const uint8_t version = static_cast<uint8_t>(m_buffer[0]);
    const uint8_t method = static_cast<uint8_t>(m_buffer[1]);
    Take(kSock5MethodAnswerSize);
    AddLog(next, kTrace, m_rules->methodJudged);
    // 05 FF, or a method never offered: the greeting is refused, and the
    // proxy closes or waits; either way nothing can follow.
    if (version != kSock5Version || !Offered(method)) {
        AddLog(next, kError, m_rules->methodRefused);
        return Refuse(m_rules->failMethod);
    }
    if (method == kSock5MethodUserPassword) {
        m_step = kSock5StepCredentials;
        return State::kSendCredentials;
    }
    AddLog(next, kTrace, m_rules->noCredentialsNeeded);
    return State::kResolveTarget;
}

CSock5Negotiation::State CSock5Negotiation::DoSendCredentials(Sock5Next& next) {
    if (m_rules->needsBothCredentials && (m_user.empty() || m_password.empty())) {
        AddLog(next, kError, m_rules->credentialsMissing);
        return Refuse(m_rules->failCredentialsNotSent);
    }
    if (!CredentialFits(m_user) || !CredentialFits(m_password))
        return Refuse(m_rules->failCredentialsNotSent);
    next.action = kSock5Send;
    next.bytes.reserve(3 + m_user.size() + m_password.size());
    next.bytes.push_back(static_cast<char>(kSock5CredentialsVersion));
    next.bytes.push_back(static_cast<char>(m_user.size()));
    next.bytes.append(m_user);
    next.bytes.push_back(static_cast<char>(m_password.size()));
    next.bytes.append(m_password);
    AddLog(next, kTrace, m_rules->sendingCredentials);
    return State::kAwaitCredentials;
}

CSock5Negotiation::State CSock5Negotiation::DoAwaitCredentials(Sock5Next& next) {
    if (m_buffer.size() < kSock5CredentialsAnswerSize)
        return State::kAwaitCredentials;
    const uint8_t version = static_cast<uint8_t>(m_buffer[0]);
    const uint8_t status = static_cast<uint8_t>(m_buffer[1]);
    Take(kSock5CredentialsAnswerSize);
    AddLog(next, kTrace, m_rules->credentialsJudged);
    // RFC 1929 servers answer with their own version byte, 01; some proxies
    // answer with the SOCKS version, 05, and are taken as well.
    const bool versionTaken = !m_rules->checksCredentialsVersion ||
                              version == kSock5CredentialsVersion || version == kSock5Version;
    if (status != kSock5CredentialsOk || !versionTaken) {
        AddLog(next, kError, m_rules->credentialsRefused);
        return Refuse(m_rules->failCredentials);
    }
    AddLog(next, kTrace, m_rules->credentialsAccepted);
    return State::kResolveTarget;
}

CSock5Negotiation::State CSock5Negotiation::DoResolveTarget(Sock5Next& next) {
    m_step = kSock5StepConnect;
    next.action = kSock5NeedAddress;
    return State::kAwaitAddress;
}

CSock5Negotiation::State CSock5Negotiation::DoAwaitAddress(Sock5Next& next) {
    if (m_buffer.empty())
        return m_state;
    // The proxy spoke while no answer was due.
    AddLog(next, kError, m_rules->unexpected);
    return Refuse(m_rules->failUnexpected);
}

size_t CSock5Negotiation::ReplySize(uint8_t type) const {
    if (type == kSock5AddressIPv4)
        return kSock5ReplyIPv4Size;
    if (m_buffer.size() <= kSock5ReplyHeaderSize)  // kSock5AddressDomain
        return 0;
    return kSock5ReplyDomainFixedSize + static_cast<uint8_t>(m_buffer[kSock5ReplyHeaderSize]);
}

CSock5Negotiation::State CSock5Negotiation::DoAwaitReply(Sock5Next& next) {
    const size_t have = m_buffer.size();
    if (have == 0)
        return State::kAwaitReply;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(m_buffer[i]); };
    const auto refuse = [&](const char16_t* check) {
        AddLog(next, kTrace, m_rules->replyJudged);
        AddLog(next, kError, m_rules->explainsReply ? check : m_rules->replyRefused);
        return Refuse(m_rules->failReply);
    };

    // The header's checks, in their order, as soon as each byte is there.
    if (byte(0) != kSock5Version)
        return refuse(kReplyVersionWrong);
    if (have > 1 && byte(1) != kSock5ReplySucceeded)
        return refuse(kReplyNotSucceeded);
    if (have > 2 && byte(2) != kSock5Reserved)
        return refuse(kReplyReservedWrong);
    if (have < kSock5ReplyHeaderSize)
        return State::kAwaitReply;
    const uint8_t type = byte(3);
    if (type != kSock5AddressIPv4 && !(type == kSock5AddressDomain && m_rules->takesDomainReply))
        return refuse(kReplyTypeWrong);
    const size_t size = ReplySize(type);
    if (size == 0)
        return State::kAwaitReply;
    // Only an answer of exactly 10 bytes is taken, whatever its type.
    if (size != kSock5ReplyIPv4Size)
        return refuse(nullptr);
    if (have < size)
        return State::kAwaitReply;

    Take(size);
    m_step = kSock5StepOpen;
    next.action = kSock5Open;
    next.bytes.swap(m_buffer);
    AddLog(next, kTrace, m_rules->replyJudged);
    AddLog(next, kTrace, m_rules->replyAccepted);
    Wipe(m_user);
    Wipe(m_password);
    return State::kOpen;
}

CSock5Negotiation::State CSock5Negotiation::DoFail(Sock5Next& next) {
    m_buffer.clear();
    next.action = kSock5Fail;
    next.code = m_failCode;
    return State::kFailed;
}

std::string CSock5Negotiation::ConnectRequest(uint32_t address, uint16_t port) {
    std::string request{static_cast<char>(kSock5Version), static_cast<char>(kSock5CommandConnect),
                        static_cast<char>(kSock5Reserved), static_cast<char>(kSock5AddressIPv4)};
    char tail[kSock5ConnectRequestSize - kSock5ReplyHeaderSize];
    std::memcpy(tail, &address, sizeof address);
    std::memcpy(tail + sizeof address, &port, sizeof port);
    request.append(tail, sizeof tail);
    m_state = State::kAwaitReply;
    m_step = kSock5StepConnect;
    return request;
}

}  // namespace Qorva
