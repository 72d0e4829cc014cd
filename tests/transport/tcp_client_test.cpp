#include "transport/tcp_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/socket.h"
#include "platform/timer.h"
#include "runtime/status_codes.h"
#include "tests/support/closed_port.h"
#include "tests/support/test_support.h"
#include "tests/transport/tcp_loopback_peer.h"
#include "tests/transport/tcp_test_log.h"

namespace Qorva {
namespace {

using QorvaTest::LoopbackListener;
using QorvaTest::PumpFor;
using QorvaTest::PumpUntil;

const DWORD kLoopback = htonl(INADDR_LOOPBACK);

class RecordingSink : public IEventImpl<ISocketEvent, 1> {
public:
    void OnConnectSuccess() override {
        events.push_back("connected");
        if (onEvent)
            onEvent();
    }
    void OnConnectFail(int code) override {
        events.push_back("failed " + std::to_string(code));
        if (onEvent)
            onEvent();
    }
    void OnReceived(const char* data, int length) override {
        received.append(data, static_cast<size_t>(length));
        ++deliveries;
        if (onEvent)
            onEvent();
    }
    void OnClosed(int reason) override {
        events.push_back("closed " + std::to_string(reason));
        if (onEvent)
            onEvent();
    }
    bool Saw(const std::string& event) const {
        for (const std::string& e : events)
            if (e == event)
                return true;
        return false;
    }

    std::vector<std::string> events;
    std::string received;
    int deliveries = 0;
    std::function<void()> onEvent;
};

struct Client {
    TQorvaPtr<ITCPSocketObject> socket;
    RecordingSink sink;
    Client() {
        socket.CreateInstance(TCPClientComponentID);
        if (socket)
            socket->Create(nullptr, &sink);
    }
    DWORD State() const { return static_cast<CTCPClient*>(socket.Get())->State(); }
};

// Wakes the pump now and then, so that PumpUntil re-checks conditions that no
// message announces (thread and descriptor counts).
class PumpTicker {
public:
    PumpTicker() : m_id(SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) CALLBACK {})) {}
    ~PumpTicker() { KillTimer(nullptr, m_id); }

private:
    UINT_PTR m_id;
};

TEST(CTCPClient, CreateTwiceAndCallsInTheWrongState) {
    TQorvaPtr<ITCPSocketObject> socket;
    ASSERT_TRUE(socket.CreateInstance(TCPClientComponentID));
    SetLastError(0);
    EXPECT_EQ(socket->Connect(u"127.0.0.1", 80), 0);  // not created
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kStatusWrongState));
    RecordingSink sink;
    EXPECT_EQ(socket->Create(nullptr, &sink), 1);
    EXPECT_EQ(socket->Create(nullptr, &sink), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kStatusAlreadyCreated));
    EXPECT_EQ(socket->Connect(nullptr, 80), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(socket->Connect2(0, 80), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(static_cast<CTCPClient*>(socket.Get())->State(), 1u);  // still may connect
    EXPECT_EQ(socket->Disconnect(), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kStatusWrongState));
    EXPECT_EQ(socket->Send("a", 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kStatusNoSocket));
    EXPECT_EQ(socket->GetSocketHandle(), INVALID_SOCKET);
    EXPECT_TRUE(QorvaTest::TCPWaitForLogText("please don't create twice!"));
    EXPECT_TRUE(QorvaTest::TCPWaitForLogText("status error to connect 0"));
    EXPECT_TRUE(QorvaTest::TCPWaitForLogText("status error to disconnect : 1"));
}

TEST(CTCPClient, ConnectsByAddressAndCarriesDataInOrderBothWays) {
    LoopbackListener listener;
    Client c;
    ASSERT_EQ(c.socket->Connect(u"127.0.0.1", listener.Port()), 1);
    EXPECT_EQ(c.State(), 2u);  // a dotted address starts the worker at once
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(PumpUntil([&] { return c.sink.Saw("connected"); }));
    EXPECT_EQ(c.State(), 3u);
    EXPECT_NE(c.socket->GetSocketHandle(), INVALID_SOCKET);

    const std::string up = QorvaTest::PatternBytes(200000, 5);
    for (size_t at = 0; at < up.size(); at += 50000)
        ASSERT_EQ(c.socket->Send(up.data() + at, 50000), 1);
    EXPECT_EQ(QorvaTest::ReceiveBytes(peer, up.size()), up);

    const std::string down = QorvaTest::PatternBytes(500000, 6);
    ASSERT_TRUE(QorvaTest::SendBytes(peer, down));
    closesocket(peer);
    ASSERT_TRUE(PumpUntil([&] { return c.sink.Saw("closed 0"); }));
    EXPECT_EQ(c.sink.received, down);  // all the data, then the close
    PumpFor(50);
    EXPECT_EQ(c.sink.events, (std::vector<std::string>{"connected", "closed 0"}));
    EXPECT_EQ(c.State(), 4u);
    // Closed for good: the next connection needs a new client.
    SetLastError(0);
    EXPECT_EQ(c.socket->Connect(u"127.0.0.1", listener.Port()), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kStatusWrongState));
    EXPECT_EQ(c.socket->Send("a", 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kStatusNoSocket));
    EXPECT_TRUE(QorvaTest::TCPWaitForLogText("CTCPClient::OnConnect OnConnect 127.0.0.1 success!"));
    EXPECT_TRUE(QorvaTest::TCPWaitForLogText("FireOnDisconnect"));
}

