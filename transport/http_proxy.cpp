#include "transport/http_proxy.h"

#include <string.h>

#include <cstdio>

#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/socket.h"
#include "platform/wstring.h"
#include "runtime/status_codes.h"
#include "transport/http_proxy_request.h"

namespace Qorva {
namespace {

// Counts the terminator: a target of 31 characters is accepted and one of 32 is refused by
// Connect.
constexpr int kTargetHostChars = 32;
constexpr DWORD kProxyUnreachable = 5;  // OnConnectFail code for the proxy connection
constexpr ULONG kNtlmRequirements = ISC_REQ_DELEGATE | ISC_REQ_MUTUAL_AUTH | ISC_REQ_REPLAY_DETECT |
                                    ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                                    ISC_REQ_USE_DCE_STYLE | ISC_REQ_CONNECTION;  // 0x0A1F
constexpr size_t kNtlmTokenBytes = 1024;
// Base64 makes 4 characters of every 3 bytes. A token of 765 bytes gives 1020 characters and
// passes; one of 766 gives 1024 and fails, as no room is left for the terminator. The limit on a
// raw token is therefore lower than kNtlmTokenBytes.
constexpr size_t kNtlmBase64Buffer = 1024;  // the Base64 token with its terminator

LPCWSTR Outcome(bool ok) {
    return ok ? u"success" : u"failed";
}

// Wipes itself: holds credentials on their way into a request.
struct SecretText {
    std::string text;
    ~SecretText() {
        if (!text.empty())
            memset(text.data(), 0, text.size());
    }
};

// Null or empty text counts as success with an empty result, so a missing user name or password
// does not stop a request. False means that the conversion itself failed.
bool ToAnsi(LPCWSTR text, std::string* out) {
    out->clear();
    if (!text || !*text)
        return true;
    int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    std::string buffer(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, buffer.data(), bytes, nullptr, nullptr) != bytes)
        return false;
    // The length -1 makes the converter count the terminator: "abc" needs 4 bytes, and the string
    // is cut back to 3.
    buffer.resize(static_cast<size_t>(bytes) - 1);
    *out = std::move(buffer);
    return true;
}

// The copied record's strings always end inside their fields.
void TerminateStrings(ProxySettings* settings) {
    // Later readers such as lstrlenW and ToAnsi run on to a terminator, so a field filled to its
    // last character would lead them into the memory behind it.
    settings->szProxyHost[31] = 0;
    settings->szUserName[259] = 0;
    settings->szPassword[259] = 0;
    settings->szDomain[259] = 0;
}

LPCSTR RefusalText(CHttpProxyNegotiation::Refusal why) {
    switch (why) {
        case CHttpProxyNegotiation::Refusal::kStatus:
            return "answer not 200";
        case CHttpProxyNegotiation::Refusal::kNoChallenge:
            return "no NTLM challenge";
        case CHttpProxyNegotiation::Refusal::kUnframedBody:
            return "challenge body of unknown length";
        case CHttpProxyNegotiation::Refusal::kHeadTooLong:
            return "answer header too long";
        case CHttpProxyNegotiation::Refusal::kRequestFailed:
            return "request not sent";
        case CHttpProxyNegotiation::Refusal::kTokenFailed:
            return "NTLM answer not sent";
        case CHttpProxyNegotiation::Refusal::kNtlmUnavailable:
            return "NTLM unavailable";
        default:
            return "none";
    }
}

LPCWSTR MethodName(int method) {
    switch (method) {
        case AUTH_NONE:
            return u"AUTH_NONE";
        case AUTH_BASE:
            return u"AUTH_BASE";
        case AUTH_NTLM:
            return u"AUTH_NTLM";
        default:
            return u"?";
    }
}

}  // namespace

CHttpProxy::~CHttpProxy() {
    // Must come before FreeLibrary, because it calls through the function table that the library
    // supplied.
    NtlmRelease();
    if (m_hSecurity)
        FreeLibrary(m_hSecurity);
}

