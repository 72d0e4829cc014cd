// CDirInfo through IDirInfo, with no components registered (so no connector
// manager and no timer), and responses delivered as the manager would; the
// answers to requests asked go through the scripted manager of
// fake_connector_manager.h (DirInfoAnswerTest).
#include "dirclient/dir_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dir_test_util.h"
#include "fake_connector_manager.h"
#include "recording_sink.h"

using namespace Qorva;

namespace {

using dirtest::RecordingSink;

// Delivers encoded answers to a CDirInfo and checks what its host hears through the recording sink
// and what its tree then holds. The plain fixture has no connector manager, so a fetch fails at
// once, and its tests deliver messages while no request is waiting. The derived fixture adds
// scripted components: Ask queues requests and brings the connection up, then Deliver plays the
// answer. Stored nodes are read back with GetFirstNode and GetNextNode until one of them returns
// 0.
class DirInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_client = std::make_unique<CDirInfo>();
        m_dir = m_client.get();
    }

    // Calls the client's handler directly and not through the script, so it also works in the
    // fixture that has no manager.
    void Deliver(const std::vector<char>& bytes) {
        m_client->OnDataArrive(bytes.data(), static_cast<int>(bytes.size()));
    }

    std::unique_ptr<CDirInfo> m_client;
    // The same object as m_client, borrowed and seen through the host's interface; it must not be
    // used once m_client is reset.
    IDirInfo* m_dir = nullptr;
    RecordingSink m_sink;
};

// The same client with a scripted connector manager and timer, and its
// requests asked and sent: what an answer that meets them does.
class DirInfoAnswerTest : public DirInfoTest {
protected:
    void SetUp() override {
        // The client is made here and not in a constructor: m_script is a member of this derived
        // class and has to exist before the client that looks for its manager.
        DirInfoTest::SetUp();
        ASSERT_TRUE(m_client->HasConnectorManager());
        ASSERT_EQ(m_dir->Initialize(&m_sink), 1);
    }
    void TearDown() override {
        // Members of the derived fixture are destroyed before those of the base, so without the
        // reset below m_client would outlive m_script.
        m_client->Uninitialize();
        m_client.reset();  // before the scripted components go
    }
    // GetDirTree `count` times, then the connection is up and they are sent.
    void Ask(int count) {
        // Requests asked before the connection is up wait in the queue, and one connection carries
        // them all. An answer takes only one off, so after Ask(2) and one good answer one request
        // is still pending. A failed ASSERT leaves Ask but not the test that called it.
        for (int i = 0; i < count; ++i) ASSERT_EQ(m_dir->GetDirTree(), 1);
        m_script.ConnectSuccess();
        ASSERT_EQ(m_client->GetConnState(), CDirInfo::kAwaitingResponse);
    }

    dirtest::ScriptedConnection m_script;
};

TEST_F(DirInfoTest, ComponentsAreMissingAndForwardingAnswersNothing) {
    EXPECT_FALSE(m_client->HasConnectorManager());
    EXPECT_FALSE(m_client->HasTimer());
    EXPECT_EQ(m_client->GetConnState(), 0);
    EXPECT_EQ(m_client->RecvTimeout(), 10000u);
    // With a limit of 3, the first two time-outs of a fetch reconnect and the third ends it.
    EXPECT_EQ(m_client->TimeoutLimit(), 3);

    // The buffer and the port below start with known values, so that an output left alone can be
    // told from one that was emptied or zeroed.
    char16_t host[8] = u"keep";
    EXPECT_EQ(m_dir->GetCurServerHost(host, 8), 0);
    EXPECT_EQ(std::u16string(host), u"keep");
    m_dir->GetConnectedHost(host, 8);
    EXPECT_EQ(std::u16string(host), u"keep");
    EXPECT_EQ(m_dir->GetCurServerPort(), 0);
    EXPECT_EQ(m_dir->GetServerTrace(), nullptr);
    int port = 1234;
    EXPECT_EQ(m_dir->GetConnectedPort(&port), nullptr);
    EXPECT_EQ(port, 1234);
}

