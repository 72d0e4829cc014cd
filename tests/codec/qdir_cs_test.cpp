// The "qdir_cs" library and the directory protocol's wire forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/codec/qdr_test_util.h"

using namespace qdrtest;

namespace {

// Host form of a message, heap-allocated (64033 bytes).
std::unique_ptr<CldMsg> NewMsg() {
    // Value-initialised: ErrorCode, IspCode and ProvinceCode, which FillRequest leaves alone, go
    // out as zeros.
    return std::make_unique<CldMsg>(CldMsg{});
}

// Fills the head of a directory tree request. The body is left alone, because this MsgID selects
// no member of the body union and the request therefore ends after the head.
void FillRequest(CldMsg* m, int serviceId, int seq) {
    QPDUBase& b = m->Head.Base;
    b.Magic = QPDU_MAGIC_DIR;
    b.Version = static_cast<uint8_t>(qdr_get_meta_current_version(MetaOf("CldMsg")));
    b.Cmd = QPDU_CMD_Dir;
    b.HeadLen = QDIR_CS_HEAD_LEN;
    b.BodyLen = 0;
    b.ServiceId = serviceId;
    DirMsgHead& d = m->Head.Ext.DirHead;
    d.MsgID = QDir_MSG_GetDirTree_Req;
    d.Seq = seq;
}

}  // namespace

// Compares each meta's size with sizeof of the matching host structure, so changing a member in
// the table or in the structure alone fails here.
TEST(QdirCsLibrary, TablesCompileAndMatchTheHostStructures) {
    char err[256] = {};
    ASSERT_EQ(qdr_check_metalib_qdir_cs(err, sizeof(err)), 0) << err;
    LPQDRMETALIB lib = qdr_metalib_qdir_cs();
    ASSERT_NE(lib, nullptr);
    EXPECT_STREQ(qdr_get_metalib_name(lib), "qdir_cs");
    EXPECT_EQ(qdr_get_metalib_version(lib), 5);
    EXPECT_EQ(qdr_get_meta_count(lib), 18);
    EXPECT_EQ(qdr_get_macro_count(lib), 68);
    EXPECT_EQ(qdr_get_macrosgroup_count(lib), 8);

    struct Row {
        const char* name;
        size_t size;
        int current;
        int base;
        bool isUnion;
    };
    // In these rows a container's current version is at least that of the parts it holds:
    // LeafStaticInfo's 4 shows again in LeafEntry, TreeNodeData and TreeNodeEntry, and QPDUBase's
    // 5 in CldMsgHead and CldMsg. A new field in an inner structure therefore means new numbers in
    // several rows.
    const Row rows[] = {
        {"AppStaticAttr", sizeof(AppStaticAttr), 1, 1, false},
        {"AppDynamicAttr", sizeof(AppDynamicAttr), 1, 1, false},
        {"CategoryStaticInfo", sizeof(CategoryStaticInfo), 1, 1, false},
        {"CategoryDynamicInfo", sizeof(CategoryDynamicInfo), 1, 1, false},
        {"CategoryEntry", sizeof(CategoryEntry), 1, 1, false},
        {"LeafStaticInfo", sizeof(LeafStaticInfo), 4, 1, false},
        {"LeafDynamicInfo", sizeof(LeafDynamicInfo), 1, 1, false},
        {"LeafEntry", sizeof(LeafEntry), 4, 1, false},
        {"TreeNodeData", sizeof(TreeNodeData), 4, 1, true},
        {"TreeNodeEntry", sizeof(TreeNodeEntry), 4, 1, false},
        {"QPDUBase", sizeof(QPDUBase), 5, 1, false},
        {"DirMsgHead", sizeof(DirMsgHead), 2, 1, false},
        {"QPDUExt", sizeof(QPDUExt), 2, 1, true},
        {"CldMsgHead", sizeof(CldMsgHead), 5, 1, false},
        {"GetDirTreeRsp", sizeof(GetDirTreeRsp), 3, 3, false},
        {"CldMsgBody", sizeof(CldMsgBody), 4, 1, true},
        {"CldMsg", sizeof(CldMsg), 5, 1, false},
        {"GSBASE", sizeof(GSBASE), 1, 1, false},
    };
    for (const Row& r : rows) {
        LPQDRMETA m = qdr_get_meta_by_name(lib, r.name);
        ASSERT_NE(m, nullptr) << r.name;
        EXPECT_STREQ(qdr_get_meta_name(m), r.name);
        EXPECT_EQ(qdr_get_meta_size(m), r.size) << r.name;
        EXPECT_EQ(qdr_get_meta_current_version(m), r.current) << r.name;
        EXPECT_EQ(qdr_get_meta_base_version(m), r.base) << r.name;
        EXPECT_EQ(qdr_meta_is_union(m), r.isUnion) << r.name;
    }
    EXPECT_EQ(qdr_get_meta_by_name(lib, "NoSuchMeta"), nullptr);
    EXPECT_EQ(qdr_get_meta_by_name(lib, nullptr), nullptr);
    EXPECT_EQ(qdr_get_meta_by_name(nullptr, "CldMsg"), nullptr);
    // The null that a failed lookup returns may be passed straight on: the version query answers
    // it with -1.
    EXPECT_EQ(qdr_get_meta_current_version(nullptr), -1);
}

