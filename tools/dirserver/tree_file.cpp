/*
 * Turns the JSON text of a tree file into the encoded node records that one directory answer
 * carries, or into one error message. Constant tables map JSON member names to offsets inside the
 * protocol's host structs, and NodeReader walks a node object along them, filling a zeroed
 * TreeNodeEntry that is then encoded and appended. Facts kept from each node feed the checks
 * across nodes, which run after the last node is read: duplicate IDs, unknown parents, then copy
 * tags. The first failure stops the work, and the caller's TreeData is assigned at the very end,
 * so a refused tree leaves it untouched.
 */
#include "tools/dirserver/tree_file.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "codec/qdr_net.h"
#include "protocol/qdir_cs.h"
#include "tools/common/whole_file.h"
#include "tools/dirserver/json_value.h"

namespace DirServer {
namespace {

// Far above any tree one answer can carry (64000 bytes of records), and a
// bound for a path that names a device.
constexpr size_t kMaxTreeFileBytes = 64u << 20;

// How one member of a node object is read into the host TreeNodeEntry.
enum class FieldKind { Id, UInt32, Int32Bits, Int8, Text, Object, DynBufLen, DynBuf };

// One row of a table that drives NodeReader::Object. An Object row leaves offset and size at 0 and
// points to a table of its own; the offsets in that child table still count from the start of the
// whole entry, not from the nested struct, because Object passes the same entry pointer down. The
// size matters to Text rows; the other kinds copy a width fixed by the kind.
struct Field {
    const char* name;
    FieldKind kind;
    size_t offset;  // inside the entry (CategoryEntry or LeafEntry)
    size_t size;    // Text: the area's size, NUL included
    const Field* children = nullptr;
    size_t childCount = 0;
};

// Takes the array by reference, so N comes from the table's type and a plain pointer to a table
// does not compile.
template <size_t N>
constexpr size_t Count(const Field (&)[N]) {
    return N;
}

// The member may be a path such as StaticInfo.AppAttr.Buf, which gives the distance from the start
// of the entry to the innermost area in one step.
#define QV_AT(type, member) offsetof(type, member)

// Dynamic application data: BufLen and Buf are read together (see ReadDynamicAttr).
constexpr Field kCategoryStaticAttr[] = {
    {"Buf", FieldKind::Text, QV_AT(CategoryEntry, StaticInfo.AppAttr.Buf), MAX_STA_APPATTR_LEN},
};
// Both rows hold the offset of the whole AppAttr struct rather than of BufLen or Buf, because
// DynamicAttr fills the two together through a pointer to that struct.
constexpr Field kCategoryDynamicAttr[] = {
    {"BufLen", FieldKind::DynBufLen, QV_AT(CategoryEntry, DynamicInfo.AppAttr), 0},
    {"Buf", FieldKind::DynBuf, QV_AT(CategoryEntry, DynamicInfo.AppAttr), 0},
};
// A table has to stand before the one that refers to it, since the children pointer and Count need
// the finished array; that is why the innermost tables come first.
constexpr Field kCategoryStatic[] = {
    {"Name", FieldKind::Text, QV_AT(CategoryEntry, StaticInfo.Name), MAX_NAME_LEN},
    {"CltAttr", FieldKind::Int32Bits, QV_AT(CategoryEntry, StaticInfo.CltAttr), 4},
    {"CltAttr1", FieldKind::Int32Bits, QV_AT(CategoryEntry, StaticInfo.CltAttr1), 4},
    {"AppAttr", FieldKind::Object, 0, 0, kCategoryStaticAttr, Count(kCategoryStaticAttr)},
};
constexpr Field kCategoryDynamic[] = {
    {"Status", FieldKind::Int8, QV_AT(CategoryEntry, DynamicInfo.Status), 1},
    {"AppAttr", FieldKind::Object, 0, 0, kCategoryDynamicAttr, Count(kCategoryDynamicAttr)},
};
// Names are matched exactly, case included. Apart from "type", a member without a row is refused,
// so a new protocol field cannot be set from a file until a row for it is added here.
constexpr Field kCategory[] = {
    {"CategoryID", FieldKind::Id, QV_AT(CategoryEntry, CategoryID), 4},
    {"ParentID", FieldKind::Id, QV_AT(CategoryEntry, ParentID), 4},
    {"Flag", FieldKind::UInt32, QV_AT(CategoryEntry, Flag), 4},
    {"StaticInfo", FieldKind::Object, 0, 0, kCategoryStatic, Count(kCategoryStatic)},
    {"DynamicInfo", FieldKind::Object, 0, 0, kCategoryDynamic, Count(kCategoryDynamic)},
};

// The leaf tables cannot share the category ones even where the rows read alike, because their
// offsets are those of LeafEntry.
constexpr Field kLeafStaticAttr[] = {
    {"Buf", FieldKind::Text, QV_AT(LeafEntry, StaticInfo.AppAttr.Buf), MAX_STA_APPATTR_LEN},
};
constexpr Field kLeafDynamicAttr[] = {
    {"BufLen", FieldKind::DynBufLen, QV_AT(LeafEntry, DynamicInfo.AppAttr), 0},
    {"Buf", FieldKind::DynBuf, QV_AT(LeafEntry, DynamicInfo.AppAttr), 0},
};
constexpr Field kLeafStatic[] = {
    {"Name", FieldKind::Text, QV_AT(LeafEntry, StaticInfo.Name), MAX_NAME_LEN},
    {"BitmapMask", FieldKind::UInt32, QV_AT(LeafEntry, StaticInfo.BitmapMask), 4},
    {"VirConnUrl", FieldKind::Text, QV_AT(LeafEntry, StaticInfo.VirConnUrl), MAX_URL_LENGTH},
    {"CurVersion", FieldKind::Text, QV_AT(LeafEntry, StaticInfo.CurVersion),
     MAX_STRING_VERSION_LEN},
    {"CltAttr", FieldKind::Int32Bits, QV_AT(LeafEntry, StaticInfo.CltAttr), 4},
    {"CltAttr1", FieldKind::Int32Bits, QV_AT(LeafEntry, StaticInfo.CltAttr1), 4},
    {"AppAttr", FieldKind::Object, 0, 0, kLeafStaticAttr, Count(kLeafStaticAttr)},
};
constexpr Field kLeafDynamic[] = {
    {"Status", FieldKind::Int8, QV_AT(LeafEntry, DynamicInfo.Status), 1},
    {"ConnectUrl", FieldKind::Text, QV_AT(LeafEntry, DynamicInfo.ConnectUrl), MAX_URL_LENGTH},
    {"AppAttr", FieldKind::Object, 0, 0, kLeafDynamicAttr, Count(kLeafDynamicAttr)},
};
constexpr Field kLeaf[] = {
    {"LeafID", FieldKind::Id, QV_AT(LeafEntry, LeafID), 4},
    {"ParentID", FieldKind::Id, QV_AT(LeafEntry, ParentID), 4},
    {"Flag", FieldKind::UInt32, QV_AT(LeafEntry, Flag), 4},
    {"StaticInfo", FieldKind::Object, 0, 0, kLeafStatic, Count(kLeafStatic)},
    {"DynamicInfo", FieldKind::Object, 0, 0, kLeafDynamic, Count(kLeafDynamic)},
};

#undef QV_AT

// The client reads at most this much of a "-c:" value (its area, NUL included).
constexpr size_t kCopyTagArea = 130;
// An array and not a pointer, so that sizeof gives its length: 4 with the NUL, hence 3 for the tag
// itself.
constexpr char kCopyTag[] = "-c:";

// Writes an ID as the messages show it, highest byte first: 167838465 is 0x0A010301 and gives
// 10.1.3.1.
std::string DottedId(uint32_t id) {
    return std::to_string(id >> 24) + "." + std::to_string((id >> 16) & 0xFF) + "." +
           std::to_string((id >> 8) & 0xFF) + "." + std::to_string(id & 0xFF);
}

// The "-c:" value of static application data as the client finds it: the
// first occurrence of the tag, up to the next ";" or the end of the text,
// cut to its area. false when there is no tag.
bool CopyTagValue(const char* buf, size_t area, std::string* value) {
    // strnlen stops at the first NUL or at the end of the area, whichever comes first, so the text
    // does not run past the buffer.
    const std::string text(buf, strnlen(buf, area));
    const size_t tag = text.find(kCopyTag);
    if (tag == std::string::npos)
        return false;
    const size_t start = tag + sizeof(kCopyTag) - 1;
    const size_t end = text.find(';', start);
    *value = text.substr(start, (end == std::string::npos ? text.size() : end) - start);
    // Leaves room for the NUL in the client's area: of a value of 200 bytes the first 129 stay.
    if (value->size() > kCopyTagArea - 1)
        value->resize(kCopyTagArea - 1);
    return true;
}

// What the checks across nodes need of one node.
struct NodeFacts {
    // Copied out of the TreeNodeEntry, which is cleared and reused for the next node.
    uint32_t id = 0;
    uint32_t parent = 0;
    // The line of the ID member, or of the node object when the ID is left out; parentLine and
    // copyLine fall back in the same way.
    int line = 0;
    std::string idField;  // "nodes[3].LeafID"
    int parentLine = 0;
    bool hasCopyTag = false;
    std::string copyValue;
    int copyLine = 0;
};

// Gives null for a value that is no object as well as for a missing member, so lookups can be
// chained without testing the kind at each step.
const JsonValue* Member(const JsonValue& object, const char* name) {
    return object.kind == JsonValue::Kind::Object ? object.Find(name) : nullptr;
}

// Reads JSON values into host memory, checking kind and range. Apart from HexDigit, a method that
// returns false has had Fail write the message, and callers pass that false straight up, so the
// first problem is the one reported. The file name is held by reference and the error by pointer,
// so both must outlive the reader.
class NodeReader {
public:
    NodeReader(const std::string& fileName, std::string* error)
        : m_fileName(fileName), m_error(error) {}

