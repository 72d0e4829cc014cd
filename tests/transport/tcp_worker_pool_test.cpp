// The workers' shutdown runs in exit handlers: it must neither allocate nor
// throw. Checked with an operator new of this program that fails on demand.
#include "transport/tcp_worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/message.h"
#include "platform/socket.h"
#include "tests/support/test_support.h"
#include "tests/transport/tcp_loopback_peer.h"
#include "transport/tcp_socket_thread.h"

namespace {

// While set, every operator new of the process fails (and is counted).
std::atomic<bool> g_failNew{false};
std::atomic<int> g_failedNews{0};

void* CountedNew(std::size_t size) {
    if (g_failNew.load()) {
        g_failedNews.fetch_add(1);
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return CountedNew(size);
}
void* operator new[](std::size_t size) {
    return CountedNew(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedNew(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedNew(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace Qorva {
namespace {

constexpr DWORD kLoopbackAddress = 0x0100007F;  // 127.0.0.1, network byte order

// Counts the reports of one worker.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TCP_SOCKET_REPORT) {
        auto* report = reinterpret_cast<TCPSocketReport*>(wParam);
        auto* ends = reinterpret_cast<std::atomic<int>*>(report->pOwner);
        if (report->dwKind == kTCPReportData && report->bEnded)
            ends->fetch_add(1);
        FreeTCPSocketReport(report);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A process of its own: parks workers, leaves one connection open, then
// shuts down while every operator new fails. 0 when nothing was asked of the
// allocator and every worker ended.
int ShutdownWithoutAllocating() {
    std::thread([] {}).join();  // a sanitizer's helper thread is counted before
    const int threads = QorvaTest::ThreadCount();
    QorvaTest::LoopbackListener listener;
    HWND window =
        CreateWindowExW(0, u"static", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!window)
        return 2;
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingProc));
    std::atomic<int> ends{0};
    CTCPSocketThread parked[3];
    CTCPSocketThread open;
    int peers[4];
    for (int i = 0; i < 4; ++i) {
        CTCPSocketThread& worker = i < 3 ? parked[i] : open;
        worker.Bind(&ends, window);
        if (worker.Start(kLoopbackAddress, listener.Port()) != 1)
            return 3;
        peers[i] = listener.Accept();
        if (peers[i] < 0)
            return 4;
    }
    for (CTCPSocketThread& worker : parked) worker.Stop();
    if (!QorvaTest::PumpUntil([&] { return ends.load() == 3; }))
        return 5;
    g_failNew.store(true);
    StopParkedTCPWorkers();
    StopParkedTCPWorkers();  // the library's handler and the exit handler both run
    g_failNew.store(false);
    if (g_failedNews.load() != 0)
        return 6;
    if (!QorvaTest::PumpUntil([&] { return QorvaTest::ThreadCount() <= threads; }))
        return 7;
    for (int peer : peers) closesocket(peer);
    return 0;
}

TEST(CTCPWorkerPoolDeathTest, ShutdownAllocatesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(ShutdownWithoutAllocating()), ::testing::ExitedWithCode(0), "");
}

// With no worker ever asked for, a shutdown has nothing to end and makes no
// pool (it would start nothing, but an exit handler must not make one).
int ShutdownOfAnUnusedPool() {
    g_failNew.store(true);
    CTCPWorkerPool::Shutdown(nullptr);
    StopParkedTCPWorkers();
    g_failNew.store(false);
    return g_failedNews.load() == 0 ? 0 : 2;
}

TEST(CTCPWorkerPoolDeathTest, ShutdownOfAnUnusedPoolMakesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(ShutdownOfAnUnusedPool()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Qorva
