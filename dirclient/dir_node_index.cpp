#include "dirclient/dir_node_index.h"

#include <chrono>
#include <random>

namespace Qorva {

namespace {

constexpr size_t kFirstSlots = 64;

uint32_t RandomOddMultiplier() noexcept {
    static const uint32_t multiplier = [] {
        uint32_t value = 0x9E3779B1u;
        try {
            std::random_device device;
            value ^= device();
        } catch (...) {
            value ^=
                static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        // Odd, and with its high bit set so that every ID bit reaches the
        // bits the slot is taken from.
        return value | 0x80000001u;
    }();
    return multiplier;
}

}  // namespace

CDirNodeIndex::CDirNodeIndex() noexcept : m_multiplier(RandomOddMultiplier()) {}

uint32_t CDirNodeIndex::Find(uint32_t id) const noexcept {
    if (m_count == 0)
        return kAbsent;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = SlotOf(id);; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.stamp != m_stamp)
            return kAbsent;  // at most half the slots are in use: a free one ends the run
        if (slot.id == id)
            return slot.position;
    }
}

void CDirNodeIndex::Grow() {
    const size_t size = m_slots.empty() ? kFirstSlots : m_slots.size() * 2;
    std::vector<Slot> slots(size, Slot{0, 0, 0});  // stamp 0 is never m_stamp
    int shift = 32;
    for (size_t bits = size; bits > 1; bits >>= 1) --shift;
    const size_t mask = size - 1;
    for (const Slot& slot : m_slots) {
        if (slot.stamp != m_stamp)
            continue;
        size_t i = static_cast<uint32_t>(slot.id * m_multiplier) >> shift;
        while (slots[i].stamp == m_stamp) i = (i + 1) & mask;
        slots[i] = slot;
    }
    m_slots.swap(slots);
    m_shift = shift;
}

void CDirNodeIndex::Insert(uint32_t id, uint32_t position) {
    if ((m_count + 1) * 2 > m_slots.size())
        Grow();
    const size_t mask = m_slots.size() - 1;
    size_t i = SlotOf(id);
    while (m_slots[i].stamp == m_stamp) i = (i + 1) & mask;
    m_slots[i] = Slot{id, m_stamp, position};
    ++m_count;
}

void CDirNodeIndex::Clear() noexcept {
    m_count = 0;
    if (m_slots.size() > kKeptSlotsMax) {
        std::vector<Slot>().swap(m_slots);
        m_shift = 32;
        return;
    }
    if (++m_stamp == 0) {
        // After 2^32 - 1 emptyings old stamps could match again.
        for (Slot& slot : m_slots) slot.stamp = 0;
        m_stamp = 1;
    }
}

}  // namespace Qorva
