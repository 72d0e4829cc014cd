// Temporary folders for the helper and logging tests, as UTF-8 and as the
// "\"-separated UTF-16 paths the helpers take.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/module.h"
#include "platform/wstring.h"

namespace QorvaHelpersTest {

// A folder made with mkdtemp under `parent` (default: the system's temporary
// folder), removed with its content at the end.
class ScratchDir {
public:
    explicit ScratchDir(
        const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / "qvhelpers-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string Name() const { return m_path.filename().string(); }
    // The path of `name` inside, in the helpers' UTF-16 form.
    std::u16string Wide(const std::string& name = "") const {
        return QvFromUtf8Lossy(name.empty() ? m_path.string() : (m_path / name).string());
    }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(m_path / name, std::ios::binary) << content;
    }

private:
    std::filesystem::path m_path;
};

inline std::u16string ModuleDirectory() {
    char16_t buffer[4096] = {};
    return QvGetModuleDirectory(buffer, 4096) ? std::u16string(buffer) : std::u16string();
}

inline std::filesystem::path NativeModuleDirectory() {
    std::u16string wide = ModuleDirectory();
    for (char16_t& c : wide) {
        if (c == u'\\')
            c = u'/';
    }
    return QvToUtf8Lossy(wide);
}

inline std::string Narrow(const std::u16string& text) {
    return QvToUtf8Lossy(text);
}

}  // namespace QorvaHelpersTest
