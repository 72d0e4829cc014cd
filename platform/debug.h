// Debug output: where the setting QORVA_DEBUG_OUTPUT says (read on each
// write): unset or "none" nowhere, "stderr", or a file path (appended, UTF-8).
// DebugBreak traps only under a debugger; otherwise it writes a line to the
// debug output and the caller goes on.
#pragma once
#include "platform/types.h"

void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);
BOOL IsDebuggerPresent();
void DebugBreak();
