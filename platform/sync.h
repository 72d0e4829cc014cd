// Critical sections (re-entrant) and events.
#pragma once
#include "platform/handle.h"  // CloseHandle for the handles made here
#include "platform/types.h"

QV_PLATFORM_BEGIN

// Opaque storage for a recursive mutex (on Windows the system's own
// CRITICAL_SECTION); initialise before use, delete after. A zero-filled
// section is set up on first use, and a Leave by a thread that does not hold
// it is ignored.
struct CRITICAL_SECTION {
    alignas(void*) unsigned char storage[64];
    int initialized;
};

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);

// Holds a critical section for the scope it is declared in.
class CCriticalSectionLock {
public:
    explicit CCriticalSectionLock(CRITICAL_SECTION* cs) : m_pSection(cs) {
        EnterCriticalSection(m_pSection);
    }
    ~CCriticalSectionLock() { LeaveCriticalSection(m_pSection); }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION* m_pSection;
};

// Manual- or auto-reset event (on Windows the system's); name and security
// attributes are ignored.
HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits for an event or a thread (signalled when it has ended). WAIT_OBJECT_0,
// WAIT_TIMEOUT, or WAIT_FAILED with ERROR_INVALID_HANDLE (also for
// INVALID_HANDLE_VALUE, which the system would take for the process).
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);

QV_PLATFORM_END