TEST(QdirCsLibrary, MacrosAndGroups) {
    LPQDRMETALIB lib = qdr_metalib_qdir_cs();
    struct Row {
        const char* name;
        int value;
        const char* desc;
    };
    const Row rows[] = {
        {"MAX_CON_URL_LEN", 512, ""},
        {"QDir_MSG_INVALID", 4, "QBUS send failed"},
        {"QDir_SS_INVALID_REPORTDATA", 2002, "invalid server report data"},
        {"MAX_STRING_VERSION_LEN", 64, "maximum length in bytes of a version string"},
        {"Flag_Unavailable", 128, "node under maintenance (bit 7 of Flag)"},
        {"CROWDED", 3, "congested"},
        {"QPDU_CMD_Dir", 100, "header selector of directory messages"},
        {"QDir_MSG_Reserve", 9999, "reserved; keeps the version in step with the node description"},
        {"MAX_NODE_BUF_LEN", 64000, ""},
        {"PROVINCE_GUANGXI", 32, "region code"},
        {"PROVINCE_TAIWAN", 21, "region code"},
    };
    for (const Row& r : rows) {
        // Starts at a value that no row expects, so a call that returned 0 without storing
        // anything would fail the comparison.
        int v = -1;
        const char* desc = nullptr;
        ASSERT_EQ(qdr_get_macro_value(lib, r.name, &v, &desc), 0) << r.name;
        EXPECT_EQ(v, r.value) << r.name;
        EXPECT_STREQ(desc, r.desc) << r.name;
    }
    EXPECT_EQ(qdr_get_macro_value(lib, "NOPE", nullptr, nullptr), -1);

    const std::pair<const char*, int> groups[] = {
        {"QDir_ERRCODE", 12}, {"QDirChildType", 2}, {"QDirFlagBitMap", 1}, {"GameSvr_Status", 4},
        {"QPDU_CMD", 2},      {"QDir_MSG_ID", 3},   {"ISP_CODE", 3},       {"PROVINCE_CODE", 33},
    };
    for (const auto& [name, count] : groups) {
        // A null array of capacity 0 asks for the count alone.
        EXPECT_EQ(qdr_get_macrosgroup(lib, name, nullptr, 0), count) << name;
    }
    const char* names[4] = {};
    // The array has exactly as many places as the group has members, so this also covers a full
    // array.
    ASSERT_EQ(qdr_get_macrosgroup(lib, "GameSvr_Status", names, 4), 4);
    EXPECT_STREQ(names[0], "UNAVAILABLE");
    EXPECT_STREQ(names[3], "CROWDED");
    EXPECT_EQ(qdr_get_macrosgroup(lib, "NoGroup", nullptr, 0), -1);
}

TEST(QdirCsWire, GetDirTreeRequestIs26Bytes) {
    auto m = NewMsg();
    FillRequest(m.get(), 1, 1);
    m->Head.Base.Version = 0;  // the encoder stores the cut-off version itself
    Bytes net;
    ASSERT_EQ(Encode(MetaOf("CldMsg"), m.get(), sizeof(CldMsg), &net), 0) << qdr_get_error_detail();
    // Big-endian, in order: magic 0A, version 05, command 64 (100), head length 1A (26), BodyLen
    // 0, ServiceId 1, MsgID 0x1771 (6001), Seq 1, ErrorCode 0, then one byte each for IspCode and
    // ProvinceCode. That is 12 bytes of base and 14 of directory head.
    EXPECT_EQ(Hex(net),
              "0A 05 64 1A 00 00 00 00 00 00 00 01 00 00 17 71 00 00 00 01 00 00 00 00 00 00");
    // Encoding also writes to the host message: the 0 set above has become 5. The unary plus makes
    // a promoted temporary, so a failure prints a number even for a one-byte field.
    EXPECT_EQ(+(m->Head.Base.Version), 5);
    EXPECT_STREQ(qdr_get_error_detail(), "");

    // The host buffer only needs to hold what is read: the 26-byte head.
    Bytes net2;
    ASSERT_EQ(Encode(MetaOf("CldMsg"), m.get(), 26, &net2), 0) << qdr_get_error_detail();
    EXPECT_EQ(net2, net);

    // And the message decodes back with an empty body.
    auto back = NewMsg();
    int used = 0;
    ASSERT_EQ(Decode(MetaOf("CldMsg"), net, back.get(), sizeof(CldMsg), &used), 0);
    EXPECT_EQ(used, 26);
    EXPECT_EQ(+(back->Head.Base.ServiceId), 1);
    EXPECT_EQ(+(back->Head.Ext.DirHead.MsgID), 6001u);
    EXPECT_EQ(+(back->Head.Ext.DirHead.Seq), 1);
}

