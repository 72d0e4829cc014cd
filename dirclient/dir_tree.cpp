#include "dirclient/dir_tree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dirclient/dir_log_text.h"
#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/socket.h"  // inet_addr
#include "platform/utf.h"
#include "platform/wstring.h"
#include "runtime/helpers/helpers_detail.h"

namespace Qorva {

// Tags and names are compared and widened a machine word at a time, in
// memory order.
static_assert(std::endian::native == std::endian::little, "text words are little-endian");

namespace {

// Area sizes of the tagged values, terminator included.
constexpr size_t kVersionTagArea = 32;
constexpr size_t kTipsTagArea = 256;
constexpr size_t kCopyTagArea = 130;
constexpr size_t kIconTagArea = 32;
constexpr size_t kGrayTagArea = 32;
constexpr size_t kGValueTagArea = 128;

constexpr size_t kStaticBufMax = MAX_STA_APPATTR_LEN;  // static application data
constexpr size_t kDynamicBufMax = MAX_APPATTR_LEN;     // dynamic application data

constexpr uint32_t kAttrTipsServer = 0x40;     // logical server that shows a tip
constexpr uint32_t kAttrForceFine = 0x200000;  // logical server always shown as fine
constexpr uint32_t kTipsServerStatusCode = 6;
constexpr uint32_t kFineStatusCode = 2;

// Texts are read 16 bytes at a time; the node's text arrays are whole
// multiples of it.
constexpr size_t kTextChunk = 16;

// The length of the text in a node's array, as strnlen(text, limit); each
// chunk read is also written to out, which needs room for the length found
// rounded up to a chunk (at most limit rounded up). Inline instead of the
// library's strnlen and memmove: the two calls cost more than the short
// texts of a node (a version of a few bytes, an address of a few dozen).
template <size_t ArraySize>
[[gnu::always_inline]] inline size_t CopyText(const char (&text)[ArraySize], size_t limit,
                                              char* out) noexcept {
    static_assert(ArraySize % kTextChunk == 0, "texts are read in whole chunks");
    limit = std::min(limit, ArraySize);  // never read past the array
    for (size_t at = 0; at < limit; at += kTextChunk) {
#if defined(__SSE2__)
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), chunk);
        const unsigned nul =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_setzero_si128())));
        if (nul)
            return std::min(at + static_cast<size_t>(std::countr_zero(nul)), limit);
#else
        memcpy(out + at, text + at, kTextChunk);
        for (size_t i = at; i < at + kTextChunk; ++i) {
            if (text[i] == 0)
                return std::min(i, limit);
        }
#endif
    }
    return limit;
}

// The most one node's texts take in the text store: each at the longest
// its area in the block holds.
constexpr size_t kRecordTextsMax =
    sizeof(DirNodeBlock::connectUrl) - 1 + sizeof(DirNodeBlock::name) - sizeof(char16_t) +
    sizeof(DirNodeBlock::tipsText) - 1 + sizeof(DirNodeBlock::version) - 1 +
    sizeof(DirNodeBlock::gValue) - 1 + sizeof(DirNodeBlock::iconText) - sizeof(char16_t) +
    kTextChunk;  // the last chunk of a text copied by CopyText runs past its end

void AppendBytes(std::vector<uint8_t>* out, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// The static application data (a text of the given length) up to and
// including its NUL, at most 256 bytes, as the whole of out.
// It comes first: out is empty, so it is assigned, which costs a third of
// an insert at the end.
inline void SetStaticBuf(std::vector<uint8_t>* out, const AppStaticAttr& attr, size_t length) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(attr.Buf);
    out->assign(bytes, bytes + std::min(length + 1, kStaticBufMax));
}

void AppendDynamicBuf(std::vector<uint8_t>* out, const AppDynamicAttr& attr) {
    size_t length = std::min<size_t>(attr.BufLen, kDynamicBufMax);
    AppendBytes(out, attr.Buf, length);
}

// A tag's value as ScanDirTags finds it: where it lies in the text and
// its length (not terminated); value null: absent.
struct TagValue {
    const char* value;
    size_t length;
};

// Copies a found value as ReadDirTag does; false (out untouched) when it
// is absent.
bool CopyTagValue(const char* value, size_t length, char* out, size_t areaSize) {
    if (!value || !out || areaSize == 0)
        return false;
    const size_t copied = std::min(length, areaSize - 1);
    memcpy(out, value, copied);
    out[copied] = 0;
    return true;
}

// The "-gray:" flag of static application data: 1 only for the value "1"
// (spaces around it allowed), 0 otherwise and without the tag.
inline uint8_t ReadGrayFlag(const TagValue& tag) {
    // Read in place as far as its area would hold it; trimmed by hand, as
    // the string searches call the library twice for a value of a byte or two.
    if (!tag.value)
        return 0;
    const char* first = tag.value;
    const char* last = first + std::min(tag.length, kGrayTagArea - 1);
    while (first < last && *first == ' ') ++first;
    while (last > first && last[-1] == ' ') --last;
    return last - first == 1 && *first == '1' ? 1 : 0;
}

}  // namespace

