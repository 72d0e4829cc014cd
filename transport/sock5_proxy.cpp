#include "transport/sock5_proxy.h"

#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/socket.h"
#include "platform/wstring.h"
#include "runtime/status_codes.h"

namespace Qorva {
namespace {

constexpr int kTargetHostChars = 20;        // at most 19 characters
constexpr int kProxyUnreachable = 5;        // OnConnectFail when the proxy is not reached
constexpr int kAnsiCredentialBytes = 1040;  // 259 UTF-16 units as ANSI, with room to spare
constexpr int kAnsiHostBytes = 64;

const char16_t* Outcome(bool ok) {
    return ok ? u"success" : u"failed";
}

// Writes through a volatile pointer, because the compiler may drop a plain memset on memory that
// is not read again.
void Wipe(void* p, size_t n) {
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) bytes[i] = 0;
}

// The wipe comes before clear(), which sets size() to 0 and would leave nothing to overwrite.
void WipeString(std::string& s) {
    Wipe(s.data(), s.size());
    s.clear();
}

// The credential as ANSI bytes; false when it does not convert or does not
// fit its one-byte length field.
bool AnsiCredential(const WCHAR* wide, std::string* out) {
    out->clear();
    // An empty credential counts as fitting and leaves out empty.
    if (!wide[0])
        return true;
    char buffer[kAnsiCredentialBytes];
    // With -1 as the input length, n includes the terminator: "admin" gives 6, so 5 bytes are
    // checked and copied. A failed conversion gives 0.
    const int n =
        WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, kAnsiCredentialBytes, nullptr, nullptr);
    const bool ok = n > 0 && static_cast<size_t>(n - 1) <= kSock5MaxCredentialBytes;
    if (ok)
        out->assign(buffer, static_cast<size_t>(n - 1));
    // Reached on success and on refusal alike, since the buffer may hold the plain credential in
    // both cases.
    Wipe(buffer, sizeof buffer);
    return ok;
}

// N is deduced from the field itself, so each text is cut at its own declared size. A field filled
// to the end loses its last character.
template <size_t N>
void Terminate(char16_t (&text)[N]) {
    text[N - 1] = 0;
}

}  // namespace

CSock5Proxy::~CSock5Proxy() {
    ReleaseInner();
    Wipe(&m_settings, sizeof m_settings);
}

