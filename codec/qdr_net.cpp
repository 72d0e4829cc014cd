// The codec: metadata lookups, the encoder (qdr_hton) and the decoder
// (qdr_ntoh, and qdr_ntoh_view, which leaves one byte array in the input).
//
// Every conversion runs the meta's precompiled program: each entry carries a
// quick step kind (QdrFast in qdr_block.h), and the decoder fuses runs of
// same-width values and a count with its byte array into single steps. The
// encoder takes every step by its single-value form. Each direction is one
// loop with one switch over the step kinds. Both directions walk the metadata iteratively with an
// explicit stack of at most QDR_MAX_NESTING frames, one per struct or union
// being converted. Positions are offsets from the start of each buffer and
// every field is checked against the buffer's length before it is touched,
// so no metadata or network value can move a read or write outside the two
// buffers. Integer loads and stores, union selection and the version cut-off
// are shared with qdr_sprintf.cpp through qdr_internal.h.
#include "codec/qdr_net.h"

#include <cstring>

#include "codec/qdr_block.h"
#include "codec/qdr_error.h"
#include "codec/qdr_internal.h"
#include "platform/last_error.h"

using qdr_internal::ClearDetail;
using qdr_internal::CutoffVersion;
using qdr_internal::LoadBE;
using qdr_internal::LoadHost;
using qdr_internal::SelectAlternative;
using qdr_internal::SetDetail;
using qdr_internal::SignExtend;
using qdr_internal::StoreBE;
using qdr_internal::StoreHost;
using qdr_internal::SwapCopy;
using qdr_internal::WidthLimit;

namespace qdr_internal {

// The chosen alternative is the one whose closed range [minId, maxId] holds sel, or nullptr when
// none does. The binary search runs for 16 or more alternatives flagged as sorted, and depends on
// the ranges being ascending and disjoint. Shorter or unsorted tables are scanned, which needs no
// order.
const QdrEntryRec* SearchAlternative(const QdrEntryRec* alts, uint32_t n, bool sorted,
                                     int64_t sel) {
    if (n >= 16 && sorted) {
        uint32_t lo = 0, hi = n;
        // The candidates are alts[lo] to alts[hi - 1]. With n = 16 the first probe is mid = 8: a
        // sel below its minId leaves 0 to 7, one above its maxId leaves 9 to 15. An empty interval
        // means that sel falls into a gap between ranges.
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            if (sel < alts[mid].minId) {
                hi = mid;
            } else if (sel > alts[mid].maxId) {
                lo = mid + 1;
            } else {
                return &alts[mid];
            }
        }
        return nullptr;
    }
    // When ranges overlap, the entry that comes first in the table wins, so the order of the table
    // matters here.
    for (uint32_t i = 0; i < n; ++i) {
        if (alts[i].minId <= sel && sel <= alts[i].maxId) {
            return &alts[i];
        }
    }
    return nullptr;
}

}  // namespace qdr_internal

