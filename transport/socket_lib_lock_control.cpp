#include "transport/socket_lib_lock_control.h"

#include "platform/socket.h"
#include "platform/sync.h"

namespace Qorva {

namespace {

struct ReferenceState {
    ReferenceState() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    int count = 0;
};

// Made on first use (thread-safe), so it is ready before any static object
// of another file could take a reference; never deleted, so a reference
// given up during shutdown still finds it.
ReferenceState& State() {
    static ReferenceState* state = new ReferenceState();
    return *state;
}

}  // namespace

CSocketLibLockControl::CSocketLibLockControl() {
    ReferenceState& state = State();
    CCriticalSectionLock lock(&state.lock);
    if (++state.count == 1) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            WSAStartup(MAKEWORD(1, 1), &data);
    }
}

CSocketLibLockControl::~CSocketLibLockControl() {
    ReferenceState& state = State();
    CCriticalSectionLock lock(&state.lock);
    if (state.count-- == 1)
        WSACleanup();
}

int CSocketLibLockControl::ReferenceCount() {
    ReferenceState& state = State();
    CCriticalSectionLock lock(&state.lock);
    return state.count;
}

}  // namespace Qorva
