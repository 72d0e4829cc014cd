// IInterval (component 50): a periodic timer that calls its sink every period
// until it is cleared, on the thread that armed it. IIntervalEvent is the sink.
// Declarations only; the component lives in timers/.
#pragma once

#include "platform/types.h"
#include "qorva_component.h"
#include "runtime/event.h"

namespace Qorva {

class IIntervalEvent : public IEvent {
public:
    // Slot 1: one period has passed; dwParam is the value given to SetInterval.
    // The sink may call ClearInterval or SetInterval from inside the call.
    virtual void OnInterval(DWORD dwParam) = 0;

protected:
    ~IIntervalEvent() = default;
};

class IInterval : public IComponent {
public:
    // Slot 8: (re)arms the timer with a period of dwMilliSeconds. A null
    // pIntervalEvent only clears. reserved (callers pass 0) is stored, not
    // used; creator, may be null, is recorded only. Always 0.
    virtual DWORD SetInterval(DWORD dwMilliSeconds, IIntervalEvent* pIntervalEvent, DWORD dwParam,
                              DWORD reserved, IComponent* creator) = 0;
    // Slot 9: disarms the timer; no event follows.
    virtual void ClearInterval() = 0;

protected:
    ~IInterval() = default;
};

}  // namespace Qorva
