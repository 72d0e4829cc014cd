// CSock5Proxy (component 56, ISock5TCPProxyObject): a TCP connection to a
// server through a SOCKS5 proxy. It wraps one CTCPClient (53) connected to
// the proxy (szProxyHost:wProxyPort of the ProxySettings given to Create),
// negotiates the tunnel with CSock5Negotiation, and then passes bytes both
// ways; its owner sees the events of an ordinary TCP connection.
//
// The first attempt speaks the CProxy variant; if it fails in any way before
// the tunnel is open (a refusal, a malformed answer, a close), the tunnel
// reconnects once on a fresh CTCPClient and speaks SuperProxy, whose
// failures reach the owner as OnConnectFail 4, 3, 1 or 0. A proxy that
// cannot be reached gives OnConnectFail(5). Target names are resolved here
// (host lookup, component 66): the proxy always gets an IPv4 address; a
// name that does not resolve gives the lookup's code, one without addresses
// kStatusNoNewAddress.
//
// User names and passwords longer than 255 ANSI bytes do not fit the
// credentials message: Connect refuses them (ERROR_INVALID_PARAMETER) before
// anything is sent. No credential is written to a log.
#pragma once

#include "platform/types.h"
#include "proxy_settings.h"
#include "qorva_component.h"
#include "runtime/component.h"
#include "runtime/i_socket_object.h"
#include "runtime/log_help.h"
#include "transport/host_lookup_impl.h"
#include "transport/sock5_negotiation.h"

namespace Qorva {

class CSock5Proxy
    : public TComponentImpl<ISock5TCPProxyObject, CSock5Proxy, Sock5ProxyComponentID, 1, 0>,
      public THostLookUpImpl<CSock5Proxy>,
      public IEventImpl<ISocketEvent, 1>,
      public TLogHelp<ISock5TCPProxyObject> {
public:
    CSock5Proxy() = default;
    ~CSock5Proxy() override;

    // ISock5TCPProxyObject
    int Create(const void* settings, ISocketEvent* sink) override;
    int Connect2(DWORD address, WORD port) override;
    int Connect(LPCWSTR host, WORD port) override;
    int Disconnect() override;
    int Send(const char* data, int length) override;
    void SetRecvRateLimit(DWORD limitKiB) override;
    void SetRecvMergeSize(DWORD mergeSize) override;
    void SetRecvOptions(const SocketRecvOptions* options) override;
    SOCKET GetSocketHandle() override;
    void KeepSocketOnClose() override;

    // ISocketEvent, from the inner connection to the proxy.
    void OnConnectSuccess() override;
    void OnConnectFail(int code) override;
    void OnReceived(const char* data, int length) override;
    void OnClosed(int reason) override;

    // IHostLookUpEvent, through THostLookUpImpl: the target's addresses.
    void OnHostLookupSuccess(const DWORD* addresses, int count) override;
    void OnHostLookupFail(int code) override;

    Sock5Variant Variant() const { return m_variant; }
    Sock5Step Step() const { return m_negotiation.Step(); }
    bool TunnelOpen() const { return m_bTunnelOpen; }

protected:
    void FinalRelease() override;

private:
    void Advance();  // acts on the negotiation until it waits
    bool GoOnToConnectRequest();
    bool SendSubConferInfo(DWORD address);
    bool SendToProxy(const std::string& bytes);
    void Failure(int code);
    void ContinueTry();
    void ReleaseInner();
    void WriteLogs(const Sock5Next& next);
    void FireOnConnectSuccess();
    void FireOnConnectFail(int code);
    void FireOnClosed(int reason);
    bool OwnerListening() const { return m_pOwner && !m_bOwnerDisconnected; }

    WCHAR m_szTargetHost[20] = {};
    WORD m_wTargetPort = 0;
    ProxySettings m_settings = {};
    ITCPSocketObject* m_pInner = nullptr;
    ISocketEvent* m_pOwner = nullptr;
    CSock5Negotiation m_negotiation;
    Sock5Variant m_variant = kSock5CProxy;  // never returns to CProxy
    DWORD m_dwLastError = 0;
    bool m_bTunnelOpen = false;
    bool m_bOwnerDisconnected = false;  // Disconnect was called: no event follows
};

}  // namespace Qorva
