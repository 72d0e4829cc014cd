// Builders for the decoded entries and the encoded responses the directory
// client consumes. Encoded forms go through the real codec.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/qdr_net.h"
#include "dir_node_info.h"
#include "protocol/qdir_cs.h"

namespace dirtest {

// Builds inputs for directory client tests and reads the names and icon texts back out of result
// blocks. Category and Leaf make zeroed entries that a test may adjust before storing them in a
// tree or passing them to EncodeNode. EncodeNode turns one entry into codec bytes, Append strings
// such pieces together, and EncodeResponse wraps the joined bytes in a whole message. Both
// encoders look up their layout through Meta and return an empty vector when the codec reports an
// error, so a caller can detect failure by size.
template <size_t N>
void SetText(char (&area)[N], const std::string& text) {
    // Clearing first and copying at most N - 1 bytes keeps a terminator in place: 70 characters
    // into a 64-byte area leave 63 and a NUL. A test that needs an unterminated field has to fill
    // it directly.
    memset(area, 0, N);
    memcpy(area, text.data(), std::min(text.size(), N - 1));
}

// The caller owns the entry. Fields not set here stay zero, so attributes and flags start out
// clear.
inline std::unique_ptr<CategoryEntry> Category(uint32_t id, uint32_t parent,
                                               const std::string& name = "cat",
                                               const std::string& staticBuf = "") {
    auto entry = std::make_unique<CategoryEntry>();
    memset(entry.get(), 0, sizeof(CategoryEntry));
    entry->CategoryID = id;
    entry->ParentID = parent;
    SetText(entry->StaticInfo.Name, name);
    SetText(entry->StaticInfo.AppAttr.Buf, staticBuf);
    entry->DynamicInfo.Status = FINE;
    return entry;
}

inline std::unique_ptr<LeafEntry> Leaf(uint32_t id, uint32_t parent,
                                       const std::string& name = "leaf",
                                       const std::string& staticBuf = "") {
    auto entry = std::make_unique<LeafEntry>();
    memset(entry.get(), 0, sizeof(LeafEntry));
    entry->LeafID = id;
    entry->ParentID = parent;
    SetText(entry->StaticInfo.Name, name);
    SetText(entry->StaticInfo.AppAttr.Buf, staticBuf);
    entry->DynamicInfo.Status = FINE;
    return entry;
}

// The name must match the host struct passed to the codec, since it alone selects the layout.
inline LPQDRMETA Meta(const char* name) {
    return qdr_get_meta_by_name(qdr_metalib_qdir_cs(), name);
}

// One TreeNodeEntry encoded at the current version.
inline std::vector<char> EncodeNode(const CategoryEntry* category, const LeafEntry* leaf) {
    auto node = std::make_unique<TreeNodeEntry>();
    memset(node.get(), 0, sizeof(TreeNodeEntry));
    // A non-null category wins and leaf is then ignored; with a null category, leaf is
    // dereferenced and must not be null.
    if (category) {
        node->NodeType = ChildType_Category;
        memcpy(&node->NodeData.Category, category, sizeof(CategoryEntry));
    } else {
        node->NodeType = ChildType_Leaf;
        memcpy(&node->NodeData.Leaf, leaf, sizeof(LeafEntry));
    }
    std::vector<char> net(8192);
    QDRDATA netData{net.data(), static_cast<int>(net.size())};
    QDRDATA hostData{reinterpret_cast<char*>(node.get()), static_cast<int>(sizeof(TreeNodeEntry))};
    if (qdr_hton(Meta("TreeNodeEntry"), &netData, &hostData, 0) != 0)
        return {};
    // iBuff goes in as the buffer's capacity and comes back as the encoded size, so the unused
    // tail is cut off here.
    net.resize(static_cast<size_t>(netData.iBuff));
    return net;
}

// The defaults describe a successful tree response; a test overrides only the field it is about.
struct ResponseHead {
    int32_t serviceId = 0;
    int32_t errorCode = 0;
    uint32_t msgId = QDir_MSG_GetDirTree_Rsp;
    uint8_t ispCode = 0;
    int seq = 1;
};

// A whole encoded CldMsg carrying `nodeData` (DataLen = its size unless
// dataLen is given) and `nodeCount` nodes.
inline std::vector<char> EncodeResponse(const ResponseHead& head, const std::vector<char>& nodeData,
                                        int nodeCount, int dataLen = -1, int version = 0) {
    auto msg = std::make_unique<CldMsg>();
    memset(msg.get(), 0, sizeof(CldMsg));
    msg->Head.Base.Magic = QPDU_MAGIC_DIR;
    msg->Head.Base.Cmd = QPDU_CMD_Dir;
    msg->Head.Base.HeadLen = QDIR_CS_HEAD_LEN;
    msg->Head.Base.ServiceId = head.serviceId;
    msg->Head.Ext.DirHead.MsgID = head.msgId;
    msg->Head.Ext.DirHead.Seq = head.seq;
    msg->Head.Ext.DirHead.ErrorCode = head.errorCode;
    msg->Head.Ext.DirHead.IspCode = head.ispCode;
    GetDirTreeRsp& rsp = msg->Body.GetDirTreeRsp;
    rsp.NodeCount = static_cast<uint16_t>(nodeCount);
    // The same count goes in both fields, and it isn't checked against nodeData, so a test can
    // declare a count that differs from the nodes carried.
    rsp.PackNodes = static_cast<uint16_t>(nodeCount);
    rsp.PackFlag = static_cast<int8_t>(0x81);
    const size_t copy = std::min(nodeData.size(), sizeof(rsp.NodeData));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (copy)
        memcpy(rsp.NodeData, nodeData.data(), copy);
    // Only the declared length changes: 300 bytes of nodes with dataLen 10 are still copied in
    // full, but DataLen says 10. Zero is a real override; just negative values select the copied
    // size.
    rsp.DataLen = static_cast<uint16_t>(dataLen >= 0 ? dataLen : static_cast<int>(copy));
    std::vector<char> net(70000);
    QDRDATA netData{net.data(), static_cast<int>(net.size())};
    QDRDATA hostData{reinterpret_cast<char*>(msg.get()), static_cast<int>(sizeof(CldMsg))};
    if (qdr_hton(Meta("CldMsg"), &netData, &hostData, version) != 0)
        return {};
    net.resize(static_cast<size_t>(netData.iBuff));
    return net;
}

// `part` must not be `*out` itself, because inserting a vector's own range into it is undefined.
inline void Append(std::vector<char>* out, const std::vector<char>& part) {
    out->insert(out->end(), part.begin(), part.end());
}

// The name of a node record as UTF-8 (ASCII names in the tests).
inline std::u16string NameOf(const DirNodeBlock& block) {
    char16_t name[64];
    // Copying bytes by offset avoids forming a char16_t pointer into the block, which might be
    // misaligned.
    memcpy(name, reinterpret_cast<const uint8_t*>(&block) + offsetof(DirNodeBlock, name),
           sizeof(name));
    name[63] = 0;
    return std::u16string(name);
}

inline std::u16string IconOf(const DirNodeBlock& block) {
    char16_t icon[64];
    memcpy(icon, reinterpret_cast<const uint8_t*>(&block) + offsetof(DirNodeBlock, iconText),
           sizeof(icon));
    icon[63] = 0;
    return std::u16string(icon);
}

}  // namespace dirtest
