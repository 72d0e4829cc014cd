#include "transport/tcp_client.h"

#include <set>

#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "runtime/status_codes.h"
#include "transport/host_address.h"

namespace Qorva {
namespace {

// The clients whose reports may still be delivered. Made on first use and
// never destroyed, so a window procedure running late in the process's life
// still finds it.
struct LiveClients {
    LiveClients() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    std::set<const CTCPClient*> clients;
};

LiveClients& Live() {
    static LiveClients* live = new LiveClients;
    return *live;
}

void DiscardReport(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_TCP_SOCKET_REPORT)
        FreeTCPSocketReport(reinterpret_cast<TCPSocketReport*>(wParam));
}

}  // namespace

CTCPClient::CTCPClient() {
    {
        CCriticalSectionLock lock(&Live().lock);
        try {
            Live().clients.insert(this);
        } catch (...) {
            // Not in the list: reports are freed without delivery.
        }
    }
    m_hWnd = CreateWindowExW(0, u"static", u"TCPModuleWindow", 0, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
    if (!m_hWnd) {
        LogError(u"createwindow fail!\n");
    } else {
        QvSetWindowDiscardProc(m_hWnd, DiscardReport);
        SetLastError(0);
        if (!SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc)) &&
            GetLastError() != 0)
            LogError(u"setwindowlong fail!\n");
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
}

CTCPClient::~CTCPClient() {
    if (m_hWnd && IsWindow(m_hWnd))
        DestroyWindow(m_hWnd);
    m_worker.Stop();
}

bool CTCPClient::IsLive(const CTCPClient* client) {
    CCriticalSectionLock lock(&Live().lock);
    return Live().clients.count(client) != 0;
}

void CTCPClient::Finish() {
    if (m_dwLastError != 0)
        SetLastError(m_dwLastError);
}

int CTCPClient::Create(const void* /*configuration*/, ISocketEvent* eventSink) {
    _CallStackCounter guard(this);
    LogTrace(u"create is invoked\n");
    if (m_dwState != 0) {
        SetLastError(kStatusAlreadyCreated);
        LogError(u"please don't create twice!\n");
        return 0;
    }
    if (!eventSink)
        LogError(u"create with null eventhandler\n");
    m_pEventSink = eventSink;
    m_worker.Bind(this, m_hWnd);
    m_dwState = 1;
    return 1;
}

int CTCPClient::Connect(LPCWSTR host, WORD port) {
    _CallStackCounter guard(this);
    LogTrace(u"connect with string host %s:%u\n", host ? host : u"", static_cast<unsigned>(port));
    m_dwLastError = 0;
    int result = 0;
    if (!host) {
        m_dwLastError = ERROR_INVALID_PARAMETER;
    } else if (m_dwState != 1) {
        m_dwLastError = kStatusWrongState;
        LogError(u"status error to connect %d\n", static_cast<int>(m_dwState));
    } else {
        // A name longer than the ANSI buffer is no dotted address: it goes to
        // the lookup, which has its own limit.
        const DWORD address = ToAnsiHost(host).dotted;
        if (address != INADDR_NONE) {
            result = Connect2(address, port);
        } else {
            m_wRemotePort = port;
            // 0 only when the lookup component could not be made: then no
            // answer would ever come.
            result = StartHostLookUp(host);
        }
    }
    Finish();
    return result;
}

void CTCPClient::OnHostLookupSuccess(const DWORD* addresses, int count) {
    _CallStackCounter guard(this);
    if (count < 1 || !addresses) {
        LogError(u"OnHostLookupSuccess nIPNum=%d\n", count);
        // Without an address nothing would ever follow: the caller would wait
        // for an event that never comes.
        if (m_pEventSink)
            m_pEventSink->OnConnectFail(static_cast<int>(kStatusNoNewAddress));
        return;
    }
    const DWORD address = PickAddress(addresses, count);
    LogTrace(u"OnHostLookupSuccess ulIP=[%u]\n", address);
    Connect2(address, m_wRemotePort);
}

void CTCPClient::OnHostLookupFail(int code) {
    _CallStackCounter guard(this);
    if (m_pEventSink)
        m_pEventSink->OnConnectFail(code);
}