TEST(CTCPClient, ConnectsByNameThroughTheHostLookup) {
    LoopbackListener listener;
    Client c;
    ASSERT_EQ(c.socket->Connect(u"localhost", listener.Port()), 1);
    EXPECT_EQ(c.State(), 1u);  // idle while the name resolves
    ASSERT_TRUE(PumpUntil([&] { return !c.sink.events.empty(); }));
    EXPECT_EQ(c.sink.events, (std::vector<std::string>{"connected"}));
    EXPECT_EQ(c.State(), 3u);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(QorvaTest::SendBytes(peer, "by name"));
    ASSERT_TRUE(PumpUntil([&] { return c.sink.received == "by name"; }));
    closesocket(peer);
    ASSERT_TRUE(PumpUntil([&] { return c.sink.Saw("closed 0"); }));
    EXPECT_TRUE(QorvaTest::TCPWaitForLogText("connect with string host localhost:" +
                                             std::to_string(listener.Port())));
    EXPECT_TRUE(QorvaTest::TCPWaitForLogText("OnHostLookupSuccess ulIP=[" +
                                             std::to_string(htonl(INADDR_LOOPBACK)) + "]"));
}

TEST(CTCPClient, AFailedConnectReturnsToIdleAndMayConnectAgain) {
    LoopbackListener listener;
    Client c;
    const QorvaTest::ClosedLoopbackPort refused;
    ASSERT_EQ(c.socket->Connect2(kLoopback, refused.Port()), 1);
    ASSERT_TRUE(PumpUntil([&] { return !c.sink.events.empty(); }));
    EXPECT_EQ(c.sink.events, (std::vector<std::string>{"failed -1"}));
    EXPECT_EQ(c.State(), 1u);
    ASSERT_EQ(c.socket->Connect(u"127.0.0.1", listener.Port()), 1);
    ASSERT_TRUE(PumpUntil([&] { return c.sink.Saw("connected"); }));
    EXPECT_TRUE(QorvaTest::TCPWaitForLogText("FireOnConnectFail"));
    EXPECT_TRUE(QorvaTest::TCPWaitForLogText("ErrorCode = 10061"));
}

TEST(CTCPClient, DisconnectDuringAConnectSilencesEverything) {
    LoopbackListener listener;
    Client c;
    ASSERT_EQ(c.socket->Connect2(kLoopback, listener.Port()), 1);
    EXPECT_EQ(c.socket->Disconnect(), 1);
    EXPECT_EQ(c.State(), 4u);
    int peer = listener.Accept(500);
    PumpFor(200);
    EXPECT_TRUE(c.sink.events.empty());
    EXPECT_EQ(c.State(), 4u);  // a late connect report does not reopen it
    if (peer >= 0)
        closesocket(peer);
    SetLastError(0);
    EXPECT_EQ(c.socket->Connect2(kLoopback, listener.Port()), 1);  // no state check,
    PumpFor(100);                                                  // but the worker
    EXPECT_TRUE(c.sink.events.empty());                            // stays stopped
}

TEST(CTCPClient, PeerThatResetsOrTricklesBytes) {
    LoopbackListener listener;
    Client c;
    ASSERT_EQ(c.socket->Connect2(kLoopback, listener.Port()), 1);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    int one = 1;
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ASSERT_TRUE(PumpUntil([&] { return c.sink.Saw("connected"); }));
    const std::string bytes = QorvaTest::PatternBytes(300, 7);
    for (char byte : bytes) {
        ASSERT_TRUE(QorvaTest::SendBytes(peer, &byte, 1));
        PumpFor(1);
    }
    ASSERT_TRUE(PumpUntil([&] { return c.sink.received.size() == bytes.size(); }));
    EXPECT_EQ(c.sink.received, bytes);
    QorvaTest::ResetAndClose(peer);
    ASSERT_TRUE(PumpUntil([&] { return c.sink.Saw("closed 0"); }));
    PumpFor(50);
    EXPECT_EQ(c.sink.events, (std::vector<std::string>{"connected", "closed 0"}));
}

