// What dirclient prints: the fetched nodes as an indented text tree, or the
// whole outcome as one JSON document with every DirNodeInfo field by its
// header name. Pure functions of the records read through GetNextNode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dir_node_info.h"

namespace DirClient {

struct FetchedNode {
    uint32_t id = 0;
    std::unique_ptr<DirNodeInfo> info;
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
