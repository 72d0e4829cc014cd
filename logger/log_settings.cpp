#include "logger/log_settings.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace Qorva {

int ParseLogLevel(const char* text) {
    if (!text)
        return kDefaultLogLevel;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return kDefaultLogLevel;
    }
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0')
        return kDefaultLogLevel;
    return static_cast<int>(value);
}

LogSettings LogSettingsFromEnvironment(const std::string& moduleDirectory) {
    LogSettings settings;
    const char* file = std::getenv("QORVA_LOG_FILE");
    if (file && *file) {
        settings.filePath = file;
    } else {
        std::filesystem::path path(moduleDirectory);
        settings.filePath = (path / "log" / "qorva.log").string();
    }
    settings.maxLevel = ParseLogLevel(std::getenv("QORVA_LOG_LEVEL"));
    return settings;
}

std::string ModuleDirectoryOfLogLibrary() {
    std::error_code error;
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&ModuleDirectoryOfLogLibrary), &info) && info.dli_fname &&
        *info.dli_fname) {
        std::filesystem::path self = std::filesystem::absolute(info.dli_fname, error);
        if (!error && self.has_parent_path()) {
            std::filesystem::path folder = self.parent_path();  // .../Qorva
            if (folder.has_parent_path())
                return folder.parent_path().string();
        }
    }
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return exe.parent_path().string();
    return ".";
}

}  // namespace Qorva
