// CDirInfo's exchange with a connector manager: the scripted manager and
// timer of fake_connector_manager.h stand in for components 1131 and 51, the
// test plays their events and checks what the client asks and tells its host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "dir_test_util.h"
#include "dirclient/dir_info.h"
#include "fake_connector_manager.h"
#include "platform/module.h"
#include "platform/wstring.h"
#include "recording_sink.h"
#include "runtime/status_codes.h"
#include "tests/support/test_support.h"

using namespace Qorva;

namespace {

using dirtest::RecordingSink;

// A complete answer with a single root category. The ISP code 1 is what the host's sink is later
// expected to have recorded.
std::vector<char> OneNodeResponse() {
    auto root = dirtest::Category(0x01000000, 0, "root");
    dirtest::ResponseHead head;
    head.ispCode = 1;
    return dirtest::EncodeResponse(head, dirtest::EncodeNode(root.get(), nullptr), 1);
}

// Runs a client against scripted components. A test plays an event through m_script, such as
// ConnectSuccess, DataArrive or Expire, then reads the two sides of the client: the calls it made
// on the manager and timer from m_script, and what it told the host from m_sink.
class DirInfoExchange : public ::testing::Test {
protected:
    void SetUp() override {
        // The client already has its manager and timer right after construction, so the script has
        // to be in place before this line.
        m_client = std::make_unique<CDirInfo>();
        ASSERT_TRUE(m_client->HasConnectorManager());
        ASSERT_TRUE(m_client->HasTimer());
        ASSERT_EQ(m_client->Initialize(&m_sink), 1);
        // Drops what Initialize recorded, so the counts in a test start at 0.
        m_script.calls.clear();
    }
    void TearDown() override {
        m_client->Uninitialize();
        m_client.reset();
    }

    // GetDirTree up to the request sent and the answer awaited.
    void RequestSent() {
        // A failed ASSERT in a helper leaves only the helper, so the calling test would run on
        // from a state that was not reached.
        ASSERT_EQ(m_client->GetDirTree(), 1);
        ASSERT_EQ(m_script.Count("Connect"), 1);
        m_script.ConnectSuccess();
        ASSERT_EQ(m_client->GetConnState(), CDirInfo::kAwaitingResponse);
        ASSERT_TRUE(m_script.TimerArmed());
    }

    dirtest::ScriptedConnection m_script;  // before the client: it outlives it
    // Initialize hands the client this sink's address, so the sink too is declared before the
    // client and outlives it.
    RecordingSink m_sink;
    std::unique_ptr<CDirInfo> m_client;
};

TEST_F(DirInfoExchange, InitializeLoadsTheServerListBesideTheHost) {
    // SetUp initialised once; the path is the module directory's.
    WCHAR directory[MAX_PATH] = {};
    ASSERT_TRUE(QvGetModuleDirectory(directory, MAX_PATH));
    const std::u16string expected = std::u16string(directory) + u"\\config\\dirserver.xml";
    EXPECT_EQ(m_script.loadedPath, expected);

    // Loading the list and mixing it are made to fail one at a time. The load result goes back to
    // 1 first, so the second failure can come only from the mixing.
    m_script.loadServersResult = 0;
    EXPECT_EQ(m_client->Initialize(&m_sink), 0);
    m_script.loadServersResult = 1;
    m_script.randomMixResult = 0;
    EXPECT_EQ(m_client->Initialize(&m_sink), 0);
}

TEST_F(DirInfoExchange, ARequestIsSentOnConnectAndTheAnswerEndsTheExchange) {
    RequestSent();
    EXPECT_EQ(m_script.sent.size(), 1u);
    EXPECT_EQ(m_script.TimerDelay(), CDirInfo::kDefaultRecvTimeoutMs);

    // One answer closes the whole exchange: the host gets its ISP code and result, the timer
    // stops, the request is dropped, and the client itself asks the manager to disconnect.
    m_script.DataArrive(OneNodeResponse());
    EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultOk});
    EXPECT_EQ(m_sink.ispCodes, std::vector<int>{1});
    EXPECT_FALSE(m_script.TimerArmed());
    EXPECT_EQ(m_script.Count("Disconnect"), 1);
    EXPECT_EQ(m_client->GetConnState(), CDirInfo::kDisconnected);
    EXPECT_EQ(m_client->PendingRequests(), 0u);
    EXPECT_EQ(m_client->Tree().NodeCount(), 1u);
}

