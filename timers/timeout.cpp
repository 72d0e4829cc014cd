#include "timers/timeout.h"

#include <atomic>

namespace Qorva {
namespace {

// Arming numbers of all CTimeout objects. Atomic only so that timers owned by
// different threads never share a number; each timer stays on its thread.
std::atomic<DWORD> g_dwLastTimeoutArming{0};

DWORD NextTimeoutArming() {
    DWORD number = g_dwLastTimeoutArming.fetch_add(1, std::memory_order_relaxed) + 1;
    if (number == CTimeout::kNotArmed)  // after a wrap: -1 means disarmed
        number = g_dwLastTimeoutArming.fetch_add(1, std::memory_order_relaxed) + 1;
    return number;
}

}  // namespace

DWORD CTimeout::SetTimeout(DWORD dwMilliSeconds, ITimeoutEvent* pTimeoutEvent, DWORD dwParam,
                           IComponent* creator) {
    _CallStackCounter guard(this);
    dwCreatorObjectID = creator ? static_cast<DWORD>(creator->GetComponentID()) : 0;
    ClearTimeout();
    if (!pTimeoutEvent)
        return 0;
    this->pTimeoutEvent = pTimeoutEvent;
    this->dwParam = dwParam;
    m_dwTimerID = NextTimeoutArming();
    StartTimer(m_dwTimerID, dwMilliSeconds, &CTimeout::OnTimer);
    return 0;
}

void CTimeout::ClearTimeout() {
    _CallStackCounter guard(this);
    if (m_dwTimerID == kNotArmed)
        return;
    // An arming number is never used again: its entry goes, so the table
    // holds at most the current arming however often the timer is armed.
    ForgetTimer(m_dwTimerID);
    dwParam = 0;
    m_dwTimerID = kNotArmed;
    pTimeoutEvent = nullptr;
}

void CTimeout::OnTimer(DWORD dwTimerID, DWORD) {
    _CallStackCounter guard(this);
    if (dwTimerID != m_dwTimerID || !pTimeoutEvent)
        return;  // a tick of an earlier arming
    ITimeoutEvent* sink = pTimeoutEvent;
    const DWORD param = dwParam;
    ClearTimeout();  // disarmed before the sink runs: it may arm again
    sink->OnTimeout(param);
}

void CTimeout::FinalRelease() {
    ClearTimeout();
}

}  // namespace Qorva
