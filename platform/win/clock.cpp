#define QV_PLATFORM_BACKEND
#include "platform/clock.h"
// The system's headers last.
#include "platform/win/windows_api.h"

namespace QvPlatform {

int64_t QvMonotonicNs() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);  // never fails on XP and later
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    // Seconds and remainder apart, so the product does not overflow.
    int64_t ticks = now.QuadPart;
    return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}

DWORD GetTickCount() {
    return ::GetTickCount();
}

unsigned long long GetTickCount64() {
    return ::GetTickCount64();
}

void Sleep(DWORD ms) {
    ::Sleep(ms);
}

void GetLocalTime(SYSTEMTIME* out) {
    if (!out)
        return;
    ::SYSTEMTIME now;
    ::GetLocalTime(&now);
    out->wYear = now.wYear;
    out->wMonth = now.wMonth;
    out->wDayOfWeek = now.wDayOfWeek;
    out->wDay = now.wDay;
    out->wHour = now.wHour;
    out->wMinute = now.wMinute;
    out->wSecond = now.wSecond;
    out->wMilliseconds = now.wMilliseconds;
}

}  // namespace QvPlatform
