/*
 * Picks the hash keys once per process, rebuilds the slot table when it grows, and empties it by
 * moving to a new stamp. A slot is live only while its stamp equals m_stamp, and Grow, Clear and
 * the inline lookups all depend on that.
 */
#include "dirclient/dir_node_index.h"

#include <chrono>
#include <random>

namespace Qorva {

namespace {

constexpr size_t kFirstSlots = 64;

struct HashKeys {
    uint64_t multiplier;
    uint64_t addend;
};

const HashKeys& ProcessKeys() noexcept {
    static const HashKeys keys = [] {
        uint64_t words[4] = {0x9E3779B97F4A7C15ULL, 0xBF58476D1CE4E5B9ULL, 0, 0};
        try {
            std::random_device device;
            for (uint64_t& word : words) word ^= static_cast<uint64_t>(device()) << 32 | device();
        } catch (...) {
            // Without a random device the clock varies the multiplier; words already mixed keep
            // their change.
            words[2] ^=
                static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        // An odd multiplier maps distinct IDs to distinct products modulo 2^64.
        return HashKeys{(words[0] ^ words[2]) | 1, words[1] ^ words[3]};
    }();
    return keys;
}

}  // namespace

CDirNodeIndex::CDirNodeIndex() noexcept
    : m_multiplier(ProcessKeys().multiplier), m_addend(ProcessKeys().addend) {}

// Fills a separate table and swaps it in last, so a failed allocation changes nothing.
void CDirNodeIndex::Grow() {
    const size_t size = m_slots.empty() ? kFirstSlots : m_slots.size() * 2;
    std::vector<Slot> slots(size, Slot{0, 0, 0});  // stamp 0 is never m_stamp
    int shift = 64;
    // 64 slots take six halvings, giving shift 58: the top six hash bits pick the slot.
    for (size_t bits = size; bits > 1; bits >>= 1) --shift;
    const size_t mask = size - 1;
    for (const Slot& slot : m_slots) {
        if (slot.stamp != m_stamp)
            continue;
        // The slot depends on the table size, so each live entry is probed afresh.
        size_t i = SlotOf(slot.id, shift);
        while (slots[i].stamp == m_stamp) i = (i + 1) & mask;
        slots[i] = slot;
    }
    m_slots.swap(slots);
    m_shift = shift;
}

void CDirNodeIndex::Clear() noexcept {
    m_count = 0;
    if (m_slots.size() > kKeptSlotsMax) {
        std::vector<Slot>().swap(m_slots);
        m_shift = 63;
        return;
    }
    if (++m_stamp == 0) {
        // After 2^32 - 1 emptyings old stamps could match again.
        for (Slot& slot : m_slots) slot.stamp = 0;
        m_stamp = 1;
    }
}

}  // namespace Qorva