namespace {

// The ";" that ends a tag's value, or null. Values are mostly a few bytes:
// the first eight are looked at in one step (or the last few one by one)
// before the library's search is called.
inline const char* FindValueEnd(const char* value, const char* end) {
    const size_t left = static_cast<size_t>(end - value);
    if (left < sizeof(uint64_t)) {
        for (size_t i = 0; i < left; ++i) {
            if (value[i] == ';')
                return value + i;
        }
        return nullptr;
    }
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    uint64_t word;
    memcpy(&word, value, sizeof(word));
    // A byte of x is 0 where the text has ";"; the lowest flagged byte of
    // hit is the first such (flags above a zero byte may be false).
    const uint64_t x = word ^ (kOnes * ';');
    const uint64_t hit = (x - kOnes) & ~x & (kOnes << 7);
    if (hit)
        return value + std::countr_zero(hit) / 8;
    return static_cast<const char*>(memchr(value + sizeof(word), ';', left - sizeof(word)));
}

// FindDirTags on a text of known length: the tags named in names[] are
// looked for, found[k] tells where names[k]'s value lies (found may be
// names itself). Inlined where the names are a constant table, so that
// their count, words and masks are constants there.
template <class Found>
[[gnu::always_inline]] inline void ScanDirTags(const char* text, size_t length, const DirTag* names,
                                               Found* found, size_t count) {
    // Each value ends at the first ";" after its tag or, as if one were
    // appended, at the end of the text. One pass over the text for all tags,
    // hopping between occurrences of their common first character ("-") and
    // comparing a tag of up to 8 bytes in one step: this runs for every node
    // of every answer.
    const char* const end = text + length;
    size_t pending = 0;
    char hop = 0;  // the first character all tags share, 0 when they differ
#pragma GCC unroll 8
    for (size_t k = 0; k < count; ++k) {
        found[k].value = nullptr;
        found[k].length = 0;
        if (names[k].nameLength == 0)
            continue;
        const char first = names[k].name[0];
        hop = pending == 0 || hop == first ? first : 0;
        ++pending;
    }
    for (const char* at = text; at < end && pending > 0; ++at) {
        // Texts mostly start with a tag: the library's search only when
        // the hop character is not right here.
        if (hop && *at != hop) {
            at = static_cast<const char*>(memchr(at, hop, static_cast<size_t>(end - at)));
            if (!at)
                break;
        }
        const size_t left = static_cast<size_t>(end - at);
        uint64_t word = 0;
        const bool wordFits = left >= sizeof(word);  // never read past the text
        if (wordFits)
            memcpy(&word, at, sizeof(word));
#pragma GCC unroll 8
        for (size_t k = 0; k < count; ++k) {
            const DirTag& tag = names[k];
            const size_t nameLength = tag.nameLength;
            if (found[k].value || nameLength == 0 || nameLength > left)
                continue;
            if (wordFits && nameLength <= sizeof(word)) {
                if (((word ^ tag.nameWord) & tag.nameMask) != 0)
                    continue;
            } else {
                size_t matched = 0;
                while (matched < nameLength && at[matched] == tag.name[matched]) ++matched;
                if (matched < nameLength)
                    continue;
            }
            const char* value = at + nameLength;
            const char* stop = FindValueEnd(value, end);
            found[k].value = value;
            found[k].length = static_cast<size_t>((stop ? stop : end) - value);
            --pending;
        }
    }
    // A tag that ends in ";" may still match the appended one. The count
    // alone bounds the loop, so that it is unrolled over a constant table
    // and vanishes when no tag ends in ";".
#pragma GCC unroll 8
    for (size_t k = 0; k < count; ++k) {
        const DirTag& tag = names[k];
        if (found[k].value || tag.nameLength == 0 || !tag.endsInSemicolon)
            continue;
        const size_t stem = tag.nameLength - 1;
        if (length >= stem && memcmp(end - stem, tag.name, stem) == 0)
            found[k].value = end;
    }
}

}  // namespace

void FindDirTags(const char* text, size_t textMax, DirTag* tags, size_t count) {
    ScanDirTags(text, text ? strnlen(text, textMax) : 0, tags, tags, count);
}

bool CopyDirTag(const DirTag& tag, char* out, size_t areaSize) {
    return CopyTagValue(tag.value, tag.length, out, areaSize);
}

bool ReadDirTag(const char* text, size_t textMax, const char* tag, char* out, size_t areaSize) {
    if (!text || !tag || !tag[0] || !out || areaSize == 0)
        return false;
    DirTag found{tag};
    FindDirTags(text, textMax, &found, 1);
    return CopyDirTag(found, out, areaSize);
}

