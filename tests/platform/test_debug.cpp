// Linux form: QORVA_DEBUG_OUTPUT targets and ptrace; test_debug_win.cpp is
// the Windows one (the system's OutputDebugString).
#if !defined(_WIN32)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/wstring.h"
#include "tests/support/test_support.h"

namespace {

// Points QORVA_DEBUG_OUTPUT somewhere for one test and restores it.
class DebugOutput : public testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("QORVA_DEBUG_OUTPUT");
        m_hadOld = old != nullptr;
        // The text is copied because a later setenv may invalidate the pointer getenv returned;
        // m_hadOld keeps an unset variable apart from one set to "".
        m_old = old ? old : "";
    }
    void TearDown() override {
        if (m_hadOld) {
            setenv("QORVA_DEBUG_OUTPUT", m_old.c_str(), 1);
        } else {
            unsetenv("QORVA_DEBUG_OUTPUT");
        }
    }
    void Target(const std::string& value) { setenv("QORVA_DEBUG_OUTPUT", value.c_str(), 1); }
    // Reads by name and not through the writer's descriptor, so after a delete or rename it sees
    // the file that now bears the name.
    std::string Log() {
        std::string data;
        QvReadWholeFile(m_dir.Wide("debug.log").c_str(), &data);
        return data;
    }

    // gtest builds a new fixture object for each test, so no debug.log is left over from the one
    // before.
    QorvaTest::TempDir m_dir;
    bool m_hadOld = false;
    std::string m_old;
};

TEST_F(DebugOutput, FileTargetGetsWholeUtf8Lines) {
    Target(m_dir.File("debug.log"));
    SetLastError(0x2C000008);
    OutputDebugStringW(u"Qorva[Error] \u4E2D\u6587\n");
    EXPECT_EQ(GetLastError(), 0x2C000008u);  // kept for the caller
    // A line without a newline gets one, while the line above, which brings its own, is not given
    // a second.
    OutputDebugStringA("no newline");
    // A lone surrogate cannot be encoded and arrives as U+FFFD, the bytes EF BF BD. The null and
    // empty strings after it add nothing, not even a blank line.
    OutputDebugStringW(u"bad \xD800 unit");
    OutputDebugStringW(nullptr);
    OutputDebugStringA(nullptr);
    OutputDebugStringA("");
    EXPECT_EQ(Log(), "Qorva[Error] \xE4\xB8\xAD\xE6\x96\x87\nno newline\nbad \xEF\xBF\xBD unit\n");
}

