// CDirTree: the client's copy of the directory. Categories and leaves decoded
// from GetDirTree responses are stored by node ID, each with its place in the
// tree, status code, tagged values and application data; the host reads them
// back in ascending ID order. Reading past the last node empties the tree, so
// each fetched directory is read once.
//
// "-c:" tags name a node whose status a node takes over; those pairs are kept
// in the copy-status map until ChangeStatusBySpecifiedNode applies them.
//
// Single-threaded: used only on the thread that owns the directory client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dir_node_info.h"
#include "dirclient/dir_node_index.h"
#include "protocol/qdir_cs.h"
#include "runtime/log_help.h"

namespace Qorva {

// The numbers of a node's DirNodeBlock under the block's names; the first
// eight are in the block's order so that they are copied out in one step.
struct DirNodeFields {
    uint32_t nodeId = 0;
    uint32_t childCount = 0;
    uint32_t depth = 0;
    uint32_t cltAttr = 0;
    uint32_t cltAttr1 = 0;
    uint32_t bitmapMask = 0;
    uint32_t isLeaf = 0;
    uint32_t isLogicalServer = 0;
    int8_t status = 0;
    uint8_t flag = 0;
    uint32_t gray = 0;
};
static_assert(offsetof(DirNodeFields, isLogicalServer) == offsetof(DirNodeBlock, isLogicalServer),
              "the numbers are laid out as the block's");

// The value stored per node. Its texts are kept in the tree's text store at
// their used length, not in a whole DirNodeBlock: 250 records of 2.3 KB
// each were read and written through the caches on every answer.
struct DirNodeRecord {
    uint32_t parentId = 0;
    uint32_t leafDepth = 0;  // leaves: the depth; categories: 0
    DirNodeFields info;
    // Where a text lies in the tree's text store and its length (UTF-16
    // units for name and iconText), without a terminator.
    struct Text {
        uint32_t offset = 0;
        uint16_t length = 0;
    };
    struct Texts {
        Text connectUrl;
        Text name;
        Text tipsText;
        Text version;
        Text gValue;
        Text iconText;
    } texts;
    std::vector<uint8_t> appData;    // application data bytes collected from the entry
    std::vector<uint32_t> children;  // direct children in order of arrival, no duplicates
};

// One tag to look for and, once found, its value (not terminated).
struct DirTag {
    constexpr DirTag(const char* tagName = nullptr) noexcept
        : name(tagName), nameLength(tagName ? std::char_traits<char>::length(tagName) : 0) {}
    const char* name;
    size_t nameLength;
    const char* value = nullptr;  // null: absent
    size_t length = 0;
};

class CDirTree : public TLogHelp<CDirTree> {
public:
    CDirTree() = default;
    CDirTree(const CDirTree&) = delete;
    CDirTree& operator=(const CDirTree&) = delete;

    // Settings read by the client's Initialize.
    void SetUtf8Names(int isUtf8) noexcept { m_nIsUtf8 = isUtf8; }
    void SetLogicalServerDepth(int depth) noexcept { m_nLogicalGameServNode = depth; }
    void SetDynamicReport(int dynamicReport) noexcept { m_nDynamicReport = dynamicReport; }
    void SetTipsServerSwitch(int changeItem) noexcept { m_nTipsServerSwitch = changeItem; }

    // Insert one node; a node whose ID is already stored is dropped. Return 1.
    int AddCategory(const CategoryEntry& entry);
    int AddLeaf(const LeafEntry& entry);

    // Enumeration in ascending ID order (IDirInfo slots 13 and 14). Return 1
    // with the ID and record stored, or 0: an empty tree leaves both outputs
    // untouched, and running past the last node empties the tree. Null
    // outputs give 0 (ERROR_INVALID_PARAMETER) and change nothing.
    int GetFirstNode(uint32_t* nodeId, DirNodeInfo* info);
    int GetNextNode(uint32_t* nodeId, DirNodeInfo* info);

    void ClearTree() noexcept;
    size_t NodeCount() const noexcept { return m_order.size(); }
    // Null when the ID is not stored.
    DirNodeRecord* FindNode(uint32_t nodeId) noexcept {
        return const_cast<DirNodeRecord*>(std::as_const(*this).FindNode(nodeId));
    }
    const DirNodeRecord* FindNode(uint32_t nodeId) const noexcept {
        const uint32_t position = m_index.Find(nodeId);
        return position == CDirNodeIndex::kAbsent ? nullptr : m_records[position].get();
    }
    // A stored node's block as the enumeration hands it out; all zeros when
    // the ID is not stored.
    DirNodeBlock NodeBlock(uint32_t nodeId) const noexcept;

    // Target node ID -> source node ID, from "-c:" tags.
    const std::map<uint32_t, uint32_t>& CopyStatusMap() const noexcept { return m_mapCopyStatus; }
    void ClearCopyStatus() noexcept { m_mapCopyStatus.clear(); }

    // Copies status, status code bits and connect URL from each source node to
    // its target, in ascending target order, then empties the copy-status map.
    void ChangeStatusBySpecifiedNode();

    // The status code field of cltAttr (bits 9-11).
    static constexpr uint32_t kStatusCodeMask = 0xE00;

private:
    enum class NodeKind { Category, Leaf };

