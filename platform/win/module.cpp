#define QV_PLATFORM_BACKEND
#include "platform/module.h"

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/module_directory_internal.h"
#include "platform/wstring.h"
// The system's headers last.
#include "platform/win/windows_api.h"

namespace QvPlatform {

namespace {

struct ModuleEntry {
    int loads = 0;        // LoadLibraryW references we hold
    bool pinned = false;  // found by GetModuleHandleW, which takes no reference
};

struct ModuleState {
    std::mutex lock;
    std::map<HMODULE, ModuleEntry> modules;
};

ModuleState& State() {
    static ModuleState* state = new ModuleState;  // used until the very end
    return *state;
}

bool ValidUtf16(std::u16string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t length = 0;
        if (QvDecodeUtf16(text, i, &length) < 0 || length == 0)
            return false;
        i += length;
    }
    return true;
}

// The system's module file name, whole (the system would cut it).
bool SystemFileName(HMODULE module, std::u16string* out) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return false;
        if (n < buffer.size()) {
            out->assign(QvUtf16(buffer.data()), n);
            return true;
        }
        if (buffer.size() >= 32768) {
            ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// A library name as the system gets it: relative names under the module
// directory (never the system's search order), "Security.dll" the system's.
bool LibraryPath(LPCWSTR name, std::u16string* out) {
    if (QvIsSecurityModuleName(name)) {
        wchar_t system[MAX_PATH];
        UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            return false;
        *out = std::u16string(QvUtf16(system), n) + u"\\Security.dll";
        return true;
    }
    return QvResolveModulePath(name, out, std::u16string::npos);
}

}  // namespace

bool QvBackendExecutableDirectory(std::u16string* out) {
    std::u16string exe;
    if (!SystemFileName(nullptr, &exe))
        return false;
    size_t slash = exe.find_last_of(u"\\/");
    if (slash == std::u16string::npos)
        return false;
    *out = exe.substr(0, slash);
    return true;
}

bool QvBackendAbsoluteDirectory(LPCWSTR dir, std::u16string* out) {
    if (!ValidUtf16(dir)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    std::u16string directory(dir);
    for (char16_t& c : directory) {
        if (c == u'/')
            c = u'\\';
    }
    // Relative to the current directory (or, for "\dir", its drive) at the
    // time of the call.
    wchar_t full[MAX_PATH];
    DWORD n = ::GetFullPathNameW(QvWide(directory.c_str()), MAX_PATH, full, nullptr);
    if (n == 0)
        return false;
    if (n >= MAX_PATH) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    out->assign(QvUtf16(full), n);
    return true;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD size) {
    if (!out) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size == 0) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::u16string path;
    if (!module)
        path = QvOverriddenHostPath();
    if (path.empty()) {
        try {
            if (!SystemFileName(module, &path)) {
                out[0] = 0;
                return 0;  // ERROR_MOD_NOT_FOUND for a handle that names no module
            }
        } catch (const std::bad_alloc&) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            out[0] = 0;
            return 0;
        }
    }
    if (!QvCopyOutText(path, out, size))
        return 0;
    return static_cast<DWORD>(path.size());
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    HMODULE module = nullptr;
    if (!name) {
        module = ::GetModuleHandleW(nullptr);
    } else {
        std::u16string path;
        if (!LibraryPath(name, &path)) {
            ::SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
        module = ::GetModuleHandleW(QvWide(path.c_str()));
        // A bare name also finds a module the system loaded (kernel32.dll).
        std::u16string_view bare(name);
        if (!module && bare.find_first_of(u"\\/:") == std::u16string_view::npos)
            module = ::GetModuleHandleW(QvWide(name));
    }
    if (!module) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ModuleState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    ModuleEntry& entry = state.modules[module];
    if (!entry.pinned && entry.loads == 0) {
        // Keep one reference of our own, so the handle stays valid.
        HMODULE kept = nullptr;
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                             reinterpret_cast<const wchar_t*>(module), &kept);
        entry.pinned = true;
    }
    return module;
}

HMODULE LoadLibraryW(LPCWSTR path) {
    if (!path || !*path) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!ValidUtf16(path)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    std::u16string full;
    if (!LibraryPath(path, &full))
        return nullptr;  // ERROR_PATH_NOT_FOUND (no module directory), ...
    // Its own dependencies are looked for beside the library first.
    HMODULE module = ::LoadLibraryExW(QvWide(full.c_str()), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return nullptr;  // ERROR_MOD_NOT_FOUND, ERROR_BAD_EXE_FORMAT, ... from the system
    ModuleState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    try {
        state.modules[module].loads++;
    } catch (const std::bad_alloc&) {
        ::FreeLibrary(module);
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    ModuleState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Only handles this layer handed out reach the loader.
    if (!module || state.modules.find(module) == state.modules.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!name) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Ordinals (a number below 0x10000) are the system's too.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

BOOL FreeLibrary(HMODULE module) {
    ModuleState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.modules.find(module);
    if (!module || it == state.modules.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (it->second.loads == 0)
        return TRUE;  // a pinned handle from GetModuleHandleW: nothing to release
    ::FreeLibrary(module);
    if (--it->second.loads == 0 && !it->second.pinned)
        state.modules.erase(it);
    return TRUE;
}

}  // namespace QvPlatform