int CHttpProxy::Create(const void* config, ISocketEvent* sink) {
    _CallStackCounter guard(this);
    if (m_pSocket) {
        SetLastError(kStatusAlreadyCreated);
        LogTrace(u"CHttpProxy::Create() %s\n", Outcome(false));
        return 0;
    }
    ITCPSocketObject* socket = nullptr;
    NewComponent(&socket, TCPClientComponentID);
    if (!config || !sink || !socket) {
        if (socket)
            ReleaseComponent(&socket);
        SetLastError(ERROR_INVALID_PARAMETER);
        LogTrace(u"CHttpProxy::Create() %s\n", Outcome(false));
        return 0;
    }
    if (config != &m_settings) {
        memcpy(&m_settings, config, sizeof m_settings);
        TerminateStrings(&m_settings);
    }
    m_pOwner = sink;
    m_pSocket = socket;
    m_bStopped = false;
    int ok = m_pSocket->Create(nullptr, static_cast<ISocketEvent*>(this));
    LogTrace(u"CHttpProxy::Create() %s\n", Outcome(ok != 0));
    return ok;
}

int CHttpProxy::Connect2(DWORD address, WORD port) {
    _CallStackCounter guard(this);
    if (!m_pSocket || address == 0 || port == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        LogTrace(u"CHttpProxy::Connect2() %s\n", Outcome(false));
        return 0;
    }
    in_addr ip;
    ip.s_addr = address;
    std::u16string host;
    QvUtf8ToUtf16(inet_ntoa(ip), &host);
    int ok = Connect(host.c_str(), port);
    LogTrace(u"CHttpProxy::Connect2() %s\n", Outcome(ok != 0));
    return ok;
}

int CHttpProxy::Connect(LPCWSTR host, WORD port) {
    _CallStackCounter guard(this);
    if (!m_pSocket || !host || lstrlenW(host) >= kTargetHostChars || port == 0 ||
        !m_settings.szProxyHost[0] || m_settings.wProxyPort == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        LogTrace(u"CHttpProxy::Connect() %s\n", Outcome(false));
        return 0;
    }
    if (host != m_szTargetHost)
        QvCopyTextW(m_szTargetHost, kTargetHostChars, host);
    m_wTargetPort = port;
    // The sequence survives ContinueTry's Connect; only the first one starts it.
    if (m_negotiation.GetState() == CHttpProxyNegotiation::State::kIdle)
        m_negotiation.Reset(port);
    int ok = m_pSocket->Connect(m_settings.szProxyHost, m_settings.wProxyPort);
    LogTrace(u"CHttpProxy::Connect() %s\n", Outcome(ok != 0));
    return ok;
}

int CHttpProxy::Disconnect() {
    _CallStackCounter guard(this);
    m_bStopped = true;
    int ok = m_pSocket ? m_pSocket->Disconnect() : 0;
    if (!m_pSocket)
        SetLastError(kStatusWrongState);
    LogTrace(u"CHttpProxy::Disconnect() %s\n", Outcome(ok != 0));
    return ok;
}

int CHttpProxy::Send(const char* data, int length) {
    _CallStackCounter guard(this);
    if (!data || length < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!m_pSocket) {
        SetLastError(kStatusNoSocket);
        return 0;
    }
    if (m_negotiation.GetState() != CHttpProxyNegotiation::State::kOpen) {
        SetLastError(kStatusWrongState);
        return 0;
    }
    return m_pSocket->Send(data, length);
}

void CHttpProxy::SetRecvRateLimit(DWORD limit) {
    _CallStackCounter guard(this);
    if (m_pSocket)
        m_pSocket->SetRecvRateLimit(limit);
}

void CHttpProxy::SetRecvMergeSize(DWORD size) {
    _CallStackCounter guard(this);
    if (m_pSocket)
        m_pSocket->SetRecvMergeSize(size);
}

void CHttpProxy::SetRecvOptions(const SocketRecvOptions* options) {
    _CallStackCounter guard(this);
    if (m_pSocket)
        m_pSocket->SetRecvOptions(options);
}

SOCKET CHttpProxy::GetSocketHandle() {
    _CallStackCounter guard(this);
    return m_pSocket ? m_pSocket->GetSocketHandle() : INVALID_SOCKET;
}

