#include "bench/floor_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace BenchFloor {

namespace {

constexpr size_t kHeadLen = 26;
constexpr size_t kFrameMax = 5242880;
constexpr uint8_t kMagic = 10;
constexpr uint8_t kVersion = 5;
constexpr uint8_t kCmdDir = 100;
constexpr uint32_t kMsgGetDirTreeReq = 6001;
constexpr uint32_t kMsgGetDirTreeRsp = 6002;
constexpr size_t kNodeDataMax = 64000;
constexpr uint16_t kCategory = 0;
constexpr uint16_t kLeaf = 1;
constexpr uint32_t kStatusCodeMask = 0xE00;

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The value of a tag in a text, as if ";" were appended: from the end of the
// tag's first occurrence to the first ";" after it. npos: absent.
std::string_view TagValue(std::string_view text, std::string_view tag, bool* found) {
    const size_t at = text.find(tag);
    *found = at != std::string_view::npos;
    if (!*found)
        return {};
    std::string_view value = text.substr(at + tag.size());
    return value.substr(0, value.find(';'));
}

// Copies a value cut to area - 1 bytes; the rest of the area stays zero.
void PutText(char* area, size_t areaSize, std::string_view value) {
    memcpy(area, value.data(), std::min(value.size(), areaSize - 1));
}

// UTF-8 to UTF-16 into a zeroed area of `units` units, terminator included;
// invalid or too long input leaves it empty.
void PutWide(char16_t* area, size_t units, std::string_view text) {
    size_t used = 0;
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        uint32_t cp;
        size_t length;
        if (lead < 0x80) {
            cp = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1F;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07;
            length = 4;
        } else {
            used = 0;
            break;
        }
        if (text.size() - i < length) {
            used = 0;
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < length; ++k) {
            const uint8_t next = static_cast<uint8_t>(text[i + k]);
            ok = ok && (next & 0xC0) == 0x80;
            cp = cp << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are refused.
        static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kLeast[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            used = 0;
            break;
        }
        const size_t need = cp >= 0x10000 ? 2 : 1;
        if (used + need >= units) {
            used = 0;
            break;
        }
        if (need == 2) {
            area[used++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            area[used++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            area[used++] = static_cast<char16_t>(cp);
        }
        i += length;
    }
    std::fill(area + used, area + units, u'\0');
}

// "-gray:" is on only for the value "1" with spaces around it, read as far
// as its 32-byte area holds it.
uint32_t GrayFlag(std::string_view value, bool found) {
    if (!found)
        return 0;
    value = value.substr(0, 31);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return value == "1" ? 1 : 0;
}

// The node ID a "-c:" value names (the dotted-quad parser's raw result), 0
// when it names none.
uint32_t CopySource(std::string_view value, bool found) {
    if (!found)
        return 0;
    const std::string text(value.substr(0, 129));
    const in_addr_t parsed = inet_addr(text.c_str());
    return parsed == INADDR_NONE ? 0 : static_cast<uint32_t>(parsed);
}

}  // namespace

// Bounds are checked once per field against the end of the input.
struct FloorClient::Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;

    bool Need(size_t n) {
        ok = ok && static_cast<size_t>(end - p) >= n;
        return ok;
    }
    uint8_t U8() { return Need(1) ? *p++ : 0; }
    uint16_t U16() {
        if (!Need(2))
            return 0;
        const uint16_t v = static_cast<uint16_t>(p[0] << 8 | p[1]);
        p += 2;
        return v;
    }
    uint32_t U32() {
        if (!Need(4))
            return 0;
        const uint32_t v = Be32(p);
        p += 4;
        return v;
    }
    // A length-prefixed string for a host buffer of `capacity` bytes: at
    // least its NUL, within the input and the buffer, ending in NUL. The
    // text is what precedes the first NUL.
    std::string_view Str(size_t capacity) {
        const uint32_t length = U32();
        if (!ok || length < 1 || length > capacity || !Need(length) || p[length - 1] != 0) {
            ok = false;
            return {};
        }
        const char* text = reinterpret_cast<const char*>(p);
        p += length;
        return std::string_view(text, strnlen(text, length));
    }
    // The dynamic application data: a count within its 1024-byte array.
    std::string_view Dynamic() {
        const uint16_t length = U16();
        if (length > 1024 || !Need(length)) {
            ok = false;
            return {};
        }
        const char* bytes = reinterpret_cast<const char*>(p);
        p += length;
        return std::string_view(bytes, length);
    }
};

FloorClient::FloorClient(int port, const Settings& settings)
    : m_port(port), m_settings(settings), m_answer(1 << 17) {}

bool FloorClient::Exchange() {
    uint8_t request[kHeadLen] = {kMagic, kVersion, kCmdDir, kHeadLen};
    PutBe32(request + 8, static_cast<uint32_t>(m_settings.serviceId));
    PutBe32(request + 12, kMsgGetDirTreeReq);
    PutBe32(request + 16, ++m_seq);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t have = 0;
    size_t want = kHeadLen;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        send(fd, request, sizeof(request), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(request))) {
        while (have < want) {
            const ssize_t got = recv(fd, m_answer.data() + have, m_answer.size() - have, 0);
            if (got <= 0)
                break;
            have += static_cast<size_t>(got);
            if (want == kHeadLen && have >= kHeadLen) {
                // The frame: BodyLen at offset 4 plus the 26 bytes of the head.
                want = kHeadLen + Be32(m_answer.data() + 4);
                if (want > kFrameMax)
                    break;
                if (want > m_answer.size())
                    m_answer.resize(want);
            }
        }
    }
    close(fd);
    return have == want && want >= kHeadLen;
}

