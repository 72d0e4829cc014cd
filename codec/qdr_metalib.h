// Metadata in source form and the compiler that turns it into the read-only
// block the codec works on (layout in qdr_block.h).
//
// A library is described by constant tables: one QdrMetaDesc per struct or
// union with its QdrEntryDesc rows, the macros and the macro groups. The
// compiler resolves type names (base types by name, other metas by name),
// checks the declared host offsets and sizes against the packed layout,
// resolves refer/select/sizeinfo/versionindicator paths ("Head.Base.HeadLen")
// and computes the nominal network offsets. Any inconsistency is an error
// with a message, so a table that compiles is one the codec can trust.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/qdr_net.h"

// "Same as id": an alternative chosen by exactly one selector value.
constexpr int64_t QDR_ID_SINGLE = INT64_MIN;

struct QdrEntryDesc {
    const char* name;
    const char* type;  // base type name ("int", "string", ...) or meta name
    int version = 1;   // first meta version containing the entry
    uint32_t hostOff = 0;
    uint32_t hostSize = 0;  // of the whole entry (count elements)
    uint32_t count = 1;
    uint32_t customSize = 0;             // string: bytes; wstring: characters
    const char* refer = nullptr;         // path of the member holding the count in use
    const char* select = nullptr;        // union member: path of the selector
    const char* sizeinfo = nullptr;      // path of a member receiving the encoded length
    int sizeinfoWidth = 0;               // otherwise: width of a separate length prefix
    int64_t id = 0;                      // union alternative: selector value ...
    int64_t maxId = QDR_ID_SINGLE;       // ... or the range [id, maxId]
    const char* defaultValue = nullptr;  // text: a number, a dotted ip, or the string
    const char* macrosGroup = nullptr;
    const char* desc = nullptr;
};

struct QdrMetaDesc {
    const char* name;
    bool isUnion;
    int baseVersion;
    int curVersion;
    uint32_t hostSize;
    std::span<const QdrEntryDesc> entries;
    const char* versionIndicator = nullptr;  // path of the indicator member
    int versionIndicatorMin = 0;             // 0: the base version
    const char* sizeinfo = nullptr;          // struct level: length member inside the struct
    int sizeinfoWidth = 0;                   // struct level: width of a length prefix
    const char* desc = nullptr;
};

struct QdrMacroDesc {
    const char* name;
    int value;
    const char* desc;
};

struct QdrMacroGroupDesc {
    const char* name;
    const char* desc;
    std::span<const char* const> members;  // macro names
};

struct QdrLibDesc {
    const char* name;
    int version;
    std::span<const QdrMetaDesc> metas;
    std::span<const QdrMacroDesc> macros;
    std::span<const QdrMacroGroupDesc> groups;
};

// Compiles desc into buf (cap bytes, 8-byte aligned). Returns 0 and the block
// size in *size, or -1 with a message in err (when errSize > 0). With a null
// buf only the size is computed.
int qdr_build_metalib(const QdrLibDesc& desc, void* buf, size_t cap, size_t* size, char* err,
                      size_t errSize);

// Size in bytes of a compiled block (0 on a bad header); the block is
// position independent, so a copy of that many bytes is a library too.
size_t qdr_get_metalib_size(LPQDRMETALIB lib);
