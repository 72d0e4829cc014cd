// The system's own headers, for the Windows backend only. A backend file
// defines QV_PLATFORM_BACKEND before its first include (so the layer's names
// stay inside namespace QvPlatform and do not collide with the system's),
// includes the layer's headers, and this one after them: the system's macros
// (INFINITE, WM_USER, ERROR_*) would otherwise rewrite the layer's
// declarations of the same names. It defines the layer's functions inside
// namespace QvPlatform and calls the system's by their global name
// (::PostMessageW); strings cross as wchar_t, which is char16_t's size and
// encoding here.
#pragma once
#if !defined(_WIN32)
#error "platform/win/ is the Windows backend"
#endif
#if !defined(QV_PLATFORM_BACKEND)
#error "define QV_PLATFORM_BACKEND before the first include"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

// On 32-bit Windows these are macros for the non-Ptr functions; the layer
// declares the Ptr names itself.
#undef GetWindowLongPtrW
#undef SetWindowLongPtrW

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 crosses the boundary as wchar_t");

namespace QvPlatform {

inline wchar_t* QvWide(char16_t* s) {
    return reinterpret_cast<wchar_t*>(s);
}
inline const wchar_t* QvWide(const char16_t* s) {
    return reinterpret_cast<const wchar_t*>(s);
}
inline char16_t* QvUtf16(wchar_t* s) {
    return reinterpret_cast<char16_t*>(s);
}
inline const char16_t* QvUtf16(const wchar_t* s) {
    return reinterpret_cast<const char16_t*>(s);
}

}  // namespace QvPlatform