int FloorClient::Fetch() {
    Clear();
    if (!Exchange())
        return -1;
    return Store(m_answer.data(), kHeadLen + Be32(m_answer.data() + 4));
}

int FloorClient::Store(const uint8_t* answer, size_t length) {
    Clear();
    Reader r{answer, answer + length};
    const uint8_t magic = r.U8();
    uint8_t version = r.U8();
    const uint8_t cmd = r.U8();
    const uint8_t headLen = r.U8();
    const uint32_t bodyLen = r.U32();
    const uint32_t serviceId = r.U32();
    const uint32_t msgId = r.U32();
    r.U32();  // Seq
    const uint32_t errorCode = r.U32();
    r.U8();  // IspCode
    r.U8();  // ProvinceCode
    if (version == 0)
        version = kVersion;
    if (!r.ok || magic != kMagic || version != kVersion || cmd != kCmdDir || headLen < kHeadLen ||
        headLen > length || bodyLen > length - headLen ||
        serviceId != static_cast<uint32_t>(m_settings.serviceId) || errorCode != 0 ||
        msgId != kMsgGetDirTreeRsp) {
        return -1;
    }
    Reader body{answer + headLen, answer + headLen + bodyLen};
    const uint16_t nodeCount = body.U16();
    body.U8();   // PackFlag
    body.U16();  // PackNodes
    const uint16_t dataLen = body.U16();
    if (!body.ok || dataLen > kNodeDataMax || !body.Need(dataLen))
        return -1;
    size_t slots = 2;
    while (slots < 2 * size_t{nodeCount}) slots *= 2;
    m_slots.assign(slots, Slot{0, kFree});
    Reader nodes{body.p, body.p + dataLen};
    for (int i = 0; i < nodeCount && nodes.p < nodes.end; ++i) {
        if (!DecodeNode(nodes))
            break;
    }
    CopyStatus();
    m_order.reserve(m_count);
    for (size_t i = 0; i < m_count; ++i)
        m_order.emplace_back(m_nodes[i].block.nodeId, static_cast<uint32_t>(i));
    std::sort(m_order.begin(), m_order.end());
    return static_cast<int>(m_count);
}

FloorClient::Node* FloorClient::Find(uint32_t id) {
    const Slot* slot = SlotOf(id);
    return slot->position == kFree ? nullptr : &m_nodes[slot->position];
}

FloorClient::Slot* FloorClient::SlotOf(uint32_t id) {
    const size_t mask = m_slots.size() - 1;
    size_t i = (id * 0x9E3779B97F4A7C15ULL) >> 40 & mask;
    while (m_slots[i].position != kFree && m_slots[i].id != id) i = (i + 1) & mask;
    return &m_slots[i];
}

uint32_t FloorClient::Link(uint32_t id, uint32_t parentId, bool isLeaf) {
    const bool known = Find(id) != nullptr;
    if (Node* parent = Find(parentId); parent && (isLeaf || !known)) {
        std::vector<uint32_t>& children = parent->children;
        if (std::find(children.begin(), children.end(), id) == children.end()) {
            children.push_back(id);
            parent->block.childCount = static_cast<uint32_t>(children.size());
        }
    }
    // Parent links among stored nodes may form a cycle: the walk is bounded
    // by the number of stored nodes.
    uint32_t depth = 1;
    uint32_t child = id;
    uint32_t up = parentId;
    while (child != 0 && depth <= m_count) {
        const Node* parent = Find(up);
        if (!parent)
            break;
        ++depth;
        child = up;
        up = parent->parentId;
    }
    return depth;
}

uint32_t FloorClient::StatusCode(const DirNodeBlock& block) const {
    uint32_t code = static_cast<uint32_t>(block.status + 1);
    if (block.isLogicalServer) {
        if ((block.cltAttr & 0x40) && m_settings.tipsServerSwitch != 0)
            code = 6;
        else if (block.cltAttr & 0x200000)
            code = 2;
    }
    return (code << 9) & kStatusCodeMask;
}