// The request's MsgID has no alternative in the body union, so nothing follows the head. Both
// length fields are computed by the encoder: the stale 12345 becomes 0 and the stale 99 becomes 26
// on the wire.
TEST(QdirCsWire, SelectorWithoutAlternativeGivesBodyLenZero) {
    auto m = NewMsg();
    FillRequest(m.get(), 7, 2);
    m->Head.Base.BodyLen = 12345;  // stale value: the encoder writes the real length
    m->Head.Base.HeadLen = 99;
    Bytes net;
    ASSERT_EQ(Encode(MetaOf("CldMsg"), m.get(), sizeof(CldMsg), &net), 0);
    ASSERT_EQ(net.size(), 26u);
    EXPECT_EQ(net[3], 26);
    EXPECT_EQ(Hex(Bytes(net.begin() + 4, net.begin() + 8)), "00 00 00 00");
}

// Sends one category and two leaves through decoding, a walk over the node data, and encoding. The
// node data is plain bytes to the CldMsg meta; its structure is only read when each TreeNodeEntry
// is decoded on its own.
TEST(QdirCsWire, ResponseDecodesAndEncodesToTheSameBytes) {
    LeafSpec l1;
    l1.staticBuf = "-c:1.0.0.9;-gray:1;";
    // The explicit length is needed because of the zero in the third byte; without it the string
    // would end after two bytes.
    l1.dynBuf = std::string("\x01\x02\x00\x03", 4);
    LeafSpec l2;
    l2.id = 0x01000002;
    l2.name = "服务器二";  // UTF-8 bytes pass through unchanged
    l2.status = CROWDED;
    l2.virUrl = "-t:tips;-g:gv;";
    BeWriter nodes;
    nodes.Append(CategoryNode(0x01000000, 0, "Region", "-v:1.2;-t:hello;-gray: 1 ;", 0x40));
    nodes.Append(LeafNode(l1)).Append(LeafNode(l2));
    Bytes wire = Response(nodes.Get(), 3, 1, 1);

    auto m = NewMsg();
    int used = 0;
    ASSERT_EQ(Decode(MetaOf("CldMsg"), wire, m.get(), sizeof(CldMsg), &used), 0)
        << qdr_get_error_detail();
    EXPECT_EQ(static_cast<size_t>(used), wire.size());
    EXPECT_EQ(+(m->Head.Base.Version), 5);
    // The 7 bytes are the response's fixed fields ahead of NodeData; the nodes follow them
    // directly.
    EXPECT_EQ(+(m->Head.Base.BodyLen), static_cast<int>(7 + nodes.Size()));
    EXPECT_EQ(+(m->Head.Ext.DirHead.MsgID), 6002u);
    EXPECT_EQ(+(m->Head.Ext.DirHead.IspCode), ISP_CTC);
    EXPECT_EQ(+(m->Head.Ext.DirHead.ProvinceCode), PROVINCE_BEIJING);
    const GetDirTreeRsp& rsp = m->Body.GetDirTreeRsp;
    EXPECT_EQ(+(rsp.NodeCount), 3);
    EXPECT_EQ(static_cast<size_t>(rsp.DataLen), nodes.Size());
    // PackFlag is a signed byte here, so 0x81 reads back as -127. Without the cast it would be
    // compared with 129 and fail.
    EXPECT_EQ(+(rsp.PackFlag), static_cast<int8_t>(0x81));

    // Walk the node data as the client does: one TreeNodeEntry at a time.
    std::string names;
    size_t pos = 0;
    // Node 0 is the category, node 1 is l1 and node 2 is l2. Each decode reports in n how many
    // bytes it consumed, and that is the only way to find where the next node starts.
    for (int i = 0; i < rsp.NodeCount; ++i) {
        auto node = std::make_unique<TreeNodeEntry>();
        Bytes rest(reinterpret_cast<const uint8_t*>(rsp.NodeData) + pos,
                   reinterpret_cast<const uint8_t*>(rsp.NodeData) + rsp.DataLen);
        int n = 0;
        ASSERT_EQ(Decode(MetaOf("TreeNodeEntry"), rest, node.get(), sizeof(TreeNodeEntry), &n), 0)
            << i << qdr_get_error_detail();
        if (node->NodeType == ChildType_Category) {
            EXPECT_EQ(+(node->NodeData.Category.CategoryID), 0x01000000u);
            EXPECT_EQ(+(node->NodeData.Category.StaticInfo.CltAttr), 0x40);
            EXPECT_STREQ(node->NodeData.Category.StaticInfo.AppAttr.Buf,
                         "-v:1.2;-t:hello;-gray: 1 ;");
            names += node->NodeData.Category.StaticInfo.Name;
        } else {
            const LeafEntry& leaf = node->NodeData.Leaf;
            names += std::string("|") + leaf.StaticInfo.Name;
            // l1 sets only its two attribute buffers, so the values expected for the ID, URLs and
            // version are the defaults of LeafSpec.
            if (i == 1) {
                EXPECT_EQ(+(leaf.LeafID), 0x01020304u);
                EXPECT_STREQ(leaf.StaticInfo.VirConnUrl, "tcp://10.0.0.1:9000");
                EXPECT_STREQ(leaf.StaticInfo.CurVersion, "1.0.0");
                EXPECT_STREQ(leaf.DynamicInfo.ConnectUrl, "10.0.0.1:9000");
                EXPECT_EQ(+(leaf.DynamicInfo.AppAttr.BufLen), 4);
                EXPECT_EQ(+(leaf.DynamicInfo.AppAttr.Buf[3]), 3);
            } else {
                EXPECT_EQ(+(leaf.DynamicInfo.Status), CROWDED);
            }
        }
        pos += static_cast<size_t>(n);
    }
    // The three nodes must account for the whole buffer; a wrong n would leave a gap or an
    // overlap.
    EXPECT_EQ(pos, nodes.Size());
    EXPECT_EQ(names, "Region|Server 1|服务器二");

    Bytes again;
    // The decoded message is encoded unchanged, so a field lost or altered on the way in would
    // show up as a differing byte.
    ASSERT_EQ(Encode(MetaOf("CldMsg"), m.get(), sizeof(CldMsg), &again), 0)
        << qdr_get_error_detail();
    EXPECT_EQ(again, wire);
}

