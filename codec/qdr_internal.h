// Internals of the codec shared by the encoder and the decoder (qdr_net.cpp)
// and the text output (qdr_sprintf.cpp): network
// (big-endian) and host integer loads and stores with sign extension, the
// element-wise byte swap, the selection of a union's alternative and the
// version cut-off of a call. For codec/ only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/qdr_block.h"

namespace qdr_internal {

inline uint64_t LoadBE(const uint8_t* p, unsigned width) {
    switch (width) {
        case 1:
            return p[0];
        case 2: {
            uint16_t v;
            memcpy(&v, p, 2);
            return __builtin_bswap16(v);
        }
        case 4: {
            uint32_t v;
            memcpy(&v, p, 4);
            return __builtin_bswap32(v);
        }
        default: {
            uint64_t v;
            memcpy(&v, p, 8);
            return __builtin_bswap64(v);
        }
    }
}

inline void StoreBE(uint8_t* p, unsigned width, uint64_t v) {
    switch (width) {
        case 1:
            p[0] = static_cast<uint8_t>(v);
            break;
        case 2: {
            uint16_t x = __builtin_bswap16(static_cast<uint16_t>(v));
            memcpy(p, &x, 2);
            break;
        }
        case 4: {
            uint32_t x = __builtin_bswap32(static_cast<uint32_t>(v));
            memcpy(p, &x, 4);
            break;
        }
        default: {
            uint64_t x = __builtin_bswap64(v);
            memcpy(p, &x, 8);
            break;
        }
    }
}

// Host integers are little-endian; sign-extended when the type is signed.
inline int64_t LoadHost(const uint8_t* p, unsigned width, bool isSigned) {
    switch (width) {
        case 1:
            return isSigned ? static_cast<int8_t>(p[0]) : p[0];
        case 2: {
            uint16_t v;
            memcpy(&v, p, 2);
            return isSigned ? static_cast<int16_t>(v) : v;
        }
        case 4: {
            uint32_t v;
            memcpy(&v, p, 4);
            return isSigned ? static_cast<int32_t>(v) : static_cast<int64_t>(v);
        }
        default: {
            uint64_t v;
            memcpy(&v, p, 8);
            return static_cast<int64_t>(v);
        }
    }
}

inline void StoreHost(uint8_t* p, unsigned width, uint64_t v) {
    memcpy(p, &v, width);
}

inline int64_t SignExtend(uint64_t v, unsigned width, bool isSigned) {
    if (!isSigned || width >= 8) {
        return static_cast<int64_t>(v);
    }
    unsigned shift = 64 - 8 * width;
    return static_cast<int64_t>(v << shift) >> shift;
}

inline uint64_t WidthLimit(unsigned width) {
    return width >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1;
}

// Element-wise byte swap between host and network order (the same operation
// in both directions).
template <typename T>
inline void SwapCopy(uint8_t* dst, const uint8_t* src, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        T v;
        memcpy(&v, src + i * sizeof(T), sizeof(T));
        if constexpr (sizeof(T) == 1) {
            // one byte: nothing to swap
        } else if constexpr (sizeof(T) == 2) {
            v = __builtin_bswap16(v);
        } else if constexpr (sizeof(T) == 4) {
            v = __builtin_bswap32(v);
        } else {
            v = __builtin_bswap64(v);
        }
        memcpy(dst + i * sizeof(T), &v, sizeof(T));
    }
}

// The alternative of the `n` at `alts` whose [minid, maxid] holds sel, or
// null: by binary search when there are 16 or more sorted ones, else a scan.
const QdrEntryRec* SearchAlternative(const QdrEntryRec* alts, uint32_t n, bool sorted, int64_t sel);

// The alternative whose [minid, maxid] holds sel: by direct index when
// sel - first id names an alternative of exactly that id, else by binary
// search (16 or more sorted alternatives) or a scan.
inline const QdrEntryRec* SelectAlternative(const uint8_t* lib, const QdrMetaRec* u, int64_t sel) {
    const QdrEntryRec* alts = QdrAt<QdrEntryRec>(lib, u->firstEntry);
    uint32_t n = u->entryCount;
    if (sel >= alts[0].minId) {
        uint64_t d = static_cast<uint64_t>(sel) - static_cast<uint64_t>(alts[0].minId);
        if (d < n && alts[d].minId == sel && alts[d].maxId == sel) {
            return &alts[d];
        }
    }
    return SearchAlternative(alts, n, u->altsSorted != 0, sel);
}

// The version a call converts at: `requested`, or the current version for 0
// or one beyond it. Entries added after it are left out.
inline int CutoffVersion(const QdrMetaRec* meta, int requested) {
    return requested == 0 || requested > meta->curVersion ? meta->curVersion : requested;
}

}  // namespace qdr_internal
