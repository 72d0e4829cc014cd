#include "tests/transport/tcp_test_log.h"

#include <stdlib.h>

#include "tests/support/test_support.h"

namespace QorvaTest {
namespace {

// The test support gives every test program its own QORVA_LOG_FILE.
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
