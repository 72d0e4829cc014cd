// IThreadObject (component 132): runs a caller's loop on a worker thread of
// its own. The worker calls the IThreadEvent sink once on entry, then
// OnThreadLoop as long as it returns non-zero and no stop was requested, then
// once on exit; all three run on the worker. Start, Stop, Suspend, Resume and
// the priority operations are called from the owner's thread.
// Declarations only; the component lives in timers/.
#pragma once

#include "platform/types.h"
#include "qorva_component.h"
#include "runtime/event.h"

namespace Qorva {

class IThreadEvent : public IEvent {
public:
    virtual void OnThreadEntry() = 0;  // slot 1
    // Slot 2: non-zero to run again, 0 to end the thread.
    virtual int OnThreadLoop() = 0;
    virtual void OnThreadExit() = 0;  // slot 3

protected:
    ~IThreadEvent() = default;
};

class IThreadObject : public IComponent {
public:
    // Slot 8: the worker's thread id; 0 without a thread process.
    virtual DWORD GetThreadID() = 0;
    // Slot 9: 1 when the thread was resumed, else 0.
    virtual int Resume() = 0;
    // Slot 10: 1 when the thread was suspended, else 0. Suspension is
    // cooperative: the worker parks at its next safe point (a wait, a sleep).
    virtual int Suspend() = 0;
    // Slot 11: waits up to dwMilliSeconds for a stop request; 1 when the time
    // passed without one, 0 when a stop was requested (or no thread runs).
    virtual int WaitStop(DWORD dwMilliSeconds) = 0;
    // Slot 12: asks the loop to stop and waits up to dwMilliSeconds (INFINITE
    // allowed) for the thread to end. 1 stopped, 0 refused (no thread, or
    // called on the worker itself). A loop that does not end in time is
    // abandoned: it never calls the sink or the component again.
    virtual int Stop(DWORD dwMilliSeconds) = 0;
    // Slot 13: starts the worker with `sink` (may be null); with
    // bStartSuspended non-zero it is suspended at once. 1 started, 0 failed
    // (a thread already runs, or it could not be made).
    virtual int Start(IThreadEvent* sink, int bStartSuspended) = 0;
    // Slot 14: the thread's priority; 0 without a thread process.
    virtual int GetPriority() = 0;
    // Slot 15: sets the thread's priority (THREAD_PRIORITY_*); the result of
    // SetThreadPriority, 1 without a thread process.
    virtual int SetPriority(int nPriority) = 0;

protected:
    ~IThreadObject() = default;
};

}  // namespace Qorva
