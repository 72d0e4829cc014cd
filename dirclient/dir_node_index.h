// CDirNodeIndex: node ID -> position of the node's record, for the tree's
// lookups (duplicates, parents, depth walks, status copying). An open
// hash table with linear probing, at most half full. IDs come from the
// network and are structured (a.b.c.d with small parts), so they are mixed
// with keys drawn at random per process before a slot is taken: a server
// can neither pick IDs that land in one run of slots nor get there by chance.
//
// Emptying is one step (a new stamp marks every slot free), so a tree that
// is filled and read once per answer pays nothing for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Qorva {

class CDirNodeIndex {
public:
    CDirNodeIndex() noexcept;

    // The position stored for the ID, or kAbsent. Inline, as Insert: the
    // tree looks up a few IDs for every node.
    static constexpr uint32_t kAbsent = UINT32_MAX;
    uint32_t Find(uint32_t id) const noexcept {
        if (m_count == 0)
            return kAbsent;
        const size_t mask = m_slots.size() - 1;
        for (size_t i = SlotOf(id, m_shift);; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.stamp != m_stamp)
                return kAbsent;  // at most half the slots are in use: a free one ends the run
            if (slot.id == id)
                return slot.position;
        }
    }
    // Stores the position of an ID not yet present and returns kAbsent, or
    // returns the position already stored for it. May throw
    // std::bad_alloc, leaving the index as it was. Inline: it runs once for
    // every node of every answer.
    uint32_t Insert(uint32_t id, uint32_t position) {
        if ((m_count + 1) * 2 > m_slots.size()) [[unlikely]]
            Grow();
        const size_t mask = m_slots.size() - 1;
        size_t i = SlotOf(id, m_shift);
        for (; m_slots[i].stamp == m_stamp; i = (i + 1) & mask) {
            if (m_slots[i].id == id)
                return m_slots[i].position;
        }
        m_slots[i] = Slot{id, m_stamp, position};
        ++m_count;
        return kAbsent;
    }
    // Makes room for `count` IDs in all, so that inserting up to that many
    // allocates nothing. May throw std::bad_alloc, leaving the index as it was.
    void Reserve(size_t count) {
        while (count * 2 > m_slots.size()) Grow();
    }
    // Forgets every ID; a table grown past kKeptSlotsMax is released.
    void Clear() noexcept;
    size_t Size() const noexcept { return m_count; }

private:
    struct Slot {
        uint32_t id;
        uint32_t stamp;  // equal to m_stamp: in use
        uint32_t position;
    };
    static constexpr size_t kKeptSlotsMax = 4096;

    size_t SlotOf(uint32_t id, int shift) const noexcept {
        uint64_t x = id * m_multiplier + m_addend;
        x ^= x >> 32;
        x *= 0xD6E8FEB86659FD93ULL;
        x ^= x >> 32;
        return static_cast<size_t>(x >> shift);
    }
    void Grow();

    std::vector<Slot> m_slots;  // a power of two in size, or empty
    size_t m_count = 0;
    uint32_t m_stamp = 1;
    uint64_t m_multiplier;  // odd; with m_addend the per-process keys
    uint64_t m_addend;
    int m_shift = 63;  // 64 - log2(slots) while there are slots
};

}  // namespace Qorva