namespace {

inline const QdrMetaRec* Meta(LPQDRMETA m) {
    return reinterpret_cast<const QdrMetaRec*>(m);
}
inline const char* Name(const uint8_t* lib, uint32_t off) {
    return QdrStr(lib, off);
}

// The byte-array member a view decode leaves in the input, by the meta it is
// described in and its position there (program entries are copies that keep
// both). owner 0 names none: no meta lies at the block's start.
struct ViewTarget {
    uint32_t owner = 0;
    uint32_t index = 0;
};

inline bool IsView(const QdrEntryRec* e, ViewTarget view) {
    return e->ownerMeta == view.owner && e->index == view.index;
}

// A struct being converted (a union member runs its selected alternative's
// program directly). The running frame's position lives in locals of the
// loops; a frame's cur/host/net are saved here while one of its members is
// being converted.
struct Frame {
    const QdrEntryRec* cur;  // saved: the member being converted
    size_t host;             // host offset of this struct (current element)
    size_t net;              // net offset where this struct's encoding began
    const QdrMetaRec* meta;  // whose program runs (struct arrays restart it)
    size_t memberNet;        // net offset where the parent's member began (after a prefix)
    uint64_t siLen;          // decoding: the member's length prefix
    // Index of the element being converted, counted up when the program reaches its end step.
    uint32_t elem;
    // Elements to convert. Frames are pushed with at least 1, because the end step is what
    // compares elem with this value, after an element has already run.
    uint32_t elemCount;
    int level;  // nesting level of the described metadata
};

// State of one conversion. Offsets are relative to host / net.
struct Conv {
    // Base of the metadata block; the offsets held in metas and entries are resolved against it.
    const uint8_t* lib;
    const QdrMetaRec* top;
    uint8_t* host;
    size_t hostLen;
    // Highest host end that HostFits has accepted so far. It becomes the reported host size when
    // hostChecked is set.
    size_t hostHigh;
    uint8_t* net;
    size_t netLen;
    // Next net byte to read or write. It never passes netLen, and the many checks of the form n >
    // netLen - np depend on that: the unsigned subtraction would otherwise wrap to a huge value
    // and admit anything.
    size_t np;
    // Entries whose version is greater than this are not part of the encoded data.
    int cutoff;
    bool hostChecked;  // the host buffer is shorter than the top meta: check every field
    ViewTarget view = {};
    const uint8_t* viewAt = nullptr;  // where the view member's bytes lie in net
    size_t viewLen = 0;
};

inline const char* OwnerName(const Conv& c, const QdrEntryRec* e) {
    return Name(c.lib, QdrAt<QdrMetaRec>(c.lib, e->ownerMeta)->nameOff);
}

// The program a meta runs with: the quick one, or the general-path copy when
// every field needs its own host check.
inline const QdrEntryRec* Program(const Conv& c, const QdrMetaRec* m) {
    return QdrAt<QdrEntryRec>(c.lib, c.hostChecked ? m->slowFirst : m->progFirst);
}

// Checks and records the host range [off, off + n).
inline bool HostFits(Conv& c, size_t off, size_t n) {
    // Comparing n with the room left, instead of off + n with hostLen, keeps the sum from
    // wrapping. With hostLen 100 and off 96, n = 4 fits and n = 8 does not. An empty range at off
    // == hostLen is accepted.
    if (off > c.hostLen || n > c.hostLen - off) {
        return false;
    }
    if (off + n > c.hostHigh) {
        c.hostHigh = off + n;
    }
    return true;
}

// The offset is clamped to hostLen before it is turned into a pointer, so a message about a field
// far beyond the buffer still prints an address within it or at its end.
int HostShort(Conv& c, int line, size_t off, uint32_t unit, uint32_t count) {
    SetDetail(line, "; host-buffer NOT enough: host_start<%p> host_end<%p> unit_size<%u> count<%d>",
              static_cast<void*>(c.host + (off < c.hostLen ? off : c.hostLen)),
              static_cast<void*>(c.host + c.hostLen), unit, static_cast<int>(count));
    return QDR_ERROR_NO_HOSTBUFF_SPACE;
}

int NetShort(Conv& c, int line, uint32_t unit, uint32_t count) {
    SetDetail(line, "; net-buffer NOT enough: net_start<%p> net_end<%p> unit_size<%u> count<%d>",
              static_cast<void*>(c.net + c.np), static_cast<void*>(c.net + c.netLen), unit,
              static_cast<int>(count));
    return QDR_ERROR_NO_NETBUFF_SPACE;
}

int TooDeep(Conv& c, int line) {
    SetDetail(line, "; meta<%s> is too complex, contains more than %d layers of children",
              Name(c.lib, c.top->nameOff), QDR_MAX_NESTING);
    return QDR_ERROR_TOO_COMPLIEX_META;
}

// The number of elements in use: count, or the refer member's value.
int ElementCount(Conv& c, size_t structHost, const QdrEntryRec* e, uint32_t* count) {
    *count = e->count;
    // A width of 0 marks an entry without a refer member: the declared count applies as it is.
    if (e->referWidth == 0) {
        return 0;
    }
    // The refer member is looked up in the same struct as the entry and read from the host side in
    // both directions. When decoding, it must therefore have been stored by an earlier entry
    // before the array is reached.
    size_t off = structHost + e->referHostOff;
    if (!HostFits(c, off, e->referWidth)) {
        return HostShort(c, __LINE__, off, e->referWidth, 1);
    }
    int64_t v = LoadHost(c.host + off, e->referWidth, e->referSigned);
    // The declared count is the capacity of the host array, so this bound keeps count * unit
    // inside the member. For an array of 10, the values 0 to 10 pass while 11 and -1 are refused.
    // The comparison is made in 64 bits, before the value is narrowed to uint32_t.
    if (v < 0 || v > static_cast<int64_t>(e->count)) {
        SetDetail(__LINE__,
                  "; invalid refer value: expect refer_value<%d> in [0, array_count<%d>] about "
                  "entry<%s> of meta<%s>",
                  static_cast<int>(v), static_cast<int>(e->count), Name(c.lib, e->nameOff),
                  OwnerName(c, e));
        return QDR_ERROR_INVALID_REFER_VALUE;
    }
    *count = static_cast<uint32_t>(v);
    return 0;
}

// Both loops call this before Selected when the host buffer is short, for the sake of its range
// check; Selected then loads the value again without one.
int ReadSelector(Conv& c, size_t structHost, const QdrEntryRec* e, int64_t* sel) {
    size_t off = structHost + e->selectHostOff;
    if (!HostFits(c, off, e->selectWidth)) {
        return HostShort(c, __LINE__, off, e->selectWidth, 1);
    }
    *sel = LoadHost(c.host + off, e->selectWidth, e->selectSigned);
    return 0;
}

int SizeinfoOverflow(Conv& c, int line, const QdrEntryRec* e, uint64_t len) {
    SetDetail(line,
              "; sizeinfo numeric overflow: real_value<%d> value_limit<%u> entry<%s> meta<%s> "
              "unpacked_entry_count<%d>",
              static_cast<int>(len), static_cast<unsigned>(WidthLimit(e->siWidth)),
              Name(c.lib, e->nameOff), OwnerName(c, e), static_cast<int>(e->index));
    return QDR_ERROR_SIZEINFO_OVERFLOW;
}

// Net offset of a member's sizeinfo field; false when it lies outside
// [0, limit). structNet: where the enclosing struct began.
inline bool SizeinfoPlace(size_t structNet, const QdrEntryRec* e, size_t memberNet, size_t limit,
                          size_t* pos) {
    size_t at;
    // A prefix sits directly in front of the member: width 4 and memberNet 10 give offset 6. The
    // BEFORE kind is a length member placed earlier in the enclosing struct, so it counts from
    // structNet. The remaining kind lies inside the member itself and counts from memberNet.
    switch (e->siKind) {
        case QDR_SI_PREFIX:
            at = memberNet - e->siWidth;
            break;
        case QDR_SI_BEFORE:
            at = structNet + e->siOff;
            break;
        default:
            at = memberNet + e->siOff;
            break;
    }
    // Testing at against limit first keeps limit - at from wrapping in the second half.
    if (at > limit || e->siWidth > limit - at) {
        return false;
    }
    *pos = at;
    return true;
}

// Encoding: writes the member's encoded length into its sizeinfo place.
int PutSizeinfo(Conv& c, size_t structNet, const QdrEntryRec* e, size_t memberNet, uint64_t len) {
    if (e->siVersion > static_cast<uint32_t>(c.cutoff)) {
        return 0;  // the length member itself is not encoded at this version
    }
    // A length too large for the field is an error; storing it would cut off its high bytes and
    // mislead the decoder about where the member ends.
    if (len > WidthLimit(e->siWidth)) {
        return SizeinfoOverflow(c, __LINE__, e, len);
    }
    size_t pos;
    // The limit is c.np, not the buffer's end: the length field has to lie in bytes that are
    // already encoded, since this call patches a place the loop has passed.
    if (!SizeinfoPlace(structNet, e, memberNet, c.np, &pos)) {
        return NetShort(c, __LINE__, e->siWidth, 1);
    }
    StoreBE(c.net + pos, e->siWidth, len);
    return 0;
}

// Encoding of a member that is left out: a preceding length field (or, for
// an unselected union, its own prefix) becomes 0.
int PutEmptySizeinfo(Conv& c, size_t structNet, const QdrEntryRec* e, bool selection) {
    // The length member was encoded earlier with whatever value the host struct held, so it has to
    // be overwritten. The memberNet argument has no effect for this kind, whose place depends on
    // structNet.
    if (e->siKind == QDR_SI_BEFORE) {
        return PutSizeinfo(c, structNet, e, c.np, 0);
    }
    // The two callers differ because the decoder does. For a member newer than the cutoff it reads
    // nothing, so no prefix may be written. For a union it reads the prefix before it looks at the
    // selector, so the prefix must be there even when no alternative is encoded.
    if (e->siKind == QDR_SI_PREFIX && selection) {
        if (e->siWidth > c.netLen - c.np) {
            return NetShort(c, __LINE__, e->siWidth, 1);
        }
        StoreBE(c.net + c.np, e->siWidth, 0);
        c.np += e->siWidth;
    }
    return 0;
}

// Encoding of one entry by the general path (every form, every check).
int EncodeEntry(Conv& c, size_t structHost, const QdrEntryRec* e, uint32_t count) {
    const size_t hp = structHost + e->hostOff;
    // This comparison relies on the order of the op values: the base types come first, up to
    // QDR_OP_8, and the rest of the function treats what follows as strings.
    if (e->op <= QDR_OP_8) {
        size_t n = static_cast<size_t>(count) * e->unit;
        if (!HostFits(c, hp, n)) {
            return HostShort(c, __LINE__, hp, e->unit, count);
        }
        if (n > c.netLen - c.np) {
            return NetShort(c, __LINE__, e->unit, count);
        }
        uint8_t* dst = c.net + c.np;
        const uint8_t* src = c.host + hp;
        switch (e->op) {
            case QDR_OP_1:
                memcpy(dst, src, n);
                break;
            case QDR_OP_2:
                SwapCopy<uint16_t>(dst, src, count);
                break;
            case QDR_OP_4:
                SwapCopy<uint32_t>(dst, src, count);
                break;
            default:
                SwapCopy<uint64_t>(dst, src, count);
                break;
        }
        c.np += n;
        return 0;
    }
    // Strings.
    const bool wide = e->op == QDR_OP_WSTRING;
    if (!HostFits(c, hp, static_cast<size_t>(count) * e->unit)) {
        return HostShort(c, __LINE__, hp, e->unit, count);
    }
    const unsigned w = e->siWidth;
    // Each string of an array gets its own length prefix. With w = 4 and customSize 8, "abc" gives
    // chars = 3 and len = 4, so 8 bytes go out: the length 4, then the three letters and the
    // terminator. A wide string of two characters gives len = 6, since the prefix counts bytes.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = c.host + hp + static_cast<size_t>(i) * e->unit;
        // Starting at customSize makes that value the sign that no terminator was found. Both
        // searches stop at customSize, which counts characters, so a wide field is searched over
        // twice as many bytes.
        size_t chars = e->customSize;  // without the terminator
        if (!wide) {
            const void* nul = memchr(s, 0, e->customSize);
            if (nul != nullptr) {
                chars = static_cast<size_t>(static_cast<const uint8_t*>(nul) - s);
            }
        } else {
            for (size_t k = 0; k < e->customSize; ++k) {
                // A wide terminator is a pair of zero bytes at an even offset. Comparing bytes
                // works in either byte order and asks no alignment of the field. Two zero bytes
                // that straddle two characters do not match.
                if (s[2 * k] == 0 && s[2 * k + 1] == 0) {
                    chars = k;
                    break;
                }
            }
        }
        if (chars == e->customSize) {
            SetDetail(__LINE__,
                      "; string length error: real_len<%d> available_len<%d> net_start<%p> "
                      "net_end<%p> custom_size<%u>",
                      static_cast<int>(e->customSize), static_cast<int>(e->customSize) - 1,
                      static_cast<void*>(c.net + c.np), static_cast<void*>(c.net + c.netLen),
                      e->customSize);
            return QDR_ERROR_STRING_LENGTH;
        }
        size_t len = wide ? 2 * (chars + 1) : chars + 1;
        if (len > WidthLimit(w)) {
            return SizeinfoOverflow(c, __LINE__, e, len);
        }
        // The prefix is tested first so that subtracting w in the second test cannot wrap. Both
        // tests come before the first store, so a string that does not fit leaves no partial
        // prefix behind.
        if (w > c.netLen - c.np || len > c.netLen - c.np - w) {
            return NetShort(c, __LINE__, static_cast<uint32_t>(w + len), 1);
        }
        uint8_t* dst = c.net + c.np;
        StoreBE(dst, w, len);
        if (!wide) {
            memcpy(dst + w, s, len);
        } else {
            SwapCopy<uint16_t>(dst + w, s, chars + 1);
        }
        c.np += w + len;
    }
    return 0;
}

