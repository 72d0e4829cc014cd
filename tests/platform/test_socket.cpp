/*
 * Checks Winsock behaviour of the socket layer over loopback: the startup count, error codes,
 * socket options, select, datagrams and address lookup. Most stream tests build a Pair, whose
 * constructor can't report failure, so they first assert that its server end is valid. A failing
 * call is followed at once by WSAGetLastError, because a later socket call may replace the code.
 * Where Windows itself answers differently, the expectations are split by platform.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "tests/support/closed_port.h"
#include "tests/support/loopback.h"

namespace {

// A listening TCP socket on 127.0.0.1 with a port of the system's choice.
struct Listener {
    // The destructor closes this socket, so it must not be closed elsewhere without being reset to
    // INVALID_SOCKET.
    SOCKET s = INVALID_SOCKET;
    // In host byte order; it stays 0 when bind or listen fails.
    WORD port = 0;

    Listener() {
        s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = inet_addr("127.0.0.1");
        addr.sin_port = 0;
        if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 4) != 0)
            return;
        // Binding to port 0 lets the system choose, so the real port has to be read back from the
        // socket.
        socklen_t length = sizeof(addr);
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length);
        port = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (s != INVALID_SOCKET)
            closesocket(s);
    }
};

using QorvaTest::LoopbackAddress;

int ConnectTo(SOCKET s, WORD port) {
    sockaddr_in addr = LoopbackAddress(port);
    return connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
}

// A connected pair: client and the accepted end.
struct Pair {
    // Declared first, so it is ready when the constructor body connects, and it is closed last,
    // after both ends.
    Listener listener;
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;

    Pair() {
        client = socket(AF_INET, SOCK_STREAM, 0);
        // One thread can do both steps because the system completes the connection in the listen
        // backlog before accept is called. Without a connection accept would block for good, so it
        // is skipped and server stays invalid.
        if (ConnectTo(client, listener.port) == 0)
            server = accept(listener.s, nullptr, nullptr);
    }
    ~Pair() {
        if (client != INVALID_SOCKET)
            closesocket(client);
        if (server != INVALID_SOCKET)
            closesocket(server);
    }
};

bool WaitReadable(SOCKET s, long seconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval timeout{seconds, 0};
    // The result is false on a time-out and on an error alike. A peer that has closed also counts
    // as readable, so true doesn't promise data.
    return select(0, &set, nullptr, nullptr, &timeout) == 1 && FD_ISSET(s, &set);
}

TEST(Socket, StartupIsCountedAndVersionsBelowOneOneAreRefused) {
    // The process may already hold startups, so the counts below are compared with this value
    // rather than with 0.
    const int before = QvWsaStartupCount();
    WSADATA data;
#if !defined(_WIN32)  // the system's own rule there grants 1.0 as well
    EXPECT_EQ(WSAVERNOTSUPPORTED, WSAStartup(MAKEWORD(1, 0), &data));
    EXPECT_EQ(before, QvWsaStartupCount());
#endif
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    EXPECT_EQ(MAKEWORD(2, 2), data.wVersion);
    // A request above the highest supported version is granted at that version: 3.0 asked for, 2.2
    // given.
    ASSERT_EQ(0, WSAStartup(MAKEWORD(3, 0), &data));
    EXPECT_EQ(MAKEWORD(2, 2), data.wVersion);  // at most 2.2
    // A null data pointer is accepted and still counts as a startup.
    ASSERT_EQ(0, WSAStartup(MAKEWORD(1, 1), nullptr));
    EXPECT_EQ(before + 3, QvWsaStartupCount());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, WSACleanup());
    EXPECT_EQ(before, QvWsaStartupCount());
    // Only with no startup left can one more cleanup be expected to fail; otherwise it would take
    // away a startup that this test didn't make.
    if (before == 0) {
        EXPECT_EQ(SOCKET_ERROR, WSACleanup());
        EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
    }
}

TEST(Socket, LastErrorRoundTripsEveryKindOfCode) {
    // Zero, socket, resolver and startup codes are mixed with one value outside the WSA range, so
    // a store that maps only known codes would fail on it.
    const int codes[] = {0,
                         WSAECONNREFUSED,
                         WSAETIMEDOUT,
                         WSAEWOULDBLOCK,
                         WSAHOST_NOT_FOUND,
                         WSATRY_AGAIN,
                         WSANOTINITIALISED,
                         WSAVERNOTSUPPORTED,
                         0x2C000010};
    for (int code : codes) {
        WSASetLastError(code);
        EXPECT_EQ(code, WSAGetLastError()) << code;
    }
}

TEST(Socket, LoopbackConnectSucceedsAndAClosedPortIsRefused) {
    Pair pair;
    ASSERT_NE(INVALID_SOCKET, pair.server);

    QorvaTest::ClosedLoopbackPort closed;
    ASSERT_NE(0, closed.Port());
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(INVALID_SOCKET, s);
    EXPECT_EQ(SOCKET_ERROR, ConnectTo(s, closed.Port()));
    EXPECT_EQ(WSAECONNREFUSED, WSAGetLastError());
    closesocket(s);
}

TEST(Socket, NonBlockingConnectReadsAsWouldBlockAndSoErrorAsASocketsCode) {
    QorvaTest::ClosedLoopbackPort closed;
    ASSERT_NE(0, closed.Port());
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    u_long on = 1;
    ASSERT_EQ(0, ioctlsocket(s, FIONBIO, &on));
    // The connect normally can't finish at once and reports would-block. Should it succeed
    // directly, the wait is skipped and SO_ERROR alone decides.
    if (ConnectTo(s, closed.Port()) == SOCKET_ERROR) {
        EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
        // The end shows as writable (Linux) or in the except set (Windows).
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_SET(s, &writable);
        FD_ZERO(&failed);
        FD_SET(s, &failed);
        timeval timeout{10, 0};
        ASSERT_EQ(1, select(0, nullptr, &writable, &failed, &timeout));
    }
    int err = 0;
    int length = sizeof(err);
    // The outcome of a non-blocking connect is collected here. It must come back as a WSA code,
    // not as the system's own errno number.
    ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &length));
    EXPECT_EQ(WSAECONNREFUSED, err);
    closesocket(s);
}

TEST(Socket, FionreadCountsWaitingBytesAndFionbioMakesRecvWouldBlock) {
    Pair pair;
    ASSERT_NE(INVALID_SOCKET, pair.server);
    // A starting value other than 0 shows up a call that succeeds without writing the count.
    u_long available = 99;
    ASSERT_EQ(0, ioctlsocket(pair.server, FIONREAD, &available));
    EXPECT_EQ(0u, available);

    u_long on = 1;
    // Nothing has been sent yet, so on a blocking socket the recv below would hang.
    ASSERT_EQ(0, ioctlsocket(pair.server, FIONBIO, &on));
    char buffer[16];
    EXPECT_EQ(SOCKET_ERROR, recv(pair.server, buffer, sizeof(buffer), 0));
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());

    ASSERT_EQ(5, send(pair.client, "hello", 5, 0));
    // A finished send doesn't mean the bytes have arrived; without the wait the count could still
    // be 0.
    ASSERT_TRUE(WaitReadable(pair.server, 10));
    ASSERT_EQ(0, ioctlsocket(pair.server, FIONREAD, &available));
    EXPECT_EQ(5u, available);
    EXPECT_EQ(5, recv(pair.server, buffer, sizeof(buffer), 0));

    EXPECT_EQ(SOCKET_ERROR, ioctlsocket(pair.server, 0x12345, &available));
#if defined(_WIN32)  // the system's code
    EXPECT_TRUE(WSAGetLastError() == WSAEINVAL || WSAGetLastError() == WSAEOPNOTSUPP);
#else
    EXPECT_EQ(WSAEINVAL, WSAGetLastError());
#endif
}

TEST(Socket, TimeoutsAreMillisecondsAndARecvTimeoutIsTimedOut) {
    Pair pair;
    ASSERT_NE(INVALID_SOCKET, pair.server);
    const DWORD ms = 40;  // a whole number of clock ticks at every usual kernel rate
    ASSERT_EQ(0, setsockopt(pair.server, SOL_SOCKET, SO_RCVTIMEO,
                            reinterpret_cast<const char*>(&ms), sizeof(ms)));
    DWORD read = 0;
    int length = sizeof(read);
    ASSERT_EQ(0, getsockopt(pair.server, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&read),
                            &length));
    // Linux keeps the time-out in clock ticks. 40 ms is 4 ticks at 100 Hz, 10 at 250 Hz and 12 at
    // 300 Hz, so it reads back without rounding.
    EXPECT_EQ(ms, read);
    // The option has the size of a DWORD, four bytes, and not that of the timeval used by POSIX
    // systems.
    EXPECT_EQ(static_cast<int>(sizeof(DWORD)), length);

    const DWORD sendMs = 1500;
    ASSERT_EQ(0, setsockopt(pair.server, SOL_SOCKET, SO_SNDTIMEO,
                            reinterpret_cast<const char*>(&sendMs), sizeof(sendMs)));
    ASSERT_EQ(0, getsockopt(pair.server, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&read),
                            &length));
    EXPECT_EQ(sendMs, read);

    char buffer[4];
    // POSIX reports an expired receive time-out with the same errno as a non-blocking socket
    // without data. This socket is blocking, so the code must be the time-out one.
    EXPECT_EQ(SOCKET_ERROR, recv(pair.server, buffer, sizeof(buffer), 0));
    EXPECT_EQ(WSAETIMEDOUT, WSAGetLastError());
}

TEST(Socket, LingerIsSetAndRead) {
    Pair pair;
    ASSERT_NE(INVALID_SOCKET, pair.server);
    linger on{1, 1};
    ASSERT_EQ(0, setsockopt(pair.client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&on),
                            sizeof(on)));
    linger read{};
    socklen_t length = sizeof(read);
    ASSERT_EQ(0, getsockopt(pair.client, SOL_SOCKET, SO_LINGER, &read, &length));
    // Any non-zero value means on, so the flag is not compared with 1.
    EXPECT_NE(0, read.l_onoff);
    EXPECT_EQ(1, read.l_linger);
}

TEST(Socket, SelectIgnoresItsFirstArgumentKeepsTheTimeoutAndRefusesEmptySets) {
    Pair pair;
    ASSERT_NE(INVALID_SOCKET, pair.server);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(pair.server, &set);
    // Linux's own select writes the time left into this structure, which would leave 0 after a
    // time-out. Winsock leaves it alone, so 500 must still be there.
    timeval timeout{0, 500};
    EXPECT_EQ(0, select(0, &set, nullptr, nullptr, &timeout));
    EXPECT_EQ(0, timeout.tv_sec);
    EXPECT_EQ(500, timeout.tv_usec);

    FD_ZERO(&set);
    // With no socket in any set POSIX would simply sleep for the time-out; Winsock refuses the
    // call.
    EXPECT_EQ(SOCKET_ERROR, select(0, &set, nullptr, nullptr, &timeout));
    EXPECT_EQ(WSAEINVAL, WSAGetLastError());
}

TEST(Socket, ADatagramTooLargeForTheBufferIsCutAndReported) {
    SOCKET receiver = socket(AF_INET, SOCK_DGRAM, 0);
    SOCKET sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = LoopbackAddress(0);
    ASSERT_EQ(0, bind(receiver, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    socklen_t addrLength = sizeof(addr);
    // Replaces port 0 with the one the system chose, so that addr can serve as the destination
    // below.
    getsockname(receiver, reinterpret_cast<sockaddr*>(&addr), &addrLength);

    // Two equal datagrams are queued so that the count can be told apart: FIONREAD must give the
    // next one's 8 bytes, not the total of 16.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(
            8, sendto(sender, "abcdefgh", 8, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    ASSERT_TRUE(WaitReadable(receiver, 10));
    u_long next = 0;
    ASSERT_EQ(0, ioctlsocket(receiver, FIONREAD, &next));
    EXPECT_EQ(8u, next);

    char buffer[4] = {};
    sockaddr_in from{};
    int fromLength = sizeof(from);
    // The call fails, yet it still fills the buffer and the sender's address: "abcd" is delivered
    // and "efgh" is dropped.
    EXPECT_EQ(SOCKET_ERROR, recvfrom(receiver, buffer, sizeof(buffer), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength));
    EXPECT_EQ(WSAEMSGSIZE, WSAGetLastError());
    EXPECT_EQ(0, std::memcmp(buffer, "abcd", 4));
    EXPECT_EQ(static_cast<int>(sizeof(from)), fromLength);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), from.sin_addr.s_addr);

    char whole[16];
    ASSERT_TRUE(WaitReadable(receiver, 10));
    // A full 8 bytes prove that this is the second datagram; had the first one's rest been kept, 4
    // would come back.
    EXPECT_EQ(8, recvfrom(receiver, whole, sizeof(whole), 0, nullptr, nullptr));
    closesocket(receiver);
    closesocket(sender);
}

// Windows has no SIGPIPE: the send fails there as the system has it.
#if !defined(_WIN32)
TEST(Socket, SendingToAClosedPeerFailsWithoutSigpipe) {
    // The default action of SIGPIPE ends the process: a send that raised it
    // would end this test program.
    struct sigaction previous {};
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    // The disposition may have been changed earlier in the process, so the default is put in place
    // for the test and the old one is restored at its end.
    sigaction(SIGPIPE, &fallback, &previous);

    Pair pair;
    ASSERT_NE(INVALID_SOCKET, pair.server);
    closesocket(pair.server);
    // Keeps Pair's destructor from closing the same descriptor twice, when its number might
    // already belong to another socket.
    pair.server = INVALID_SOCKET;

    char block[4096] = {};
    int result = 0;
    // The first send can succeed, because the system takes the data before it learns that the peer
    // is gone. The loop repeats until the failure shows, with a bound so that it ends in any case.
    for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i) {
        result = send(pair.client, block, sizeof(block), 0);
        if (result != SOCKET_ERROR)
            WaitReadable(pair.client, 1);  // let the peer's reset arrive
    }
    EXPECT_EQ(SOCKET_ERROR, result);
    const int err = WSAGetLastError();
    EXPECT_TRUE(err == WSAECONNRESET || err == WSAESHUTDOWN) << err;
    sigaction(SIGPIPE, &previous, nullptr);
}
#endif

TEST(Socket, HostQueryOfLocalhostAndOfADottedAddress) {
    DWORD addresses[8] = {};
    const int count = QvGetHostAddresses("localhost", addresses, 8);
    ASSERT_GE(count, 1);
    bool loopback = false;
    for (int i = 0; i < count; ++i) loopback |= (ntohl(addresses[i]) >> 24) == 127;
    EXPECT_TRUE(loopback);

    ASSERT_EQ(1, QvGetHostAddresses("10.1.2.3", addresses, 8));
    EXPECT_EQ(inet_addr("10.1.2.3"), addresses[0]);

    // A null array is fine with a capacity of 0, but is refused with a capacity of 1, as the
    // bad-argument cases check.
    EXPECT_EQ(0, QvGetHostAddresses("10.1.2.3", nullptr, 0));  // at most as many as asked for
}

TEST(Socket, HostQueryRefusesBadArguments) {
    DWORD address = 0;
    struct Case {
        const char* name;
        DWORD* out;
        int capacity;
    };
    // Each row spoils one argument and keeps the others usable, so a refusal can be traced to that
    // argument.
    const Case cases[] = {
        {nullptr, &address, 1}, {"", &address, 1}, {"x", nullptr, 1}, {"x", &address, -1}};
    for (const Case& c : cases) {
        // Cleared so that the code left by the previous row can't satisfy the check.
        WSASetLastError(0);
        EXPECT_EQ(SOCKET_ERROR, QvGetHostAddresses(c.name, c.out, c.capacity));
        EXPECT_EQ(WSAEINVAL, WSAGetLastError());
    }
}

TEST(Socket, DottedAddressesConvertBothWaysWithABufferPerThread) {
    EXPECT_EQ(htonl(0x0A000001), inet_addr("10.0.0.1"));
    EXPECT_EQ(INADDR_NONE, inet_addr("not an address"));
    in_addr first{};
    first.s_addr = inet_addr("1.2.3.4");
    const char* mine = inet_ntoa(first);
    std::string other;
    std::thread worker([&] {
        in_addr second{};
        second.s_addr = inet_addr("5.6.7.8");
        // Copied into a string, since the worker's buffer need not outlive its thread.
        other = inet_ntoa(second);
    });
    worker.join();
    EXPECT_STREQ("1.2.3.4", mine);
    EXPECT_EQ("5.6.7.8", other);
}

}  // namespace
