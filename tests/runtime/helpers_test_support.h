// Temporary folders for the helper and logging tests, as UTF-8 and as the
// "\"-separated UTF-16 paths the helpers take.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/module.h"
#include "platform/wstring.h"
#include "tests/support/test_support.h"

namespace QorvaHelpersTest {

// The shared temporary directory (under `parent`, by default the system's
// temporary folder) with the helpers tests' conveniences.
class ScratchDir : public QorvaTest::TempDir {
public:
    explicit ScratchDir(
        const std::filesystem::path& parent = std::filesystem::temp_directory_path())
        : TempDir(parent.string()) {}

    std::filesystem::path Path() const { return TempDir::Path(); }
    // The path of `name` inside as UTF-16, "/"-separated as the helpers accept.
    std::u16string Wide(const std::string& name = "") const {
        return QvFromUtf8Lossy(name.empty() ? TempDir::Path() : File(name));
    }
    void Write(const std::string& name, const std::string& content) const {
        QorvaTest::WriteFileText(File(name), content);
    }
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