    // The result is false in every case, so a caller can report and leave with a single return.
    // Whatever *m_error held before is replaced.
    bool Fail(const JsonValue& at, const std::string& field, const std::string& what) {
        std::ostringstream text;
        text << m_fileName << ":" << at.line << ": " << field << ": " << what;
        *m_error = text.str();
        return false;
    }

    bool ExpectKind(const JsonValue& value, JsonValue::Kind kind, const std::string& field) {
        if (value.kind == kind)
            return true;
        return Fail(
            value, field,
            std::string("expected ") + JsonKindName(kind) + ", found " + JsonKindName(value.kind));
    }

    // Both bounds are inclusive, and *out keeps its old value on failure.
    bool Integer(const JsonValue& value, const std::string& field, int64_t low, int64_t high,
                 int64_t* out) {
        if (!ExpectKind(value, JsonValue::Kind::Integer, field))
            return false;
        if (value.integer < low || value.integer > high) {
            return Fail(value, field,
                        std::to_string(value.integer) + " is outside " + std::to_string(low) +
                            ".." + std::to_string(high));
        }
        *out = value.integer;
        return true;
    }

    // Accepts a plain number from 0 to 4294967295, or four decimal parts joined by dots. *out is
    // written after the whole value has been accepted, not part by part.
    bool Id(const JsonValue& value, const std::string& field, uint32_t* out) {
        if (value.kind == JsonValue::Kind::Integer) {
            int64_t number = 0;
            if (!Integer(value, field, 0, UINT32_MAX, &number))
                return false;
            *out = static_cast<uint32_t>(number);
            return true;
        }
        if (value.kind != JsonValue::Kind::String)
            return Fail(value, field, "expected a number or dotted text such as \"10.0.1.1\"");
        uint32_t result = 0;
        int parts = 0;
        size_t pos = 0;
        const std::string& text = value.text;
        while (parts < 4) {
            size_t start = pos;
            uint32_t part = 0;
            // The limit of three digits keeps part at 999 or less, so it cannot overflow. A fourth
            // digit is then met where a dot or the end is expected, so "1234.0.0.1" is refused.
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
                part = part * 10 + static_cast<uint32_t>(text[pos] - '0');
                ++pos;
            }
            if (pos == start || part > 255)
                break;
            result = (result << 8) | part;
            ++parts;
            // A dot is consumed only between parts, so "1.2.3." comes round to an empty fourth
            // part and fails.
            if (parts < 4) {
                if (pos >= text.size() || text[pos] != '.')
                    break;
                ++pos;
            }
        }
        // pos must have reached the end as well; otherwise "1.2.3.4.5" would pass as 1.2.3.4.
        if (parts != 4 || pos != text.size()) {
            return Fail(value, field,
                        "\"" + text + "\" is not a dotted ID a.b.c.d (each part 0..255)");
        }
        *out = result;
        return true;
    }

