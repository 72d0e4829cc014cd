/*
 * Directs the recording log library to a file through an environment variable and reads that file
 * back, either as raw records or as the lines written. The variable is set only while a LogCapture
 * exists, so the logging under test has to happen within its lifetime. Nothing is cached: each
 * call reads the file again, splits it into lines and, for the text, keeps the write records.
 */
#include "tests/support/capture.h"

#include <stdlib.h>

#include "runtime/log_help.h"
#include "tests/support/test_support.h"

namespace QorvaTest {
const char* const kTestModuleDir = QORVA_TEST_MODULE_DIR;

LogCapture::LogCapture() : m_file(m_dir.File("record.txt")) {
    setenv("QORVA_TEST_LOG_RECORD", m_file.c_str(), 1);
}

LogCapture::~LogCapture() {
    unsetenv("QORVA_TEST_LOG_RECORD");
}

std::vector<std::string> LogCapture::Records() const {
    std::vector<std::string> records = SplitLines(ReadFileText(m_file));
    for (std::string& record : records)
        if (!record.empty() && record.back() == '\n')
            record.pop_back();
    return records;
}

std::string LogCapture::Text() const {
    std::string text;
    for (const std::string& record : Records()) {
        // "W <channel> <level> <text>"
        if (record.compare(0, 2, "W ") != 0)
            continue;
        // If no space follows the channel, find gives npos and adding 1 wraps to 0, which the
        // check below catches. "W 1 300 hi" becomes "300|hi".
        size_t level = record.find(' ', 2) + 1;
        size_t body = record.find(' ', level);
        if (level == 0 || body == std::string::npos)
            continue;
        std::string line = record.substr(body + 1);
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\\n") == 0)
            line.replace(line.size() - 2, 2, "\n");
        text += record.substr(level, body - level) + "|" + line;
    }
    return text;
}

bool LogCapture::Present() {
    return Qorva::QvLogComponentPresent();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

}  // namespace QorvaTest
