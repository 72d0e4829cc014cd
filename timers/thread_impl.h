// CThreadImpl (component 132): runs a caller's IThreadEvent loop on a worker
// thread of its own (see runtime/i_thread_object.h), through the owned
// CThreadProcess. The sink's callbacks run on the worker; everything else is
// called from the owner's thread, except WaitStop, GetThreadID and the
// refused Stop, which the worker may call from inside its sink.
//
// Releasing the component from its own worker is logged; the worker is then
// detached (its stop signal set) and ends on its own once the sink returns.
#pragma once
#include "platform/types.h"
#include "runtime/component.h"
#include "runtime/i_thread_object.h"
#include "runtime/log_help.h"

namespace Qorva {

class CThreadProcess;

class CThreadImpl : public TComponentImpl<IThreadObject, CThreadImpl, ThreadComponentID, 1, 0>,
                    public TLogHelp<IThreadObject> {
public:
    CThreadImpl();
    ~CThreadImpl() override;

    DWORD GetThreadID() override;
    int Resume() override;
    int Suspend() override;
    int WaitStop(DWORD dwMilliSeconds) override;
    int Stop(DWORD dwMilliSeconds) override;
    int Start(IThreadEvent* sink, int bStartSuspended) override;
    int GetPriority() override;
    int SetPriority(int nPriority) override;

protected:
    void FinalRelease() override;

    // The worker's callbacks, called by CThreadProcess with the run lock
    // held; each leaves the lock around its sink call. A sink that throws
    // ends the loop (no exception leaves the worker's body).
    friend class CThreadProcess;
    virtual void ThreadEntry();
    virtual int ThreadLoop();
    virtual void ThreadExit();

private:
    void ReleaseThreadProcess();

    CThreadProcess* m_pThreadProcess = nullptr;
    IThreadEvent* m_pSink = nullptr;
};

}  // namespace Qorva