    // Reports failure by its result alone; DynamicAttr writes the message, since it knows the
    // field. Capital digits are accepted too.
    static bool HexDigit(char c, uint8_t* out) {
        if (c >= '0' && c <= '9') {
            *out = static_cast<uint8_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            *out = static_cast<uint8_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            *out = static_cast<uint8_t>(c - 'A' + 10);
        } else {
            return false;
        }
        return true;
    }

    // BufLen and Buf of a dynamic AppAttr: BufLen defaults to Buf's byte
    // count; a larger BufLen carries zero bytes after Buf's; a smaller one is
    // refused, since the bytes past it would be lost.
    bool DynamicAttr(const JsonValue* bufLen, const JsonValue* buf, const std::string& path,
                     AppDynamicAttr* out) {
        // The digits are decoded into a separate vector, so *out is untouched until both members
        // have passed their checks.
        std::vector<uint8_t> bytes;
        if (buf) {
            const std::string field = path + ".Buf";
            if (!ExpectKind(*buf, JsonValue::Kind::String, field))
                return false;
            // The loop below takes digits in pairs, so an odd count would make it step past the
            // last one.
            if (buf->text.size() % 2 != 0)
                return Fail(*buf, field, "hex text needs an even number of digits");
            for (size_t i = 0; i < buf->text.size(); i += 2) {
                uint8_t high = 0;
                uint8_t low = 0;
                if (!HexDigit(buf->text[i], &high) || !HexDigit(buf->text[i + 1], &low))
                    return Fail(*buf, field, "not hex text (digits 0-9, a-f)");
                // The first digit is the high half: "a5" gives 10 << 4 | 5, which is 165.
                bytes.push_back(static_cast<uint8_t>(high << 4 | low));
            }
            if (bytes.size() > static_cast<size_t>(MAX_APPATTR_LEN)) {
                return Fail(*buf, field,
                            std::to_string(bytes.size()) + " bytes; at most " +
                                std::to_string(MAX_APPATTR_LEN));
            }
        }
        // With Buf "0aff" the length starts at 2; a BufLen of 4 then stands for 0a ff 00 00, and a
        // BufLen of 1 is refused. Without Buf the length starts at 0, so a BufLen alone stands for
        // that many zero bytes.
        int64_t length = static_cast<int64_t>(bytes.size());
        if (bufLen) {
            if (!Integer(*bufLen, path + ".BufLen", 0, MAX_APPATTR_LEN, &length))
                return false;
            if (length < static_cast<int64_t>(bytes.size())) {
                return Fail(*bufLen, path + ".BufLen",
                            std::to_string(length) + " is less than the " +
                                std::to_string(bytes.size()) + " bytes of Buf");
            }
        }
        // The bytes between bytes.size() and length are not written here. They are zero because
        // ParseTreeText clears the entry before it reads a node.
        out->BufLen = static_cast<uint16_t>(length);
        if (!bytes.empty())
            memcpy(out->Buf, bytes.data(), bytes.size());
        return true;
    }

