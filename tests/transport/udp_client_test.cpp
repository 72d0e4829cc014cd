#include "transport/udp_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/socket.h"
#include "runtime/status_codes.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace Qorva {
namespace {

using QorvaTest::PumpFor;
using QorvaTest::PumpUntil;

// Keeps events as text, so one comparison checks their kind, order, count and code:
// OnConnectFail(87) adds "failed 87". Datagrams go into a list of their own and leave no entry
// among the events.
class RecordingSink : public IEventImpl<ISocketEvent, 1> {
public:
    void OnConnectSuccess() override { events.push_back("connected"); }
    void OnConnectFail(int code) override { events.push_back("failed " + std::to_string(code)); }
    void OnReceived(const char* data, int length) override {
        // Copied by length, so zero bytes inside a datagram survive. The copy comes before the
        // hook because the hook may release the client that is delivering the data.
        datagrams.emplace_back(data, static_cast<size_t>(length));
        if (onReceived)
            onReceived();
    }
    void OnClosed(int reason) override { events.push_back("closed " + std::to_string(reason)); }

    std::vector<std::string> events;
    std::vector<std::string> datagrams;
    std::function<void()> onReceived;
};

// A UDP peer on 127.0.0.1: receives what the client sends and answers from
// its own port.
class LoopbackPeer {
public:
    // Binding to port 0 lets the system pick a free port, which getsockname then reads back, so
    // test programs running side by side do not collide.
    LoopbackPeer() {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = QorvaTest::LoopbackAddress(0);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Asks for 1 MiB (1 << 20 = 1048576 bytes), so that a block of 70000 bytes sent in one
        // call can wait here until the test reads it.
        const int large = 1 << 20;
        setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
    }
    ~LoopbackPeer() { closesocket(m_socket); }

    WORD Port() const { return m_port; }

    // The next datagram, or "<none>" after limitMs.
    std::string Receive(int limitMs = 5000) {
        pollfd ready{m_socket, POLLIN, 0};
        if (poll(&ready, 1, limitMs) != 1)
            return "<none>";
        std::string datagram(70000, '\0');
        const int got = recv(m_socket, datagram.data(), static_cast<int>(datagram.size()), 0);
        datagram.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return datagram;
    }
    void SendTo(WORD port, const std::string& data) {
        sockaddr_in to = QorvaTest::LoopbackAddress(port);
        // A fatal assertion leaves only this helper, which must return void for it; the calling
        // test runs on.
        ASSERT_EQ(sendto(m_socket, data.data(), static_cast<int>(data.size()), 0,
                         reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<int>(data.size()));
    }

private:
    SOCKET m_socket = INVALID_SOCKET;
    WORD m_port = 0;
};

// Gives 0 for a socket without a port: the address starts zeroed, so a failing getsockname yields
// 0 as well.
WORD LocalPort(SOCKET s) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

struct Client {
    TQorvaPtr<IUDPSocketObject> socket;
    RecordingSink sink;
    Client() {
        if (socket.CreateInstance(UDPClientComponentID))
            socket->Create(nullptr, &sink);
    }
    CUDPClient* Impl() { return static_cast<CUDPClient*>(socket.Get()); }
    WORD Port() { return LocalPort(socket->GetSocketHandle()); }
    // The socket gets its port with the first datagram it sends, as the
    // request that a server answers.
    void Greet(LoopbackPeer& peer) {
        // Reading the greeting at the peer shows that it was sent, so Port() is valid afterwards,
        // and also removes it, so a later Receive sees only the test's own data.
        ASSERT_EQ(socket->Connect(u"127.0.0.1", peer.Port()), 1);
        ASSERT_EQ(socket->Send("hi", 2), 1);
        ASSERT_EQ(peer.Receive(), "hi");
    }
};

TEST(CUDPClient, CreateMakesANonBlockingSocketWithItsBuffers) {
    Client client;
    ASSERT_TRUE(client.socket);
    EXPECT_EQ(client.Impl()->State(), 1u);
    const SOCKET s = client.socket->GetSocketHandle();
    ASSERT_NE(s, INVALID_SOCKET);
    int type = 0;
    int length = sizeof type;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &length), 0);
    EXPECT_EQ(type, SOCK_DGRAM);
    int rcvbuf = 0;
    length = sizeof rcvbuf;
    getsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &length);
    // The system may adjust a requested buffer size, so the expected value is read from the socket
    // instead of being a constant.
    EXPECT_EQ(client.Impl()->ReceiveBufferSize(), static_cast<DWORD>(rcvbuf));
    EXPECT_GE(client.Impl()->SendChunkSize(), 1u);
    EXPECT_LE(client.Impl()->SendChunkSize(), CUDPClient::kLargestDatagram);
}