// Inlined: the common case (an ASCII name) takes a few steps, and the
// call cost as much.
[[gnu::always_inline]] inline size_t CDirTree::ConvertName(const char* src, size_t srcMax,
                                                           char16_t* out, size_t outChars) const {
#if defined(__SSE2__)
    if (m_nIsUtf8) {
        // Names are mostly ASCII: 16 bytes at a time, the terminator and any
        // byte that is not ASCII are found in the same step that widens
        // them, instead of a strnlen call and then eight bytes at a time.
        // Anything else (a name not ASCII, or without a terminator in
        // whole steps that fit) takes ConvertAnyName from the start.
        const __m128i zero = _mm_setzero_si128();
        for (size_t at = 0; at + kTextChunk <= srcMax && at + kTextChunk <= outChars;
             at += kTextChunk) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
            const unsigned nul =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, zero)));
            const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
            const unsigned beforeNul = nul ? (nul & (0u - nul)) - 1 : 0xFFFFu;
            if (high & beforeNul)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(chunk, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 8),
                             _mm_unpackhi_epi8(chunk, zero));
            if (nul) {
                const size_t length = at + static_cast<size_t>(std::countr_zero(nul));
                out[length] = 0;  // within the step, so before outChars
                return length;
            }
        }
    }
#endif
    return ConvertAnyName(src, srcMax, out, outChars);
}

size_t CDirTree::ConvertAnyName(const char* src, size_t srcMax, char16_t* out,
                                size_t outChars) const {
    out[0] = 0;
    size_t length = strnlen(src, srcMax);
    if (length == 0 || outChars < 2)
        return 0;
    // A text that does not convert or does not fit leaves the area empty.
    if (m_nIsUtf8) {
        // UTF-8 goes straight into the area: this runs for every node of
        // every answer, and the general route builds two strings per name.
        const std::string_view text(src, length);
        size_t used = 0;
        size_t i = 0;
        // Names are mostly ASCII: eight bytes at a time while they are.
        constexpr uint64_t kHighBits = 0x8080808080808080ULL;
        // Widened in one vector step (an unpack with zeros on x86).
        const auto widen = [out](uint64_t word, size_t at) {
            typedef uint8_t Bytes8 __attribute__((vector_size(8)));
            typedef uint16_t Units8 __attribute__((vector_size(16)));
            Bytes8 bytes;
            memcpy(&bytes, &word, sizeof(bytes));
            const Units8 units = __builtin_convertvector(bytes, Units8);
            memcpy(out + at, &units, sizeof(units));
        };
        uint64_t word;
        for (; i + sizeof(word) <= length; i += sizeof(word)) {
            memcpy(&word, src + i, sizeof(word));
            if (word & kHighBits)
                break;
            if (used + sizeof(word) >= outChars) {  // no room for the terminator
                out[0] = 0;
                return 0;
            }
            widen(word, used);
            used += sizeof(word);
        }
        // Fewer than eight bytes left of a longer name: its last eight bytes
        // in one step when they are ASCII (the ones already widened give the
        // same units again). Until here used equals i.
        if (i < length && length - i < sizeof(word) && length >= sizeof(word)) {
            memcpy(&word, src + length - sizeof(word), sizeof(word));
            if (!(word & kHighBits)) {
                if (length >= outChars) {  // no room for the terminator
                    out[0] = 0;
                    return 0;
                }
                widen(word, length - sizeof(word));
                used = i = length;
            }
        }
        for (size_t len; i < length; i += len) {
            if (static_cast<unsigned char>(src[i]) < 0x80) {
                len = 1;
                if (used + 1 >= outChars) {
                    out[0] = 0;
                    return 0;
                }
                out[used++] = static_cast<char16_t>(src[i]);
                continue;
            }
            const int32_t cp = QvDecodeUtf8(text, i, &len);
            if (cp < 0) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                out[0] = 0;
                return 0;
            }
            char16_t units[2];
            const size_t count = QvEncodeUtf16(static_cast<uint32_t>(cp), units);
            if (used + count >= outChars) {  // no room for the terminator
                out[0] = 0;
                return 0;
            }
            for (size_t unit = 0; unit < count; ++unit) out[used++] = units[unit];
        }
        out[used] = 0;
        return used;
    }
    std::u16string converted;
    if (helpers::NarrowToWide(m_nIsUtf8 ? CP_UTF8 : CP_ACP, std::string_view(src, length),
                              &converted)) {
        QvCopyTextW(out, static_cast<int>(outChars), converted.c_str());
    }
    size_t used = 0;
    while (used < outChars && out[used]) ++used;
    return used;
}

std::u16string CDirTree::ForLog(const std::string& text) const {
    return DirNarrowForLog(text, m_nIsUtf8 ? CP_UTF8 : CP_ACP);
}

// Inlined: it runs for every node of every answer.
[[gnu::always_inline]] inline void CDirTree::LinkToParent(DirNodeRecord* parent, uint32_t nodeId,
                                                          bool mayBeListed) noexcept {
    std::vector<uint32_t>& children = parent->children;
    // The search made storing a tree quadratic in the children of a node.
    if (mayBeListed && std::find(children.begin(), children.end(), nodeId) != children.end())
        return;
    children.push_back(nodeId);  // within the capacity NewRecord made
    parent->info.childCount = static_cast<uint32_t>(children.size());
}