// The state and the queue are checked after the calls because a reserved slot must neither start a
// fetch nor leave a request behind.
TEST_F(DirInfoTest, ReservedSlotsDoNothing) {
    m_dir->Reserved3(5);
    m_dir->Reserved4(5);
    m_dir->Reserved17(5);
    EXPECT_EQ(m_dir->Reserved9(), 0);
    EXPECT_EQ(m_dir->Reserved12(), 0);
    EXPECT_EQ(m_dir->Reserved15(1, 2), 0);
    EXPECT_EQ(m_dir->Reserved16(), 0);
    EXPECT_EQ(m_client->GetConnState(), 0);
    EXPECT_EQ(m_client->PendingRequests(), 0u);
}

TEST_F(DirInfoTest, GetFirstNodeOnTheEmptyTreeLeavesOutputsUntouched) {
    uint32_t id = 99;
    auto info = std::make_unique<DirNodeInfo>();
    // With every byte set to 0x3C, an untouched 32-bit field reads 0x3C3C3C3C, which is what the
    // two field checks below look for.
    memset(info.get(), 0x3C, sizeof(DirNodeInfo));
    EXPECT_EQ(m_dir->GetFirstNode(&id, info.get()), 0);
    EXPECT_EQ(m_dir->GetNextNode(&id, info.get()), 0);
    EXPECT_EQ(id, 99u);
    EXPECT_EQ(info->childTotal, 0x3C3C3C3Cu);
    EXPECT_EQ(info->info.nodeId, 0x3C3C3C3Cu);
}

TEST_F(DirInfoTest, InitializeFailsWithoutAManagerAndUninitializeIsHarmlessTwice) {
    EXPECT_EQ(m_dir->Initialize(&m_sink), 0);
    // Uninitialize has to cope with an Initialize that failed as well as with a second call in a
    // row.
    m_dir->Uninitialize();
    m_dir->Uninitialize();
    EXPECT_EQ(m_client->GetConnState(), 0);
    EXPECT_TRUE(m_sink.results.empty());
    m_dir->SetProxyInfo(nullptr);
    ProxySettings proxy{};
    proxy.nProxyType = kProxyTypeHttp;
    m_dir->SetProxyInfo(&proxy);
}

TEST_F(DirInfoTest, GetDirTreeWithoutAManagerEndsAtOnceWithConnectFailure) {
    // Initialize returns 0 here for want of a manager, yet the client keeps the sink: the failures
    // below are heard through it.
    m_dir->Initialize(&m_sink);
    // The return value 1 does not mean that the fetch succeeded. The outcome goes to the sink,
    // here from inside the call, as -2 for a failed connect.
    EXPECT_EQ(m_dir->GetDirTree(), 1);
    EXPECT_EQ(m_sink.results, std::vector<int>{-2});
    EXPECT_EQ(m_client->GetConnState(), 0);
    // The failure answered the request: none is kept to pile up with retries
    // (the soak saw one more kept per failed fetch, all sent at the next connection).
    EXPECT_EQ(m_client->PendingRequests(), 0u);
    EXPECT_EQ(m_dir->GetDirTree(), 1);
    EXPECT_EQ(m_sink.results, (std::vector<int>{-2, -2}));
    EXPECT_EQ(m_client->PendingRequests(), 0u);

    m_dir->Uninitialize();
    EXPECT_EQ(m_client->PendingRequests(), 0u);
    EXPECT_EQ(m_dir->GetDirTree(), 1);
    EXPECT_EQ(m_sink.results.size(), 2u);  // no sink after Uninitialize
}

