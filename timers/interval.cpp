#include "timers/interval.h"

#include <atomic>

namespace Qorva {
namespace {

// Arming numbers of all CInterval objects, independent of CTimeout's. Atomic
// only so that timers owned by different threads never share a number.
std::atomic<DWORD> g_dwLastIntervalArming{0};

DWORD NextIntervalArming() {
    DWORD number = g_dwLastIntervalArming.fetch_add(1, std::memory_order_relaxed) + 1;
    if (number == CInterval::kNotArmed)  // after a wrap: -1 means disarmed
        number = g_dwLastIntervalArming.fetch_add(1, std::memory_order_relaxed) + 1;
    return number;
}

}  // namespace

DWORD CInterval::SetInterval(DWORD dwMilliSeconds, IIntervalEvent* pIntervalEvent, DWORD dwParam,
                             DWORD reserved, IComponent* creator) {
    _CallStackCounter guard(this);
    dwCreatorObjectID = creator ? static_cast<DWORD>(creator->GetComponentID()) : 0;
    ClearInterval();
    if (!pIntervalEvent)
        return 0;
    this->pIntervalEvent = pIntervalEvent;
    this->dwParam = dwParam;
    this->dwMilliSeconds = dwMilliSeconds;
    dwReserved = reserved;
    m_dwTimerID = NextIntervalArming();
    StartTimer(m_dwTimerID, dwMilliSeconds, &CInterval::OnTimer);
    return 0;
}

void CInterval::ClearInterval() {
    _CallStackCounter guard(this);
    if (m_dwTimerID == kNotArmed)
        return;
    StopTimer(m_dwTimerID);
    dwParam = 0;
    m_dwTimerID = kNotArmed;
    pIntervalEvent = nullptr;
}

void CInterval::OnTimer(DWORD dwTimerID, DWORD) {
    _CallStackCounter guard(this);
    if (dwTimerID != m_dwTimerID || !pIntervalEvent)
        return;  // a tick of an earlier arming
    pIntervalEvent->OnInterval(dwParam);
}

void CInterval::FinalRelease() {
    ClearInterval();
}

}  // namespace Qorva