bool FloorClient::DecodeNode(Reader& r) {
    const uint16_t type = r.U16();
    if (type != kCategory && type != kLeaf) {
        r.ok = false;
        return false;
    }
    const bool isLeaf = type == kLeaf;
    const uint32_t id = r.U32();
    const uint32_t parentId = r.U32();
    const uint32_t flag = r.U32();
    const std::string_view name = r.Str(64);
    uint32_t bitmapMask = 0;
    std::string_view virConnUrl, curVersion;
    if (isLeaf) {
        bitmapMask = r.U32();
        virConnUrl = r.Str(512);
        curVersion = r.Str(64);
    }
    const uint32_t cltAttr = r.U32();
    const uint32_t cltAttr1 = r.U32();
    const std::string_view staticBuf = r.Str(256);
    const int8_t status = static_cast<int8_t>(r.U8());
    std::string_view connectUrl;
    if (isLeaf)
        connectUrl = r.Str(512);
    const std::string_view dynamicBuf = r.Dynamic();
    if (!r.ok)
        return false;

    if (Find(id)) {
        // The first entry of an ID stays; a later leaf is still linked.
        if (isLeaf)
            Link(id, parentId, isLeaf);
        return true;
    }
    const uint32_t depth = Link(id, parentId, isLeaf);
    if (m_count == m_nodes.size())
        m_nodes.emplace_back();
    Node& node = m_nodes[m_count];
    node.block = DirNodeBlock{};
    node.leafDepth = 0;
    node.appData.clear();
    node.children.clear();
    node.parentId = parentId;
    DirNodeBlock& b = node.block;
    b.nodeId = id;
    b.flag = static_cast<uint8_t>(flag);
    b.depth = depth;
    b.isLogicalServer = static_cast<int64_t>(b.depth) == m_settings.logicalServerDepth ? 1 : 0;
    b.isLeaf = isLeaf ? 1 : 0;
    PutWide(b.name, 64, name);
    b.cltAttr = cltAttr;
    b.cltAttr1 = cltAttr1;
    bool found = false;
    uint32_t source = 0;
    const bool withStatic = !isLeaf || m_settings.dynamicReport == 0;
    if (withStatic) {
        node.appData.assign(staticBuf.begin(), staticBuf.end());
        node.appData.push_back(0);  // the text's NUL: 256 bytes at most
    }
    if (isLeaf) {
        node.leafDepth = b.depth;
        b.bitmapMask = bitmapMask;
        PutText(b.version, sizeof(b.version), curVersion);
        PutText(b.tipsText, sizeof(b.tipsText), TagValue(virConnUrl, "-t:", &found));
        PutText(b.gValue, sizeof(b.gValue), TagValue(virConnUrl, "-g:", &found));
    } else {
        PutText(b.version, 32, TagValue(staticBuf, "-v:", &found));
        PutText(b.tipsText, sizeof(b.tipsText), TagValue(staticBuf, "-t:", &found));
        const std::string_view icon = TagValue(staticBuf, "-i:", &found);
        PutWide(b.iconText, 64, icon.substr(0, 31));
    }
    const std::string_view copyFrom = TagValue(staticBuf, "-c:", &found);
    source = CopySource(copyFrom, found);
    const std::string_view gray = TagValue(staticBuf, "-gray:", &found);
    b.gray = GrayFlag(gray, found);
    b.status = status;
    b.cltAttr |= StatusCode(b);
    if (isLeaf)
        PutText(b.connectUrl, sizeof(b.connectUrl), connectUrl);
    if (m_settings.dynamicReport > 0)
        node.appData.insert(node.appData.end(), dynamicBuf.begin(), dynamicBuf.end());
    if (source != 0)
        m_copyStatus[id] = source;
    *SlotOf(id) = Slot{id, static_cast<uint32_t>(m_count++)};
    return true;
}

void FloorClient::CopyStatus() {
    for (const auto& [targetId, sourceId] : m_copyStatus) {
        Node* target = Find(targetId);
        const Node* source = Find(sourceId);
        if (!target || !source)
            continue;
        DirNodeBlock& t = target->block;
        const DirNodeBlock& s = source->block;
        t.status = s.status;
        t.cltAttr = (t.cltAttr & ~kStatusCodeMask) | (s.cltAttr & kStatusCodeMask);
        memcpy(t.connectUrl, s.connectUrl, sizeof(t.connectUrl) - 1);
        t.connectUrl[sizeof(t.connectUrl) - 1] = 0;
    }
    m_copyStatus.clear();
}

void FloorClient::FillInfo(size_t position, DirNodeInfo* info) const {
    const Node& node = m_nodes[m_order[position].second];
    info->parentId = node.parentId;
    info->leafDepth = node.leafDepth;
    info->info = node.block;
    const size_t appBytes = std::min(node.appData.size(), kDirNodeAppDataMax);
    if (appBytes)
        memcpy(info->appData, node.appData.data(), appBytes);
    const size_t childIds = std::min(node.children.size(), kDirNodeChildrenMax);
    if (childIds)
        memcpy(info->children, node.children.data(), childIds * sizeof(uint32_t));
    info->appDataLen = static_cast<uint32_t>(node.appData.size());
    info->childTotal = static_cast<uint32_t>(node.children.size());
}

void FloorClient::Clear() {
    m_count = 0;
    m_slots.assign(1, Slot{0, kFree});
    m_order.clear();
    m_copyStatus.clear();
}

}  // namespace BenchFloor