[[gnu::always_inline]] inline uint32_t CDirTree::ComputeDepth(uint32_t nodeId, uint32_t parentId,
                                                              const DirNodeRecord* parent,
                                                              DirNodeRecord::DepthEnd* end) const {
    using End = DirNodeRecord::DepthEnd;
    // A parent whose own walk still ends where it ended gives the answer:
    // the chain above it is settled, and this node is not on it (it is not
    // stored, or its earlier entry was already among the parent's ancestors).
    if (nodeId != 0) {
        if (!parent) {
            *end = End{End::kAtAbsent, parentId};
            return 1;
        }
        const End& above = parent->depthEnd;
        if (above.kind == End::kAtRoot ||
            (above.kind == End::kAtAbsent && !FindNode(above.absentId))) {
            *end = above;
            return parent->info.depth + 1;
        }
    }
    return WalkDepth(nodeId, parentId, end);
}

uint32_t CDirTree::WalkDepth(uint32_t nodeId, uint32_t parentId,
                             DirNodeRecord::DepthEnd* end) const {
    using End = DirNodeRecord::DepthEnd;
    uint32_t depth = 1;
    uint32_t child = nodeId;
    uint32_t up = parentId;
    // Parent links of stored nodes are settled at insertion and may form a
    // cycle (a node stored before its parent names it as its own parent);
    // each stored node is counted once. Real trees are shallow: the first
    // ancestors are remembered in place, deeper ones in a set.
    constexpr size_t kInPlace = 16;
    uint32_t seen[kInPlace];
    size_t seenCount = 0;
    std::optional<std::unordered_set<uint32_t>> deeper;  // made only for deep chains
    *end = End{End::kAtRoot, 0};
    while (child != 0) {
        const DirNodeRecord* parent = FindNode(up);
        if (!parent) {
            *end = End{End::kAtAbsent, up};
            break;
        }
        if (std::find(seen, seen + seenCount, up) != seen + seenCount) {
            *end = End{};
            break;
        }
        if (seenCount < kInPlace) {
            seen[seenCount++] = up;
        } else if (!(deeper ? *deeper : deeper.emplace()).insert(up).second) {
            *end = End{};
            break;
        }
        ++depth;
        child = up;
        up = parent->parentId;
    }
    return depth;
}

// Inlined, as ApplyDynamic: they run for every node of every answer.
[[gnu::always_inline]] inline uint32_t CDirTree::StatusCode(NodeKind kind, uint32_t nodeId,
                                                            int8_t status, uint32_t cltAttr,
                                                            uint32_t isLogicalServer) {
    uint32_t code = static_cast<uint32_t>(static_cast<int32_t>(status) + 1);
    if (isLogicalServer == 1) {
        if ((cltAttr & kAttrTipsServer) && m_nTipsServerSwitch != 0) {
            code = kTipsServerStatusCode;
            if (kind == NodeKind::Leaf) {
                LogInfo(u"[Dir][CDirInfo::ParseLeafDynamic] serviceid:%d 提示语服务器, Status:%d",
                        static_cast<int>(nodeId), static_cast<int>(code));
            }
        } else if (cltAttr & kAttrForceFine) {
            code = kFineStatusCode;
        }
    }
    return (code << 9) & kStatusCodeMask;
}

[[gnu::always_inline]] inline void CDirTree::ApplyDynamic(NodeKind kind, char status,
                                                          const AppDynamicAttr& appAttr,
                                                          DirNodeRecord* record) {
    DirNodeFields& info = record->info;
    info.status = static_cast<int8_t>(status);
    info.cltAttr |= StatusCode(kind, info.nodeId, info.status, info.cltAttr, info.isLogicalServer);
    if (m_nDynamicReport > 0)
        AppendDynamicBuf(&record->appData, appAttr);
}

bool CDirTree::ReadCopySource(NodeKind kind, uint32_t nodeId, const char* tagValue,
                              size_t tagLength, uint32_t* source) {
    char value[kCopyTagArea];
    if (!CopyTagValue(tagValue, tagLength, value, sizeof(value)))
        return false;
    const char16_t* prefix = kind == NodeKind::Category ? u"[CDirInfo::ParseCategoryStatic]"
                                                        : u"[CDirInfo::ParseLeafStatic]";
    std::u16string valueText = ForLog(value);
    LogInfo(u"%s节点(%d)需要从节点(%s)复制状态", prefix, static_cast<int>(nodeId),
            valueText.c_str());
    // The source is the parser's raw result, compared as a plain number with
    // node IDs: the directory data written for the deployed clients names
    // its sources that way (on this little-endian host "1.2.3.4" is node
    // 0x04030201).
    const auto parsed = inet_addr(value);
    if (parsed == 0 || parsed == INADDR_NONE) {
        LogError(u"%s节点(%s)转换出错", prefix, valueText.c_str());
        return false;
    }
    *source = static_cast<uint32_t>(parsed);
    LogInfo(u"%s节点(%s)转换成功<%d, %d>", prefix, valueText.c_str(), static_cast<int>(nodeId),
            static_cast<int>(*source));
    return true;
}