    // `node` is set for the node object itself, whose "type" was read before.
    bool Object(const JsonValue& object, const Field* fields, size_t count, const std::string& path,
                char* entry, bool node = false) {
        if (!ExpectKind(object, JsonValue::Kind::Object, path))
            return false;
        // BufLen and Buf may come in either order, or one without the other, so the loop just
        // notes where they are and DynamicAttr reads them once all members have been seen. The
        // pointers refer into object, which outlives this call.
        const JsonValue* bufLen = nullptr;
        const JsonValue* dynBuf = nullptr;
        size_t dynOffset = 0;
        // Walks the members the file gives, not the rows of the table: a field that is left out is
        // not visited and stays at the zero the entry was cleared to.
        for (const auto& member : object.members) {
            const std::string field = path + "." + member.name;
            // Skipped at the top level only. The recursive call leaves node false, so a "type"
            // inside StaticInfo, for example, is refused as unknown.
            if (node && member.name == "type")
                continue;
            const Field* described = nullptr;
            for (size_t i = 0; i < count; ++i) {
                if (member.name == fields[i].name)
                    described = &fields[i];
            }
            if (!described)
                return Fail(member.value, field, "unknown field");
            const JsonValue& value = member.value;
            char* target = entry + described->offset;
            int64_t number = 0;
            switch (described->kind) {
                case FieldKind::Id: {
                    uint32_t id = 0;
                    if (!Id(value, field, &id))
                        return false;
                    // Copied bytewise, since target is a bare char pointer with no type to assign
                    // through.
                    memcpy(target, &id, sizeof(id));
                    break;
                }
                case FieldKind::UInt32:
                case FieldKind::Int32Bits: {
                    // An Int32Bits field takes both spellings of its 32 bits: -1 and 4294967295
                    // end up as the same pattern, 0xFFFFFFFF. A UInt32 field refuses -1.
                    const int64_t low = described->kind == FieldKind::UInt32 ? 0 : INT32_MIN;
                    if (!Integer(value, field, low, UINT32_MAX, &number))
                        return false;
                    uint32_t bits = static_cast<uint32_t>(number);
                    memcpy(target, &bits, sizeof(bits));
                    break;
                }
                case FieldKind::Int8: {
                    if (!Integer(value, field, INT8_MIN, INT8_MAX, &number))
                        return false;
                    *target = static_cast<char>(number);
                    break;
                }
                case FieldKind::Text: {
                    if (!ExpectKind(value, JsonValue::Kind::String, field))
                        return false;
                    // One byte of the area is kept for the NUL: in an area of 32 bytes a text of
                    // 31 fits and one of 32 does not.
                    if (value.text.size() >= described->size) {
                        return Fail(value, field,
                                    "text of " + std::to_string(value.text.size()) +
                                        " bytes does not fit (at most " +
                                        std::to_string(described->size - 1) + " bytes of UTF-8)");
                    }
                    // No NUL is written, because the byte after the text is still zero from the
                    // clearing in ParseTreeText.
                    memcpy(target, value.text.data(), value.text.size());
                    break;
                }
                case FieldKind::Object:
                    if (!Object(value, described->children, described->childCount, field, entry))
                        return false;
                    break;
                case FieldKind::DynBufLen:
                    bufLen = &value;
                    dynOffset = described->offset;
                    break;
                case FieldKind::DynBuf:
                    dynBuf = &value;
                    dynOffset = described->offset;
                    break;
            }
        }
        // At this level path names the AppAttr object, so DynamicAttr can append ".Buf" or
        // ".BufLen" for its messages. Both rows carry the same offset, so it does not matter which
        // of them set dynOffset.
        if (bufLen || dynBuf) {
            auto* attr = reinterpret_cast<AppDynamicAttr*>(entry + dynOffset);
            return DynamicAttr(bufLen, dynBuf, path, attr);
        }
        return true;
    }

private:
    const std::string& m_fileName;
    std::string* m_error;
};

}  // namespace

