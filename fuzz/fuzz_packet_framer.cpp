// The connector's framing on hostile streams: the rule comes from the first
// eight bytes, the rest is the stream, fed in blocks of random size (from a
// generator seeded by the input) and in one block. Each block sits in an
// exact-size buffer and the framer's buffer is exactly its capacity, so a
// one-byte overrun is caught. The split feed runs twice, the second time with
// packet blocks (each handed over in an exact-size block). Every feed must
// deliver what a plain reference cutter finds in the whole stream, and keep
// every byte not yet delivered unless the stream can never be cut further.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "connection/packet_framer.h"

namespace {

using Qorva::CPacketFramer;
using Qorva::FramerAppend;
using Qorva::PacketLengthRule;
using Qorva::ReadPacketField;

struct Packets {
    std::vector<std::string> list;
    static void Deliver(void* context, const char* data, int length) {
        if (length <= 0)
            std::abort();
        static_cast<Packets*>(context)->list.emplace_back(data, static_cast<size_t>(length));
    }
    static void HandOver(void* context, char* block, int length) {
        Deliver(context, block, length);
        delete[] block;
    }
};

// Cuts the whole stream by the rule; *stuck tells whether what is left can
// never be cut.
std::vector<std::string> ReferenceCut(const PacketLengthRule& rule, const std::string& stream,
                                      bool* stuck) {
    std::vector<std::string> packets;
    size_t at = 0;
    *stuck = false;
    const bool addendField = rule.shAddendSize > 0;
    const int64_t lengthEnd = int64_t{rule.nLengthOffset} + rule.shLengthSize;
    const int64_t addendEnd = addendField ? int64_t{rule.nAddendOffset} + rule.shAddendSize : 0;
    if (rule.nLengthOffset < 0 || (addendField && rule.nAddendOffset < 0) ||
        lengthEnd > rule.nCapacity || addendEnd > rule.nCapacity) {
        *stuck = true;
        return packets;
    }
    for (;;) {
        const int64_t left = static_cast<int64_t>(stream.size() - at);
        if (left < lengthEnd || left < addendEnd)
            return packets;
        const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data() + at);
        const int width = rule.shLengthSize;
        int64_t length =
            (width == 2 || width == 4) ? ReadPacketField(bytes + rule.nLengthOffset, width) : 0;
        length += addendField ? ReadPacketField(bytes + rule.nAddendOffset, rule.shAddendSize)
                              : int64_t{rule.nLengthAddend};
        if (length <= 0 || length > rule.nCapacity) {
            *stuck = true;
            return packets;
        }
        if (length > left)
            return packets;
        packets.push_back(stream.substr(at, static_cast<size_t>(length)));
        at += static_cast<size_t>(length);
    }
}

struct Feeder {
    CPacketFramer framer;
    Packets packets;
    void Block(const std::string& block) {
        std::vector<char> exact(block.begin(), block.end());  // exact size
        const FramerAppend appended =
            framer.Append(exact.empty() ? nullptr : exact.data(), static_cast<int>(exact.size()));
        if (appended == FramerAppend::kOutOfMemory)
            std::abort();
        if (appended == FramerAppend::kRefused && !exact.empty())
            std::abort();
        framer.CutPackets(&Packets::Deliver, &packets, &Packets::HandOver);
        if (framer.Held() < 0 || framer.Held() > framer.Rule().nCapacity)
            std::abort();
    }
};

void Configure(CPacketFramer* framer, const PacketLengthRule& rule) {
    if (!framer->Initialize(rule.nCapacity, rule.shLengthSize, rule.nLengthOffset))
        std::abort();
    framer->SetLengthAddend(rule.nLengthAddend);
    framer->SetAddendField(rule.shAddendSize, rule.nAddendOffset);
}

size_t DeliveredBytes(const Packets& packets) {
    size_t total = 0;
    for (const std::string& packet : packets.list) total += packet.size();
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || size > (1u << 16))
        return 0;
    PacketLengthRule rule;
    rule.nCapacity = 1 + (data[0] | (data[1] << 8)) % 600;
    rule.shLengthSize = static_cast<int16_t>(data[2] % 6);
    rule.nLengthOffset = static_cast<int8_t>(data[3]) % 40;
    rule.nLengthAddend = data[4] % 64;
    const int16_t addendSize = static_cast<int16_t>(data[5] % 6) - 1;
    rule.shAddendSize = addendSize > 0 ? addendSize : 0;
    rule.nAddendOffset = addendSize > 0 ? static_cast<int8_t>(data[6]) % 40 : 0;
    uint32_t seed = data[7] * 2654435761u + static_cast<uint32_t>(size);
    const std::string stream(reinterpret_cast<const char*>(data + 8), size - 8);

    Feeder split;
    Configure(&split.framer, rule);
    Feeder blocks;
    Configure(&blocks.framer, rule);
    blocks.framer.SetPacketBlocks(true);
    for (size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const size_t block = 1 + (seed >> 8) % (2 * static_cast<size_t>(rule.nCapacity) + 3);
        split.Block(stream.substr(at, block));
        blocks.Block(stream.substr(at, block));
        at += block;
    }
    Feeder whole;
    Configure(&whole.framer, rule);
    whole.Block(stream);

    bool stuck = false;
    const std::vector<std::string> expected = ReferenceCut(rule, stream, &stuck);
    if (split.packets.list != expected || blocks.packets.list != expected ||
        whole.packets.list != expected)
        std::abort();
    // Nothing is lost while the stream can still be cut.
    if (!stuck) {
        const size_t left = stream.size() - DeliveredBytes(split.packets);
        for (const Feeder* feeder : {&split, &blocks, &whole}) {
            if (static_cast<size_t>(feeder->framer.Held() + feeder->framer.QueuedBytes()) != left)
                std::abort();
        }
    }
    for (Feeder* feeder : {&split, &blocks}) {
        feeder->framer.Reset();
        if (feeder->framer.Held() != 0 || feeder->framer.QueuedChunks() != 0)
            std::abort();
    }
    return 0;
}