void CDirTree::NoteCopySource(uint32_t nodeId, bool stored, bool hasCopySource, uint32_t source) {
    // The first entry of an ID stays; a later one changes nothing, not even
    // where the first one takes its status from.
    if (stored && hasCopySource)
        m_mapCopyStatus[nodeId] = source;
}

inline void CDirTree::ReserveRecord() {
    const size_t position = m_order.size();
    if (position == m_records.size() || position == m_order.capacity()) [[unlikely]]
        GrowRecords();
    m_index.Reserve(position + 1);
}

inline void CDirTree::ReserveTexts() {
    if (m_textsCapacity - m_textsUsed < kRecordTextsMax) [[unlikely]]
        GrowTexts();
}

void CDirTree::GrowTexts() {
    // Offsets into the store are 32-bit.
    if (m_textsUsed > UINT32_MAX - kRecordTextsMax)
        throw std::length_error("directory texts");
    const size_t capacity = std::max(m_textsUsed + kRecordTextsMax,
                                     std::max<size_t>(16 * kRecordTextsMax, 2 * m_textsCapacity));
    std::unique_ptr<char[]> texts(new char[capacity]);
    if (m_textsUsed)
        memcpy(texts.get(), m_texts.get(), m_textsUsed);
    m_texts = std::move(texts);
    m_textsCapacity = capacity;
}

// Inlined: it runs for five texts of every leaf.
[[gnu::always_inline]] inline DirNodeRecord::Text CDirTree::AppendText(const void* data,
                                                                       size_t units,
                                                                       size_t unitSize) noexcept {
    const size_t bytes = units * unitSize;
    // ReserveTexts made room for every text of one node; nothing is written past it.
    if (bytes == 0 || bytes > m_textsCapacity - m_textsUsed)
        return {};
    const DirNodeRecord::Text text{static_cast<uint32_t>(m_textsUsed),
                                   static_cast<uint16_t>(units)};
    // memmove for the reason given in FillInfo: once inlined here the sizes
    // are known to be small, and GCC would copy them with "rep movsq".
    memmove(m_texts.get() + m_textsUsed, data, bytes);
    m_textsUsed += bytes;
    return text;
}

[[gnu::always_inline]] inline DirNodeRecord::Text CDirTree::AppendTag(const char* value,
                                                                      size_t length,
                                                                      size_t areaSize) noexcept {
    return value ? AppendText(value, std::min(length, areaSize - 1), 1) : DirNodeRecord::Text{};
}

// Inlined: it runs for every node of every answer.
[[gnu::always_inline]] inline DirNodeRecord& CDirTree::StoreRecord(uint32_t nodeId) noexcept {
    const size_t position = m_order.size();
    DirNodeRecord& record = *m_records[position];
    m_order.push_back(OrderEntry{nodeId, &record});
    if (position > 0 && m_order[position - 1].id > nodeId)
        m_bOrdered = false;
    if (m_dwLastMissedId == nodeId)
        m_bLastMissed = false;
    return record;
}

// A narrow text of a node's array, cut to limit bytes, copied into the
// store as CopyText finds its end (room was reserved, with a chunk to spare).
template <size_t ArraySize>
[[gnu::always_inline]] inline DirNodeRecord::Text CDirTree::AppendNarrow(
    const char (&text)[ArraySize], size_t limit) noexcept {
    static_assert(ArraySize <= UINT16_MAX, "a text's length fits its record");
    if ((limit + kTextChunk - 1) / kTextChunk * kTextChunk > m_textsCapacity - m_textsUsed)
        return {};
    const size_t length = CopyText(text, limit, m_texts.get() + m_textsUsed);
    if (length == 0)
        return {};
    const DirNodeRecord::Text stored{static_cast<uint32_t>(m_textsUsed),
                                     static_cast<uint16_t>(length)};
    m_textsUsed += length;
    return stored;
}

