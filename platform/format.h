// printf-style formatting with Windows semantics.
//
// Wide formats (WCHAR): %s and %ls are UTF-16 strings, %hs and %S are narrow
// (UTF-8) strings, %c is a UTF-16 unit, %hc a narrow char. Narrow formats:
// %s and %hs narrow, %S and %ls UTF-16. Supported: d i u x X o c s p f e g
// lld llu llx I64d I64u hd hu ld lu %%, flags "-+ #0", width and precision
// (also "*"). %p prints the pointer as upper-case hex, zero-padded to the
// pointer width. A null string argument prints "(null)".
//
// count is the most characters to write (not counting the terminator) or
// _TRUNCATE. The result is always terminated when buf is non-null and
// bufChars > 0. Returns the number of characters written, or -1 when the
// output was cut (buf holds the cut text) or the arguments are invalid
// (null buf or format, bufChars == 0: ERROR_INVALID_PARAMETER, nothing written).
#pragma once
#include <cstdarg>

#include "platform/types.h"

constexpr size_t _TRUNCATE = static_cast<size_t>(-1);

int _vsnwprintf_s(LPWSTR buf, size_t bufChars, size_t count, LPCWSTR format, va_list args);
int _snwprintf_s(LPWSTR buf, size_t bufChars, size_t count, LPCWSTR format, ...);
int _vsnprintf_s(LPSTR buf, size_t bufBytes, size_t count, LPCSTR format, va_list args);
int _snprintf_s(LPSTR buf, size_t bufBytes, size_t count, LPCSTR format, ...);

// Length the wide output would have without a buffer limit (like _vscwprintf).
int _vscwprintf(LPCWSTR format, va_list args);
