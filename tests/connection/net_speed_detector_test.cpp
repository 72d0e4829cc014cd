// The speed detector against loopback UDP responders written here: plain
// and weighted replies, silence, the ranking and the time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/wstring.h"
#include "runtime/component.h"
#include "runtime/i_net_speed_detector.h"
#include "runtime/log_help.h"
#include "tests/connection/connection_test_support.h"
#include "tests/support/closed_port.h"
#include "tests/support/test_support.h"
#include "transport/socket_lib_lock_control.h"

namespace {

using namespace Qorva;

std::string Narrow(LPCWSTR text) {
    return QvToUtf8Lossy(text ? text : u"");
}

struct Reply {
    std::string address;
    uint16_t port;
    uint16_t ms;
};

class CDetectorSink : public IEventImpl<INetSpeedDetectorEvent, 1> {
public:
    void OnDetectReply(LPCWSTR address, uint16_t port, uint16_t ms) override {
        replies.push_back({Narrow(address), port, ms});
    }
    void OnDetectTimeout() override { ++timeouts; }
    std::vector<Reply> replies;
    int timeouts = 0;
};

void AddServer(ServerHostList* list, const char16_t* host, uint16_t port) {
    ServerHostEntry& entry = list->entries[list->wCount++];
    QvCopyTextW(entry.szHost, 66, host);
    entry.wPort = port;
}

class NetSpeedDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log library's writer thread lives for the process: start it first.
        QvWriteLog(LOG_LEVEL_TRACE, u"NetSpeedDetectorTest");
        m_threads = QorvaTest::ThreadCount();
        m_descriptors = QorvaTest::DescriptorCount();
        m_references = CSocketLibLockControl::ReferenceCount();
        ASSERT_TRUE(m_detector.CreateInstance(NetSpeedDetectorComponentID));
        EXPECT_EQ(CSocketLibLockControl::ReferenceCount(), m_references + 1);
        ASSERT_EQ(m_detector->Initialize(&m_sink), 1);
    }
    void TearDown() override {
        m_detector.Release();
        // The worker has ended when Release returns; its system thread may
        // take a moment longer to leave, and nothing posts a message then
        // (PumpUntil looks again every few milliseconds).
        EXPECT_TRUE(
            QorvaTest::PumpUntil([&] { return QorvaTest::ThreadCount() <= m_threads; }, 2000))
            << QorvaTest::ThreadCount() << " threads, " << m_threads << " before";
        // The socket is closed and the sockets library reference given back.
        EXPECT_LE(QorvaTest::DescriptorCount(), m_descriptors);
        EXPECT_EQ(CSocketLibLockControl::ReferenceCount(), m_references);
    }

    TQorvaPtr<INetSpeedDetector> m_detector;
    CDetectorSink m_sink;
    int m_threads = 0;
    int m_descriptors = 0;
    int m_references = 0;
};

