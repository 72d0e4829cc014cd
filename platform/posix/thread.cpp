/*
 * Runs threads on pthreads behind Windows-style handles. StartThread creates a CQvThread, enters
 * it in the handle table and starts ThreadMain, which runs the body, stores the exit code and
 * signals the handle. Suspension is cooperative: SuspendThread and ResumeThread only change a
 * count, and a thread stops when it reaches QvSafePoint with that count above zero. The
 * thread-local t_self links the running thread to its object, so threads started elsewhere pass
 * safe points without stopping.
 */
#include "platform/thread.h"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "platform/last_error.h"
#include "platform/posix/queue_internal.h"
#include "platform/posix/sync_internal.h"

namespace {

constexpr DWORD kMaxSuspendCount = 127;  // as on Windows

// Small unique ids, never 0, handed out on first need (at creation for our
// threads, at the first GetCurrentThreadId for any other thread).
std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

DWORD NewThreadId() {
    DWORD id;
    // The counter wraps from 4294967295 to 0, and 0 marks a thread without an id, so that value is
    // skipped.
    do {
        id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    } while (id == 0);
    return id;
}

// A thread made by CreateThread/_beginthreadex. Its handle is signalled
// when the body has returned. The running thread holds its own reference,
// so closing the handle neither blocks nor frees what the thread uses.
class CQvThread : public CQvWaitable {
public:
    // Manual reset, so every wait on an ended thread succeeds, not just the first. A suspended
    // start is simply a suspend count of 1.
    CQvThread(DWORD id, bool suspended)
        : CQvWaitable(QvHandleKind::Thread, true, false), m_id(id), m_suspend(suspended ? 1 : 0) {}

    const DWORD m_id;
    // Only stored and handed back by GetThreadPriority; the scheduling of the pthread does not
    // change.
    std::atomic<int> m_priority{THREAD_PRIORITY_NORMAL};
    std::atomic<DWORD> m_exitCode{STILL_ACTIVE};
    std::atomic<bool> m_ended{false};

    std::mutex m_suspendLock;
    std::condition_variable m_resumed;
    DWORD m_suspend;  // guarded by m_suspendLock

    // StartThread's callers set one of the two entry points and leave the other null; ThreadMain
    // picks the one that is set.
    DWORD (*m_start)(void*) = nullptr;
    unsigned (*m_startCrt)(void*) = nullptr;
    void* m_param = nullptr;
};

thread_local CQvThread* t_self = nullptr;  // null for threads not made here

void* ThreadMain(void* arg) {
    // Take over the reference the creator passed in.
    std::shared_ptr<CQvThread> self(*static_cast<std::shared_ptr<CQvThread>*>(arg));
    // Frees only the heap cell that carried the reference; self now keeps the object alive until
    // this function ends, which also keeps the raw t_self valid.
    delete static_cast<std::shared_ptr<CQvThread>*>(arg);
    t_threadId = self->m_id;
    // Has to be set before the safe point, which returns at once when t_self is null and would let
    // a thread created suspended run.
    t_self = self.get();
    QvSafePoint();  // CREATE_SUSPENDED: wait here until resumed
    DWORD code = 0;
    try {
        code = self->m_start ? self->m_start(self->m_param)
                             : static_cast<DWORD>(self->m_startCrt(self->m_param));
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind
    } catch (...) {
        // No exception leaves a thread body into the host.
        code = static_cast<DWORD>(-1);
    }
    // Windows and queued messages go before the handle is signalled, so a
    // waiter sees the thread's windows gone.
    QvMessageThreadEnd();
    // The exit code is stored before the handle is signalled, so a thread that waits and then
    // calls GetExitCodeThread reads the final value.
    self->m_exitCode.store(code, std::memory_order_release);
    self->m_ended.store(true, std::memory_order_release);
    t_self = nullptr;
    self->Signal();
    return nullptr;
}

HANDLE StartThread(size_t stackSize, DWORD (*start)(void*), unsigned (*startCrt)(void*),
                   void* param, DWORD flags, DWORD* threadId) {
    if (!start && !startCrt) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<CQvThread> thread;
    std::shared_ptr<CQvThread>* passed = nullptr;
    try {
        thread = std::make_shared<CQvThread>(NewThreadId(), (flags & CREATE_SUSPENDED) != 0);
        // A second reference on the heap, because the new thread may start after this function has
        // returned and its locals are gone.
        passed = new std::shared_ptr<CQvThread>(thread);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    thread->m_start = start;
    thread->m_startCrt = startCrt;
    thread->m_param = param;

    // The handle is made before the thread, so a full table can be reported without having to stop
    // a running thread.
    HANDLE handle = QvHandleInsert(thread);
    if (!handle) {
        delete passed;
        return nullptr;  // last error set by the table
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins these threads; their end is observed through the handle, and a detached thread
    // frees its own resources.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        // pthread_attr_setstacksize rejects sizes below this minimum, so small requests are raised
        // to it. A stackSize of 0 keeps the default.
        size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
        size_t size = stackSize < minimum ? minimum : stackSize;
        pthread_attr_setstacksize(&attr, size);
    }
    pthread_t native;
    int rc = pthread_create(&native, &attr, ThreadMain, passed);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // ThreadMain never ran, so the carried reference still belongs to this function. The last
        // error is set after CloseHandle so that the close cannot replace it, and comes from rc
        // because pthread_create does not report through errno.
        delete passed;
        CloseHandle(handle);
        SetLastError(QvErrorFromErrno(rc));
        return nullptr;
    }
    // The new thread may already be running here, so its body must not rely on *threadId having
    // been written.
    if (threadId)
        *threadId = thread->m_id;
    return handle;
}

std::shared_ptr<CQvThread> LookupThread(HANDLE handle) {
    return QvHandleGet<CQvThread>(handle, QvHandleKind::Thread);
}

bool ValidPriority(int priority) {
    return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
           priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
}

}  // namespace

