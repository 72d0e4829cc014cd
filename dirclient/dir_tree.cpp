#include "dirclient/dir_tree.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "dirclient/dir_log_text.h"
#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/socket.h"  // inet_addr
#include "platform/utf.h"
#include "platform/wstring.h"
#include "runtime/helpers/helpers_detail.h"

namespace Qorva {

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

// The most one node's texts take in the text store: each at the longest
// its area in the block holds.
constexpr size_t kRecordTextsMax =
    sizeof(DirNodeBlock::connectUrl) - 1 + sizeof(DirNodeBlock::name) - sizeof(char16_t) +
    sizeof(DirNodeBlock::tipsText) - 1 + sizeof(DirNodeBlock::version) - 1 +
    sizeof(DirNodeBlock::gValue) - 1 + sizeof(DirNodeBlock::iconText) - sizeof(char16_t);

void AppendBytes(std::vector<uint8_t>* out, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// The static application data (a text of the given length) up to and
// including its NUL, at most 256 bytes, as the whole of out.
void SetStaticBuf(std::vector<uint8_t>* out, const AppStaticAttr& attr, size_t length) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(attr.Buf);
    out->assign(bytes, bytes + std::min(length + 1, kStaticBufMax));
}

void AppendDynamicBuf(std::vector<uint8_t>* out, const AppDynamicAttr& attr) {
    size_t length = std::min<size_t>(attr.BufLen, kDynamicBufMax);
    AppendBytes(out, attr.Buf, length);
}

// The "-gray:" flag of static application data: 1 only for the value "1"
// (spaces around it allowed), 0 otherwise and without the tag.
uint32_t ReadGrayFlag(const DirTag& tag) {
    if (!tag.value)
        return 0;
    // Read as far as its area would hold it.
    std::string_view value(tag.value, std::min(tag.length, kGrayTagArea - 1));
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return value == "1" ? 1 : 0;
}

// Whether the text holds the tag's name at `at`. Tag names are a few
// characters: compared in place, without a library call.
bool NameAt(std::string_view text, size_t at, std::string_view name) {
    if (text.size() - at < name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (text[at + i] != name[i])
            return false;
    }
    return true;
}

// Each tag's value in a text of known length, as if ";" were appended to
// it: from the end of the tag's first occurrence to the first ";" after it.
// One scan of the text for all tags.
void ScanDirTags(std::string_view text, DirTag* tags, size_t count) {
    size_t pending = 0;
    char first = 0;  // the first character of every tag, 0 when they differ
    for (size_t k = 0; k < count; ++k) {
        tags[k].value = nullptr;
        tags[k].length = 0;
        if (tags[k].nameLength == 0)
            continue;
        first = pending == 0 || first == tags[k].name[0] ? tags[k].name[0] : 0;
        ++pending;
    }
    for (size_t at = 0; at < text.size() && pending > 0; ++at) {
        // The tags of the protocol all begin with "-": only those places are
        // looked at (texts mostly begin with a tag).
        if (first != 0 && text[at] != first) {
            at = text.find(first, at);
            if (at == std::string_view::npos)
                break;
        }
        for (size_t k = 0; k < count; ++k) {
            DirTag& tag = tags[k];
            const std::string_view name(tag.name, tag.nameLength);
            if (tag.value || name.empty() || !NameAt(text, at, name))
                continue;
            const std::string_view rest = text.substr(at + name.size());
            tag.value = rest.data();
            tag.length = std::min(rest.find(';'), rest.size());
            --pending;
        }
    }
    // Only a tag that ends in ";" can match the appended one.
    for (size_t k = 0; k < count && pending > 0; ++k) {
        DirTag& tag = tags[k];
        const std::string_view name(tag.name, tag.nameLength);
        if (tag.value || name.empty())
            continue;
        if (name.back() == ';' && text.ends_with(name.substr(0, name.size() - 1)))
            tag.value = text.data() + text.size();
    }
}

}  // namespace

void FindDirTags(const char* text, size_t textMax, DirTag* tags, size_t count) {
    ScanDirTags(std::string_view(text, text ? strnlen(text, textMax) : 0), tags, count);
}

bool CopyDirTag(const DirTag& tag, char* out, size_t areaSize) {
    if (!tag.value || !out || areaSize == 0)
        return false;
    const size_t copied = std::min(tag.length, areaSize - 1);
    std::copy_n(tag.value, copied, out);
    out[copied] = 0;
    return true;
}

bool ReadDirTag(const char* text, size_t textMax, const char* tag, char* out, size_t areaSize) {
    if (!text || !tag || !tag[0] || !out || areaSize == 0)
        return false;
    DirTag found{tag};
    FindDirTags(text, textMax, &found, 1);
    return CopyDirTag(found, out, areaSize);
}