void CHttpProxy::KeepSocketOnClose() {
    _CallStackCounter guard(this);
    if (m_pSocket)
        m_pSocket->KeepSocketOnClose();
}

void CHttpProxy::FinalRelease() {
    // The owner is dropped first, before the socket that raises the events is released. The
    // security library stays loaded until the destructor runs.
    m_pOwner = nullptr;
    DeleteSocket();
    NtlmRelease();
}

// --- negotiation ---------------------------------------------------------

void CHttpProxy::OnConnectSuccess() {
    _CallStackCounter guard(this);
    LogTrace(
        u"CHttpProxy::OnConnectSuccess(), connect proxy server success, send confer "
        u"request\n");
    if (!SetAutoMethodAndPort()) {
        if (m_pSocket)
            m_pSocket->Disconnect();
        return;
    }
    SendConferInfo();
}

bool CHttpProxy::SetAutoMethodAndPort() {
    bool ok = m_negotiation.NextAttempt();
    LogTrace(u"CHttpProxy::SetAutoMethodAndPort() %s\n", Outcome(ok));
    return ok;
}

void CHttpProxy::SendConferInfo() {
    switch (m_negotiation.Method()) {
        case AUTH_NONE:
            LogTrace(
                u"CHttpProxy::SendConferInfo(), m_iAuthMethod=AUTH_NONE, invoke "
                u"AutoNoneSend()\n");
            AutoNoneSend();
            return;
        case AUTH_BASE:
            LogTrace(
                u"CHttpProxy::SendConferInfo(), m_iAuthMethod=AUTH_BASE, invoke "
                u"AutoBaseSend()\n");
            AutoBaseSend();
            return;
        case AUTH_NTLM:
            // Only the first NTLM message starts here. The second needs the proxy's challenge and
            // is sent from HandleVerdict.
            if (m_negotiation.NtlmStep() == AUTH_NTLM_NOSTEP) {
                LogTrace(
                    u"CHttpProxy::SendConferInfo(), m_iAuthMethod=AUTH_NTLM,m_iNtlmStep="
                    u"AUTH_NTLM_NOSTEP, invoke AutoNtlmSend1()\n");
                AutoNtlmSend1();
            }
            return;
        default:
            SetLastError(kStatusAlreadyCreated);
            LogTrace(u"CHttpProxy::SendConferInfo(), m_iAuthMethod=[%d] error \n",
                     m_negotiation.Method());
            return;
    }
}

// Sends a request that was built; a request that cannot go out ends the
// attempt at once.
bool CHttpProxy::SendRequest(const std::string& request, LPCWSTR what) {
    bool sent = m_pSocket && m_pSocket->Send(request.data(), static_cast<int>(request.size()));
    // Logs what HttpRequestForLog makes of the request rather than the request itself, which may
    // carry credentials.
    LogTrace(u"CHttpProxy::%s() %s, send buffer=[%hs]\n", what, Outcome(sent),
             HttpRequestForLog(request).c_str());
    // EndAttempt may release the socket and start a new attempt before it returns. After a false
    // result the caller must therefore return without touching the connection.
    if (!sent) {
        m_negotiation.Refuse(CHttpProxyNegotiation::Refusal::kRequestFailed);
        EndAttempt();
        return false;
    }
    m_negotiation.RequestSent();
    return true;
}

bool CHttpProxy::AutoNoneSend() {
    std::string host, request;
    // The port comes from m_negotiation, which Connect gave the target port through Reset, and not
    // from m_wTargetPort directly.
    if (!ToAnsi(m_szTargetHost, &host) ||
        !BuildHttpPlainRequest(host, m_negotiation.ConnectPort(), &request)) {
        LogTrace(u"CHttpProxy::AutoNoneSend() %s, send buffer=[]\n", Outcome(false));
        m_negotiation.Refuse(CHttpProxyNegotiation::Refusal::kRequestFailed);
        EndAttempt();
        return false;
    }
    return SendRequest(request, u"AutoNoneSend");
}