int CSock5Proxy::Create(const void* settings, ISocketEvent* sink) {
    _CallStackCounter guard(this);
    m_negotiation.Reset();
    ReleaseInner();
    int result = 0;
    ITCPSocketObject* inner = nullptr;
    if (settings && sink && NewComponent(&inner, TCPClientComponentID)) {
        if (settings != &m_settings)
            std::memcpy(&m_settings, settings, sizeof m_settings);
        // Hostile records: every text ends inside its field.
        Terminate(m_settings.szProxyHost);
        Terminate(m_settings.szUserName);
        Terminate(m_settings.szPassword);
        Terminate(m_settings.szDomain);
        m_pOwner = sink;
        m_pInner = inner;
        m_bTunnelOpen = false;
        m_bOwnerDisconnected = false;
        result = m_pInner->Create(nullptr, static_cast<ISocketEvent*>(this));
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    LogTrace(u"CSock5Proxy::Create() %s\n", Outcome(result != 0));
    return result;
}

int CSock5Proxy::Connect2(DWORD address, WORD port) {
    _CallStackCounter guard(this);
    int result = 0;
    if (!m_pInner || address == 0 || port == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        in_addr in;
        in.s_addr = address;
        const char* dotted = inet_ntoa(in);
        WCHAR host[kTargetHostChars] = {};
        for (int i = 0; dotted[i] && i < kTargetHostChars - 1; ++i)
            host[i] = static_cast<WCHAR>(dotted[i]);
        result = Connect(host, port);
    }
    LogTrace(u"CSock5Proxy::Connect2() %s\n", Outcome(result != 0));
    return result;
}

int CSock5Proxy::Connect(LPCWSTR host, WORD port) {
    _CallStackCounter guard(this);
    int result = 0;
    std::string user, password;
    const bool credentialsFit = AnsiCredential(m_settings.szUserName, &user) &&
                                AnsiCredential(m_settings.szPassword, &password);
    WipeString(user);
    WipeString(password);
    if (!m_pInner || !host || port == 0 || !m_settings.szProxyHost[0] ||
        m_settings.wProxyPort == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else if (!credentialsFit) {
        // Refused before anything is sent: a cut credential would be a wrong
        // one, and a longer one does not fit the message.
        LogError(u"CSock5Proxy::Connect1() user name or password longer than 255 bytes\n");
        SetLastError(ERROR_INVALID_PARAMETER);
    } else if (!QvCopyTextW(m_szTargetHost, kTargetHostChars, host)) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        m_wTargetPort = port;
        result = m_pInner->Connect(m_settings.szProxyHost, m_settings.wProxyPort);
    }
    LogTrace(u"CSock5Proxy::Connect1() %s\n", Outcome(result != 0));
    return result;
}

int CSock5Proxy::Disconnect() {
    _CallStackCounter guard(this);
    m_bOwnerDisconnected = true;
    const int result = m_pInner ? m_pInner->Disconnect() : 0;
    LogTrace(u"CSock5Proxy::Disconnect() %s\n", Outcome(result != 0));
    return result;
}

int CSock5Proxy::Send(const char* data, int length) {
    _CallStackCounter guard(this);
    if (!data || length < 1 || !m_pInner) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return m_pInner->Send(data, length);
}

void CSock5Proxy::SetRecvRateLimit(DWORD limitKiB) {
    _CallStackCounter guard(this);
    if (m_pInner)
        m_pInner->SetRecvRateLimit(limitKiB);
}

void CSock5Proxy::SetRecvMergeSize(DWORD mergeSize) {
    _CallStackCounter guard(this);
    if (m_pInner)
        m_pInner->SetRecvMergeSize(mergeSize);
}

void CSock5Proxy::SetRecvOptions(const SocketRecvOptions* options) {
    _CallStackCounter guard(this);
    if (m_pInner)
        m_pInner->SetRecvOptions(options);
}

SOCKET CSock5Proxy::GetSocketHandle() {
    _CallStackCounter guard(this);
    return m_pInner ? m_pInner->GetSocketHandle() : INVALID_SOCKET;
}

void CSock5Proxy::KeepSocketOnClose() {
    _CallStackCounter guard(this);
    if (m_pInner)
        m_pInner->KeepSocketOnClose();
}

void CSock5Proxy::OnConnectSuccess() {
    _CallStackCounter guard(this);
    LogTrace(
        u"CSock5Proxy::OnConnectSuccess(), connect proxy server success, send confer request\n");
    std::string user, password;
    AnsiCredential(m_settings.szUserName, &user);
    AnsiCredential(m_settings.szPassword, &password);
    const std::string greeting = m_negotiation.Start(m_variant, user, password);
    WipeString(user);
    WipeString(password);
    const bool sent = SendToProxy(greeting);
    const Sock5VariantRules& rules = m_negotiation.Rules();
    LogTrace(rules.greetingSent, Outcome(sent));
    LogTrace(u"CSock5Proxy::SendConferInfo() %s\n", Outcome(sent));
    if (!sent)
        Failure(rules.failMethod);
}

void CSock5Proxy::OnConnectFail(int /*code*/) {
    _CallStackCounter guard(this);
    FireOnConnectFail(kProxyUnreachable);
}

void CSock5Proxy::OnReceived(const char* data, int length) {
    _CallStackCounter guard(this);
    if (length < 1 || !data)
        return;
    if (m_bTunnelOpen) {
        if (OwnerListening())
            m_pOwner->OnReceived(data, length);
        return;
    }
    m_negotiation.Feed(data, static_cast<size_t>(length));
    Advance();
}

void CSock5Proxy::OnClosed(int reason) {
    _CallStackCounter guard(this);
    LogTrace(u"CSock5Proxy::OnClosed() \n");
    if (!m_bTunnelOpen && m_negotiation.Step() == kSock5StepConnect && m_negotiation.Pending())
        LogError(u"ExtractRequestReply fail! (buf_len<1+1+1+1+4+2)");
    const Sock5Variant fallback = Sock5RulesOf(m_variant).fallback;
    if (m_bTunnelOpen || fallback == m_variant) {
        FireOnClosed(reason);
        return;
    }
    m_variant = fallback;
    ContinueTry();
}

void CSock5Proxy::Advance() {
    // Each action may end in the owner releasing us; the guard of the
    // calling event keeps the object, and a released one has no inner socket.
    while (m_pInner) {
        Sock5Next next = m_negotiation.Next();
        WriteLogs(next);
        switch (next.action) {
            case kSock5Wait:
                return;
            case kSock5Send: {
                // Only the credentials are sent from here.
                const bool sent = SendToProxy(next.bytes);
                WipeString(next.bytes);
                const Sock5VariantRules& rules = m_negotiation.Rules();
                if (rules.credentialsSent)
                    LogTrace(rules.credentialsSent, Outcome(sent));
                if (!sent) {
                    Failure(rules.failCredentialsNotSent);
                    return;
                }
                break;
            }
            case kSock5NeedAddress:
                if (!GoOnToConnectRequest())
                    return;
                break;
            case kSock5Open:
                FireOnConnectSuccess();
                if (!next.bytes.empty() && m_pInner && OwnerListening())
                    m_pOwner->OnReceived(next.bytes.data(), static_cast<int>(next.bytes.size()));
                return;
            case kSock5Fail:
                Failure(next.code);
                return;
        }
    }
}

bool CSock5Proxy::GoOnToConnectRequest() {
    char ansiHost[kAnsiHostBytes];
    const int converted = WideCharToMultiByte(CP_ACP, 0, m_szTargetHost, -1, ansiHost,
                                              kAnsiHostBytes, nullptr, nullptr);
    const DWORD address = converted > 0 ? inet_addr(ansiHost) : INADDR_NONE;
    if (address != INADDR_NONE) {
        if (!SendSubConferInfo(address)) {
            Failure(m_negotiation.Rules().failReply);
            return false;
        }
        return true;
    }
    if (!StartHostLookUp(m_szTargetHost)) {
        LogError(u"CSock5Proxy::StartHostLookUp() failed\n");
        if (m_pInner)
            m_pInner->Disconnect();
        FireOnConnectFail(static_cast<int>(GetLastError()));
        return false;
    }
    return true;  // bytes that arrive before the address is sent are refused
}

bool CSock5Proxy::SendSubConferInfo(DWORD address) {
    bool sent = false;
    // The address is already in network order; only the port needs htons, so that 443 (0x01BB)
    // leaves as bytes 01 BB.
    if (m_pInner && m_szTargetHost[0] && m_wTargetPort != 0)
        sent = SendToProxy(m_negotiation.ConnectRequest(address, htons(m_wTargetPort)));
    LogTrace(u"CSock5Proxy::SendSubConferInfo() %s\n", Outcome(sent));
    return sent;
}

void CSock5Proxy::OnHostLookupSuccess(const DWORD* addresses, int count) {
    _CallStackCounter guard(this);
    LogTrace(u"CSock5Proxy::OnHostLookupSuccess() \n");
    // A late answer for an attempt that has ended is not ours to act on.
    if (!m_pInner || m_bOwnerDisconnected || !m_negotiation.AwaitingAddress())
        return;
    if (count < 1 || !addresses) {
        m_dwLastError = kStatusNoNewAddress;
        LogError(u"OnHostLookupSuccess nIPNum=%d, error\n", count);
        // Without an address nothing would follow: the owner would wait for
        // an event that never comes.
        m_pInner->Disconnect();
        FireOnConnectFail(static_cast<int>(kStatusNoNewAddress));
        return;
    }
    const DWORD address = addresses[GetTickCount() % static_cast<DWORD>(count)];
    LogTrace(u"OnHostLookupSuccess ulhostIP=[%u]\n", address);
    if (!SendSubConferInfo(address)) {
        Failure(m_negotiation.Rules().failReply);
        return;
    }
    Advance();
}

void CSock5Proxy::OnHostLookupFail(int code) {
    _CallStackCounter guard(this);
    if (!m_pInner || m_bOwnerDisconnected || !m_negotiation.AwaitingAddress())
        return;
    LogError(u"CSock5Proxy::OnHostLookupFail() %d\n", code);
    m_pInner->Disconnect();
    FireOnConnectFail(code);
}

bool CSock5Proxy::SendToProxy(const std::string& bytes) {
    return m_pInner && m_pInner->Send(bytes.data(), static_cast<int>(bytes.size())) != 0;
}

void CSock5Proxy::Failure(int code) {
    if (!m_pInner || m_bOwnerDisconnected)
        return;
    m_pInner->Disconnect();
    m_dwLastError = static_cast<DWORD>(code);
    const Sock5Variant fallback = Sock5RulesOf(m_variant).fallback;
    if (fallback != m_variant) {
        m_variant = fallback;
        ContinueTry();
        return;
    }
    FireOnConnectFail(code);
}

// Rebuilds the connection from local copies of the settings and target, because Create and Connect
// write to the members those values come from.
void CSock5Proxy::ContinueTry() {
    LogTrace(u"CSock5Proxy::ContinueTry() \n");
    ISocketEvent* owner = m_pOwner;
    ReleaseInner();
    if (!owner)
        return;
    ProxySettings settings;
    std::memcpy(&settings, &m_settings, sizeof settings);
    WCHAR host[kTargetHostChars];
    std::memcpy(host, m_szTargetHost, sizeof host);
    // Connect runs only if Create succeeded. Zero from either means no event will come from the
    // new socket.
    const bool started = Create(&settings, owner) && Connect(host, m_wTargetPort);
    Wipe(&settings, sizeof settings);
    if (!started) {
        // Nothing more would follow: report the proxy as not reached.
        m_pOwner = owner;
        FireOnConnectFail(kProxyUnreachable);
    }
}

void CSock5Proxy::ReleaseInner() {
    ITCPSocketObject* inner = m_pInner;
    // Cleared before Release, so a nested call finds null and cannot release the socket twice.
    m_pInner = nullptr;
    if (inner)
        static_cast<IComponent*>(inner)->Release(0);
}

void CSock5Proxy::WriteLogs(const Sock5Next& next) {
    for (const Sock5LogLine& line : next.log) {
        // The text is passed as an argument, so a percent sign in it is not read as a format.
        // Level 0 lines are dropped.
        if (line.level == LOG_LEVEL_ERROR)
            LogError(u"%s", line.text);
        else if (line.level != 0)
            LogTrace(u"%s", line.text);
    }
}

void CSock5Proxy::FireOnConnectSuccess() {
    // Set before the callback, so bytes that arrive while it runs go to the owner and not into the
    // negotiation.
    m_bTunnelOpen = true;
    if (!OwnerListening())
        return;
    LogTrace(u"CSock5Proxy::FireOnConnectSuccess()");
    m_pOwner->OnConnectSuccess();
}

// The owner may release this object inside the callback, so callers return afterwards without
// touching members.
void CSock5Proxy::FireOnConnectFail(int code) {
    if (!OwnerListening())
        return;
    LogTrace(u"CSock5Proxy::FireOnConnectFail()");
    m_pOwner->OnConnectFail(code);
}

void CSock5Proxy::FireOnClosed(int reason) {
    if (!OwnerListening())
        return;
    LogTrace(u"CSock5Proxy::FireOnClosed()");
    m_pOwner->OnClosed(reason);
}

// Both sources of events, the lookup and the inner socket, are shut before m_pOwner is cleared.
// The null m_pInner also ends an Advance loop still on the stack.
void CSock5Proxy::FinalRelease() {
    ReleaseHostLookUp();  // no lookup answer after this
    ReleaseInner();
    m_negotiation.Reset();
    m_pOwner = nullptr;
}

}  // namespace Qorva
