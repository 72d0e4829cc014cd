// Windows form of test_debug.cpp: the layer writes to the system's
// OutputDebugString, seen here through the capture of the test support.
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug.h"
#include "platform/last_error.h"
#include "tests/support/capture.h"

namespace {

TEST(DebugOutput, EachCallIsOneWholeLine) {
    QorvaTest::DebugCapture capture;
    // The planted value must come through the write unchanged, including the handling of the wide
    // text.
    SetLastError(0x2C000008);
    OutputDebugStringW(u"Qorva[Error] wide\n");
    EXPECT_EQ(GetLastError(), 0x2C000008u);  // kept for the caller
    OutputDebugStringA("no newline");
    OutputDebugStringW(u"wide without");
    OutputDebugStringW(nullptr);
    OutputDebugStringA(nullptr);
    OutputDebugStringA("");
    OutputDebugStringW(u"");
    // Seven calls leave three lines: a missing newline is added, an existing one is not doubled,
    // and null or empty messages leave no trace.
    EXPECT_EQ(capture.Text(), "Qorva[Error] wide\nno newline\nwide without\n");
}

TEST(DebugOutput, LinesOfSeveralThreadsNeverInterleave) {
    QorvaTest::DebugCapture capture;
    constexpr int kThreads = 4, kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // The long run of one letter per thread makes a torn or mixed line differ from the 4
            // expected texts.
            std::string line = "thread " + std::to_string(t) + " " + std::string(300, 'a' + t);
            for (int i = 0; i < kLines; ++i) OutputDebugStringA(line.c_str());
        });
    }
    // The threads must be joined before the text is taken, or late lines would be missing from the
    // count.
    for (auto& th : threads) th.join();
    std::string log = capture.Text();
    std::set<std::string> distinct;
    size_t count = 0;
    for (size_t pos = 0, nl; (nl = log.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        distinct.insert(log.substr(pos, nl - pos));
        ++count;
    }
    // 4 threads with 100 lines each give 400 lines.
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));  // every line whole
}

TEST(DebugOutput, DebugBreakWithoutDebuggerWritesALineAndReturns) {
    QorvaTest::DebugCapture capture;
    // With a debugger attached DebugBreak would stop the run, so the test ends here in that case.
    ASSERT_FALSE(IsDebuggerPresent()) << "run the suite without a debugger";
    DebugBreak();
    EXPECT_EQ(capture.Text(), "DebugBreak: no debugger attached, going on\n");
}

}  // namespace
#endif
