// UTF-16 string helpers. WCHAR is char16_t, so the C library's wide-string
// functions (wchar_t, 32-bit here) do not apply; these take their place.
// Null arguments are treated as empty strings unless stated otherwise.
#pragma once
#include <string>
#include <string_view>

#include "platform/types.h"

QV_PLATFORM_BEGIN

int lstrlenW(LPCWSTR s);                            // 0 for null
int lstrcmpW(LPCWSTR a, LPCWSTR b);                 // <0, 0, >0 by code unit
int lstrcmpiW(LPCWSTR a, LPCWSTR b);                // ignoring case (simple case mapping)
int _wcsnicmp(LPCWSTR a, LPCWSTR b, size_t count);  // at most count units, ignoring case
// Copies at most dstChars-1 units and terminates; returns dst, or null (nothing
// written) for a null dst or dstChars <= 0.
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int dstChars);
LPCWSTR StrChrW(LPCWSTR s, WCHAR c);                 // first c, or null (also for c == 0)
LPCWSTR StrRChrW(LPCWSTR s, LPCWSTR end, WCHAR c);   // last c before end (null end = whole string)
LPCWSTR StrStrW(LPCWSTR haystack, LPCWSTR needle);   // first occurrence, or null
LPCWSTR StrStrIW(LPCWSTR haystack, LPCWSTR needle);  // the same ignoring case
// Leading blanks, optional sign, decimal digits; 0 when none; saturates at the
// type's limits on overflow.
int _wtoi(LPCWSTR s);
long long _wtoi64(LPCWSTR s);
WCHAR QvToLowerW(WCHAR c);  // simple case mapping of the BMP letters

// The one way to copy a text into a fixed-size buffer: copies src with its
// terminator when it fits in dstChars (wide) characters and returns TRUE;
// otherwise returns FALSE and leaves dst unchanged. Null dst, null src or
// dstChars <= 0 give FALSE (a null src is not an empty text).
BOOL QvCopyTextW(LPWSTR dst, int dstChars, LPCWSTR src);
BOOL QvCopyTextA(LPSTR dst, int dstBytes, LPCSTR src);

// Conversions for the layer's own use (paths, environment, logs). Invalid
// input gives false and leaves *out unchanged.
bool QvUtf16ToUtf8(std::u16string_view in, std::string* out);
bool QvUtf8ToUtf16(std::string_view in, std::u16string* out);
// Lossy forms for diagnostics: invalid sequences become U+FFFD (one per bad
// byte or unit).
std::string QvToUtf8Lossy(std::u16string_view in);
std::u16string QvFromUtf8Lossy(std::string_view in);

// Decoders for one code point at in[i] (i < in.size()): the code point, or -1
// for an invalid, overlong, surrogate or truncated sequence. *len is the
// number of units consumed (at least 1, so a lossy reader always moves on).
int32_t QvDecodeUtf8(std::string_view in, size_t i, size_t* len);
int32_t QvDecodeUtf16(std::u16string_view in, size_t i, size_t* len);

QV_PLATFORM_END
