// Settings of the log library, read from the environment when its component
// is made:
//   QORVA_LOG_FILE   the file to write (UTF-8 path); unset or empty:
//                    <module directory>/log/qorva.log
//   QORVA_LOG_LEVEL  the highest level written (300 errors, 500 notable
//                    events, 800 traces); lines above it are dropped; unset
//                    or not a number: 800, everything
// The module directory is the folder that holds the Qorva/ folder of this
// library, which is the host executable's directory or the one the host set
// with QorvaSetModuleDirectory.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace Qorva {

constexpr int kDefaultLogLevel = 800;

struct LogSettings {
    std::string filePath;                         // UTF-8
    int maxLevel = kDefaultLogLevel;              // lines with a higher level are dropped
    std::size_t maxFileBytes = 10 * 1024 * 1024;  // the file rotates at this size
    std::size_t rotatedFiles = 5;                 // older files kept: qorva.1.log ... qorva.5.log
    std::size_t queueLines = 8192;                // lines waiting for the writer thread
    // How long a caller waits for room in a full queue before its line is
    // dropped; after one such wait, callers drop at once until the writer
    // has emptied half the queue, so a stuck disk costs a caller one wait.
    std::chrono::milliseconds queueWait{100};
};

// QORVA_LOG_LEVEL's value: a decimal integer, blanks around it allowed;
// anything else (or null) gives kDefaultLogLevel.
int ParseLogLevel(const char* text);

// A path from its UTF-8 text and back (Windows paths are UTF-16 underneath).
std::filesystem::path PathFromUtf8(const std::string& text);
std::string Utf8FromPath(const std::filesystem::path& path);

// The settings for a library whose module directory is `moduleDirectory`
// (UTF-8).
LogSettings LogSettingsFromEnvironment(const std::string& moduleDirectory);

// The module directory as seen from this library's own file: the parent of
// the folder it was loaded from; the executable's folder when that is unknown
// (UTF-8).
std::string ModuleDirectoryOfLogLibrary();

}  // namespace Qorva
