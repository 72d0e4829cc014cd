// A temporary directory for one test, removed with everything in it.
#pragma once
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/wstring.h"

class CTestTempDir {
public:
    CTestTempDir() {
        char pattern[] = "/tmp/qv_platform_XXXXXX";
        char* made = mkdtemp(pattern);
        m_path = made ? made : "";
    }
    ~CTestTempDir() {
        if (m_path.empty()) {
            return;
        }
        // Give write permission back first so read-only test files go too.
        nftw(
            m_path.c_str(),
            [](const char* p, const struct stat*, int, FTW*) {
                chmod(p, 0755);
                return 0;
            },
            16, FTW_PHYS);
        nftw(
            m_path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); },
            16, FTW_DEPTH | FTW_PHYS);
    }
    CTestTempDir(const CTestTempDir&) = delete;
    CTestTempDir& operator=(const CTestTempDir&) = delete;

    const std::string& Native() const { return m_path; }
    std::string Native(const std::string& name) const { return m_path + "/" + name; }
    // The Windows-shaped form of a file inside: "\tmp\qv_platform_x\name".
    std::u16string Wide(const std::string& name = "") const {
        std::string p = name.empty() ? m_path : m_path + "/" + name;
        std::u16string w = QvFromUtf8Lossy(p);
        for (char16_t& c : w) {
            if (c == u'/') {
                c = u'\\';
            }
        }
        return w;
    }

private:
    std::string m_path;
};