TEST(QdirCsWire, VersionByteZeroFallsBackToTheCallersVersion) {
    Bytes wire = Response(CategoryNode(1, 0, "A"), 1, 1, 1, /*version=*/0);
    auto m = NewMsg();
    ASSERT_EQ(Decode(MetaOf("CldMsg"), wire, m.get(), sizeof(CldMsg)), 0) << qdr_get_error_detail();
    // The field keeps the 0 that was received. Only the decision about which fields are present
    // uses the fallback version.
    EXPECT_EQ(+(m->Head.Base.Version), 0);
    EXPECT_EQ(+(m->Head.Base.ServiceId), 1);  // decoded at version 5: ServiceId is there
    EXPECT_EQ(+(m->Body.GetDirTreeRsp.NodeCount), 1);
}

TEST(QdirCsWire, OlderMessageVersionGetsDefaults) {
    // A version-4 head has no ServiceId: 22 bytes of head.
    BeWriter w;
    // Eight bytes of base without ServiceId, then 14 bytes of directory head with Seq 9: together
    // the 22 that HeadLen states.
    w.U8(QPDU_MAGIC_DIR).U8(4).U8(QPDU_CMD_Dir).U8(22).U32(0);
    w.U32(QDir_MSG_GetDirTree_Req).U32(9).U32(0).U8(0).U8(0);
    auto m = NewMsg();
    // Planted so that the check below proves the decoder writes a field the older message lacks. A
    // reused host message would otherwise keep its previous ServiceId.
    m->Head.Base.ServiceId = 77;
    int used = 0;
    ASSERT_EQ(Decode(MetaOf("CldMsg"), w.Get(), m.get(), sizeof(CldMsg), &used), 0)
        << qdr_get_error_detail();
    EXPECT_EQ(used, 22);
    EXPECT_EQ(+(m->Head.Base.ServiceId), 0);  // no default: zeros
    EXPECT_EQ(+(m->Head.Ext.DirHead.Seq), 9);

    // Re-encoding at version 4 reproduces it.
    Bytes again;
    // The last argument is the version to encode at. It leaves ServiceId out again, and the
    // computed HeadLen returns to 22.
    ASSERT_EQ(Encode(MetaOf("CldMsg"), m.get(), sizeof(CldMsg), &again, 1 << 20, 4), 0);
    EXPECT_EQ(again, w.Get());
}

TEST(QdirCsWire, LeafAtVersion3LacksVirConnUrl) {
    LeafSpec l;
    auto node = std::make_unique<TreeNodeEntry>();
    Bytes v3 = LeafNode(l, 3);
    Bytes v4 = LeafNode(l, 4);
    // The difference is exactly one string field: a 4-byte length prefix, the characters, and the
    // terminating NUL.
    ASSERT_EQ(v4.size(), v3.size() + 4 + l.virUrl.size() + 1);

    // Decoded at version 3 it is read correctly, VirConnUrl left empty.
    int used = 0;
    // Fills the node with a non-zero pattern first, so the NULs checked at both ends of the
    // 512-byte VirConnUrl must come from the decoder.
    memset(node.get(), 'x', sizeof(TreeNodeEntry));
    ASSERT_EQ(
        Decode(MetaOf("TreeNodeEntry"), v3, node.get(), sizeof(TreeNodeEntry), &used, nullptr, 3),
        0);
    EXPECT_EQ(static_cast<size_t>(used), v3.size());
    EXPECT_STREQ(node->NodeData.Leaf.StaticInfo.CurVersion, "1.0.0");
    EXPECT_EQ(+(node->NodeData.Leaf.StaticInfo.VirConnUrl[0]), '\0');
    EXPECT_EQ(+(node->NodeData.Leaf.StaticInfo.VirConnUrl[511]), '\0');

    // Encoding at version 3 leaves it out again.
    Bytes again;
    ASSERT_EQ(
        Encode(MetaOf("TreeNodeEntry"), node.get(), sizeof(TreeNodeEntry), &again, 1 << 16, 3), 0);
    EXPECT_EQ(again, v3);

    // Decoded at version 4 the fields shift: CurVersion is taken for
    // VirConnUrl and the rest no longer lines up.
    int rc = Decode(MetaOf("TreeNodeEntry"), v3, node.get(), sizeof(TreeNodeEntry), &used);
    // Whether the misaligned decode fails or happens to get through depends on the bytes, so
    // CurVersion is only checked after success. VirConnUrl is checked either way, because fields
    // decoded before an error stay in the host structure.
    if (rc == 0) {
        EXPECT_STRNE(node->NodeData.Leaf.StaticInfo.CurVersion, "1.0.0");
    }
    EXPECT_STREQ(node->NodeData.Leaf.StaticInfo.VirConnUrl, "1.0.0");
}