// Decoding of an entry newer than the data: its default, or zeros.
int FillDefault(Conv& c, size_t structHost, const QdrEntryRec* e) {
    if (e->op == QDR_OP_UNION) {
        return 0;  // no alternative can be told apart: leave it as it is
    }
    size_t hp = structHost + e->hostOff;
    // The whole declared array is filled, whatever its refer member says, and c.np stays where it
    // is because the data holds nothing for this entry.
    size_t n = static_cast<size_t>(e->count) * e->unit;
    if (!HostFits(c, hp, n)) {
        return HostShort(c, __LINE__, hp, e->unit, e->count);
    }
    uint8_t* dst = c.host + hp;
    if (e->defLen == 0) {
        memset(dst, 0, n);
        return 0;
    }
    const uint8_t* def = QdrAt<uint8_t>(c.lib, e->defOff);
    for (uint32_t i = 0; i < e->count; ++i) {
        uint8_t* el = dst + static_cast<size_t>(i) * e->unit;
        // A default shorter than the element is padded with zeros: with defLen 3 and unit 8, bytes
        // 3 to 7 are cleared. The copy that follows relies on defLen being no larger than unit.
        if (e->defLen < e->unit) {
            memset(el, 0, e->unit);
        }
        memcpy(el, def, e->defLen);
    }
    return 0;
}

int NetSizeinfoShort(Conv& c, int line, const QdrEntryRec* e, size_t memberNet, size_t end,
                     uint64_t len) {
    SetDetail(line,
              "; net-buffer NOT enough: pszNetStart<%p> pszNetEnd<%p> sizeinfo<%d> entry<%s> "
              "meta<%s> unpacked_entry_count<%d>",
              static_cast<void*>(c.net + memberNet), static_cast<void*>(c.net + end),
              static_cast<int>(len), Name(c.lib, e->nameOff), OwnerName(c, e),
              static_cast<int>(e->index));
    return QDR_ERROR_NO_NETBUFF_SPACE;
}

// Decoding: after a member with sizeinfo, continue at member start + length,
// which skips bytes a newer sender appended inside the member.
int SkipBySizeinfo(Conv& c, size_t structNet, const QdrEntryRec* e, size_t memberNet,
                   uint64_t prefixLen) {
    // The field that carries the length is newer than the data, so there is no length to follow.
    // Decoding goes on right after the fields that were read.
    if (e->siVersion > static_cast<uint32_t>(c.cutoff)) {
        return 0;
    }
    uint64_t len = prefixLen;
    // A prefix was consumed before the member, and its value is handed in. The other kinds are
    // loaded here, once the member has been decoded, from their place in the input.
    if (e->siKind != QDR_SI_PREFIX) {
        size_t pos;
        if (!SizeinfoPlace(structNet, e, memberNet, c.netLen, &pos)) {
            return NetSizeinfoShort(c, __LINE__, e, memberNet, c.netLen, 0);
        }
        len = LoadBE(c.net + pos, e->siWidth);
    }
    if (len > c.netLen - memberNet) {
        return NetSizeinfoShort(c, __LINE__, e, memberNet, c.netLen, len);
    }
    // Accepting a shorter length would move c.np backwards, and bytes already decoded would be
    // read again as the next member.
    if (memberNet + len < c.np) {
        // The length contradicts what the member's own fields used.
        return NetSizeinfoShort(c, __LINE__, e, memberNet, memberNet + len, len);
    }
    // Example: a member that starts at 20 with length 12, whose known fields end at 28, moves c.np
    // to 32 and so passes over 4 bytes this metadata does not describe. When the length equals
    // what was read, nothing changes.
    c.np = memberNet + len;
    return 0;
}

// On return c.np stands at the member's first byte. The callers take memberNet from there, so the
// length does not include the prefix itself.
int ReadPrefix(Conv& c, const QdrEntryRec* e, uint64_t* len) {
    if (e->siWidth > c.netLen - c.np) {
        return NetShort(c, __LINE__, e->siWidth, 1);
    }
    *len = LoadBE(c.net + c.np, e->siWidth);
    c.np += e->siWidth;
    return 0;
}

// The order of the checks matters. The length is bounded from below, then by the input, then by
// the host element, and only then are the last text bytes looked at. Strings of an array that were
// accepted before a failing one stay written in the host buffer.
int DecodeString(Conv& c, const QdrEntryRec* e, size_t hp, uint32_t count) {
    const bool wide = e->op == QDR_OP_WSTRING;
    if (!HostFits(c, hp, static_cast<size_t>(count) * e->unit)) {
        return HostShort(c, __LINE__, hp, e->unit, count);
    }
    const unsigned w = e->siWidth;
    // The smallest valid string is its terminator alone, so a length of 0 is an error and not an
    // empty string. For wide strings the minimum of 2 also makes text[len - 2] a valid index
    // below.
    const uint64_t minLen = wide ? 2 : 1;
    for (uint32_t i = 0; i < count; ++i) {
        if (w > c.netLen - c.np) {
            return NetShort(c, __LINE__, w, 1);
        }
        const uint8_t* start = c.net + c.np;
        uint64_t len = LoadBE(start, w);
        if (len < minLen) {
            SetDetail(__LINE__,
                      "; net-buffer string length error: expect length<%d> >= "
                      "min_string_len<%d>, start<%p>, sizeinfo<%u>)",
                      static_cast<int>(len), static_cast<int>(minLen),
                      static_cast<const void*>(start), w);
            return QDR_ERROR_STRING_LENGTH;
        }
        if (len > c.netLen - c.np - w) {
            SetDetail(__LINE__,
                      "; net-buffer NOT enough: expect (end<%p> - start<%p>) >= (length<%d> + "
                      "sizeinfo<%u>)",
                      static_cast<void*>(c.net + c.netLen), static_cast<const void*>(start),
                      static_cast<int>(len), w);
            return QDR_ERROR_NO_NETBUFF_SPACE;
        }
        // The length includes the terminator, so it may equal unit exactly: an element of 8 bytes
        // takes at most 7 characters and the null.
        if (len > e->unit) {
            SetDetail(__LINE__,
                      "; has NO sapce for string's null: length<%d> buffer_size<%d>, start<%p> "
                      "end<%p> custom_size<%u>)",
                      static_cast<int>(len), static_cast<int>(e->unit),
                      static_cast<const void*>(start), static_cast<void*>(c.net + c.netLen),
                      e->customSize);
            return QDR_ERROR_STRING_LENGTH;
        }
        const uint8_t* text = start + w;
        // A wide length must be even and end in two zero bytes: for len = 6, bytes 4 and 5. An odd
        // length would split a character and is rejected with the same error.
        bool terminated =
            wide ? (len % 2 == 0 && text[len - 1] == 0 && text[len - 2] == 0) : text[len - 1] == 0;
        if (!terminated) {
            SetDetail(__LINE__,
                      "; string from net-buffer format error: expect last_char_of_string<%d> is "
                      "null_char<0>, net_start<%p> length<%d> sizeinfo<%u>",
                      static_cast<int>(static_cast<int8_t>(text[len - 1])),
                      static_cast<const void*>(start), static_cast<int>(len), w);
            return QDR_ERROR_STRING_LENGTH;
        }
        // Host bytes of the element after the terminator keep what they held before.
        uint8_t* dst = c.host + hp + static_cast<size_t>(i) * e->unit;
        if (!wide) {
            memcpy(dst, text, len);
        } else {
            SwapCopy<uint16_t>(dst, text, len / 2);
        }
        c.np += w + len;
    }
    return 0;
}

