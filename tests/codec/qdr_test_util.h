// Helpers of the codec tests: a big-endian writer that builds wire bytes by
// hand (independently of the codec), and thin wrappers of the operations.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/qdr_net.h"
#include "protocol/qdir_cs.h"

namespace qdrtest {

using Bytes = std::vector<uint8_t>;

// Appends fields to a growing byte vector, most significant byte first. The appending calls return
// the writer, so a message reads as one chain in wire order. Lengths and counts are written as
// given and not checked, which lets tests build malformed input.
class BeWriter {
public:
    // Keeps only the low 8 bits. U16 and U32 depend on this: they pass shifted but unmasked values
    // down, so U16(0x0401) appends 04 then 01.
    BeWriter& U8(uint32_t v) {
        m_b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    BeWriter& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    BeWriter& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    // A string as the protocol encodes it: 4-byte length with the NUL, text, NUL.
    BeWriter& Str(const std::string& s) {
        // The count includes the NUL, so "abc" becomes 00 00 00 04 61 62 63 00 and an empty string
        // becomes 00 00 00 01 00, never a length of 0.
        U32(static_cast<uint32_t>(s.size() + 1));
        Raw(s);
        return U8(0);
    }
    BeWriter& Raw(const std::string& s) {
        m_b.insert(m_b.end(), s.begin(), s.end());
        return *this;
    }
    BeWriter& Append(const Bytes& b) {
        m_b.insert(m_b.end(), b.begin(), b.end());
        return *this;
    }
    // Overwrites four bytes already written, without growing the vector. The index is unchecked,
    // so off + 4 must not exceed Size().
    BeWriter& Put32At(size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            m_b[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        }
        return *this;
    }
    // Returns a reference to the writer's own storage; copy it if the bytes must outlive the
    // writer.
    const Bytes& Get() const { return m_b; }
    size_t Size() const { return m_b.size(); }

private:
    Bytes m_b;
};

// Values for one leaf, with defaults that decode as they stand, so a test sets only what it cares
// about. The default parent equals the id of the category in the sample response of the hostile
// tests.
struct LeafSpec {
    uint32_t id = 0x01020304, parent = 0x01000000, flag = 0;
    std::string name = "Server 1", virUrl = "tcp://10.0.0.1:9000", curVersion = "1.0.0";
    uint32_t mask = 0;
    int32_t cltAttr = 0, cltAttr1 = 0;
    std::string staticBuf = "";
    int8_t status = FINE;
    std::string connectUrl = "10.0.0.1:9000";
    std::string dynBuf = "";
};

// A leaf node encoded at version 4 (or 3: without VirConnUrl).
inline Bytes LeafNode(const LeafSpec& l, int version = 4) {
    BeWriter w;
    // The order of these calls is the wire layout. Signed fields convert to unsigned on the way,
    // so -1 in cltAttr is written as FF FF FF FF.
    w.U16(ChildType_Leaf).U32(l.id).U32(l.parent).U32(l.flag).Str(l.name).U32(l.mask);
    if (version >= 4) {
        w.Str(l.virUrl);
    }
    w.Str(l.curVersion).U32(l.cltAttr).U32(l.cltAttr1).Str(l.staticBuf).U8(l.status);
    // The dynBuf size is 16 bits and counts no NUL, unlike the strings. With an empty dynBuf the
    // node ends in 00 00.
    w.Str(l.connectUrl).U16(static_cast<uint32_t>(l.dynBuf.size())).Raw(l.dynBuf);
    return w.Get();
}

inline Bytes CategoryNode(uint32_t id, uint32_t parent, const std::string& name,
                          const std::string& staticBuf = "", int32_t cltAttr = 0) {
    BeWriter w;
    // The category layout has no mask, version or URL fields, so it does not follow LeafNode's
    // order; the fields without a parameter are written as zero.
    w.U16(ChildType_Category).U32(id).U32(parent).U32(0).Str(name).U32(cltAttr).U32(0);
    w.Str(staticBuf).U8(0).U16(0);
    return w.Get();
}

// A whole GetDirTree response carrying the given node data.
inline Bytes Response(const Bytes& nodes, uint16_t nodeCount, int serviceId = 1, int seq = 1,
                      int version = 5) {
    BeWriter w;
    w.U8(QPDU_MAGIC_DIR).U8(version).U8(QPDU_CMD_Dir).U8(QDIR_CS_HEAD_LEN);
    // The 7 is the fixed part of the body: count (2), flag byte (1), second count (2) and data
    // size (2). Without nodes the body length is therefore 7.
    w.U32(static_cast<uint32_t>(7 + nodes.size())).U32(serviceId);
    w.U32(QDir_MSG_GetDirTree_Rsp).U32(seq).U32(0).U8(ISP_CTC).U8(PROVINCE_BEIJING);
    // The body starts here, 26 bytes into the message. The data size has only 16 bits, so nodes
    // must stay within 65535 bytes to agree with the 32-bit body length above.
    w.U16(nodeCount).U8(0x81).U16(nodeCount).U16(static_cast<uint32_t>(nodes.size()));
    w.Append(nodes);
    return w.Get();
}

inline LPQDRMETA MetaOf(const char* name) {
    return qdr_get_meta_by_name(qdr_metalib_qdir_cs(), name);
}

// Decodes net (copied into an exact-size heap buffer, so any overread is a
// sanitizer finding) into host; returns the code.
inline int Decode(LPQDRMETA meta, const Bytes& net, void* host, size_t hostLen, int* used = nullptr,
                  int* hostUsed = nullptr, int version = 0) {
    std::vector<uint8_t> exact(net.begin(), net.end());
    char dummy = 0;
    // An empty vector may give a null data pointer, so empty input points at a dummy byte with
    // length 0 instead.
    QDRDATA n{exact.empty() ? &dummy : reinterpret_cast<char*>(exact.data()),
              static_cast<int>(exact.size())};
    QDRDATA h{static_cast<char*>(host), static_cast<int>(hostLen)};
    // The destination comes first in both directions: host then net here, net then host in Encode.
    // iBuff goes in as the buffer's size and is read back afterwards as the amount used.
    int rc = qdr_ntoh(meta, &h, &n, version);
    // Copied out whatever the return code, so callers should check the code before relying on it.
    if (used != nullptr) {
        *used = n.iBuff;
    }
    if (hostUsed != nullptr) {
        *hostUsed = h.iBuff;
    }
    return rc;
}

inline int Encode(LPQDRMETA meta, void* host, size_t hostLen, Bytes* out, size_t netCap = 1 << 20,
                  int version = 0) {
    // Drops any earlier content and fills the whole capacity with a non-zero pattern, so bytes the
    // encoder skips do not pass for zeros.
    out->assign(netCap, 0xEE);
    QDRDATA n{reinterpret_cast<char*>(out->data()), static_cast<int>(out->size())};
    QDRDATA h{static_cast<char*>(host), static_cast<int>(hostLen)};
    int rc = qdr_hton(meta, &n, &h, version);
    // Trims to the bytes produced; on failure the output is left empty.
    out->resize(rc == 0 ? static_cast<size_t>(n.iBuff) : 0);
    return rc;
}

inline std::string Hex(const Bytes& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i != 0) {
            s += ' ';
        }
        // High digit first, with a space between bytes: {0x0A, 0xFF} gives "0A FF", and no bytes
        // give an empty string.
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

}  // namespace qdrtest
