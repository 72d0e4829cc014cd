// IConnector (component 322): one client connection to one server address.
// The owner creates a fresh connector for every attempt, configures it and
// calls Connect; the connector picks the transport by kind, connects (on
// failure it resolves the host name and tries once more), gives up after a
// 120-second time-out, cuts the received byte stream into packets by a length
// rule and reports to its IConnectorEvent sinks. Sinks register through
// IEventProducer:
//
//   static_cast<IEventProducer*>(connector)->AddEventSink(
//       static_cast<IConnectorEvent*>(this), 0);
//
// Calling order: create, AddEventSink, SetSocketParam, SetPacketFraming,
// InitializeBuffer (once), optional SetAddendField / SetLengthAddend /
// KeepSocketOnClose / EnableDirectDelivery, then Connect.
//
// Every operation and event runs on the thread that created the connector,
// which must pump messages. By default packets and the close notice are
// posted through a hidden window and reach the sinks from the message loop,
// in arrival order; with direct delivery they reach the sinks inside the
// transport's callback. Declarations only; the component lives in connection/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"
#include "proxy_settings.h"
#include "qorva_component.h"
#include "runtime/event.h"

namespace Qorva {

// What Connect receives; copied whole.
struct ServerAddress {
    uint32_t dwReserved;  // 0 from the manager; not read
    WCHAR szIP[16];       // dotted IPv4 text, NUL-terminated, or empty
    uint16_t wPort;       // server port
    WCHAR szHost[33];     // host name, NUL-terminated, or empty
};
static_assert(offsetof(ServerAddress, szIP) == 4, "ServerAddress layout");
static_assert(offsetof(ServerAddress, wPort) == 36, "ServerAddress layout");
static_assert(offsetof(ServerAddress, szHost) == 38, "ServerAddress layout");
static_assert(sizeof(ServerAddress) == 104, "ServerAddress layout");

// Transport kinds of SocketParam::nKind. Any other value (3 included) makes
// no transport object.
constexpr int kConnectorKindTCP = 0;     // CTCPClient (53)
constexpr int kConnectorKindUDP = 1;     // CUDPClient (54)
constexpr int kConnectorKindSocks5 = 2;  // CSock5Proxy (56), SOCKS5 tunnel over TCP
constexpr int kConnectorKindHttp = 4;    // CHttpProxy (55), HTTP CONNECT tunnel

// What SetSocketParam receives.
struct SocketParam {
    int32_t nKind;                // kConnectorKind*
    const ProxySettings* pProxy;  // copied by SetSocketParam; may be null
};

class IConnectorEvent : public IEvent {
public:
    // Slot 1: the transport reported a connection.
    virtual void OnConnectSuccess() = 0;
    // Slot 2: the attempt failed; code is the connector's last error (0,
    // ERROR_INVALID_PARAMETER, kStatusConnectTimeout or kStatusNoNewAddress).
    virtual void OnConnectFail(int code) = 0;
    // Slot 3: the connection ended; reason is the transport's close reason.
    virtual void OnDisconnect(int reason) = 0;
    // Slot 4: one packet (with framing off, one received block); the bytes are
    // valid only during the call.
    virtual void OnDataArrive(const char* data, int length) = 0;

protected:
    ~IConnectorEvent() = default;
};

class IConnector : public IComponent, public IEventProducer {
public:
    // Slot 8: stores the kind and copies the proxy record; builds the connect
    // machine. Null: last error ERROR_INVALID_PARAMETER, 0. Else 1.
    virtual int SetSocketParam(const SocketParam* param) = 0;
    // Slot 9: non-zero cuts packets (default); zero delivers every received
    // block as it comes, directly.
    virtual void SetPacketFraming(int enabled) = 0;
    // Slot 10: largest packet, width (2 or 4, big-endian) and offset of the
    // length field. Taken only for capacity > 0 and lengthSize >= 0; the
    // receive buffer is allocated at the first such call.
    virtual void InitializeBuffer(int capacity, int16_t lengthSize, int lengthOffset) = 0;
    // Slot 11: starts an attempt; ignored unless idle or for null.
    virtual void Connect(const ServerAddress* address) = 0;
    // Slot 12: closes without an event; queued packets are discarded.
    virtual void Disconnect() = 0;
    // Slot 13: 1 when sent. 0 without a transport (no last error), or when not
    // connected (last error kStatusWrongState).
    virtual int SendData(const char* data, int length) = 0;
    virtual void SetRecvRateLimit(int limit) = 0;  // slot 14: KiB per second
    virtual void SetRecvMergeSize(int size) = 0;   // slot 15: units of 1000 bytes
    virtual void SetLengthAddend(int addend) = 0;  // slot 16: taken when >= 0
    // Slot 17: a second field (width 1, 2 or 4) whose value replaces the
    // addend; taken when size > 0.
    virtual void SetAddendField(int16_t size, int offset) = 0;
    virtual void EnableDirectDelivery(int enabled) = 0;  // slot 18
    virtual int GetSocketHandle() = 0;                   // slot 19: -1 without a transport
    virtual void KeepSocketOnClose() = 0;                // slot 20: for transports made later

protected:
    ~IConnector() = default;
};

}  // namespace Qorva