bool CHttpProxy::AutoBaseSend() {
    // Basic shows the password to whoever reads the request: only a proxy
    // that asked for Basic gets it.
    if (!m_negotiation.BasicOffered()) {
        LogTrace(
            u"CHttpProxy::AutoBaseSend(), the proxy offered no Basic, send the plain "
            u"request\n");
        return AutoNoneSend();
    }
    std::string host, request;
    SecretText user, password;
    if (!ToAnsi(m_szTargetHost, &host) || !ToAnsi(m_settings.szUserName, &user.text) ||
        !ToAnsi(m_settings.szPassword, &password.text) ||
        !BuildHttpBasicRequest(host, m_negotiation.ConnectPort(), user.text, password.text,
                               &request)) {
        LogTrace(u"CHttpProxy::AutoBaseSend() %s, send buffer=[]\n", Outcome(false));
        m_negotiation.Refuse(CHttpProxyNegotiation::Refusal::kRequestFailed);
        EndAttempt();
        return false;
    }
    // The finished request contains user name and password in Base64, which anyone can decode, so
    // it is moved into a holder that is wiped as well.
    SecretText wire{std::move(request)};
    return SendRequest(wire.text, u"AutoBaseSend");
}

bool CHttpProxy::AutoNtlmSend1() {
    std::string token, host, request;
    if (!NtlmInit()) {
        // NTLM is the last method and neither of its probes can be sent (no
        // credentials, or no security library): the owner hears the refusal
        // that led here now, not at its time-out.
        SetLastError(kStatusNtlmInitFailed);
        if (m_dwLastError == 0)
            m_dwLastError = kStatusNtlmInitFailed;
        LogError(u"CHttpProxy::AutoNtlmSend1() %s, NTLM initialisation failed\n", Outcome(false));
        m_negotiation.Refuse(CHttpProxyNegotiation::Refusal::kNtlmUnavailable);
        EndAttempt();
        return false;
    }
    if (!NtlmStep1(&token)) {
        LogError(u"CHttpProxy::AutoNtlmSend1() %s, no NTLM token\n", Outcome(false));
        m_negotiation.Refuse(CHttpProxyNegotiation::Refusal::kTokenFailed);
        EndAttempt();
        return false;
    }
    if (!ToAnsi(m_szTargetHost, &host) ||
        !BuildHttpNtlmRequest(host, m_negotiation.ConnectPort(), token, kHttpNtlmFirstRequestBuffer,
                              &request)) {
        LogTrace(u"CHttpProxy::AutoNtlmSend1() %s, send buffer=[]\n", Outcome(false));
        m_negotiation.Refuse(CHttpProxyNegotiation::Refusal::kRequestFailed);
        EndAttempt();
        return false;
    }
    return SendRequest(request, u"AutoNtlmSend1");
}

bool CHttpProxy::AutoNtlmSend2() {
    std::string token, host, request;
    // The steps run in order and stop at the first failure: the token must exist before the
    // request is built around it. With any step failed, nothing is sent.
    bool built = NtlmStep2(m_negotiation.Challenge(), &token) && ToAnsi(m_szTargetHost, &host) &&
                 BuildHttpNtlmRequest(host, m_negotiation.ConnectPort(), token,
                                      kHttpNtlmAnswerRequestBuffer, &request);
    bool sent =
        built && m_pSocket && m_pSocket->Send(request.data(), static_cast<int>(request.size()));
    LogTrace(u"CHttpProxy::AutoNtlmSend2() %s, send buffer=[%hs]\n", Outcome(sent),
             HttpRequestForLog(request).c_str());
    if (!sent)
        m_dwLastError = kStatusNtlmTokenFailed;
    // m_negotiation hears of success and failure alike. Unlike SendRequest, this method does not
    // call EndAttempt: HandleVerdict does so on a false result, and a second call here would end
    // the attempt twice.
    m_negotiation.AnswerSent(sent);
    return sent;
}

