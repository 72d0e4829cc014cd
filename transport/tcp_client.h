// CTCPClient (component 53, ITCPSocketObject): one TCP connection to an
// IPv4 address or a host name, with every event on the thread that created
// it. The blocking work runs on the worker of CTCPSocketThread, which reports
// to the hidden window "TCPModuleWindow" (message 1491); names resolve
// through the host lookup (component 66).
//
// States: 0 not created, 1 created (idle; also while a name resolves),
// 2 connecting, 3 connected, 4 closed. A failed connect returns to 1; once
// closed (4) the worker stays stopped, so the next connection needs a new
// client.
//
// Reports are delivered only to a client in the process-wide live list; one
// that arrives after FinalRelease, or is still queued when the window goes,
// is freed without delivery.
#pragma once

#include "platform/types.h"
#include "qorva_component.h"
#include "runtime/component.h"
#include "runtime/i_socket_object.h"
#include "runtime/log_help.h"
#include "transport/host_lookup_impl.h"
#include "transport/socket_lib_lock_control.h"
#include "transport/tcp_socket_thread.h"

namespace Qorva {

class CTCPClient : public TComponentImpl<ITCPSocketObject, CTCPClient, TCPClientComponentID, 1, 0>,
                   public THostLookUpImpl<CTCPClient>,
                   public CSocketLibLockControl,
                   public TLogHelp<ITCPSocketObject> {
public:
    CTCPClient();
    ~CTCPClient() override;

    int Create(const void* configuration, ISocketEvent* eventSink) override;
    int Connect2(DWORD address, WORD port) override;
    int Connect(LPCWSTR host, WORD port) override;
    int Disconnect() override;
    int Send(const char* data, int length) override;
    void SetRecvRateLimit(DWORD limitKiB) override;
    void SetRecvMergeSize(DWORD mergeSize) override;
    void SetRecvOptions(const SocketRecvOptions* options) override;
    SOCKET GetSocketHandle() override;
    void KeepSocketOnClose() override;

    // IHostLookUpEvent, through THostLookUpImpl.
    void OnHostLookupSuccess(const DWORD* addresses, int count) override;
    void OnHostLookupFail(int code) override;

    DWORD State() const { return m_dwState; }

protected:
    void FinalRelease() override;

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static bool IsLive(const CTCPClient* client);
    void HandleReport(const TCPSocketReport& report);
    void OnConnect(bool connected);
    void OnRead(const BYTE* data, DWORD length);
    void OnClose();
    void CloseSocket();
    void Finish();  // hands a non-zero last error to SetLastError

    ISocketEvent* m_pEventSink = nullptr;
    DWORD m_dwState = 0;
    DWORD m_dwRemoteIP = 0;  // network byte order
    WORD m_wRemotePort = 0;
    CTCPSocketThread m_worker;
    HWND m_hWnd = nullptr;
    DWORD m_dwLastError = 0;
};

}  // namespace Qorva
