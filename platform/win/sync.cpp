#define QV_PLATFORM_BACKEND
#include "platform/sync.h"

#include <atomic>
#include <new>

#include "platform/win/handle_internal.h"

// The system's headers last.
#include "platform/win/windows_api.h"

namespace QvPlatform {

namespace {

static_assert(sizeof(::CRITICAL_SECTION) <= sizeof(CRITICAL_SECTION::storage),
              "CRITICAL_SECTION storage too small for the system's");
static_assert(alignof(::CRITICAL_SECTION) <= alignof(CRITICAL_SECTION),
              "CRITICAL_SECTION storage not aligned for the system's");

// initialized: 0 never set up (zero-filled), kBusy being set up on first
// use, kReady usable.
constexpr int kBusy = -1;
constexpr int kReady = 1;

::CRITICAL_SECTION* Native(CRITICAL_SECTION* cs) {
    return std::launder(reinterpret_cast<::CRITICAL_SECTION*>(cs->storage));
}

// A zero-filled section (a static, or one taken before Initialize by
// mistake) is set up on first use rather than used uninitialised.
::CRITICAL_SECTION* Ready(CRITICAL_SECTION* cs) {
    std::atomic_ref<int> flag(cs->initialized);
    int value = flag.load(std::memory_order_acquire);
    if (value == kReady)
        return Native(cs);
    if (value != 0 && value != kBusy)
        return nullptr;  // garbage: refuse
    int expected = 0;
    if (flag.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) {
        ::InitializeCriticalSection(new (cs->storage)::CRITICAL_SECTION);
        flag.store(kReady, std::memory_order_release);
        return Native(cs);
    }
    // The set-up takes microseconds; std::atomic's wait is not used here
    // because the Windows runtime's can miss a notify and block for good.
    while ((value = flag.load(std::memory_order_acquire)) == kBusy) ::SwitchToThread();
    return value == kReady ? Native(cs) : nullptr;
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs)
        return;
    ::InitializeCriticalSection(new (cs->storage)::CRITICAL_SECTION);
    std::atomic_ref<int>(cs->initialized).store(kReady, std::memory_order_release);
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs)
        return;
    std::atomic_ref<int> flag(cs->initialized);
    if (flag.load(std::memory_order_acquire) != kReady)
        return;
    ::DeleteCriticalSection(Native(cs));
    flag.store(0, std::memory_order_release);
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs)
        return;
    if (::CRITICAL_SECTION* native = Ready(cs))
        ::EnterCriticalSection(native);
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs)
        return FALSE;
    ::CRITICAL_SECTION* native = Ready(cs);
    return native ? ::TryEnterCriticalSection(native) : FALSE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs)
        return;
    std::atomic_ref<int> flag(cs->initialized);
    if (flag.load(std::memory_order_acquire) != kReady)
        return;
    ::CRITICAL_SECTION* native = Native(cs);
    // A Leave by a thread that does not hold the section would corrupt it
    // (the system does not check): refused.
    HANDLE owner = std::atomic_ref<HANDLE>(native->OwningThread).load(std::memory_order_relaxed);
    if (reinterpret_cast<ULONG_PTR>(owner) != ::GetCurrentThreadId())
        return;
    ::LeaveCriticalSection(native);
}

// Name and security attributes are ignored, as on Linux: an event is never
// shared with another process.
HANDLE CreateEventW(void* /*securityAttributes*/, BOOL manualReset, BOOL initialState,
                    LPCWSTR /*name*/) {
    return ::CreateEventW(nullptr, manualReset, initialState, nullptr);
}

BOOL SetEvent(HANDLE event) {
    return QvWinPlausibleHandle(event) ? ::SetEvent(event) : FALSE;
}

BOOL ResetEvent(HANDLE event) {
    return QvWinPlausibleHandle(event) ? ::ResetEvent(event) : FALSE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
    return QvWinPlausibleHandle(handle) ? ::WaitForSingleObject(handle, timeoutMs) : WAIT_FAILED;
}

}  // namespace QvPlatform
