/*
 * Tells whether a thread has ended by waiting on its system handle, found by id. The waiting
 * thread keeps dispatching its own messages meanwhile, so a worker that sends one to its windows
 * can still finish.
 */
#define QV_PLATFORM_BACKEND
#include <chrono>

#include "platform/win/windows_api.h"
#include "tests/support/thread_gone.h"

namespace QorvaTest {

unsigned long SystemThreadId() {
    return ::GetCurrentThreadId();
}

bool WaitForThreadGone(unsigned long id, int limitMs) {
    ::HANDLE thread = ::OpenThread(SYNCHRONIZE, FALSE, id);
    if (!thread)
        return true;  // no such thread any more
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool gone = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        // Wakes for the thread's end (index 0) or for new input (index 1). Once the time is over
        // the timeout is 0, not a negative number cast to a huge DWORD, so this becomes a last
        // poll.
        const DWORD waited = ::MsgWaitForMultipleObjects(
            1, &thread, FALSE, left > 0 ? static_cast<DWORD>(left) : 0, QS_ALLINPUT);
        if (waited == WAIT_OBJECT_0) {
            gone = true;
            break;
        }
        if (waited != WAIT_OBJECT_0 + 1)
            break;  // the time is up
        ::MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    ::CloseHandle(thread);
    return gone;
}

}  // namespace QorvaTest
