// Per-thread last error, as GetLastError/SetLastError.
#pragma once
#include "platform/types.h"

DWORD GetLastError();
void SetLastError(DWORD code);

// Codes the file layer reports besides those in types.h.
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

// The Windows code for an errno value (ENOENT -> ERROR_FILE_NOT_FOUND, EACCES
// -> ERROR_ACCESS_DENIED, ...); unknown values give ERROR_INVALID_PARAMETER.
DWORD QvErrorFromErrno(int err);
// SetLastError(QvErrorFromErrno(err)).
void QvSetLastErrorFromErrno(int err);
