// The message packer: the encoded request, the checks on received messages
// and single-node decoding, through the real codec.
#include "dirclient/dir_msg_pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dir_test_util.h"

using namespace Qorva;

namespace {

// Runs a CDirMsgPack against the real codec and checks both directions. The fixture sets the meta
// library and initialises the packer, and without both steps encoding and decoding fail. Request()
// builds a request and, as a side effect, sets the service ID that later responses must carry, so
// the decode tests call it first. Decode() then reads an encoded response into the packer's own
// host buffer, where tests look at the fields directly. That buffer is shared by successive
// decodes on the same packer. The plain TEST cases at the end use a packer that was not
// initialised.
class DirMsgPackTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pack.SetMetaLib(qdr_metalib_qdir_cs());
        ASSERT_EQ(m_pack.Init(), 1);
        ASSERT_NE(m_pack.MessageMeta(), nullptr);
        ASSERT_NE(m_pack.NodeMeta(), nullptr);
    }

    // Returns an empty vector when the packer refuses the request, so callers can tell refusal
    // from the bytes of a built one. A successful call also moves the sequence number on by one.
    std::vector<uint8_t> Request(uint32_t serviceId, uint32_t msgId = QDir_MSG_GetDirTree_Req) {
        DirRequest request;
        request.dwMsgID = msgId;
        // The length starts at -1 so that the check for 0 after a refusal proves the packer reset
        // it.
        QDRDATA out{nullptr, -1};
        if (m_pack.GetGameDirInfo(&out, request, serviceId) != 0) {
            EXPECT_EQ(out.pszBuff, nullptr);
            EXPECT_EQ(out.iBuff, 0);
            return {};
        }
        return std::vector<uint8_t>(out.pszBuff, out.pszBuff + out.iBuff);
    }

    // Uses the two-argument decode, which leaves the node data in the host message. The vector is
    // taken by value because QDRDATA needs a writable pointer, and callers keep their own bytes
    // unchanged.
    int Decode(std::vector<char> bytes) {
        QDRDATA host{m_pack.MessageHostBuffer(), CDirMsgPack::kMsgHostBufferSize};
        QDRDATA net{bytes.data(), static_cast<int>(bytes.size())};
        return m_pack.QdrDecodeCS(&host, &net);
    }

    CDirMsgPack m_pack;
};

// Numbers are big-endian on the wire. Byte 2 is the command and byte 3 the head length, 0x1A = 26,
// which is the whole request. Bytes 8 to 11 hold service ID 1, bytes 12 to 15 hold 0x1771 = 6001
// as the message ID, and bytes 16 to 19 hold sequence number 1.
TEST_F(DirMsgPackTest, GetDirTreeRequestIsThe26DocumentedBytes) {
    const std::vector<uint8_t> expected = {0x0A, 0x05, 0x64, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x01, 0x00, 0x00, 0x17, 0x71, 0x00, 0x00,
                                           0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Request(1), expected);
    EXPECT_EQ(m_pack.SentServiceId(), 1u);
}

TEST_F(DirMsgPackTest, SequenceNumbersCountUpForTheObjectsLifetime) {
    for (uint8_t seq = 1; seq <= 3; ++seq) {
        std::vector<uint8_t> bytes = Request(0x100);
        ASSERT_EQ(bytes.size(), 26u);
        // Byte 19 is the lowest byte of the sequence number, enough for values up to 255.
        EXPECT_EQ(bytes[19], seq);
        EXPECT_EQ(bytes[10], 0x01);  // service 0x100
    }
    EXPECT_EQ(m_pack.Sequence(), 3u);
}

TEST_F(DirMsgPackTest, AnUnknownRequestIdBuildsNothing) {
    Request(1);
    // A refused request must not use up a sequence number: the count stays at the 1 left by the
    // first request.
    EXPECT_TRUE(Request(1, 6002).empty());
    EXPECT_EQ(m_pack.Sequence(), 1u);
    m_pack.AddMsgHead(nullptr, QDir_MSG_GetDirTree_Req, 1);  // logged, nothing written
    EXPECT_EQ(m_pack.Sequence(), 1u);
}

