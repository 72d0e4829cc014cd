// The floor of a directory fetch: a hand-written client that does the least
// work the job needs, on one thread, without the component framework. It
// connects, sends the 26-byte GetDirTree request, reads the whole answer,
// decodes it with the checks a careful decoder makes (magic, version,
// command, header and body lengths against the frame, message ID, error
// code, every string's length, NUL and buffer size, every array's bound),
// builds the tree by the same rules as the library (parent links without
// duplicates, depth, status code, tagged values, names converted to UTF-16,
// application data, status copying from "-c:" sources) and hands out one
// fully defined DirNodeInfo per node in ascending ID order.
//
// bench_fetch times it beside the library's fetch and checks that both give
// the same nodes with the same fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dir_node_info.h"

namespace BenchFloor {

// The client settings the tree depends on, as the library reads them.
struct Settings {
    int serviceId = 1;
    bool utf8Names = true;       // IsUTF8 (the other choice, the ANSI code page, is not built)
    int logicalServerDepth = 0;  // LogicalGameServNode
    int dynamicReport = 0;       // DynamicReport
    int tipsServerSwitch = 1;    // EnterTipsServer ChangeItem
};

class FloorClient {
public:
    FloorClient(int port, const Settings& settings);

    // One fetch into an empty tree: the number of nodes stored, -1 when the
    // exchange or the decoding failed (the tree is then empty).
    int Fetch();
    // Decodes one whole answer into an empty tree, as Fetch does after the
    // exchange: the number of nodes, -1 when the answer is refused.
    int Store(const uint8_t* answer, size_t length);

    // The stored nodes in ascending ID order; FillInfo writes one into a
    // host record as GetFirstNode/GetNextNode do (only the used part of the
    // two arrays).
    size_t NodeCount() const { return m_count; }
    uint32_t NodeIdAt(size_t position) const { return m_order[position].first; }
    void FillInfo(size_t position, DirNodeInfo* info) const;

private:
    struct Node {
        uint32_t parentId = 0;
        uint32_t leafDepth = 0;
        DirNodeBlock block{};
        std::vector<uint8_t> appData;
        std::vector<uint32_t> children;
    };
    struct Reader;

    bool Exchange();
    bool DecodeNode(Reader& reader);
    // The stored node, or null.
    Node* Find(uint32_t id);
    // Links a new entry, gives its depth; the record is stored by the caller.
    uint32_t Link(uint32_t id, uint32_t parentId, bool isLeaf);
    uint32_t StatusCode(const DirNodeBlock& block) const;
    void CopyStatus();
    void Clear();

    int m_port;
    Settings m_settings;
    uint32_t m_seq = 0;
    std::vector<uint8_t> m_answer;
    // The first m_count are the stored nodes in order of arrival; the rest
    // are kept with their buffers for the next answer.
    std::vector<Node> m_nodes;
    size_t m_count = 0;
    // ID -> position in m_nodes: open addressing, at most half full (an
    // answer says how many nodes it holds).
    struct Slot {
        uint32_t id;
        uint32_t position;  // kFree: unused
    };
    static constexpr uint32_t kFree = UINT32_MAX;
    std::vector<Slot> m_slots;
    Slot* SlotOf(uint32_t id);
    std::vector<std::pair<uint32_t, uint32_t>> m_order;  // (ID, position), ascending
    std::map<uint32_t, uint32_t> m_copyStatus;           // target -> source
};

}  // namespace BenchFloor
