/*
 * Runs a SOCKS5 client handshake without touching a socket: bytes go in through Feed, and Next
 * returns one Sock5Next that tells the caller what to do. m_state selects the handler for the
 * answer that is due; the handler takes its bytes off the front of m_buffer, moves the state on
 * and returns an action with its log lines. Two values come back outside Next: the greeting from
 * Start and the connect request from ConnectRequest, which also moves the state to kAwaitReply.
 * Failure and open are both final until Reset or another Start.
 */
#include "transport/sock5_negotiation.h"

#include <cstring>

#include "runtime/status_codes.h"

namespace Qorva {
namespace {

constexpr int kTrace = 800;
constexpr int kError = 300;

void Wipe(std::string& s) {
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // not read again. The clear comes last because the loop needs the old size.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

Sock5Next Action(Sock5Action action) {
    Sock5Next next;
    next.action = action;
    return next;
}

// Takes the first slot whose level is 0, so lines keep the order in which they were added; when
// all three are taken, a further line is dropped. Only the pointer is stored, so text must outlive
// the result, as string literals do.
void AddLog(Sock5Next& next, int level, const char16_t* text) {
    for (Sock5LogLine& line : next.log) {
        if (line.level == 0) {
            line.level = level;
            line.text = text;
            return;
        }
    }
}

}  // namespace

CSock5Negotiation::~CSock5Negotiation() {
    Wipe(m_user);
    Wipe(m_password);
}

// m_variant is left as it was, so bytes fed before the next Start are still judged by the rules of
// the previous variant.
void CSock5Negotiation::Reset() {
    Wipe(m_user);
    Wipe(m_password);
    m_buffer.clear();
    m_state = kIdle;
    m_step = kSock5StepIdle;
    m_offeredMethod = 0;
}

std::string CSock5Negotiation::Start(Sock5Variant variant, const std::string& user,
                                     const std::string& password) {
    Reset();
    m_variant = variant;
    m_user = user;
    m_password = password;
    m_state = kAwaitMethod;
    m_step = kSock5StepGreeting;
    if (variant == kSock5CProxy) {
        // The single method offered is remembered because OnMethodAnswer accepts no other. For
        // SuperProxy the field stays 0 from Reset, which does not mean that only method 00 was
        // offered.
        m_offeredMethod = user.empty() ? kSock5MethodNone : kSock5MethodUserPassword;
        return std::string{static_cast<char>(kSock5Version), 1, static_cast<char>(m_offeredMethod)};
    }
    return std::string{static_cast<char>(kSock5Version), 2, static_cast<char>(kSock5MethodNone),
                       static_cast<char>(kSock5MethodUserPassword)};
}

void CSock5Negotiation::Feed(const char* data, size_t length) {
    // Failed or open: nothing more is judged here.
    if (!data || length == 0 || m_state == kDone || m_state == kOpen)
        return;
    m_buffer.append(data, length);
}

Sock5Next CSock5Negotiation::Next() {
    switch (m_state) {
        case kAwaitMethod:
            // A handler may index both bytes of its answer because it is reached only when the
            // whole answer is there.
            return m_buffer.size() < kSock5MethodAnswerSize ? Action(kSock5Wait) : OnMethodAnswer();
        case kAwaitCredentials:
            return m_buffer.size() < kSock5CredentialsAnswerSize ? Action(kSock5Wait)
                                                                 : OnCredentialsAnswer();
        case kAwaitReply:
            // One byte is enough to enter here, since OnConnectReply can refuse on a prefix and
            // does its own waiting for the rest.
            return m_buffer.empty() ? Action(kSock5Wait) : OnConnectReply();
        case kOpen:
        case kDone:
            return Action(kSock5Wait);
        case kIdle:
        case kAwaitAddress:
            break;
    }
    // Bytes left over from an earlier answer count too. If the proxy sends 05 00 and one more byte
    // together, the method answer is accepted, and calling Next again before ConnectRequest ends
    // in this failure.
    if (m_buffer.empty())
        return Action(kSock5Wait);
    // The proxy spoke while no answer was due.
    Sock5Next next = Fail(m_variant == kSock5CProxy ? static_cast<int>(kStatusSocks5Refused)
                                                    : kSock5FailUnexpected);
    AddLog(next, kError,
           m_variant == kSock5CProxy ? u"CSock5Proxy::OnCProxyReceived() Default, error \n"
                                     : u"CSock5Proxy::OnReceived() unknow error");
    return next;
}

Sock5Next CSock5Negotiation::OnMethodAnswer() {
    const uint8_t version = static_cast<uint8_t>(m_buffer[0]);
    const uint8_t method = static_cast<uint8_t>(m_buffer[1]);
    // Both values are copied out before this, because Take erases them from the buffer. Whatever
    // follows stays for the next state.
    Take(kSock5MethodAnswerSize);
    if (m_variant == kSock5CProxy) {
        Sock5Next next;
        AddLog(next, kTrace, u"CSock5Proxy::OnCProxyReceived() SOCK5_STEP1 \n");
        if (version != kSock5Version || method != m_offeredMethod) {
            Sock5Next fail = Fail(static_cast<int>(kStatusSocks5Refused));
            // Fail returns a fresh result with an empty log, so the trace line is carried over by
            // hand; the error line then lands in the second slot.
            fail.log[0] = next.log[0];
            AddLog(fail, kError, u"CSock5Proxy::OnCProxyReceived() method answer refused\n");
            return fail;
        }
        if (method == kSock5MethodUserPassword) {
            Sock5Next credentials = Credentials();
            // Credentials reports its failure with a SuperProxy code, which has to be replaced by
            // the one status this variant gives its owner.
            if (credentials.action == kSock5Fail)
                credentials.code = static_cast<int>(kStatusSocks5Refused);
            credentials.log[0] = next.log[0];
            if (credentials.action == kSock5Send)
                AddLog(credentials, kTrace,
                       u"CSock5Proxy::OnCProxyReceived() Confer success, send user/password");
            return credentials;
        }
        m_state = kAwaitAddress;
        m_step = kSock5StepConnect;
        next.action = kSock5NeedAddress;
        AddLog(next, kTrace,
               u"CSock5Proxy::OnCProxyReceived() Confer success, proxy server not need "
               u"user/password, send subconfer");
        return next;
    }

    if (version != kSock5Version) {
        Sock5Next fail = Fail(kSock5FailAnswer);
        AddLog(fail, kError, u"CSock5Proxy::OnReceived() confer error");
        return fail;
    }
    // Set before the method is judged, so after an answer of 05 FF the negotiation has failed with
    // Step() at 2, while a wrong version byte leaves it at 1.
    m_step = kSock5StepCredentials;
    if (method == kSock5MethodUserPassword) {
        // Both credentials are required here; without them nothing can be sent.
        if (m_user.empty() || m_password.empty()) {
            Sock5Next fail = Fail(kSock5FailCredentialsNotSent);
            AddLog(fail, kError, u"CSock5Proxy::SendProxyUsernamePassword() failed\n");
            return fail;
        }
        Sock5Next credentials = Credentials();
        if (credentials.action == kSock5Fail)
            credentials.code = kSock5FailCredentialsNotSent;
        else
            AddLog(credentials, kTrace,
                   u"CSock5Proxy::OnReceived() Confer success, send user/password");
        return credentials;
    }
    if (method == kSock5MethodNone) {
        m_state = kAwaitAddress;
        m_step = kSock5StepConnect;
        Sock5Next next = Action(kSock5NeedAddress);
        AddLog(next, kTrace,
               u"CSock5Proxy::OnReceived() Confer success, proxy server not need user/password, "
               u"send subconfer");
        return next;
    }
    // 05 FF or a method never offered: the greeting is refused, and the
    // proxy closes or waits; either way nothing can follow.
    Sock5Next fail = Fail(kSock5FailAnswer);
    AddLog(fail, kError, u"CSock5Proxy::OnReceived() confer error");
    return fail;
}

Sock5Next CSock5Negotiation::Credentials() {
    // The sizes must be checked before they are narrowed to one byte below: a length of 256 would
    // go out as 0. The failure code used here is 0, the same as the default of Sock5Next::code, so
    // a caller has to test action and not code.
    if (!CredentialFits(m_user) || !CredentialFits(m_password))
        return Fail(kSock5FailCredentialsNotSent);
    Sock5Next next = Action(kSock5Send);
    next.bytes.reserve(3 + m_user.size() + m_password.size());
    // The message is version, user length, user, password length, password. For "ab" and "xyz" it
    // is 01 02 61 62 03 78 79 7A, 8 bytes, matching 3 + 2 + 3 in the reserve.
    next.bytes.push_back(static_cast<char>(kSock5CredentialsVersion));
    next.bytes.push_back(static_cast<char>(m_user.size()));
    next.bytes.append(m_user);
    next.bytes.push_back(static_cast<char>(m_password.size()));
    next.bytes.append(m_password);
    m_state = kAwaitCredentials;
    m_step = kSock5StepCredentials;
    return next;
}

Sock5Next CSock5Negotiation::OnCredentialsAnswer() {
    const uint8_t version = static_cast<uint8_t>(m_buffer[0]);
    const uint8_t status = static_cast<uint8_t>(m_buffer[1]);
    Take(kSock5CredentialsAnswerSize);
    if (m_variant == kSock5CProxy) {
        Sock5Next next;
        AddLog(next, kTrace, u"CSock5Proxy::OnCProxyReceived() SOCK5_STEP2 \n");
        // The version byte is not looked at for this variant; the status alone decides.
        if (status != kSock5CredentialsOk) {
            Sock5Next fail = Fail(static_cast<int>(kStatusSocks5Refused));
            fail.log[0] = next.log[0];
            AddLog(fail, kError, u"CSock5Proxy::OnCProxyReceived() user/password refused\n");
            return fail;
        }
        m_state = kAwaitAddress;
        m_step = kSock5StepConnect;
        next.action = kSock5NeedAddress;
        return next;
    }
    // RFC 1929 servers answer with their own version byte, 01; 05 is kept
    // for the proxies this variant was written against.
    if ((version == kSock5CredentialsVersion || version == kSock5Version) &&
        status == kSock5CredentialsOk) {
        m_state = kAwaitAddress;
        m_step = kSock5StepConnect;
        Sock5Next next = Action(kSock5NeedAddress);
        AddLog(next, kTrace,
               u"CSock5Proxy::OnReceived() Confer success, user/password ok, send subconfer");
        return next;
    }
    Sock5Next fail = Fail(kSock5FailCredentials);
    AddLog(fail, kError, u"CSock5Proxy::OnReceived() confer ok, but user/password wrong");
    return fail;
}

// May run several times for one reply. Nothing is taken from the buffer until the whole unit is
// there, so each call starts again at byte 0 and repeats the checks with more bytes at hand.
Sock5Next CSock5Negotiation::OnConnectReply() {
    const bool cproxy = m_variant == kSock5CProxy;
    const size_t have = m_buffer.size();
    // The cast matters where char is signed: a name length of 200 would otherwise be read as a
    // negative number.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(m_buffer[i]); };
    const auto refuse = [&](const char16_t* cproxyText) {
        Sock5Next fail = Fail(cproxy ? static_cast<int>(kStatusSocks5Refused) : kSock5FailAnswer);
        if (cproxy) {
            AddLog(fail, kTrace,
                   u"CSock5Proxy::OnCProxyReceived() SOCK5_STEP3, ready to FireOnConnectSuccess() "
                   u"\n");
            if (cproxyText)
                AddLog(fail, kError, cproxyText);
        } else {
            AddLog(fail, kError, u"CSock5Proxy::OnReceived() subconfer error");
        }
        return fail;
    };

    // The header's checks, in their order, as soon as each byte is there.
    if (byte(0) != kSock5Version)
        return refuse(u"ExtractRequestReply fail! VER!=0x05) ");
    // The tests on have allow an early refusal: 05 01 fails after two bytes, without waiting for
    // the address that may follow.
    if (have > 1 && byte(1) != kSock5ReplySucceeded)
        return refuse(u"ExtractRequestReply fail! REP!=0x00");
    if (have > 2 && byte(2) != kSock5Reserved)
        return refuse(u"ExtractRequestReply fail! RSV!=0x00");
    if (have < kSock5ReplyHeaderSize)
        return Action(kSock5Wait);

    size_t unit = 0;
    const uint8_t type = byte(3);
    if (type == kSock5AddressIPv4) {
        unit = kSock5ReplyIPv4Size;
    } else if (cproxy) {
        return refuse(u"ExtractRequestReply fail! ATYP!=0x01");
    } else if (type == kSock5AddressIPv6) {
        unit = kSock5ReplyIPv6Size;
    } else if (type == kSock5AddressDomain) {
        // The name length is the fifth byte, just past the fixed header, so the size of the unit
        // is unknown until it arrives.
        if (have < kSock5ReplyHeaderSize + 1)
            return Action(kSock5Wait);
        unit = kSock5ReplyHeaderSize + 1 + byte(4) + 2;
    } else {
        return refuse(nullptr);
    }
    // SuperProxy takes only an answer of exactly 10 bytes.
    if (!cproxy && unit != kSock5ReplyIPv4Size)
        return refuse(nullptr);
    if (have < unit)
        return Action(kSock5Wait);

    // The reply has to go first, so that the swap below hands on only what came after it: with 13
    // bytes buffered, the last 3 become next.bytes. The swap also leaves m_buffer empty, so
    // Pending() is 0 once the tunnel is open.
    Take(unit);
    m_state = kOpen;
    m_step = kSock5StepOpen;
    Sock5Next next = Action(kSock5Open);
    next.bytes.swap(m_buffer);
    if (cproxy)
        AddLog(next, kTrace,
               u"CSock5Proxy::OnCProxyReceived() SOCK5_STEP3, ready to FireOnConnectSuccess() \n");
    else
        AddLog(next, kTrace, u"CSock5Proxy::OnReceived() subconfer ok, begin to transmit data");
    // No later step sends the credentials, so they are not kept for the life of the tunnel.
    Wipe(m_user);
    Wipe(m_password);
    return next;
}

// Call this only after kSock5NeedAddress: it moves to kAwaitReply whatever the state was, and from
// then on buffered bytes are read as the connect reply.
std::string CSock5Negotiation::ConnectRequest(uint32_t address, uint16_t port) {
    std::string request{static_cast<char>(kSock5Version), static_cast<char>(kSock5CommandConnect),
                        static_cast<char>(kSock5Reserved), static_cast<char>(kSock5AddressIPv4)};
    char tail[6];
    // Copied byte for byte, because both values are already in network order; converting them
    // again would reverse them on a little-endian machine. Port 1080 goes out as 04 38.
    std::memcpy(tail, &address, 4);
    std::memcpy(tail + 4, &port, 2);
    request.append(tail, sizeof tail);
    m_state = kAwaitReply;
    m_step = kSock5StepConnect;
    return request;
}

// Drops any buffered bytes and leaves m_step alone, so Step() still tells how far the negotiation
// got. Callers add their own log lines to the result.
Sock5Next CSock5Negotiation::Fail(int code) {
    m_state = kDone;
    m_buffer.clear();
    Sock5Next next = Action(kSock5Fail);
    next.code = code;
    return next;
}

}  // namespace Qorva
