/*
 * Checks socket waits and connects that a stop signal can cut short. The fixture prepares a
 * signal, a loopback listener and an unconnected client; ConnectPair then joins the client to the
 * listener through the signal's own Connect. A wait gives 1 for a readable socket, 0 for a
 * time-out and -1 once the signal is set, while Connect gives 1 for success and 0 with an error
 * code for a refusal.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/socket.h"
#include "platform/socket_wait.h"
#include "tests/support/loopback.h"

namespace {

using QorvaTest::LoopbackAddress;

class SocketStopSignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        ASSERT_TRUE(m_signal.Create());
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = LoopbackAddress(0);
        ASSERT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(m_listener, 4), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
        m_client = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(m_client, INVALID_SOCKET);
    }
    void TearDown() override {
        // Sockets are closed before WSACleanup. A test that closes one itself must reset the
        // member to INVALID_SOCKET, or it would be closed again here.
        for (SOCKET s : {m_client, m_server, m_listener}) {
            if (s != INVALID_SOCKET)
                closesocket(s);
        }
        WSACleanup();
    }
    void ConnectPair() {
        int error = -1;
        ASSERT_EQ(m_signal.Connect(m_client, LoopbackAddress(m_port), &error), 1);
        m_server = accept(m_listener, nullptr, nullptr);
        ASSERT_NE(m_server, INVALID_SOCKET);
    }

    CSocketStopSignal m_signal;
    SOCKET m_listener = INVALID_SOCKET;
    SOCKET m_client = INVALID_SOCKET;
    SOCKET m_server = INVALID_SOCKET;
    WORD m_port = 0;
};

TEST_F(SocketStopSignalTest, AWaitEndsWithDataTheTimeOutOrTheSignal) {
    ConnectPair();
    EXPECT_EQ(m_signal.WaitReadable(m_client, 20), 0);
    // Without a socket the wait is a sleep that the signal can still end, as the last check shows.
    EXPECT_EQ(m_signal.WaitReadable(INVALID_SOCKET, 20), 0);
    char byte = 'x';
    // This byte is never read, so the client is still readable when the signal is set.
    ASSERT_EQ(send(m_server, &byte, 1, 0), 1);
    EXPECT_EQ(m_signal.WaitReadable(m_client, 10000), 1);
    m_signal.Set();
    // Set stays set, and wins over a readable socket.
    EXPECT_EQ(m_signal.WaitReadable(m_client, INFINITE), -1);
    EXPECT_EQ(m_signal.WaitReadable(INVALID_SOCKET, INFINITE), -1);
}

TEST_F(SocketStopSignalTest, TheSocketIsBlockingAfterAWaitAndReadsWithoutWaitingOnRequest) {
    ConnectPair();
    char buffer[8];
    // The socket is blocking and has no data, yet this read must return at once.
    EXPECT_EQ(QvRecvNoWait(m_client, buffer, sizeof buffer), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(m_signal.WaitReadable(m_client, 10), 0);
    // A blocking receive waits for its time-out rather than failing at once.
    DWORD timeoutMs = 200;
    ASSERT_EQ(setsockopt(m_client, SOL_SOCKET, SO_RCVTIMEO, &timeoutMs, sizeof timeoutMs), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(recv(m_client, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    // Half of the 200 ms leaves room for coarse timers, while a socket left non-blocking by the
    // wait would fail almost immediately.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

    ASSERT_EQ(send(m_server, "abc", 3, 0), 3);
    ASSERT_EQ(m_signal.WaitReadable(m_client, 10000), 1);
    EXPECT_EQ(QvRecvNoWait(m_client, buffer, sizeof buffer), 3);
    closesocket(m_server);
    m_server = INVALID_SOCKET;
    // The peer's close makes the socket readable; the read then gives 0, which sets an orderly end
    // apart from SOCKET_ERROR for no data yet.
    ASSERT_EQ(m_signal.WaitReadable(m_client, 10000), 1);
    EXPECT_EQ(QvRecvNoWait(m_client, buffer, sizeof buffer), 0);
}

TEST_F(SocketStopSignalTest, ARefusedConnectGivesTheSystemsCode) {
    // With the listener gone, nothing accepts on the port remembered in m_port.
    closesocket(m_listener);
    m_listener = INVALID_SOCKET;
    int error = 0;
    EXPECT_EQ(m_signal.Connect(m_client, LoopbackAddress(m_port), &error), 0);
    EXPECT_EQ(error, WSAECONNREFUSED);
}

TEST_F(SocketStopSignalTest, TheSignalEndsAWaitOnAnotherThread) {
    ConnectPair();
    // Starts at a value that none of the waits here return, so an unwritten result would show.
    int waited = 2;
    std::thread waiter([&] { waited = m_signal.WaitReadable(m_client, INFINITE); });
    // Gives the other thread time to enter its wait. If it is late, the result is the same,
    // because the signal stays set.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_signal.Set();
    waiter.join();
    EXPECT_EQ(waited, -1);
}

}  // namespace