// Decoding of one base-type or string entry by the general path.
int DecodeEntry(Conv& c, size_t structHost, const QdrEntryRec* e, uint32_t count) {
    const size_t hp = structHost + e->hostOff;
    // Struct and union members are routed to frames by the decoder's loop before this call, so an
    // op above QDR_OP_8 is handled as a string here.
    if (e->op > QDR_OP_8) {
        return DecodeString(c, e, hp, count);
    }
    size_t n = static_cast<size_t>(count) * e->unit;
    if (!HostFits(c, hp, n)) {
        return HostShort(c, __LINE__, hp, e->unit, count);
    }
    if (n > c.netLen - c.np) {
        return NetShort(c, __LINE__, e->unit, count);
    }
    uint8_t* dst = c.host + hp;
    const uint8_t* src = c.net + c.np;
    switch (e->op) {
        case QDR_OP_1:
            memcpy(dst, src, n);
            break;
        case QDR_OP_2:
            SwapCopy<uint16_t>(dst, src, count);
            break;
        case QDR_OP_4:
            SwapCopy<uint32_t>(dst, src, count);
            break;
        default:
            SwapCopy<uint64_t>(dst, src, count);
            break;
    }
    c.np += n;
    return 0;
}

// The kind of step an entry takes when encoding. The decoder's fused steps
// are taken entry by entry: their head as the single value it is.
inline unsigned StepOf(const QdrEntryRec* e, int cutoff) {
    unsigned k = e->fast;
    if (k == QDR_FAST_VERSIONED) {
        // A versioned entry carries two kinds. When it is newer than the cutoff it takes the
        // general path, whose first test leaves it out; otherwise fastInner says how to convert
        // it, and no further version test is made for that step.
        k = e->version > cutoff ? static_cast<unsigned>(QDR_FAST_SLOW) : e->fastInner;
    }
    return k;
}

// Union selection from the enclosing struct's selector member.
inline const QdrEntryRec* Selected(const Conv& c, size_t structHost, const QdrEntryRec* e,
                                   const QdrMetaRec* u) {
    // No range check is made here. It relies on the host buffer covering the whole top meta or,
    // when it does not, on ReadSelector having run first. While decoding, the selector must
    // already have been stored by an earlier entry.
    int64_t sel = LoadHost(c.host + structHost + e->selectHostOff, e->selectWidth, e->selectSigned);
    return SelectAlternative(c.lib, u, sel);
}

// Encoding of one value of 1, 2, 4 or 8 bytes.
template <class T>
int EncodeValue(Conv& c, size_t hp) {
    // Only the net side is checked. The host side is covered by the choice made in Program: quick
    // entries run when the host buffer is at least as long as the top meta.
    if (c.netLen - c.np < sizeof(T)) {
        return NetShort(c, __LINE__, sizeof(T), 1);
    }
    SwapCopy<T>(c.net + c.np, c.host + hp, 1);
    c.np += sizeof(T);
    return 0;
}

// Reserves a member's length prefix; its value is written after the member.
int SkipPrefix(Conv& c, const QdrEntryRec* e) {
    // The reserved bytes hold nothing meaningful until PutSizeinfo fills them, which happens when
    // the member's frame ends or, for a base-type alternative, right after it is encoded.
    if (e->siWidth > c.netLen - c.np) {
        return NetShort(c, __LINE__, e->siWidth, 1);
    }
    c.np += e->siWidth;
    return 0;
}

// Each pass of the loop takes one entry. Values are written at once; a struct or union member
// saves the running position in its frame, pushes a new one and goes on with the member's program,
// and the end step pops it. Errors return immediately with c.np at the point reached, and the
// callers report that position.
int Encode(Conv& c) {
    Frame stack[QDR_MAX_NESTING];
    // The top meta is level 1 and progDepth is the number of levels its program may add, so a meta
    // that is too deep is refused before a single byte is written.
    if (1 + static_cast<int>(c.top->progDepth) > QDR_MAX_NESTING) {
        return TooDeep(c, __LINE__);
    }
    int sp = 1;
    stack[0] = Frame{nullptr, 0, 0, c.top, 0, 0, 0, 1, 1};
    const QdrEntryRec* cur = Program(c, c.top);
    size_t fhost = 0;
    size_t fnet = 0;
    const int cutoff = c.cutoff;
    for (;;) {
        const QdrEntryRec* e = cur;
        const size_t hp = fhost + e->hostOff;
        uint32_t count = 1;
        int rc = 0;
        bool member = false;  // a struct or union member: a frame of its own
        switch (StepOf(e, cutoff)) {
            case QDR_FAST_END: {
                if (sp == 1) {
                    return 0;
                }
                Frame& f = stack[sp - 1];
                Frame& p = stack[sp - 2];
                const QdrEntryRec* pe = p.cur;
                // The count goes up before the test, so with elemCount 3 the program restarts
                // after the first and second elements and falls through after the third. A restart
                // moves the host position by the element's unit and begins a new net base, since
                // offsets inside an element count from its own start.
                if (++f.elem < f.elemCount) {  // next element of a struct array
                    fhost += pe->unit;
                    cur = Program(c, f.meta);
                    fnet = f.memberNet = c.np;
                    continue;
                }
                if (pe->siKind != QDR_SI_NONE) {
                    // The length can be known only now. With the member starting at 14 and c.np at
                    // 30, 16 is stored. The place is computed from the parent's net base, because
                    // a BEFORE length belongs to the parent struct.
                    rc = PutSizeinfo(c, p.net, pe, f.memberNet, c.np - f.memberNet);
                    if (rc != 0) {
                        return rc;
                    }
                }
                --sp;
                // The parent was saved while standing on the member, so it resumes one entry
                // later, with its own host and net bases restored.
                cur = p.cur + 1;
                fhost = p.host;
                fnet = p.net;
                continue;
            }
            case QDR_FAST_RUN1:
            case QDR_FAST_1:
                rc = EncodeValue<uint8_t>(c, hp);
                break;
            case QDR_FAST_RUN2:
            // The head of a counted pair is a plain 2-byte value here. The byte array behind it is
            // the next entry and is encoded on its own, with its count checked by ElementCount.
            case QDR_FAST_COUNTED:
            case QDR_FAST_2:
                rc = EncodeValue<uint16_t>(c, hp);
                break;
            case QDR_FAST_RUN4:
            case QDR_FAST_4:
                rc = EncodeValue<uint32_t>(c, hp);
                break;
            case QDR_FAST_RUN8:
            case QDR_FAST_8:
                rc = EncodeValue<uint64_t>(c, hp);
                break;
            case QDR_FAST_STRUCT:
            case QDR_FAST_UNION:
                member = true;
                break;
            default:  // strings, byte arrays and the general path
                // A member newer than the cutoff takes no space in the output. What may remain of
                // it is an earlier length member, which is set to 0 so that the decoder does not
                // expect content.
                if (e->version > cutoff) {
                    rc = PutEmptySizeinfo(c, fnet, e, false);
                    break;
                }
                count = e->count;
                if (e->referWidth != 0) {
                    rc = ElementCount(c, fhost, e, &count);
                    if (rc != 0) {
                        return rc;
                    }
                }
                if (e->op == QDR_OP_STRUCT || e->op == QDR_OP_UNION) {
                    member = true;
                } else {
                    rc = EncodeEntry(c, fhost, e, count);
                }
                break;
        }
        if (rc != 0) {
            return rc;
        }
        if (!member) {
            ++cur;
            continue;
        }
        // Struct and union members: a new frame.
        Frame& f = stack[sp - 1];
        const QdrMetaRec* m = QdrAt<QdrMetaRec>(c.lib, e->typeMeta);
        // Levels count the nesting of the described metadata and can run ahead of the number of
        // frames, since e->depth adds levels that push no frame. As level is never below the frame
        // count, the limit on level also bounds the index into the stack.
        int level = f.level + e->depth + 1;
        if (e->op == QDR_OP_UNION) {
            if (c.hostChecked) {
                int64_t sel;
                rc = ReadSelector(c, fhost, e, &sel);  // checks the host range
                if (rc != 0) {
                    return rc;
                }
            }
            const QdrEntryRec* alt = Selected(c, fhost, e, m);
            // An unknown selector value is not an error: the union is encoded as empty. An
            // alternative newer than the cutoff is treated in the same way.
            if (alt == nullptr || alt->version > cutoff) {
                rc = PutEmptySizeinfo(c, fnet, e, true);
                if (rc != 0) {
                    return rc;
                }
                ++cur;
                continue;
            }
            // Base-type alternatives push no frame and so never reach the depth test further down;
            // the union's own level has to be tested here.
            if (level > QDR_MAX_NESTING) {
                return TooDeep(c, __LINE__);
            }
            if (e->siKind == QDR_SI_PREFIX) {
                rc = SkipPrefix(c, e);
                if (rc != 0) {
                    return rc;
                }
            }
            if (alt->op != QDR_OP_STRUCT) {  // a base-type alternative
                const size_t memberNet = c.np;
                // The alternative's offset is applied to the start of the union, hence hp in place
                // of the enclosing struct's host base.
                rc = EncodeEntry(c, hp, alt, alt->count);
                if (rc == 0 && e->siKind != QDR_SI_NONE) {
                    rc = PutSizeinfo(c, fnet, e, memberNet, c.np - memberNet);
                }
                if (rc != 0) {
                    return rc;
                }
                ++cur;
                continue;
            }
            m = QdrAt<QdrMetaRec>(c.lib, alt->typeMeta);
            // A struct alternative counts as two levels, one for the union and one for the struct
            // inside it, though at most one frame is pushed for both.
            level += 1;
            // All three conditions are needed. A following entry would need this frame's position
            // again, a sizeinfo would have to be written after the alternative, and another
            // element would restart f.meta, which is replaced below.
            if ((cur + 1)->fast == QDR_FAST_END && e->siKind == QDR_SI_NONE && f.elemCount == 1) {
                // The union ends its struct: run the alternative in this
                // frame instead of a new one (nothing of this frame is left
                // to do but its end).
                if (level + static_cast<int>(m->progDepth) > QDR_MAX_NESTING) {
                    return TooDeep(c, __LINE__);
                }
                // The frame keeps its memberNet, elem and elemCount. When the alternative's
                // program ends, the end step therefore closes the enclosing struct, and a length
                // its parent expects still covers everything from the struct's start.
                f.level = level;
                f.meta = m;
                cur = Program(c, m);
                fhost = hp;
                fnet = c.np;
                continue;
            }
        } else {
            // An empty refer array must not get a frame: the end step compares the element count
            // only after an element has run, so one element would be converted regardless.
            if (count == 0) {
                ++cur;
                continue;
            }
            if (e->siKind == QDR_SI_PREFIX) {
                rc = SkipPrefix(c, e);
                if (rc != 0) {
                    return rc;
                }
            }
        }
        if (level + static_cast<int>(m->progDepth) > QDR_MAX_NESTING) {
            return TooDeep(c, __LINE__);
        }
        // The position is saved before the push, because the end step of the new frame restores
        // the parent from these three fields.
        f.cur = cur;
        f.host = fhost;
        f.net = fnet;
        stack[sp++] = Frame{nullptr, 0, 0, m, c.np, 0, 0, count, level};
        cur = Program(c, m);
        fhost = hp;
        fnet = c.np;
    }
}

