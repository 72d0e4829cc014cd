// Inside the platform layer only: how the message queue, the thread timers
// and the threads meet. Everything here runs on the thread that owns the
// queue unless said otherwise.
#pragma once
#include <cstdint>

#include "platform/clock.h"
#include "platform/message.h"

// The message filter of PeekMessageW/GetMessageW: hwnd null admits every
// message of the thread, (HWND)-1 only those without a window, any other
// value that window's; min/max 0/0 admit every message, else [min, max].
inline bool QvFilterAdmits(HWND filter, UINT filterMin, UINT filterMax, HWND hwnd, UINT message) {
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
        if (hwnd != nullptr)
            return false;
    } else if (filter != nullptr && filter != hwnd) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0)
        return true;
    return message >= filterMin && message <= filterMax;
}

// --- provided by message.cpp ---
// The earliest timer deadline of the calling thread changed (-1: none), so
// the descriptor of QvMessageFd is re-armed.
void QvQueueTimersChanged(int64_t earliestNs);
// ERROR_SUCCESS when hwnd is a live window of the calling thread, otherwise
// ERROR_INVALID_WINDOW_HANDLE or ERROR_ACCESS_DENIED.
DWORD QvCheckOwnWindow(HWND hwnd);
// The calling thread ends: its windows are destroyed (no messages are sent;
// discard procedures see the records still queued), its queue and timers
// released. Safe to call more than once. It is also the thread's end hook.
void QvMessageThreadEnd();
// Arms the calling thread's end hook (QvMessageThreadEnd when the thread
// ends), before the thread's first queue or timer is made. False, with
// ERROR_NOT_ENOUGH_MEMORY, when the hook cannot be set: nothing may then be
// made that needs ending.
bool QvArmThreadEnd();
// Any thread: drops the messages still queued for hwnd with this message
// number and wParam, and returns how many. Only for messages that carry no
// record (the sockets poller forgets a closed socket's events this way).
int QvQueueRemovePosted(HWND hwnd, UINT message, WPARAM wParam);

// --- provided by timer.cpp ---
// Produces the WM_TIMER of the first timer due at nowNs that the filter
// admits (same filter rules as PeekMessageW). With remove the timer is
// rescheduled for its next period.
bool QvTimerTake(HWND filter, UINT filterMin, UINT filterMax, bool remove, int64_t nowNs, MSG* out);
// The earliest deadline among the timers the filter admits; -1: none.
int64_t QvTimerNextDeadline(HWND filter, UINT filterMin, UINT filterMax);
// Runs the procedure of a live timer for a WM_TIMER message. False when the
// message is not for a timer procedure (a window timer without one goes to
// the window); *dropped is set when it names no live timer at all.
bool QvTimerDispatch(const MSG* msg, bool* dropped);
void QvTimerKillWindow(HWND hwnd);  // DestroyWindow: the window's timers go with it
void QvTimerThreadEnd();