TEST_F(DirInfoAnswerTest, AResponseFillsTheTreeAndTellsTheHost) {
    Ask(1);

    std::vector<char> nodes;
    // The option text is split into fields of the host record: -v:2.0 becomes the version and
    // -t:welcome the tips text.
    auto root = dirtest::Category(0x01000000, 0, "root", "-v:2.0;-t:welcome");
    auto region = dirtest::Category(0x01010000, 0x01000000, "region");
    auto source = dirtest::Leaf(0x01010101, 0x01010000, "s1");
    source->DynamicInfo.Status = CROWDED;
    dirtest::SetText(source->DynamicInfo.ConnectUrl, "tcp://10.1.1.1:7000");
    auto mirror = dirtest::Leaf(0x01010102, 0x01010000, "s2", "-c:1.1.1.1");
    dirtest::Append(&nodes, dirtest::EncodeNode(root.get(), nullptr));
    dirtest::Append(&nodes, dirtest::EncodeNode(region.get(), nullptr));
    dirtest::Append(&nodes, dirtest::EncodeNode(nullptr, source.get()));
    dirtest::Append(&nodes, dirtest::EncodeNode(nullptr, mirror.get()));
    dirtest::ResponseHead head;
    head.ispCode = 2;
    Deliver(dirtest::EncodeResponse(head, nodes, 4));

    EXPECT_EQ(m_sink.ispCodes, std::vector<int>{2});
    EXPECT_EQ(m_sink.results, std::vector<int>{0});
    EXPECT_EQ(m_client->PendingRequests(), 0u);
    EXPECT_EQ(m_client->GetConnState(), 0);

    std::vector<uint32_t> ids;
    uint32_t id = 0;
    auto info = std::make_unique<DirNodeInfo>();
    for (int more = m_dir->GetFirstNode(&id, info.get()); more;
         more = m_dir->GetNextNode(&id, info.get())) {
        ids.push_back(id);
        if (id == 0x01000000) {
            EXPECT_STREQ(info->info.version, "2.0");
            EXPECT_STREQ(info->info.tipsText, "welcome");
            // Only direct children count: three nodes lie below the root, but its total is 1.
            EXPECT_EQ(info->childTotal, 1u);
        }
        if (id == 0x01010000) {
            EXPECT_EQ(info->childTotal, 2u);
            EXPECT_EQ(info->info.depth, 2u);
        }
        if (id == 0x01010102) {
            // Depth grows by one per level: the region under the root has 2, so a leaf in that
            // region has 3.
            EXPECT_EQ(info->leafDepth, 3u);
            EXPECT_EQ(info->info.status, CROWDED);  // copied from 1.1.1.1
            EXPECT_STREQ(info->info.connectUrl, "tcp://10.1.1.1:7000");
            EXPECT_EQ(dirtest::NameOf(info->info), u"s2");
        }
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x01000000, 0x01010000, 0x01010101, 0x01010102}));
    // A finished walk cannot be started again: the nodes of an answer are handed out once.
    EXPECT_EQ(m_dir->GetFirstNode(&id, info.get()), 0);
}

TEST_F(DirInfoAnswerTest, NodeDataShorterThanNodeCountStoresWhatIsThere) {
    Ask(1);
    std::vector<char> nodes;
    auto a = dirtest::Category(1, 0);
    auto b = dirtest::Leaf(2, 1);
    dirtest::Append(&nodes, dirtest::EncodeNode(a.get(), nullptr));
    dirtest::Append(&nodes, dirtest::EncodeNode(nullptr, b.get()));
    // The head promises three nodes but the data ends after two. The count is only an upper bound,
    // and the fetch still ends with result 0.
    Deliver(dirtest::EncodeResponse({}, nodes, 3));
    EXPECT_EQ(m_client->Tree().NodeCount(), 2u);
    EXPECT_EQ(m_sink.results, std::vector<int>{0});
}

TEST_F(DirInfoAnswerTest, NodeDataEndingInsideANodeKeepsTheNodesBeforeIt) {
    Ask(1);
    std::vector<char> nodes;
    auto a = dirtest::Category(1, 0);
    auto b = dirtest::Leaf(2, 1);
    auto c = dirtest::Leaf(3, 1, "third");
    dirtest::Append(&nodes, dirtest::EncodeNode(a.get(), nullptr));
    dirtest::Append(&nodes, dirtest::EncodeNode(nullptr, b.get()));
    std::vector<char> third = dirtest::EncodeNode(nullptr, c.get());
    // Cut to half its bytes, the third leaf cannot be decoded. It is dropped whole, and the two
    // nodes before it stay.
    third.resize(third.size() / 2);
    dirtest::Append(&nodes, third);
    Deliver(dirtest::EncodeResponse({}, nodes, 3));
    EXPECT_EQ(m_client->Tree().NodeCount(), 2u);
    EXPECT_EQ(m_sink.results, std::vector<int>{0});
}

