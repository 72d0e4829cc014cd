// TTimerHelper: a mix-in that gives an owner one managed one-shot timeout and
// one managed periodic interval, each routed to a member function of the
// owner that takes the caller's dwParam:
//
//   class CConnector : public TComponentImpl<...>, public TTimerHelper<CConnector> {
//       void OnConnectTimeout(DWORD dwParam);
//   };
//   StartTimeout(5000, 0, &CConnector::OnConnectTimeout);  // 1 when armed
//   StopTimeout();
//
// Every StartTimeout/StartInterval arms a new CTimeout (51) / CInterval (50)
// component; the one it replaces is cleared and kept, since it may still be
// on the call stack (the owner often re-arms from inside its callback). The
// helper releases the current and all replaced components when it is
// destroyed, and nowhere else. Like the components, it is used from the
// thread that owns the owner. An owner component that may be released while a
// timer runs calls StopTimeout/StopInterval in its FinalRelease: the helper
// itself goes only with the object.
#pragma once
#include <vector>

#include "platform/types.h"
#include "qorva_component.h"
#include "runtime/component.h"
#include "runtime/event.h"
#include "runtime/i_interval.h"
#include "runtime/i_timeout.h"

namespace Qorva {

template <class Owner>
class TTimerHelper : public IEventImpl<ITimeoutEvent, 1>, public IEventImpl<IIntervalEvent, 1> {
public:
    using Callback = void (Owner::*)(DWORD dwParam);

    // Arms a new one-shot timeout calling `callback` (may be null: nothing is
    // called) once after dwMilliSeconds. The previous timeout is cleared
    // first. 1 when armed; 0 when no CTimeout could be made, which leaves the
    // owner without a timeout.
    int StartTimeout(DWORD dwMilliSeconds, DWORD dwParam, Callback callback) {
        if (m_pTimeout) {
            m_pTimeout->ClearTimeout();
            Retire(m_pTimeout);
            m_pTimeout = nullptr;
        }
        m_timeoutCallback = callback;
        ITimeout* timeout = nullptr;
        if (!TQorva<Owner>::NewComponent(&timeout, TimeoutComponentID))
            return 0;
        m_pTimeout = timeout;
        m_pTimeout->SetTimeout(dwMilliSeconds, static_cast<ITimeoutEvent*>(this), dwParam, nullptr);
        return 1;
    }

    // Clears the current timeout, if any; the component stays current.
    void StopTimeout() {
        if (m_pTimeout)
            m_pTimeout->ClearTimeout();
    }

    // As StartTimeout, with a new interval that calls `callback` every
    // dwMilliSeconds until StopInterval or the next StartInterval.
    int StartInterval(DWORD dwMilliSeconds, DWORD dwParam, Callback callback) {
        if (m_pInterval) {
            m_pInterval->ClearInterval();
            Retire(m_pInterval);
            m_pInterval = nullptr;
        }
        m_intervalCallback = callback;
        IInterval* interval = nullptr;
        if (!TQorva<Owner>::NewComponent(&interval, IntervalComponentID))
            return 0;
        m_pInterval = interval;
        m_pInterval->SetInterval(dwMilliSeconds, static_cast<IIntervalEvent*>(this), dwParam, 0,
                                 nullptr);
        return 1;
    }

    // Clears the current interval, if any; the component stays current.
    void StopInterval() {
        if (m_pInterval)
            m_pInterval->ClearInterval();
    }

    // The sink operations, called by the timer components.
    void OnTimeout(DWORD dwParam) override {
        if (m_timeoutCallback)
            (static_cast<Owner*>(this)->*m_timeoutCallback)(dwParam);
    }
    void OnInterval(DWORD dwParam) override {
        if (m_intervalCallback)
            (static_cast<Owner*>(this)->*m_intervalCallback)(dwParam);
    }

protected:
    TTimerHelper() = default;
    // Releases the current timeout, the current interval, then every retired
    // component in the order it was retired.
    ~TTimerHelper() {
        ReleaseOne(m_pTimeout);
        m_pTimeout = nullptr;
        ReleaseOne(m_pInterval);
        m_pInterval = nullptr;
        for (IComponent* component : m_listRetired) ReleaseOne(component);
        m_listRetired.clear();
    }
    TTimerHelper(const TTimerHelper&) = delete;
    TTimerHelper& operator=(const TTimerHelper&) = delete;

private:
    static void ReleaseOne(IComponent* component) {
        if (component)
            component->Release(0);
    }

    // Keeps a replaced component alive until the helper ends. Should the list
    // not grow, the component is released now instead: it is already cleared,
    // and the call guard keeps it alive while it is on the call stack.
    void Retire(IComponent* component) {
        try {
            m_listRetired.push_back(component);
        } catch (...) {
            component->Release(0);
        }
    }

    ITimeout* m_pTimeout = nullptr;
    IInterval* m_pInterval = nullptr;
    Callback m_timeoutCallback = nullptr;
    Callback m_intervalCallback = nullptr;
    std::vector<IComponent*> m_listRetired;
};

}  // namespace Qorva