// Inlined into both node parsers: it runs for every node of every answer.
[[gnu::always_inline]] inline DirNodeRecord& CDirTree::NewRecord(NodeKind kind, uint32_t nodeId,
                                                                 uint32_t parentId, uint32_t flag,
                                                                 bool* stored) {
    // Everything that may fail comes first: an entry is linked and stored
    // whole, or it leaves the tree as it was.
    ReserveTexts();
    ReserveRecord();
    // The depth and the parent are taken before the node is stored: its
    // own entry must be neither among its ancestors nor its own parent.
    DirNodeRecord* parent = FindNode(parentId);
    DirNodeRecord::DepthEnd depthEnd;
    const uint32_t depth = ComputeDepth(nodeId, parentId, parent, &depthEnd);
    if (parent && parent->children.size() == parent->children.capacity())
        parent->children.reserve(std::max<size_t>(8, 2 * parent->children.size()));
    // Nothing below fails. One probe of the index tells whether the ID is
    // stored and, when it is not, indexes it.
    const bool known =
        m_index.Insert(nodeId, static_cast<uint32_t>(m_order.size())) != CDirNodeIndex::kAbsent;
    if (parent && (kind == NodeKind::Leaf || !known))
        LinkToParent(parent, nodeId, known);
    *stored = !known;
    DirNodeRecord* record = known ? &m_scratch : &StoreRecord(nodeId);
    // A record as new, keeping the capacity of its buffers.
    record->leafDepth = 0;
    record->texts = {};
    record->appData.clear();
    record->children.clear();
    record->parentId = parentId;
    record->depthEnd = depthEnd;
    DirNodeFields& info = record->info;
    info = {};
    info.nodeId = nodeId;
    info.flag = static_cast<uint8_t>(flag & 0xFF);
    info.depth = depth;
    info.isLogicalServer = static_cast<int64_t>(info.depth) == m_nLogicalGameServNode ? 1 : 0;
    return *record;
}

int CDirTree::AddCategory(const CategoryEntry& entry) {
    const uint32_t nodeId = entry.CategoryID;
    bool stored = false;
    DirNodeRecord& record =
        NewRecord(NodeKind::Category, nodeId, entry.ParentID, entry.Flag, &stored);
    const size_t textsMark = m_textsUsed;
    DirNodeFields& info = record.info;

    // Static information.
    const CategoryStaticInfo& stat = entry.StaticInfo;
    char16_t name[64];
    record.texts.name =
        AppendText(name, ConvertName(stat.Name, sizeof(stat.Name), name, 64), sizeof(char16_t));
    info.cltAttr = static_cast<uint32_t>(stat.CltAttr);
    info.cltAttr1 = static_cast<uint32_t>(stat.CltAttr1);
    info.isLeaf = 0;
    const size_t appLength = strnlen(stat.AppAttr.Buf, kStaticBufMax);
    SetStaticBuf(&record.appData, stat.AppAttr, appLength);

    static constexpr DirTag kTags[] = {{"-v:"}, {"-t:"}, {"-c:"}, {"-i:"}, {"-gray:"}};
    TagValue tags[std::size(kTags)];
    ScanDirTags(stat.AppAttr.Buf, appLength, kTags, tags, std::size(kTags));
    record.texts.version = AppendTag(tags[0].value, tags[0].length, kVersionTagArea);
    record.texts.tipsText = AppendTag(tags[1].value, tags[1].length, kTipsTagArea);
    uint32_t source = 0;
    const bool hasSource = tags[2].value && ReadCopySource(NodeKind::Category, nodeId,
                                                           tags[2].value, tags[2].length, &source);
    char icon[kIconTagArea] = {};
    if (CopyTagValue(tags[3].value, tags[3].length, icon, sizeof(icon))) {
        char16_t iconText[64];
        record.texts.iconText =
            AppendText(iconText, ConvertName(icon, sizeof(icon), iconText, 64), sizeof(char16_t));
    }
    info.gray = ReadGrayFlag(tags[4]);

    // Dynamic information.
    const CategoryDynamicInfo& dyn = entry.DynamicInfo;
    ApplyDynamic(NodeKind::Category, dyn.Status, dyn.AppAttr, &record);

    LogInfo(u"[Dir][CDirInfo::ParseCategory] Catentry ID:%d name:%s  attr:%u attr1:%u mask:%u",
            static_cast<int>(nodeId), name, info.cltAttr, info.cltAttr1, info.bitmapMask);
    NoteCopySource(nodeId, stored, hasSource, source);
    if (!stored)
        m_textsUsed = textsMark;  // the dropped entry's texts
    return 1;
}