TEST_F(DirInfoExchange, TimeOutsReconnectUntilTheLimitThenFail) {
    RequestSent();
    // With a limit of 3, time-outs 1 and 2 each move on to the next server without a word to the
    // host, and the third reports the failure. That makes three sends but only two calls of
    // TryConnectToNextServer.
    for (int timeout = 1; timeout < CDirInfo::kDefaultTimeoutLimit; ++timeout) {
        SCOPED_TRACE("time-out " + std::to_string(timeout));
        m_script.Expire();
        EXPECT_EQ(m_script.Count("TryConnectToNextServer"), timeout);
        EXPECT_EQ(m_script.Count("Disconnect"), timeout);
        EXPECT_EQ(m_client->GetConnState(), CDirInfo::kConnecting);
        EXPECT_TRUE(m_sink.results.empty());
        m_script.ConnectSuccess();
        EXPECT_EQ(m_script.sent.size(), static_cast<size_t>(timeout + 1));  // sent again
        EXPECT_TRUE(m_script.TimerArmed());
    }
    m_script.Expire();  // the limit
    EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultReceiveTimeout});
    // Giving up also writes 0,0 as the last successful server, as the connect failures further
    // down do.
    EXPECT_EQ(m_script.Count("WriteLastSuccessServer(0,0)"), 1);
    EXPECT_EQ(m_script.Count("TryConnectToNextServer"), CDirInfo::kDefaultTimeoutLimit - 1);
    EXPECT_EQ(m_client->GetConnState(), CDirInfo::kDisconnected);
    EXPECT_FALSE(m_script.TimerArmed());
}

TEST_F(DirInfoExchange, AnAnswerStartsTheTimeOutCountAgain) {
    RequestSent();
    // Uses up one time-out before the answer. If the answer did not reset the count, the loop
    // below would reach a limit of 3 at its second expiry and the sink would no longer be empty.
    m_script.Expire();
    m_script.ConnectSuccess();
    m_script.DataArrive(OneNodeResponse());
    ASSERT_EQ(m_sink.results, std::vector<int>{kDirResultOk});

    // A new exchange has the whole limit again.
    m_script.calls.clear();
    m_sink.results.clear();
    ASSERT_EQ(m_client->GetDirTree(), 1);
    m_script.ConnectSuccess();
    for (int timeout = 1; timeout < CDirInfo::kDefaultTimeoutLimit; ++timeout) {
        m_script.Expire();
        m_script.ConnectSuccess();
    }
    EXPECT_TRUE(m_sink.results.empty());
    m_script.Expire();
    EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultReceiveTimeout});
}

