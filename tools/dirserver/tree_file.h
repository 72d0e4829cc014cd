// The tree file of dirserver: {"nodes": [ ... ]}, each node an object with
// "type" ("category" or "leaf") and the protocol's fields by their entry
// names (CategoryID, StaticInfo.Name, DynamicInfo.AppAttr.Buf, ...). IDs are
// numbers or dotted text ("a.b.c.d" = a*2^24 + b*2^16 + c*2^8 + d), texts
// UTF-8, the dynamic application data hex. Missing fields are zero or empty;
// unknown fields, values of the wrong kind, out of range or too long are
// refused with the file, the line and the field named.
//
// The nodes are encoded once, as the TreeNodeEntry records of one
// GetDirTreeRsp, in file order (parents should precede their children). A
// node ID given twice, or a ParentID that names no node of the file (0, the
// root, excepted) is refused: a client keeps only the first node of an ID
// and shows a node whose parent it lacks at the top.
//
// A "-c:" tag (static application data: take status from that node) is read
// as the client reads it: its text through the system's dotted-quad parser,
// whose raw result is compared as a number with node IDs. On a little-endian
// machine "-c:1.3.1.10" therefore names node 10.1.3.1. A tag that names no
// node of the tree gives one warning; the tree is still served.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DirServer {

struct TreeData {
    std::vector<char> nodeData;  // encoded TreeNodeEntry records, at most 64000 bytes
    int nodeCount = 0;
    // "FILE:LINE: FIELD: ..." for each "-c:" tag that names no node as a
    // client reads it; one per node.
    std::vector<std::string> warnings;
};

// Reads and encodes `text`; `fileName` names the file in error messages,
// which read "FILE:LINE: FIELD: what is wrong".
bool ParseTreeText(const std::string& text, const std::string& fileName, TreeData* out,
                   std::string* error);
// The file's bytes, then ParseTreeText; a file that cannot be read (or is a
// directory, or larger than 64 MiB) gives "FILE: REASON".
bool LoadTreeFile(const std::string& path, TreeData* out, std::string* error);

// The node a "-c:" value names as the client reads it: the system's
// dotted-quad parser's raw result. false when the client cannot read it
// (0 or INADDR_NONE).
bool CopySourceAsClientReads(const std::string& value, uint32_t* id);

}  // namespace DirServer