// DataLen is the count that says how much of NodeData is in use, and the array holds 64000 bytes.
// The limit itself is allowed and one more is refused, in both directions.
TEST(QdirCsWire, DataLenAbove64000FailsTheReferCheck) {
    auto m = NewMsg();
    FillRequest(m.get(), 1, 1);
    m->Head.Ext.DirHead.MsgID = QDir_MSG_GetDirTree_Rsp;
    m->Body.GetDirTreeRsp.DataLen = 64000;
    Bytes net;
    ASSERT_EQ(Encode(MetaOf("CldMsg"), m.get(), sizeof(CldMsg), &net), 0);
    // Head, fixed response fields and node data: 26 + 7 + 64000 = 64033, which is also the size of
    // the host structure.
    EXPECT_EQ(net.size(), 26u + 7 + 64000);
    m->Body.GetDirTreeRsp.DataLen = 64001;
    EXPECT_EQ(Encode(MetaOf("CldMsg"), m.get(), sizeof(CldMsg), &net),
              QDR_ERROR_INVALID_REFER_VALUE);
    EXPECT_NE(strstr(qdr_get_error_detail(),
                     "; invalid refer value: expect refer_value<64001> in [0, "
                     "array_count<64000>] about entry<NodeData> of meta<GetDirTreeRsp>"),
              nullptr)
        << qdr_get_error_detail();

    // The same on the way in.
    BeWriter w;
    // A response without nodes is only 33 bytes long. Getting the refer error here, and not one
    // about missing input, shows that the count is checked before the data is looked for.
    w.Append(Response({}, 0));
    Bytes wire = w.Get();
    wire[31] = 0xFA;  // DataLen 0xFA01 = 64001
    wire[32] = 0x01;
    EXPECT_EQ(Decode(MetaOf("CldMsg"), wire, m.get(), sizeof(CldMsg)),
              QDR_ERROR_INVALID_REFER_VALUE);
}

// The name field has 64 bytes including its NUL, so 63 characters are the most that fit. Encoding
// must notice a missing terminator, and decoding must notice a length that leaves no room for one.
TEST(QdirCsWire, StringOf63And64Characters) {
    auto node = std::make_unique<TreeNodeEntry>();
    node->NodeType = ChildType_Category;
    memset(node->NodeData.Category.StaticInfo.Name, 'n', 63);
    node->NodeData.Category.StaticInfo.Name[63] = '\0';
    Bytes net;
    ASSERT_EQ(Encode(MetaOf("TreeNodeEntry"), node.get(), sizeof(TreeNodeEntry), &net), 0);
    // NodeType, CategoryID, ParentID, Flag, then the name: prefix 64 and 64 bytes.
    EXPECT_EQ(Hex(Bytes(net.begin() + 14, net.begin() + 18)), "00 00 00 40");
    EXPECT_EQ(net[18], 'n');
    EXPECT_EQ(net[18 + 63], 0);

    node->NodeData.Category.StaticInfo.Name[63] = 'n';  // 64 bytes without a NUL
    // The search for the NUL has to stop at the end of the field; the reported real_len of 64 is
    // the field size, not a length found further on in memory.
    EXPECT_EQ(Encode(MetaOf("TreeNodeEntry"), node.get(), sizeof(TreeNodeEntry), &net),
              QDR_ERROR_STRING_LENGTH);
    EXPECT_NE(strstr(qdr_get_error_detail(), "; string length error: real_len<64>"), nullptr)
        << qdr_get_error_detail();

    // On the way in: a 64-byte name (with its NUL) fits, 65 does not.
    Bytes ok = CategoryNode(1, 0, std::string(63, 'a'));
    EXPECT_EQ(Decode(MetaOf("TreeNodeEntry"), ok, node.get(), sizeof(TreeNodeEntry)), 0);
    Bytes tooLong = CategoryNode(1, 0, std::string(64, 'a'));
    EXPECT_EQ(Decode(MetaOf("TreeNodeEntry"), tooLong, node.get(), sizeof(TreeNodeEntry)),
              QDR_ERROR_STRING_LENGTH);
    EXPECT_NE(strstr(qdr_get_error_detail(),
                     "; has NO sapce for string's null: length<65> buffer_size<64>"),
              nullptr)
        << qdr_get_error_detail();
}

