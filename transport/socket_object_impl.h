// ISocketObjectImpl: the data and the notification window of a socket
// component driven by WSAAsyncSelect (the UDP client). The TCP client has a
// worker thread instead and does not use it.
//
// Every such window has the class "VELMAR_SOCKET_BASE_CLASS_NAME" and gets
// the socket's notifications as message 13124 (wParam the socket, lParam
// WSAMAKESELECTREPLY(event, error)); its procedure hands FD_READ, FD_CLOSE
// and FD_CONNECT to the ISocketObjectImplObserver kept in the window's user
// data. The class is registered while at least one window of it exists, so
// one object's clean-up never takes it from another's Create.
//
// Clean-up closes the socket before the window goes: closesocket drops the
// notifications still queued, so none reaches a released object.
#pragma once

#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/socket.h"
#include "platform/types.h"
#include "runtime/component.h"
#include "runtime/i_socket_object.h"
#include "runtime/log_help.h"
#include "runtime/status_codes.h"
#include "transport/socket_lib_lock_control.h"

namespace Qorva {

constexpr UINT WM_SOCKET_NOTIFY = 13124;  // 0x3344
inline constexpr char16_t kSocketBaseClassName[] = u"VELMAR_SOCKET_BASE_CLASS_NAME";
constexpr DWORD kDefaultSocketBufferSize = 1024;
constexpr int kDestinationHostChars = 16;  // a dotted IPv4 address and its terminator

// What the notification window calls; each takes the socket and the error
// of the notification.
class ISocketObjectImplObserver {
public:
    virtual void OnRead(SOCKET s, int error) = 0;     // slot 0: FD_READ
    virtual void OnClose(SOCKET s, int error) = 0;    // slot 1: FD_CLOSE
    virtual void OnConnect(SOCKET s, int error) = 0;  // slot 2: FD_CONNECT

protected:
    ~ISocketObjectImplObserver() = default;
};

// A window of the shared class for observer; null when none could be made.
HWND CreateSocketNotifyWindow(ISocketObjectImplObserver* observer);
// Destroys a window made by CreateSocketNotifyWindow (null is ignored); the
// class goes with its last window.
void DestroySocketNotifyWindow(HWND hwnd);

template <class Interface, class Class, int ComponentID>
class ISocketObjectImpl : public TComponentImpl<Interface, Class, ComponentID, 1, 0>,
                          public CSocketLibLockControl,
                          public TLogHelp<Interface> {
public:
    using Base = TComponentImpl<Interface, Class, ComponentID, 1, 0>;
    using TLogHelp<Interface>::LogError;
    using TLogHelp<Interface>::LogTrace;

    ~ISocketObjectImpl() override { CleanUp(); }

    DWORD State() const { return m_dwState; }
    DWORD ReceiveBufferSize() const { return m_dwRecvBufSize; }
    DWORD SendChunkSize() const { return m_dwSendBufSize; }

protected:
    // Makes the window unless there is one; false with kStatusUdpWindowMissing.
    bool CreateNotifyWindow(ISocketObjectImplObserver* observer) {
        if (!m_hWnd)
            m_hWnd = CreateSocketNotifyWindow(observer);
        if (!m_hWnd) {
            m_dwLastError = kStatusUdpWindowMissing;
            return false;
        }
        return true;
    }

    // Makes the non-blocking socket of `type`, its receive buffer (creator
    // ComponentID) and its notifications for `events`; false with the
    // reason in m_dwLastError.
    bool CreateSocket(int type, long events) {
        if (m_hSocket != INVALID_SOCKET) {
            LogError(u"create socket when socket already exist");
            m_dwLastError = kStatusAlreadyCreated;
            return false;
        }
        m_hSocket = socket(AF_INET, type, 0);
        if (m_hSocket == INVALID_SOCKET) {
            LogError(u"socket function error");
            m_dwLastError = static_cast<DWORD>(WSAGetLastError());
            return false;
        }
        u_long nonBlocking = 1;
        if (ioctlsocket(m_hSocket, FIONBIO, &nonBlocking) != 0) {
            LogError(u"ioctlsocket fail!");
            m_dwLastError = static_cast<DWORD>(WSAGetLastError());
            return false;
        }
        m_dwRecvBufSize = ReadBufferOption(SO_RCVBUF, u"getsockopt to get receive buf len fail!");
        LogTrace(u"getsockopt SO_RCVBUF:%d", static_cast<int>(m_dwRecvBufSize));
        void* buffer = nullptr;
        if (!this->AllocMemory(&buffer, m_dwRecvBufSize, 1, ComponentID)) {
            LogError(u"Alloc receive buffer fail");
            m_dwLastError = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        }
        m_pRecvBuf = static_cast<BYTE*>(buffer);
        m_dwSendBufSize = ReadBufferOption(SO_SNDBUF, u"getsockopt to get send buf len fail!");
        const DWORD timeoutMs = 2000;
        setsockopt(m_hSocket, SOL_SOCKET, SO_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
        setsockopt(m_hSocket, SOL_SOCKET, SO_SNDTIMEO, &timeoutMs, sizeof timeoutMs);
        if (WSAAsyncSelect(m_hSocket, m_hWnd, WM_SOCKET_NOTIFY, events) != 0) {
            LogError(u"WSAAsyncSelect function fail!");
            m_dwLastError = static_cast<DWORD>(WSAGetLastError());
            return false;
        }
        return true;
    }

    // Gives up the socket, the buffer and the window; safe to repeat.
    void CleanUp() {
        if (m_hSocket != INVALID_SOCKET) {
            if (closesocket(m_hSocket) != 0)
                LogError(u"closesocket function fail!");
            m_hSocket = INVALID_SOCKET;
        }
        if (m_pRecvBuf) {
            this->FreeMemory(m_pRecvBuf);
            m_pRecvBuf = nullptr;
        }
        m_dwState = 0;
        DestroySocketNotifyWindow(m_hWnd);
        m_hWnd = nullptr;
    }

    void Finish() {
        if (m_dwLastError != 0)
            SetLastError(m_dwLastError);
    }

    HWND m_hWnd = nullptr;
    SOCKET m_hSocket = INVALID_SOCKET;
    DWORD m_dwLastError = 0;
    ISocketEvent* m_pEventSink = nullptr;
    DWORD m_dwRecvBufSize = kDefaultSocketBufferSize;
    DWORD m_dwSendBufSize = kDefaultSocketBufferSize;
    BYTE* m_pRecvBuf = nullptr;
    WCHAR m_szDestHost[kDestinationHostChars] = {};
    WORD m_wDestPort = 0;
    DWORD m_dwState = 0;

private:
    DWORD ReadBufferOption(int name, LPCWSTR failure) {
        int value = 0;
        int length = sizeof value;
        if (getsockopt(m_hSocket, SOL_SOCKET, name, &value, &length) != 0 || value <= 0) {
            LogError(failure);
            m_dwLastError = static_cast<DWORD>(WSAGetLastError());
            return kDefaultSocketBufferSize;
        }
        return static_cast<DWORD>(value);
    }
};

}  // namespace Qorva
