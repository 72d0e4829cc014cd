// Capture of what a test's code reports: the debug output (QORVA_DEBUG_OUTPUT)
// and the lines of the recording log library (recording_log/recording_log.cpp,
// built as <test modules>/Qorva/log.so; a test makes QorvaTest::kTestModuleDir
// the module directory to load it).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace QorvaTest {

// The module directory whose Qorva/log.so is the recording log library.
extern const char* const kTestModuleDir;

// Sends the debug output to a file for its lifetime; Text() is what arrived.
class DebugCapture {
public:
    DebugCapture();
    // Appends to `file` instead of a file of its own (a death test's child
    // writing where its parent reads).
    explicit DebugCapture(const std::string& file);
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    std::string Text() const { return ReadFileText(m_file); }
    const std::string& FilePath() const { return m_file; }

private:
    void Start();

    std::optional<TempDir> m_dir;  // the capture's own folder; none for a given file
    std::string m_file;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// Records what the recording log library is asked for its lifetime
// (QORVA_TEST_LOG_RECORD). Records() are the raw records, "C <id> <creator>"
// and "W <channel> <level> <text>" (a "\n" in the text as the two characters
// \n); Text() the lines written, each as "<level>|<text>" with its final
// "\n". Present() is false when no log component could be loaded.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> Records() const;
    std::string Text() const;
    static bool Present();

private:
    TempDir m_dir;
    std::string m_file;
};

// Splits text into lines, each keeping its "\n" (a last line without one
// stays as it is).
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace QorvaTest