int CDirTree::AddLeaf(const LeafEntry& entry) {
    const uint32_t nodeId = entry.LeafID;
    bool stored = false;
    DirNodeRecord& record = NewRecord(NodeKind::Leaf, nodeId, entry.ParentID, entry.Flag, &stored);
    const size_t textsMark = m_textsUsed;
    DirNodeFields& info = record.info;
    record.leafDepth = info.depth;
    info.isLeaf = 1;

    // Static information.
    const LeafStaticInfo& stat = entry.StaticInfo;
    char16_t name[64];
    record.texts.name =
        AppendText(name, ConvertName(stat.Name, sizeof(stat.Name), name, 64), sizeof(char16_t));
    info.bitmapMask = stat.BitmapMask;
    info.cltAttr = static_cast<uint32_t>(stat.CltAttr);
    info.cltAttr1 = static_cast<uint32_t>(stat.CltAttr1);
    record.texts.version = AppendNarrow(stat.CurVersion, sizeof(DirNodeBlock::version) - 1);
    const size_t appLength = strnlen(stat.AppAttr.Buf, kStaticBufMax);
    if (m_nDynamicReport == 0)
        SetStaticBuf(&record.appData, stat.AppAttr, appLength);

    static constexpr DirTag kUrlTags[] = {{"-t:"}, {"-g:"}};
    TagValue urlTags[std::size(kUrlTags)];
    ScanDirTags(stat.VirConnUrl, strnlen(stat.VirConnUrl, sizeof(stat.VirConnUrl)), kUrlTags,
                urlTags, std::size(kUrlTags));
    record.texts.tipsText = AppendTag(urlTags[0].value, urlTags[0].length, kTipsTagArea);
    record.texts.gValue = AppendTag(urlTags[1].value, urlTags[1].length, kGValueTagArea);
    static constexpr DirTag kAppTags[] = {{"-c:"}, {"-gray:"}};
    TagValue appTags[std::size(kAppTags)];
    ScanDirTags(stat.AppAttr.Buf, appLength, kAppTags, appTags, std::size(kAppTags));
    uint32_t source = 0;
    const bool hasSource =
        appTags[0].value &&
        ReadCopySource(NodeKind::Leaf, nodeId, appTags[0].value, appTags[0].length, &source);
    info.gray = ReadGrayFlag(appTags[1]);

    // Dynamic information.
    const LeafDynamicInfo& dyn = entry.DynamicInfo;
    ApplyDynamic(NodeKind::Leaf, dyn.Status, dyn.AppAttr, &record);
    record.texts.connectUrl = AppendNarrow(dyn.ConnectUrl, sizeof(DirNodeBlock::connectUrl) - 1);

    LogInfo(u"[Dir][CDirInfo::ParseLeaf] Leaf ID:%d name%s  attr:%u attr1:%u mask:%u",
            static_cast<int>(nodeId), name, info.cltAttr, info.cltAttr1, info.bitmapMask);
    NoteCopySource(nodeId, stored, hasSource, source);
    if (!stored)
        m_textsUsed = textsMark;  // the dropped entry's texts
    return 1;
}

void CDirTree::FillInfo(uint32_t id, const DirNodeRecord& record, uint32_t* nodeId,
                        DirNodeInfo* info) const {
    *nodeId = id;
    info->parentId = record.parentId;
    info->leafDepth = record.leafDepth;
    uint8_t* base = reinterpret_cast<uint8_t*>(info);
    WriteBlock(record, base + offsetof(DirNodeInfo, info));
    // Only the used part of the two arrays is written; the rest stays as the
    // host supplied it.
    // memmove, not memcpy: a memcpy whose size is known to be at most 4096
    // is expanded inline as "rep movsq", which costs about 50 ns here for a
    // few dozen bytes; the library's copy takes 5.
    size_t appBytes = std::min(record.appData.size(), kDirNodeAppDataMax);
    if (appBytes)
        memmove(base + offsetof(DirNodeInfo, appData), record.appData.data(), appBytes);
    size_t childIds = std::min(record.children.size(), kDirNodeChildrenMax);
    if (childIds) {
        memcpy(base + offsetof(DirNodeInfo, children), record.children.data(),
               childIds * sizeof(uint32_t));
    }
    info->appDataLen = static_cast<uint32_t>(record.appData.size());
    info->childTotal = static_cast<uint32_t>(record.children.size());
}

void CDirTree::WriteBlock(const DirNodeRecord& record, uint8_t* block) const noexcept {
    // The whole block is written: zeros, then the numbers and each text at
    // its length. The host's record is warm; the store is read only where it
    // holds something.
    memset(block, 0, sizeof(DirNodeBlock));
    const DirNodeFields& from = record.info;
    memcpy(block, &from, offsetof(DirNodeBlock, connectUrl));
    const auto put = [this, block](size_t field, const DirNodeRecord::Text& text, size_t unitSize) {
        if (text.length)
            memcpy(block + field, m_texts.get() + text.offset, text.length * unitSize);
    };
    const DirNodeRecord::Texts& texts = record.texts;
    put(offsetof(DirNodeBlock, connectUrl), texts.connectUrl, 1);
    put(offsetof(DirNodeBlock, name), texts.name, sizeof(char16_t));
    put(offsetof(DirNodeBlock, tipsText), texts.tipsText, 1);
    put(offsetof(DirNodeBlock, version), texts.version, 1);
    put(offsetof(DirNodeBlock, gValue), texts.gValue, 1);
    put(offsetof(DirNodeBlock, iconText), texts.iconText, sizeof(char16_t));
    block[offsetof(DirNodeBlock, status)] = static_cast<uint8_t>(from.status);
    block[offsetof(DirNodeBlock, flag)] = from.flag;
    memcpy(block + offsetof(DirNodeBlock, gray), &from.gray, sizeof(from.gray));
}

DirNodeBlock CDirTree::NodeBlock(uint32_t nodeId) const noexcept {
    DirNodeBlock block{};
    if (const DirNodeRecord* record = FindNode(nodeId))
        WriteBlock(*record, reinterpret_cast<uint8_t*>(&block));
    return block;
}