// Ranking by reply time x weight: B (about 100 ms x 2) before A (about
// 300 ms x 100, a plain reply keeps the weight) before the silent C
// (5000 x 100) before D (about 50 ms x 20000). A plain reply sets every
// candidate of its address whatever the port; a weighted one only its own.
// The time-out ends the detection, so it is generous: a loaded machine may
// run the responders late, and a reply after it is never counted.
TEST_F(NetSpeedDetectorTest, RanksRepliesAndReportsEach) {
    ConnectionTest::CResponder a("127.0.0.1", ConnectionTest::Answer::Plain, 300);
    ConnectionTest::CResponder b("127.0.0.2", ConnectionTest::Answer::Weighted, 100, 2);
    ConnectionTest::CResponder c("127.0.0.3", ConnectionTest::Answer::Silent);
    ConnectionTest::CResponder d("127.0.0.4", ConnectionTest::Answer::Weighted, 50, 20000);
    const QorvaTest::ClosedLoopbackPort closedHeld;
    const uint16_t closed = closedHeld.Port();
    ServerHostList list = {};
    AddServer(&list, u"127.0.0.1", a.Port());
    AddServer(&list, u"127.0.0.2", b.Port());
    AddServer(&list, u"127.0.0.3", c.Port());
    AddServer(&list, u"127.0.0.4", d.Port());
    AddServer(&list, u"127.0.0.1", closed);  // shares A's plain reply
    AddServer(&list, u"127.0.0.2", closed);  // not B's weighted one
    const int timeoutMs = 4000;
    ASSERT_EQ(m_detector->Detect(&list, timeoutMs), 1);
    EXPECT_EQ(m_detector->Detect(&list, timeoutMs), 0);  // one detection at a time

    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return m_sink.timeouts > 0; }, 10000));
    QorvaTest::PumpFor(200);
    EXPECT_EQ(m_sink.timeouts, 1);
    ASSERT_EQ(m_sink.replies.size(), 3u);
    for (const Reply& reply : m_sink.replies) {
        if (reply.address == "127.0.0.1") {
            EXPECT_EQ(reply.port, a.Port());
            EXPECT_GE(reply.ms, 300);
        } else if (reply.address == "127.0.0.2") {
            EXPECT_EQ(reply.port, b.Port());
            EXPECT_GE(reply.ms, 100);
        } else {
            EXPECT_EQ(reply.address, "127.0.0.4");
            EXPECT_EQ(reply.port, d.Port());
        }
    }

    SortedIPArray sorted = {};
    ASSERT_EQ(m_detector->GetSortedIPArray(&sorted), 1);
    ASSERT_EQ(sorted.dwCount, 6u);
    std::vector<std::string> order;
    for (uint32_t i = 0; i < sorted.dwCount; ++i)
        order.push_back(Narrow(sorted.entries[i].szAddress));
    EXPECT_EQ(order[0], "127.0.0.2");
    EXPECT_EQ(sorted.entries[0].dwWeight, 2u);
    EXPECT_GE(sorted.entries[0].dwReplyTime, 100u);
    EXPECT_LT(sorted.entries[0].dwReplyTime, static_cast<DWORD>(timeoutMs));
    // The two 127.0.0.1 candidates, equal scores: both got A's time.
    EXPECT_EQ(order[1], "127.0.0.1");
    EXPECT_EQ(order[2], "127.0.0.1");
    EXPECT_EQ(sorted.entries[1].dwReplyTime, sorted.entries[2].dwReplyTime);
    EXPECT_EQ(sorted.entries[1].dwWeight, 100u);
    // The silent server and B's other port: never answered.
    for (int i : {3, 4}) {
        EXPECT_TRUE(order[i] == "127.0.0.3" || order[i] == "127.0.0.2") << order[i];
        EXPECT_EQ(sorted.entries[i].dwReplyTime, 5000u);
        EXPECT_EQ(sorted.entries[i].dwWeight, 100u);
    }
    EXPECT_EQ(order[5], "127.0.0.4");
    EXPECT_EQ(sorted.entries[5].dwWeight, 20000u);

    // Every probe: 16 bytes, command 2, fill 1, distinct sequence numbers.
    std::vector<uint16_t> sequences;
    for (ConnectionTest::CResponder* responder : {&a, &b, &c, &d}) {
        const auto probes = responder->Probes();
        ASSERT_EQ(probes.size(), 1u);
        const std::vector<uint8_t>& p = probes[0];
        ASSERT_EQ(p.size(), 16u);
        EXPECT_EQ(p[0], 2);
        EXPECT_EQ(p[12], 1);
        EXPECT_EQ(p[6], 0);
        sequences.push_back(static_cast<uint16_t>(p[4] | (p[5] << 8)));
    }
    std::sort(sequences.begin(), sequences.end());
    EXPECT_EQ(std::unique(sequences.begin(), sequences.end()), sequences.end());
    EXPECT_EQ(m_detector->Finalize(), 1);
    EXPECT_EQ(m_detector->Finalize(), 0);
}

// Nobody answers: only the time-out, once, and everyone keeps 5000 x 100.
TEST_F(NetSpeedDetectorTest, NoReplyOnlyTimesOut) {
    ConnectionTest::CResponder silent("127.0.0.1", ConnectionTest::Answer::Silent);
    ConnectionTest::CResponder garbage("127.0.0.2", ConnectionTest::Answer::Garbage);
    ServerHostList list = {};
    AddServer(&list, u"127.0.0.1", silent.Port());
    AddServer(&list, u"127.0.0.2", garbage.Port());
    AddServer(&list, u"not.an.address", 9);  // not resolved: the send fails
    ASSERT_EQ(m_detector->Detect(&list, 300), 1);
    // The time-out is dispatched only while this thread pumps: the garbage
    // reaches the worker first, however late a loaded machine runs the two
    // (its port tells this run's line from an earlier one's).
    EXPECT_TRUE(ConnectionTest::LogShows("from [127.0.0.2:" + std::to_string(garbage.Port()) +
                                         "] recv udp [7]bytes"));
    EXPECT_TRUE(ConnectionTest::LogShows("pdu size error,not support"));
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return m_sink.timeouts > 0; }, 5000));
    QorvaTest::PumpFor(300);
    EXPECT_EQ(m_sink.timeouts, 1);
    EXPECT_TRUE(m_sink.replies.empty());
    SortedIPArray sorted = {};
    ASSERT_EQ(m_detector->GetSortedIPArray(&sorted), 1);
    ASSERT_EQ(sorted.dwCount, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sorted.entries[i].dwReplyTime, 5000u);
        EXPECT_EQ(sorted.entries[i].dwWeight, 100u);
    }
    EXPECT_EQ(garbage.Probes().size(), 1u);
}

