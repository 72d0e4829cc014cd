#include "tools/dirclient/node_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "tools/dirclient/utf_text.h"

namespace DirClient {
namespace {

constexpr uint8_t kFlagUnavailable = 128;  // the node is under maintenance

// Members of the packed records are read by value, never through a reference.
template <class T>
T Read(const void* base, size_t offset) {
    // A packed member may sit at an unaligned address, so its bytes are copied into a local
    // instead of being loaded through a T pointer.
    T value;
    memcpy(&value, static_cast<const char*>(base) + offset, sizeof(T));
    return value;
}

std::string Name(const DirNodeBlock& block) {
    char16_t name[64];
    memcpy(name, reinterpret_cast<const char*>(&block) + offsetof(DirNodeBlock, name),
           sizeof(name));
    return Utf16ToUtf8(name, 64);
}

std::string Icon(const DirNodeBlock& block) {
    char16_t icon[64];
    memcpy(icon, reinterpret_cast<const char*>(&block) + offsetof(DirNodeBlock, iconText),
           sizeof(icon));
    return Utf16ToUtf8(icon, 64);
}

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    // The loop variable is unsigned so that UTF-8 bytes from 0x80 up do not look negative and fall
    // into the control-character branch; they are copied through unchanged.
    for (unsigned char c : utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    snprintf(escape, sizeof(escape), "\\u%04x", c);
                    out += escape;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

void PrintNode(const std::map<uint32_t, const FetchedNode*>& byId, const FetchedNode& node,
               int indent, std::set<uint32_t>* printed, std::string* out) {
    if (!printed->insert(node.id).second)
        return;  // a parent cycle or a node listed twice: once is enough
    const DirNodeBlock& block = node.block;
    const bool leaf = block.isLeaf != 0;
    std::string line(static_cast<size_t>(indent) * 2, ' ');
    line += Name(block) + "  [" + DottedId(node.id) + "]  " + StatusWord(block.status);
    if (block.flag & kFlagUnavailable)
        line += " (maintenance)";
    if (leaf) {
        const std::string url = AreaToUtf8(block.connectUrl, sizeof(block.connectUrl));
        if (!url.empty())
            line += "  " + url;
    }
    *out += line + "\n";
    for (uint32_t childId : node.children) {
        auto child = byId.find(childId);
        if (child != byId.end())
            PrintNode(byId, *child->second, indent + 1, printed, out);
    }
}

}  // namespace

FetchedNode FetchedNode::From(uint32_t id, const DirNodeInfo& info) {
    FetchedNode node;
    node.id = id;
    node.parentId = info.parentId;
    node.leafDepth = info.leafDepth;
    memcpy(&node.block, &info.info, sizeof(node.block));
    node.appDataLen = info.appDataLen;
    node.childTotal = info.childTotal;
    const size_t bytes = std::min<size_t>(info.appDataLen, kDirNodeAppDataMax);
    node.appData.assign(info.appData, info.appData + bytes);
    const size_t count = std::min<size_t>(info.childTotal, kDirNodeChildrenMax);
    node.children.resize(count);
    for (size_t i = 0; i < count; ++i) node.children[i] = Read<uint32_t>(info.children, i * 4);
    return node;
}

// The top byte comes first: 0x01020304 gives 1.2.3.4.
std::string DottedId(uint32_t id) {
    return std::to_string(id >> 24) + "." + std::to_string((id >> 16) & 0xFF) + "." +
           std::to_string((id >> 8) & 0xFF) + "." + std::to_string(id & 0xFF);
}

std::string StatusWord(int status) {
    switch (status) {
        case 0:
            return "unavailable";
        case 1:
            return "fine";
        case 2:
            return "heavy";
        case 3:
            return "crowded";
        default:
            return "status " + std::to_string(status);
    }
}

std::string FormatTextTree(const std::vector<FetchedNode>& nodes) {
    std::map<uint32_t, const FetchedNode*> byId;
    for (const FetchedNode& node : nodes) byId.emplace(node.id, &node);
    std::string out;
    std::set<uint32_t> printed;
    for (const FetchedNode& node : nodes) {
        const uint32_t parent = node.parentId;
        if (parent == node.id || !byId.count(parent))
            PrintNode(byId, node, 0, &printed, &out);
    }
    // Nodes only reachable through a parent cycle still get a line.
    for (const FetchedNode& node : nodes) PrintNode(byId, node, 0, &printed, &out);
    return out;
}

std::string FormatJson(const FetchReport& report) {
    std::string out = "{\"result\": " + std::to_string(report.result) +
                      ", \"ispCode\": " + std::to_string(report.ispCode) +
                      ", \"server\": " + JsonString(report.server) +
                      ", \"trace\": " + JsonString(report.trace) + ", \"nodes\": [";
    bool first = true;
    for (const FetchedNode& node : report.nodes) {
        const DirNodeBlock& block = node.block;
        auto number = [](const char* name, long long value) {
            return std::string("\"") + name + "\": " + std::to_string(value) + ", ";
        };
        std::string item = first ? "\n  {" : ",\n  {";
        first = false;
        item += number("nodeId", block.nodeId);
        item += number("parentId", node.parentId);
        item += number("leafDepth", node.leafDepth);
        item += number("childCount", block.childCount);
        item += number("depth", block.depth);
        item += number("cltAttr", block.cltAttr);
        item += number("cltAttr1", block.cltAttr1);
        item += number("bitmapMask", block.bitmapMask);
        item += number("isLeaf", block.isLeaf);
        item += number("isLogicalServer", block.isLogicalServer);
        item += "\"connectUrl\": " +
                JsonString(AreaToUtf8(block.connectUrl, sizeof(block.connectUrl))) + ", ";
        item += "\"name\": " + JsonString(Name(block)) + ", ";
        item += number("status", block.status);
        item += number("flag", block.flag);
        item += "\"tipsText\": " + JsonString(AreaToUtf8(block.tipsText, sizeof(block.tipsText))) +
                ", ";
        item +=
            "\"version\": " + JsonString(AreaToUtf8(block.version, sizeof(block.version))) + ", ";
        item += "\"gValue\": " + JsonString(AreaToUtf8(block.gValue, sizeof(block.gValue))) + ", ";
        item += "\"iconText\": " + JsonString(Icon(block)) + ", ";
        item += number("gray", block.gray);
        item += number("appDataLen", node.appDataLen);
        item += number("childTotal", node.childTotal);
        item += "\"children\": [";
        for (size_t i = 0; i < node.children.size(); ++i) {
            item += (i ? ", " : "") + std::to_string(node.children[i]);
        }
        item += "], \"appData\": \"";
        static const char kHex[] = "0123456789abcdef";
        for (uint8_t byte : node.appData) {
            item.push_back(kHex[byte >> 4]);
            item.push_back(kHex[byte & 0xF]);
        }
        item += "\"}";
        out += item;
    }
    out += report.nodes.empty() ? "]}\n" : "\n]}\n";
    return out;
}

}  // namespace DirClient
