// What dirclient prints: the fetched nodes as an indented text tree, or the
// whole outcome as one JSON document with every DirNodeInfo field by its
// header name. Pure functions of the records read through GetNextNode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dir_node_info.h"

namespace DirClient {

// One node as read through GetNextNode, without the room its record keeps
// unused (a DirNodeInfo is 22,660 bytes, most of them room for children and
// application data): a whole record per node made dirclient's footprint.
struct FetchedNode {
    uint32_t id = 0;
    uint32_t parentId = 0;
    uint32_t leafDepth = 0;
    DirNodeBlock block = {};
    std::vector<uint8_t> appData;    // the bytes the record holds (at most 4096)
    std::vector<uint32_t> children;  // the IDs the record holds (at most 4096)
    uint32_t appDataLen = 0;         // the full counts, as in the record
    uint32_t childTotal = 0;

    static FetchedNode From(uint32_t id, const DirNodeInfo& info);
};

struct FetchReport {
    int result = 0;
    int ispCode = 0;
    std::string server;              // "host:port" of the connection, "" when unknown
    std::string trace;               // the connect trace, UTF-8
    std::vector<FetchedNode> nodes;  // in enumeration order
};

// "a.b.c.d" of a node ID (a the top byte).
std::string DottedId(uint32_t id);
// The protocol's status values (GameSvr_Status) as words; others "status N".
std::string StatusWord(int status);
// One line per node: indented by depth under its parent (children in their
// arrival order; nodes whose parent was not fetched at the top), then the
// name, the dotted ID, the status word and, for leaves, the connect URL.
std::string FormatTextTree(const std::vector<FetchedNode>& nodes);
// {"result": R, "ispCode": N, "server": "host:port", "trace": "...", "nodes": [...]}
std::string FormatJson(const FetchReport& report);

}  // namespace DirClient