// An immediate echo (the tick unchanged) gives the round trip's own time:
// never more than the test saw pass from the request to the report (plus one
// for the millisecond tick), however slowly a loaded machine ran the two.
TEST_F(NetSpeedDetectorTest, ImmediateEchoGivesSmallTime) {
    ConnectionTest::CResponder echo("127.0.0.1", ConnectionTest::Answer::Plain, 0);
    ServerHostList list = {};
    AddServer(&list, u"127.0.0.1", echo.Port());
    const auto requested = std::chrono::steady_clock::now();
    ASSERT_EQ(m_detector->Detect(&list, 0), 1);  // no time-out: no timer
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return !m_sink.replies.empty(); }, 5000));
    // An echo within the same tick is reported as a random 0 to 9 ms.
    const auto seen = std::max<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - requested)
                                                  .count() +
                                              1,
                                          9);
    EXPECT_LE(m_sink.replies[0].ms, seen);
    SortedIPArray sorted = {};
    ASSERT_EQ(m_detector->GetSortedIPArray(&sorted), 1);
    EXPECT_LE(sorted.entries[0].dwReplyTime, static_cast<DWORD>(seen));
    EXPECT_LT(sorted.entries[0].dwReplyTime, 5000u);  // not the silent server's time
    // Finalize ends the worker at once, though it waits in a receive.
    EXPECT_EQ(m_detector->Finalize(), 1);
    EXPECT_EQ(m_sink.timeouts, 0);
}

// A reply more than 5000 ms after the last probe updates its candidate but
// is not reported.
TEST_F(NetSpeedDetectorTest, LateReplyUpdatesButIsNotReported) {
    ConnectionTest::CResponder late("127.0.0.1", ConnectionTest::Answer::Weighted, 0, 7, 0, 5300);
    ServerHostList list = {};
    AddServer(&list, u"127.0.0.1", late.Port());
    ASSERT_EQ(m_detector->Detect(&list, 0), 1);
    // The reply's arrival (the responder noted the probe before answering),
    // then the line the worker writes once the candidate holds the reply.
    ASSERT_TRUE(ConnectionTest::LogShows("from [127.0.0.1:" + std::to_string(late.Port()) +
                                         "] recv udp [20]bytes"));
    ASSERT_EQ(late.Probes().size(), 1u);
    const std::vector<uint8_t> probe = late.Probes()[0];
    uint32_t tick = 0, sequence = 0;
    std::memcpy(&tick, probe.data() + 8, 4);
    std::memcpy(&sequence, probe.data() + 4, 4);
    ASSERT_TRUE(ConnectionTest::LogShows("netspeed info return serv time:(" +
                                         std::to_string(static_cast<int>(tick)) +
                                         ") seq=" + std::to_string(sequence)));
    SortedIPArray sorted = {};
    ASSERT_EQ(m_detector->GetSortedIPArray(&sorted), 1);
    EXPECT_EQ(sorted.entries[0].dwWeight, 7u);
    EXPECT_GE(sorted.entries[0].dwReplyTime, 5000u);
    QorvaTest::PumpFor(200);
    EXPECT_TRUE(m_sink.replies.empty());
    EXPECT_EQ(m_detector->Finalize(), 1);
}

TEST_F(NetSpeedDetectorTest, Preconditions) {
    ServerHostList empty = {};
    SortedIPArray sorted = {};
    EXPECT_EQ(m_detector->Initialize(&m_sink), 0);  // a sink is already set
    EXPECT_EQ(m_detector->Detect(nullptr, 100), 0);
    EXPECT_EQ(m_detector->Detect(&empty, 100), 0);
    EXPECT_EQ(m_detector->GetSortedIPArray(&sorted), 0);  // not detecting
    EXPECT_EQ(m_detector->GetSortedIPArray(nullptr), 0);
    EXPECT_EQ(m_detector->Finalize(), 1);
    ServerHostList list = {};
    AddServer(&list, u"127.0.0.1", 9);
    EXPECT_EQ(m_detector->Detect(&list, 100), 0);  // not initialised
    // Initialize again after Finalize, then the short request form.
    EXPECT_EQ(m_detector->Initialize(&m_sink), 1);
    DetectAddressList addresses = {};
    addresses.dwCount = 2;
    QvCopyTextW(addresses.szAddress[0], 16, u"127.0.0.1");
    QvCopyTextW(addresses.szAddress[1], 16, u"127.0.0.2");
    ASSERT_EQ(m_detector->DetectAddresses(&addresses, 100), 1);
    ASSERT_EQ(m_detector->GetSortedIPArray(&sorted), 1);
    EXPECT_EQ(sorted.dwCount, 2u);
    ASSERT_TRUE(QorvaTest::PumpUntil([&] { return m_sink.timeouts > 0; }, 5000));
}

}  // namespace
