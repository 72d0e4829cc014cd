// Inside the Windows backend only: the check every call taking an event or a
// thread handle makes first.
#pragma once
#include "platform/handle.h"

namespace QvPlatform {

// --- provided by handle.cpp ---
// False (last error ERROR_INVALID_HANDLE) for 0, null and -1: none names an
// event or a thread, and the system would take -1 for the process itself.
bool QvWinPlausibleHandle(HANDLE handle);

}  // namespace QvPlatform
