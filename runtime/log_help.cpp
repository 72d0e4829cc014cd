#include "runtime/log_help.h"

#include <atomic>
#include <climits>
#include <exception>
#include <mutex>
#include <string>

#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "qorva_component.h"
#include "qorva_log.h"

namespace Qorva {

namespace detail {
std::atomic<int> g_logLevelLimit{INT_MAX};
}  // namespace detail

namespace {

constexpr int kLogLibraryPathChars = 520;  // at most 519 characters of path
// Room for "[P..][T..]", a format cut to 1023 characters and "\n".
constexpr int kPatternChars = kLogLineChars + 64;
const WCHAR kLogLibraryName[] = u"Qorva\\log.dll";

// The component, once obtained, is never released and never changes, so
// writers read it without a lock. The load is tried once per process; the
// export lookup is repeated while no component is held.
std::atomic<ILogComponent*> g_component{nullptr};
std::atomic<HMODULE> g_module{nullptr};
std::atomic<bool> g_loadTried{false};
// The highest level the component writes; every level when its library does
// not say. Stored before the component is published.
std::atomic<int> g_maxLevel{INT_MAX};
using MaxLevelFn = int (*)();
std::mutex g_acquireLock;  // serialises the slow path, so one component is made

HMODULE LoadLogLibrary() {
    std::u16string path;
    // A path that does not fit is not loaded: a cut path would name another file.
    if (!QvResolveModulePath(kLogLibraryName, &path, kLogLibraryPathChars))
        return nullptr;
    return LoadLibraryW(path.c_str());
}

ILogComponent* AcquireComponent() noexcept {
    ILogComponent* component = g_component.load(std::memory_order_acquire);
    if (component)
        return component;
    // No library: nothing more to try, and no lock to take.
    if (g_loadTried.load(std::memory_order_acquire) && !g_module.load(std::memory_order_acquire)) {
        return nullptr;
    }
    try {
        std::lock_guard<std::mutex> lock(g_acquireLock);
        component = g_component.load(std::memory_order_acquire);
        if (component)
            return component;
        if (!g_loadTried.load(std::memory_order_relaxed)) {
            g_module.store(LoadLogLibrary(), std::memory_order_release);
            g_loadTried.store(true, std::memory_order_release);
        }
        HMODULE module = g_module.load(std::memory_order_relaxed);
        if (!module) {
            // Never loaded again: every line is dropped from now on.
            detail::g_logLevelLimit.store(INT_MIN, std::memory_order_relaxed);
            return nullptr;
        }
        auto create =
            reinterpret_cast<QorvaCreateComponentFn>(GetProcAddress(module, "CreateComponent"));
        if (!create)
            return nullptr;
        IComponent* created = create(LogComponentID, static_cast<unsigned>(ComponentFactoryID));
        if (!created)
            return nullptr;
        component = static_cast<ILogComponent*>(created);
        if (auto maxLevel =
                reinterpret_cast<MaxLevelFn>(GetProcAddress(module, "QorvaLogMaxLevel"))) {
            g_maxLevel.store(maxLevel(), std::memory_order_relaxed);
        }
        g_component.store(component, std::memory_order_release);
        // The component and its level never change once held.
        detail::g_logLevelLimit.store(g_maxLevel.load(std::memory_order_relaxed),
                                      std::memory_order_relaxed);
        return component;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

bool QvLogComponentPresent() noexcept {
    DWORD savedError = GetLastError();
    bool present = AcquireComponent() != nullptr;
    SetLastError(savedError);
    return present;
}

bool QvLogLevelWanted(int level) noexcept {
    DWORD savedError = GetLastError();
    bool wanted =
        AcquireComponent() != nullptr && level <= g_maxLevel.load(std::memory_order_relaxed);
    SetLastError(savedError);
    return wanted;
}

void QvWriteLogV(int level, LPCWSTR format, va_list args) noexcept {
    if (!format)
        return;
    // Without a library, or at a level the component drops, a line touches
    // nothing: lines are logged for every node of every answer.
    ILogComponent* component = g_component.load(std::memory_order_acquire);
    if (!component) {
        if (g_loadTried.load(std::memory_order_acquire) &&
            !g_module.load(std::memory_order_acquire)) {
            return;
        }
        // Callers often log right after setting the reason of a failure; a
        // log line must not change it.
        DWORD acquireError = GetLastError();
        component = AcquireComponent();
        SetLastError(acquireError);
        if (!component)
            return;
    }
    if (level > g_maxLevel.load(std::memory_order_relaxed))
        return;
    DWORD savedError = GetLastError();
    WCHAR pattern[kPatternChars] = {};
    WCHAR line[kLogLineChars] = {};
    // The caller's format is cut to 1023 characters, the line to 1023.
    _snwprintf_s(pattern, kPatternChars, _TRUNCATE, u"[P%d][T%d]%.1023s\n",
                 static_cast<int>(GetCurrentProcessId()), static_cast<int>(GetCurrentThreadId()),
                 format);
    _vsnwprintf_s(line, kLogLineChars, kLogLineChars - 1, pattern, args);
    try {
        component->WriteLog(0, level, line);
    } catch (...) {
    }
    SetLastError(savedError);
}

void QvLogException(LPCWSTR where) noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        QvWriteLog(LOG_LEVEL_ERROR, u"%s stopped an exception: %hs", where, error.what());
    } catch (...) {
        QvWriteLog(LOG_LEVEL_ERROR, u"%s stopped an unknown exception", where);
    }
}

void QvWriteLog(int level, LPCWSTR format, ...) noexcept {
    va_list args;
    va_start(args, format);
    QvWriteLogV(level, format, args);
    va_end(args);
}

}  // namespace Qorva
