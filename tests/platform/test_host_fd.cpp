// Linux only: QvMessageFd and QvPumpMessages are the Linux host interface
// (hosts on Windows run the system's message loop).
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>

#include "platform/message.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/timer.h"

namespace {

using Clock = std::chrono::steady_clock;

// True only when poll reports the descriptor with data to read. A timeout, a failed or interrupted
// poll and a bare error event all give false. A timeout of 0 probes without waiting.
bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

int g_dispatched = 0;
LRESULT CALLBACK CountProc(HWND, UINT message, WPARAM, LPARAM) {
    // Messages below WM_USER, such as those the system sends when a window is destroyed, are not
    // counted, so the counter can be compared with the tests' own posts.
    if (message >= WM_USER)
        ++g_dispatched;
    return 0;
}

// Lives on the stack of the test that starts the thread, so that test has to wait for the thread
// before it returns.
struct Poster {
    HWND target;
    int delayMs;
};

DWORD WINAPI PostLater(void* param) {
    auto* poster = static_cast<Poster*>(param);
    // Nobody sets this event, so the wait runs to its timeout and works as a sleep of delayMs.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, static_cast<DWORD>(poster->delayMs));
    CloseHandle(never);
    return PostMessageW(poster->target, WM_USER + 5, 0, 0) ? 0 : 1;
}

HWND CountingWindow() {
    HWND hwnd =
        CreateWindowExW(0, u"static", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Swapped in after creation, so the messages sent while the window is being created do not
    // reach CountProc.
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountProc));
    return hwnd;
}

TEST(HostFd, ReadableForAPostedMessageFromAnotherThread) {
    HWND hwnd = CountingWindow();
    int fd = QvMessageFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(QvMessageFd(), fd);  // one per thread
    // Empties the queue first; otherwise a message left from before would make the descriptor
    // readable too early.
    QvPumpMessages(0);
    EXPECT_FALSE(Readable(fd, 0));

    g_dispatched = 0;
    // The 30 ms delay gives this thread time to block in poll before the post arrives.
    Poster poster{hwnd, 30};
    HANDLE thread = CreateThread(nullptr, 0, PostLater, &poster, 0, nullptr);
    EXPECT_TRUE(Readable(fd, 2000));  // the host blocked in poll wakes
    EXPECT_EQ(QvPumpMessages(0), 1);
    EXPECT_EQ(g_dispatched, 1);
    EXPECT_FALSE(Readable(fd, 0));  // nothing left: not readable any more
    WaitForSingleObject(thread, 2000);
    CloseHandle(thread);
    DestroyWindow(hwnd);
}

int g_timerTicks = 0;
void TickOnce(void*, UINT_PTR id, DWORD) {
    ++g_timerTicks;
    // Context timers repeat until killed, so this makes the timer fire once.
    KillTimer(nullptr, id);
}

TEST(HostFd, ReadableForADueTimer) {
    int fd = QvMessageFd();
    ASSERT_GE(fd, 0);
    QvPumpMessages(0);
    g_timerTicks = 0;
    auto start = Clock::now();
    ASSERT_NE(QvSetContextTimer(30, TickOnce, nullptr), 0u);
    EXPECT_FALSE(Readable(fd, 0));
    EXPECT_TRUE(Readable(fd, 2000));
    // Leaves one millisecond of slack under the 30 that were asked for, as the two clocks may
    // round differently.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(29));
    EXPECT_EQ(QvPumpMessages(0), 1);
    EXPECT_EQ(g_timerTicks, 1);
    // 60 ms is two periods of the timer, long enough for a surviving one to show.
    EXPECT_FALSE(Readable(fd, 60));  // killed in its callback: no more wake-ups
}

TEST(HostFd, DescriptorOfAnotherThreadIsItsOwn) {
    int mine = QvMessageFd();
    // Both start at values that fail the checks below, so a thread that stored nothing cannot
    // pass.
    std::atomic<int> theirs{-1};
    std::atomic<bool> readable{true};
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Args {
        std::atomic<int>* theirs;
        std::atomic<bool>* readable;
    } args{&theirs, &readable};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* a = static_cast<Args*>(p);
            *a->theirs = QvMessageFd();
            *a->readable = Readable(*a->theirs, 0);
            return 0;
        },
        &args, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
    EXPECT_GE(theirs.load(), 0);
    EXPECT_NE(theirs.load(), mine);
    EXPECT_FALSE(readable.load());
    CloseHandle(thread);
    CloseHandle(done);
}

TEST(HostFd, PumpWaitsForTheFirstMessageOrItsTimeout) {
    HWND hwnd = CountingWindow();
    QvPumpMessages(0);
    auto start = Clock::now();
    EXPECT_EQ(QvPumpMessages(40), 0);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(40));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));

    g_dispatched = 0;
    Poster poster{hwnd, 20};
    HANDLE thread = CreateThread(nullptr, 0, PostLater, &poster, 0, nullptr);
    start = Clock::now();
    // The post comes after about 20 ms. The bound of 1500 ms below is half the limit, so a pump
    // that slept through its whole timeout would fail.
    EXPECT_EQ(QvPumpMessages(3000), 1);  // returns on the post, well before the limit
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(g_dispatched, 1);
    WaitForSingleObject(thread, 2000);
    CloseHandle(thread);

    // A quit request ends a pump without being counted.
    PostMessageW(hwnd, WM_USER + 1, 0, 0);
    PostQuitMessage(3);
    PostMessageW(hwnd, WM_USER + 2, 0, 0);
    // Both posts are dispatched although the quit request was made between them. The next pump
    // returns 0, so neither a message nor a count is left over.
    EXPECT_EQ(QvPumpMessages(0), 2);
    EXPECT_EQ(QvPumpMessages(0), 0);
    DestroyWindow(hwnd);
}

}  // namespace
#endif
