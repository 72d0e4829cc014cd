#include "runtime_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/module.h"
#include "platform/wstring.h"
#include "runtime/log_help.h"

namespace QorvaTest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv_runtime_XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()))
        m_path = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ec);
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

DebugCapture::DebugCapture() : m_file(m_dir.File("debug.txt")) {
    if (const char* previous = getenv("QORVA_DEBUG_OUTPUT")) {
        m_previous = previous;
        m_hadPrevious = true;
    }
    setenv("QORVA_DEBUG_OUTPUT", m_file.c_str(), 1);
}

DebugCapture::~DebugCapture() {
    if (m_hadPrevious)
        setenv("QORVA_DEBUG_OUTPUT", m_previous.c_str(), 1);
    else
        unsetenv("QORVA_DEBUG_OUTPUT");
}

LogCapture::LogCapture() : m_file(m_dir.File("log.txt")) {
    setenv("QORVA_TEST_LOG_CAPTURE", m_file.c_str(), 1);
}

LogCapture::~LogCapture() {
    unsetenv("QORVA_TEST_LOG_CAPTURE");
}

bool LogCapture::Present() {
    return Qorva::QvLogComponentPresent();
}

Counters& PlainCounters() {
    static Counters counters;
    return counters;
}

Counters& ProducerCounters() {
    static Counters counters;
    return counters;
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

namespace {

Qorva::IComponent* NullFactory() {
    return nullptr;
}

// Registers the test components and points the module directory at the
// folder holding the capture log library (Qorva/log.so), before any line is
// logged in this process.
struct CTestSetup {
    CTestSetup() {
        std::u16string dir;
        if (QvUtf8ToUtf16(QORVA_TEST_MODULE_DIR, &dir))
            QvSetModuleDirectory(dir.c_str());
        Qorva::RegisterComponentFactory(kPlainTestID, Qorva::TComponentFactory<CTestComponent>);
        Qorva::RegisterComponentFactory(kPersistentTestID,
                                        Qorva::TComponentFactory<CTestPersistent>);
        Qorva::RegisterComponentFactory(kNullFactoryTestID, NullFactory);
        Qorva::RegisterComponentFactory(kProducerTestID, Qorva::TComponentFactory<CTestProducer>);
    }
};

const CTestSetup g_testSetup;

}  // namespace

}  // namespace QorvaTest
