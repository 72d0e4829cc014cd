// Pumping and the process's counts, Windows form: the system's message loop
// through the layer, the thread snapshot and the handle count.
#define QV_PLATFORM_BACKEND
#include <algorithm>
#include <chrono>

#include "platform/message.h"
#include "tests/support/test_support.h"
// The system's headers last.
#include "platform/win/windows_api.h"
// After the system's headers, which it needs.
#include <tlhelp32.h>

namespace QorvaTest {

// The system's message loop through the layer (whose DispatchMessageW runs a
// timer's recorded procedure, never a WM_TIMER's lParam): what is ready is
// dispatched, then the thread waits for its queue, at most kPumpRecheckMs at
// a time: a condition another thread sets without posting anything is seen
// then, not only when the next message (or the limit) comes.
bool PumpUntil(const std::function<bool()>& done, int limitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        QvPlatform::MSG msg;
        bool dispatched = false;
        while (!done() && QvPlatform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                continue;  // taken off and dropped, as the Linux pump does
            QvPlatform::DispatchMessageW(&msg);
            dispatched = true;
            if (Clock::now() >= end)
                break;
        }
        if (done())
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return done();
        if (!dispatched) {
            const auto wait =
                std::min<std::chrono::milliseconds::rep>(left.count(), kPumpRecheckMs);
            ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(wait), QS_ALLINPUT,
                                          MWMO_INPUTAVAILABLE);
        }
    }
    return true;
}

void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

int ThreadCount() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    const DWORD self = ::GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self)
            ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

// Handles stand for descriptors there (Wine reports none: its count is 0).
int DescriptorCount() {
    DWORD count = 0;
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &count))
        return -1;
    return static_cast<int>(count);
}

}  // namespace QorvaTest
