// Hostile network bytes: every input gives a result and, on failure, its code
// and detail; nothing is read or written outside the two buffers (inputs sit
// in exact-size heap buffers, so the sanitizer build catches any overread).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "tests/codec/qdr_test_util.h"

using namespace qdrtest;

namespace {

// Builds the valid message that the message tests cut or damage: one category, then two leaves,
// the first with 40 bytes of dynBuf and the second with none. The count of 3 passed to Response
// must match the nodes appended here, since Response does not work it out from the bytes.
Bytes SampleResponse() {
    LeafSpec a;
    a.dynBuf = std::string(40, 'd');
    LeafSpec b;
    b.id = 0x01000009;
    b.name = "second";
    BeWriter nodes;
    nodes.Append(CategoryNode(0x01000000, 0, "Region", "-v:1;")).Append(LeafNode(a));
    nodes.Append(LeafNode(b));
    return Response(nodes.Get(), 3);
}

// Lists the codes a damaged message may produce, with 0 included because some mutations still
// decode. QDR_ERROR_NO_HOSTBUFF_SPACE is left out on purpose: the mutation test passes a full
// CldMsg as host, so that code, like any other unlisted one, fails the test.
bool Known(int rc) {
    switch (rc) {
        case 0:
        case QDR_ERROR_INVALID_CUTOFF_VERSION:
        case QDR_ERROR_NO_NETBUFF_SPACE:
        case QDR_ERROR_INVALID_REFER_VALUE:
        case QDR_ERROR_STRING_LENGTH:
        case QDR_ERROR_INVALID_VERSION_INDICATOR:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Cuts a message, then a lone node, at each length from one byte up to one short of complete.
// Every prefix must report missing input, wherever the cut falls: inside a number, a string or a
// counted buffer. A zero-length input is not part of the loops.
TEST(QdrHostile, EveryTruncationOfAMessageAndANodeIsShortInput) {
    Bytes wire = SampleResponse();
    auto m = std::make_unique<CldMsg>();
    int used = 0;
    ASSERT_EQ(Decode(MetaOf("CldMsg"), wire, m.get(), sizeof(CldMsg), &used), 0);
    // The whole message must decode and use up every byte first. Without this, a cut that removed
    // only unread trailing bytes could succeed, and the loop below would prove nothing.
    ASSERT_EQ(static_cast<size_t>(used), wire.size());
    for (size_t n = 1; n < wire.size(); ++n) {
        Bytes cut(wire.begin(), wire.begin() + static_cast<long>(n));
        int rc = Decode(MetaOf("CldMsg"), cut, m.get(), sizeof(CldMsg));
        ASSERT_EQ(rc, QDR_ERROR_NO_NETBUFF_SPACE) << "cut at " << n;
        ASSERT_NE(strstr(qdr_get_error_detail(), "; net-buffer NOT enough"), nullptr) << n;
    }

    LeafSpec l;
    l.dynBuf = "xyz";
    Bytes node = LeafNode(l);
    auto t = std::make_unique<TreeNodeEntry>();
    for (size_t n = 1; n < node.size(); ++n) {
        Bytes cut(node.begin(), node.begin() + static_cast<long>(n));
        ASSERT_EQ(Decode(MetaOf("TreeNodeEntry"), cut, t.get(), sizeof(TreeNodeEntry)),
                  QDR_ERROR_NO_NETBUFF_SPACE)
            << "cut at " << n;
    }
}

TEST(QdrHostile, TableOfBadNodes) {
    struct Case {
        const char* what;
        Bytes bytes;
        int code;
        const char* detail;
    };
    // Writes the 14 bytes that precede a node's name (a 2-byte selector and three 4-byte numbers)
    // and then the raw name field, so decoding reaches the damaged string and has nothing valid
    // after it. The deduced return type is a value, so the bytes are copied out before the writer
    // goes away.
    auto category = [](const std::string& nameField) {
        BeWriter w;
        w.U16(ChildType_Category).U32(1).U32(0).U32(0).Raw(nameField);
        return w.Get();
    };
    // Unlike BeWriter::Str, this takes the length separately from the text, so the two can
    // disagree and the NUL can be missing.
    auto lenPrefix = [](uint32_t len, const std::string& body) {
        BeWriter w;
        w.U32(len).Raw(body);
        return std::string(w.Get().begin(), w.Get().end());
    };
    LeafSpec l;
    Bytes bufLen1025 = LeafNode(l);
    // LeafNode ends with the 16-bit dynBuf size followed by its data. The data is empty here, so
    // the last two bytes are that size; 0x0401 is 1025, one above the limit of 1024.
    bufLen1025[bufLen1025.size() - 2] = 0x04;  // BufLen = 0x0401
    bufLen1025[bufLen1025.size() - 1] = 0x01;
    // Each string case is shaped to trip one check. Length 50 fits the 64-byte name buffer but
    // only 4 bytes follow, so input runs out. Length 100 comes with all its 100 bytes, so the
    // input suffices and the buffer size is what fails. In the case without a NUL, the reported
    // last character 100 is 'd'.
    const Case cases[] = {
        {"string length 0", category(lenPrefix(0, "")), QDR_ERROR_STRING_LENGTH,
         "; net-buffer string length error: expect length<0> >= min_string_len<1>"},
        {"string beyond the input", category(lenPrefix(50, std::string("abc\0", 4))),
         QDR_ERROR_NO_NETBUFF_SPACE, "; net-buffer NOT enough: expect (end<"},
        {"string without NUL", category(lenPrefix(4, "abcd")), QDR_ERROR_STRING_LENGTH,
         "; string from net-buffer format error: expect last_char_of_string<100> is "
         "null_char<0>"},
        {"string longer than its buffer",
         category(lenPrefix(100, std::string(99, 'a') + std::string(1, '\0'))),
         QDR_ERROR_STRING_LENGTH, "; has NO sapce for string's null: length<100> buffer_size<64>"},
        {"length prefix with the top bit", category(lenPrefix(0x80000001u, "a")),
         QDR_ERROR_NO_NETBUFF_SPACE, "; net-buffer NOT enough: expect (end<"},
        {"refer above count", bufLen1025, QDR_ERROR_INVALID_REFER_VALUE,
         "refer_value<1025> in [0, array_count<1024>] about entry<Buf> of meta<AppDynamicAttr>"},
    };
    auto host = std::make_unique<TreeNodeEntry>();
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(MetaOf("TreeNodeEntry"), c.bytes, host.get(), sizeof(TreeNodeEntry)),
                  c.code)
            << c.what;
        EXPECT_NE(strstr(qdr_get_error_detail(), c.detail), nullptr)
            << c.what << ": " << qdr_get_error_detail();
        // Besides the text specific to the case, each detail must carry the codec's own source
        // location.
        EXPECT_NE(strstr(qdr_get_error_detail(), "; lib_src\\qdr\\qdr_net:"), nullptr) << c.what;
    }

    // A selector naming no alternative: only NodeType is read, the rest of
    // the host is left as it was.
    BeWriter w;
    w.U16(7).U32(0xFFFFFFFF);
    // Fills the host with a known pattern so that a write into the union shows up as a changed
    // byte. The four 0xFF bytes after the selector must stay unread, which is why used is 2 and
    // not 6.
    memset(host.get(), 0x33, sizeof(TreeNodeEntry));
    int used = 0;
    ASSERT_EQ(Decode(MetaOf("TreeNodeEntry"), w.Get(), host.get(), sizeof(TreeNodeEntry), &used),
              0);
    EXPECT_EQ(used, 2);
    // The unary plus passes a copy of the value, so the macro does not bind a reference to the
    // field itself.
    EXPECT_EQ(+(host->NodeType), 7);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&host->NodeData)[0], 0x33);
}