TEST(CTCPClient, MergesThroughTheReceiveOptions) {
    LoopbackListener listener;
    Client c;
    SocketRecvOptions options{kRecvOptionMerge, 20, 0};
    c.socket->SetRecvOptions(&options);
    c.socket->SetRecvMergeSize(30);  // in force while bit 0 is set
    ASSERT_EQ(c.socket->Connect2(kLoopback, listener.Port()), 1);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(PumpUntil([&] { return c.sink.Saw("connected"); }));
    const std::string data = QorvaTest::PatternBytes(20 * 1000, 8);
    for (size_t at = 0; at < data.size(); at += 1000)
        ASSERT_TRUE(QorvaTest::SendBytes(peer, data.data() + at, 1000));
    ASSERT_TRUE(PumpUntil([&] { return c.sink.received.size() == data.size(); }));
    EXPECT_EQ(c.sink.received, data);
    EXPECT_LE(c.sink.deliveries, 3);  // held until the flush period ends
    closesocket(peer);
    ASSERT_TRUE(PumpUntil([&] { return c.sink.Saw("closed 0"); }));
}

TEST(CTCPClient, ReportsQueuedWhenTheClientIsReleasedAreFreedUndelivered) {
    LoopbackListener listener;
    Client c;
    ASSERT_EQ(c.socket->Connect2(kLoopback, listener.Port()), 1);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(PumpUntil([&] { return c.sink.Saw("connected"); }));
    // Released by its own sink at the first data, while more data and the
    // end are on their way or queued.
    c.sink.onEvent = [&] { c.socket.Release(); };
    ASSERT_TRUE(QorvaTest::SendBytes(peer, QorvaTest::PatternBytes(2000000, 9)));
    closesocket(peer);
    ASSERT_TRUE(PumpUntil([&] { return c.sink.deliveries > 0; }));
    PumpFor(200);
    EXPECT_EQ(c.sink.deliveries, 1);
    EXPECT_EQ(c.sink.events, (std::vector<std::string>{"connected"}));
}

TEST(CTCPClient, ReleasedInsideItsConnectEvent) {
    LoopbackListener listener;
    Client c;
    ASSERT_EQ(c.socket->Connect2(kLoopback, listener.Port()), 1);
    c.sink.onEvent = [&] { c.socket.Release(); };
    ASSERT_TRUE(PumpUntil([&] { return !c.sink.events.empty(); }));
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(QorvaTest::PeerClosed(peer));
    closesocket(peer);
    EXPECT_EQ(c.sink.events, (std::vector<std::string>{"connected"}));
}

// An owner that cannot take the connection (its handler throws, out of
// memory on the way up) hears it closed, which every owner handles in any
// state, and the connection goes.
TEST(CTCPClient, AnOwnerThatCannotTakeTheConnectionHearsItClosed) {
    LoopbackListener listener;
    Client c;
    ASSERT_EQ(c.socket->Connect2(kLoopback, listener.Port()), 1);
    c.sink.onEvent = [&] {
        if (c.sink.events.size() == 1)
            throw std::bad_alloc();
    };
    ASSERT_TRUE(PumpUntil([&] { return c.sink.events.size() >= 2; }));
    EXPECT_EQ(c.sink.events, (std::vector<std::string>{"connected", "closed 0"}));
    EXPECT_EQ(c.State(), 4u);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(QorvaTest::PeerClosed(peer));
    closesocket(peer);
    EXPECT_TRUE(QorvaTest::TCPWaitForLogText("CTCPClient::OnConnect stopped an exception"));
}

TEST(CTCPClient, PicksOneOfTheResolvedAddressesAtRandom) {
    // Addresses 127.0.0.1 to 127.0.0.3; nothing needs to listen there.
    const DWORD addresses[3] = {htonl(0x7F000001), htonl(0x7F000002), htonl(0x7F000003)};
    for (int i = 0; i < 30; ++i) {
        Client c;
        // A refused connect leaves the client idle with its port set.
        const QorvaTest::ClosedLoopbackPort refused;
        c.socket->Connect(u"127.0.0.1", refused.Port());
        PumpUntil([&] { return !c.sink.events.empty(); });
        static_cast<CTCPClient*>(c.socket.Get())->OnHostLookupSuccess(addresses, 3);
        PumpUntil([&] { return c.sink.events.size() == 2; });
    }
    QvWriteLog(LOG_LEVEL_TRACE, u"random pick done");
    ASSERT_TRUE(QorvaTest::TCPWaitForLogText("random pick done"));
    const std::string log = QorvaTest::TCPTestLogText();
    int picked = 0;
    for (DWORD address : addresses) {
        const std::string line = "OnHostLookupSuccess ulIP=[" + std::to_string(address) + "]";
        picked += log.find(line) != std::string::npos;
    }
    EXPECT_GE(picked, 2);
}