// The host records of the nodes of one answer, each read into a record
// that starts as `fill`.
std::vector<std::vector<uint8_t>> ReadAll(IDirInfo* dir, uint8_t fill) {
    std::vector<std::vector<uint8_t>> records;
    uint32_t id = 0;
    auto info = std::make_unique<DirNodeInfo>();
    // Bytes the client does not write keep the fill value. The record is filled again after each
    // read, since otherwise such bytes would still show the previous node and the byte-by-byte
    // comparison would fail through the test's own doing.
    memset(info.get(), fill, sizeof(DirNodeInfo));
    for (int more = dir->GetFirstNode(&id, info.get()); more;
         more = dir->GetNextNode(&id, info.get())) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(info.get());
        records.emplace_back(bytes, bytes + sizeof(DirNodeInfo));
        memset(info.get(), fill, sizeof(DirNodeInfo));
    }
    return records;
}

TEST_F(DirInfoTest, EachNodeOfAnAnswerIsStoredAsIfItCameAlone) {
    // Nodes are decoded one after the other into one host form: what a
    // longer node before left there must not show in the next one.
    auto longLeaf =
        dirtest::Leaf(1, 0, std::string(63, 'n'), "-c:2.2.2.2;-gray:1;" + std::string(200, 'a'));
    dirtest::SetText(longLeaf->StaticInfo.VirConnUrl, "-t:" + std::string(300, 't') + ";-g:gg");
    dirtest::SetText(longLeaf->StaticInfo.CurVersion, std::string(63, 'v'));
    dirtest::SetText(longLeaf->DynamicInfo.ConnectUrl, std::string(511, 'u'));
    longLeaf->DynamicInfo.AppAttr.BufLen = 1024;
    memset(longLeaf->DynamicInfo.AppAttr.Buf, 'd', 1024);
    // The short leaf follows the long one, so a rest of the 63-character name or the 511-character
    // URL would show in its record. The category after it also changes the kind of node.
    auto shortLeaf = dirtest::Leaf(2, 0, "s", "-gray:0");
    auto category = dirtest::Category(3, 0, "c", "-v:1;-i:i");
    std::vector<std::vector<char>> encoded = {dirtest::EncodeNode(nullptr, longLeaf.get()),
                                              dirtest::EncodeNode(nullptr, shortLeaf.get()),
                                              dirtest::EncodeNode(category.get(), nullptr)};
    std::vector<char> nodes;
    for (const auto& node : encoded) dirtest::Append(&nodes, node);

    m_dir->Initialize(&m_sink);
    // No request is waiting, so the host gets no result, but the nodes are stored all the same.
    Deliver(dirtest::EncodeResponse({}, nodes, 3));
    const auto together = ReadAll(m_dir, 0x5A);
    ASSERT_EQ(together.size(), 3u);
    for (size_t i = 0; i < encoded.size(); ++i) {
        // A new client per node starts with an empty tree and nothing left from earlier decoding.
        // All three nodes have parent 0, so each can be sent without the others.
        CDirInfo alone;
        alone.Initialize(&m_sink);
        const std::vector<char> answer = dirtest::EncodeResponse({}, encoded[i], 1);
        alone.OnDataArrive(answer.data(), static_cast<int>(answer.size()));
        // The fill must be the same as for the joint answer, because whole records are compared,
        // unwritten bytes included.
        const auto single = ReadAll(&alone, 0x5A);
        ASSERT_EQ(single.size(), 1u);
        EXPECT_TRUE(single[0] == together[i]) << "node " << i + 1;
    }
}

TEST_F(DirInfoTest, AnUnknownNodeTypeEndsTheNodes) {
    m_dir->Initialize(&m_sink);
    std::vector<char> nodes;
    auto a = dirtest::Category(1, 0);
    dirtest::Append(&nodes, dirtest::EncodeNode(a.get(), nullptr));
    std::vector<char> odd = dirtest::EncodeNode(a.get(), nullptr);
    odd[1] = 7;  // NodeType 7
    dirtest::Append(&nodes, odd);
    Deliver(dirtest::EncodeResponse({}, nodes, 2));
    // The node decoded before the odd one is kept; the answer is not thrown away as a whole.
    EXPECT_EQ(m_client->Tree().NodeCount(), 1u);
}

