#include "tools/common/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace ToolCommon {

bool ReadWholeFile(const std::string& path, size_t limit, std::string* out, int* error) {
    out->clear();
    const std::filesystem::path native = std::filesystem::u8path(path);
    // A failed look (no such file, no permission) is left to the open,
    // which says why.
    std::error_code ignored;
    if (std::filesystem::is_directory(native, ignored)) {
        *error = EISDIR;
        return false;
    }
    errno = 0;
#if defined(_WIN32)
    FILE* file = _wfopen(native.c_str(), L"rb");
#else
    FILE* file = std::fopen(native.c_str(), "rb");
#endif
    if (file == nullptr) {
        *error = errno != 0 ? errno : EIO;
        return false;
    }
    char chunk[65536];
    size_t got = 0;
    while (out->size() <= limit && (got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        out->append(chunk, got);
    const bool failed = std::ferror(file) != 0;
    const int reason = errno != 0 ? errno : EIO;
    std::fclose(file);
    if (failed || out->size() > limit) {
        *error = failed ? reason : EFBIG;
        out->clear();
        return false;
    }
    return true;
}

std::string ReadFailureText(int error, size_t limit) {
    if (error != EFBIG)
        return std::strerror(error);
    constexpr size_t kMiB = size_t(1) << 20;
    return limit % kMiB == 0 ? "larger than " + std::to_string(limit / kMiB) + " MiB"
                             : "larger than " + std::to_string(limit) + " bytes";
}

}  // namespace ToolCommon
