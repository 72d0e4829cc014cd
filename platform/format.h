// printf-style formatting with Windows semantics.
//
// Wide formats (WCHAR): %s and %ls are UTF-16 strings, %hs and %S are narrow
// (UTF-8) strings, %c is a UTF-16 unit, %hc and %C a narrow char. Narrow
// formats: %s and %hs narrow, %S and %ls UTF-16, %C and %lc a UTF-16 unit.
// Supported: d i u x X o c s p f e g (and F E G a A) with the sizes hh h l ll
// I64 I32 I z j t; %%, flags "-+ #0", width and precision (also "*"). As on
// Windows, "l" is 32 bits (pass LONG/DWORD); use ll or I64 for 64-bit values.
// %p prints the pointer as upper-case hex, zero-padded to the pointer width.
// A null string argument prints "(null)". Precision on a string bounds how
// many units of it are read, so "%.19s" may take an unterminated array.
// Same-type strings are copied unit for unit; across types UTF-8 and UTF-16
// are converted, invalid sequences becoming U+FFFD. %n is refused.
//
// count is the most characters to write (not counting the terminator) or
// _TRUNCATE. The result is always terminated when buf is non-null and
// bufChars > 0. Returns the number of characters written, or -1 when the
// output was cut (buf holds the cut text; a surrogate pair or UTF-8 sequence
// is never split at the cut) or the arguments are invalid (null buf or
// format, bufChars == 0, an unknown or unfinished conversion:
// ERROR_INVALID_PARAMETER, buf left empty). The last error is not touched
// otherwise, so a caller may log between SetLastError and returning.
// No heap allocation: safe on hot logging paths.
#pragma once
#include <cstdarg>

#include "platform/types.h"

QV_PLATFORM_BEGIN

#ifndef _TRUNCATE  // the Windows runtime's own macro, with this value
constexpr size_t _TRUNCATE = static_cast<size_t>(-1);
#endif

int _vsnwprintf_s(LPWSTR buf, size_t bufChars, size_t count, LPCWSTR format, va_list args);
int _snwprintf_s(LPWSTR buf, size_t bufChars, size_t count, LPCWSTR format, ...);
// The narrow forms carry the layer's own names: the Windows runtime declares
// _snprintf_s, _vsnprintf_s and _vscprintf globally, with other rules (the
// ANSI code page for %S, the invalid-parameter handler for a bad format).
int QvVsnprintf(LPSTR buf, size_t bufBytes, size_t count, LPCSTR format, va_list args);
int QvSnprintf(LPSTR buf, size_t bufBytes, size_t count, LPCSTR format, ...);

// Length the output would have without a buffer limit (like _vscwprintf);
// -1 for an invalid format.
int _vscwprintf(LPCWSTR format, va_list args);
int QvVscprintf(LPCSTR format, va_list args);  // narrow, like _vscprintf

QV_PLATFORM_END