bool CHttpProxy::NtlmInit() {
    LogTrace(u"CHttpProxy::NtlmInit()\n");
    // Credentials are acquired once and serve later attempts too; only the security context is
    // made anew each time.
    if (m_bHaveCredentials)
        return true;
    if (!m_hSecurity) {
        WCHAR exe[MAX_PATH];
        if (GetModuleFileNameW(nullptr, exe, MAX_PATH) > 0) {
            // Cuts the program's path at its last backslash: C:\App\client.exe becomes C:\App, and
            // the library is first tried as C:\App\Security.dll.
            if (WCHAR* slash = const_cast<WCHAR*>(StrRChrW(exe, nullptr, u'\\')))
                *slash = 0;
            std::u16string path = std::u16string(exe) + u"\\Security.dll";
            m_hSecurity = LoadLibraryW(path.c_str());
        }
        // Reached when that folder holds no loadable copy or the program's path could not be read;
        // the bare name leaves the search to the system.
        if (!m_hSecurity)
            m_hSecurity = LoadLibraryW(u"Security.dll");
    }
    if (!m_hSecurity)
        return false;
    // The table belongs to the library, so it is fetched once and remains valid as long as
    // m_hSecurity is loaded.
    if (!m_pSecurity) {
        auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_W>(
            GetProcAddress(m_hSecurity, "InitSecurityInterfaceW"));
        m_pSecurity = init ? init() : nullptr;
    }
    if (!m_pSecurity || !m_pSecurity->AcquireCredentialsHandleW)
        return false;
    // The identity points straight into m_settings. The lengths count characters without the
    // terminator, as the Unicode flag requires.
    SEC_WINNT_AUTH_IDENTITY_W identity = {
        m_settings.szUserName,
        static_cast<ULONG>(lstrlenW(m_settings.szUserName)),
        m_settings.szDomain,
        static_cast<ULONG>(lstrlenW(m_settings.szDomain)),
        m_settings.szPassword,
        static_cast<ULONG>(lstrlenW(m_settings.szPassword)),
        SEC_WINNT_AUTH_IDENTITY_UNICODE,
    };
    // SSPI takes this name through a non-const pointer, hence a writable array instead of a
    // literal. The target names in the two steps are arrays for the same reason.
    WCHAR package[] = u"NTLM";
    SECURITY_STATUS status = m_pSecurity->AcquireCredentialsHandleW(
        nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &identity, nullptr, nullptr,
        &m_hCredentials, &m_tsExpiry);
    // This flag decides whether NtlmRelease frees the handle, so it may be true only after a full
    // success.
    m_bHaveCredentials = status == SEC_E_OK;
    if (!m_bHaveCredentials)
        LogError(u"CHttpProxy::NtlmInit() AcquireCredentialsHandleW 0x%08X\n",
                 static_cast<unsigned>(status));
    return m_bHaveCredentials;
}

// Makes the opening NTLM token. NtlmInit must have succeeded before, as m_pSecurity and
// m_hCredentials are used here unchecked.
bool CHttpProxy::NtlmStep1(std::string* token) {
    LogTrace(u"CHttpProxy::NtlmStep1()\n");
    if (m_bHaveContext) {
        m_pSecurity->DeleteSecurityContext(&m_hContext);  // each attempt starts afresh
        m_bHaveContext = false;
    }
    std::vector<unsigned char> buffer(kNtlmTokenBytes);
    SecBuffer out = {static_cast<ULONG>(buffer.size()), SECBUFFER_TOKEN, buffer.data()};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
    WCHAR target[] = u"NTLM";
    SECURITY_STATUS status = m_pSecurity->InitializeSecurityContextW(
        &m_hCredentials, nullptr, target, kNtlmRequirements, 0, 0, nullptr, 0, &m_hContext,
        &outDesc, &m_ulContextAttributes, &m_tsExpiry);
    // Only negative codes are errors. The usual result here is SEC_I_CONTINUE_NEEDED, a positive
    // code saying that the other side's answer is awaited.
    if (status < 0) {
        SetLastError(kStatusNtlmTokenFailed);
        m_dwLastError = kStatusNtlmTokenFailed;
        LogError(u"CHttpProxy::NtlmStep1() InitializeSecurityContextW 0x%08X\n",
                 static_cast<unsigned>(status));
        return false;
    }
    // Set before the length check, so a context whose token proves too long is still deleted by
    // the next NtlmStep1 or by NtlmRelease. After the call out.cbBuffer holds the bytes written,
    // and only those are encoded, not the whole buffer.
    m_bHaveContext = true;
    *token = HttpBase64Encode(buffer.data(), out.cbBuffer);
    return token->size() < kNtlmBase64Buffer;
}

