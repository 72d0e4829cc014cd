// Logging through the external log component (ID 0x2000010).
//
// The log component lives in the log library "Qorva\log.dll" beside the host
// executable (on Linux <module directory>/Qorva/log.so). The library is loaded
// once per process, on the first line written, and is never unloaded; the
// component it hands out is held for the life of the process and never
// released. Without a library, an export or a component, lines are dropped
// silently and nothing else changes; that case, and a line above the level
// the component writes, costs an inline atomic load and a compare per line.
//
// Each line is "[P<process id>][T<thread id>]" + the caller's formatted text +
// "\n", at most 1023 characters (longer output is cut), handed to
// WriteLog(0, level, line). Formats are UTF-16 printf-style with Windows
// semantics (platform/format.h: %s is a UTF-16 string, %hs a narrow one).
// Lines may be written from any thread.
#pragma once
#include <atomic>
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

namespace detail {
// Lines above this level are dropped before any call: INT_MIN once the log
// library is known to be missing, the component's highest level once one is
// held, INT_MAX (every line takes the full path) until either is known.
extern std::atomic<int> g_logLevelLimit;
}  // namespace detail

// False when a line at `level` is surely dropped; true when it may be
// written (QvWriteLogV decides). Inline: lines are logged for every node of
// every answer, mostly with the level off.
inline bool QvLogLevelMayBeOn(int level) noexcept {
    return level <= detail::g_logLevelLimit.load(std::memory_order_relaxed);
}

// The logging mix-in. The template arguments only distinguish the users; they
// do not change the output. The writers are static, so a class's static
// functions can log too. They are inline templates, not C variadic functions,
// so that a dropped line costs the level test only (no call, no saving of
// argument registers).
template <class Interface, int N = 0>
class TLogHelp {
public:
    template <class... Args>
    static void LogError(LPCWSTR format, Args... args) noexcept {
        if (QvLogLevelMayBeOn(LOG_LEVEL_ERROR))
            QvWriteLog(LOG_LEVEL_ERROR, format, args...);
    }
    template <class... Args>
    static void LogInfo(LPCWSTR format, Args... args) noexcept {
        if (QvLogLevelMayBeOn(LOG_LEVEL_INFO))
            QvWriteLog(LOG_LEVEL_INFO, format, args...);
    }
    template <class... Args>
    static void LogTrace(LPCWSTR format, Args... args) noexcept {
        if (QvLogLevelMayBeOn(LOG_LEVEL_TRACE))
            QvWriteLog(LOG_LEVEL_TRACE, format, args...);
    }
};

}  // namespace Qorva
