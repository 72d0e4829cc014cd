/*
 * Starts threads through either the system or the C runtime and gives both the same body, then
 * forwards the other thread calls after checking their arguments. A start packs the routine and
 * its parameter into a heap record, which the new thread copies and frees before running the
 * routine. When the routine returns or throws, the thread's windows and timers are cleaned up on
 * that same thread, and only then does it end with its exit code.
 */
#define QV_PLATFORM_BACKEND
#include "platform/thread.h"

#include <new>

#include "platform/win/handle_internal.h"
#include "platform/win/thread_end_internal.h"

// The system's headers last.
#include "platform/win/windows_api.h"
#undef _beginthreadex  // the runtime's own from here on

namespace QvPlatform {

namespace {

// What a new thread runs: the body, from one of the two starts.
struct StartRecord {
    // NewRecord's two callers fill just one of start and startCrt and leave the other null;
    // RunBody picks whichever is set.
    LPTHREAD_START_ROUTINE start;
    unsigned(WINAPI* startCrt)(void*);
    void* param;
};

DWORD RunBody(void* arg) {
    StartRecord record = *static_cast<StartRecord*>(arg);
    // Freed before the body runs, so a body that ends its thread without returning does not leak
    // the record.
    delete static_cast<StartRecord*>(arg);
    DWORD code;
    try {
        code = record.start ? record.start(record.param)
                            : static_cast<DWORD>(record.startCrt(record.param));
    } catch (...) {
        // No exception leaves a thread body into the host.
        code = 0xFFFFFFFFu;
    }
    // The windows go before the handle is signalled, so a waiter sees them gone.
    QvWinThreadEnd();
    return code;
}

DWORD WINAPI SystemStart(void* arg) {
    return RunBody(arg);
}

// Differs from SystemStart only in its return type, which _beginthreadex requires.
unsigned WINAPI RuntimeStart(void* arg) {
    return static_cast<unsigned>(RunBody(arg));
}

// Returns null with the last error set when there is no routine or no memory; no thread has been
// made by then.
StartRecord* NewRecord(LPTHREAD_START_ROUTINE start, unsigned(WINAPI* startCrt)(void*),
                       void* param) {
    if (!start && !startCrt) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* record = new (std::nothrow) StartRecord{start, startCrt, param};
    if (!record)
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return record;
}

// Accepts -2 to 2, -15 (idle) and 15 (time critical); 3, for example, is refused.
bool ValidPriority(int priority) {
    return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
           priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
}

}  // namespace

HANDLE CreateThread(void* securityAttributes, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* param, DWORD flags, DWORD* threadId) {
    StartRecord* record = NewRecord(start, nullptr, param);
    if (!record)
        return nullptr;
    HANDLE thread = ::CreateThread(static_cast<::SECURITY_ATTRIBUTES*>(securityAttributes),
                                   stackSize, SystemStart, record, flags, threadId);
    // Without a thread nobody else will free the record. Once creation succeeds it belongs to the
    // new thread, even one created suspended, and must not be touched here.
    if (!thread)
        delete record;
    return thread;
}

uintptr_t QvBeginThreadEx(void* security, unsigned stackSize, unsigned(WINAPI* start)(void*),
                          void* param, unsigned flags, unsigned* threadId) {
    StartRecord* record = NewRecord(nullptr, start, param);
    if (!record)
        return 0;
    uintptr_t thread = ::_beginthreadex(security, stackSize, RuntimeStart, record, flags, threadId);
    if (thread == 0)
        delete record;
    return thread;
}

DWORD GetCurrentThreadId() {
    return ::GetCurrentThreadId();
}

DWORD GetCurrentProcessId() {
    return ::GetCurrentProcessId();
}

// A thread still running reports STILL_ACTIVE (259), so a body that returns 259 looks unfinished;
// waiting on the handle is the reliable test.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    if (!exitCode) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return QvWinPlausibleHandle(thread) ? ::GetExitCodeThread(thread, exitCode) : FALSE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    if (!QvWinPlausibleHandle(thread))
        return FALSE;
    if (!ValidPriority(priority)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ::SetThreadPriority(thread, priority);
}

int GetThreadPriority(HANDLE thread) {
    return QvWinPlausibleHandle(thread) ? ::GetThreadPriority(thread)
                                        : THREAD_PRIORITY_ERROR_RETURN;
}

// Returns the suspend count from before the call, so 0 means the thread was running; -1 is
// failure.
DWORD SuspendThread(HANDLE thread) {
    return QvWinPlausibleHandle(thread) ? ::SuspendThread(thread) : static_cast<DWORD>(-1);
}

DWORD ResumeThread(HANDLE thread) {
    return QvWinPlausibleHandle(thread) ? ::ResumeThread(thread) : static_cast<DWORD>(-1);
}

void QvSafePoint() {
    // The system suspends a thread wherever it is: nothing to do here.
}

}  // namespace QvPlatform