// Overwrites one header or body field of a good message per case. Offsets follow the layout
// Response writes: version at 1, HeadLen at 3, BodyLen at 4 to 7, the body from 26, and the 16-bit
// node data size at 31.
TEST(QdrHostile, TableOfBadMessages) {
    const Bytes good = SampleResponse();
    struct Case {
        const char* what;
        size_t offset;
        Bytes patch;
        int code;
        const char* detail;
    };
    // The BodyLen values cover both ends of a signed 32-bit number: 0x7FFFFFFF is its maximum and
    // 0xFFFFFFFF reads as -1. A BodyLen of 8 covers the 7 fixed body bytes and one byte of node
    // data, so the body runs out inside the first node. A DataLen of 0xF9FF claims 63999 bytes,
    // far more than follow.
    const Case cases[] = {
        {"version 6",
         1,
         {6},
         QDR_ERROR_INVALID_VERSION_INDICATOR,
         "expect indicator<6> in [base_ver<1>, cur_ver<5>]"},
        {"version 255", 1, {255}, QDR_ERROR_INVALID_VERSION_INDICATOR, "indicator<255>"},
        {"HeadLen below the head",
         3,
         {10},
         QDR_ERROR_NO_NETBUFF_SPACE,
         "sizeinfo<10> entry<Head> meta<CldMsg>"},
        {"BodyLen past the input",
         4,
         {0x7F, 0xFF, 0xFF, 0xFF},
         QDR_ERROR_NO_NETBUFF_SPACE,
         "entry<Body> meta<CldMsg>"},
        {"BodyLen negative",
         4,
         {0xFF, 0xFF, 0xFF, 0xFF},
         QDR_ERROR_NO_NETBUFF_SPACE,
         "entry<Body> meta<CldMsg>"},
        {"BodyLen short of the body",
         4,
         {0, 0, 0, 8},
         QDR_ERROR_NO_NETBUFF_SPACE,
         "entry<Body> meta<CldMsg>"},
        {"DataLen past the input",
         31,
         {0xF9, 0xFF},
         QDR_ERROR_NO_NETBUFF_SPACE,
         "; net-buffer NOT enough: net_start<"},
    };
    auto m = std::make_unique<CldMsg>();
    for (const Case& c : cases) {
        // Starts from a fresh copy so damage does not add up across cases. The patch replaces
        // bytes in place and keeps the message length, so offset plus patch size must stay within
        // the message.
        Bytes bad = good;
        std::copy(c.patch.begin(), c.patch.end(), bad.begin() + static_cast<long>(c.offset));
        EXPECT_EQ(Decode(MetaOf("CldMsg"), bad, m.get(), sizeof(CldMsg)), c.code) << c.what;
        EXPECT_NE(strstr(qdr_get_error_detail(), c.detail), nullptr)
            << c.what << ": " << qdr_get_error_detail();
    }
    // A head length past the end of a bare request.
    BeWriter req;
    // The request is 26 bytes long in total, while its HeadLen claims 200.
    req.U8(QPDU_MAGIC_DIR).U8(5).U8(QPDU_CMD_Dir).U8(200).U32(0).U32(1);
    req.U32(QDir_MSG_GetDirTree_Req).U32(1).U32(0).U8(0).U8(0);
    EXPECT_EQ(Decode(MetaOf("CldMsg"), req.Get(), m.get(), sizeof(CldMsg)),
              QDR_ERROR_NO_NETBUFF_SPACE);
    EXPECT_NE(strstr(qdr_get_error_detail(), "sizeinfo<200> entry<Head> meta<CldMsg>"), nullptr)
        << qdr_get_error_detail();

    // A host buffer shorter than what the message needs.
    auto small = std::make_unique<uint8_t[]>(40);
    // The input is the undamaged message, so the failure can only come from the 40-byte host size.
    EXPECT_EQ(Decode(MetaOf("CldMsg"), good, small.get(), 40), QDR_ERROR_NO_HOSTBUFF_SPACE);
    EXPECT_NE(strstr(qdr_get_error_detail(), "; host-buffer NOT enough: host_start<"), nullptr);
}

