// Time.
#pragma once
#include "platform/types.h"

struct SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

DWORD GetTickCount();              // monotonic milliseconds, wraps at 2^32
unsigned long long GetTickCount64();
void Sleep(DWORD ms);              // a safe point for SuspendThread (see thread.h)
void GetLocalTime(SYSTEMTIME* out);
