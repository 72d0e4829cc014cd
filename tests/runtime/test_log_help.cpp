// TLogHelp in the test process: the lines reach the capture log library
// (the module directory of this program holds it) in their format, and
// writing a line keeps the thread's last error.
#include <gtest/gtest.h>

#include <string>

#include "platform/last_error.h"
#include "platform/thread.h"
#include "runtime/log_help.h"
#include "runtime_test_support.h"

namespace {

class CFirstUser : public Qorva::TLogHelp<CFirstUser> {};
class CSecondUser : public Qorva::TLogHelp<CSecondUser, 7> {};

std::string Prefix() {
    return "[P" + std::to_string(GetCurrentProcessId()) + "][T" +
           std::to_string(GetCurrentThreadId()) + "]";
}

TEST(LogHelp, WritersGiveLevelAndPatternAndKeepTheLastError) {
    if (!QorvaTest::LogCapture::Present())
        GTEST_SKIP() << "capture log library not built";
    QorvaTest::LogCapture log;
    SetLastError(0x2C000008);
    CFirstUser::LogError(u"[Dir][CDirInfo::Initialize] Succeeded! %s", u"");
    CFirstUser::LogInfo(u"port %hu of %hs", static_cast<unsigned short>(8080), "dir.example");
    CSecondUser::LogTrace(u"%d%%", 50);  // the template arguments change nothing
    EXPECT_EQ(GetLastError(), 0x2C000008u);
    const std::string p = Prefix();
    EXPECT_EQ(QorvaTest::SplitLines(log.Text()),
              (std::vector<std::string>{
                  "300|" + p + "[Dir][CDirInfo::Initialize] Succeeded! \n",
                  "500|" + p + "port 8080 of dir.example\n",
                  "800|" + p + "50%\n",
              }));
}

TEST(LogHelp, NullFormatIsDropped) {
    if (!QorvaTest::LogCapture::Present())
        GTEST_SKIP() << "capture log library not built";
    QorvaTest::LogCapture log;
    CFirstUser::LogError(nullptr);
    EXPECT_EQ(log.Text(), "");
}

}  // namespace