void CDirTree::GrowRecords() {
    const size_t position = m_order.size();
    if (position == m_records.size())
        m_records.push_back(std::make_unique<DirNodeRecord>());
    if (position == m_order.capacity())
        m_order.reserve(std::max<size_t>(64, 2 * position));
}

void CDirTree::Order() {
    if (m_bOrdered)
        return;
    std::sort(m_order.begin(), m_order.end(),
              [](const OrderEntry& a, const OrderEntry& b) { return a.id < b.id; });
    m_bOrdered = true;
}

int CDirTree::HandOut(size_t position, uint32_t* nodeId, DirNodeInfo* info) {
    const OrderEntry& entry = m_order[position];
    m_bCursorValid = true;
    m_dwCursor = entry.id;
    m_cursorPos = position;
    FillInfo(entry.id, *entry.record, nodeId, info);
    return 1;
}

int CDirTree::GetFirstNode(uint32_t* nodeId, DirNodeInfo* info) {
    if (m_order.empty())
        return 0;
    if (!nodeId || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Order();
    return HandOut(0, nodeId, info);
}

int CDirTree::GetNextNode(uint32_t* nodeId, DirNodeInfo* info) {
    if (m_order.empty())
        return 0;
    if (!nodeId || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Order();
    // Without a GetFirstNode the enumeration starts at the first node.
    size_t next = 0;
    if (m_bCursorValid) {
        if (m_cursorPos < m_order.size() && m_order[m_cursorPos].id == m_dwCursor) {
            next = m_cursorPos + 1;
        } else {
            next = static_cast<size_t>(
                std::upper_bound(m_order.begin(), m_order.end(), m_dwCursor,
                                 [](uint32_t id, const OrderEntry& e) { return id < e.id; }) -
                m_order.begin());
        }
    }
    if (next == m_order.size()) {
        ClearTree();
        return 0;
    }
    return HandOut(next, nodeId, info);
}

void CDirTree::ClearTree() noexcept {
    // The records stay for the next answer, up to kSpareNodesMax of them.
    if (m_records.size() > kSpareNodesMax)
        m_records.resize(kSpareNodesMax);
    m_order.clear();
    m_bOrdered = true;
    m_index.Clear();
    m_textsUsed = 0;
    if (m_textsCapacity > kTextsKeptMax) {
        m_texts.reset();
        m_textsCapacity = 0;
    }
    m_pLastFound = nullptr;
    m_bLastMissed = false;
    m_bCursorValid = false;
    m_dwCursor = 0;
    m_cursorPos = 0;
}

const DirNodeRecord* CDirTree::FindUncached(uint32_t nodeId) const noexcept {
    const uint32_t position = m_index.Find(nodeId);
    if (position == CDirNodeIndex::kAbsent) {
        m_bLastMissed = true;
        m_dwLastMissedId = nodeId;
        return nullptr;
    }
    m_dwLastFoundId = nodeId;
    m_pLastFound = m_records[position].get();
    return m_pLastFound;
}

void CDirTree::ChangeStatusBySpecifiedNode() {
    for (const auto& pair : m_mapCopyStatus) {
        const uint32_t targetId = pair.first;
        const uint32_t sourceId = pair.second;
        DirNodeRecord* target = FindNode(targetId);
        const DirNodeRecord* source = FindNode(sourceId);
        if (!target || !source) {
            LogError(u"[CDirInfo::ChangeStatusBySpecifiedNode]找不到节点<%d,%d>",
                     static_cast<int>(targetId), static_cast<int>(sourceId));
            continue;
        }
        DirNodeFields& t = target->info;
        const DirNodeFields& s = source->info;
        const int8_t oldStatus = t.status;
        const uint32_t oldAttr = t.cltAttr;
        t.status = s.status;
        t.cltAttr = (t.cltAttr & ~kStatusCodeMask) | (s.cltAttr & kStatusCodeMask);
        // Stored texts never change: the target's URL is the source's, where it lies.
        const DirNodeRecord::Text urlText = source->texts.connectUrl;
        target->texts.connectUrl = urlText;
        std::string url;
        if (urlText.length)
            url.assign(m_texts.get() + urlText.offset, urlText.length);
        LogInfo(
            u"[CDirInfo::ChangeStatusBySpecifiedNode]节点(%d): chStatut(%d->%d), dwAttr(%d->%d)",
            static_cast<int>(targetId), static_cast<int>(oldStatus), static_cast<int>(t.status),
            static_cast<int>(oldAttr), static_cast<int>(t.cltAttr));
        std::u16string urlLog = DirNarrowForLog(url, CP_ACP);
        LogInfo(u"[CDirInfo::ChangeStatusBySpecifiedNode]节点(%d): connecturl->%s",
                static_cast<int>(targetId), urlLog.c_str());
    }
    m_mapCopyStatus.clear();
}

}  // namespace Qorva
