/*
 * Encodes and decodes probe packets byte by byte and ranks a list of candidates by what the
 * replies say. A caller builds a probe with its send tick, parses the reply that echoes it,
 * applies the measured time and optional weight to the matching entries, then sorts. Nothing is
 * kept between calls; the list belongs to the caller and its pointer must not be null.
 */
#include "connection/speed_probe.h"

#include "platform/wstring.h"

namespace Qorva {

namespace {

// Shifting fixes the byte order whatever the host's own is: 0x01020304 is stored as 04 03 02 01.
void PutLittle32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLittle32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

// Reply time x weight, wide enough for any two 32-bit values.
uint64_t Product(const SpeedCandidate& c) {
    return static_cast<uint64_t>(c.replyTime) * c.weight;
}

}  // namespace

void BuildProbe(uint16_t sequence, uint32_t tick, uint8_t out[kProbeSize]) {
    PutLittle32(out, kProbeCommand);
    out[4] = static_cast<uint8_t>(sequence);
    out[5] = static_cast<uint8_t>(sequence >> 8);
    out[6] = 0;
    out[7] = 0;
    PutLittle32(out + 8, tick);
    PutLittle32(out + 12, kProbeFillData);
}

ProbeReplyKind ParseProbeReply(const uint8_t* data, int length, ProbeReply* reply) {
    if (!data || !reply || length < kProbeSize)
        return ProbeReplyKind::BadSize;
    const uint32_t command = GetLittle32(data);
    const uint32_t tick = GetLittle32(data + 8);
    if (command != kProbeCommand || tick == 0)
        return ProbeReplyKind::Rejected;
    // The reply is written only from here on, so BadSize and Rejected leave the caller's values as
    // they were.
    reply->tick = tick;
    reply->sequence = GetLittle32(data + 4);
    if (length == kProbeSize)
        return ProbeReplyKind::Plain;
    uint32_t weight = 0;
    for (int i = 0; i < 4; ++i) {
        const int at = kProbeSize + i;
        // With 18 bytes ending in 01 02, the two absent bytes count as zero and the weight becomes
        // 0x01020000.
        weight = (weight << 8) | (at < length ? data[at] : 0u);
    }
    reply->weight = weight ? weight : 1;
    return ProbeReplyKind::Weighted;
}

bool ScoresLower(const SpeedCandidate& a, const SpeedCandidate& b) {
    if (a.replyTime || b.replyTime) {
        // Times 20 and 50 with weights 3 and 1 give 60 and 50, so the second scores lower. A
        // weight of 0 on one side gives a product of 0, ahead of any non-zero product.
        if (a.weight || b.weight)
            return Product(a) < Product(b);
        return a.replyTime < b.replyTime;
    }
    return a.weight < b.weight;
}

void SortCandidates(std::vector<SpeedCandidate>* candidates) {
    std::vector<SpeedCandidate>& items = *candidates;
    const size_t n = items.size();
    if (n < 2)
        return;
    std::vector<SpeedCandidate> scratch(n);
    // Bottom-up: runs of width 1, 2, 4, ... merged pairwise; a right element
    // goes first only when it scores strictly lower, which keeps the order
    // of equals.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t left = 0; left < n; left += 2 * width) {
            // Clamping to n handles a short last run: with n = 5 and width 4, element 4 alone is
            // merged with elements 0 to 3.
            const size_t middle = left + width < n ? left + width : n;
            const size_t right = left + 2 * width < n ? left + 2 * width : n;
            size_t i = left, j = middle, out = left;
            while (i < middle && j < right)
                scratch[out++] = ScoresLower(items[j], items[i]) ? items[j++] : items[i++];
            while (i < middle) scratch[out++] = items[i++];
            while (j < right) scratch[out++] = items[j++];
        }
        items.swap(scratch);
    }
}

void InsertCandidateAt(std::vector<SpeedCandidate>* candidates, const SpeedCandidate& candidate,
                       int random) {
    if (candidates->empty()) {
        candidates->push_back(candidate);
        return;
    }
    const size_t size = candidates->size();
    // The unsigned cast keeps a negative random in range: -1 becomes 4294967295, which gives index
    // 0 for size 3. A non-empty list never receives the candidate behind its last element.
    const size_t k = static_cast<size_t>(static_cast<unsigned>(random)) % size;
    candidates->insert(candidates->begin() + static_cast<std::ptrdiff_t>(k), candidate);
}

int ApplyProbeReply(std::vector<SpeedCandidate>* candidates, LPCWSTR address, uint32_t port,
                    uint32_t replyTime, bool withWeight, uint32_t weight) {
    int updated = 0;
    for (SpeedCandidate& candidate : *candidates) {
        // There is no early exit, so duplicate entries that match are all updated and counted.
        if (lstrcmpiW(candidate.address, address) != 0)
            continue;
        if (withWeight && candidate.port != port)
            continue;
        candidate.replyTime = replyTime;
        if (withWeight)
            candidate.weight = weight;
        ++updated;
    }
    return updated;
}

}  // namespace Qorva