// The limit is per fetch: however the previous fetch failed, the next one
// reconnects after each time-out below the limit and fails at the limit.
TEST_F(DirInfoExchange, AFailedFetchLeavesTheNextOneTheWholeLimit) {
    const struct {
        const char* name;
        int timeoutsBefore;  // time-outs of the first fetch before it fails
        int result;          // how it fails
    } cases[] = {
        {"time-out at the limit", CDirInfo::kDefaultTimeoutLimit, kDirResultReceiveTimeout},
        {"connect failure after a time-out", 1, kDirResultConnectFailed},
        {"connect failure", 0, kDirResultConnectFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_sink.results.clear();
        m_script.calls.clear();
        ASSERT_EQ(m_client->GetDirTree(), 1);
        for (int timeout = 0; timeout < c.timeoutsBefore; ++timeout) {
            m_script.ConnectSuccess();
            m_script.Expire();
        }
        if (c.result == kDirResultConnectFailed)
            m_script.ConnectFail(kStatusNothingLeftToTry);
        ASSERT_EQ(m_sink.results, std::vector<int>{c.result});

        ASSERT_EQ(m_client->GetDirTree(), 1);
        m_script.ConnectSuccess();
        for (int timeout = 1; timeout < CDirInfo::kDefaultTimeoutLimit; ++timeout) {
            m_script.Expire();
            EXPECT_EQ(m_sink.results.size(), 1u) << "time-out " << timeout;
            EXPECT_EQ(m_client->GetConnState(), CDirInfo::kConnecting);
            m_script.ConnectSuccess();
        }
        m_script.Expire();
        EXPECT_EQ(m_sink.results, (std::vector<int>{c.result, kDirResultReceiveTimeout}));
    }
}

// An answer when nothing was asked (a second answer to one request, or one
// the server sends unasked) answers no GetDirTree: the host hears nothing.
TEST_F(DirInfoExchange, AnAnswerWithNothingAskedIsHeardByNoOne) {
    m_script.DataArrive(OneNodeResponse());
    EXPECT_TRUE(m_sink.results.empty());
    RequestSent();
    m_script.DataArrive(OneNodeResponse());
    m_script.DataArrive(OneNodeResponse());
    EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultOk});
    EXPECT_EQ(m_client->GetConnState(), CDirInfo::kDisconnected);
    const char* logFile = getenv("QORVA_LOG_FILE");
    ASSERT_NE(logFile, nullptr);
    EXPECT_TRUE(QorvaTest::WaitForFileText(
        logFile, "[Dir][CDirInfo::OnDataArrive]m_listReq 长度异常，没有元素可供删除!"));
}

TEST_F(DirInfoExchange, ADisconnectReconnectsAndSendsTheRequestAgain) {
    RequestSent();
    // Plays the loss of the connection. The count of "Disconnect" below is the client's own call
    // on the manager, made before it tries the next server. The timer has to stop as well, or it
    // could expire while no request is under way.
    m_script.Disconnect();
    EXPECT_FALSE(m_script.TimerArmed());
    EXPECT_EQ(m_script.Count("Disconnect"), 1);
    EXPECT_EQ(m_script.Count("TryConnectToNextServer"), 1);
    EXPECT_EQ(m_client->GetConnState(), CDirInfo::kConnecting);
    EXPECT_TRUE(m_sink.results.empty());

    m_script.ConnectSuccess();
    EXPECT_EQ(m_script.sent.size(), 2u);
    EXPECT_EQ(m_script.sent[0].size(), m_script.sent[1].size());  // the same request again
    m_script.DataArrive(OneNodeResponse());
    EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultOk});
}

TEST_F(DirInfoExchange, ConnectFailuresTellTheHostWhy) {
    const struct {
        int code;
        int result;
    } cases[] = {
        {kStatusConnectTimeout, kDirResultConnectTimeout},         // 0x2C000001 -> -3
        {kStatusServerListUnreadable, kDirResultServerListError},  // 0x2C000013 -> -1
        {kStatusNothingLeftToTry, kDirResultConnectFailed},        // any other -> -2
        {0, kDirResultConnectFailed},
    };
    // The same client serves all the cases, so each failure must leave it fit for another
    // GetDirTree. Calls and results are cleared to make the counts those of one case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        m_script.calls.clear();
        m_sink.results.clear();
        ASSERT_EQ(m_client->GetDirTree(), 1);
        ASSERT_EQ(m_client->GetConnState(), CDirInfo::kConnecting);
        m_script.ConnectFail(c.code);
        EXPECT_EQ(m_sink.results, std::vector<int>{c.result});
        EXPECT_EQ(m_script.Count("WriteLastSuccessServer(0,0)"), 1);
        EXPECT_EQ(m_client->GetConnState(), CDirInfo::kDisconnected);
    }
}

TEST_F(DirInfoExchange, AConnectThatDoesNotStartFailsAtOnce) {
    // The manager refuses to start connecting. GetDirTree still returns 1, and the failure reaches
    // the sink before the call is over, so a host must be ready for its callback inside
    // GetDirTree.
    m_script.connectResult = 0;
    ASSERT_EQ(m_client->GetDirTree(), 1);
    EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultConnectFailed});
    EXPECT_EQ(m_script.Count("WriteLastSuccessServer(0,0)"), 1);
    EXPECT_EQ(m_client->GetConnState(), CDirInfo::kDisconnected);
}

