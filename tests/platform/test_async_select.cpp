// The Linux layer's own WSAAsyncSelect: its poller thread (epoll), the
// queued events it drops, the host interface's message descriptor. Windows
// runs the system's WSAAsyncSelect, whose rules are its own.
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/message.h"
#include "platform/socket.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace {

constexpr UINT kSocketMessage = WM_USER + 77;

struct SocketEvent {
    SOCKET s;
    long event;
    int error;
};

std::vector<SocketEvent> g_events;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kSocketMessage)
        g_events.push_back(
            {static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam)});
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

int CountOf(long event) {
    int count = 0;
    for (const SocketEvent& e : g_events) count += e.event == event ? 1 : 0;
    return count;
}

using QorvaTest::LoopbackAddress;

WORD PortOf(SOCKET s) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

SOCKET BoundUdp() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return s;
}

// Waits until the calling thread has a message queued, without taking it.
bool WaitQueued() {
    pollfd ready{QvMessageFd(), POLLIN, 0};
    return poll(&ready, 1, 10000) == 1;
}

class AsyncSelect : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        WNDCLASSW wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = u"AsyncSelectTestWindow";
        RegisterClassW(&wc);
        m_window = CreateWindowExW(0, u"AsyncSelectTestWindow", u"", 0, 0, 0, 0, 0, nullptr,
                                   nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        m_peer = BoundUdp();
    }
    void TearDown() override {
        closesocket(m_peer);
        if (IsWindow(m_window))
            DestroyWindow(m_window);
        UnregisterClassW(u"AsyncSelectTestWindow", nullptr);
    }

    void SendFromPeer(SOCKET to, const std::string& data) {
        sockaddr_in address = LoopbackAddress(PortOf(to));
        ASSERT_EQ(sendto(m_peer, data.data(), static_cast<int>(data.size()), 0,
                         reinterpret_cast<sockaddr*>(&address), sizeof address),
                  static_cast<int>(data.size()));
    }

    HWND m_window = nullptr;
    SOCKET m_peer = INVALID_SOCKET;
};

TEST_F(AsyncSelect, OneReadEventUntilTheApplicationReadsAgain) {
    SOCKET s = BoundUdp();
    ASSERT_EQ(WSAAsyncSelect(s, m_window, kSocketMessage, FD_READ), 0);
    SendFromPeer(s, "first");
    SendFromPeer(s, "second");
    ASSERT_TRUE(QorvaTest::PumpUntil([] { return CountOf(FD_READ) == 1; }));
    QorvaTest::PumpFor(100);
    EXPECT_EQ(CountOf(FD_READ), 1) << "no second FD_READ before a recvfrom";
    EXPECT_EQ(g_events[0].s, s);
    EXPECT_EQ(g_events[0].error, 0);

    char buffer[16];
    ASSERT_EQ(recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr), 5);
    // The second datagram is still there: the read re-enables FD_READ.
    ASSERT_TRUE(QorvaTest::PumpUntil([] { return CountOf(FD_READ) == 2; }));
    ASSERT_EQ(recv(s, buffer, sizeof buffer, 0), 6);
    QorvaTest::PumpFor(100);
    EXPECT_EQ(CountOf(FD_READ), 2) << "nothing left to read";

    SendFromPeer(s, "third");
    ASSERT_TRUE(QorvaTest::PumpUntil([] { return CountOf(FD_READ) == 3; }));
    closesocket(s);
}

TEST_F(AsyncSelect, WriteEventOnceWhenTheSocketCanSend) {
    SOCKET s = BoundUdp();
    ASSERT_EQ(WSAAsyncSelect(s, m_window, kSocketMessage, FD_READ | FD_WRITE), 0);
    ASSERT_TRUE(QorvaTest::PumpUntil([] { return CountOf(FD_WRITE) == 1; }));
    QorvaTest::PumpFor(100);
    EXPECT_EQ(CountOf(FD_WRITE), 1);
    EXPECT_EQ(CountOf(FD_READ), 0);
    closesocket(s);
}