// Uses the attribute array right up to its 1024 elements, then sets the count one higher. The
// array does not grow with the count, so the refusal has to come before element 1024 would be
// read.
TEST(QdirCsWire, ReferEqualToCountAndOneAbove) {
    auto node = std::make_unique<TreeNodeEntry>();
    node->NodeType = ChildType_Leaf;
    AppDynamicAttr& a = node->NodeData.Leaf.DynamicInfo.AppAttr;
    for (int i = 0; i < MAX_APPATTR_LEN; ++i) {
        // The pattern wraps every 256 elements; the last one, 1023, becomes 0xFF.
        a.Buf[i] = static_cast<int8_t>(i);
    }
    a.BufLen = MAX_APPATTR_LEN;
    Bytes net;
    ASSERT_EQ(Encode(MetaOf("TreeNodeEntry"), node.get(), sizeof(TreeNodeEntry), &net), 0);
    ASSERT_GE(net.size(), 1024u);
    // The used part of Buf is the last thing a leaf node puts on the wire, so the final byte is
    // its last element.
    EXPECT_EQ(net[net.size() - 1], static_cast<uint8_t>(1023 & 0xFF));
    auto back = std::make_unique<TreeNodeEntry>();
    ASSERT_EQ(Decode(MetaOf("TreeNodeEntry"), net, back.get(), sizeof(TreeNodeEntry)), 0);
    EXPECT_EQ(memcmp(back->NodeData.Leaf.DynamicInfo.AppAttr.Buf, a.Buf, 1024), 0);

    a.BufLen = MAX_APPATTR_LEN + 1;
    EXPECT_EQ(Encode(MetaOf("TreeNodeEntry"), node.get(), sizeof(TreeNodeEntry), &net),
              QDR_ERROR_INVALID_REFER_VALUE);
    EXPECT_NE(strstr(qdr_get_error_detail(),
                     "refer_value<1025> in [0, array_count<1024>] about entry<Buf> of "
                     "meta<AppDynamicAttr>"),
              nullptr);
}

// HeadLen and BodyLen let an older reader step over fields it does not know: after decoding the
// known part, it continues where the length says the part ends.
TEST(QdirCsWire, SizeinfoSkipsUnknownTrailingBytes) {
    // A newer sender's head carries 4 more bytes (HeadLen 30) and its body
    // 3 more bytes after the node data (BodyLen counts them).
    Bytes nodes = CategoryNode(5, 0, "Cat");
    Bytes base = Response(nodes, 1);
    Bytes wire(base.begin(), base.begin() + 26);
    // Byte 3 is HeadLen: 26 known bytes plus the 4 appended next.
    wire[3] = 30;
    for (uint8_t extra : {0xA1, 0xA2, 0xA3, 0xA4}) {
        wire.push_back(extra);
    }
    wire.insert(wire.end(), base.begin() + 26, base.end());
    for (uint8_t extra : {0xB1, 0xB2, 0xB3}) {
        wire.push_back(extra);
    }
    BeWriter fix;
    // BodyLen lies at offset 4 and must cover the 7 fixed bytes, the nodes and the 3 extra bytes,
    // or the decoder would stop short of the end.
    fix.Append(wire).Put32At(4, static_cast<uint32_t>(7 + nodes.size() + 3));
    wire = fix.Get();

    auto m = NewMsg();
    int used = 0;
    ASSERT_EQ(Decode(MetaOf("CldMsg"), wire, m.get(), sizeof(CldMsg), &used), 0)
        << qdr_get_error_detail();
    EXPECT_EQ(static_cast<size_t>(used), wire.size());
    EXPECT_EQ(+(m->Head.Base.HeadLen), 30);
    EXPECT_EQ(+(m->Body.GetDirTreeRsp.NodeCount), 1);
    EXPECT_EQ(static_cast<size_t>(m->Body.GetDirTreeRsp.DataLen), nodes.size());

    // A body whose alternative is unknown is skipped whole by BodyLen.
    Bytes unknown = Response(nodes, 1);
    // Bytes 12 to 15 are the MsgID, directly after the 12-byte base; 0x1E61 is 7777, which selects
    // no body alternative.
    unknown[12] = 0x00;
    unknown[13] = 0x00;
    unknown[14] = 0x1E;  // MsgID 7777
    unknown[15] = 0x61;
    // Marks the body so that a write by the decoder would be visible below.
    memset(&m->Body, 0x5A, sizeof(m->Body));
    ASSERT_EQ(Decode(MetaOf("CldMsg"), unknown, m.get(), sizeof(CldMsg), &used), 0);
    EXPECT_EQ(static_cast<size_t>(used), unknown.size());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&m->Body)[0], 0x5A);  // left untouched

    // A length that points past the input is refused.
    Bytes past = Response(nodes, 1);
    BeWriter p;
    // States one byte more than the message holds, the smallest overrun.
    p.Append(past).Put32At(4, static_cast<uint32_t>(7 + nodes.size() + 1));
    EXPECT_EQ(Decode(MetaOf("CldMsg"), p.Get(), m.get(), sizeof(CldMsg)),
              QDR_ERROR_NO_NETBUFF_SPACE);
    EXPECT_NE(strstr(qdr_get_error_detail(), "; net-buffer NOT enough: pszNetStart<"), nullptr)
        << qdr_get_error_detail();
}

