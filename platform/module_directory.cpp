/*
 * Holds one process-wide module directory and resolves relative paths against it. The directory
 * comes from an override or, on first need, from the backend, and stays cached until it is
 * replaced or reset. One mutex guards this state; path resolution and copies to a caller's buffer
 * work on a private copy after the lock is released.
 */
#include <mutex>
#include <string>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/module_directory_internal.h"
#include "platform/wstring.h"

QV_PLATFORM_BEGIN

namespace {

// While haveDirectory is false, directory and knownDirectory may be stale; DirectoryLocked
// refreshes both before use.
struct DirectoryState {
    std::mutex lock;
    bool haveDirectory = false;
    bool knownDirectory = false;  // false when the executable's path was unreadable
    bool overridden = false;
    std::u16string directory;  // "\"-separated, no trailing separator
};

DirectoryState& State() {
    static DirectoryState* state = new DirectoryState;  // used until the very end
    return *state;
}

// The module directory; computed on first use unless overridden. Caller
// holds the lock.
const std::u16string& DirectoryLocked(DirectoryState& state) {
    if (!state.haveDirectory) {
        // A failed lookup is cached too: the backend is not asked again until a reset.
        state.knownDirectory = QvBackendExecutableDirectory(&state.directory);
        if (!state.knownDirectory)
            state.directory.clear();
        state.haveDirectory = true;
    }
    return state.directory;
}

}  // namespace

BOOL QvSetModuleDirectory(LPCWSTR dir) {
    if (!dir || !*dir) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string directory;
    // Runs before the lock and before any state changes, so a refused directory leaves the
    // previous one in force.
    if (!QvBackendAbsoluteDirectory(dir, &directory))
        return FALSE;
    while (!directory.empty() && directory.back() == u'\\') {
        directory.pop_back();  // the root becomes "" ("C:" on Windows), so joins give "\name"
    }
    if (directory.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    DirectoryState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.directory = std::move(directory);
    state.haveDirectory = true;
    state.knownDirectory = true;
    state.overridden = true;
    return TRUE;
}

void QvResetModuleDirectory() {
    DirectoryState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.haveDirectory = false;
    state.overridden = false;
}

bool QvGetModuleDirectory(LPWSTR out, DWORD size) {
    if (!out || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DirectoryState& state = State();
    std::u16string directory;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // An unreadable executable path comes out as empty text here, just as a root directory
        // does.
        directory = DirectoryLocked(state);
    }
    return QvCopyOutText(directory, out, size);
}

std::u16string QvOverriddenHostPath() {
    DirectoryState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // An override also sets haveDirectory, so this never asks the backend. "\opt\app" gives
    // "\opt\app\host".
    return state.overridden ? DirectoryLocked(state) + u"\\host" : std::u16string();
}

// "\x", "/x" and anything with a drive colon are absolute on both systems.
bool QvIsAbsolutePath(LPCWSTR path) {
    if (!path) {
        return false;
    }
    if (path[0] == u'\\' || path[0] == u'/') {
        return true;
    }
    return StrChrW(path, u':') != nullptr;
}

bool QvResolvePath(std::u16string_view directory, LPCWSTR path, std::u16string* out, size_t limit) {
    if (!path || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::u16string_view relative(path);
    const bool absolute = QvIsAbsolutePath(path);
    // Counts the joining separator but no terminator: "\opt\app" and "conf.ini" make 8 + 1 + 8 =
    // 17, which needs a limit of at least 18.
    size_t length = absolute ? relative.size() : directory.size() + 1 + relative.size();
    if (length >= limit) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    if (absolute) {
        out->assign(relative);
    } else {
        // Built aside so that directory or path may point into *out.
        std::u16string joined;
        joined.reserve(length);
        joined.append(directory).append(1, u'\\').append(relative);
        *out = std::move(joined);
    }
    return true;
}

bool QvResolveModulePath(LPCWSTR path, std::u16string* out, size_t limit) {
    if (path && !QvIsAbsolutePath(path)) {
        DirectoryState& state = State();
        std::u16string directory;
        {
            std::lock_guard<std::mutex> guard(state.lock);
            directory = DirectoryLocked(state);
            // Tested after DirectoryLocked, which sets the flag, and under the same lock, so flag
            // and directory belong together.
            if (!state.knownDirectory) {
                SetLastError(ERROR_PATH_NOT_FOUND);
                return false;
            }
        }
        return QvResolvePath(directory, path, out, limit);
    }
    // An absolute path needs no directory, so none is looked up; a null path gets its error from
    // QvResolvePath.
    return QvResolvePath(u"", path, out, limit);
}

// name must not be null. "\x\SECURITY.DLL" matches; "Security.dll\" does not, its last component
// being empty.
bool QvIsSecurityModuleName(LPCWSTR name) {
    std::u16string_view path(name);
    size_t slash = path.find_last_of(u"\\/");
    std::u16string file(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
    return lstrcmpiW(file.c_str(), u"Security.dll") == 0;
}

bool QvCopyOutText(const std::u16string& text, LPWSTR out, DWORD size) {
    // The size is capped because the copy takes an int, and a larger value could turn negative. On
    // failure out[0] is written, so out needs room for one character.
    if (!QvCopyTextW(out, size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size), text.c_str())) {
        out[0] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    return true;
}

QV_PLATFORM_END