// Decoding of one value of 1, 2, 4 or 8 bytes.
template <class T>
int DecodeValue(Conv& c, size_t hp) {
    if (c.netLen - c.np < sizeof(T)) {
        return NetShort(c, __LINE__, sizeof(T), 1);
    }
    SwapCopy<T>(c.host + hp, c.net + c.np, 1);
    c.np += sizeof(T);
    return 0;
}

// A run of n values of T at consecutive host places, fused into one step;
// false (nothing done) when the input ends inside it.
template <class T>
bool DecodeRun(Conv& c, size_t hp, unsigned n) {
    // Example: three 4-byte values with 10 bytes left need 12, so nothing is read and false is
    // returned. The loop then takes the values singly, decodes two, and reports the third as the
    // one that does not fit, with c.np 8 bytes further on.
    if (c.netLen - c.np < sizeof(T) * n) {
        return false;
    }
    SwapCopy<T>(c.host + hp, c.net + c.np, n);
    c.np += sizeof(T) * n;
    return true;
}

// A 2-byte count and the byte array it refers to, fused into one step; false
// (nothing done) when the input or the count does not admit it, or the array
// is the one a view decode leaves in place.
bool DecodeCounted(Conv& c, size_t structHost, const QdrEntryRec* e) {
    // The array must be the entry directly behind its count. The caller relies on the same layout
    // when it moves on by two entries after success.
    const QdrEntryRec* a = e + 1;
    if (c.netLen - c.np < 2 || IsView(a, c.view)) {
        return false;
    }
    // The count goes into a local first, so nothing has reached the host buffer if the step is
    // declined and the entries are then decoded one by one.
    uint16_t v;
    SwapCopy<uint16_t>(reinterpret_cast<uint8_t*>(&v), c.net + c.np, 1);
    // The signedness of the refer member decides what the two bytes mean: 0xFFFF is -1 when
    // signed, and the step is declined; when unsigned it is 65535, which has to pass the array's
    // capacity and the input left.
    const int64_t n = a->referSigned ? static_cast<int16_t>(v) : v;
    if (n < 0 || n > static_cast<int64_t>(a->count) ||
        static_cast<size_t>(n) > c.netLen - c.np - 2) {
        return false;
    }
    // v is already in host byte order, so it is copied as it is. With a count of 5, c.np moves by
    // 7: two bytes of count and five of data.
    memcpy(c.host + structHost + e->hostOff, &v, 2);
    memcpy(c.host + structHost + a->hostOff, c.net + c.np + 2, static_cast<size_t>(n));
    c.np += 2 + static_cast<size_t>(n);
    return true;
}

// The protocol's string form, a 4-byte length prefix; any failure goes to
// the general path, which reports it in the documented order.
int DecodeStr4(Conv& c, const QdrEntryRec* e, size_t hp) {
    if (c.netLen - c.np >= 4) {
        const size_t len = LoadBE(c.net + c.np, 4);
        // The tests depend on their order: the terminator is looked up last, once len is known to
        // be at least 1 and to lie within the input. The string "abc" arrives as length 4 and four
        // text bytes, so c.np moves by 8.
        if (len >= 1 && len <= c.netLen - c.np - 4 && len <= e->unit &&
            c.net[c.np + 4 + len - 1] == 0) {
            memcpy(c.host + hp, c.net + c.np + 4, len);
            c.np += 4 + len;
            return 0;
        }
    }
    return DecodeString(c, e, hp, 1);
}

// A byte array (count or refer); the view's array is checked like a copy and
// left where it is.
int DecodeBytes(Conv& c, size_t structHost, const QdrEntryRec* e) {
    uint32_t count = e->count;
    if (e->referWidth != 0) {
        // The count is read back from the host struct, so the count member must have been decoded
        // before this step.
        const int rc = ElementCount(c, structHost, e, &count);
        if (rc != 0) {
            return rc;
        }
    }
    if (count > c.netLen - c.np) {
        return NetShort(c, __LINE__, 1, count);
    }
    // The first match becomes the view; if the same member occurs again, for example in the next
    // element of a struct array, it is copied. An empty array still sets viewAt, which tells an
    // empty view from a member that was never reached. The host array keeps its old contents for
    // the viewed member.
    if (c.viewAt == nullptr && IsView(e, c.view)) {
        c.viewAt = c.net + c.np;
        c.viewLen = count;
    } else {
        memcpy(c.host + structHost + e->hostOff, c.net + c.np, count);
    }
    c.np += count;
    return 0;
}