TEST_F(DirInfoExchange, AnExceptionStoppedAtAnEventIsLogged) {
    // The sink records the result before it throws, so the host was told once. The exception must
    // end inside OnConnectFail; if it came out of the event, it would end this test.
    m_sink.throwOnResult = true;
    ASSERT_EQ(m_client->GetDirTree(), 1);
    m_script.ConnectFail(kStatusConnectTimeout);  // the host's callback throws
    EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultConnectTimeout});
    // The process's own log file (see tests/support/process_log_file.cpp).
    const char* logFile = getenv("QORVA_LOG_FILE");
    ASSERT_NE(logFile, nullptr);
    EXPECT_TRUE(QorvaTest::WaitForFileText(
        logFile, "[Dir][CDirInfo::OnConnectFail] stopped an exception: host failed"));
}

// An answer with another MsgID answers nothing: like one that does not
// decode, it leaves the request queued and sends it again over a new
// connection, and the server is not confirmed as good.
TEST_F(DirInfoExchange, AnUnknownMessageIdReconnectsAndKeepsTheRequests) {
    RequestSent();
    m_client->GetDirTree();
    ASSERT_EQ(m_client->PendingRequests(), 2u);
    m_sink.results.clear();
    m_script.calls.clear();
    dirtest::ResponseHead head;
    head.msgId = QDir_MSG_Reserve;
    m_script.DataArrive(dirtest::EncodeResponse(head, {}, 0));
    EXPECT_TRUE(m_sink.results.empty());
    EXPECT_EQ(m_sink.ispCodes.size(), 1u);
    EXPECT_EQ(m_client->PendingRequests(), 2u);
    EXPECT_FALSE(m_script.TimerArmed());
    EXPECT_EQ(m_script.Count("Disconnect"), 1);
    EXPECT_EQ(m_script.Count("TryConnectToNextServer"), 1);
    EXPECT_EQ(m_client->GetConnState(), CDirInfo::kConnecting);
    // The next connection carries both again, and a good answer is heard.
    m_script.ConnectSuccess();
    m_script.DataArrive(OneNodeResponse());
    EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultOk});
    EXPECT_EQ(m_client->PendingRequests(), 1u);
}

// Every request the host made is answered once, also when one failure ends
// several at once.
TEST_F(DirInfoExchange, AFailureAnswersEveryPendingRequest) {
    const struct {
        const char* name;
        int result;
    } cases[] = {{"connect failure", kDirResultConnectFailed},
                 {"time-out at the limit", kDirResultReceiveTimeout}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_sink.results.clear();
        m_script.calls.clear();
        ASSERT_EQ(m_client->GetDirTree(), 1);
        ASSERT_EQ(m_client->GetDirTree(), 1);
        if (c.result == kDirResultConnectFailed) {
            m_script.ConnectFail(kStatusNothingLeftToTry);
        } else {
            m_script.ConnectSuccess();
            for (int i = 0; i < m_client->TimeoutLimit() && m_sink.results.empty(); ++i) {
                m_script.Expire();
                if (m_sink.results.empty())
                    m_script.ConnectSuccess();
            }
        }
        EXPECT_EQ(m_sink.results, (std::vector<int>{c.result, c.result}));
        EXPECT_EQ(m_client->PendingRequests(), 0u);
        EXPECT_EQ(m_client->GetConnState(), CDirInfo::kDisconnected);
    }
}

// A host that asks again from inside the failure's callback starts a new fetch.
TEST_F(DirInfoExchange, AskingAgainInsideTheFailureStartsANewFetch) {
    struct AskAgain : dirtest::RecordingSink {
        void OnDirResult(int result) override {
            RecordingSink::OnDirResult(result);
            if (results.size() == 1)
                client->GetDirTree();
        }
        IDirInfo* client = nullptr;
    } sink;
    sink.client = m_client.get();
    m_client->Uninitialize();
    ASSERT_EQ(m_client->Initialize(&sink), 1);
    m_script.calls.clear();
    ASSERT_EQ(m_client->GetDirTree(), 1);
    m_script.ConnectFail(kStatusNothingLeftToTry);
    EXPECT_EQ(sink.results, std::vector<int>{kDirResultConnectFailed});
    EXPECT_EQ(m_script.Count("Connect"), 2);
    EXPECT_EQ(m_client->GetConnState(), CDirInfo::kConnecting);
    m_script.ConnectSuccess();
    m_script.DataArrive(OneNodeResponse());
    EXPECT_EQ(sink.results, (std::vector<int>{kDirResultConnectFailed, kDirResultOk}));
}

