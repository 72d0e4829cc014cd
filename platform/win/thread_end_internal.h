// Inside the Windows backend only: how threads, windows and timers meet.
#pragma once
#include "platform/message.h"

namespace QvPlatform {

// --- provided by message.cpp ---
// A thread made by this layer ends: its remaining windows are destroyed
// without reaching their procedures (discard procedures see the records
// still queued), then its timer records go. Safe to call more than once.
void QvWinThreadEnd();

// --- provided by timer.cpp ---
// DispatchMessageW of a WM_TIMER: runs the procedure the layer recorded for
// (hwnd, id) and returns true, or returns true without a call when it names
// no live timer; false for a live window timer without a procedure, which
// goes to the window.
bool QvWinTimerDispatch(const MSG& msg);
void QvWinTimersWindowGone(HWND hwnd);  // DestroyWindow: the system killed its timers
void QvWinTimersThreadEnd();

}  // namespace QvPlatform
