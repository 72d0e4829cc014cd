// IConnectorManager (component 1131): connects to one server of a server list
// with failover, time-outs and a remembered last success, and reports to its
// IConnectorManagerEvent sinks. Sinks register through IEventProducer:
//
//   static_cast<IEventProducer*>(manager)->AddEventSink(
//       static_cast<IConnectorManagerEvent*>(this), 0);
//
// Declarations only; the component lives in connection/.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "proxy_settings.h"
#include "qorva_component.h"
#include "runtime/event.h"

namespace Qorva {

// One server given by host and port: the element of the lists handed to
// AddServers and to the speed detector.
struct ServerHostEntry {
    WCHAR szHost[66];  // host name or dotted address, NUL-terminated
    uint16_t wPort;
};
static_assert(sizeof(ServerHostEntry) == 134, "ServerHostEntry layout");

// A list of servers: a 16-bit count followed by the elements. Lists built by
// the manager hold at most kServerHostListMax elements.
constexpr int kServerHostListMax = 64;
struct ServerHostList {
    uint16_t wCount;
    ServerHostEntry entries[kServerHostListMax];
};

class IConnectorManagerEvent : public IEvent {
public:
    virtual void OnConnectSuccess() = 0;                          // slot 1: a connection is up
    virtual void OnConnectFail(int code) = 0;                     // slot 2: connecting gave up
    virtual void OnDisconnect(int reason) = 0;                    // slot 3: the connection ended
    virtual void OnDataArrive(const char* data, int length) = 0;  // slot 4: one packet

protected:
    ~IConnectorManagerEvent() = default;
};

class IConnectorManager : public IComponent, public IEventProducer {
public:
    // Slot 8: loads the server list of `section` from the file at `path`; 1 on success.
    virtual int LoadServers(LPCWSTR path, LPCWSTR section) = 0;
    // Slot 9: sends through the reliable-UDP component; 0 without one.
    virtual int SendUdpData(int value, const char* data, int length) = 0;
    virtual int SetServerCatalog(int id) = 0;                        // slot 10
    virtual int SetPreferServerIDs(int count, const int* ids) = 0;   // slot 11
    virtual int SetExcludeServerIDs(int count, const int* ids) = 0;  // slot 12
    virtual int AddServers(const ServerHostList* list) = 0;          // slot 13
    // Slot 14: copies the 1640-byte record for every new connector; null is ignored.
    virtual void SetProxy(const ProxySettings* settings) = 0;
    virtual void EnableSpeedDetect(int enable) = 0;  // slot 15
    // Slot 16: builds the preferred-ID list, stores its address in *out (valid
    // until the next call) and returns its length.
    virtual int SelectPreferID(int** out) = 0;
    virtual void SetPacketFraming(int enable) = 0;  // slot 17
    // Slot 18: largest packet, width and offset of the length field.
    virtual void InitializeBuffer(int capacity, uint16_t lengthSize, int lengthOffset) = 0;
    virtual int RandomMix() = 0;               // slot 19
    virtual int Connect() = 0;                 // slot 20: non-zero when an attempt started
    virtual int Disconnect() = 0;              // slot 21: closes without an event
    virtual int TryConnectToNextServer() = 0;  // slot 22
    virtual int SendData(const char* data, int length) = 0;  // slot 23
    virtual int GetSocketHandle() = 0;                       // slot 24
    virtual void SetLengthAddend(int addend) = 0;            // slot 25
    virtual void SetAddendField(int size, int offset) = 0;   // slot 26
    virtual void KeepSocketOnClose() = 0;                    // slot 27
    // Slot 28: 0 without a current server, else 1 (host copied when it fits).
    virtual int GetCurrentServerHost(LPWSTR buffer, int capacity) = 0;
    virtual int GetCurrentServerPort() = 0;                          // slot 29
    virtual void GetConnectedHost(LPWSTR buffer, int capacity) = 0;  // slot 30
    virtual int* GetConnectedPort(int* port) = 0;                    // slot 31
    virtual int ReadLastSuccessServer(int* id, uint16_t* port) = 0;  // slot 32
    virtual int WriteLastSuccessServer(int id, uint16_t port) = 0;   // slot 33
    // Slot 34: text record of the servers tried; valid for the manager's life.
    virtual LPCWSTR GetConnectTrace() = 0;

protected:
    ~IConnectorManager() = default;
};

}  // namespace Qorva
