// Layout of a compiled metadata block. Everything is addressed by offsets
// from the start of the block, so the block is position independent and can
// be copied. Records are 8-byte aligned. Only the codec and the compiler use
// this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint16_t QDR_MAGIC = 0x02D6;
constexpr uint16_t QDR_BUILD = 11;
constexpr uint32_t QDR_PLATFORM = 32;  // 32-bit layout of host structures

// Base types and the two compound kinds.
enum QdrType : uint8_t {
    QDR_TYPE_UNION = 0,
    QDR_TYPE_STRUCT,
    QDR_TYPE_CHAR,   // tinyint, int8, char
    QDR_TYPE_UCHAR,  // tinyuint, uint8, uchar, byte
    QDR_TYPE_SMALLINT,
    QDR_TYPE_SMALLUINT,
    QDR_TYPE_INT,
    QDR_TYPE_UINT,
    QDR_TYPE_BIGINT,
    QDR_TYPE_BIGUINT,
    QDR_TYPE_FLOAT,  // float, decimal
    QDR_TYPE_DOUBLE,
    QDR_TYPE_DATE,      // host: u16 year, u8 month, u8 day
    QDR_TYPE_TIME,      // host: i16 hour, u8 minute, u8 second
    QDR_TYPE_DATETIME,  // host: date then time
    QDR_TYPE_IP,
    QDR_TYPE_MONEY,
    QDR_TYPE_WCHAR,
    QDR_TYPE_STRING,
    QDR_TYPE_WSTRING,
    QDR_TYPE_VOID,
};

// What the codec does with an entry: the one switch of the core.
enum QdrOp : uint8_t {
    QDR_OP_1 = 0,  // 1-byte elements, copied
    QDR_OP_2,      // 2-byte elements, byte-swapped
    QDR_OP_4,
    QDR_OP_8,
    QDR_OP_STRING,
    QDR_OP_WSTRING,
    QDR_OP_STRUCT,
    QDR_OP_UNION,
};

// The codec's quick forms of an entry, picked by the compiler.
enum QdrFast : uint8_t {
    QDR_FAST_SLOW = 0,  // anything else: the general path
    QDR_FAST_1,         // one 1-byte value
    QDR_FAST_2,         // one 2-byte value
    QDR_FAST_4,
    QDR_FAST_8,
    QDR_FAST_BYTES,  // an array of 1-byte values (refer allowed)
    QDR_FAST_STR4,   // one string with a 4-byte length prefix
    QDR_FAST_STRUCT,
    QDR_FAST_UNION,
    QDR_FAST_END,        // closes every program
    QDR_FAST_VERSIONED,  // newer than version 1: fastInner once the version admits it
    // Decoding only (the encoder takes each head as its single value and
    // then the entries that follow it): a run of `run` entries of one width
    // that lie back to back in the host structure, converted with one bounds
    // check; the run's later entries keep their own forms and are skipped.
    QDR_FAST_RUN1,
    QDR_FAST_RUN2,
    QDR_FAST_RUN4,
    QDR_FAST_RUN8,
    // Decoding only: a 2-byte count followed by the byte array it refers to
    // (the entry after this one), both in one step.
    QDR_FAST_COUNTED,
};
// Only entries newer than version 1 can be left out by a cut-off (which is
// never below 1); they alone pay for the version check.

// Where the encoded length of a member goes.
enum QdrSizeinfoKind : uint8_t {
    QDR_SI_NONE = 0,
    QDR_SI_PREFIX,  // a separate prefix just before the member
    QDR_SI_BEFORE,  // a preceding member: enclosing struct's net start + siOff
    QDR_SI_INSIDE,  // a member inside the member: member's net start + siOff
};

struct QdrLibHeader {
    uint16_t magic;
    uint16_t build;
    uint32_t platform;
    uint32_t size;  // whole block
    int32_t version;
    uint32_t nameOff;
    uint32_t metaCount;
    uint32_t metasOff;
    uint32_t metaIndexOff;  // uint32 meta offsets sorted by name
    uint32_t entryCount;
    uint32_t entriesOff;
    uint32_t macroCount;
    uint32_t macrosOff;
    uint32_t macroIndexOff;  // uint32 macro numbers sorted by name
    uint32_t groupCount;
    uint32_t groupsOff;
    uint32_t groupMembersOff;  // uint32 macro numbers
    uint32_t stringsOff;
    uint32_t stringsSize;
};