TEST(QdirCsText, RequestTextForm) {
    auto m = NewMsg();
    FillRequest(m.get(), 1, 1);
    std::string text(4096, '\0');
    // iBuff carries the buffer's capacity in and the length of the text out, which is why the
    // string is resized to it after the call.
    QDRDATA out{text.data(), static_cast<int>(text.size())};
    QDRDATA host{reinterpret_cast<char*>(m.get()), static_cast<int>(sizeof(CldMsg))};
    ASSERT_EQ(qdr_sprintf(MetaOf("CldMsg"), &out, &host, 0), 0) << qdr_get_error_detail();
    text.resize(static_cast<size_t>(out.iBuff));
    EXPECT_EQ(text,
              "[CldMsg version=\"5\"]:\n"
              "    Head[CldMsgHead]\n"
              "        Base[QPDUBase]\n"
              "            Magic=10\n"
              "            Version=5\n"
              "            Cmd=100\n"
              "            HeadLen=26\n"
              "            BodyLen=0\n"
              "            ServiceId=1\n"
              "        Ext[QPDUExt]\n"
              "            DirHead[DirMsgHead]\n"
              "                MsgID=6001\n"
              "                Seq=1\n"
              "                ErrorCode=0\n"
              "                IspCode=0\n"
              "                ProvinceCode=0\n"
              "    Body[CldMsgBody]\n");

    // A text buffer too small fails and keeps what fitted.
    char small[40];
    QDRDATA out2{small, sizeof(small)};
    EXPECT_EQ(qdr_sprintf(MetaOf("CldMsg"), &out2, &host, 0), QDR_ERROR_NO_NETBUFF_SPACE);
    EXPECT_LT(out2.iBuff, 40);
    // The cut text still ends with a NUL inside the 40 bytes, and iBuff does not count it.
    EXPECT_EQ(strlen(small), static_cast<size_t>(out2.iBuff));
}

