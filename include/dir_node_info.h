// DirNodeBlock and DirNodeInfo: the fixed-layout records of one directory
// node. DirNodeInfo is what GetFirstNode/GetNextNode copy to the host:
// 22660 bytes, little-endian, no padding. Areas named reserved are zero.
// The records are packed so the layout cannot depend on the compiler; read
// multi-byte members by value (or through memcpy), not through pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct DirNodeBlock {
    uint32_t nodeId;           // CategoryID or LeafID
    uint32_t childCount;       // number of IDs in the node's children list
    uint32_t depth;            // 1 for a top-level node, parent's chain length + 1 otherwise
    uint32_t cltAttr;          // CltAttr; bits 9-11 carry the status code
    uint32_t cltAttr1;         // CltAttr1
    uint32_t bitmapMask;       // BitmapMask (leaves); 0 for categories
    uint32_t isLeaf;           // 0 category, 1 leaf
    uint32_t isLogicalServer;  // 1 when depth equals the configured logical server depth
    char connectUrl[512];      // leaves: ConnectUrl, NUL-terminated
    uint8_t reserved0[8];
    char16_t name[64];   // Name converted to UTF-16
    int8_t status;       // Status of the dynamic information, unchanged
    uint8_t flag;        // low byte of Flag
    char tipsText[256];  // value of the tag "-t:"
    uint8_t reserved1[256];
    char version[64];  // categories: tag "-v:"; leaves: CurVersion
    uint8_t reserved2[518];
    char gValue[128];  // leaves: tag "-g:"
    uint8_t reserved3[128];
    char16_t iconText[64];  // categories: tag "-i:" converted like name
    uint32_t gray;          // 1 when the tag "-gray:" is "1"
};

struct DirNodeInfo {
    uint32_t parentId;
    uint32_t leafDepth;  // leaves: the node's depth; 0 for categories
    DirNodeBlock info;
    uint8_t appData[4096];    // first min(4096, appDataLen) bytes; the rest is left as supplied
    uint32_t children[4096];  // first min(4096, childTotal) child IDs in arrival order
    uint32_t appDataLen;      // full size of the node's application data (not clipped)
    uint32_t childTotal;      // full number of children (not clipped)
};

#pragma pack(pop)

constexpr size_t kDirNodeAppDataMax = 4096;
constexpr size_t kDirNodeChildrenMax = 4096;

static_assert(sizeof(DirNodeBlock) == 2164, "DirNodeBlock is a 2164-byte block");
static_assert(offsetof(DirNodeBlock, nodeId) == 0, "layout");
static_assert(offsetof(DirNodeBlock, childCount) == 4, "layout");
static_assert(offsetof(DirNodeBlock, depth) == 8, "layout");
static_assert(offsetof(DirNodeBlock, cltAttr) == 12, "layout");
static_assert(offsetof(DirNodeBlock, cltAttr1) == 16, "layout");
static_assert(offsetof(DirNodeBlock, bitmapMask) == 20, "layout");
static_assert(offsetof(DirNodeBlock, isLeaf) == 24, "layout");
static_assert(offsetof(DirNodeBlock, isLogicalServer) == 28, "layout");
static_assert(offsetof(DirNodeBlock, connectUrl) == 32, "layout");
static_assert(offsetof(DirNodeBlock, name) == 552, "layout");
static_assert(offsetof(DirNodeBlock, status) == 680, "layout");
static_assert(offsetof(DirNodeBlock, flag) == 681, "layout");
static_assert(offsetof(DirNodeBlock, tipsText) == 682, "layout");
static_assert(offsetof(DirNodeBlock, version) == 1194, "layout");
static_assert(offsetof(DirNodeBlock, gValue) == 1776, "layout");
static_assert(offsetof(DirNodeBlock, iconText) == 2032, "layout");
static_assert(offsetof(DirNodeBlock, gray) == 2160, "layout");

static_assert(sizeof(DirNodeInfo) == 22660, "DirNodeInfo is a 22660-byte record");
static_assert(offsetof(DirNodeInfo, parentId) == 0, "layout");
static_assert(offsetof(DirNodeInfo, leafDepth) == 4, "layout");
static_assert(offsetof(DirNodeInfo, info) == 8, "layout");
static_assert(offsetof(DirNodeInfo, appData) == 2172, "layout");
static_assert(offsetof(DirNodeInfo, children) == 6268, "layout");
static_assert(offsetof(DirNodeInfo, appDataLen) == 22652, "layout");
static_assert(offsetof(DirNodeInfo, childTotal) == 22656, "layout");
