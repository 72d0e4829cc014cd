// Code-page conversion. CP_UTF8 is UTF-8; CP_ACP is the system ANSI code
// page: on Windows the system's own (GetACP), on Linux the setting QORVA_ACP
// (an iconv name such as GBK, read once), default UTF-8. The ANSI page may also
// be named by its Windows number (936 for GBK).
// Conversion is strict on both: invalid input fails with 0 and
// ERROR_NO_UNICODE_TRANSLATION and leaves the target unchanged; so does a
// target too small (ERROR_INSUFFICIENT_BUFFER). srcLen -1 means "up to and
// including the terminator"; a zero target size asks for the needed size.
// A null source, srcLen 0 or below -1, a negative target size, a null target
// with a non-zero size or another code page: ERROR_INVALID_PARAMETER.
// On Linux an unknown QORVA_ACP name makes every CP_ACP conversion fail with
// ERROR_INVALID_PARAMETER (and one line on the debug output); Windows does not
// read QORVA_ACP.
// The flags are accepted and ignored: conversion is always strict (on Windows
// the layer passes MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS and
// WC_NO_BEST_FIT_CHARS itself).
#pragma once
#include "platform/types.h"

QV_PLATFORM_BEGIN

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst,
                        int dstChars);
// A character the ANSI page cannot represent fails like invalid input unless
// defaultChar is given: then it is replaced by defaultChar and
// *usedDefaultChar (when given) is set. For CP_UTF8 both must be null, as on
// Windows (ERROR_INVALID_PARAMETER otherwise); for CP_ACP on UTF-8 they are
// accepted and never used.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst,
                        int dstBytes, LPCSTR defaultChar, BOOL* usedDefaultChar);
// Windows: the system's. Linux: 65001 for UTF-8, else the Windows number of
// the setting when known (936 for GBK), else 0.
UINT GetACP();

// Reads QORVA_ACP again (tests; a host that sets it after the library made
// its first conversion). Conversions already running keep the old setting.
// Nothing to read on Windows.
void QvReloadAcpSetting();

QV_PLATFORM_END