bool CHttpProxy::NtlmStep2(const std::vector<uint8_t>& challenge, std::string* token) {
    LogTrace(u"CHttpProxy::NtlmStep2()\n");
    // The challenge replies to the message NtlmStep1 made, so it can only be answered with the
    // context left from that step.
    if (!m_bHaveContext || challenge.empty()) {
        m_dwLastError = kStatusNtlmTokenFailed;
        return false;
    }
    // SecBuffer holds a non-const pointer, so the call gets a copy and the caller's challenge
    // stays untouched.
    std::vector<unsigned char> input(challenge.begin(), challenge.end());
    SecBuffer in = {static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()};
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 1, &in};
    std::vector<unsigned char> buffer(kNtlmTokenBytes);
    SecBuffer out = {static_cast<ULONG>(buffer.size()), SECBUFFER_TOKEN, buffer.data()};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
    WCHAR target[] = u"NTLM";
    // m_hContext is both input and output here, so the call continues the exchange that NtlmStep1
    // began instead of opening a new one.
    SECURITY_STATUS status = m_pSecurity->InitializeSecurityContextW(
        nullptr, &m_hContext, target, 0, 0, 0, &inDesc, 0, &m_hContext, &outDesc,
        &m_ulContextAttributes, &m_tsExpiry);
    if (status < 0) {
        SetLastError(kStatusNtlmTokenFailed);
        m_dwLastError = kStatusNtlmTokenFailed;
        LogError(u"CHttpProxy::NtlmStep2() InitializeSecurityContextW 0x%08X\n",
                 static_cast<unsigned>(status));
        return false;
    }
    *token = HttpBase64Encode(buffer.data(), out.cbBuffer);
    // The same limit as in the first step: 1023 characters pass and 1024 do not.
    if (token->size() >= kNtlmBase64Buffer) {
        m_dwLastError = kStatusNtlmTokenFailed;
        return false;
    }
    return true;
}

void CHttpProxy::NtlmRelease() {
    if (!m_pSecurity)
        return;
    // The context goes before the credentials it was made from.
    if (m_bHaveContext)
        m_pSecurity->DeleteSecurityContext(&m_hContext);
    if (m_bHaveCredentials)
        m_pSecurity->FreeCredentialsHandle(&m_hCredentials);
    // FinalRelease and the destructor both come here. The cleared flags keep the second call from
    // freeing the handles again, and make NtlmInit acquire new credentials if it is called later.
    m_bHaveContext = m_bHaveCredentials = false;
}

void CHttpProxy::OnReceived(const char* data, int length) {
    _CallStackCounter guard(this);
    if (!data || length < 1)
        return;
    if (m_negotiation.GetState() == CHttpProxyNegotiation::State::kOpen) {
        if (Active())
            m_pOwner->OnReceived(data, length);
        return;
    }
    HandleVerdict(m_negotiation.Feed(data, static_cast<size_t>(length)));
}

