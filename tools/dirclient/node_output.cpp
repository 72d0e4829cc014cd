/*
 * Renders fetched directory records as strings, either an indented tree or one JSON document. The
 * tree path indexes the nodes by ID, picks the roots and recurses through the child lists, sharing
 * one set of printed IDs across the whole recursion. The JSON path ignores the hierarchy and walks
 * the nodes in list order. Both convert the fixed text areas of a record to UTF-8 and cap the
 * record's own counts at the array sizes before looping. Callers must give each node a non-null
 * info.
 */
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

// Copies the name into an aligned local array, then converts it. Conversion stops at the first
// zero unit or after 64 units, so a name that fills the area needs no terminator.
std::string Name(const DirNodeInfo& info) {
    char16_t name[64];
    memcpy(name, reinterpret_cast<const char*>(&info.info) + offsetof(DirNodeBlock, name),
           sizeof(name));
    return Utf16ToUtf8(name, 64);
}

std::string Icon(const DirNodeInfo& info) {
    char16_t icon[64];
    memcpy(icon, reinterpret_cast<const char*>(&info.info) + offsetof(DirNodeBlock, iconText),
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

// Appends the node's line, then its children depth-first. Child IDs that are not in byId were not
// fetched and are skipped. The ID is marked before the recursion, which is what ends a cycle.
void PrintNode(const std::map<uint32_t, const FetchedNode*>& byId, const FetchedNode& node,
               int indent, std::set<uint32_t>* printed, std::string* out) {
    if (!printed->insert(node.id).second)
        return;  // a parent cycle or a node listed twice: once is enough
    const DirNodeInfo& info = *node.info;
    const bool leaf = info.info.isLeaf != 0;
    std::string line(static_cast<size_t>(indent) * 2, ' ');
    line += Name(info) + "  [" + DottedId(node.id) + "]  " + StatusWord(info.info.status);
    if (info.info.flag & kFlagUnavailable)
        line += " (maintenance)";
    if (leaf) {
        const std::string url = AreaToUtf8(info.info.connectUrl, sizeof(info.info.connectUrl));
        if (!url.empty())
            line += "  " + url;
    }
    *out += line + "\n";
    // childTotal comes from the record and may exceed the array, so the cap keeps the loop inside
    // children.
    const uint32_t count = std::min(static_cast<uint32_t>(info.childTotal),
                                    static_cast<uint32_t>(kDirNodeChildrenMax));
    for (uint32_t i = 0; i < count; ++i) {
        auto child = byId.find(info.children[i]);
        if (child != byId.end())
            PrintNode(byId, *child->second, indent + 1, printed, out);
    }
}

}  // namespace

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
    // emplace keeps the first record when an ID repeats. The map holds pointers into the vector,
    // which must stay unchanged while the tree is built.
    for (const FetchedNode& node : nodes) byId.emplace(node.id, &node);
    std::string out;
    std::set<uint32_t> printed;
    for (const FetchedNode& node : nodes) {
        const uint32_t parent = node.info->parentId;
        // A root is a node that names itself as parent or whose parent is not in the list. If A
        // and B name each other, neither qualifies, and the last pass prints them.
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
        const DirNodeInfo& info = *node.info;
        const DirNodeBlock& block = info.info;
        // Each number ends with a comma and a space, so it can't close the object; appData comes
        // last for that reason. The key is not escaped and must be a plain literal.
        auto number = [](const char* name, long long value) {
            return std::string("\"") + name + "\": " + std::to_string(value) + ", ";
        };
        std::string item = first ? "\n  {" : ",\n  {";
        first = false;
        item += number("nodeId", block.nodeId);
        item += number("parentId", info.parentId);
        item += number("leafDepth", info.leafDepth);
        item += number("childCount", block.childCount);
        item += number("depth", block.depth);
        item += number("cltAttr", block.cltAttr);
        item += number("cltAttr1", block.cltAttr1);
        item += number("bitmapMask", block.bitmapMask);
        item += number("isLeaf", block.isLeaf);
        item += number("isLogicalServer", block.isLogicalServer);
        item += "\"connectUrl\": " +
                JsonString(AreaToUtf8(block.connectUrl, sizeof(block.connectUrl))) + ", ";
        item += "\"name\": " + JsonString(Name(info)) + ", ";
        item += number("status", block.status);
        item += number("flag", block.flag);
        item += "\"tipsText\": " + JsonString(AreaToUtf8(block.tipsText, sizeof(block.tipsText))) +
                ", ";
        item +=
            "\"version\": " + JsonString(AreaToUtf8(block.version, sizeof(block.version))) + ", ";
        item += "\"gValue\": " + JsonString(AreaToUtf8(block.gValue, sizeof(block.gValue))) + ", ";
        item += "\"iconText\": " + JsonString(Icon(info)) + ", ";
        item += number("gray", block.gray);
        item += number("appDataLen", info.appDataLen);
        // The raw count is reported here while the array below is capped, so childTotal can be
        // larger than the number of children listed. The same holds for appDataLen and appData.
        item += number("childTotal", info.childTotal);
        item += "\"children\": [";
        const uint32_t count = std::min(static_cast<uint32_t>(info.childTotal),
                                        static_cast<uint32_t>(kDirNodeChildrenMax));
        for (uint32_t i = 0; i < count; ++i) {
            item += (i ? ", " : "") + std::to_string(Read<uint32_t>(info.children, i * 4));
        }
        item += "], \"appData\": \"";
        const uint32_t bytes = std::min(static_cast<uint32_t>(info.appDataLen),
                                        static_cast<uint32_t>(kDirNodeAppDataMax));
        static const char kHex[] = "0123456789abcdef";
        // Each byte becomes two lowercase hex digits, high half first: 0x3F gives 3f.
        for (uint32_t i = 0; i < bytes; ++i) {
            item.push_back(kHex[info.appData[i] >> 4]);
            item.push_back(kHex[info.appData[i] & 0xF]);
        }
        item += "\"}";
        out += item;
    }
    // An empty list closes on the same line, as "nodes": [].
    out += report.nodes.empty() ? "]}\n" : "\n]}\n";
    return out;
}

}  // namespace DirClient
