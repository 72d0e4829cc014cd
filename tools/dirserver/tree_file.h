// The tree file of dirserver: {"nodes": [ ... ]}, each node an object with
// "type" ("category" or "leaf") and the protocol's fields by their entry
// names (CategoryID, StaticInfo.Name, DynamicInfo.AppAttr.Buf, ...). IDs are
// numbers or dotted text ("a.b.c.d" = a*2^24 + b*2^16 + c*2^8 + d), texts
// UTF-8, the dynamic application data hex. Missing fields are zero or empty;
// unknown fields, values of the wrong kind, out of range or too long are
// refused with the file, the line and the field named.
//
// The nodes are encoded once, as the TreeNodeEntry records of one
// GetDirTreeRsp, in file order (parents should precede their children).
#pragma once

#include <string>
#include <vector>

namespace DirServer {

struct TreeData {
    std::vector<char> nodeData;  // encoded TreeNodeEntry records, at most 64000 bytes
    int nodeCount = 0;
};

// Reads and encodes `text`; `fileName` names the file in error messages,
// which read "FILE:LINE: FIELD: what is wrong".
bool ParseTreeText(const std::string& text, const std::string& fileName, TreeData* out,
                   std::string* error);
bool LoadTreeFile(const std::string& path, TreeData* out, std::string* error);

}  // namespace DirServer
