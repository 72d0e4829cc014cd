// CUDPClient (component 54, IUDPSocketObject): a datagram transport behind
// the ISocketObject slots, on the owner's thread. Connect only fixes the
// destination (a name is resolved at once, on the calling thread) and raises
// OnConnectSuccess or OnConnectFail before it returns; Send cuts a block into
// datagrams of at most the send chunk size (SO_SNDBUF, at most the largest
// IPv4 datagram); each notified datagram is read with recvfrom into the
// receive buffer (SO_RCVBUF bytes, from the memory allocator) and raised as
// OnReceived. OnClosed is never raised; the receive tuning slots do nothing.
//
// Only datagrams from the destination are delivered (after Disconnect, from
// the last one): the socket is unconnected, so anyone could send to it.
// Others are read and dropped. A datagram larger than the receive buffer is
// dropped as well (recvfrom reports it cut).
//
// States: 0 not created, 1 created, 3 connected, 4 disconnected.
#pragma once

#include "transport/socket_object_impl.h"

namespace Qorva {

class CUDPClient : public ISocketObjectImpl<IUDPSocketObject, CUDPClient, UDPClientComponentID>,
                   public ISocketObjectImplObserver {
public:
    static constexpr DWORD kLargestDatagram = 65507;  // IPv4: 65535 less the IP and UDP headers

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

    // ISocketObjectImplObserver.
    void OnRead(SOCKET s, int error) override;
    void OnClose(SOCKET s, int error) override;
    void OnConnect(SOCKET s, int error) override;

    // Replaces the sizes read at Create (1 to kLargestDatagram each): the
    // receive buffer is made anew. 0 with ERROR_INVALID_PARAMETER for a size
    // out of range, kStatusWrongState before Create, or a failed allocation
    // (the old buffer is kept).
    int SetBufferSizes(DWORD receiveBytes, DWORD sendChunkBytes);

protected:
    void FinalRelease() override;

private:
    bool FromPeer(const sockaddr_in& from) const;

    DWORD m_dwPeerIP = 0;  // network byte order; kept after Disconnect
    WORD m_wPeerPort = 0;  // host byte order; kept after Disconnect
};

}  // namespace Qorva
