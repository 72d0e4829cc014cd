/*
 * Implements the Win32 module calls on top of dlopen, dlsym and dlclose. LoadLibraryW and
 * GetModuleHandleW record the handles they return in one mutex-guarded map, and the other calls
 * look a handle up there before the dynamic loader sees it. Names go in through LibraryPath, and
 * native paths come back through WindowsForm. The built-in security module shares the map and the
 * counting but is answered without the loader. Failures are reported through SetLastError with a
 * zero or null result.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/module_directory_internal.h"
#include "platform/security.h"
#include "platform/wstring.h"

namespace {

// For a loader handle, the references held on it equal loads plus one if pinned. An entry with
// neither is erased, so presence in the map means the handle is still open.
struct ModuleEntry {
    int loads = 0;        // LoadLibraryW references we hold
    bool pinned = false;  // found by GetModuleHandleW; kept open for good
};

// "Security.dll" is the built-in security layer (platform/security.h): its
// handle names no loaded object, so it never reaches the dynamic loader.
char g_securityModuleTag;
void* const kSecurityModule = &g_securityModuleTag;

struct ModuleState {
    std::mutex lock;
    // Keyed by the handle itself: dlopen returns the same handle for an object that is already
    // open, so repeated loads add up in one entry.
    std::map<void*, ModuleEntry> modules;
};

ModuleState& State() {
    static ModuleState* state = new ModuleState;  // used until the very end
    return *state;
}

std::u16string WindowsForm(const std::string& native) {
    std::u16string wide;
    // Linux file names are plain bytes and need not be valid UTF-8; the lossy conversion still
    // yields a path for those.
    if (!QvUtf8ToUtf16(native, &wide)) {
        wide = QvFromUtf8Lossy(native);
    }
    for (char16_t& c : wide) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    return wide;
}

std::string ExecutablePath() {
    std::vector<char> buf(512);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            return std::string();
        }
        // readlink cuts a long target without an error and adds no terminator. A result that fills
        // the buffer may be cut, so it is read again with 1024 bytes, then 2048, until there is
        // room to spare.
        if (static_cast<size_t>(n) < buf.size()) {
            return std::string(buf.data(), static_cast<size_t>(n));
        }
        buf.resize(buf.size() * 2);
    }
}

// A library name in the native form dlopen gets: "\" -> "/", a trailing
// ".dll" -> ".so", relative names under the module directory.
bool LibraryPath(LPCWSTR name, std::string* out) {
    std::u16string path(name);
    size_t n = path.size();
    // The comparison ignores case, so "Codec.DLL" becomes "Codec.so". The length test keeps the
    // pointer inside names shorter than four characters.
    if (n >= 4 && _wcsnicmp(path.c_str() + n - 4, u".dll", 4) == 0) {
        path.replace(n - 4, 4, u".so");
    }
    std::u16string resolved;
    if (!QvResolveModulePath(path.c_str(), &resolved, std::u16string::npos))
        return false;
    return QvNativePath(resolved.c_str(), out);
}

}  // namespace

// Cuts the file name off the executable's path: "\opt\app\host" gives "\opt\app". If the link
// could not be read there is no backslash, and *out stays untouched.
bool QvBackendExecutableDirectory(std::u16string* out) {
    std::u16string exe = WindowsForm(ExecutablePath());
    size_t slash = exe.find_last_of(u'\\');
    if (slash == std::u16string::npos)
        return false;
    *out = exe.substr(0, slash);
    return true;
}

bool QvBackendAbsoluteDirectory(LPCWSTR dir, std::u16string* out) {
    std::string native;
    if (!QvNativePath(dir, &native)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (native[0] != '/') {
        // Relative to the current directory at the time of the call.
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) {
            QvSetLastErrorFromErrno(errno);
            return false;
        }
        native = std::string(cwd) + "/" + native;
    }
    *out = WindowsForm(native);
    return true;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD size) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    ModuleState& state = State();
    std::u16string path;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        void* handle = reinterpret_cast<void*>(module);
        if (handle == kSecurityModule && state.modules.count(handle)) {
            path = u"Security.dll";
        } else if (handle) {
            auto it = state.modules.find(handle);
            link_map* map = nullptr;
            // The map test must come first: it short-circuits, so dlinfo is not called on a handle
            // that is missing from the map, including the security tag while that module is not
            // loaded.
            if (it == state.modules.end() || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                out[0] = 0;
                return 0;
            }
            if (map->l_name && *map->l_name) {
                path = WindowsForm(map->l_name);
            }
        }
        if (path.empty()) {
            // The host executable (the main program's link map has no name).
            path = QvOverriddenHostPath();
            if (path.empty())
                path = WindowsForm(ExecutablePath());
        }
    }
    if (!QvCopyOutText(path, out, size)) {
        return 0;
    }
    return static_cast<DWORD>(path.size());
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    ModuleState& state = State();
    void* handle;
    if (name && QvIsSecurityModuleName(name)) {
        std::lock_guard<std::mutex> guard(state.lock);
        auto it = state.modules.find(kSecurityModule);
        if (it == state.modules.end() || it->second.loads == 0) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        return reinterpret_cast<HMODULE>(kSecurityModule);
    }
    if (!name) {
        handle = dlopen(nullptr, RTLD_NOW);
    } else {
        std::string path;
        if (!LibraryPath(name, &path)) {
            SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
        // RTLD_NOLOAD finds a library that is already in the process and does not load it, yet a
        // hit still adds a loader reference, which is settled below.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    }
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(state.lock);
    // A handle seen for the first time gets an empty entry here and so takes the pinning branch.
    ModuleEntry& entry = state.modules[handle];
    if (entry.pinned || entry.loads > 0) {
        dlclose(handle);  // GetModuleHandleW takes no reference of its own
    } else {
        entry.pinned = true;  // keep this one reference, so the handle stays valid
    }
    return reinterpret_cast<HMODULE>(handle);
}

HMODULE LoadLibraryW(LPCWSTR path) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (QvIsSecurityModuleName(path)) {
        ModuleState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        state.modules[kSecurityModule].loads++;
        return reinterpret_cast<HMODULE>(kSecurityModule);
    }
    std::string native;
    if (!LibraryPath(path, &native)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // Runs before the lock is taken: dlopen executes the library's constructors, and one that
    // called back into this layer would block on the mutex.
    void* handle = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Tells a file that exists but was refused by the loader from one that is not there.
        SetLastError(access(native.c_str(), F_OK) == 0 ? ERROR_BAD_EXE_FORMAT
                                                       : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ModuleState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.modules[handle].loads++;
    return reinterpret_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    ModuleState& state = State();
    void* handle = reinterpret_cast<void*>(module);
    // Held through dlsym, so FreeLibrary on another thread cannot close the handle between the
    // lookup and its use.
    std::lock_guard<std::mutex> guard(state.lock);
    // Only handles this layer handed out reach dlsym: a stale one would crash it.
    if (!handle || state.modules.find(handle) == state.modules.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Win32 passes ordinals as small integers in the name pointer, so this test has to precede any
    // read of the string.
    if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);  // ordinals: ELF has none
        return nullptr;
    }
    if (handle == kSecurityModule) {
        FARPROC entry = QvSecurityModuleExport(name);
        if (!entry)
            SetLastError(ERROR_PROC_NOT_FOUND);
        return entry;
    }
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    ModuleState& state = State();
    void* handle = reinterpret_cast<void*>(module);
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.modules.find(handle);
    if (!handle || it == state.modules.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (it->second.loads == 0) {
        return TRUE;  // a pinned handle from GetModuleHandleW: nothing to release
    }
    if (handle == kSecurityModule) {
        if (--it->second.loads == 0)
            state.modules.erase(it);
        return TRUE;
    }
    dlclose(handle);
    // After two loads, the first call leaves loads at 1 and the second erases the entry, so a
    // third fails with ERROR_INVALID_HANDLE. A pinned entry stays at 0 and its handle remains
    // usable.
    if (--it->second.loads == 0 && !it->second.pinned) {
        state.modules.erase(it);
    }
    return TRUE;
}