// Acts on each verdict until the core needs more bytes: an NTLM answer that
// went out may find its reply already buffered.
void CHttpProxy::HandleVerdict(CHttpProxyNegotiation::Verdict verdict) {
    using Verdict = CHttpProxyNegotiation::Verdict;
    while (verdict != Verdict::kNeedMore) {
        LogTrace(u"CHttpProxy::OnReceived(), m_iAuthMethod=[%s], invoke IsValidOK()\n",
                 MethodName(m_negotiation.Method()));
        const bool ok = verdict == Verdict::kOpen;
        if (!ok)
            SetLastError(kStatusProxyRefused);
        LogTrace(u"CHttpProxy::IsValidOK() %s\n", Outcome(ok));
        switch (verdict) {
            case Verdict::kOpen: {
                LogTrace(
                    u"CHttpProxy::OnReceived(), everything is ok, invoke FireOnConnectSuccess() "
                    u"\n");
                if (Active())
                    m_pOwner->OnConnectSuccess();
                // The server's first bytes may have come with the proxy's answer.
                std::string rest = m_negotiation.TakeTunnelData();
                if (!rest.empty() && Active())
                    m_pOwner->OnReceived(rest.data(), static_cast<int>(rest.size()));
                return;
            }
            case Verdict::kAnswerChallenge:
                LogTrace(
                    u"CHttpProxy::OnReceived(), m_iAuthMethod=[AUTH_NTLM], invoke "
                    u"AutoNtlmSend2()\n");
                if (!AutoNtlmSend2()) {
                    EndAttempt();
                    return;
                }
                verdict = m_negotiation.Feed(nullptr, 0);
                break;
            default:
                if (m_negotiation.LastRefusal() != CHttpProxyNegotiation::Refusal::kTokenFailed)
                    m_dwLastError = kStatusProxyRefused;
                // The reason, never the credentials: the owner hears only the code.
                LogError(u"CHttpProxy::OnReceived() %s on port %d refused: status %d, %hs\n",
                         MethodName(m_negotiation.Method()), m_negotiation.ConnectPort(),
                         m_negotiation.LastStatus(), RefusalText(m_negotiation.LastRefusal()));
                EndAttempt();
                return;
        }
    }
}

// Closes the connection and then either starts the next attempt or reports the failure. The owner
// is told only when no further attempt follows, with the code last stored in m_dwLastError.
void CHttpProxy::EndAttempt() {
    LogTrace(u"CHttpProxy::OnReceived(), something is wrong,invoke ContinueTry()\n");
    if (m_pSocket)
        m_pSocket->Disconnect();
    if (IsNeedContinueTry()) {
        ContinueTry();
    } else if (Active()) {
        m_pOwner->OnConnectFail(static_cast<int>(m_dwLastError));
    }
}

bool CHttpProxy::IsNeedContinueTry() {
    // The stop flag is tested first: after Disconnect no new attempt starts, whatever
    // m_negotiation would still allow.
    bool need = !m_bStopped && m_negotiation.NeedContinueTry();
    LogTrace(u"CHttpProxy::IsNeedContinueTry() %s\n", need ? u"true" : u"false");
    return need;
}

// The client's own clean-up ends its connection, with no event.
void CHttpProxy::DeleteSocket() {
    if (m_pSocket)
        ReleaseComponent(&m_pSocket);
}

void CHttpProxy::ContinueTry() {
    LogTrace(u"CHttpProxy::ContinueTry(), DeleteSocket(), Create(), Connect()\n");
    // Kept in a local because Create is handed the owner again, and the failure path below needs
    // it whatever became of the member.
    ISocketEvent* owner = m_pOwner;
    // Create refuses to run while m_pSocket is set, so the old socket must be released first.
    DeleteSocket();
    // Create gets the object's own settings and Connect its own target, so both skip their
    // copying. If Create fails, Connect is not tried.
    if (!Create(&m_settings, owner) || !Connect(m_szTargetHost, m_wTargetPort)) {
        // No new attempt could start: the owner hears of it now rather than
        // at its time-out.
        if (owner && !m_bStopped)
            owner->OnConnectFail(static_cast<int>(kProxyUnreachable));
    }
}

void CHttpProxy::OnClosed(int reason) {
    _CallStackCounter guard(this);
    // An open tunnel that closes is the server's close: the owner hears it.
    if (m_negotiation.GetState() != CHttpProxyNegotiation::State::kOpen && IsNeedContinueTry()) {
        LogTrace(u"CHttpProxy::OnClosed(), need to ContinueTry() \n");
        ContinueTry();
        return;
    }
    LogTrace(u"CHttpProxy::OnClosed(), not need to ContinueTry(), FireOnClosed() \n");
    if (Active())
        m_pOwner->OnClosed(reason);
}

void CHttpProxy::OnConnectFail(int) {
    _CallStackCounter guard(this);
    LogTrace(u"CHttpProxy::OnConnectFail()\n");
    if (Active())
        m_pOwner->OnConnectFail(static_cast<int>(kProxyUnreachable));
}

}  // namespace Qorva