// Works in stages: parse the JSON, read and encode the nodes in file order, then check across
// nodes. An empty "nodes" array passes and gives no records and a count of 0.
bool ParseTreeText(const std::string& text, const std::string& fileName, TreeData* out,
                   std::string* error) {
    JsonValue document;
    int line = 0;
    std::string what;
    if (!ParseJson(text, &document, &line, &what)) {
        *error = fileName + ":" + std::to_string(line) + ": " + what;
        return false;
    }
    NodeReader reader(fileName, error);
    if (!reader.ExpectKind(document, JsonValue::Kind::Object, "document"))
        return false;
    // Runs before the lookup of "nodes", so that a misspelt "node" is itself named in the message
    // instead of "nodes" being called missing.
    for (const auto& member : document.members) {
        if (member.name != "nodes")
            return reader.Fail(member.value, member.name, "unknown field (expected \"nodes\")");
    }
    const JsonValue* nodes = document.Find("nodes");
    if (!nodes)
        return reader.Fail(document, "nodes", "missing");
    if (!reader.ExpectKind(*nodes, JsonValue::Kind::Array, "nodes"))
        return false;

    // The description that qdr_hton encodes by; one lookup serves all nodes.
    LPQDRMETA meta = qdr_get_meta_by_name(qdr_metalib_qdir_cs(), "TreeNodeEntry");
    if (!meta) {
        *error = "the protocol library has no TreeNodeEntry";
        return false;
    }
    TreeData data;
    std::vector<NodeFacts> facts;
    auto entry = std::make_unique<TreeNodeEntry>();
    std::vector<char> net(16384);
    for (size_t i = 0; i < nodes->items.size(); ++i) {
        const JsonValue& node = nodes->items[i];
        const std::string path = "nodes[" + std::to_string(i) + "]";
        if (!reader.ExpectKind(node, JsonValue::Kind::Object, path))
            return false;
        const JsonValue* type = node.Find("type");
        if (!type)
            return reader.Fail(node, path + ".type", "missing (\"category\" or \"leaf\")");
        if (type->kind != JsonValue::Kind::String ||
            (type->text != "category" && type->text != "leaf")) {
            return reader.Fail(*type, path + ".type", "expected \"category\" or \"leaf\"");
        }
        // Needed for each node. Fields the file leaves out must read as zero, and the handling of
        // text and BufLen counts on zero bytes behind what it copies. Without it a short name
        // would keep the tail of the previous node's longer one.
        memset(entry.get(), 0, sizeof(TreeNodeEntry));
        const bool leaf = type->text == "leaf";
        entry->NodeType = static_cast<uint16_t>(leaf ? ChildType_Leaf : ChildType_Category);
        // The table offsets count from the start of NodeData, where the leaf form and the category
        // form are both taken to begin.
        char* target = reinterpret_cast<char*>(&entry->NodeData);
        bool read = leaf ? reader.Object(node, kLeaf, Count(kLeaf), path, target, true)
                         : reader.Object(node, kCategory, Count(kCategory), path, target, true);
        if (!read)
            return false;
        NodeFacts fact;
        const char* idName = leaf ? "LeafID" : "CategoryID";
        fact.idField = path + "." + idName;
        fact.line = node.line;
        if (const JsonValue* id = node.Find(idName))
            fact.line = id->line;
        fact.parentLine = node.line;
        if (const JsonValue* parent = node.Find("ParentID"))
            fact.parentLine = parent->line;
        const char* staticBuf = nullptr;
        if (leaf) {
            fact.id = entry->NodeData.Leaf.LeafID;
            fact.parent = entry->NodeData.Leaf.ParentID;
            staticBuf = entry->NodeData.Leaf.StaticInfo.AppAttr.Buf;
        } else {
            fact.id = entry->NodeData.Category.CategoryID;
            fact.parent = entry->NodeData.Category.ParentID;
            staticBuf = entry->NodeData.Category.StaticInfo.AppAttr.Buf;
        }
        // Looks at the filled entry rather than the JSON text, so the check sees the tag as it
        // stands in the area that gets encoded.
        fact.hasCopyTag = CopyTagValue(staticBuf, MAX_STA_APPATTR_LEN, &fact.copyValue);
        fact.copyLine = node.line;
        if (const JsonValue* info = node.Find("StaticInfo")) {
            if (const JsonValue* attr = Member(*info, "AppAttr")) {
                if (const JsonValue* buf = Member(*attr, "Buf"))
                    fact.copyLine = buf->line;
            }
        }
        facts.push_back(std::move(fact));
        // Built anew for each node: iBuff goes in as the capacity, 16384, and is read after the
        // call as the number of bytes written. A kept value would shrink the room for the next
        // record.
        QDRDATA netData{net.data(), static_cast<int>(net.size())};
        QDRDATA hostData{reinterpret_cast<char*>(entry.get()),
                         static_cast<int>(sizeof(TreeNodeEntry))};
        int result = qdr_hton(meta, &netData, &hostData, 0);
        if (result != 0) {
            return reader.Fail(node, path,
                               std::string("cannot be encoded: ") + qdr_error_string(result));
        }
        data.nodeData.insert(data.nodeData.end(), net.data(), net.data() + netData.iBuff);
        ++data.nodeCount;
        // Tested after the append, so the data may pass the limit by part of a record here; it is
        // local and is dropped with the return. A total of exactly MAX_NODE_BUF_LEN is accepted.
        if (data.nodeData.size() > static_cast<size_t>(MAX_NODE_BUF_LEN)) {
            return reader.Fail(node, path,
                               "the tree's node data passes " + std::to_string(MAX_NODE_BUF_LEN) +
                                   " bytes, the most one answer carries");
        }
    }
    if (data.nodeCount > UINT16_MAX)
        return reader.Fail(*nodes, "nodes", "more than 65535 nodes");

    // Maps an ID to its node's index in facts. The map is complete before parents and tags are
    // looked up, so a node may refer to one further down the file.
    std::map<uint32_t, size_t> byId;
    for (size_t i = 0; i < facts.size(); ++i) {
        // emplace leaves an existing entry alone and returns it, so first leads to the earlier
        // node. Two nodes without an ID both read as 0 and clash here as well.
        const auto [first, added] = byId.emplace(facts[i].id, i);
        if (!added) {
            const NodeFacts& earlier = facts[first->second];
            *error = fileName + ":" + std::to_string(facts[i].line) + ": " + facts[i].idField +
                     ": " + DottedId(facts[i].id) + " is already the ID of " + earlier.idField +
                     " (line " + std::to_string(earlier.line) + ")";
            return false;
        }
    }
    for (size_t i = 0; i < facts.size(); ++i) {
        const NodeFacts& fact = facts[i];
        // A ParentID that is left out also reads as 0 and so puts the node under the root.
        if (fact.parent != 0 && byId.count(fact.parent) == 0) {
            *error = fileName + ":" + std::to_string(fact.parentLine) + ": nodes[" +
                     std::to_string(i) + "].ParentID: " + DottedId(fact.parent) +
                     " names no node of the tree (0 is the root)";
            return false;
        }
    }
    for (size_t i = 0; i < facts.size(); ++i) {
        const NodeFacts& fact = facts[i];
        if (!fact.hasCopyTag)
            continue;
        const std::string where = fileName + ":" + std::to_string(fact.copyLine) + ": nodes[" +
                                  std::to_string(i) + "].StaticInfo.AppAttr.Buf: ";
        uint32_t source = 0;
        if (!CopySourceAsClientReads(fact.copyValue, &source)) {
            data.warnings.push_back(where + "\"-c:" + fact.copyValue +
                                    "\" is no address a client can read; it copies no status");
        } else if (byId.count(source) == 0) {
            data.warnings.push_back(where + "\"-c:" + fact.copyValue + "\" names node " +
                                    DottedId(source) +
                                    " as a client reads it, which is no node of the tree");
        }
    }
    *out = std::move(data);
    return true;
}

// The path doubles as the file name in ParseTreeText's messages, so errors of reading and of
// content begin alike.
bool LoadTreeFile(const std::string& path, TreeData* out, std::string* error) {
    std::string text;
    int reason = 0;
    // reason receives an errno value. EISDIR gets its own wording here and the others take the
    // shared text, which needs the limit for a file that is too large.
    if (!ToolCommon::ReadWholeFile(path, kMaxTreeFileBytes, &text, &reason)) {
        *error = path + ": " +
                 (reason == EISDIR ? std::string("is a directory, not a tree file")
                                   : ToolCommon::ReadFailureText(reason, kMaxTreeFileBytes));
        return false;
    }
    return ParseTreeText(text, path, out, error);
}

bool CopySourceAsClientReads(const std::string& value, uint32_t* id) {
    // The result stays in network byte order. A conversion with ntohl would give the number the
    // text shows, while the client compares the raw one.
    const unsigned long parsed = inet_addr(value.c_str());
    if (parsed == 0 || parsed == static_cast<unsigned long>(INADDR_NONE))
        return false;
    *id = static_cast<uint32_t>(parsed);
    return true;
}

}  // namespace DirServer