TEST_F(DirMsgPackTest, WithoutALibraryNothingIsEncodedOrDecoded) {
    CDirMsgPack bare;
    DirRequest request;
    request.dwMsgID = QDir_MSG_GetDirTree_Req;
    QDRDATA out{nullptr, 0};
    EXPECT_EQ(bare.GetGameDirInfo(&out, request, 1), -1);
    // The response is encoded by the test helper with its own library lookup, so it is well formed
    // and the -1 below comes from the bare packer alone.
    std::vector<char> bytes = dirtest::EncodeResponse({}, {}, 0);
    QDRDATA host{bare.MessageHostBuffer(), CDirMsgPack::kMsgHostBufferSize};
    QDRDATA net{bytes.data(), static_cast<int>(bytes.size())};
    EXPECT_EQ(bare.QdrDecodeCS(&host, &net), -1);
    // These two calls use the initialised packer, which leaves the null argument as the only
    // reason to fail.
    EXPECT_EQ(m_pack.QdrDecodeCS(nullptr, &net), -1);
    EXPECT_EQ(m_pack.QdrDecodeCS(&host, nullptr), -1);
}

// One row of the response checks, shared by the copying and the in-place decode tests. The sent ID
// goes into a request first; the other values shape the response that is then decoded.
struct CheckCase {
    const char* what;
    uint32_t sentServiceId;
    int32_t receivedServiceId;
    int encodeVersion;  // 0: current
    int32_t errorCode;
    int expected;
};

TEST_F(DirMsgPackTest, ServiceIdVersionAndErrorCodeChecks) {
    const CheckCase cases[] = {
        {"all good", 7, 7, 0, 0, 0},
        {"another service", 7, 8, 0, 0, -1},
        {"version 4 (no service ID on the wire)", 0, 0, 4, 0, -1},
        {"error code 5", 7, 7, 0, 5, -1},
        {"error code with another service", 7, 9, 0, 5, -1},
    };
    for (const CheckCase& c : cases) {
        // The decode compares the response with the ID of the latest request, so each row needs
        // its own request before decoding.
        Request(c.sentServiceId);
        dirtest::ResponseHead head;
        head.serviceId = c.receivedServiceId;
        head.errorCode = c.errorCode;
        std::vector<char> bytes = dirtest::EncodeResponse(head, {}, 0, -1, c.encodeVersion);
        // EncodeResponse returns an empty vector when encoding fails. Without this stop, a row
        // expecting -1 could pass without a real message having been decoded.
        ASSERT_FALSE(bytes.empty()) << c.what;
        EXPECT_EQ(Decode(bytes), c.expected) << c.what;
    }
}

