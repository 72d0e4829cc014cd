// Logging through the external log component (ID 0x2000010).
//
// The log component lives in the log library "Qorva\log.dll" beside the host
// executable (on Linux <module directory>/Qorva/log.so). The library is loaded
// once per process, on the first line written, and is never unloaded; the
// component it hands out is held for the life of the process and never
// released. Without a library, an export or a component, lines are dropped
// silently and nothing else changes; that case costs an atomic load and a
// flag test per line.
//
// Each line is "[P<process id>][T<thread id>]" + the caller's formatted text +
// "\n", at most 1023 characters (longer output is cut), handed to
// WriteLog(0, level, line). Formats are UTF-16 printf-style with Windows
// semantics (platform/format.h: %s is a UTF-16 string, %hs a narrow one).
// Lines may be written from any thread.
#pragma once
#include <cstdarg>

#include "platform/types.h"

namespace Qorva {

constexpr int LOG_LEVEL_ERROR = 300;  // errors and failed checks
constexpr int LOG_LEVEL_INFO = 500;   // notable events (a server connected, protocol dumps)
constexpr int LOG_LEVEL_TRACE = 800;  // traces

constexpr int kLogLineChars = 1024;  // line buffer, terminator included

// Formats and writes one line at `level`. Never throws.
void QvWriteLogV(int level, LPCWSTR format, va_list args) noexcept;
void QvWriteLog(int level, LPCWSTR format, ...) noexcept;

// The one way a component or export boundary reports an exception it stops:
// call it inside the catch block; it writes an error line "<where> stopped an
// exception: <what>" ("an unknown exception" for one not from std::exception).
void QvLogException(LPCWSTR where) noexcept;

// True when a log component is held (the library loaded and handed one out).
bool QvLogComponentPresent() noexcept;
// True when a line at `level` would be written: a component is held and the
// level is not above the highest its library reports (QorvaLogMaxLevel).
// Lines that are costly to build ask this first.
bool QvLogLevelWanted(int level) noexcept;

// The logging mix-in. The template arguments only distinguish the users; they
// do not change the output. The writers are static, so a class's static
// functions can log too.
template <class Interface, int N = 0>
class TLogHelp {
public:
    static void LogError(LPCWSTR format, ...) noexcept {
        va_list args;
        va_start(args, format);
        QvWriteLogV(LOG_LEVEL_ERROR, format, args);
        va_end(args);
    }
    static void LogInfo(LPCWSTR format, ...) noexcept {
        va_list args;
        va_start(args, format);
        QvWriteLogV(LOG_LEVEL_INFO, format, args);
        va_end(args);
    }
    static void LogTrace(LPCWSTR format, ...) noexcept {
        va_list args;
        va_start(args, format);
        QvWriteLogV(LOG_LEVEL_TRACE, format, args);
        va_end(args);
    }
};

}  // namespace Qorva