    // Links nodeId into its parent's children list (no duplicates), in room
    // made beforehand. An ID not stored yet is in no list (its first entry
    // is linked and stored whole), so the list is searched only when
    // mayBeListed.
    void LinkToParent(DirNodeRecord* parent, uint32_t nodeId, bool mayBeListed) noexcept;
    // The node's depth, following parent links among stored nodes from its
    // parent (FindNode(parentId)).
    uint32_t Depth(uint32_t nodeId, uint32_t parentId, const DirNodeRecord* parent) const;
    // Links the entry to its parent (a category on its first entry only)
    // and gives a new record of either kind, filled with IDs, flag, depth
    // and the logical-server mark. A new ID's record is stored right away
    // (*stored true); for an ID already stored it is a scratch record that
    // is dropped. May throw std::bad_alloc before anything changed.
    DirNodeRecord& NewRecord(NodeKind kind, uint32_t nodeId, uint32_t parentId, uint32_t flag,
                             bool* stored);
    uint32_t StatusCode(NodeKind kind, uint32_t nodeId, int8_t status, uint32_t cltAttr,
                        uint32_t isLogicalServer);
    // The dynamic step of both node kinds: the status, its code in cltAttr,
    // and the dynamic application data when it is reported.
    void ApplyDynamic(NodeKind kind, char status, const AppDynamicAttr& appAttr,
                      DirNodeRecord* record);
    // Reads the value of a "-c:" tag (absent: false); on success *source is
    // the node to copy from.
    bool ReadCopySource(NodeKind kind, uint32_t nodeId, const DirTag& tag, uint32_t* source);
    // Converts a narrow text (UTF-8 or the ANSI code page, per the setting)
    // into a UTF-16 area; a failed or too long conversion leaves it empty.
    // Returns the units written before the terminator.
    size_t ConvertName(const char* src, size_t srcMax, char16_t* out, size_t outChars) const;
    std::u16string ForLog(const std::string& text) const;
    void FillInfo(uint32_t id, const DirNodeRecord& record, uint32_t* nodeId,
                  DirNodeInfo* info) const;
    // Writes the whole block of a record: its numbers and texts, zeros elsewhere.
    void WriteBlock(const DirNodeRecord& record, uint8_t* block) const noexcept;
    // Makes room for one node's texts in the text store; may throw
    // std::bad_alloc, leaving the store as it was.
    void ReserveTexts();
    void GrowTexts();
    // Appends a text to the store (room was reserved) and tells where it lies.
    DirNodeRecord::Text AppendText(const void* data, size_t units, size_t unitSize) noexcept;
    // A found tag's value, cut to fit an area of areaSize bytes with its
    // terminator; an absent tag (null value) is an empty text.
    DirNodeRecord::Text AppendTag(const char* value, size_t length, size_t areaSize) noexcept;
    // Appends a text of a node's array up to its terminator, at most limit bytes.
    DirNodeRecord::Text AppendNarrow(const char* text, size_t limit) noexcept;
    void NoteCopySource(uint32_t nodeId, bool stored, bool hasCopySource, uint32_t source);
    // Makes room for one more stored record and its ID in the index; may
    // throw std::bad_alloc, leaving the tree as it was.
    void ReserveRecord();
    void GrowRecords();
    // Stores the record of an ID just indexed at the end of m_order, in the
    // room ReserveRecord made (a spare record when there is one).
    DirNodeRecord& StoreRecord(uint32_t nodeId) noexcept;
    // Sorts m_order by ID when nodes arrived out of order.
    void Order();
    // Hands out the node at a position of the ordered m_order.
    int HandOut(size_t position, uint32_t* nodeId, DirNodeInfo* info);

    // The stored records, in order of arrival, are the first NodeCount() of
    // m_records; the rest are records of emptied trees, kept with their
    // buffers so that storing a node allocates nothing (at most
    // kSpareNodesMax in all). Records stay in place until ClearTree.
    std::vector<std::unique_ptr<DirNodeRecord>> m_records;
    CDirNodeIndex m_index;  // node ID -> position in m_records
    // The stored nodes by ID for the enumeration, sorted on demand: answers
    // list their nodes mostly in ascending order.
    struct OrderEntry {
        uint32_t id;
        DirNodeRecord* record;
    };
    std::vector<OrderEntry> m_order;
    bool m_bOrdered = true;
    static constexpr size_t kSpareNodesMax = 1024;
    DirNodeRecord m_scratch;  // the record of an entry whose ID is already stored
    // The texts of the stored records, one after another; emptied with the
    // tree and kept up to kTextsKeptMax bytes. An entry whose ID is already
    // stored gives its room back.
    std::unique_ptr<char[]> m_texts;
    size_t m_textsUsed = 0;
    size_t m_textsCapacity = 0;
    static constexpr size_t kTextsKeptMax = size_t{1} << 20;
    std::map<uint32_t, uint32_t> m_mapCopyStatus;
    // The enumeration cursor: the ID last handed out, and where it was in
    // m_order (checked before use: nodes stored since may have moved it).
    bool m_bCursorValid = false;
    uint32_t m_dwCursor = 0;
    size_t m_cursorPos = 0;

    int m_nIsUtf8 = 0;
    int m_nLogicalGameServNode = 0;
    int m_nDynamicReport = 0;
    int m_nTipsServerSwitch = 1;
};

// Reads a tagged value ("-v:", "-t:", ...) from a text of at most textMax
// bytes: ";" is appended, the first occurrence of the tag is found, and the
// value runs to the first ";" after it. The value is copied truncated to
// areaSize - 1 bytes and NUL-terminated. Returns false (out untouched) when
// the tag is absent.
bool ReadDirTag(const char* text, size_t textMax, const char* tag, char* out, size_t areaSize);

// Finds several tags of one text in one pass, each as ReadDirTag would.
void FindDirTags(const char* text, size_t textMax, DirTag* tags, size_t count);
// Copies a found tag's value as ReadDirTag does; false (out untouched) when
// it is absent.
bool CopyDirTag(const DirTag& tag, char* out, size_t areaSize);

}  // namespace Qorva
