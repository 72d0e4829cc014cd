/*
 * Builds the log component's settings from environment variables, with defaults based on where the
 * library was loaded from. The module directory is found first and passed in as UTF-8; it matters
 * only when no log file is named. Paths travel as UTF-8 strings and become filesystem paths only
 * where they are joined or opened. Bad or absent values fall back to defaults instead of reporting
 * an error.
 */
#include "logger/log_settings.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace Qorva {

int ParseLogLevel(const char* text) {
    if (!text)
        return kDefaultLogLevel;
    // strtol sets errno only on failure, so an old ERANGE would otherwise reject a good value.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Catches text without digits and numbers outside int; where long is 64 bits wide, strtol
    // itself accepts the latter.
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return kDefaultLogLevel;
    }
    while (*end == ' ' || *end == '\t') ++end;
    // Only blanks may follow the number: "500 " gives 500, "500x" gives the default.
    if (*end != '\0')
        return kDefaultLogLevel;
    return static_cast<int>(value);
}

std::filesystem::path PathFromUtf8(const std::string& text) {
    // char8_t text is taken as UTF-8 on every system; plain char would be read in the local narrow
    // encoding on Windows.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

namespace {

// QORVA_LOG_FILE as UTF-8 (Windows keeps the environment in UTF-16), or
// empty when unset.
std::string LogFileFromEnvironment() {
#if defined(_WIN32)
    const wchar_t* file = _wgetenv(L"QORVA_LOG_FILE");
    return file ? Utf8FromPath(std::filesystem::path(file)) : std::string();
#else
    const char* file = std::getenv("QORVA_LOG_FILE");
    return file ? std::string(file) : std::string();
#endif
}

}  // namespace

// Only the path and level are read here; sizes and counts keep the defaults of LogSettings.
LogSettings LogSettingsFromEnvironment(const std::string& moduleDirectory) {
    LogSettings settings;
    std::string file = LogFileFromEnvironment();
    if (!file.empty()) {
        settings.filePath = file;
    } else {
        settings.filePath = Utf8FromPath(PathFromUtf8(moduleDirectory) / "log" / "qorva.log");
    }
    settings.maxLevel = ParseLogLevel(std::getenv("QORVA_LOG_LEVEL"));
    return settings;
}

#if defined(_WIN32)

namespace {

// The full name of a module (null: the host executable), or empty.
std::filesystem::path ModuleFileName(HMODULE module) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        // A result equal to the buffer size means the name was cut, so the buffer doubles from 260
        // and the call is repeated; a smaller result is the full length.
        DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0)
            return {};
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        if (name.size() >= 32768)
            return {};  // longer than any Windows path
        name.resize(name.size() * 2);
    }
}

}  // namespace

std::string ModuleDirectoryOfLogLibrary() {
    try {
        HMODULE self = nullptr;
        // Finds the module containing this very function. The reference count stays unchanged, so
        // there is no handle to release.
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(&ModuleDirectoryOfLogLibrary), &self)) {
            std::filesystem::path file = ModuleFileName(self);
            std::filesystem::path folder = file.parent_path();  // ...\Qorva
            if (!file.empty() && folder.has_parent_path())
                return Utf8FromPath(folder.parent_path());
        }
        std::filesystem::path host = ModuleFileName(nullptr);
        if (!host.empty())
            return Utf8FromPath(host.parent_path());
    } catch (...) {
        // Out of memory: the current directory.
    }
    return ".";
}

#else

std::string ModuleDirectoryOfLogLibrary() {
    std::error_code error;
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&ModuleDirectoryOfLogLibrary), &info) && info.dli_fname &&
        *info.dli_fname) {
        // The loader may report a relative name, which has too few parents to climb. For
        // /opt/app/Qorva/x.so the result is /opt/app.
        std::filesystem::path self = std::filesystem::absolute(info.dli_fname, error);
        if (!error && self.has_parent_path()) {
            std::filesystem::path folder = self.parent_path();  // .../Qorva
            if (folder.has_parent_path())
                return folder.parent_path().string();
        }
    }
    // Fallback: the link names the running executable, whose own folder is used without climbing
    // further.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return exe.parent_path().string();
    return ".";
}

#endif

}  // namespace Qorva
