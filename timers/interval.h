// CInterval (component 50): a periodic timer. Each arming takes a new number
// from a process-wide counter of its own (the first arming in the process is
// 1, independently of CTimeout) and uses it as its timer number, so a tick of
// an earlier arming can never reach the sink of a later one. While armed it
// calls its sink every period; the sink may clear, re-arm or release it.
#pragma once
#include "platform/types.h"
#include "runtime/component.h"
#include "runtime/i_interval.h"
#include "timers/timerable.h"

namespace Qorva {

class CInterval : public TComponentImpl<IInterval, CInterval, IntervalComponentID, 1, 0>,
                  public TTimerable<CInterval> {
public:
    DWORD SetInterval(DWORD dwMilliSeconds, IIntervalEvent* pIntervalEvent, DWORD dwParam,
                      DWORD reserved, IComponent* creator) override;
    void ClearInterval() override;

    // The timer's tick: ignored unless dwTimerID is the current arming.
    void OnTimer(DWORD dwTimerID, DWORD dwTickTime);

    // The current arming number; kNotArmed when disarmed.
    DWORD GetArmingNumber() const { return m_dwTimerID; }
    DWORD GetPeriod() const { return dwMilliSeconds; }
    DWORD GetCreatorObjectID() const { return dwCreatorObjectID; }

    static constexpr DWORD kNotArmed = 0xFFFFFFFFu;

protected:
    // A released timer never fires.
    void FinalRelease() override;

private:
    DWORD dwParam = 0;
    DWORD dwMilliSeconds = 0;
    DWORD m_dwTimerID = kNotArmed;
    IIntervalEvent* pIntervalEvent = nullptr;
    DWORD dwReserved = 0;  // fourth argument of SetInterval, kept as given
    DWORD dwCreatorObjectID = 0;
};

}  // namespace Qorva
