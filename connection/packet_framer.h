// The connector's packet framing: a receive buffer of fixed capacity that
// cuts a byte stream into whole packets by a length rule, with an overflow
// queue for data beyond the capacity. The buffer starts small and grows (at
// least doubling) to what the bytes held need, up to the capacity. CConnector (connector.h) wraps
// it; this core is free of the component runtime so tests and the fuzz target drive it directly.
//
// Length rule: the length field (lengthSize bytes, big-endian, 2 or 4; any
// other width reads as 0) at lengthOffset, plus the addend: the length addend,
// or, when an addend field is set (size 1, 2 or 4), that field's value. A
// packet's length must lie in 0..capacity; it is computed without wrapping,
// so a huge field is refused rather than wrapped to a small length.
//
// Failures, all without effect on the bytes held:
// - Append refuses null data, length <= 0, or no buffer (kRefused).
// - Append loses what does not fit the capacity when no overflow chunk can be
//   allocated (kOutOfMemory; what fitted was taken), and takes nothing when
//   the buffer cannot grow to hold it (kOutOfMemory).
// - Append drops the data when the packet at the front can never be cut
//   (kDiscarded): its header cannot fit the capacity, or its length is 0 or
//   out of range. Nothing could ever deliver that data, so it is not queued.
// - NextPacket reports kInvalidLength for a length outside 0..capacity.
// - Consume refuses n <= 0, n > held, or no buffer.
//
// Packet blocks (SetPacketBlocks): a packet that is still incomplete once its
// header is in is assembled in a block of its own, exactly its length, from
// new[], and CutPackets hands that block over. An owner that keeps packets
// beyond the call (the connector posts them) then takes the block instead of
// copying the packet out of the buffer. One block at a time: the bytes after
// it go to the buffer. A block that cannot be allocated leaves the packet in
// the buffer.
//
// Not locked: used from one thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Qorva {

// Where the framer's memory comes from (the connector hands it the tracking
// allocator; the default is malloc/free).
struct FramerMemory {
    void* (*alloc)(void* context, unsigned size) = nullptr;  // null when not there
    void (*free)(void* context, void* block) = nullptr;
    void* context = nullptr;
};

struct PacketLengthRule {
    int nCapacity = 0;         // largest packet and size of the buffer
    int16_t shLengthSize = 0;  // width of the length field
    int nLengthOffset = 0;
    int16_t shAddendSize = 0;  // width of the addend field; <= 0: use nLengthAddend
    int nAddendOffset = 0;
    int nLengthAddend = 0;
};

enum class FramerAppend { kAppended, kDiscarded, kRefused, kOutOfMemory };
enum class FramerCut { kWait, kPacket, kInvalidLength };

// Reads a big-endian field of width 1, 2 or 4; 0 for any other width.
uint32_t ReadPacketField(const uint8_t* field, int width);

class CPacketFramer {
public:
    static constexpr int kFirstBufferBytes = 4096;

    CPacketFramer();  // malloc/free
    explicit CPacketFramer(const FramerMemory& memory);
    ~CPacketFramer();  // frees the buffer and every chunk
    CPacketFramer(const CPacketFramer&) = delete;
    CPacketFramer& operator=(const CPacketFramer&) = delete;

    // Sets capacity, width and offset of the length field when capacity > 0
    // and lengthSize >= 0 (otherwise nothing changes). The buffer is allocated
    // at the first such call (kFirstBufferBytes, or the capacity when
    // smaller); a later call keeps the first capacity. Returns 1 when a
    // buffer exists afterwards.
    int Initialize(int capacity, int16_t lengthSize, int lengthOffset);
    void SetLengthAddend(int addend);                            // taken when >= 0
    void SetAddendField(int16_t size, int offset);               // taken when size > 0
    void SetPacketBlocks(bool enabled) { m_bBlocks = enabled; }  // off at start

    FramerAppend Append(const char* data, int length);
    // Looks at the packet at the front of the buffer (after the block);
    // *length receives it for kPacket.
    FramerCut NextPacket(int* length) const;
    // Drops n bytes from the front of the buffer and refills from the
    // overflow queue.
    int Consume(int n);

    // Cuts every whole packet at the front: first a complete block, handed
    // over by handOver(context, block, length) (the callee then owns it and
    // frees it with delete[]; without handOver it goes to deliver and is
    // freed here), then each packet of the buffer by deliver(context, data,
    // length), consumed after the call. The callbacks may call Reset
    // (cutting then ends). Returns kInvalidLength when it stopped at an
    // invalid length, else kWait.
    using DeliverFn = void (*)(void* context, const char* data, int length);
    using HandOverFn = void (*)(void* context, char* block, int length);
    FramerCut CutPackets(DeliverFn deliver, void* context, HandOverFn handOver = nullptr);

    // Forgets the bytes held and frees the block and the overflow queue; the
    // buffer stays.
    void Reset();
    // Reset, then frees the buffer (framing then refuses everything).
    void FreeBuffer();

    bool HasBuffer() const { return m_pBuffer != nullptr; }
    int Allocated() const { return m_nAllocated; }       // the buffer's bytes so far
    const char* Data() const { return m_pBuffer; }       // the buffer's bytes
    int Held() const { return m_nHeld + m_nBlockHeld; }  // buffer and block
    int BlockHeld() const { return m_nBlockHeld; }
    int QueuedBytes() const;
    int QueuedChunks() const;
    const PacketLengthRule& Rule() const { return m_rule; }

private:
    struct Chunk {
        char* data;
        int size;
        Chunk* next;
    };

    // The length of the packet starting at bytes (held of them there): 1
    // with *length, 0 when the header is incomplete; *length is -1 for a
    // length out of range.
    int PacketLength(const char* bytes, int held, int64_t* length) const;
    int FrontLength(int64_t* length) const { return PacketLength(m_pBuffer, m_nHeld, length); }
    bool FrontNeverCuts() const;
    // Starts a block for the packet at bytes when it is longer than held;
    // true when the held bytes went into it.
    bool StartBlock(const char* bytes, int held);
    int FillBlock(const char* data, int length);  // the bytes taken
    bool BlockComplete() const { return m_pBlock && m_nBlockHeld == m_nBlockLength; }
    // Grows the buffer to hold `bytes` (at most the capacity), keeping what
    // it holds; false when it cannot.
    bool Reserve(int64_t bytes);
    void* Alloc(unsigned size);
    void Free(void* block);
    void Refill();

    FramerMemory m_memory;
    PacketLengthRule m_rule;
    char* m_pBuffer = nullptr;
    int m_nAllocated = 0;  // bytes of m_pBuffer, at most the capacity
    int m_nHeld = 0;
    Chunk* m_pHead = nullptr;
    Chunk* m_pTail = nullptr;
    bool m_bBlocks = false;
    char* m_pBlock = nullptr;  // new[]; the packet before the buffer's bytes
    int m_nBlockLength = 0;
    int m_nBlockHeld = 0;
};

}  // namespace Qorva