// An exception stopped at a handler ends the fetch as a failed connect does:
// -2, the connection closed, the request dropped, the text in the log.
TEST_F(DirInfoExchange, AnExceptionInsideAnAnswerEndsTheFetch) {
    RequestSent();
    m_script.calls.clear();
    m_sink.throwOnIspCode = true;
    m_script.DataArrive(OneNodeResponse());
    EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultConnectFailed});
    EXPECT_EQ(m_client->PendingRequests(), 0u);
    EXPECT_EQ(m_client->GetConnState(), CDirInfo::kDisconnected);
    EXPECT_FALSE(m_script.TimerArmed());
    EXPECT_EQ(m_script.Count("Disconnect"), 1);
    EXPECT_EQ(m_script.Count("WriteLastSuccessServer(0,0)"), 1);
    const char* logFile = getenv("QORVA_LOG_FILE");
    ASSERT_NE(logFile, nullptr);
    EXPECT_TRUE(QorvaTest::WaitForFileText(
        logFile,
        "[Dir][CDirInfo::OnDataArrive] stopped an exception: host failed on the ISP code"));
}

// A host whose callback throws on the good answer: that request was
// answered, the one still queued is answered once with the failure.
TEST_F(DirInfoExchange, AHostThatThrowsOnTheAnswerGetsOneResultPerRequest) {
    RequestSent();
    m_client->GetDirTree();
    m_sink.throwOnResult = true;
    m_script.DataArrive(OneNodeResponse());
    EXPECT_EQ(m_sink.results, (std::vector<int>{kDirResultOk, kDirResultConnectFailed}));
    EXPECT_EQ(m_client->PendingRequests(), 0u);
    EXPECT_EQ(m_client->GetConnState(), CDirInfo::kDisconnected);
}

// A failure the manager reports from inside Connect is answered once, whatever
// Connect then returns, and leaves no state behind that would stop the next
// request.
TEST_F(DirInfoExchange, AFailureInsideConnectIsAnsweredOnce) {
    m_script.failInsideConnect = static_cast<int>(kStatusNothingLeftToTry);
    for (int connectResult : {0, 1}) {
        SCOPED_TRACE(connectResult);
        m_script.connectResult = connectResult;
        m_sink.results.clear();
        ASSERT_EQ(m_client->GetDirTree(), 1);
        EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultConnectFailed});
        EXPECT_EQ(m_client->GetConnState(), CDirInfo::kDisconnected);
        EXPECT_EQ(m_client->PendingRequests(), 0u);
    }
}

// Initialised again while a request waits: it is answered, to the old sink.
TEST_F(DirInfoExchange, InitializeAgainAnswersTheWaitingRequest) {
    RequestSent();
    RecordingSink other;
    ASSERT_EQ(m_client->Initialize(&other), 1);
    EXPECT_EQ(m_sink.results, std::vector<int>{kDirResultConnectFailed});
    EXPECT_TRUE(other.results.empty());
    EXPECT_EQ(m_client->PendingRequests(), 0u);
    EXPECT_FALSE(m_script.TimerArmed());
}

// Without a receive timer nothing would bound the wait for a silent server:
// the fetch fails at once.
TEST(DirInfoWithoutTimer, AFetchFailsAtOnce) {
    dirtest::ScriptedConnection script;
    script.makeTimer = false;
    RecordingSink sink;
    CDirInfo client;
    ASSERT_TRUE(client.HasConnectorManager());
    ASSERT_FALSE(client.HasTimer());
    ASSERT_EQ(client.Initialize(&sink), 1);
    ASSERT_EQ(client.GetDirTree(), 1);
    EXPECT_EQ(sink.results, std::vector<int>{kDirResultConnectFailed});
    EXPECT_EQ(script.Count("Connect"), 0);
    client.Uninitialize();
}

}  // namespace