TEST_F(DirInfoTest, RejectedMessagesReachNeitherSinkOperation) {
    m_dir->Initialize(&m_sink);
    m_dir->GetDirTree();  // sent service ID 0
    // Drops the -2 that GetDirTree has just reported, so that the sink stays empty unless a
    // message below reaches it.
    m_sink.results.clear();
    dirtest::ResponseHead otherService;
    otherService.serviceId = 7;
    dirtest::ResponseHead failed;
    failed.errorCode = QDir_UNKNOWN_SERVICEID;
    // Among the reasons to refuse: service ID 7 where 0 was sent, an error code in the head, and
    // ten bytes that form no response.
    const std::vector<std::vector<char>> messages = {
        dirtest::EncodeResponse(otherService, {}, 0),
        dirtest::EncodeResponse(failed, {}, 0),
        dirtest::EncodeResponse({}, {}, 0, -1, 4),
        std::vector<char>(10, 0x0A),
    };
    for (const auto& message : messages) {
        Deliver(message);
        EXPECT_TRUE(m_sink.results.empty());
        EXPECT_TRUE(m_sink.ispCodes.empty());
        // GetDirTree's connect failure (no manager) already answered the request.
        EXPECT_EQ(m_client->PendingRequests(), 0u);
        EXPECT_EQ(m_client->GetConnState(), 3);  // reconnecting; no manager to try
    }
    m_client->OnDataArrive(nullptr, 0);
    EXPECT_TRUE(m_sink.results.empty());
}

TEST(DirInfoExportShape, DestroyedThroughTheInterface) {
    // Never initialised, so destruction has to work without Uninitialize before it.
    IDirInfo* dir = new CDirInfo();
    delete dir;  // slot 18
}

// A host that detaches inside a callback hears nothing more about the message.
TEST_F(DirInfoAnswerTest, UninitializeInsideTheHostsCallbacks) {
    std::vector<char> nodes;
    auto a = dirtest::Category(1, 0);
    dirtest::Append(&nodes, dirtest::EncodeNode(a.get(), nullptr));
    const std::vector<char> response = dirtest::EncodeResponse({}, nodes, 1);
    for (bool inIspCode : {true, false}) {
        SCOPED_TRACE(inIspCode ? "OnIspCode" : "OnDirResult");
        // A new sink also clears the detach pointer set in the round before; otherwise the second
        // round would again detach in OnIspCode and never reach OnDirResult.
        m_sink = RecordingSink();
        ASSERT_EQ(m_dir->Initialize(&m_sink), 1);
        // With two requests and one answer, one request is still queued when the host detaches.
        // The checks below show that it is dropped without a result.
        Ask(2);
        (inIspCode ? m_sink.detachOnIspCode : m_sink.detachOnResult) = m_dir;
        Deliver(response);
        EXPECT_EQ(m_sink.ispCodes.size(), 1u);
        // Detached in OnIspCode: the body is left alone and no result follows.
        EXPECT_EQ(m_sink.results, inIspCode ? std::vector<int>{} : std::vector<int>{0});
        // The ISP code is told before the nodes are stored and the result after, so detaching in
        // OnIspCode leaves 0 nodes and detaching in OnDirResult leaves 1.
        EXPECT_EQ(m_client->Tree().NodeCount(), inIspCode ? 0u : 1u);
        EXPECT_EQ(m_client->PendingRequests(), 0u);
        EXPECT_EQ(m_client->GetConnState(), 0);
        Deliver(response);  // a late message reaches no sink
        EXPECT_EQ(m_sink.ispCodes.size(), 1u);
        EXPECT_EQ(m_sink.results.size(), inIspCode ? 0u : 1u);
        // Uninitialize does not empty the tree, as the count of 1 above shows, so it is cleared
        // here for the next round's count.
        m_client->Tree().ClearTree();
    }
}

}  // namespace
