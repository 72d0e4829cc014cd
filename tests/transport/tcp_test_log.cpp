#include "tests/transport/tcp_test_log.h"

#include <stdlib.h>

#include "tests/support/test_support.h"

namespace QorvaTest {
namespace {

// Set before the first line is written: the log library reads its settings
// when it is loaded. Another file of the suite may have chosen the file
// already; then that one is kept.
struct LogFileSetting {
    LogFileSetting() {
        if (!getenv("QORVA_LOG_FILE") || !*getenv("QORVA_LOG_FILE"))
            setenv("QORVA_LOG_FILE", dir.File("transport.log").c_str(), 1);
        setenv("QORVA_LOG_LEVEL", "800", 1);
    }
    TempDir dir;
};

const LogFileSetting g_setting;

std::string LogFile() {
    const char* file = getenv("QORVA_LOG_FILE");
    return file ? file : "";
}

}  // namespace

std::string TCPTestLogText() {
    return ReadFileText(LogFile());
}

bool TCPWaitForLogText(const std::string& text, int limitMs) {
    return WaitForFileText(LogFile(), text, limitMs);
}

}  // namespace QorvaTest
