/*
 * Implements the Windows tick, sleep and local-time calls on POSIX clocks. Tick counts derive from
 * CLOCK_MONOTONIC, so setting the wall clock does not move them, while GetLocalTime reads
 * CLOCK_REALTIME.
 */
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

#include "platform/thread.h"

int64_t QvMonotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

DWORD GetTickCount() {
    // Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<DWORD>(GetTickCount64());
}

unsigned long long GetTickCount64() {
    return static_cast<unsigned long long>(QvMonotonicNs() / 1000000);
}

void Sleep(DWORD ms) {
    QvSafePoint();
    if (ms == 0) {
        sched_yield();
    } else if (ms == INFINITE) {
        for (;;) {
            timespec forever{3600, 0};
            nanosleep(&forever, nullptr);
            QvSafePoint();
        }
    } else {
        timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        // nanosleep stores the unslept time in left, so a wait cut short by a signal resumes with
        // the remainder instead of starting again.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    QvSafePoint();
}

void GetLocalTime(SYSTEMTIME* out) {
    if (!out) {
        return;
    }
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    out->wYear = static_cast<WORD>(local.tm_year + 1900);
    out->wMonth = static_cast<WORD>(local.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    out->wDay = static_cast<WORD>(local.tm_mday);
    out->wHour = static_cast<WORD>(local.tm_hour);
    out->wMinute = static_cast<WORD>(local.tm_min);
    out->wSecond = static_cast<WORD>(local.tm_sec);
    out->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000L);
}
