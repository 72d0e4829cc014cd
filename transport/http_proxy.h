// CHttpProxy (component 55, IHttpProxyObject): a TCP connection to a server
// through an HTTP proxy's CONNECT tunnel, with no, Basic or NTLM
// authentication. It wraps one CTCPClient (53) to the proxy; its caller sees
// only the events of an ordinary connection. When the proxy refuses, the
// next method and CONNECT port are tried on a fresh CTCPClient (the sequence
// is in http_proxy_negotiation.h, which also judges the answers); once the
// proxy answers 200, bytes pass straight through, including those of the
// server that came in the same block as the proxy's answer.
//
// NTLM goes through "Security.dll" (the built-in security layer). Requests are
// logged with the value after "Basic " or "NTLM " left out; neither the
// credentials nor a token nor a challenge is ever logged.
//
// Events to the owner: OnConnectSuccess when the tunnel opens; OnConnectFail
// with 5 when the proxy cannot be reached, or with the last reason
// (kStatusProxyRefused, kStatusNtlmTokenFailed) when every attempt was
// refused; OnReceived for tunnelled bytes; OnClosed when the tunnel closes.
// Nothing follows Disconnect. Everything runs on the creating thread.
#pragma once
#include <string>
#include <vector>

#include "platform/security.h"
#include "platform/types.h"
#include "proxy_settings.h"
#include "qorva_component.h"
#include "runtime/component.h"
#include "runtime/event.h"
#include "runtime/i_socket_object.h"
#include "runtime/log_help.h"
#include "transport/http_proxy_negotiation.h"

namespace Qorva {

class CHttpProxy : public TComponentImpl<IHttpProxyObject, CHttpProxy, HttpProxyComponentID, 1, 0>,
                   public IEventImpl<ISocketEvent, 1>,
                   public TLogHelp<IHttpProxyObject> {
public:
    CHttpProxy() = default;
    ~CHttpProxy() override;

    // config: a ProxySettings record (copied). A second Create while a TCP
    // connection exists gives kStatusAlreadyCreated.
    int Create(const void* config, ISocketEvent* sink) override;
    int Connect2(DWORD address, WORD port) override;
    int Connect(LPCWSTR host, WORD port) override;
    int Disconnect() override;
    // Only through an open tunnel (kStatusWrongState before): bytes sent
    // while the proxy is being asked would be taken as part of the request.
    int Send(const char* data, int length) override;
    void SetRecvRateLimit(DWORD limit) override;
    void SetRecvMergeSize(DWORD size) override;
    void SetRecvOptions(const SocketRecvOptions* options) override;
    SOCKET GetSocketHandle() override;
    void KeepSocketOnClose() override;

    // ISocketEvent, from the TCP connection to the proxy.
    void OnConnectSuccess() override;
    void OnConnectFail(int code) override;
    void OnReceived(const char* data, int length) override;
    void OnClosed(int reason) override;

    const CHttpProxyNegotiation& Negotiation() const { return m_negotiation; }

protected:
    void FinalRelease() override;

private:
    bool SetAutoMethodAndPort();
    void SendConferInfo();
    bool AutoNoneSend();
    bool AutoBaseSend();
    bool AutoNtlmSend1();
    bool AutoNtlmSend2();
    bool SendRequest(const std::string& request, LPCWSTR what);
    bool NtlmInit();
    bool NtlmStep1(std::string* token);
    bool NtlmStep2(const std::vector<uint8_t>& challenge, std::string* token);
    void NtlmRelease();
    void HandleVerdict(CHttpProxyNegotiation::Verdict verdict);
    void EndAttempt();
    bool IsNeedContinueTry();
    void ContinueTry();
    void DeleteSocket();
    bool Active() const { return m_pSocket && m_pOwner && !m_bStopped; }

    WCHAR m_szTargetHost[32] = {};
    WORD m_wTargetPort = 0;
    ProxySettings m_settings = {};
    ITCPSocketObject* m_pSocket = nullptr;
    ISocketEvent* m_pOwner = nullptr;
    CHttpProxyNegotiation m_negotiation;
    bool m_bStopped = false;  // Disconnect was called: no event follows
    DWORD m_dwLastError = 0;

    HMODULE m_hSecurity = nullptr;
    PSecurityFunctionTableW m_pSecurity = nullptr;
    CredHandle m_hCredentials = {};
    bool m_bHaveCredentials = false;
    CtxtHandle m_hContext = {};
    bool m_bHaveContext = false;
    TimeStamp m_tsExpiry = {};
    ULONG m_ulContextAttributes = 0;
};

}  // namespace Qorva
