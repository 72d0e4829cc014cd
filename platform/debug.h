// Debug output: where the setting QORVA_DEBUG_OUTPUT says (read on each
// write): unset, empty or "none" nowhere, "stderr", or a file path (appended,
// UTF-8, created when missing; kept open while the setting names it and the
// path names that file: one deleted, renamed away or replaced is opened anew). Each call is one
// whole line: a newline is added when the text has none, and lines of several threads never
// interleave. Null or empty text writes nothing. The last error is kept.
// DebugBreak traps (SIGTRAP) only under a debugger (a tracer in
// /proc/self/status); otherwise it writes a line to the debug output and the
// caller goes on.
//
// Windows: the system's OutputDebugStringW/A, each call one line as above
// (a debugger or a tool such as DebugView shows it; QORVA_DEBUG_OUTPUT is not
// read), and the system's IsDebuggerPresent; DebugBreak breaks only under a
// debugger, as above.
#pragma once
#include "platform/types.h"

QV_PLATFORM_BEGIN

void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);
// Whether a line written now goes anywhere: on Linux, whether the setting
// names a target; on Windows always (a debugger may listen at any moment).
// A caller that formats its line asks first and skips the work when not.
BOOL QvDebugOutputWanted();
BOOL IsDebuggerPresent();
void DebugBreak();

QV_PLATFORM_END
