/*
 * Implements critical sections, events and the wait shared by events and threads. A critical
 * section keeps a recursive mutex inside the caller's own storage, and its initialized word, read
 * and written atomically, says whether that mutex exists yet. Events are CQvWaitable objects
 * reached through handles: SetEvent and ResetEvent change a flag under the object's lock, and
 * WaitForSingleObject sleeps on its condition variable. The wait also passes through QvSafePoint,
 * which is where a suspended thread stops.
 */
#include "platform/sync.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "platform/last_error.h"
#include "platform/posix/sync_internal.h"
#include "platform/thread.h"

namespace {

// What lives in CRITICAL_SECTION::storage. The owner and depth let a Leave
// by a thread that does not hold the section be refused instead of
// corrupting the mutex.
struct SectionState {
    std::recursive_mutex mutex;
    // Atomic because LeaveCriticalSection reads it without holding the mutex; 0 means no owner.
    // The plain depth is touched only by the thread that holds the mutex.
    std::atomic<DWORD> owner{0};
    unsigned depth = 0;
};
static_assert(sizeof(SectionState) <= sizeof(CRITICAL_SECTION::storage),
              "CRITICAL_SECTION storage too small for its mutex");
static_assert(alignof(SectionState) <= alignof(CRITICAL_SECTION),
              "CRITICAL_SECTION storage not aligned for its mutex");

// initialized: 0 never set up (zero-filled), kBusy being set up on first
// use, kReady usable.
constexpr int kBusy = -1;
constexpr int kReady = 1;

SectionState* State(CRITICAL_SECTION* cs) {
    return std::launder(reinterpret_cast<SectionState*>(cs->storage));
}

// A zero-filled section (a static, or one taken before Initialize by
// mistake) is set up on first use rather than used uninitialised.
SectionState* Ready(CRITICAL_SECTION* cs) {
    std::atomic_ref<int> flag(cs->initialized);
    // The acquire load pairs with the release store of kReady, so a thread that sees kReady also
    // sees the finished SectionState.
    int value = flag.load(std::memory_order_acquire);
    if (value == kReady)
        return State(cs);
    if (value != 0 && value != kBusy)
        return nullptr;  // garbage: refuse
    int expected = 0;
    // Of several threads arriving together, one changes 0 to kBusy and builds the state; the
    // others sleep until the word changes. Publishing kReady before the construction would let
    // them lock an unbuilt mutex.
    if (flag.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) {
        new (cs->storage) SectionState;
        flag.store(kReady, std::memory_order_release);
        flag.notify_all();
        return State(cs);
    }
    while ((value = flag.load(std::memory_order_acquire)) == kBusy) flag.wait(kBusy);
    return value == kReady ? State(cs) : nullptr;
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs)
        return;
    // Builds a new state whatever initialized held before, so uninitialised memory is fine, but a
    // section in use must not be passed in.
    new (cs->storage) SectionState;
    std::atomic_ref<int>(cs->initialized).store(kReady, std::memory_order_release);
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs)
        return;
    std::atomic_ref<int> flag(cs->initialized);
    if (flag.load(std::memory_order_acquire) != kReady)
        return;
    // No thread may hold or wait for the section at this point. The word then returns to 0, so a
    // second delete does nothing and a later enter sets the section up anew.
    State(cs)->~SectionState();
    flag.store(0, std::memory_order_release);
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs)
        return;
    SectionState* state = Ready(cs);
    if (!state)
        return;
    state->mutex.lock();
    // Written while the mutex is held. Relaxed order is enough, since a thread only has to
    // recognise its own id, which it stored itself.
    state->owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    ++state->depth;
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs)
        return FALSE;
    SectionState* state = Ready(cs);
    // FALSE covers both an unusable section and one held by another thread; the owner itself can
    // enter again.
    if (!state || !state->mutex.try_lock())
        return FALSE;
    state->owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    ++state->depth;
    return TRUE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs)
        return;
    std::atomic_ref<int> flag(cs->initialized);
    if (flag.load(std::memory_order_acquire) != kReady)
        return;
    SectionState* state = State(cs);
    if (state->owner.load(std::memory_order_relaxed) != GetCurrentThreadId() || state->depth == 0) {
        return;  // not held by this thread
    }
    // The owner is cleared before the unlock, because afterwards another thread may already have
    // stored its id. After two enters, the first leave takes depth from 2 to 1 and keeps the
    // owner; the second clears it.
    if (--state->depth == 0)
        state->owner.store(0, std::memory_order_relaxed);
    state->mutex.unlock();
}

void CQvWaitable::Signal() {
    {
        // Setting the flag under the lock keeps a waiter from missing it between its test and its
        // sleep. It is a flag, not a count: two signals before a wait release one auto-reset
        // waiter.
        std::lock_guard<std::mutex> guard(m_lock);
        m_signalled = true;
    }
    if (m_manualReset) {
        m_changed.notify_all();
    } else {
        m_changed.notify_one();
    }
}

void CQvWaitable::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_signalled = false;
}

bool CQvWaitable::Wait(DWORD timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    auto ready = [this] { return m_signalled; };
    if (timeoutMs == INFINITE) {
        m_changed.wait(guard, ready);
    } else {
        // A fixed deadline keeps spurious wake-ups from extending the wait. With 0 ms the flag is
        // tested without sleeping for a signal.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!m_changed.wait_until(guard, deadline, ready))
            return false;
    }
    // Cleared under the same lock that saw it set, so one signal cannot release two waiters.
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

// The name is ignored, so two calls with the same name create two separate events.
HANDLE CreateEventW(void* /*securityAttributes*/, BOOL manualReset, BOOL initialState,
                    LPCWSTR /*name*/) {
    std::shared_ptr<CQvWaitable> event;
    try {
        event = std::make_shared<CQvWaitable>(QvHandleKind::Event, manualReset != FALSE,
                                              initialState != FALSE);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return QvHandleInsert(std::move(event));
}

BOOL SetEvent(HANDLE handle) {
    // This reference keeps the event alive during the call even if another thread closes the
    // handle.
    auto event = QvHandleGet<CQvWaitable>(handle, QvHandleKind::Event);
    if (!event)
        return FALSE;
    event->Signal();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    auto event = QvHandleGet<CQvWaitable>(handle, QvHandleKind::Event);
    if (!event)
        return FALSE;
    event->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
    QvSafePoint();
    auto object = QvHandleLookup(handle);
    // The kind is tested first because the static cast below checks nothing; both kinds accepted
    // here derive from CQvWaitable.
    if (!object ||
        (object->Kind() != QvHandleKind::Event && object->Kind() != QvHandleKind::Thread)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    bool signalled = std::static_pointer_cast<CQvWaitable>(object)->Wait(timeoutMs);
    QvSafePoint();  // a suspend requested during the wait takes effect before we return
    return signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
