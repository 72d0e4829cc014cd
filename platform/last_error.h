// Per-thread last error, as GetLastError/SetLastError.
#pragma once
#include "platform/types.h"

DWORD GetLastError();
void SetLastError(DWORD code);

// SetLastError(QvErrorFromErrno(err)).
void QvSetLastErrorFromErrno(int err);
