// Windows-shaped base types and constants of the platform layer, with the
// Windows values.
#pragma once

#include <cstddef>
#include <cstdint>

// On Windows the layer's names live in a namespace of their own, opened for
// the code above with one using-directive: the code above the layer never
// sees the system's headers, and the layer's backend sees the system's
// declarations (::PostMessageW, ::MSG, ::WCHAR as wchar_t) beside its own.
// On Linux the names are global.
#if defined(_WIN32)
#define QV_PLATFORM_BEGIN namespace QvPlatform {
#define QV_PLATFORM_END }
#else
#define QV_PLATFORM_BEGIN
#define QV_PLATFORM_END
#endif

// The calling convention of procedures the system calls back (window, timer
// and thread procedures) and of the security interface.
#if defined(_WIN32)
#define CALLBACK __stdcall
#define WINAPI __stdcall
#else
#define CALLBACK
#define WINAPI
#endif

// Window and module handles are the system's own types on Windows, whose
// tags are global.
struct HWND__;
struct HINSTANCE__;

QV_PLATFORM_BEGIN

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
#if defined(_WIN32)
using DWORD = unsigned long;  // 32 bits, and the system's own type
using LONG = long;
using ULONG = unsigned long;
#else
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
#endif
using UINT = unsigned int;
#if defined(_WIN64)
using INT_PTR = long long;  // the system's own pointer-sized types
using UINT_PTR = unsigned long long;
using LONG_PTR = long long;
using ULONG_PTR = unsigned long long;
#elif defined(_WIN32)
using INT_PTR = int;
using UINT_PTR = unsigned int;
using LONG_PTR = long;
using ULONG_PTR = unsigned long;
#else
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
#endif
using DWORD_PTR = ULONG_PTR;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using WCHAR = char16_t;  // every interface string is UTF-16
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;

using HWND = ::HWND__*;
using HINSTANCE = ::HINSTANCE__*;
using HMODULE = HINSTANCE;
using FARPROC = void (*)();
#if defined(_WIN32)
using SOCKET = UINT_PTR;  // the system's socket handle
constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
#else
// A socket is the BSD descriptor itself, so it goes straight to the system's
// socket calls; -1 (INVALID_SOCKET) is no socket.
using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The Windows path limit: 259 characters and the terminator.
constexpr DWORD MAX_PATH = 260;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

QV_PLATFORM_END
// The backend's own files (QV_PLATFORM_BACKEND) see the system's headers and
// name the layer's declarations from inside the namespace instead.
#if defined(_WIN32) && !defined(QV_PLATFORM_BACKEND)
using namespace QvPlatform;
#endif

// The last-error codes, in one table with their errno mappings.
#include "platform/error_codes.h"
