// CTimeout (component 51): a one-shot timer. Each arming takes a new number
// from a process-wide counter (the first arming in the process is 1) and
// uses it as its timer number, so a tick of an earlier arming can never reach
// the sink of a later one. The timer is disarmed before its sink runs; the
// sink may arm it again or release it.
#pragma once
#include "platform/types.h"
#include "runtime/component.h"
#include "runtime/i_timeout.h"
#include "timers/timerable.h"

namespace Qorva {

class CTimeout : public TComponentImpl<ITimeout, CTimeout, TimeoutComponentID, 1, 0>,
                 public TTimerable<CTimeout> {
public:
    DWORD SetTimeout(DWORD dwMilliSeconds, ITimeoutEvent* pTimeoutEvent, DWORD dwParam,
                     IComponent* creator) override;
    void ClearTimeout() override;

    // The timer's tick: ignored unless dwTimerID is the current arming.
    void OnTimer(DWORD dwTimerID, DWORD dwTickTime);

    // The current arming number; kNotArmed when disarmed.
    DWORD GetArmingNumber() const { return m_dwTimerID; }
    DWORD GetCreatorObjectID() const { return dwCreatorObjectID; }

    static constexpr DWORD kNotArmed = 0xFFFFFFFFu;

protected:
    // A released timer never fires.
    void FinalRelease() override;

private:
    DWORD dwParam = 0;
    DWORD m_dwTimerID = kNotArmed;
    ITimeoutEvent* pTimeoutEvent = nullptr;
    DWORD dwCreatorObjectID = 0;
};

}  // namespace Qorva
