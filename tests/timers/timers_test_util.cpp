#include "tests/timers/timers_test_util.h"

#include <stdlib.h>

#include "tests/support/test_support.h"

namespace TimersTest {
namespace {

// Set before the first line is written: the log library reads the settings
// when it is loaded.
struct LogFileSetting {
    LogFileSetting() {
        setenv("QORVA_LOG_FILE", dir.File("timers.log").c_str(), 1);
        setenv("QORVA_LOG_LEVEL", "800", 1);
    }
    QorvaTest::TempDir dir;
};

LogFileSetting& Setting() {
    static LogFileSetting setting;
    return setting;
}

const LogFileSetting& g_setting = Setting();

}  // namespace

std::string LogText() {
    return QorvaTest::ReadFileText(g_setting.dir.File("timers.log"));
}

bool WaitForLogText(const std::string& text, int limitMs) {
    return QorvaTest::WaitForFileText(g_setting.dir.File("timers.log"), text, limitMs);
}

}  // namespace TimersTest