// Damages the sample 3000 times and requires a listed code each time. Whatever still decodes must
// also survive encoding and decoding again without change.
TEST(QdrHostile, RandomMutationsGiveKnownResults) {
    const Bytes good = SampleResponse();
    // The fixed seed gives the same generator sequence on each run, so a failing iteration can be
    // reproduced.
    std::mt19937 rng(20240611);
    auto m = std::make_unique<CldMsg>();
    auto again = std::make_unique<CldMsg>();
    int decoded = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes b = good;
        // One to four writes. They may hit the same byte twice or store the value already there,
        // so some inputs stay equal to the good message.
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            b[rng() % b.size()] = static_cast<uint8_t>(rng());
        }
        if (rng() % 4 == 0) {
            // The new length runs from 1 to the current size, so the input never becomes empty and
            // sometimes is not cut at all.
            b.resize(1 + rng() % b.size());
        }
        // Fresh host buffers: a union left unselected keeps what was there,
        // and the body's selector lies inside the head's union.
        memset(m.get(), 0, sizeof(CldMsg));
        memset(again.get(), 0, sizeof(CldMsg));
        int used = 0;
        int rc = Decode(MetaOf("CldMsg"), b, m.get(), sizeof(CldMsg), &used);
        ASSERT_TRUE(Known(rc)) << std::hex << rc;
        if (rc != 0) {
            continue;
        }
        ++decoded;
        // Success may leave bytes unread, for example when the damage shortens what the message
        // describes, so used is only bounded by the input size.
        ASSERT_LE(static_cast<size_t>(used), b.size());
        // What decoded encodes, and decodes to the same bytes again.
        int version = m->Head.Base.Version;
        Bytes first;
        // Encodes with the version found in the decoded head, because a mutation may have changed
        // it, and the same version is used for the next two steps.
        ASSERT_EQ(Encode(MetaOf("CldMsg"), m.get(), sizeof(CldMsg), &first, 1 << 17, version), 0)
            << qdr_get_error_detail();
        ASSERT_EQ(
            Decode(MetaOf("CldMsg"), first, again.get(), sizeof(CldMsg), nullptr, nullptr, version),
            0);
        Bytes second;
        ASSERT_EQ(Encode(MetaOf("CldMsg"), again.get(), sizeof(CldMsg), &second, 1 << 17, version),
                  0);
        // Compares the two encodings rather than the first with the mutated input, which may hold
        // bytes the decoder never read.
        ASSERT_EQ(first, second);
    }
    // Guards against an empty pass: if every mutation were rejected, the round-trip checks above
    // would never have run.
    EXPECT_GT(decoded, 0);
}