// The walk follows that of Encode, with the same frames, levels and end step. What differs is that
// fused steps may take several entries at once, that prefixes are read on the way in and held in
// the frame, and that members newer than the cutoff are filled from defaults. Host fields written
// before an error stay written.
int Decode(Conv& c) {
    Frame stack[QDR_MAX_NESTING];
    if (1 + static_cast<int>(c.top->progDepth) > QDR_MAX_NESTING) {
        return TooDeep(c, __LINE__);
    }
    int sp = 1;
    stack[0] = Frame{nullptr, 0, 0, c.top, 0, 0, 0, 1, 1};
    const QdrEntryRec* cur = Program(c, c.top);
    size_t fhost = 0;
    size_t fnet = 0;
    const int cutoff = c.cutoff;
    for (;;) {
        const QdrEntryRec* e = cur;
        const size_t hp = fhost + e->hostOff;
        uint32_t count = 1;
        int rc = 0;
        unsigned next = 1;    // entries taken
        bool member = false;  // a struct or union member: a frame of its own
        unsigned step = e->fast;
        // An entry newer than the cutoff is sent to the general path, which fills in its default
        // without consuming input.
        if (step == QDR_FAST_VERSIONED) {
            step = e->version > cutoff ? static_cast<unsigned>(QDR_FAST_SLOW) : e->fastInner;
        }
        // A fused step whose input is short or whose count is out of range is
        // taken entry by entry, which reports where and why.
        switch (step) {
            case QDR_FAST_END: {
                if (sp == 1) {
                    return 0;
                }
                Frame& f = stack[sp - 1];
                Frame& p = stack[sp - 2];
                const QdrEntryRec* pe = p.cur;
                if (++f.elem < f.elemCount) {
                    fhost += pe->unit;
                    cur = Program(c, f.meta);
                    fnet = f.memberNet = c.np;
                    continue;
                }
                if (pe->siKind != QDR_SI_NONE) {
                    // The prefix value was kept in the frame since the member was entered. For the
                    // other kinds siLen is not used and the length is loaded relative to the
                    // parent's net base.
                    rc = SkipBySizeinfo(c, p.net, pe, f.memberNet, f.siLen);
                    if (rc != 0) {
                        return rc;
                    }
                }
                --sp;
                cur = p.cur + 1;
                fhost = p.host;
                fnet = p.net;
                continue;
            }
            case QDR_FAST_RUN1:
                if (DecodeRun<uint8_t>(c, hp, e->run)) {
                    next = e->run;
                    break;
                }
                [[fallthrough]];
            case QDR_FAST_1:
                rc = DecodeValue<uint8_t>(c, hp);
                break;
            case QDR_FAST_RUN2:
                if (DecodeRun<uint16_t>(c, hp, e->run)) {
                    next = e->run;
                    break;
                }
                // The single value is decoded here instead of by fall-through, because the next
                // label is the counted step, which would take the following entry for a byte
                // array.
                rc = DecodeValue<uint16_t>(c, hp);
                break;
            case QDR_FAST_COUNTED:
                if (DecodeCounted(c, fhost, e)) {
                    next = 2;
                    break;
                }
                [[fallthrough]];
            case QDR_FAST_2:
                rc = DecodeValue<uint16_t>(c, hp);
                break;
            case QDR_FAST_RUN4:
                if (DecodeRun<uint32_t>(c, hp, e->run)) {
                    next = e->run;
                    break;
                }
                [[fallthrough]];
            case QDR_FAST_4:
                rc = DecodeValue<uint32_t>(c, hp);
                break;
            case QDR_FAST_RUN8:
                if (DecodeRun<uint64_t>(c, hp, e->run)) {
                    next = e->run;
                    break;
                }
                [[fallthrough]];
            case QDR_FAST_8:
                rc = DecodeValue<uint64_t>(c, hp);
                break;
            case QDR_FAST_STR4:
                rc = DecodeStr4(c, e, hp);
                break;
            case QDR_FAST_BYTES:
                rc = DecodeBytes(c, fhost, e);
                break;
            case QDR_FAST_STRUCT:
            case QDR_FAST_UNION:
                member = true;
                break;
            default:  // the general path
                if (e->version > cutoff) {
                    rc = FillDefault(c, fhost, e);
                    break;
                }
                count = e->count;
                if (e->referWidth != 0) {
                    rc = ElementCount(c, fhost, e, &count);
                    if (rc != 0) {
                        return rc;
                    }
                }
                if (e->op == QDR_OP_STRUCT || e->op == QDR_OP_UNION) {
                    member = true;
                } else {
                    rc = DecodeEntry(c, fhost, e, count);
                }
                break;
        }
        if (rc != 0) {
            return rc;
        }
        if (!member) {
            cur += next;
            continue;
        }
        // Struct and union members: a new frame.
        Frame& f = stack[sp - 1];
        const QdrMetaRec* m = QdrAt<QdrMetaRec>(c.lib, e->typeMeta);
        int level = f.level + e->depth + 1;
        uint64_t prefix = 0;
        // The prefix is consumed before the selector is examined, matching the encoder, which
        // writes one for a union even when no alternative is selected.
        if (e->siKind == QDR_SI_PREFIX) {
            rc = ReadPrefix(c, e, &prefix);
            if (rc != 0) {
                return rc;
            }
        }
        if (e->op == QDR_OP_UNION) {
            if (c.hostChecked) {
                int64_t sel;
                rc = ReadSelector(c, fhost, e, &sel);  // checks the host range
                if (rc != 0) {
                    return rc;
                }
            }
            const QdrEntryRec* alt = Selected(c, fhost, e, m);
            if (alt == nullptr || alt->version > cutoff) {
                // Host area untouched; the sizeinfo still says how much to skip.
                if (e->siKind != QDR_SI_NONE) {
                    // An alternative this metadata does not know can be passed over by its length:
                    // a prefix of 24 moves c.np by 24, a prefix of 0 leaves it. Without a
                    // sizeinfo, decoding continues at the current byte.
                    rc = SkipBySizeinfo(c, fnet, e, c.np, prefix);
                    if (rc != 0) {
                        return rc;
                    }
                }
                ++cur;
                continue;
            }
            if (level > QDR_MAX_NESTING) {
                return TooDeep(c, __LINE__);
            }
            if (alt->op != QDR_OP_STRUCT) {  // a base-type alternative
                const size_t memberNet = c.np;
                rc = DecodeEntry(c, hp, alt, alt->count);
                // The length is applied even to a single value, so bytes a sender added after it
                // are skipped and a length shorter than the value is reported.
                if (rc == 0 && e->siKind != QDR_SI_NONE) {
                    rc = SkipBySizeinfo(c, fnet, e, memberNet, prefix);
                }
                if (rc != 0) {
                    return rc;
                }
                ++cur;
                continue;
            }
            m = QdrAt<QdrMetaRec>(c.lib, alt->typeMeta);
            level += 1;
            // As in Encode, the frame can be reused only if nothing has to happen after the
            // alternative: no further entry, no length to apply and no further element.
            if ((cur + 1)->fast == QDR_FAST_END && e->siKind == QDR_SI_NONE && f.elemCount == 1) {
                // The union ends its struct: run the alternative in this
                // frame instead of a new one (nothing of this frame is left
                // to do but its end).
                if (level + static_cast<int>(m->progDepth) > QDR_MAX_NESTING) {
                    return TooDeep(c, __LINE__);
                }
                f.level = level;
                f.meta = m;
                cur = Program(c, m);
                fhost = hp;
                fnet = c.np;
                continue;
            }
        } else if (count == 0) {
            ++cur;
            continue;
        }
        if (level + static_cast<int>(m->progDepth) > QDR_MAX_NESTING) {
            return TooDeep(c, __LINE__);
        }
        f.cur = cur;
        f.host = fhost;
        f.net = fnet;
        // The prefix is stored with the new frame because it is applied at the end step, after the
        // member's own fields have been read.
        stack[sp++] = Frame{nullptr, 0, 0, m, c.np, prefix, 0, count, level};
        cur = Program(c, m);
        fhost = hp;
        fnet = c.np;
    }
}

// iBuff is the capacity on entry and the number of bytes used on return, so failures set it to 0
// to report that nothing was converted. A union is refused as the top meta, since the selector
// that picks an alternative lies in an enclosing struct.
inline bool CheckArgs(LPQDRMETA a_pstMeta, LPQDRDATA a_pstNet, LPQDRDATA a_pstHost, int* rc) {
    const QdrMetaRec* meta = Meta(a_pstMeta);
    if (meta == nullptr || meta->isUnion || a_pstNet == nullptr || a_pstHost == nullptr) {
        SetDetail(__LINE__,
                  "; invalid parameters: a_pstMeta<%p>==NULL or "
                  "a_pstMeta->iType==QDR_TYPE_UNION or a_pstNext<%p>==NULL or "
                  "a_pstHost<%p>==NULL",
                  static_cast<const void*>(a_pstMeta), static_cast<void*>(a_pstNet),
                  static_cast<void*>(a_pstHost));
        // Either pointer may be the argument that was null, so each is tested before its size is
        // cleared.
        if (a_pstNet != nullptr) {
            a_pstNet->iBuff = 0;
        }
        if (a_pstHost != nullptr) {
            a_pstHost->iBuff = 0;
        }
        *rc = QDR_ERROR_INVALID_PARAM;
        return false;
    }
    if (a_pstNet->pszBuff == nullptr || a_pstNet->iBuff <= 0 || a_pstHost->pszBuff == nullptr ||
        a_pstHost->iBuff <= 0) {
        SetDetail(__LINE__,
                  "; invalid parameters: a_pstNet->pszBuff<%p>==NULL or a_pstNet->iBuff<%u><=0 "
                  "or a_pstHost->pszBuff<%p>==NULL or a_pstHost->iBuff<%u><=0",
                  static_cast<void*>(a_pstNet->pszBuff), static_cast<unsigned>(a_pstNet->iBuff),
                  static_cast<void*>(a_pstHost->pszBuff), static_cast<unsigned>(a_pstHost->iBuff));
        a_pstNet->iBuff = 0;
        a_pstHost->iBuff = 0;
        *rc = QDR_ERROR_INVALID_PARAM;
        return false;
    }
    return true;
}

}  // namespace

