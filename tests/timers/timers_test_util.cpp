#include "tests/timers/timers_test_util.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>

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
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    // Watch the folder: the file may not exist yet.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0)
        inotify_add_watch(watch, g_setting.dir.Path().c_str(), IN_MODIFY | IN_CREATE);
    bool found = false;
    for (;;) {
        if (LogText().find(text) != std::string::npos) {
            found = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || watch < 0)
            break;
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left)) > 0) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
    }
    if (watch >= 0)
        close(watch);
    return found;
}

}  // namespace TimersTest
