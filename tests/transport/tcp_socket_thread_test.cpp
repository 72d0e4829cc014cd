#include "transport/tcp_socket_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/socket.h"
#include "runtime/status_codes.h"
#include "tests/support/closed_port.h"
#include "tests/support/test_support.h"
#include "tests/transport/tcp_loopback_peer.h"
#include "transport/tcp_recv_policy.h"

namespace Qorva {
namespace {

using QorvaTest::LoopbackListener;
using QorvaTest::PumpUntil;

const DWORD kLoopback = htonl(INADDR_LOOPBACK);

// The owner side of a worker: a window that takes its reports.
class ReportWindow {
public:
    ReportWindow() {
        m_hWnd = CreateWindowExW(0, u"static", u"TCPModuleWindow", 0, 0, 0, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Proc));
        QvSetWindowDiscardProc(m_hWnd, [](HWND, UINT message, WPARAM wParam, LPARAM) {
            if (message == WM_TCP_SOCKET_REPORT)
                FreeTCPSocketReport(reinterpret_cast<TCPSocketReport*>(wParam));
        });
    }
    ~ReportWindow() { DestroyWindow(m_hWnd); }

    HWND Handle() const { return m_hWnd; }
    int connects = 0, connectFailures = 0, ends = 0, otherOwner = 0;
    std::string order;  // a letter per report: c connected, f failed, d data, e end
    std::vector<std::string> blocks;
    std::string Received() const {
        std::string all;
        for (const std::string& block : blocks) all += block;
        return all;
    }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_TCP_SOCKET_REPORT) {
            auto* self = reinterpret_cast<ReportWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            auto* report = reinterpret_cast<TCPSocketReport*>(wParam);
            self->Take(*report);
            FreeTCPSocketReport(report);
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    void Take(const TCPSocketReport& report) {
        if (report.pOwner != this)
            ++otherOwner;
        if (report.dwKind == kTCPReportConnect) {
            ++(report.bConnected ? connects : connectFailures);
            order += report.bConnected ? 'c' : 'f';
        } else if (report.bEnded) {
            ++ends;
            order += 'e';
        } else {
            blocks.emplace_back(reinterpret_cast<const char*>(report.pData), report.dwLength);
            order += 'd';
        }
    }
    HWND m_hWnd;
};

struct Connection {
    ReportWindow window;
    CTCPSocketThread worker;
    int peer = -1;
    ~Connection() {
        worker.Stop();
        if (peer >= 0)
            closesocket(peer);
    }
};

void SetOptions(CTCPSocketThread& worker, DWORD flags, DWORD mergeSize, DWORD rateLimit) {
    SocketRecvOptions options{flags, mergeSize, rateLimit};
    worker.SetRecvOptions(&options);
}

// Binds, starts and accepts; false when any step fails.
bool Open(Connection& c, LoopbackListener& listener) {
    c.worker.Bind(&c.window, c.window.Handle());
    if (!c.worker.Start(kLoopback, listener.Port()))
        return false;
    c.peer = listener.Accept();
    return c.peer >= 0 && PumpUntil([&] { return c.window.connects == 1; });
}

TEST(CTCPSocketThread, ZeroAddressIsRefused) {
    CTCPSocketThread worker;
    SetLastError(0);
    EXPECT_EQ(worker.Start(0, 80), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CTCPSocketThread, RefusedConnectIsReportedOnceAndTheSocketIsGone) {
    Connection c;
    c.worker.Bind(&c.window, c.window.Handle());
    const QorvaTest::ClosedLoopbackPort refused;
    ASSERT_EQ(c.worker.Start(kLoopback, refused.Port()), 1);
    ASSERT_TRUE(PumpUntil([&] { return c.window.connectFailures == 1; }));
    QorvaTest::PumpFor(50);
    EXPECT_EQ(c.window.connects, 0);
    EXPECT_EQ(c.window.ends, 0);
    EXPECT_EQ(c.window.otherOwner, 0);
    c.worker.Stop();
    EXPECT_EQ(c.worker.GetSocketHandle(), INVALID_SOCKET);
}

TEST(CTCPSocketThread, DataArrivesInOrderBothWaysAndThenOneEnd) {
    LoopbackListener listener;
    Connection c;
    ASSERT_TRUE(Open(c, listener));
    EXPECT_NE(c.worker.GetSocketHandle(), INVALID_SOCKET);
    const std::string up = QorvaTest::PatternBytes(100000, 1);
    ASSERT_EQ(c.worker.Send(up.data(), static_cast<DWORD>(up.size())), 1);
    EXPECT_EQ(QorvaTest::ReceiveBytes(c.peer, up.size()), up);

    const std::string down = QorvaTest::PatternBytes(300000, 2);
    ASSERT_TRUE(QorvaTest::SendBytes(c.peer, down));
    closesocket(c.peer);
    c.peer = -1;
    ASSERT_TRUE(PumpUntil([&] { return c.window.ends == 1; }));
    EXPECT_EQ(c.window.Received(), down);
    for (const std::string& block : c.window.blocks) EXPECT_LE(block.size(), kRecvChunkBytes);
    QorvaTest::PumpFor(50);
    EXPECT_EQ(c.window.ends, 1);
    EXPECT_EQ(c.window.otherOwner, 0);
}

// Whole reads are handed on together; a peer that then falls silent, with
// the connection open, still gets every byte delivered, each read its own
// block.
TEST(CTCPSocketThread, WholeReadsFollowedBySilenceAreDelivered) {
    LoopbackListener listener;
    Connection c;
    ASSERT_TRUE(Open(c, listener));
    for (int round = 1; round <= 2; ++round) {
        const std::string down = QorvaTest::PatternBytes(3 * kRecvChunkBytes, round);
        ASSERT_TRUE(QorvaTest::SendBytes(c.peer, down));
        ASSERT_TRUE(PumpUntil([&] { return c.window.Received().size() == round * down.size(); }));
    }
    EXPECT_EQ(c.window.Received(), QorvaTest::PatternBytes(3 * kRecvChunkBytes, 1) +
                                       QorvaTest::PatternBytes(3 * kRecvChunkBytes, 2));
    for (const std::string& block : c.window.blocks) EXPECT_LE(block.size(), kRecvChunkBytes);
    EXPECT_EQ(c.window.ends, 0);
}

TEST(CTCPSocketThread, PeerResetEndsTheConnection) {
    LoopbackListener listener;
    Connection c;
    ASSERT_TRUE(Open(c, listener));
    ASSERT_TRUE(QorvaTest::SendBytes(c.peer, "abc"));
    ASSERT_TRUE(PumpUntil([&] { return c.window.Received() == "abc"; }));
    QorvaTest::ResetAndClose(c.peer);
    c.peer = -1;
    ASSERT_TRUE(PumpUntil([&] { return c.window.ends == 1; }));
}

TEST(CTCPSocketThread, MergingCollectsBlocksOfTheMergeSize) {
    LoopbackListener listener;
    Connection c;
    SetOptions(c.worker, kRecvOptionMerge, 20, 0);
    ASSERT_TRUE(Open(c, listener));
    const std::string data = QorvaTest::PatternBytes(20 * 1000 * 5, 3);
    for (size_t at = 0; at < data.size(); at += 1000)
        ASSERT_TRUE(QorvaTest::SendBytes(c.peer, data.data() + at, 1000));
    ASSERT_TRUE(PumpUntil([&] { return c.window.Received().size() == data.size(); }));
    EXPECT_EQ(c.window.Received(), data);
    EXPECT_LT(c.window.blocks.size(), 100u);  // fewer deliveries than sends
    for (const std::string& block : c.window.blocks) EXPECT_LE(block.size(), 20000u);
}

TEST(CTCPSocketThread, MergeSizeOfTenKeepsMergingOff) {
    LoopbackListener listener;
    Connection c;
    SetOptions(c.worker, kRecvOptionMerge, 10, 0);
    ASSERT_TRUE(Open(c, listener));
    ASSERT_TRUE(QorvaTest::SendBytes(c.peer, "x"));
    // Without merging a byte is delivered at once, not after the flush period.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return c.window.Received() == "x"; }));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(900));
}

TEST(CTCPSocketThread, ATrickleIsFlushedEverySecond) {
    using std::chrono::milliseconds;
    LoopbackListener listener;
    Connection c;
    SetOptions(c.worker, kRecvOptionMerge, 20, 0);
    ASSERT_TRUE(Open(c, listener));
    // One byte every 100 ms (at least) for 2.5 s: held, but handed on once a
    // flush period has passed, while the peer still sends.
    const auto first = std::chrono::steady_clock::now();
    std::thread trickle([&] {
        for (int i = 0; i < 25; ++i) {
            char byte = static_cast<char>('a' + i);
            QorvaTest::SendBytes(c.peer, &byte, 1);
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    size_t seen = 0;
    PumpUntil(
        [&] {
            if (c.window.blocks.size() != seen) {
                seen = c.window.blocks.size();
                arrivals.push_back(std::chrono::steady_clock::now());
            }
            return c.window.Received().size() == 25;
        },
        10000);
    trickle.join();
    EXPECT_EQ(c.window.Received(), "abcdefghijklmnopqrstuvwxy");
    ASSERT_GE(c.window.blocks.size(), 2u);
    // Never flushed early: the flushes are at least a period apart, and every
    // one but the last came after the first byte was sent and before the last
    // block was seen, so the blocks are at most two more than the whole
    // seconds between those two.
    const auto span = std::chrono::duration_cast<milliseconds>(arrivals.back() - first);
    EXPECT_LE(c.window.blocks.size(), 2u + static_cast<size_t>(span.count() / 1000));
    // Never held much longer than the period: generous for a loaded machine
    // under a sanitizer, where the worker and this thread both run late.
    for (size_t i = 1; i < arrivals.size(); ++i)
        EXPECT_LT(arrivals[i] - arrivals[i - 1], milliseconds(1000 + 2000));
}

TEST(CTCPSocketThread, HeldBytesAreDeliveredBeforeTheEnd) {
    LoopbackListener listener;
    Connection c;
    SetOptions(c.worker, kRecvOptionMerge, 50, 0);
    ASSERT_TRUE(Open(c, listener));
    ASSERT_TRUE(QorvaTest::SendBytes(c.peer, "tail"));
    closesocket(c.peer);
    c.peer = -1;
    ASSERT_TRUE(PumpUntil([&] { return c.window.ends == 1; }));
    EXPECT_EQ(c.window.Received(), "tail");
}

TEST(CTCPSocketThread, SendWithoutSocketOrWhileStopping) {
    CTCPSocketThread idle;
    SetLastError(0);
    EXPECT_EQ(idle.Send("a", 1), 0);
    EXPECT_EQ(GetLastError(), kStatusNoSocket);

    LoopbackListener listener;
    Connection c;
    ASSERT_TRUE(Open(c, listener));
    EXPECT_EQ(c.worker.Send(nullptr, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    c.worker.KeepSocketOnClose();  // affects later workers only
    c.worker.Stop();
    SetLastError(0);
    EXPECT_EQ(c.worker.Send("a", 1), 0);
    EXPECT_EQ(GetLastError(), kStatusNoSocket);
    // Once stopped, a start ends at once without a report.
    EXPECT_EQ(c.worker.Start(kLoopback, listener.Port()), 1);
    QorvaTest::PumpFor(100);
    EXPECT_EQ(c.window.connects, 1);
    EXPECT_EQ(c.window.connectFailures, 0);
}

TEST(CTCPSocketThread, AKeptSocketStaysOpenAfterTheEnd) {
    LoopbackListener listener;
    Connection c;
    c.worker.KeepSocketOnClose();  // before the start: this worker keeps it
    ASSERT_TRUE(Open(c, listener));
    const SOCKET kept = c.worker.GetSocketHandle();
    ASSERT_NE(kept, INVALID_SOCKET);
    closesocket(c.peer);
    c.peer = -1;
    ASSERT_TRUE(PumpUntil([&] { return c.window.ends == 1; }));
    c.worker.Stop();
    EXPECT_EQ(c.worker.GetSocketHandle(), INVALID_SOCKET);
    int type = 0;
    socklen_t length = sizeof type;  // still open: it is the caller's now
    EXPECT_EQ(getsockopt(kept, SOL_SOCKET, SO_TYPE, &type, &length), 0);
    closesocket(kept);
}

TEST(CTCPSocketThread, ASendRacingTheStopFailsCleanly) {
    // Send belongs to the owner's thread; from another thread it still never
    // reaches a closed (and perhaps reused) descriptor: it fails with one of
    // the two codes once the stop has begun.
    LoopbackListener listener;
    Connection c;
    ASSERT_TRUE(Open(c, listener));
    std::thread drain([peer = c.peer] { QorvaTest::ReceiveBytes(peer, SIZE_MAX, 5000); });
    std::atomic<bool> sending{false};
    DWORD lastError = 0;
    std::thread sender([&] {
        while (c.worker.Send("x", 1) == 1) sending.store(true);
        lastError = GetLastError();
        sending.store(true);
    });
    while (!sending.load()) std::this_thread::yield();
    c.worker.Stop();
    sender.join();
    EXPECT_TRUE(lastError == static_cast<DWORD>(kStatusStopping) ||
                lastError == static_cast<DWORD>(kStatusNoSocket))
        << lastError;
    drain.join();  // the stop closed the socket: the peer read to its end
}

TEST(CTCPSocketThread, StopEndsAWorkerBlockedInConnect) {
    // A listener that never accepts, with its queue filled by one connection:
    // further connects hang in the handshake.
    LoopbackListener listener(0);
    Connection filler;
    filler.worker.Bind(&filler.window, filler.window.Handle());
    ASSERT_EQ(filler.worker.Start(kLoopback, listener.Port()), 1);
    ASSERT_TRUE(PumpUntil([&] { return filler.window.connects == 1; }));
    Connection c;
    c.worker.Bind(&c.window, c.window.Handle());
    ASSERT_EQ(c.worker.Start(kLoopback, listener.Port()), 1);
    QorvaTest::PumpFor(300);
    EXPECT_EQ(c.window.connects + c.window.connectFailures, 0);  // still connecting
    const auto before = std::chrono::steady_clock::now();
    c.worker.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    QorvaTest::PumpFor(50);
    EXPECT_EQ(c.window.connects + c.window.connectFailures, 0);  // and silent after the stop
}

TEST(CTCPSocketThread, StopEndsAWorkerHeldBackByTheRateLimit) {
    LoopbackListener listener;
    Connection c;
    SetOptions(c.worker, kRecvOptionRateLimit, 0, 1);  // 1 KiB/s
    ASSERT_TRUE(Open(c, listener));
    const std::string data = QorvaTest::PatternBytes(200000, 4);
    ASSERT_TRUE(QorvaTest::SendBytes(c.peer, data));
    ASSERT_TRUE(PumpUntil([&] { return !c.window.blocks.empty(); }));
    QorvaTest::PumpFor(100);  // the next read is due in about ten seconds
    const auto before = std::chrono::steady_clock::now();
    c.worker.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_LT(c.window.Received().size(), data.size());
}

// A peer that speaks first: the connect (reported by the start when it is
// over at once, as on the Linux loopback) still comes before the data and the
// end.
TEST(CTCPSocketThread, TheConnectIsReportedBeforeAnyData) {
    LoopbackListener listener;
    for (int round = 0; round < 20; ++round) {
        Connection c;
        c.worker.Bind(&c.window, c.window.Handle());
        ASSERT_EQ(c.worker.Start(kLoopback, listener.Port()), 1);
        c.peer = listener.Accept();
        ASSERT_GE(c.peer, 0);
        ASSERT_TRUE(QorvaTest::SendBytes(c.peer, "hello", 5));
        closesocket(c.peer);
        c.peer = -1;
        ASSERT_TRUE(PumpUntil([&] { return c.window.ends == 1; }));
        EXPECT_EQ(c.window.Received(), "hello");
        EXPECT_EQ(c.window.order, "c" + std::string(c.window.blocks.size(), 'd') + "e");
    }
}

// A stop before any message is pumped: a connect the start reported already
// still ends with the end report (and nothing else); one left to the worker
// is not reported at all.
TEST(CTCPSocketThread, AStopRightAfterTheStartLeavesNoConnectionUnended) {
    LoopbackListener listener;
    for (int round = 0; round < 20; ++round) {
        Connection c;
        c.worker.Bind(&c.window, c.window.Handle());
        ASSERT_EQ(c.worker.Start(kLoopback, listener.Port()), 1);
        c.worker.Stop();
        EXPECT_EQ(c.worker.GetSocketHandle(), INVALID_SOCKET);
        // Connected before the stop (at once on the loopback, unless the
        // worker was left to connect): the worker closes the socket.
        c.peer = listener.Accept(100);
        if (c.peer >= 0) {
            EXPECT_EQ(QorvaTest::ReceiveBytes(c.peer, 1, 5000), "");
        }
        QorvaTest::PumpFor(50);
        EXPECT_TRUE(c.window.order.empty() || c.window.order == "ce") << c.window.order;
    }
}

// Stop does not wait for the worker: the controller may go at once, and its
// worker still ends the connection on its own (the end report, the close).
TEST(CTCPSocketThread, AControllerMayGoRightAfterItsStop) {
    LoopbackListener listener;
    ReportWindow window;
    int peer = -1;
    for (int round = 0; round < 20; ++round) {
        auto worker = std::make_unique<CTCPSocketThread>();
        worker->Bind(&window, window.Handle());
        ASSERT_EQ(worker->Start(kLoopback, listener.Port()), 1);
        peer = listener.Accept();
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(PumpUntil([&] { return window.connects == round + 1; }));
        ASSERT_TRUE(QorvaTest::SendBytes(peer, "data", 4));
        ASSERT_TRUE(PumpUntil([&] { return window.Received().size() == 4u * (round + 1); }));
        worker->Stop();
        EXPECT_EQ(worker->GetSocketHandle(), INVALID_SOCKET);
        SetLastError(0);
        EXPECT_EQ(worker->Send("x", 1), 0);
        EXPECT_EQ(GetLastError(), kStatusNoSocket);
        worker.reset();
        // The peer reads to the end: the worker closed the socket.
        EXPECT_EQ(QorvaTest::ReceiveBytes(peer, 1, 5000), "");
        closesocket(peer);
        EXPECT_TRUE(PumpUntil([&] { return window.ends == round + 1; }));
    }
    EXPECT_EQ(window.connectFailures, 0);
}

// A start right after a stop gets the stopped connection's worker (it takes
// the job once it has ended that connection): stops that do not wait add no
// thread.
TEST(CTCPSocketThread, AStartRightAfterAStopAddsNoThread) {
    LoopbackListener listener;
    ReportWindow window;
    int threads = 0;
    for (int round = 0; round < 50; ++round) {
        CTCPSocketThread worker;
        worker.Bind(&window, window.Handle());
        ASSERT_EQ(worker.Start(kLoopback, listener.Port()), 1);
        const int peer = listener.Accept();
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(PumpUntil([&] { return window.connects == round + 1; }));
        if (round == 0)
            threads = QorvaTest::ThreadCount();
        EXPECT_LE(QorvaTest::ThreadCount(), threads) << "round " << round;
        worker.Stop();
        close(peer);
    }
}

// At unload every worker ends before the call returns: parked ones, one whose
// connection was stopped a moment ago and one whose owner never stopped it
// (stopped here). Later starts get no worker. The exit code of a process of
// its own, as the pool stays shut: 0 when all of it holds.
int UnloadEndsEveryWorker() {
    LoopbackListener listener;
    // A thread started and joined first: a sanitizer's helper thread, started
    // with the first thread of the process, is counted before.
    std::thread([] {}).join();
    const int threads = QorvaTest::ThreadCount();
    Connection parked;
    Connection stopped;
    Connection open;
    if (!Open(parked, listener))
        return 2;
    parked.worker.Stop();
    if (!PumpUntil([&] { return parked.window.ends == 1; }) || !Open(stopped, listener) ||
        !Open(open, listener))
        return 3;
    stopped.worker.Stop();
    StopParkedTCPWorkers();
    if (!PumpUntil([&] { return QorvaTest::ThreadCount() <= threads; }))
        return 4;
    if (!PumpUntil([&] { return open.window.ends == 1 && stopped.window.ends == 1; }))
        return 5;
    if (!QorvaTest::ReceiveBytes(open.peer, 1, 5000).empty())
        return 6;
    Connection late;
    late.worker.Bind(&late.window, late.window.Handle());
    if (late.worker.Start(kLoopback, listener.Port()) != 1)
        return 7;
    QorvaTest::PumpFor(100);
    if (late.window.connects + late.window.connectFailures != 0)
        return 8;
    // Not even begun: the listener sees no connection.
    const int lateConnection = listener.Accept(100);
    if (lateConnection >= 0) {
        closesocket(lateConnection);
        return 9;
    }
    return 0;
}

TEST(CTCPSocketThreadDeathTest, UnloadEndsEveryWorker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(UnloadEndsEveryWorker()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Qorva