size_t CDirTree::ConvertName(const char* src, size_t srcMax, char16_t* out, size_t outChars) const {
    out[0] = 0;
    const size_t length = strnlen(src, srcMax);
    if (length == 0 || outChars < 2)
        return 0;
    // A text that does not convert or does not fit leaves the area empty.
    if (!m_nIsUtf8) {
        std::u16string converted;
        if (helpers::NarrowToWide(CP_ACP, std::string_view(src, length), &converted))
            QvCopyTextW(out, static_cast<int>(outChars), converted.c_str());
        size_t used = 0;
        while (used < outChars && out[used]) ++used;
        return used;
    }
    // UTF-8 goes straight into the area. Names are mostly ASCII: those bytes
    // are copied in one loop, the rest goes through the decoder.
    const std::string_view text(src, length);
    size_t used = 0;
    while (used < length && static_cast<unsigned char>(text[used]) < 0x80) {
        if (used + 1 >= outChars) {  // no room for the terminator
            out[0] = 0;
            return 0;
        }
        out[used] = static_cast<char16_t>(text[used]);
        ++used;
    }
    for (size_t i = used, len = 1; i < length; i += len) {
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

std::u16string CDirTree::ForLog(const std::string& text) const {
    return DirNarrowForLog(text, m_nIsUtf8 ? CP_UTF8 : CP_ACP);
}

void CDirTree::LinkToParent(DirNodeRecord* parent, uint32_t nodeId, bool mayBeListed) noexcept {
    std::vector<uint32_t>& children = parent->children;
    // The search made storing a tree quadratic in the children of a node.
    if (mayBeListed && std::find(children.begin(), children.end(), nodeId) != children.end())
        return;
    children.push_back(nodeId);  // within the capacity NewRecord made
    parent->info.childCount = static_cast<uint32_t>(children.size());
}

uint32_t CDirTree::Depth(uint32_t nodeId, uint32_t parentId, const DirNodeRecord* parent) const {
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
    const DirNodeRecord* above = parent;                 // the record of `up`
    while (child != 0 && above) {
        if (std::find(seen, seen + seenCount, up) != seen + seenCount)
            break;
        if (seenCount < kInPlace)
            seen[seenCount++] = up;
        else if (!(deeper ? *deeper : deeper.emplace()).insert(up).second)
            break;
        ++depth;
        child = up;
        up = above->parentId;
        above = child != 0 ? FindNode(up) : nullptr;
    }
    return depth;
}

uint32_t CDirTree::StatusCode(NodeKind kind, uint32_t nodeId, int8_t status, uint32_t cltAttr,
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

void CDirTree::ApplyDynamic(NodeKind kind, char status, const AppDynamicAttr& appAttr,
                            DirNodeRecord* record) {
    DirNodeFields& info = record->info;
    info.status = static_cast<int8_t>(status);
    info.cltAttr |= StatusCode(kind, info.nodeId, info.status, info.cltAttr, info.isLogicalServer);
    if (m_nDynamicReport > 0)
        AppendDynamicBuf(&record->appData, appAttr);
}

bool CDirTree::ReadCopySource(NodeKind kind, uint32_t nodeId, const DirTag& tag, uint32_t* source) {
    char value[kCopyTagArea];
    if (!CopyDirTag(tag, value, sizeof(value)))
        return false;
    const char16_t* prefix = kind == NodeKind::Category ? u"[CDirInfo::ParseCategoryStatic]"
                                                        : u"[CDirInfo::ParseLeafStatic]";
    // Its lines are at the information and the error level: no text for a
    // log that keeps neither.
    const std::u16string valueText =
        QvLogLevelWanted(LOG_LEVEL_ERROR) ? ForLog(value) : std::u16string();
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

void CDirTree::ReserveRecord() {
    const size_t position = m_order.size();
    if (position == m_records.size() || position == m_order.capacity())
        GrowRecords();
    m_index.Reserve(position + 1);
}

void CDirTree::ReserveTexts() {
    if (m_textsCapacity - m_textsUsed < kRecordTextsMax)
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

DirNodeRecord::Text CDirTree::AppendText(const void* data, size_t units, size_t unitSize) noexcept {
    const size_t bytes = units * unitSize;
    // ReserveTexts made room for every text of one node; nothing is written past it.
    if (bytes == 0 || bytes > m_textsCapacity - m_textsUsed)
        return {};
    const DirNodeRecord::Text text{static_cast<uint32_t>(m_textsUsed),
                                   static_cast<uint16_t>(units)};
    // std::copy_n, not memcpy: GCC expands a memcpy whose size it knows to be
    // small as rep movsq, which costs several times a library call here.
    std::copy_n(static_cast<const char*>(data), bytes, m_texts.get() + m_textsUsed);
    m_textsUsed += bytes;
    return text;
}

DirNodeRecord::Text CDirTree::AppendTag(const char* value, size_t length,
                                        size_t areaSize) noexcept {
    return value ? AppendText(value, std::min(length, areaSize - 1), 1) : DirNodeRecord::Text{};
}

DirNodeRecord& CDirTree::StoreRecord(uint32_t nodeId) noexcept {
    const size_t position = m_order.size();
    DirNodeRecord& record = *m_records[position];
    m_order.push_back(OrderEntry{nodeId, &record});
    if (position > 0 && m_order[position - 1].id > nodeId)
        m_bOrdered = false;
    return record;
}

DirNodeRecord::Text CDirTree::AppendNarrow(const char* text, size_t limit) noexcept {
    return AppendText(text, strnlen(text, limit), 1);
}

DirNodeRecord& CDirTree::NewRecord(NodeKind kind, uint32_t nodeId, uint32_t parentId, uint32_t flag,
                                   bool* stored) {
    // Everything that may fail comes first: an entry is linked and stored
    // whole, or it leaves the tree as it was.
    ReserveTexts();
    ReserveRecord();
    // The depth and the parent are taken before the node is stored: its
    // own entry must be neither among its ancestors nor its own parent.
    DirNodeRecord* parent = FindNode(parentId);
    const uint32_t depth = Depth(nodeId, parentId, parent);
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

    DirTag tags[] = {{"-v:"}, {"-t:"}, {"-c:"}, {"-i:"}, {"-gray:"}};
    ScanDirTags(std::string_view(stat.AppAttr.Buf, appLength), tags, std::size(tags));
    record.texts.version = AppendTag(tags[0].value, tags[0].length, kVersionTagArea);
    record.texts.tipsText = AppendTag(tags[1].value, tags[1].length, kTipsTagArea);
    uint32_t source = 0;
    const bool hasSource = ReadCopySource(NodeKind::Category, nodeId, tags[2], &source);
    char icon[kIconTagArea] = {};
    if (CopyDirTag(tags[3], icon, sizeof(icon))) {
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

    DirTag urlTags[] = {{"-t:"}, {"-g:"}};
    ScanDirTags(
        std::string_view(stat.VirConnUrl, strnlen(stat.VirConnUrl, sizeof(stat.VirConnUrl))),
        urlTags, std::size(urlTags));
    record.texts.tipsText = AppendTag(urlTags[0].value, urlTags[0].length, kTipsTagArea);
    record.texts.gValue = AppendTag(urlTags[1].value, urlTags[1].length, kGValueTagArea);
    DirTag appTags[] = {{"-c:"}, {"-gray:"}};
    ScanDirTags(std::string_view(stat.AppAttr.Buf, appLength), appTags, std::size(appTags));
    uint32_t source = 0;
    const bool hasSource = ReadCopySource(NodeKind::Leaf, nodeId, appTags[0], &source);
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
    const size_t appBytes = std::min(record.appData.size(), kDirNodeAppDataMax);
    std::copy_n(record.appData.data(), appBytes, base + offsetof(DirNodeInfo, appData));
    const size_t childIds = std::min(record.children.size(), kDirNodeChildrenMax);
    std::copy_n(reinterpret_cast<const uint8_t*>(record.children.data()),
                childIds * sizeof(uint32_t), base + offsetof(DirNodeInfo, children));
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
    m_bCursorValid = false;
    m_dwCursor = 0;
    m_cursorPos = 0;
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
        LogInfo(
            u"[CDirInfo::ChangeStatusBySpecifiedNode]节点(%d): chStatut(%d->%d), dwAttr(%d->%d)",
            static_cast<int>(targetId), static_cast<int>(oldStatus), static_cast<int>(t.status),
            static_cast<int>(oldAttr), static_cast<int>(t.cltAttr));
        if (!QvLogLevelWanted(LOG_LEVEL_INFO))
            continue;  // no text for a line the log drops
        std::string url;
        if (urlText.length)
            url.assign(m_texts.get() + urlText.offset, urlText.length);
        const std::u16string urlLog = DirNarrowForLog(url, CP_ACP);
        LogInfo(u"[CDirInfo::ChangeStatusBySpecifiedNode]节点(%d): connecturl->%s",
                static_cast<int>(targetId), urlLog.c_str());
    }
    m_mapCopyStatus.clear();
}

}  // namespace Qorva
