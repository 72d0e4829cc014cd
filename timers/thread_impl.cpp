/*
 * Passes the owner's control calls to an owned CThreadProcess and carries the worker's callbacks
 * the other way, to the sink. Start stores the sink before creating the worker, whose body runs
 * ThreadEntry, repeats ThreadLoop until it returns 0 or a stop is requested, then runs ThreadExit.
 * The sink is not owned and must outlive the worker's last call into it, even after a timed-out
 * Stop.
 */
#include "timers/thread_impl.h"

#include <new>

#include "platform/thread.h"
#include "timers/thread_process.h"

namespace Qorva {

CThreadImpl::CThreadImpl() : m_pThreadProcess(new CThreadProcess(this)) {}

CThreadImpl::~CThreadImpl() {
    ReleaseThreadProcess();
}

DWORD CThreadImpl::GetThreadID() {
    // Unguarded: the worker may ask too.
    return m_pThreadProcess ? m_pThreadProcess->GetThreadID() : 0;
}

int CThreadImpl::Resume() {
    _CallStackCounter guard(this);
    if (!m_pThreadProcess)
        return 0;
    // The call returns the previous suspend count, so 1 means only that it worked: with a count of
    // 2 the worker stays suspended.
    return ::ResumeThread(m_pThreadProcess->GetThreadHandle()) != static_cast<DWORD>(-1) ? 1 : 0;
}

int CThreadImpl::Suspend() {
    _CallStackCounter guard(this);
    if (!m_pThreadProcess)
        return 0;
    return ::SuspendThread(m_pThreadProcess->GetThreadHandle()) != static_cast<DWORD>(-1) ? 1 : 0;
}

int CThreadImpl::WaitStop(DWORD dwMilliSeconds) {
    // Unguarded: the worker calls it while the owner may be stopping it.
    return m_pThreadProcess ? m_pThreadProcess->WaitStop(dwMilliSeconds) : 0;
}

int CThreadImpl::Stop(DWORD dwMilliSeconds) {
    if (!m_pThreadProcess) {
        LogTrace(u"Work Thread not start ......\n");
        return 0;
    }
    LogTrace(u"Try Stop Thread:0x%X ...\n", m_pThreadProcess->GetThreadID());
    // Checked before the guard: the worker must not touch the call depth
    // the owner's thread uses.
    if (m_pThreadProcess->IsWorkerThread()) {
        LogTrace(u"*** ERROR  *** Termianl Thread By MySelf ****\n");
        return 0;
    }
    _CallStackCounter guard(this);
    // Also 1 after a timeout: the worker is then abandoned and its sink call may still be running.
    return m_pThreadProcess->StopThread(dwMilliSeconds);
}

int CThreadImpl::Start(IThreadEvent* sink, int bStartSuspended) {
    _CallStackCounter guard(this);
    if (!m_pThreadProcess)
        return 0;
    // A running worker keeps its sink.
    if (!m_pThreadProcess->HasThread())
        m_pSink = sink;
    // Refused while a thread handle is held, even if the loop ended by itself: Stop must give up
    // the handle first.
    if (!m_pThreadProcess->StartThread(bStartSuspended != 0)) {
        LogTrace(u"*** Thread Create Failed \n");
        return 0;
    }
    LogTrace(u"Thread:0x%X Create Successs...\n", m_pThreadProcess->GetThreadID());
    return 1;
}

int CThreadImpl::GetPriority() {
    _CallStackCounter guard(this);
    if (!m_pThreadProcess)
        return 0;
    return ::GetThreadPriority(m_pThreadProcess->GetThreadHandle());
}

int CThreadImpl::SetPriority(int nPriority) {
    _CallStackCounter guard(this);
    if (!m_pThreadProcess)
        return 1;
    return ::SetThreadPriority(m_pThreadProcess->GetThreadHandle(), nPriority);
}

void CThreadImpl::FinalRelease() {
    if (m_pThreadProcess && m_pThreadProcess->IsWorkerThread()) {
        LogTrace(u"*** ERROR  *** Release Thread By MySelf ****\n");
        // Gives up the thread handle, so the StopThread(INFINITE) that follows returns at once
        // instead of the worker waiting for its own end.
        m_pThreadProcess->DetachFromWorker();
    }
    ReleaseThreadProcess();
}

void CThreadImpl::ReleaseThreadProcess() {
    if (!m_pThreadProcess)
        return;
    // The worker ends first: until then it may still read m_pThreadProcess
    // (WaitStop, GetThreadID).
    m_pThreadProcess->StopThread(INFINITE);
    CThreadProcess* process = m_pThreadProcess;
    // A later call, as from the destructor after FinalRelease, finds null and does nothing.
    m_pThreadProcess = nullptr;
    delete process;
}

void CThreadImpl::ThreadEntry() {
    // Copied under the run lock; this object may be gone once the sink returns, so no member is
    // read after that.
    IThreadEvent* sink = m_pSink;
    if (!sink)
        return;
    CThreadProcess::CSinkCall call;
    try {
        sink->OnThreadEntry();
    } catch (...) {
    }
}

int CThreadImpl::ThreadLoop() {
    IThreadEvent* sink = m_pSink;
    if (!sink)
        return 0;
    CThreadProcess::CSinkCall call;
    try {
        return sink->OnThreadLoop();
    } catch (...) {
        // A throw counts as 0: the loop ends and ThreadExit still runs, unless the worker was
        // abandoned.
        return 0;
    }
}

void CThreadImpl::ThreadExit() {
    IThreadEvent* sink = m_pSink;
    if (!sink)
        return;
    CThreadProcess::CSinkCall call;
    try {
        sink->OnThreadExit();
    } catch (...) {
    }
}

}  // namespace Qorva
