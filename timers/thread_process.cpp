#include "timers/thread_process.h"

#include <cstdint>
#include <new>

#include "platform/handle.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "runtime/log_help.h"
#include "timers/thread_impl.h"

namespace Qorva {

// What a worker shares with its process. `process` is cleared under `lock`
// when the worker is abandoned; the stop signal stays valid until both the
// process and the worker have let go of the record.
struct CThreadProcess::Run {
    Run() { InitializeCriticalSection(&lock); }
    ~Run() {
        if (stopEvent)
            CloseHandle(stopEvent);
        DeleteCriticalSection(&lock);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    CRITICAL_SECTION lock;
    CThreadProcess* process = nullptr;
    const CThreadProcess* origin = nullptr;  // identity only, never used after abandoning
    HANDLE stopEvent = nullptr;
};

namespace {

using Log = TLogHelp<CThreadProcess>;

// The run record of the calling worker, null on other threads.
thread_local CThreadProcess::Run* t_run = nullptr;

unsigned HandleValue(HANDLE handle) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace

CThreadProcess::CSinkCall::CSinkCall() noexcept : m_pRun(t_run) {
    if (m_pRun)
        LeaveCriticalSection(&m_pRun->lock);
}

CThreadProcess::CSinkCall::~CSinkCall() {
    if (m_pRun)
        EnterCriticalSection(&m_pRun->lock);
}

CThreadProcess::~CThreadProcess() {
    if (m_hThread)
        StopThread(INFINITE);
}

int CThreadProcess::StartThread(bool bSuspended) {
    if (m_hThread) {
        Log::LogTrace(u"The Thread Start Already.....\n");
        return 0;
    }
    std::shared_ptr<Run> run;
    std::shared_ptr<Run>* param = nullptr;
    try {
        run = std::make_shared<Run>();
        param = new std::shared_ptr<Run>(run);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    run->process = this;
    run->origin = this;
    // Made before the worker can look at it, so a Stop right after Start is
    // never lost.
    run->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    unsigned threadID = 0;
    HANDLE thread = nullptr;
    if (run->stopEvent) {
        thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CThreadProcess::ThreadEntry,
                                                         param, CREATE_SUSPENDED, &threadID));
    }
    if (!thread) {
        delete param;
        return 0;
    }
    m_hThread = thread;
    m_dwThreadID.store(threadID, std::memory_order_relaxed);
    m_run = std::move(run);
    SetThreadPriority(m_hThread, THREAD_PRIORITY_NORMAL);
    // Kept suspended rather than resumed and suspended again: the worker
    // then does nothing before Resume.
    if (!bSuspended)
        ResumeThread(m_hThread);
    return 1;
}

int CThreadProcess::StopThread(DWORD dwMilliSeconds) {
    if (!m_hThread)
        return 0;
    // Signalled first, so a suspended worker sees the request as soon as it
    // runs; then every suspension is undone, as a parked worker sees nothing.
    SetEvent(m_run->stopEvent);
    for (;;) {
        DWORD previous = ResumeThread(m_hThread);
        if (previous == static_cast<DWORD>(-1) || previous <= 1)
            break;
    }
    if (WaitForSingleObject(m_hThread, dwMilliSeconds) == WAIT_TIMEOUT) {
        Log::LogTrace(u"ERROR: TIME OUT, TerminateThread 0x%X ...\n", HandleValue(m_hThread));
        Abandon();
    }
    CloseHandle(m_hThread);
    m_hThread = nullptr;
    m_run.reset();
    return 1;
}

void CThreadProcess::DetachFromWorker() {
    if (!m_hThread)
        return;
    SetEvent(m_run->stopEvent);
    Abandon();
    CloseHandle(m_hThread);
    m_hThread = nullptr;
    m_run.reset();
}

void CThreadProcess::Abandon() noexcept {
    CCriticalSectionLock guard(&m_run->lock);
    m_run->process = nullptr;
}

int CThreadProcess::WaitStop(DWORD dwMilliSeconds) {
    HANDLE stopEvent = nullptr;
    std::shared_ptr<Run> keep;
    if (t_run && t_run->origin == this) {
        stopEvent = t_run->stopEvent;  // the worker's own record outlives this call
    } else {
        keep = m_run;
        if (keep)
            stopEvent = keep->stopEvent;
    }
    if (!stopEvent)
        return 0;
    return WaitForSingleObject(stopEvent, dwMilliSeconds) == WAIT_TIMEOUT ? 1 : 0;
}

bool CThreadProcess::IsWorkerThread() const noexcept {
    return t_run && t_run->origin == this;
}

unsigned WINAPI CThreadProcess::ThreadEntry(void* param) {
    std::shared_ptr<Run> run = std::move(*static_cast<std::shared_ptr<Run>*>(param));
    delete static_cast<std::shared_ptr<Run>*>(param);
    t_run = run.get();
    unsigned exitCode = 1;
    EnterCriticalSection(&run->lock);
    if (run->process)
        exitCode = run->process->ThreadBody(*run);
    LeaveCriticalSection(&run->lock);
    t_run = nullptr;
    return exitCode;
}

unsigned CThreadProcess::ThreadBody(Run& run) {
    // After each callback the worker may have been abandoned, and `this` and
    // the owner with it: only `run` is looked at then.
    CThreadImpl* owner = m_pOwner;
    const DWORD threadID = GetCurrentThreadId();
    Log::LogTrace(u"Thread 0x%X Entry....\n", threadID);
    owner->ThreadEntry();
    if (!run.process)
        return 1;
    for (;;) {
        // Checked outside the lock: a suspended worker parks here.
        LeaveCriticalSection(&run.lock);
        QvSafePoint();
        const bool stopRequested = WaitForSingleObject(run.stopEvent, 0) == WAIT_OBJECT_0;
        EnterCriticalSection(&run.lock);
        if (!run.process)
            return 1;
        if (stopRequested)
            break;
        const int runAgain = owner->ThreadLoop();
        if (!run.process)
            return 1;
        if (!runAgain)
            break;
    }
    Log::LogTrace(u"Thread 0x%X Exit ...\n", threadID);
    owner->ThreadExit();
    return 1;
}

}  // namespace Qorva
