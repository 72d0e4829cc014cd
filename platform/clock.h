// Time.
#pragma once
#include "platform/types.h"

QV_PLATFORM_BEGIN

struct SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

// The one monotonic clock (CLOCK_MONOTONIC) in nanoseconds: the clock of tick
// counts, timer deadlines, the message queue's waits and the timerfd behind
// QvMessageFd. Windows: the performance counter; GetTickCount, Sleep and
// GetLocalTime are the system's there.
int64_t QvMonotonicNs();
DWORD GetTickCount();                 // monotonic milliseconds, wraps at 2^32
unsigned long long GetTickCount64();  // the same count without the wrap
// A safe point for SuspendThread (see thread.h) before and after the wait.
// Sleep(0) yields; Sleep(INFINITE) never returns.
void Sleep(DWORD ms);
void GetLocalTime(SYSTEMTIME* out);  // ignored when out is null

QV_PLATFORM_END
