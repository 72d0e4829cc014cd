// IHostLookUp (component 66): turns a host name into IPv4 addresses without
// blocking the caller. The query runs on a worker thread; the answer is
// raised to every IHostLookUpEvent sink on the thread that created the
// component (which must pump messages), within a five-second limit. Sinks
// register through IEventProducer:
//
//   static_cast<IEventProducer*>(lookup)->AddEventSink(
//       static_cast<IHostLookUpEvent*>(this), 0);
//
// Declarations only; the component lives in transport/.
#pragma once

#include "platform/types.h"
#include "qorva_component.h"
#include "runtime/event.h"

namespace Qorva {

// At most this many addresses are reported for one lookup.
constexpr int kHostLookUpMaxAddresses = 20;

class IHostLookUpEvent : public IEvent {
public:
    // Slot 1: the addresses (IPv4, network byte order, in resolver order);
    // the array is valid only during the call. count may be 0.
    virtual void OnHostLookupSuccess(const DWORD* addresses, int count) = 0;
    // Slot 2: the Windows Sockets code of the failed query, or 0 when the
    // five-second limit expired.
    virtual void OnHostLookupFail(int code) = 0;

protected:
    ~IHostLookUpEvent() = default;
};

class IHostLookUp : public IComponent, public IEventProducer {
public:
    // Slot 8: starts a lookup of a name or dotted address; a lookup still
    // running restarts the limit and delivers its own answer if it is in time.
    virtual void LookUp(LPCWSTR host) = 0;

protected:
    ~IHostLookUp() = default;
};

}  // namespace Qorva
