// Modules. Paths here are Windows-shaped: the native path with "/" turned
// into "\" (no drive), so "\"-splitting code finds the directory and
// QvNativePath turns them back. GetModuleFileNameW(nullptr) names the host
// executable (/proc/self/exe), or, after QvSetModuleDirectory, a file "host"
// inside that directory. LoadLibraryW maps a trailing ".dll" to ".so", "\" to
// "/", and a relative name to the module directory. A name whose last
// component is "Security.dll" (any case, any directory) is the built-in
// security layer of platform/security.h, never a file.
//
// Windows: the system's modules and paths. GetModuleFileNameW(nullptr) is
// the host executable (after QvSetModuleDirectory, "host" in that
// directory, as above); relative library names are taken from the module
// directory, never from the system's search order (GetModuleHandleW also
// finds a module the system loaded by its bare name); "Security.dll" (any
// case, any directory) is the system's, from the system directory, never a
// file beside the host; ordinals reach the system's GetProcAddress.
// QvSetModuleDirectory is the tests' there (the library does not export it).
#pragma once
#include <string>
#include <string_view>

#include "platform/types.h"

QV_PLATFORM_BEGIN

// Characters copied (without the terminator); 0 on failure. A name that does
// not fit is not cut: out becomes empty, ERROR_INSUFFICIENT_BUFFER. A module
// handle not from this layer gives ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD size);
// Null name: the host executable. Otherwise a module already loaded (the
// name mapped as for LoadLibraryW), or null with ERROR_MOD_NOT_FOUND. Takes no
// reference.
HMODULE GetModuleHandleW(LPCWSTR name);
// Null with ERROR_MOD_NOT_FOUND (no such file) or ERROR_BAD_EXE_FORMAT (not
// a loadable library).
HMODULE LoadLibraryW(LPCWSTR path);
// Only handles from this layer are accepted (ERROR_INVALID_HANDLE otherwise,
// so a freed handle never reaches the loader); ordinals give
// ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// Overrides "the directory of the host executable" (hosts such as
// interpreters, and tests). "/" or "\" separators; a relative directory is
// taken from the current directory at the call. FALSE for a null or empty
// directory (ERROR_INVALID_PARAMETER), invalid UTF-16 (ERROR_INVALID_NAME),
// or one of MAX_PATH characters or more (ERROR_FILENAME_EXCED_RANGE).
BOOL QvSetModuleDirectory(LPCWSTR dir);
// Forgets the override: the host executable's directory again (tests).
void QvResetModuleDirectory();
// The module directory without a trailing separator ("\"-separated form);
// false when out is null or too small (out then empty).
bool QvGetModuleDirectory(LPWSTR out, DWORD size);

// The one way to resolve a path against a directory: an absolute path (see
// QvIsAbsolutePath) is kept as it is, a relative one becomes directory + "\" +
// path. Never cut: a result of `limit` characters or more is refused
// (ERROR_FILENAME_EXCED_RANGE), so it always fits a buffer of `limit`. A null
// path gives ERROR_INVALID_PARAMETER. *out changes only on success.
bool QvResolvePath(std::u16string_view directory, LPCWSTR path, std::u16string* out,
                   size_t limit = MAX_PATH);
// The same against the module directory; never against the current
// directory: a relative path while the module directory is unknown gives
// ERROR_PATH_NOT_FOUND.
bool QvResolveModulePath(LPCWSTR path, std::u16string* out, size_t limit = MAX_PATH);

QV_PLATFORM_END
