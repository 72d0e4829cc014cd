// IRUDPConnect (component 0x2000021): the reliable-UDP connect component the
// connector manager asks for through the factory. This library registers no
// such component; one registered by someone else takes part in the
// manager's failover (one reliable-UDP attempt after each failed TCP
// attempt) and reports to IRUDPConnectEvent sinks on the manager's thread.
// Declarations only.
#pragma once

#include "platform/types.h"
#include "qorva_component.h"
#include "runtime/event.h"

namespace Qorva {

class IRUDPConnectEvent : public IEvent {
public:
    virtual void OnConnectSuccess() = 0;                        // slot 1
    virtual void OnConnectFail(int code) = 0;                   // slot 2
    virtual void OnReceived(const char* data, int length) = 0;  // slot 3: valid during the call
    virtual void OnClosed(int reason) = 0;                      // slot 4

protected:
    ~IRUDPConnectEvent() = default;
};

class IRUDPConnect : public IComponent, public IEventProducer {
public:
    // Slot 8: prepares the component with its attempt time-out; non-zero
    // when it is ready.
    virtual int Initialize(int timeoutMs) = 0;
    // Slot 9: starts an attempt to "udp://host:port"; non-zero when one of
    // the events will follow.
    virtual int Connect(LPCWSTR address) = 0;
    // Slot 10: sends a block; the meaning of value is the component's.
    virtual int Send(int value, const char* data, int length) = 0;

protected:
    ~IRUDPConnect() = default;
};

}  // namespace Qorva
