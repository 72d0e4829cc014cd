// Per-thread last error, as GetLastError/SetLastError.
#pragma once
#include "platform/types.h"

QV_PLATFORM_BEGIN

DWORD GetLastError();
void SetLastError(DWORD code);

// SetLastError(QvErrorFromErrno(err)).
void QvSetLastErrorFromErrno(int err);

QV_PLATFORM_END