// The node data of a response is read where it lies; it is copied into the
// host form only when that is dumped (the dump shows it). The records and
// the checks are those of the copying decode.
TEST_F(DirMsgPackTest, NodeDataIsGivenInPlaceOrFromTheHostWithTheSameChecks) {
    auto leaf = dirtest::Leaf(0x01020304, 0x01020300, "server");
    std::vector<char> nodeData = dirtest::EncodeNode(nullptr, leaf.get());
    // Two copies of the same node show that the whole run of node data is handed out, not just the
    // first record.
    dirtest::Append(&nodeData, dirtest::EncodeNode(nullptr, leaf.get()));
    const CheckCase cases[] = {
        {"all good", 7, 7, 0, 0, 0},
        {"another service", 7, 8, 0, 0, -1},
        {"version 4", 0, 0, 4, 0, -1},
        {"error code 5", 7, 7, 0, 5, -1},
    };
    const bool dumped = QvLogLevelWanted(LOG_LEVEL_TRACE);
    for (const CheckCase& c : cases) {
        Request(c.sentServiceId);
        dirtest::ResponseHead head;
        head.serviceId = c.receivedServiceId;
        head.errorCode = c.errorCode;
        std::vector<char> bytes = dirtest::EncodeResponse(head, nodeData, 2, -1, c.encodeVersion);
        ASSERT_FALSE(bytes.empty()) << c.what;
        char* hostBuffer = m_pack.MessageHostBuffer();
        auto* rsp = &reinterpret_cast<CldMsg*>(hostBuffer)->Body.GetDirTreeRsp;
        // The fill pattern shows afterwards whether the decode wrote to the host's node area.
        memset(rsp->NodeData, 0x5A, sizeof(rsp->NodeData));
        QDRDATA host{hostBuffer, CDirMsgPack::kMsgHostBufferSize};
        QDRDATA net{bytes.data(), static_cast<int>(bytes.size())};
        // An impossible pointer and length go in, so the null and 0 expected after a failure must
        // have been written by the decode.
        QDRDATA nodes{reinterpret_cast<char*>(1), -1};
        EXPECT_EQ(m_pack.QdrDecodeCS(&host, &net, &nodes), c.expected) << c.what;
        if (c.expected != 0) {
            EXPECT_EQ(nodes.pszBuff, nullptr) << c.what;
            EXPECT_EQ(nodes.iBuff, 0) << c.what;
            continue;
        }
        ASSERT_EQ(nodes.iBuff, static_cast<int>(nodeData.size()));
        EXPECT_EQ(std::vector<char>(nodes.pszBuff, nodes.pszBuff + nodes.iBuff), nodeData);
        // Node data is the last thing in the encoded message, so its start is the message end less
        // its size. Equal pointers prove the records lie in the received bytes, which must
        // therefore outlive any use of them.
        EXPECT_EQ(nodes.pszBuff, bytes.data() + bytes.size() - nodeData.size());
        const char* hostNodes = reinterpret_cast<const char*>(rsp->NodeData);
        if (dumped) {
            EXPECT_EQ(std::vector<char>(hostNodes, hostNodes + nodeData.size()), nodeData);
        } else {
            EXPECT_EQ(hostNodes[0], 0x5A);  // not copied
        }
    }
    // Another message ID decodes but carries no node data; a null nodes
    // decodes as the two-argument form.
    Request(7);
    dirtest::ResponseHead other;
    other.serviceId = 7;
    other.msgId = QDir_MSG_GetDirTree_Req;
    std::vector<char> bytes = dirtest::EncodeResponse(other, {}, 0);
    QDRDATA host{m_pack.MessageHostBuffer(), CDirMsgPack::kMsgHostBufferSize};
    QDRDATA net{bytes.data(), static_cast<int>(bytes.size())};
    QDRDATA nodes{reinterpret_cast<char*>(1), -1};
    EXPECT_EQ(m_pack.QdrDecodeCS(&host, &net, &nodes), 0);
    EXPECT_EQ(nodes.pszBuff, nullptr);
    EXPECT_EQ(nodes.iBuff, 0);
    EXPECT_EQ(m_pack.QdrDecodeCS(&host, &net, nullptr), 0);
}

// A response whose node data is cut short fails as with the copying decode.
TEST_F(DirMsgPackTest, CutNodeDataFailsTheDecodeInPlaceToo) {
    Request(7);
    dirtest::ResponseHead head;
    head.serviceId = 7;
    auto leaf = dirtest::Leaf(0x01020304, 0x01020300, "server");
    std::vector<char> bytes =
        dirtest::EncodeResponse(head, dirtest::EncodeNode(nullptr, leaf.get()), 1);
    // One byte is removed while the encoded data length still states the full size, so the message
    // promises more than it holds.
    bytes.pop_back();
    QDRDATA host{m_pack.MessageHostBuffer(), CDirMsgPack::kMsgHostBufferSize};
    QDRDATA net{bytes.data(), static_cast<int>(bytes.size())};
    QDRDATA nodes{nullptr, 0};
    EXPECT_EQ(m_pack.QdrDecodeCS(&host, &net, &nodes), -1);
    EXPECT_EQ(nodes.pszBuff, nullptr);
    EXPECT_EQ(Decode(bytes), -1);
}

TEST_F(DirMsgPackTest, AnotherCommandKeepsNothingOfThePreviousHead) {
    Request(7);
    dirtest::ResponseHead head;
    head.serviceId = 7;
    ASSERT_EQ(Decode(dirtest::EncodeResponse(head, {}, 0)), 0);
    // This points into the packer's host buffer, so the reads after the second decode show what
    // that decode left there.
    const CldMsg* message = reinterpret_cast<const CldMsg*>(m_pack.MessageHostBuffer());
    ASSERT_EQ(message->Head.Ext.DirHead.MsgID, static_cast<uint32_t>(QDir_MSG_GetDirTree_Rsp));

    std::vector<char> other = dirtest::EncodeResponse(head, {}, 0);
    other[2] = static_cast<char>(QPDU_CMD_Dir + 1);  // Cmd: not the directory command
    // The result is not checked here; the test is about the directory head being zero instead of
    // still holding the earlier response's message ID.
    Decode(other);
    EXPECT_EQ(message->Head.Ext.DirHead.MsgID, 0u);
    EXPECT_EQ(message->Head.Ext.DirHead.ErrorCode, 0);
}

