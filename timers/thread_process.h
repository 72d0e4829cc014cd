// CThreadProcess: the operating-system thread behind CThreadImpl. It starts
// one worker at a time, whose body calls the owner's three thread callbacks
// (entry, loop steps while no stop is requested, exit), and stops it with the
// stop signal (a manual-reset event).
//
// A worker cannot be killed here (platform/thread.h). A stop that times out
// therefore abandons the worker instead: it is detached from its process and
// owner, runs on until its sink returns, and then ends without calling
// anything again (OnThreadExit included). What the worker shares with the
// process lives in a run record that the last of the two to finish frees.
//
// The worker holds the run record's lock while it uses the process or the
// owner, and leaves it only around sink calls (CSinkCall) and stop checks;
// detaching takes the lock, so a worker is never inside the owner's data
// when the owner goes. Start, Stop and the thread handle operations are for
// the owner's thread; WaitStop and IsWorkerThread may be called from both.
#pragma once
#include <atomic>
#include <memory>

#include "platform/types.h"

namespace Qorva {

class CThreadImpl;

class CThreadProcess {
public:
    explicit CThreadProcess(CThreadImpl* owner) noexcept : m_pOwner(owner) {}
    // Stops a still-running worker with an unlimited wait.
    virtual ~CThreadProcess();
    CThreadProcess(const CThreadProcess&) = delete;
    CThreadProcess& operator=(const CThreadProcess&) = delete;

    // Starts the worker at normal priority, left suspended when bSuspended.
    // 0 when a thread handle is already held (logged) or the thread or its
    // stop signal could not be made.
    int StartThread(bool bSuspended);
    // Resumes the worker fully, sets the stop signal and waits up to
    // dwMilliSeconds for it to end; a worker still running then is abandoned
    // (logged). 1 when the handle was given up; 0 without a thread handle.
    int StopThread(DWORD dwMilliSeconds);
    // From the worker itself, which cannot wait for its own end: sets the
    // stop signal and abandons the worker (it ends once the current sink
    // call returns). Nothing without a thread.
    void DetachFromWorker();
    // 1 when the time passed without a stop request; 0 on a stop request or
    // without a stop signal. On this process's worker it waits on that
    // worker's own signal, also after it was abandoned.
    int WaitStop(DWORD dwMilliSeconds);
    // True on a worker started by this process (also an abandoned one).
    bool IsWorkerThread() const noexcept;

    bool HasThread() const noexcept { return m_hThread != nullptr; }
    HANDLE GetThreadHandle() const noexcept { return m_hThread; }
    DWORD GetThreadID() const noexcept { return m_dwThreadID.load(std::memory_order_relaxed); }

    struct Run;

    // Around a sink call made by an owner's thread callback: the worker
    // leaves the run lock for the call and takes it back afterwards. After
    // the call the process and the owner may be gone; touch neither.
    class CSinkCall {
    public:
        CSinkCall() noexcept;
        ~CSinkCall();
        CSinkCall(const CSinkCall&) = delete;
        CSinkCall& operator=(const CSinkCall&) = delete;

    private:
        Run* m_pRun;
    };

protected:
    // The worker's body, entered with the run lock held; returns the exit
    // code (1). Returns at once, touching nothing, when the worker has been
    // abandoned.
    virtual unsigned ThreadBody(Run& run);

private:
    static unsigned WINAPI ThreadEntry(void* param);
    // Cuts the worker off from this process and the owner.
    void Abandon() noexcept;

    CThreadImpl* m_pOwner;
    std::atomic<DWORD> m_dwThreadID{0};
    HANDLE m_hThread = nullptr;
    std::shared_ptr<Run> m_run;  // the current worker's; none when no thread runs
};

}  // namespace Qorva