TEST_F(DebugOutput, TargetIsReadOnEachWrite) {
    const std::string path = m_dir.File("debug.log");
    for (const char* none : {"none", ""}) {
        Target(none);
        EXPECT_FALSE(QvDebugOutputWanted()) << '"' << none << '"';
        OutputDebugStringA("dropped");
    }
    unsetenv("QORVA_DEBUG_OUTPUT");
    EXPECT_FALSE(QvDebugOutputWanted());
    OutputDebugStringA("dropped");
    // The file must not even have been created by the three dropped writes.
    EXPECT_EQ(GetFileAttributesW(m_dir.Wide("debug.log").c_str()), INVALID_FILE_ATTRIBUTES);

    // stderr: captured by pointing descriptor 2 at a file for a moment.
    fflush(stderr);
    int saved = dup(2);
    int fd = open(m_dir.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Nothing between here and the restoring dup2 leaves the test early, so descriptor 2 is always
    // put back.
    dup2(fd, 2);
    Target("stderr");
    EXPECT_TRUE(QvDebugOutputWanted());
    OutputDebugStringA("to stderr");
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::string captured;
    ASSERT_TRUE(QvReadWholeFile(m_dir.Wide("stderr.txt").c_str(), &captured));
    EXPECT_EQ(captured, "to stderr\n");

    Target(path);
    EXPECT_TRUE(QvDebugOutputWanted());
    OutputDebugStringA("first");
    Target(m_dir.File("nodir/x.log"));  // unwritable target: dropped, no harm
    OutputDebugStringA("lost");
    Target(path);
    OutputDebugStringA("second");
    // Coming back to a path appends: "first" survives the two changes of target.
    EXPECT_EQ(Log(), "first\nsecond\n");
}

// The file is opened for the first line and kept while the setting names it
// (one descriptor, whatever the number of lines); a deleted or renamed file
// is made anew, and another setting lets the descriptor go.
TEST_F(DebugOutput, AFileTargetIsOpenedOnceWhileTheSettingNamesIt) {
    Target("none");
    EXPECT_FALSE(QvDebugOutputWanted());  // lets go of a file an earlier test named
    const int before = QorvaTest::DescriptorCount();
    Target(m_dir.File("debug.log"));
    for (int i = 0; i < 5; ++i) OutputDebugStringA("line");
    EXPECT_EQ(QorvaTest::DescriptorCount(), before + 1);
    EXPECT_EQ(Log(), "line\nline\nline\nline\nline\n");
    // On Linux a write to an unlinked file still succeeds, so a kept descriptor alone would lose
    // the next line without an error.
    ASSERT_EQ(unlink(m_dir.File("debug.log").c_str()), 0);
    OutputDebugStringA("after the delete");
    EXPECT_EQ(Log(), "after the delete\n");
    // Rotated by a rename: the next line starts a new file under the name.
    ASSERT_EQ(rename(m_dir.File("debug.log").c_str(), m_dir.File("debug.log.1").c_str()), 0);
    OutputDebugStringA("after the rename");
    EXPECT_EQ(Log(), "after the rename\n");
    // Still one more than before: the descriptors of the deleted and the renamed file were
    // replaced, not added to.
    EXPECT_EQ(QorvaTest::DescriptorCount(), before + 1);
    Target("none");
    // Target only changes the environment; it is this query that notices the new setting and
    // closes the file.
    EXPECT_FALSE(QvDebugOutputWanted());
    EXPECT_EQ(QorvaTest::DescriptorCount(), before);
}

TEST_F(DebugOutput, LinesOfSeveralThreadsNeverInterleave) {
    Target(m_dir.File("debug.log"));
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread repeats one line of its own, such as "thread 2 " and 300 times 'c', so a
            // mixed line matches none of the four.
            std::string line = "thread " + std::to_string(t) + " " + std::string(300, 'a' + t);
            for (int i = 0; i < kLines; ++i) {
                OutputDebugStringA(line.c_str());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::string log = Log();
    std::set<std::string> distinct;
    size_t count = 0;
    for (size_t pos = 0, nl; (nl = log.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        distinct.insert(log.substr(pos, nl - pos));
        ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
    // The count of 800 newlines would survive interleaving; a fifth distinct string would not go
    // unseen.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));  // every line whole
}

TEST_F(DebugOutput, DebugBreakWithoutDebuggerWritesALineAndReturns) {
    Target(m_dir.File("debug.log"));
    ASSERT_FALSE(IsDebuggerPresent()) << "run the suite without a debugger";
    DebugBreak();
    EXPECT_EQ(Log(), "DebugBreak: no debugger attached, going on\n");
}

TEST_F(DebugOutput, DebugBreakTrapsUnderATracer) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        // The child reports through the pipe before it breaks, since once stopped it could not:
        // 'x' if tracing was refused, else whether it sees its tracer.
        char present = ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0
                           ? (IsDebuggerPresent() ? '1' : '0')
                           : 'x';
        (void)!write(fds[1], &present, 1);
        if (present == '1') {
            DebugBreak();  // stops here with SIGTRAP for the tracer
        }
        // _exit skips the exit handlers and stdio buffers inherited from the test process.
        _exit(3);
    }
    // With the parent's write end closed, the read below returns 0 instead of blocking if the
    // child dies without reporting.
    close(fds[1]);
    char present = 0;
    ASSERT_EQ(read(fds[0], &present, 1), 1);
    close(fds[0]);
    int status = 0;
    // A traced child's stop is reported even without WUNTRACED. In the 'x' case this reaps the
    // exited child, so the skip comes after it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (present == 'x') {
        GTEST_SKIP() << "ptrace is not allowed here";
    }
    EXPECT_EQ(present, '1');
    EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) << status;
    if (WIFSTOPPED(status)) {
        // The stopped child is killed, not resumed, and the last waitpid reaps it so that no
        // zombie stays behind.
        kill(child, SIGKILL);
        ptrace(PTRACE_CONT, child, nullptr, nullptr);
        waitpid(child, &status, 0);
    }
}

}  // namespace
#endif