TEST(CUDPClient, CreateTwiceFailsTheSecondTime) {
    Client client;
    RecordingSink other;
    // Cleared first, so the code checked below must have been set by this call and is no leftover.
    SetLastError(0);
    EXPECT_EQ(client.socket->Create(nullptr, &other), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kStatusWrongState));
    EXPECT_EQ(client.Impl()->State(), 1u);
}

TEST(CUDPClient, SendBeforeConnectAndBadArgumentsFail) {
    Client client;
    struct Case {
        const char* what;
        const char* data;
        int length;
        DWORD error;
    } cases[] = {
        {"before Connect", "x", 1, static_cast<DWORD>(kStatusWrongState)},
        {"null data", nullptr, 1, ERROR_INVALID_PARAMETER},
        {"empty block", "x", 0, ERROR_INVALID_PARAMETER},
        {"negative length", "x", -3, ERROR_INVALID_PARAMETER},
    };
    // The client stays unconnected for all rows, so the last three also show that bad arguments
    // are reported ahead of the wrong state.
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(client.socket->Send(c.data, c.length), 0) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST(CUDPClient, ABlockGoesOutInDatagramsOfTheSendChunkSize) {
    LoopbackPeer peer;
    Client client;
    // The first size is for receiving, the second is the send chunk.
    ASSERT_EQ(client.Impl()->SetBufferSizes(4096, 1024), 1);
    EXPECT_EQ(client.Impl()->SendChunkSize(), 1024u);
    ASSERT_EQ(client.socket->Connect(u"127.0.0.1", peer.Port()), 1);
    std::string block(3000, '\0');
    // The byte values repeat only after 256 positions, so a few lost or shifted bytes would show
    // in the comparison.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    ASSERT_EQ(client.socket->Send(block.data(), static_cast<int>(block.size())), 1);
    const std::string first = peer.Receive();
    const std::string second = peer.Receive();
    const std::string third = peer.Receive();
    EXPECT_EQ(first.size(), 1024u);
    EXPECT_EQ(second.size(), 1024u);
    // 3000 - 2 * 1024 = 952: the last datagram carries the rest and is not padded.
    EXPECT_EQ(third.size(), 952u);
    EXPECT_EQ(first + second + third, block);
    // A short silence shows that no further datagram, not even an empty one, follows the rest.
    EXPECT_EQ(peer.Receive(50), "<none>");
}

TEST(CUDPClient, ABlockAboveTheLargestDatagramIsCutThere) {
    LoopbackPeer peer;
    Client client;
    ASSERT_EQ(client.socket->Connect(u"127.0.0.1", peer.Port()), 1);
    const std::string block(70000, 'b');
    ASSERT_EQ(client.socket->Send(block.data(), static_cast<int>(block.size())), 1);
    const std::string first = peer.Receive();
    const std::string second = peer.Receive();
    // 70000 bytes cannot fit one datagram, so at least two are needed. The exact cut depends on
    // the default chunk size; only the sum and the upper limit are fixed.
    EXPECT_EQ(first.size() + second.size(), block.size());
    EXPECT_LE(first.size(), CUDPClient::kLargestDatagram);
}

TEST(CUDPClient, ConnectRaisesItsEventBeforeItReturns) {
    LoopbackPeer peer;
    Client client;
    EXPECT_EQ(client.socket->Connect(u"localhost", peer.Port()), 1);
    // Checked without pumping, so the event must have been raised inside Connect.
    EXPECT_EQ(client.sink.events, std::vector<std::string>{"connected"});
    EXPECT_EQ(client.Impl()->State(), 3u);
    ASSERT_EQ(client.socket->Send("by name", 7), 1);
    EXPECT_EQ(peer.Receive(), "by name");

    // Connect2 takes the address in network byte order.
    EXPECT_EQ(client.socket->Connect2(htonl(INADDR_LOOPBACK), peer.Port()), 1);
    // Connecting again while connected is accepted and raises a second event.
    EXPECT_EQ(client.sink.events.size(), 2u);
    ASSERT_EQ(client.socket->Send("by address", 10), 1);
    EXPECT_EQ(peer.Receive(), "by address");
}

TEST(CUDPClient, ConnectFailuresRaiseExactlyOneConnectFail) {
    Client client;
    // DNS allows 63 characters in a label, so 70 make the lookup fail whatever network the test
    // runs in.
    const std::u16string unresolvable = std::u16string(70, u'x') + u".invalid";  // label too long
    struct Case {
        const char* what;
        const char16_t* host;
        WORD port;
        bool resolveError;
    } cases[] = {
        {"no host", nullptr, 9, false},
        {"port 0", u"127.0.0.1", 0, false},
        {"unresolvable name", unresolvable.c_str(), 9, true},
    };
    for (const Case& c : cases) {
        client.sink.events.clear();
        SetLastError(0);
        EXPECT_EQ(client.socket->Connect(c.host, c.port), 0) << c.what;
        ASSERT_EQ(client.sink.events.size(), 1u) << c.what;
        // The last error is read after the event was raised, so the sink and the caller must be
        // given the same code.
        EXPECT_EQ(client.sink.events[0], "failed " + std::to_string(GetLastError())) << c.what;
        if (!c.resolveError)
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
        else
            EXPECT_NE(GetLastError(), 0u) << c.what;
        // A failed Connect leaves the state at 1, which lets the next row start from the same
        // point.
        EXPECT_EQ(client.Impl()->State(), 1u) << c.what;
    }
    client.sink.events.clear();
    SetLastError(0);
    EXPECT_EQ(client.socket->Connect2(0, 9), 0);
    EXPECT_EQ(client.socket->Connect2(htonl(INADDR_LOOPBACK), 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(client.sink.events.empty()) << "Connect2 refuses without an event";
}

TEST(CUDPClient, DatagramsArriveOneByOneAlsoAfterDisconnect) {
    LoopbackPeer peer;
    Client client;
    client.Greet(peer);
    peer.SendTo(client.Port(), "one");
    peer.SendTo(client.Port(), "two");
    ASSERT_TRUE(PumpUntil([&] { return client.sink.datagrams.size() == 2; }));
    EXPECT_EQ(client.sink.datagrams, (std::vector<std::string>{"one", "two"}));

    // Disconnect ends sending only: Send is refused in state 4, while the socket keeps its port
    // and goes on receiving, so "late" still arrives.
    EXPECT_EQ(client.socket->Disconnect(), 1);
    EXPECT_EQ(client.Impl()->State(), 4u);
    SetLastError(0);
    EXPECT_EQ(client.socket->Send("x", 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kStatusWrongState));
    peer.SendTo(client.Port(), "late");
    ASSERT_TRUE(PumpUntil([&] { return client.sink.datagrams.size() == 3; }));
    EXPECT_EQ(client.sink.datagrams.back(), "late");
    EXPECT_EQ(client.sink.events, std::vector<std::string>{"connected"}) << "no close event";
}

TEST(CUDPClient, ADatagramLargerThanTheBufferIsDroppedAndTheNextOneArrives) {
    LoopbackPeer peer;
    Client client;
    ASSERT_EQ(client.Impl()->SetBufferSizes(16, 1024), 1);
    client.Greet(peer);
    // 17 bytes are one too many for the 16-byte buffer and 16 fit exactly, which tests both sides
    // of the limit. The oversized datagram goes first, so the arrival of the second shows that it
    // did not block the queue.
    peer.SendTo(client.Port(), std::string(17, 'L'));
    peer.SendTo(client.Port(), std::string(16, 'f'));
    ASSERT_TRUE(PumpUntil([&] { return client.sink.datagrams.size() == 1; }));
    EXPECT_EQ(client.sink.datagrams[0], std::string(16, 'f'));
    PumpFor(50);
    EXPECT_EQ(client.sink.datagrams.size(), 1u);
}

TEST(CUDPClient, OnlyTheDestinationIsHeard) {
    LoopbackPeer peer;
    LoopbackPeer stranger;
    Client client;
    client.Greet(peer);
    // Sent ahead of the genuine datagram, so it would be in the list first if the client accepted
    // it.
    stranger.SendTo(client.Port(), "spoofed");
    peer.SendTo(client.Port(), "genuine");
    ASSERT_TRUE(PumpUntil([&] { return client.sink.datagrams.size() == 1; }));
    PumpFor(50);
    EXPECT_EQ(client.sink.datagrams, std::vector<std::string>{"genuine"});
}

// Waits on the Linux host interface's message descriptor for the queued
// notification (the Windows DLL has no such interface).
#if !defined(_WIN32)
TEST(CUDPClient, ReleaseWithEventsQueuedDeliversNothingMore) {
    LoopbackPeer peer;
    // The sink is separate from the client here, so it can still be examined after the release.
    RecordingSink sinkObject;
    RecordingSink* sink = &sinkObject;
    TQorvaPtr<IUDPSocketObject> socket;
    ASSERT_TRUE(socket.CreateInstance(UDPClientComponentID));
    ASSERT_EQ(socket->Create(nullptr, sink), 1);
    ASSERT_EQ(socket->Connect(u"127.0.0.1", peer.Port()), 1);
    ASSERT_EQ(socket->Send("hi", 2), 1);
    ASSERT_EQ(peer.Receive(), "hi");
    const WORD port = LocalPort(socket->GetSocketHandle());
    for (int i = 0; i < 3; ++i) peer.SendTo(port, "queued");
    // Polling sees the notification without handling it, so the release below happens while it is
    // still pending.
    pollfd ready{QvMessageFd(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1) << "a notification is queued";
    socket.Release();
    // Gives the pending notification time to be handled with the client already released.
    PumpFor(100);
    EXPECT_TRUE(sink->datagrams.empty());
}
#endif

TEST(CUDPClient, ASinkMayReleaseTheClientDuringADelivery) {
    LoopbackPeer peer;
    RecordingSink sink;
    TQorvaPtr<IUDPSocketObject> socket;
    ASSERT_TRUE(socket.CreateInstance(UDPClientComponentID));
    ASSERT_EQ(socket->Create(nullptr, &sink), 1);
    ASSERT_EQ(socket->Connect(u"127.0.0.1", peer.Port()), 1);
    ASSERT_EQ(socket->Send("hi", 2), 1);
    ASSERT_EQ(peer.Receive(), "hi");
    // Read now, because the socket cannot be asked once the hook has released it.
    const WORD port = LocalPort(socket->GetSocketHandle());
    // Drops the test's reference in the middle of OnReceived. The client has to survive until the
    // callback returns and must then stop, although "second" may already be waiting.
    sink.onReceived = [&] { socket.Release(); };
    peer.SendTo(port, "first");
    peer.SendTo(port, "second");
    ASSERT_TRUE(PumpUntil([&] { return sink.datagrams.size() == 1; }));
    PumpFor(50);
    EXPECT_EQ(sink.datagrams, std::vector<std::string>{"first"});
}

TEST(CUDPClient, ManyClientsShareTheWindowClassAndLeaveNothingBehind) {
    LoopbackPeer peer;
    {
        // The first client starts what lives for the process (the poller, the log).
        Client first;
        first.Greet(peer);
    }
    // Taken once the first client is gone, so the peer's socket and what stays open for the
    // process count on both sides of the final comparison.
    const int descriptors = QorvaTest::DescriptorCount();
    {
        // Held by pointer, since each client gave Create the address of its own sink and must not
        // move when the vector grows.
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<Client>());
        clients.erase(clients.begin());  // the first one's clean-up keeps the class for the rest
        clients.push_back(std::make_unique<Client>());
        for (auto& client : clients) {
            ASSERT_EQ(client->Impl()->State(), 1u);
            client->Greet(peer);
            peer.SendTo(client->Port(), "hello");
        }
        // Each client must hold exactly one datagram; one delivered to the wrong client would
        // leave another without and time out.
        ASSERT_TRUE(PumpUntil([&] {
            for (auto& client : clients)
                if (client->sink.datagrams.size() != 1)
                    return false;
            return true;
        }));
    }
    // All clients of the block are destroyed by now. 21 were created in it (20, less one, plus
    // one), so a single descriptor leaked by each would raise the count by 21.
    EXPECT_EQ(QorvaTest::DescriptorCount(), descriptors);
}

}  // namespace
}  // namespace Qorva