HANDLE CreateThread(void* /*securityAttributes*/, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* param, DWORD flags, DWORD* threadId) {
    return StartThread(stackSize, start, nullptr, param, flags, threadId);
}

uintptr_t _beginthreadex(void* /*security*/, unsigned stackSize, unsigned (*start)(void*),
                         void* param, unsigned flags, unsigned* threadId) {
    // Taken through a local because the caller's pointer has another type; *threadId is left alone
    // on failure, when the result is 0.
    DWORD id = 0;
    HANDLE handle = StartThread(stackSize, nullptr, start, param, flags, &id);
    if (handle && threadId)
        *threadId = id;
    return reinterpret_cast<uintptr_t>(handle);
}

DWORD GetCurrentThreadId() {
    if (t_threadId == 0)
        t_threadId = NewThreadId();
    return t_threadId;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

// Gives STILL_ACTIVE until the body has ended. A body may return that same value, so waiting on
// the handle is the sure test for the end.
BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto thread = LookupThread(handle);
    if (!thread)
        return FALSE;
    *exitCode = thread->m_exitCode.load(std::memory_order_acquire);
    return TRUE;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
    auto thread = LookupThread(handle);
    if (!thread)
        return FALSE;
    if (!ValidPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    thread->m_priority.store(priority, std::memory_order_relaxed);
    return TRUE;
}

int GetThreadPriority(HANDLE handle) {
    auto thread = LookupThread(handle);
    if (!thread)
        return THREAD_PRIORITY_ERROR_RETURN;
    return thread->m_priority.load(std::memory_order_relaxed);
}

DWORD SuspendThread(HANDLE handle) {
    auto thread = LookupThread(handle);
    if (!thread)
        return static_cast<DWORD>(-1);
    DWORD previous;
    {
        // The lock is dropped before the QvSafePoint call below, which takes the same
        // non-recursive mutex and would otherwise deadlock a thread suspending itself.
        std::lock_guard<std::mutex> guard(thread->m_suspendLock);
        if (thread->m_ended.load(std::memory_order_acquire)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return static_cast<DWORD>(-1);
        }
        // The count can reach 127; a further suspend is refused and leaves it unchanged.
        if (thread->m_suspend >= kMaxSuspendCount) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return static_cast<DWORD>(-1);
        }
        // Returns the count from before: the first suspend gives 0 and leaves 1. For another
        // thread, success does not mean it has stopped yet, only that it will at its next safe
        // point.
        previous = thread->m_suspend++;
    }
    // A thread that suspends itself stops at once, as on Windows.
    if (thread.get() == t_self)
        QvSafePoint();
    return previous;
}

DWORD ResumeThread(HANDLE handle) {
    auto thread = LookupThread(handle);
    if (!thread)
        return static_cast<DWORD>(-1);
    DWORD previous;
    {
        std::lock_guard<std::mutex> guard(thread->m_suspendLock);
        // The thread runs again only when the count goes from 1 to 0, so only then is it woken.
        // From 2 it drops to 1 and stays suspended; from 0 nothing changes.
        previous = thread->m_suspend;
        if (previous > 0)
            --thread->m_suspend;
    }
    if (previous == 1)
        thread->m_resumed.notify_all();
    return previous;
}

// Blocks the calling thread while its suspend count is above zero. Locks the caller holds stay
// held meanwhile, so a safe point inside a critical section can stall other threads until the
// resume.
void QvSafePoint() {
    CQvThread* self = t_self;
    if (!self)
        return;
    std::unique_lock<std::mutex> guard(self->m_suspendLock);
    // The predicate is tested again after each wake-up, so a new suspend that arrives before the
    // thread gets going keeps it here.
    self->m_resumed.wait(guard, [self] { return self->m_suspend == 0; });
}