TEST(QdirCsText, NodeTextShowsIpsStringsAndArrays) {
    auto node = std::make_unique<TreeNodeEntry>();
    node->NodeType = ChildType_Leaf;
    // Shown as an address with the highest byte first: 0A 00 01 02 gives 10.0.1.2.
    node->NodeData.Leaf.LeafID = 0x0A000102;
    strcpy(node->NodeData.Leaf.StaticInfo.Name, "Leaf One");
    // Limits the printed array to elements 0 and 1, although the array in memory is longer; the
    // search for Buf[2] below relies on this.
    node->NodeData.Leaf.DynamicInfo.AppAttr.BufLen = 2;
    node->NodeData.Leaf.DynamicInfo.AppAttr.Buf[1] = -3;
    std::string text(1 << 16, '\0');
    QDRDATA out{text.data(), static_cast<int>(text.size())};
    QDRDATA host{reinterpret_cast<char*>(node.get()), static_cast<int>(sizeof(TreeNodeEntry))};
    ASSERT_EQ(qdr_sprintf(MetaOf("TreeNodeEntry"), &out, &host, 0), 0);
    text.resize(static_cast<size_t>(out.iBuff));
    EXPECT_NE(text.find("        Leaf[LeafEntry]\n            LeafID=10.0.1.2\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("                Name=Leaf One\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Buf[0]=0\n                    Buf[1]=-3\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Buf[2]="), std::string::npos);

    // Host data shorter than the meta.
    QDRDATA shortHost{reinterpret_cast<char*>(node.get()), 100};
    QDRDATA out2{text.data(), static_cast<int>(text.size())};
    EXPECT_EQ(qdr_sprintf(MetaOf("TreeNodeEntry"), &out2, &shortHost, 0),
              QDR_ERROR_NO_HOSTBUFF_SPACE);
    EXPECT_NE(strstr(qdr_get_error_detail(), "; input data is not enough, entry<"), nullptr);
}

// ---- decoding with the node data left in place ----

struct ViewDecode {
    int rc = 0;
    int used = 0;
    int hostUsed = 0;
    // The -1 is a marker: the tests that expect a length of 0 can tell that the call stored it.
    QDRDATA view{nullptr, -1};
};

// Decodes wire (in an exact-size buffer, kept in *net) with NodeData of
// GetDirTreeRsp (or the entry named) left where it lies.
ViewDecode DecodeLeavingInPlace(const Bytes& wire, std::vector<uint8_t>* net, void* host,
                                size_t hostLen, const char* entry = "NodeData") {
    // The bytes go into the caller's vector because the returned view points into it. The vector
    // must outlive the view, and filling it again makes an earlier view stale.
    net->assign(wire.begin(), wire.end());
    QDRDATA n{reinterpret_cast<char*>(net->data()), static_cast<int>(net->size())};
    QDRDATA h{static_cast<char*>(host), static_cast<int>(hostLen)};
    ViewDecode out;
    LPQDRMETA rsp = MetaOf("GetDirTreeRsp");
    out.rc =
        qdr_ntoh_view(MetaOf("CldMsg"), &h, &n, 0, rsp, qdr_get_entry_index(rsp, entry), &out.view);
    // On return the call has replaced both sizes passed in with the amounts used.
    out.used = n.iBuff;
    out.hostUsed = h.iBuff;
    return out;
}

TEST(QdirCsWire, NodeDataLeftInPlaceIsCheckedAndPointedToButNotCopied) {
    LeafSpec leaf;
    BeWriter nodes;
    nodes.Append(CategoryNode(0x01000000, 0, "Region")).Append(LeafNode(leaf));
    const Bytes wire = Response(nodes.Get(), 2);

    auto copied = NewMsg();
    int used = 0;
    ASSERT_EQ(Decode(MetaOf("CldMsg"), wire, copied.get(), sizeof(CldMsg), &used), 0);
    auto inPlace = NewMsg();
    memset(inPlace.get(), 0x5A, sizeof(CldMsg));
    // Both node data areas now hold the same pattern, one because it was never decoded into and
    // the other because it is overwritten after decoding. One memcmp over the whole message then
    // checks the decoded fields and the untouched array together.
    memset(copied->Body.GetDirTreeRsp.NodeData, 0x5A, sizeof(copied->Body.GetDirTreeRsp.NodeData));
    std::vector<uint8_t> net;
    ViewDecode d = DecodeLeavingInPlace(wire, &net, inPlace.get(), sizeof(CldMsg));
    ASSERT_EQ(d.rc, 0) << qdr_get_error_detail();
    EXPECT_EQ(d.used, used);
    // The host size reported is the whole structure, although only two nodes were received and
    // none was copied.
    EXPECT_EQ(d.hostUsed, static_cast<int>(sizeof(CldMsg)));
    // Everything but the node data as qdr_ntoh decodes it; the node data untouched.
    EXPECT_EQ(memcmp(inPlace.get(), copied.get(), sizeof(CldMsg)), 0);
    // The node data starts at 33 on the wire, after 26 bytes of head and 7 of fixed response
    // fields.
    EXPECT_EQ(d.view.pszBuff, reinterpret_cast<char*>(net.data()) + 33);
    EXPECT_EQ(d.view.iBuff, static_cast<int>(nodes.Size()));
    EXPECT_EQ(Bytes(net.begin() + 33, net.end()), nodes.Get());
}

// Leaving the data in place skips the copy but not the checks: each damaged message must give the
// same code and the same consumed count as the copying decoder, and no view.
TEST(QdirCsWire, NodeDataLeftInPlaceFailsAsACopyWould) {
    const Bytes wire = Response(LeafNode(LeafSpec{}), 1);
    Bytes over = Response({}, 0);
    over[31] = 0xFA;  // DataLen 64001
    over[32] = 0x01;
    // The second case ends exactly before the node data, so the fixed fields decode and the data
    // they promise is absent. The third states more than the array can hold.
    const Bytes cases[] = {
        Bytes(wire.begin(), wire.end() - 1),  // the node data cut short
        Bytes(wire.begin(), wire.begin() + 33),
        over,
    };
    for (const Bytes& bad : cases) {
        auto copied = NewMsg();
        int used = 0;
        const int expected = Decode(MetaOf("CldMsg"), bad, copied.get(), sizeof(CldMsg), &used);
        // Makes sure the copying decoder really refuses the message; otherwise the comparison
        // below could pass on two successes.
        ASSERT_LT(expected, 0);
        auto host = NewMsg();
        std::vector<uint8_t> net;
        ViewDecode d = DecodeLeavingInPlace(bad, &net, host.get(), sizeof(CldMsg));
        EXPECT_EQ(d.rc, expected) << bad.size();
        EXPECT_EQ(d.used, used);
        EXPECT_EQ(d.view.pszBuff, nullptr);
        EXPECT_EQ(d.view.iBuff, 0);
    }
}

// No view, and everything copied, when the entry is not a byte array, when
// it is unknown, or when the host buffer is shorter than the meta (every
// member then goes the checked way).
TEST(QdirCsWire, NodeDataIsCopiedWhenItCannotBeLeftInPlace) {
    const Bytes wire = Response(LeafNode(LeafSpec{}), 1);
    auto copied = NewMsg();
    ASSERT_EQ(Decode(MetaOf("CldMsg"), wire, copied.get(), sizeof(CldMsg)), 0);
    const size_t shortHost = 33 + wire.size();  // holds what the message uses
    struct Case {
        const char* entry;
        size_t hostLen;
    } cases[] = {{"DataLen", sizeof(CldMsg)}, {"Nothing", sizeof(CldMsg)}, {"NodeData", shortHost}};
    for (const Case& c : cases) {
        auto host = NewMsg();
        std::vector<uint8_t> net;
        ViewDecode d = DecodeLeavingInPlace(wire, &net, host.get(), c.hostLen, c.entry);
        ASSERT_EQ(d.rc, 0) << c.entry << " " << qdr_get_error_detail();
        EXPECT_EQ(d.view.pszBuff, nullptr) << c.entry;
        // Compares only as much as the decoder was given: the full message in the first two cases,
        // and the shortened length in the third.
        EXPECT_EQ(memcmp(host.get(), copied.get(), std::min(c.hostLen, sizeof(CldMsg))), 0)
            << c.entry;
    }
    // Indexes count from 0, so NodeData is the fifth entry. Unknown or null arguments give -1,
    // never a valid index.
    EXPECT_EQ(qdr_get_entry_index(MetaOf("GetDirTreeRsp"), "NodeData"), 4);
    EXPECT_EQ(qdr_get_entry_index(MetaOf("GetDirTreeRsp"), "Nothing"), -1);
    EXPECT_EQ(qdr_get_entry_index(nullptr, "NodeData"), -1);
    EXPECT_EQ(qdr_get_entry_index(MetaOf("GetDirTreeRsp"), nullptr), -1);
}