TEST(CTCPClient, ALookupWithoutAddressesFailsTheConnect) {
    Client c;
    static_cast<CTCPClient*>(c.socket.Get())->OnHostLookupSuccess(nullptr, 0);
    EXPECT_EQ(c.sink.events,
              (std::vector<std::string>{"failed " + std::to_string(kStatusNoNewAddress)}));
    static_cast<CTCPClient*>(c.socket.Get())->OnHostLookupFail(11001);
    EXPECT_EQ(c.sink.events.back(), "failed 11001");
    EXPECT_EQ(c.State(), 1u);
}

// Creates, connects and releases `count` clients in batches; false when a
// step failed (a batch that did not connect also says what each client saw).
bool ConnectAndRelease(LoopbackListener& listener, int count, int batchSize) {
    for (int done = 0; done < count; done += batchSize) {
        std::vector<std::unique_ptr<Client>> clients;
        std::vector<int> peers;
        for (int i = 0; i < batchSize; ++i) {
            clients.push_back(std::make_unique<Client>());
            if (clients.back()->socket->Connect2(kLoopback, listener.Port()) != 1)
                return false;
        }
        for (int i = 0; i < batchSize; ++i) {
            peers.push_back(listener.Accept());
            if (peers.back() < 0)
                return false;
        }
        const bool connected = PumpUntil([&] {
            for (auto& c : clients)
                if (!c->sink.Saw("connected"))
                    return false;
            return true;
        });
        std::string seen;
        if (!connected) {
            for (auto& c : clients)
                seen += " [" + (c->sink.events.empty() ? "nothing" : c->sink.events.back()) + "]";
        }
        clients.clear();  // released while connected
        for (int peer : peers) closesocket(peer);
        if (!connected) {
            ADD_FAILURE() << "the batch from client " << done << " saw" << seen;
            return false;
        }
    }
    return true;
}

// A finished connection's worker stays parked for the next one, and ends by
// itself after a second without one: nothing outlives its component for long.
TEST(CTCPClient, AParkedWorkerEndsWhenIdle) {
    LoopbackListener listener;
    PumpTicker ticker;
    ASSERT_TRUE(ConnectAndRelease(listener, 1, 1));
    const int withParked = QorvaTest::ThreadCount();  // the worker has just parked
    EXPECT_TRUE(PumpUntil([&] { return QorvaTest::ThreadCount() < withParked; }, 10000))
        << QorvaTest::ThreadCount() << " threads, " << withParked << " with the parked worker";
    // And a connection after that gets a worker again.
    EXPECT_TRUE(ConnectAndRelease(listener, 3, 1));
}

// The open descriptors with what they are, to show a leak (Linux: /proc;
// Windows has no such list).
std::string OpenDescriptors() {
    std::string list;
#if !defined(_WIN32)
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[256];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0)
            list += std::to_string(fd) + "=" + std::string(target, static_cast<size_t>(n)) + " ";
    }
#endif
    return list;
}

TEST(CTCPClient, AThousandClientsLeaveNoThreadOrDescriptorBehind) {
    LoopbackListener listener;
    PumpTicker ticker;
    // A first round makes whatever the process makes once (the log library
    // and its file, the thread's queue) before counting.
    ASSERT_TRUE(ConnectAndRelease(listener, 10, 10));
    // Worker threads are detached: one of the first round may still be on its
    // way out of the system here (seen on a loaded machine), so the count
    // before is the lowest seen a while later, and after the thousand the
    // count may be lower still.
    int threads = QorvaTest::ThreadCount();
    PumpUntil(
        [&] {
            threads = std::min(threads, QorvaTest::ThreadCount());
            return false;
        },
        300);
    const int descriptors = QorvaTest::DescriptorCount();
    const std::string before = OpenDescriptors();
    ASSERT_TRUE(ConnectAndRelease(listener, 1000, 100));
    // Finished workers park for the next connection and end after a second
    // without one, so the count falls back to at most the first round's
    // (whose parked workers may have ended by now too).
    EXPECT_TRUE(PumpUntil(
        [&] {
            return QorvaTest::ThreadCount() <= threads &&
                   QorvaTest::DescriptorCount() == descriptors;
        },
        10000))
        << QorvaTest::ThreadCount() << " threads, " << threads << " before; "
        << QorvaTest::DescriptorCount() << " descriptors, " << descriptors << " before\n"
        << before << "\n"
        << OpenDescriptors();
}

}  // namespace
}  // namespace Qorva