struct QdrMetaRec {
    uint32_t selfOff;  // offset of this record: leads back to the block
    uint32_t nameOff;
    uint32_t descOff;
    uint8_t isUnion;
    uint8_t altsSorted;  // alternatives ascending and disjoint: binary search allowed
    uint8_t viWidth;     // versionindicator width, 0 = none
    uint8_t viSigned;
    int32_t baseVersion;
    int32_t curVersion;
    int32_t viMinVer;
    uint32_t viHostOff;
    uint32_t viNetOff;
    uint32_t hostSize;
    uint32_t netUnitSize;
    uint32_t firstEntry;  // offset of the first entry record (as described)
    uint32_t entryCount;
    // The conversion program: the entries with plain nested structs inlined
    // (offsets made relative to this meta), so the codec pushes a frame only
    // for unions, arrays of structs and members with sizeinfo. progDepth is
    // the deepest inlining: the nesting levels the program stands for. An
    // entry with fast == QDR_FAST_END follows the progCount entries.
    uint32_t progFirst;
    uint32_t progCount;
    uint32_t progDepth;
    uint32_t slowFirst;  // the same program, every entry on the general path
    uint32_t pad;
};

struct QdrEntryRec {
    uint32_t nameOff;
    uint32_t descOff;
    uint32_t groupOff;   // macros group name
    uint8_t op;          // QdrOp
    uint8_t type;        // QdrType
    uint8_t referWidth;  // 0 = no refer
    uint8_t referSigned;
    uint8_t selectWidth;  // union members
    uint8_t selectSigned;
    uint8_t siKind;  // QdrSizeinfoKind
    uint8_t siWidth;
    int32_t version;
    uint32_t index;  // position inside its meta
    uint32_t hostOff;
    uint32_t netOff;
    uint32_t unit;  // host bytes of one element
    uint32_t count;
    uint32_t customSize;
    uint32_t referHostOff;
    uint32_t selectHostOff;
    uint32_t siOff;
    uint32_t typeMeta;  // offset of the meta record of struct/union types, 0 otherwise
    uint32_t defOff;    // default value: host bytes of one element
    uint32_t defLen;
    uint32_t siVersion;  // the length member's version (0 for a prefix)
    uint32_t ownerMeta;  // meta the entry is described in (names in details)
    uint8_t fast;        // QdrFast
    uint8_t depth;       // program entries: structs inlined above it
    uint8_t fastInner;   // QDR_FAST_VERSIONED: the quick form
    uint8_t run;         // QDR_FAST_RUNn: entries in the run (this one included)
    int64_t minId;
    int64_t maxId;
};

struct QdrMacroRec {
    uint32_t nameOff;
    uint32_t descOff;
    int32_t value;
    uint32_t pad;
};

struct QdrGroupRec {
    uint32_t nameOff;
    uint32_t descOff;
    uint32_t firstMember;  // index into the group member table
    uint32_t memberCount;
};

static_assert(sizeof(QdrMetaRec) % 8 == 0);
static_assert(sizeof(QdrEntryRec) % 8 == 0);
static_assert(sizeof(QdrMacroRec) % 8 == 0);
static_assert(sizeof(QdrGroupRec) % 8 == 0);

inline bool QdrHeaderOk(const void* lib) {
    if (lib == nullptr) {
        return false;
    }
    const auto* h = static_cast<const QdrLibHeader*>(lib);
    return h->magic == QDR_MAGIC && h->build == QDR_BUILD && h->platform == QDR_PLATFORM;
}

template <typename T>
inline const T* QdrAt(const void* base, uint32_t off) {
    return reinterpret_cast<const T*>(static_cast<const uint8_t*>(base) + off);
}

inline const uint8_t* QdrLibOf(const QdrMetaRec* m) {
    return reinterpret_cast<const uint8_t*>(m) - m->selfOff;
}

inline const char* QdrStr(const void* base, uint32_t off) {
    return QdrAt<char>(base, off);
}
