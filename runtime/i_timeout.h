// ITimeout (component 51): a one-shot timer that calls its sink once when the
// delay has passed, on the thread that armed it. ITimeoutEvent is the sink.
// Declarations only; the component lives in timers/.
#pragma once

#include "platform/types.h"
#include "qorva_component.h"
#include "runtime/event.h"

namespace Qorva {

class ITimeoutEvent : public IEvent {
public:
    // Slot 1: the delay has passed; dwParam is the value given to SetTimeout.
    virtual void OnTimeout(DWORD dwParam) = 0;

protected:
    ~ITimeoutEvent() = default;
};

class ITimeout : public IComponent {
public:
    // Slot 8: (re)arms the timer for dwMilliSeconds. pTimeoutEvent may be null
    // (nothing is called); creator, may be null, is recorded only. Always 0.
    virtual DWORD SetTimeout(DWORD dwMilliSeconds, ITimeoutEvent* pTimeoutEvent, DWORD dwParam,
                             IComponent* creator) = 0;
    // Slot 9: disarms the timer; no event follows.
    virtual void ClearTimeout() = 0;

protected:
    ~ITimeout() = default;
};

}  // namespace Qorva
