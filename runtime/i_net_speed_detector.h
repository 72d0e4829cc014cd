// INetSpeedDetector (component 39): probes candidate servers with a 16-byte
// UDP datagram and ranks them by reply time and the weight a server may send
// back. Probes go out and answers are read on a worker thread; every accepted
// answer reaches the sink on the owner's thread (the one that called
// Initialize), as does OnDetectTimeout once the given time-out has passed.
// One sink per detector, handed to Initialize (not an event producer).
//
// Use: Initialize(sink) -> Detect(list, ms) -> replies -> GetSortedIPArray
// any number of times -> Finalize. A second Detect is refused until Finalize.
// Declarations only; the component lives in connection/.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "qorva_component.h"
#include "runtime/event.h"
#include "runtime/i_connector_manager.h"  // ServerHostEntry, ServerHostList

namespace Qorva {

// Dotted IPv4 text of one candidate, NUL-terminated.
constexpr int kDetectAddressChars = 16;

// The short request of DetectAddresses: a 32-bit count, then the addresses.
// Each is probed on port 8000. At most kServerHostListMax are taken.
struct DetectAddressList {
    uint32_t dwCount;
    WCHAR szAddress[kServerHostListMax][kDetectAddressChars];
};

// One candidate of the sorted result.
struct SortedIPEntry {
    WCHAR szAddress[kDetectAddressChars];  // empty when the request's text did not fit
    uint32_t dwReserved;                   // left untouched by the detector
    uint32_t dwReplyTime;                  // ms; 5000 when the server never answered
    uint32_t dwWeight;                     // the server's weight; 100 when it never answered
};
static_assert(sizeof(SortedIPEntry) == 44, "SortedIPEntry layout");

// The result of GetSortedIPArray: a 32-bit count, then the candidates in
// ascending order of reply time x weight. Room for more candidates than a
// detection can hold.
constexpr int kSortedIPArrayMax = 128;
struct SortedIPArray {
    uint32_t dwCount;
    SortedIPEntry entries[kSortedIPArrayMax];
};

class INetSpeedDetectorEvent : public IEvent {
public:
    // Slot 1: a candidate answered. address is valid only during the call.
    virtual void OnDetectReply(LPCWSTR address, uint16_t port, uint16_t replyMs) = 0;
    // Slot 2: the time-out given to Detect has passed.
    virtual void OnDetectTimeout() = 0;

protected:
    ~INetSpeedDetectorEvent() = default;
};

class INetSpeedDetector : public IComponent {
public:
    // Slot 8: stores the sink and makes the window and the socket; 1 when the
    // detector is ready, 0 when a sink is already set or nothing was made.
    virtual int Initialize(INetSpeedDetectorEvent* sink) = 0;
    // Slot 9: closes the socket and the window and forgets the sink and the
    // candidates; 1 when the detector was initialised.
    virtual int Finalize() = 0;
    // Slot 10: Detect for dotted addresses on port 8000.
    virtual int DetectAddresses(const DetectAddressList* request, int timeoutMs) = 0;
    // Slot 11: probes every listed server (at most kServerHostListMax; hosts
    // must be dotted IPv4, names are not resolved); OnDetectTimeout follows
    // after timeoutMs when it is positive. 1 when probing started.
    virtual int Detect(const ServerHostList* list, int timeoutMs) = 0;
    // Slot 12: the candidates sorted so far (at most kSortedIPArrayMax); 1 on
    // success, 0 without a result buffer or outside a detection.
    virtual int GetSortedIPArray(SortedIPArray* result) = 0;

protected:
    ~INetSpeedDetector() = default;
};

}  // namespace Qorva