TEST_F(AsyncSelect, StreamConnectReadAndCloseInOrder) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(WSAAsyncSelect(client, m_window, kSocketMessage,
                             FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE),
              0);
    address = LoopbackAddress(PortOf(listener));
    const int rc = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ASSERT_TRUE(rc == 0 || WSAGetLastError() == WSAEWOULDBLOCK ||
                WSAGetLastError() == WSAEINPROGRESS)
        << WSAGetLastError();
    ASSERT_TRUE(QorvaTest::PumpUntil([] { return CountOf(FD_WRITE) == 1; }));
    ASSERT_EQ(CountOf(FD_CONNECT), 1);
    EXPECT_EQ(g_events[0].event, FD_CONNECT);
    EXPECT_EQ(g_events[0].error, 0);

    SOCKET server = accept(listener, nullptr, nullptr);
    ASSERT_EQ(send(server, "hi", 2, 0), 2);
    shutdown(server, SD_SEND);
    ASSERT_TRUE(QorvaTest::PumpUntil([] { return CountOf(FD_READ) == 1; }));
    QorvaTest::PumpFor(50);
    EXPECT_EQ(CountOf(FD_CLOSE), 0) << "the close waits for the data before it";
    char buffer[8];
    ASSERT_EQ(recv(client, buffer, sizeof buffer, 0), 2);
    ASSERT_TRUE(QorvaTest::PumpUntil([] { return CountOf(FD_CLOSE) == 1; }));
    EXPECT_EQ(g_events.back().error, 0);
    QorvaTest::PumpFor(50);
    EXPECT_EQ(CountOf(FD_CLOSE), 1);
    EXPECT_EQ(CountOf(FD_READ), 1);
    closesocket(server);
    closesocket(client);
    closesocket(listener);
}