// ---- Lookups ---------------------------------------------------------------

LPQDRMETA qdr_get_meta_by_name(LPQDRMETALIB lib, const char* name) {
    // Cleared before the arguments are tested, so that the detail text of an earlier call does not
    // outlive this one.
    ClearDetail();
    if (lib == nullptr || name == nullptr) {
        return nullptr;
    }
    // The header is checked before any offset in it is followed. This failure also sets the last
    // error, whereas a null argument or an unknown name returns nullptr without touching it.
    if (!QdrHeaderOk(lib)) {
        const auto* h = reinterpret_cast<const QdrLibHeader*>(lib);
        SetDetail(__LINE__,
                  "; metalib header check failed: magic<0x%04x> build<%u> platform<%u>, "
                  "expect magic<0x%04x> build<%u> platform<%u>",
                  h->magic, h->build, h->platform, QDR_MAGIC, QDR_BUILD, QDR_PLATFORM);
        SetLastError(static_cast<DWORD>(QDR_ERROR_CODE(QDR_ERROR_BUILD_VERSION_CONFLICT)));
        return nullptr;
    }
    const auto* h = reinterpret_cast<const QdrLibHeader*>(lib);
    const auto* index = QdrAt<uint32_t>(lib, h->metaIndexOff);
    // The search needs the index to list the metas in strcmp order of their names. The metas
    // themselves may lie in any order, since the index holds their offsets.
    uint32_t lo = 0, hi = h->metaCount;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const QdrMetaRec* m = QdrAt<QdrMetaRec>(lib, index[mid]);
        int cmp = strcmp(name, QdrStr(lib, m->nameOff));
        if (cmp == 0) {
            return reinterpret_cast<LPQDRMETA>(m);
        }
        if (cmp < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return nullptr;
}

int qdr_get_meta_current_version(LPQDRMETA meta) {
    return meta == nullptr ? -1 : Meta(meta)->curVersion;
}

int qdr_get_meta_base_version(LPQDRMETA meta) {
    return meta == nullptr ? -1 : Meta(meta)->baseVersion;
}

const char* qdr_get_meta_name(LPQDRMETA meta) {
    // A null meta gives an empty string, so the result can be printed directly.
    // qdr_get_metalib_name differs: it returns nullptr when the header check fails.
    if (meta == nullptr) {
        return "";
    }
    return QdrStr(QdrLibOf(Meta(meta)), Meta(meta)->nameOff);
}

size_t qdr_get_meta_size(LPQDRMETA meta) {
    return meta == nullptr ? 0 : Meta(meta)->hostSize;
}

bool qdr_meta_is_union(LPQDRMETA meta) {
    return meta != nullptr && Meta(meta)->isUnion != 0;
}

const char* qdr_get_metalib_name(LPQDRMETALIB lib) {
    if (!QdrHeaderOk(lib)) {
        return nullptr;
    }
    return QdrStr(lib, reinterpret_cast<const QdrLibHeader*>(lib)->nameOff);
}

int qdr_get_metalib_version(LPQDRMETALIB lib) {
    return QdrHeaderOk(lib) ? reinterpret_cast<const QdrLibHeader*>(lib)->version : -1;
}

int qdr_get_meta_count(LPQDRMETALIB lib) {
    return QdrHeaderOk(lib)
               ? static_cast<int>(reinterpret_cast<const QdrLibHeader*>(lib)->metaCount)
               : -1;
}

int qdr_get_macro_count(LPQDRMETALIB lib) {
    return QdrHeaderOk(lib)
               ? static_cast<int>(reinterpret_cast<const QdrLibHeader*>(lib)->macroCount)
               : -1;
}

int qdr_get_macrosgroup_count(LPQDRMETALIB lib) {
    return QdrHeaderOk(lib)
               ? static_cast<int>(reinterpret_cast<const QdrLibHeader*>(lib)->groupCount)
               : -1;
}

// Returns 0 when the macro is found and -1 otherwise, in which case value and desc are left as
// they were. Both output pointers are optional. Names are compared through an index that must be
// in strcmp order, while the macro records keep an order of their own.
int qdr_get_macro_value(LPQDRMETALIB lib, const char* name, int* value, const char** desc) {
    if (!QdrHeaderOk(lib) || name == nullptr) {
        return -1;
    }
    const auto* h = reinterpret_cast<const QdrLibHeader*>(lib);
    const auto* index = QdrAt<uint32_t>(lib, h->macroIndexOff);
    const auto* macros = QdrAt<QdrMacroRec>(lib, h->macrosOff);
    uint32_t lo = 0, hi = h->macroCount;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const QdrMacroRec& m = macros[index[mid]];
        int cmp = strcmp(name, QdrStr(lib, m.nameOff));
        if (cmp == 0) {
            if (value != nullptr) {
                *value = m.value;
            }
            if (desc != nullptr) {
                *desc = QdrStr(lib, m.descOff);
            }
            return 0;
        }
        if (cmp < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return -1;
}

// The result is the full number of members, even when fewer names were stored: a group of 10 with
// maxNames 4 fills four and returns 10. Passing null for names asks for the count alone. An
// unknown group gives -1, which differs from the 0 of an empty group.
int qdr_get_macrosgroup(LPQDRMETALIB lib, const char* group, const char** names, int maxNames) {
    if (!QdrHeaderOk(lib) || group == nullptr) {
        return -1;
    }
    const auto* h = reinterpret_cast<const QdrLibHeader*>(lib);
    const auto* groups = QdrAt<QdrGroupRec>(lib, h->groupsOff);
    const auto* members = QdrAt<uint32_t>(lib, h->groupMembersOff);
    const auto* macros = QdrAt<QdrMacroRec>(lib, h->macrosOff);
    for (uint32_t i = 0; i < h->groupCount; ++i) {
        if (strcmp(group, QdrStr(lib, groups[i].nameOff)) != 0) {
            continue;
        }
        for (uint32_t k = 0;
             names != nullptr && k < groups[i].memberCount && static_cast<int>(k) < maxNames; ++k) {
            // Two steps lead to the name: the group owns a stretch of the member table starting at
            // firstMember, and each element there is an index into the macro records.
            names[k] = QdrStr(lib, macros[members[groups[i].firstMember + k]].nameOff);
        }
        return static_cast<int>(groups[i].memberCount);
    }
    return -1;
}

// ---- Conversions -------------------------------------------------------------

int qdr_hton(LPQDRMETA a_pstMeta, LPQDRDATA a_pstNet, LPQDRDATA a_pstHost, int a_iVersion) {
    ClearDetail();
    int rc;
    if (!CheckArgs(a_pstMeta, a_pstNet, a_pstHost, &rc)) {
        return rc;
    }
    const QdrMetaRec* meta = Meta(a_pstMeta);
    const uint8_t* lib = QdrLibOf(meta);
    // The cutoff is fixed before any output is written, and both lower bounds below are tested
    // against this value, not against the raw argument.
    int version = CutoffVersion(meta, a_iVersion);
    if (version < meta->baseVersion) {
        SetDetail(__LINE__,
                  "; invalid parameter: expect a_iVersion<%d> NOT less than base_version<%d> of "
                  "meta<%s>",
                  version, meta->baseVersion, QdrStr(lib, meta->nameOff));
        a_pstNet->iBuff = 0;
        a_pstHost->iBuff = 0;
        return QDR_ERROR_INVALID_CUTOFF_VERSION;
    }
    if (version < meta->viMinVer) {
        SetDetail(__LINE__,
                  "; invalid parameter: expect a_iVersion<%d> NOT less than min_ver<%d> of "
                  "meta<%s>'s versionindicator",
                  version, meta->viMinVer, QdrStr(lib, meta->nameOff));
        a_pstNet->iBuff = 0;
        a_pstHost->iBuff = 0;
        return QDR_ERROR_INVALID_CUTOFF_VERSION;
    }
    // The initialisers follow the order of the fields in Conv, so a field added there has to be
    // added here and in DecodeTop as well. The view members keep their defaults, which name no
    // array.
    Conv c{lib,
           meta,
           reinterpret_cast<uint8_t*>(a_pstHost->pszBuff),
           static_cast<size_t>(a_pstHost->iBuff),
           0,
           reinterpret_cast<uint8_t*>(a_pstNet->pszBuff),
           static_cast<size_t>(a_pstNet->iBuff),
           0,
           version,
           static_cast<size_t>(a_pstHost->iBuff) < meta->hostSize};
    // The version is stored in the caller's host struct before encoding, so that the indicator
    // member goes out like any other field and carries the cutoff actually used. The host buffer
    // is therefore modified, and a short one has to be checked for this field first.
    if (meta->viWidth != 0) {
        if (!HostFits(c, meta->viHostOff, meta->viWidth)) {
            SetDetail(__LINE__,
                      "; host-buffer NOT enough: meta<%s>, a_pszHostBase<%p>, a_pszHostEnd<%p>, "
                      "version-indicator offset<%u> and size<%u>",
                      QdrStr(lib, meta->nameOff), static_cast<void*>(c.host),
                      static_cast<void*>(c.host + c.hostLen), meta->viHostOff, meta->viWidth);
            a_pstNet->iBuff = 0;
            a_pstHost->iBuff = 0;
            return QDR_ERROR_NO_HOSTBUFF_SPACE;
        }
        StoreHost(c.host + meta->viHostOff, meta->viWidth, static_cast<uint64_t>(version));
    }
    rc = Encode(c);
    // The sizes are set on failure too: iBuff then tells how far the conversion got. With a
    // full-length host buffer the host size is reported as that of the whole meta, without regard
    // to the fields visited.
    a_pstNet->iBuff = static_cast<int>(c.np);
    a_pstHost->iBuff = static_cast<int>(c.hostChecked ? c.hostHigh : meta->hostSize);
    return rc;
}

namespace {

int DecodeTop(LPQDRMETA a_pstMeta, LPQDRDATA a_pstHost, LPQDRDATA a_pstNet, int a_iVersion,
              ViewTarget target, LPQDRDATA a_pstView) {
    ClearDetail();
    int rc;
    if (!CheckArgs(a_pstMeta, a_pstNet, a_pstHost, &rc)) {
        return rc;
    }
    const QdrMetaRec* meta = Meta(a_pstMeta);
    const uint8_t* lib = QdrLibOf(meta);
    int version = CutoffVersion(meta, a_iVersion);
    if (version < meta->baseVersion) {
        SetDetail(__LINE__,
                  "; invalid parameter: expect a_iVersion<%d> in [base_ver<%d>, cur_ver<%d>] of "
                  "meta<%s>",
                  version, meta->baseVersion, meta->curVersion, QdrStr(lib, meta->nameOff));
        a_pstNet->iBuff = 0;
        a_pstHost->iBuff = 0;
        return QDR_ERROR_INVALID_CUTOFF_VERSION;
    }
    uint8_t* const host = reinterpret_cast<uint8_t*>(a_pstHost->pszBuff);
    const uint8_t* const net = reinterpret_cast<const uint8_t*>(a_pstNet->pszBuff);
    const size_t netLen = static_cast<size_t>(a_pstNet->iBuff);
    const bool hostChecked = static_cast<size_t>(a_pstHost->iBuff) < meta->hostSize;
    // The indicator is read ahead of the loop, at its known net offset, because the cutoff must be
    // settled before the first entry is decoded. Input too short to contain it keeps the version
    // derived from the argument.
    if (meta->viWidth != 0 && meta->viNetOff <= netLen &&
        meta->viWidth <= netLen - meta->viNetOff) {
        int64_t indicator =
            SignExtend(LoadBE(net + meta->viNetOff, meta->viWidth), meta->viWidth, meta->viSigned);
        // An indicator of 0 names no version, and the caller's choice stands.
        if (indicator != 0) {
            if (indicator < meta->baseVersion || indicator > meta->curVersion ||
                indicator < meta->viMinVer) {
                SetDetail(__LINE__,
                          "; invalid versionindicator value: expect indicator<%d> in "
                          "[base_ver<%d>, cur_ver<%d>] and indicator<%d> NOT less than "
                          "min_ver<%d> of meta<%s>'s versionindicator, a_iVersion<%d>",
                          static_cast<int>(indicator), meta->baseVersion, meta->curVersion,
                          static_cast<int>(indicator), meta->viMinVer, QdrStr(lib, meta->nameOff),
                          a_iVersion);
                a_pstNet->iBuff = 0;
                a_pstHost->iBuff = 0;
                return QDR_ERROR_INVALID_VERSION_INDICATOR;
            }
            // The data's own version overrides the argument. If the caller asks for 5 and the
            // indicator says 3, with 3 in the accepted range, entries of version 4 and 5 are
            // filled from their defaults instead of being read from the input.
            version = static_cast<int>(indicator);
        }
    }
    // The const is cast away because Conv is shared with the encoder; the decoding functions only
    // read through net.
    Conv c{lib,     meta,
           host,    static_cast<size_t>(a_pstHost->iBuff),
           0,       const_cast<uint8_t*>(net),
           netLen,  0,
           version, hostChecked,
           target};
    rc = Decode(c);
    a_pstNet->iBuff = static_cast<int>(c.np);
    a_pstHost->iBuff = static_cast<int>(c.hostChecked ? c.hostHigh : meta->hostSize);
    // The view is handed out only after the whole conversion has succeeded. It points into the
    // caller's net buffer, so it is valid only as long as that buffer is kept and left unchanged.
    if (a_pstView != nullptr && rc == 0 && c.viewAt != nullptr) {
        a_pstView->pszBuff = reinterpret_cast<char*>(const_cast<uint8_t*>(c.viewAt));
        a_pstView->iBuff = static_cast<int>(c.viewLen);
    }
    return rc;
}

}  // namespace

int qdr_ntoh(LPQDRMETA a_pstMeta, LPQDRDATA a_pstHost, LPQDRDATA a_pstNet, int a_iVersion) {
    return DecodeTop(a_pstMeta, a_pstHost, a_pstNet, a_iVersion, ViewTarget{}, nullptr);
}

int qdr_ntoh_view(LPQDRMETA a_pstMeta, LPQDRDATA a_pstHost, LPQDRDATA a_pstNet, int a_iVersion,
                  LPQDRMETA a_pstOwner, int a_iEntry, LPQDRDATA a_pstView) {
    // Cleared before anything can fail, so on every error, and when the member was not met, the
    // caller finds a null pointer and length 0.
    if (a_pstView != nullptr) {
        a_pstView->pszBuff = nullptr;
        a_pstView->iBuff = 0;
    }
    ViewTarget target;
    // A null owner or an index outside its entries leaves the target at owner 0, which matches
    // nothing, and the call then decodes like qdr_ntoh. The sign is tested before the cast, since
    // -1 would turn into a large unsigned number.
    if (a_pstOwner != nullptr && a_iEntry >= 0 &&
        static_cast<uint32_t>(a_iEntry) < Meta(a_pstOwner)->entryCount) {
        target.owner = Meta(a_pstOwner)->selfOff;
        target.index = static_cast<uint32_t>(a_iEntry);
    }
    return DecodeTop(a_pstMeta, a_pstHost, a_pstNet, a_iVersion, target, a_pstView);
}

// The result is the position in the meta's described entries, the numbering that qdr_ntoh_view
// expects for a_iEntry. The -1 for an unknown name can be passed on to it and selects no view.
// Names are compared in order, so the first match counts.
int qdr_get_entry_index(LPQDRMETA meta, const char* name) {
    if (meta == nullptr || name == nullptr) {
        return -1;
    }
    const QdrMetaRec* m = Meta(meta);
    const uint8_t* lib = QdrLibOf(m);
    const QdrEntryRec* entries = QdrAt<QdrEntryRec>(lib, m->firstEntry);
    for (uint32_t i = 0; i < m->entryCount; ++i) {
        if (strcmp(QdrStr(lib, entries[i].nameOff), name) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