TEST_F(DirMsgPackTest, TruncatedAndEmptyMessagesAreRejected) {
    Request(0);
    std::vector<char> bytes = dirtest::EncodeResponse({}, {}, 0);
    ASSERT_EQ(Decode(bytes), 0);
    // The cuts cover no bytes, one byte, one byte short of the 26-byte head, and one byte short of
    // the complete message.
    for (size_t cut : {size_t(0), size_t(1), size_t(25), bytes.size() - 1}) {
        std::vector<char> part(bytes.begin(), bytes.begin() + cut);
        if (part.empty())
            part.push_back(0);  // a buffer, but no message in it
        EXPECT_EQ(Decode(part), -1) << cut;
    }
}

TEST_F(DirMsgPackTest, NodeDecodingReportsTheBytesUsedAndRejectsACutNode) {
    auto leaf = dirtest::Leaf(0x01020304, 0x01020300, "server");
    std::vector<char> node = dirtest::EncodeNode(nullptr, leaf.get());
    ASSERT_FALSE(node.empty());
    std::vector<char> data = node;
    data.push_back(0x55);  // the start of a next node
    QDRDATA host{m_pack.NodeHostBuffer(), CDirMsgPack::kNodeHostBufferSize};
    // The length works in both directions: going in it is the bytes available, coming out it is
    // the bytes the node used. Here one extra byte is offered and must not be counted, so a caller
    // can step by this length to the next node.
    QDRDATA net{data.data(), static_cast<int>(data.size())};
    ASSERT_EQ(m_pack.QdrDecodeNODE(&host, &net), 0);
    EXPECT_EQ(net.iBuff, static_cast<int>(node.size()));
    const TreeNodeEntry* entry = reinterpret_cast<const TreeNodeEntry*>(m_pack.NodeHostBuffer());
    const uint16_t nodeType = entry->NodeType;  // packed members: read by value
    const uint32_t leafId = entry->NodeData.Leaf.LeafID;
    EXPECT_EQ(nodeType, ChildType_Leaf);
    EXPECT_EQ(leafId, 0x01020304u);

    std::vector<char> cut(node.begin(), node.end() - 3);
    QDRDATA host2{m_pack.NodeHostBuffer(), CDirMsgPack::kNodeHostBufferSize};
    QDRDATA net2{cut.data(), static_cast<int>(cut.size())};
    EXPECT_EQ(m_pack.QdrDecodeNODE(&host2, &net2), -1);
}

// Unlike the message decode, which returns -1 without a library, this returns 0 with a used length
// of 0. A loop that steps through nodes must check that length, or it would stay on the same node.
TEST(DirMsgPack, NodeDecodingWithoutTheNodeMetaConsumesNothing) {
    CDirMsgPack pack;  // never initialised
    char bytes[16] = {};
    QDRDATA host{pack.NodeHostBuffer(), CDirMsgPack::kNodeHostBufferSize};
    QDRDATA net{bytes, sizeof(bytes)};
    EXPECT_EQ(pack.QdrDecodeNODE(&host, &net), 0);
    EXPECT_EQ(net.iBuff, 0);
}

TEST(DirMsgPack, NodeFileIsKeptWhenItFits) {
    CDirMsgPack pack;
    pack.SetNodeFile(u"config\\nodes.xml");
    EXPECT_EQ(std::u16string(pack.NodeFile()), u"config\\nodes.xml");
    // A name of 260 characters is refused whole instead of being cut, and the name set before it
    // is cleared as well.
    std::u16string tooLong(260, u'a');
    pack.SetNodeFile(tooLong.c_str());
    EXPECT_EQ(std::u16string(pack.NodeFile()), u"");
    pack.SetNodeFile(nullptr);
    EXPECT_EQ(std::u16string(pack.NodeFile()), u"");
}

}  // namespace
