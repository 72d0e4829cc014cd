#include "transport/udp_client.h"

#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/wstring.h"
#include "transport/host_address.h"

namespace Qorva {
namespace {

constexpr int kMaxHostAddresses = 32;
// Zero results in a row that Send tolerates: the sixth ends the block.
constexpr int kMaxZeroSends = 5;
// FD_WRITE is not requested, so no notification resumes a send that found no room.
constexpr long kNotifiedEvents = FD_READ | FD_CONNECT | FD_CLOSE;

}  // namespace

int CUDPClient::Create(const void* /*configuration*/, ISocketEvent* eventSink) {
    _CallStackCounter guard(this);
    m_dwLastError = 0;
    if (m_dwState != 0) {
        SetLastError(kStatusWrongState);
        LogError(u"please don't create twice!");
        return 0;
    }
    if (!eventSink)
        LogError(u"create with null eventhandler");
    m_pEventSink = eventSink;
    if (!CreateNotifyWindow(this) || !CreateSocket(SOCK_DGRAM, kNotifiedEvents)) {
        // Nothing half-made stays behind: a later Create starts afresh.
        const DWORD reason = m_dwLastError;
        CleanUp();
        SetLastError(reason);
        return 0;
    }
    // Linux reports a SO_SNDBUF far above the largest datagram, which would
    // turn every large block into one sendto that fails.
    if (m_dwSendBufSize > kLargestDatagram)
        m_dwSendBufSize = kLargestDatagram;
    m_dwState = 1;
    m_dwLastError = 0;
    return 1;
}

int CUDPClient::SetBufferSizes(DWORD receiveBytes, DWORD sendChunkBytes) {
    _CallStackCounter guard(this);
    if (receiveBytes < 1 || receiveBytes > kLargestDatagram || sendChunkBytes < 1 ||
        sendChunkBytes > kLargestDatagram) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (m_dwState == 0) {
        SetLastError(kStatusWrongState);
        return 0;
    }
    void* buffer = nullptr;
    if (!AllocMemory(&buffer, receiveBytes, 1, UDPClientComponentID)) {
        LogError(u"Alloc receive buffer fail");
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    FreeMemory(m_pRecvBuf);
    m_pRecvBuf = static_cast<BYTE*>(buffer);
    m_dwRecvBufSize = receiveBytes;
    m_dwSendBufSize = sendChunkBytes;
    return 1;
}

int CUDPClient::Connect2(DWORD address, WORD port) {
    _CallStackCounter guard(this);
    if (address == 0 || port == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    in_addr dotted;
    dotted.s_addr = address;
    WCHAR host[kDestinationHostChars];
    if (MultiByteToWideChar(CP_UTF8, 0, inet_ntoa(dotted), -1, host, kDestinationHostChars) <= 0) {
        SetLastError(kStatusUdpDestinationTooLong);
        return 0;
    }
    return Connect(host, port);
}

int CUDPClient::Connect(LPCWSTR host, WORD port) {
    _CallStackCounter guard(this);
    m_dwLastError = 0;
    if (!host || port == 0) {
        m_dwLastError = ERROR_INVALID_PARAMETER;
        m_dwState = 1;
        if (m_pEventSink)
            m_pEventSink->OnConnectFail(ERROR_INVALID_PARAMETER);
        Finish();
        return 0;
    }
    const AnsiHost ansiHost = ToAnsiHost(host);
    DWORD address = ansiHost.dotted;
    if (address == INADDR_NONE) {
        DWORD addresses[kMaxHostAddresses];
        const int count = ansiHost.converted
                              ? QvGetHostAddresses(ansiHost.text, addresses, kMaxHostAddresses)
                              : -1;
        if (count < 1) {
            const int code = count == 0           ? WSANO_DATA
                             : ansiHost.converted ? WSAGetLastError()
                                                  : WSAHOST_NOT_FOUND;
            LogError(u"gethostbyname fail!");
            m_dwState = 1;
            m_dwLastError = static_cast<DWORD>(code);
            if (m_pEventSink)
                m_pEventSink->OnConnectFail(code);
            Finish();
            return 0;
        }
        address = PickAddress(addresses, count);
    }
    m_wDestPort = port;
    in_addr dotted;
    dotted.s_addr = address;
    if (MultiByteToWideChar(CP_UTF8, 0, inet_ntoa(dotted), -1, m_szDestHost,
                            kDestinationHostChars) <= 0) {
        m_szDestHost[0] = 0;
        m_dwLastError = kStatusUdpDestinationTooLong;
    }
    if (m_dwLastError != 0) {
        m_dwState = 1;
        if (m_pEventSink)
            m_pEventSink->OnConnectFail(static_cast<int>(m_dwLastError));
        Finish();
        return 0;
    }
    m_dwPeerIP = address;
    m_wPeerPort = port;
    m_dwState = 3;
    if (m_pEventSink)
        m_pEventSink->OnConnectSuccess();
    return 1;
}

int CUDPClient::Disconnect() {
    _CallStackCounter guard(this);
    m_szDestHost[0] = 0;
    m_wDestPort = 0;
    m_dwState = 4;
    return 1;
}

int CUDPClient::Send(const char* data, int length) {
    _CallStackCounter guard(this);
    if (!data || length < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        LogError(u"CUDPClient::Send() error");
        return 0;
    }
    if (m_dwState != 3) {
        SetLastError(kStatusWrongState);
        LogError(u"CUDPClient::Send() error");
        return 0;
    }
    char ansiHost[kDestinationHostChars];
    WideCharToMultiByte(CP_UTF8, 0, m_szDestHost, -1, ansiHost, sizeof ansiHost, nullptr, nullptr);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr(ansiHost);
    to.sin_port = htons(m_wDestPort);
    int sent = 0;
    int zeros = 0;
    while (sent < length) {
        const int chunk = static_cast<int>(
            m_dwSendBufSize < static_cast<DWORD>(length - sent) ? m_dwSendBufSize : length - sent);
        const int result = sendto(m_hSocket, data + sent, chunk, 0,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (result > 0) {
            sent += result;
            zeros = 0;
        } else if (result == 0) {
            if (++zeros > kMaxZeroSends) {
                LogError(u"send return 0 more than %d times", kMaxZeroSends);
                break;
            }
        } else {
            LogError(u"send function fail");
            break;
        }
    }
    if (sent == length)
        return 1;
    const int code = WSAGetLastError();
    SetLastError(static_cast<DWORD>(code != 0 ? code : WSAEWOULDBLOCK));
    return 0;
}

void CUDPClient::SetRecvRateLimit(DWORD) {}
void CUDPClient::SetRecvMergeSize(DWORD) {}
void CUDPClient::SetRecvOptions(const SocketRecvOptions*) {}
void CUDPClient::KeepSocketOnClose() {}

SOCKET CUDPClient::GetSocketHandle() {
    return m_hSocket;
}

// A stored port of 0 means no Connect has succeeded yet, so nothing matches. The address is
// compared in network byte order, the port in host byte order.
bool CUDPClient::FromPeer(const sockaddr_in& from) const {
    return m_wPeerPort != 0 && from.sin_family == AF_INET && from.sin_addr.s_addr == m_dwPeerIP &&
           ntohs(from.sin_port) == m_wPeerPort;
}

void CUDPClient::OnRead(SOCKET s, int error) {
    _CallStackCounter guard(this);
    if (m_dwState != 3 && m_dwState != 4) {
        SetLastError(kStatusWrongState);
        LogError(u"error to onread : %d", static_cast<int>(m_dwState));
    }
    if (error != 0 || s != m_hSocket || !m_pRecvBuf)
        return;
    u_long pending = 0;
    if (ioctlsocket(s, FIONREAD, &pending) != 0) {
        LogError(u"ioctlsocket FIONREAD fail!");
        pending = m_dwRecvBufSize;  // read what fits rather than discard the datagram unread
    }
    LogTrace(u"GetPendingDataLen:%d", static_cast<int>(pending));
    const int wanted = static_cast<int>(pending < m_dwRecvBufSize ? pending : m_dwRecvBufSize);
    sockaddr_in from = {};
    int fromLength = sizeof from;
    const int got = recvfrom(s, reinterpret_cast<char*>(m_pRecvBuf), wanted, 0,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got == SOCKET_ERROR) {
        m_dwLastError = static_cast<DWORD>(WSAGetLastError());
        LogError(u"recv function fail");
        return;
    }
    if (got > 0 && !FromPeer(from)) {
        LogError(u"datagram from %hs:%d dropped: not the destination", inet_ntoa(from.sin_addr),
                 static_cast<int>(ntohs(from.sin_port)));
        return;
    }
    if (got > 0 && m_pEventSink)
        m_pEventSink->OnReceived(reinterpret_cast<const char*>(m_pRecvBuf), got);
}

void CUDPClient::OnClose(SOCKET s, int error) {
    LogError(u"CUDPClient::OnClose() never be invoked, it`s error,socket:%d,error code=%d", s,
             error);
}

void CUDPClient::OnConnect(SOCKET s, int error) {
    LogError(u"CUDPClient::OnConnect() never be invoked, it`s error,socket:%d,error code=%d", s,
             error);
}

void CUDPClient::FinalRelease() {
    if (m_dwState == 2 || m_dwState == 3) {
        Disconnect();
        LogError(u"connection is alive when clan up!");
    }
    CleanUp();
    // The sink is only forgotten here, not released.
    m_pEventSink = nullptr;
}

}  // namespace Qorva