TEST_F(AsyncSelect, RefusedConnectIsReportedWithItsCode) {
    SOCKET unused = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    ASSERT_EQ(bind(unused, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const WORD port = PortOf(unused);  // bound, never listening: refused
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(WSAAsyncSelect(client, m_window, kSocketMessage, FD_CONNECT | FD_CLOSE), 0);
    address = LoopbackAddress(port);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ASSERT_TRUE(QorvaTest::PumpUntil([] { return CountOf(FD_CONNECT) == 1; }));
    EXPECT_EQ(g_events[0].error, WSAECONNREFUSED);
    QorvaTest::PumpFor(50);
    EXPECT_EQ(g_events.size(), 1u) << "a refused connect is no close";
    closesocket(client);
    closesocket(unused);
}

TEST_F(AsyncSelect, CancelStopsEventsAndDropsQueuedOnes) {
    SOCKET s = BoundUdp();
    ASSERT_EQ(WSAAsyncSelect(s, m_window, kSocketMessage, FD_READ), 0);
    SendFromPeer(s, "queued");
    ASSERT_TRUE(WaitQueued());
    ASSERT_EQ(WSAAsyncSelect(s, m_window, 0, 0), 0);
    SendFromPeer(s, "later");
    QorvaTest::PumpFor(100);
    EXPECT_TRUE(g_events.empty());
    closesocket(s);
}

TEST_F(AsyncSelect, ClosedSocketIsForgottenAtOnceEvenWithAnEventQueued) {
    SOCKET s = BoundUdp();
    ASSERT_EQ(WSAAsyncSelect(s, m_window, kSocketMessage, FD_READ | FD_WRITE), 0);
    SendFromPeer(s, "queued");
    ASSERT_TRUE(WaitQueued());
    closesocket(s);
    // The next socket takes the same descriptor number: nothing of the old
    // registration may reach it.
    SOCKET next = BoundUdp();
    EXPECT_EQ(next, s);
    QorvaTest::PumpFor(100);
    EXPECT_TRUE(g_events.empty());
    ASSERT_EQ(WSAAsyncSelect(next, m_window, kSocketMessage, FD_READ), 0);
    SendFromPeer(next, "new");
    ASSERT_TRUE(QorvaTest::PumpUntil([] { return CountOf(FD_READ) == 1; }));
    closesocket(next);
}

TEST_F(AsyncSelect, DestroyedWindowEndsTheRegistration) {
    SOCKET s = BoundUdp();
    ASSERT_EQ(WSAAsyncSelect(s, m_window, kSocketMessage, FD_READ), 0);
    ASSERT_TRUE(DestroyWindow(m_window));
    SendFromPeer(s, "nobody");
    QorvaTest::PumpFor(100);
    EXPECT_TRUE(g_events.empty());
    // The socket itself is unharmed and can be watched for another window.
    char buffer[16];
    EXPECT_EQ(recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr), 6);
    HWND other = CreateWindowExW(0, u"AsyncSelectTestWindow", u"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_EQ(WSAAsyncSelect(s, other, kSocketMessage, FD_READ), 0);
    SendFromPeer(s, "somebody");
    ASSERT_TRUE(QorvaTest::PumpUntil([] { return CountOf(FD_READ) == 1; }));
    closesocket(s);
    DestroyWindow(other);
}

TEST_F(AsyncSelect, BadArgumentsAreRefused) {
    SOCKET s = BoundUdp();
    struct Case {
        const char* what;
        SOCKET s;
        HWND hwnd;
        UINT message;
        long events;
        int error;
    } cases[] = {
        {"no socket", INVALID_SOCKET, m_window, kSocketMessage, FD_READ, WSAENOTSOCK},
        {"not a socket", QvMessageFd(), m_window, kSocketMessage, FD_READ, WSAENOTSOCK},
        {"unknown event", s, m_window, kSocketMessage, FD_READ | FD_ACCEPT, WSAEINVAL},
        {"no such window", s, reinterpret_cast<HWND>(0x7777777), kSocketMessage, FD_READ,
         WSAEINVAL},
        {"message 0", s, m_window, 0, FD_READ, WSAEINVAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WSAAsyncSelect(c.s, c.hwnd, c.message, c.events), SOCKET_ERROR) << c.what;
        EXPECT_EQ(WSAGetLastError(), c.error) << c.what;
    }
    closesocket(s);
}

TEST_F(AsyncSelect, PollerStartsOnUseAndStopsCleanly) {
    SOCKET s = BoundUdp();
    // The poller runs once before the count: a sanitizer starts a helper
    // thread of its own with the process's first thread.
    ASSERT_EQ(WSAAsyncSelect(s, m_window, kSocketMessage, FD_READ), 0);
    const int threads = QorvaTest::ThreadCount() - 1;  // without the poller
    QvStopAsyncSelect();
    EXPECT_FALSE(QvAsyncSelectRunning());
    // A joined thread leaves the system's thread list a moment after the
    // join returns (the join ends when the thread releases its stack, before
    // the system has reaped it), so its end is waited for.
    auto countIs = [](int n) {
        return QorvaTest::PumpUntil([n] { return QorvaTest::ThreadCount() == n; }, 5000);
    };
    ASSERT_TRUE(countIs(threads));
    ASSERT_EQ(WSAAsyncSelect(s, m_window, kSocketMessage, FD_READ), 0);
    EXPECT_TRUE(QvAsyncSelectRunning());
    EXPECT_EQ(QorvaTest::ThreadCount(), threads + 1);
    QvStopAsyncSelect();
    EXPECT_FALSE(QvAsyncSelectRunning());
    EXPECT_TRUE(countIs(threads)) << QorvaTest::ThreadCount() << " threads, " << threads
                                  << " before";
    // Stopping forgot the registration; a new one starts the poller again.
    SendFromPeer(s, "after");
    QorvaTest::PumpFor(50);
    EXPECT_TRUE(g_events.empty());
    ASSERT_EQ(WSAAsyncSelect(s, m_window, kSocketMessage, FD_READ), 0);
    ASSERT_TRUE(QorvaTest::PumpUntil([] { return CountOf(FD_READ) == 1; }));
    closesocket(s);
}

}  // namespace

namespace {

// The poller is ended by the process's end (and by the library's unload)
// with sockets still registered: the program exits, it does not hang.
TEST(AsyncSelectDeathTest, AProgramEndsWithThePollerRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HWND window = CreateWindowExW(0, u"static", u"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                          nullptr, nullptr);
            SOCKET s = BoundUdp();
            if (!window || WSAAsyncSelect(s, window, kSocketMessage, FD_READ | FD_WRITE) != 0 ||
                !QvAsyncSelectRunning())
                std::exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Non-blocking connects to a listener, made on many threads at once as a
// process's first socket calls; the number whose errno did not read "in
// progress" afterwards.
int FirstConnectsNotInProgress() {
    constexpr int kThreads = 16;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, kThreads) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 100;
    std::atomic<int> wrong{0};
    std::latch go(1);
    std::vector<std::thread> threads;
    std::vector<SOCKET> sockets(kThreads, INVALID_SOCKET);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
            u_long on = 1;
            ioctlsocket(s, FIONBIO, &on);
            sockets[i] = s;
            go.wait();
            if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                errno != EINPROGRESS)
                ++wrong;
        });
    }
    go.count_down();
    for (std::thread& thread : threads) thread.join();
    for (SOCKET s : sockets) closesocket(s);
    closesocket(listener);
    return wrong.load();
}

// The hooks in the socket wrappers keep errno also while nothing is
// registered and the poller has never been used: making it on first use let
// threads that raced for it read EAGAIN instead of the connect's EINPROGRESS.
// Each round is a fresh process, where the poller has not been made yet.
TEST(AsyncSelectDeathTest, FirstConnectsOnManyThreadsAtOnceReadAsInProgress) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 100; ++round)
        EXPECT_EXIT(std::exit(FirstConnectsNotInProgress()), ::testing::ExitedWithCode(0), "")
            << "round " << round;
}

}  // namespace
#endif
