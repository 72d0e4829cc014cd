// Modules. GetModuleFileNameW(nullptr) names the host executable (as a
// Windows-shaped path: "/" kept, no drive), or, after QvSetModuleDirectory,
// a file "host" inside that directory. LoadLibraryW maps a trailing ".dll"
// to ".so", "\" to "/", and a relative name to the module directory.
#pragma once
#include "platform/types.h"

DWORD GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD size);  // chars copied; 0 on failure
HMODULE GetModuleHandleW(LPCWSTR name);  // null name: the host executable
HMODULE LoadLibraryW(LPCWSTR path);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// Overrides "the directory of the host executable" (hosts such as
// interpreters, and tests). FALSE for a null, empty or too long directory.
BOOL QvSetModuleDirectory(LPCWSTR dir);
// The module directory without a trailing separator ("\"-separated form).
bool QvGetModuleDirectory(LPWSTR out, DWORD size);