int CTCPClient::Connect2(DWORD address, WORD port) {
    _CallStackCounter guard(this);
    if (address == 0) {
        // Refused before anything changes: the client may still connect.
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    m_dwRemoteIP = address;
    m_wRemotePort = port;
    m_dwState = 2;
    return m_worker.Start(address, port);
}

int CTCPClient::Disconnect() {
    _CallStackCounter guard(this);
    LogTrace(u"disconnect is invoked\n");
    m_pEventSink = nullptr;
    if (m_dwState == 2 || m_dwState == 3) {
        m_dwState = 4;
        CloseSocket();
        return 1;
    }
    SetLastError(kStatusWrongState);
    LogError(u"status error to disconnect : %d", static_cast<int>(m_dwState));
    return 0;
}

int CTCPClient::Send(const char* data, int length) {
    _CallStackCounter guard(this);
    return m_worker.Send(data, length);
}

void CTCPClient::SetRecvRateLimit(DWORD limitKiB) {
    _CallStackCounter guard(this);
    m_worker.SetRecvRateLimit(limitKiB);
}

void CTCPClient::SetRecvMergeSize(DWORD mergeSize) {
    _CallStackCounter guard(this);
    m_worker.SetRecvMergeSize(mergeSize);
}

void CTCPClient::SetRecvOptions(const SocketRecvOptions* options) {
    _CallStackCounter guard(this);
    m_worker.SetRecvOptions(options);
}

SOCKET CTCPClient::GetSocketHandle() {
    _CallStackCounter guard(this);
    return m_worker.GetSocketHandle();
}

void CTCPClient::KeepSocketOnClose() {
    _CallStackCounter guard(this);
    m_worker.KeepSocketOnClose();
}

void CTCPClient::CloseSocket() {
    LogTrace(u"CloseSocket is invoked\n");
    m_worker.Stop();
}

LRESULT CALLBACK CTCPClient::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TCP_SOCKET_REPORT) {
        auto* report = reinterpret_cast<TCPSocketReport*>(wParam);
        auto* owner = report ? static_cast<CTCPClient*>(report->pOwner) : nullptr;
        // The owner may be released by its sink during the call; its guard
        // keeps it until HandleReport returns, and it is not touched after.
        if (owner && IsLive(owner))
            owner->HandleReport(*report);
        FreeTCPSocketReport(report);
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CTCPClient::HandleReport(const TCPSocketReport& report) {
    _CallStackCounter guard(this);
    if (report.dwKind == kTCPReportConnect)
        OnConnect(report.bConnected != 0);
    else if (report.bEnded)
        OnClose();
    else
        OnRead(report.pData, report.dwLength);
}

void CTCPClient::OnConnect(bool connected) {
    LogTrace(u"OnConnect %d\n", connected ? 0 : 1);
    if (m_dwState != 2) {
        LogError(u"status error to onconnect : %d", static_cast<int>(m_dwState));
        // A result that was on its way when the client was closed does not
        // reopen it: the worker is stopped for good.
        if (m_dwState == 4)
            return;
    }
    if (!connected) {
        m_dwState = 1;
        LogTrace(u"FireOnConnectFail\n");
        if (m_pEventSink)
            m_pEventSink->OnConnectFail(-1);
        return;
    }
    m_dwState = 3;
    if (m_pEventSink) {
        in_addr remote;
        remote.s_addr = m_dwRemoteIP;
        LogTrace(u"CTCPClient::OnConnect OnConnect %hs success!\n", inet_ntoa(remote));
        try {
            m_pEventSink->OnConnectSuccess();
        } catch (...) {
            // The owners could not take the connection (out of memory on the
            // way up): it is closed, and the close, which every owner handles
            // in any state, ends their wait.
            QvLogException(u"CTCPClient::OnConnect");
            if (m_dwState == 3 && m_pEventSink) {
                m_dwState = 4;
                CloseSocket();
                try {
                    m_pEventSink->OnClosed(0);
                } catch (...) {
                    QvLogException(u"CTCPClient::OnConnect");
                }
            }
        }
    }
}

void CTCPClient::OnRead(const BYTE* data, DWORD length) {
    LogTrace(u"OnRead %d\n", static_cast<int>(length));
    if (m_dwState != 3 && m_dwState != 4) {
        SetLastError(kStatusWrongState);
        LogError(u"status error to onread : %d\n", static_cast<int>(m_dwState));
    }
    if (m_pEventSink)
        m_pEventSink->OnReceived(reinterpret_cast<const char*>(data), static_cast<int>(length));
}

void CTCPClient::OnClose() {
    LogTrace(u"onclose is invoked\n");
    if (m_dwState == 2 || m_dwState == 3) {
        m_dwState = 4;
        CloseSocket();
        LogTrace(u"FireOnDisconnect\n");
        if (m_pEventSink)
            m_pEventSink->OnClosed(0);
        return;
    }
    SetLastError(kStatusWrongState);
    LogError(u"status error to disconnect : %d", static_cast<int>(m_dwState));
}

void CTCPClient::FinalRelease() {
    {
        CCriticalSectionLock lock(&Live().lock);
        Live().clients.erase(this);
    }
    LogTrace(u"cleanup is invoked\n");
    if (m_dwState == 2 || m_dwState == 3) {
        Disconnect();
        LogError(u"connection is alive when clan up!");
    }
    CloseSocket();
    ReleaseHostLookUp();  // no lookup answer after this
    m_dwState = 0;
    if (m_hWnd && IsWindow(m_hWnd)) {
        // Queued reports reach the window procedure, which frees them: this
        // client has left the live list.
        MSG msg;
        while (PeekMessageW(&msg, m_hWnd, WM_TCP_SOCKET_REPORT, WM_TCP_SOCKET_REPORT, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
    } else {
        LogError(u"窗口句柄没有了，可能会造成内存泄漏!");
    }
    m_pEventSink = nullptr;
}

}  // namespace Qorva
