// ISocketObject: the one transport interface of the system, and ISocketEvent,
// its sink. The TCP client (53), UDP client (54), HTTP tunnel (55) and SOCKS5
// tunnel (56) implement it through the derived interfaces below, which add no
// operation, so a caller holds any of them through the same slots.
//
// Every operation runs on the thread that created the object, and every event
// is raised on it; that thread must pump messages. Operations return 1 for
// success and 0 for failure, leaving the reason as the thread's last error
// (kStatus* codes of runtime/status_list.h, or ERROR_INVALID_PARAMETER).
// Declarations only; the components live in transport/.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "qorva_component.h"
#include "runtime/event.h"

namespace Qorva {

// The receive-options record handed to SetRecvOptions: three 32-bit
// little-endian words.
struct SocketRecvOptions {
    uint32_t dwFlags;      // kRecvOption* bits
    uint32_t dwMergeSize;  // low byte N: merge up to N x 1000 bytes; in force only for N > 10
    uint32_t dwRateLimit;  // KiB (1024 bytes) per second; 0 = no limit
};
static_assert(sizeof(SocketRecvOptions) == 12, "SocketRecvOptions is a 12-byte record");

constexpr uint32_t kRecvOptionMerge = 0x1;      // merge received data
constexpr uint32_t kRecvOptionRateLimit = 0x2;  // limit the receive rate

class ISocketEvent : public IEvent {
public:
    // Slot 1: the connection is up.
    virtual void OnConnectSuccess() = 0;
    // Slot 2: connecting failed (-1 for a refused or unreachable peer, or the
    // host lookup's code).
    virtual void OnConnectFail(int code) = 0;
    // Slot 3: bytes arrived; they are valid only during the call.
    virtual void OnReceived(const char* data, int length) = 0;
    // Slot 4: the connection ended.
    virtual void OnClosed(int reason) = 0;

protected:
    ~ISocketEvent() = default;
};

class ISocketObject : public IComponent {
public:
    // Slot 8: binds the sink. config is ignored by the TCP and UDP clients and
    // is the ProxySettings record (copied) for the tunnels.
    virtual int Create(const void* config, ISocketEvent* sink) = 0;
    // Slot 9: connects to an IPv4 address (network byte order) and port (host
    // byte order); 1 when the attempt started.
    virtual int Connect2(DWORD ip, WORD port) = 0;
    // Slot 10: connects to a host name or dotted address (port in host byte
    // order); a name is resolved first. 1 when the attempt started.
    virtual int Connect(LPCWSTR host, WORD port) = 0;
    // Slot 11: closes; no event follows.
    virtual int Disconnect() = 0;
    // Slot 12: 1 when every byte was handed to the socket.
    virtual int Send(const char* data, int length) = 0;
    // Slot 13: receive rate limit in KiB per second.
    virtual void SetRecvRateLimit(DWORD limit) = 0;
    // Slot 14: merge size in units of 1000 bytes (low byte used).
    virtual void SetRecvMergeSize(DWORD size) = 0;
    // Slot 15: copies the record; null is ignored.
    virtual void SetRecvOptions(const SocketRecvOptions* options) = 0;
    // Slot 16: the connection's socket, or INVALID_SOCKET.
    virtual SOCKET GetSocketHandle() = 0;
    // Slot 17: the socket is left open when the connection ends.
    virtual void KeepSocketOnClose() = 0;

protected:
    ~ISocketObject() = default;
};

class ITCPSocketObject : public ISocketObject {
protected:
    ~ITCPSocketObject() = default;
};

class IUDPSocketObject : public ISocketObject {
protected:
    ~IUDPSocketObject() = default;
};

class IHttpProxyObject : public ISocketObject {
protected:
    ~IHttpProxyObject() = default;
};

class ISock5TCPProxyObject : public ISocketObject {
protected:
    ~ISock5TCPProxyObject() = default;
};

}  // namespace Qorva
