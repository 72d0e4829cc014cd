// Temporary folders, file reading and child processes for the logger tests.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qvtest {

// A temporary folder shared by a test and the child process it starts: the
// child runs the test body again up to EXPECT_EXIT, finds the variable set
// and uses the same folder. Only the process that made it (a
// QorvaTest::TempDir) removes it.
class SharedTempDir {
public:
    SharedTempDir() {
        if (const char* existing = std::getenv(kVariable)) {
            m_path = existing;
            return;
        }
        m_owned = std::make_unique<QorvaTest::TempDir>();
        if (!m_owned->Path().empty()) {
            m_path = m_owned->Path();
            setenv(kVariable, m_owned->Path().c_str(), 1);
        }
    }
    ~SharedTempDir() {
        if (m_owned)
            unsetenv(kVariable);
    }
    SharedTempDir(const SharedTempDir&) = delete;
    SharedTempDir& operator=(const SharedTempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    static constexpr const char* kVariable = "QV_LOGTEST_SHARED_DIR";
    std::filesystem::path m_path;
    std::unique_ptr<QorvaTest::TempDir> m_owned;  // null in the child
};

inline std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs `body` in a fresh process (re-executed, so nothing of this process's
// one-time state is inherited) and expects it to exit with 0. The body
// reports a failure by returning non-zero after printing why on stderr.
template <class Body>
[[noreturn]] void RunAndExit(Body body) {
    int code = body();
    std::fflush(stderr);
    std::exit(code);  // exit, not _exit: the log library flushes at exit
}

#define QV_EXPECT_CHILD_SUCCEEDS(body)                                               \
    do {                                                                             \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                              \
        EXPECT_EXIT(::qvtest::RunAndExit(body), ::testing::ExitedWithCode(0), ".*"); \
    } while (0)

}  // namespace qvtest
