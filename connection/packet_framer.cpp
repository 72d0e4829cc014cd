/*
 * Cuts a byte stream into packets whose length is read from fields at offsets set by a rule.
 * Append stores incoming bytes in up to three places, which in stream order are a block for one
 * large unfinished packet, the buffer, and a queue of chunks. CutPackets delivers complete packets
 * in that same order, and Consume refills the buffer from the queue. Chunks exist only while the
 * buffer holds its full capacity, and the steps of Append and Refill depend on this. Initialize
 * has to supply the buffer before Append accepts data.
 */
#include "connection/packet_framer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Qorva {
namespace {

// Adapters that give malloc and free the signature FramerMemory expects; the context argument is
// not used.
void* HeapAlloc(void*, unsigned size) {
    return std::malloc(size);
}
void HeapFree(void*, void* block) {
    std::free(block);
}

FramerMemory HeapMemory() {
    FramerMemory memory;
    memory.alloc = HeapAlloc;
    memory.free = HeapFree;
    return memory;
}

// The length field reads only the widths 2 and 4 (the addend field also 1).
uint32_t ReadLengthField(const uint8_t* field, int width) {
    // Any other width yields 0, so the packet length is then the addend alone. With a width of 0
    // this gives packets of one fixed length.
    return (width == 2 || width == 4) ? ReadPacketField(field, width) : 0;
}

}  // namespace

// Reads a big-endian number byte by byte, so the field needs no alignment: the bytes 01 02 give
// 258. An unsupported width gives 0.
uint32_t ReadPacketField(const uint8_t* field, int width) {
    switch (width) {
        case 1:
            return field[0];
        case 2:
            return (uint32_t{field[0]} << 8) | field[1];
        case 4:
            return (uint32_t{field[0]} << 24) | (uint32_t{field[1]} << 16) |
                   (uint32_t{field[2]} << 8) | field[3];
        default:
            return 0;
    }
}

CPacketFramer::CPacketFramer() : m_memory(HeapMemory()) {}

CPacketFramer::CPacketFramer(const FramerMemory& memory) : m_memory(memory) {}

CPacketFramer::~CPacketFramer() {
    FreeBuffer();
}

// A missing alloc function looks like exhausted memory to the callers, which all test for null.
void* CPacketFramer::Alloc(unsigned size) {
    return m_memory.alloc ? m_memory.alloc(m_memory.context, size) : nullptr;
}

void CPacketFramer::Free(void* block) {
    if (block && m_memory.free)
        m_memory.free(m_memory.context, block);
}

// A later call may change the length field's width and offset, but not the capacity. Bad arguments
// change nothing and merely report whether a buffer exists.
int CPacketFramer::Initialize(int capacity, int16_t lengthSize, int lengthOffset) {
    if (capacity <= 0 || lengthSize < 0)
        return HasBuffer() ? 1 : 0;
    m_rule.shLengthSize = lengthSize;
    m_rule.nLengthOffset = lengthOffset;
    if (m_pBuffer)
        return 1;  // the buffer was made for the first capacity
    m_rule.nCapacity = capacity;
    // Starts small even for a large capacity; Reserve enlarges the buffer when data needs it.
    const int first = capacity < kFirstBufferBytes ? capacity : kFirstBufferBytes;
    m_pBuffer = static_cast<char*>(Alloc(static_cast<unsigned>(first)));
    m_nAllocated = m_pBuffer ? first : 0;
    return m_pBuffer ? 1 : 0;
}

// With 100 bytes allocated, a need for 120 gives 200 and a need for 500 gives 500, or less than
// double if the capacity is nearer. The 64-bit sizes keep the doubling from overflowing.
bool CPacketFramer::Reserve(int64_t bytes) {
    if (bytes <= m_nAllocated)
        return true;
    // At least double, so a stream of small appends copies little.
    int64_t size = int64_t{m_nAllocated} * 2;
    if (size < bytes)
        size = bytes;
    if (size > m_rule.nCapacity)
        size = m_rule.nCapacity;
    if (size < bytes)
        return false;  // beyond the capacity: never asked for
    // The new buffer is obtained before the old one is freed, so a failure leaves the held bytes
    // untouched.
    auto* grown = static_cast<char*>(Alloc(static_cast<unsigned>(size)));
    if (!grown)
        return false;
    if (m_nHeld > 0)
        std::memcpy(grown, m_pBuffer, static_cast<size_t>(m_nHeld));
    Free(m_pBuffer);
    m_pBuffer = grown;
    m_nAllocated = static_cast<int>(size);
    return true;
}

// A constant added to the length field's value, for bytes the field does not count. It has no
// effect while an addend field is set.
void CPacketFramer::SetLengthAddend(int addend) {
    if (addend >= 0)
        m_rule.nLengthAddend = addend;
}

void CPacketFramer::SetAddendField(int16_t size, int offset) {
    if (size > 0) {
        m_rule.shAddendSize = size;
        m_rule.nAddendOffset = offset;
    }
}

// Returns 0 while the fields are incomplete, otherwise 1 with the total length, or -1 for a length
// above the capacity. A field value of 10 with an addend of 4 gives 14; with a capacity of 12 it
// gives -1.
int CPacketFramer::PacketLength(const char* bytes, int held, int64_t* length) const {
    const int64_t lengthEnd = int64_t{m_rule.nLengthOffset} + m_rule.shLengthSize;
    const bool addendField = m_rule.shAddendSize > 0;
    const int64_t addendEnd = addendField ? int64_t{m_rule.nAddendOffset} + m_rule.shAddendSize : 0;
    // A field before the packet's start is never complete: reading it would
    // leave the bytes.
    if (m_rule.nLengthOffset < 0 || (addendField && m_rule.nAddendOffset < 0))
        return 0;
    if (held < lengthEnd || held < addendEnd)
        return 0;
    const auto* at = reinterpret_cast<const uint8_t*>(bytes);
    int64_t value = ReadLengthField(at + m_rule.nLengthOffset, m_rule.shLengthSize);
    value += addendField ? ReadPacketField(at + m_rule.nAddendOffset, m_rule.shAddendSize)
                         : int64_t{m_rule.nLengthAddend};
    *length = (value > m_rule.nCapacity) ? -1 : value;
    return 1;
}

// Tells whether waiting for more bytes is pointless: a field lies outside what the buffer can
// hold, or the front packet's length is zero or too large. Append then discards data instead of
// piling it up.
bool CPacketFramer::FrontNeverCuts() const {
    if (m_rule.nLengthOffset < 0 || (m_rule.shAddendSize > 0 && m_rule.nAddendOffset < 0))
        return true;
    const int64_t lengthEnd = int64_t{m_rule.nLengthOffset} + m_rule.shLengthSize;
    const int64_t addendEnd =
        m_rule.shAddendSize > 0 ? int64_t{m_rule.nAddendOffset} + m_rule.shAddendSize : 0;
    if (lengthEnd > m_rule.nCapacity || addendEnd > m_rule.nCapacity)
        return true;
    int64_t length = 0;
    return FrontLength(&length) && length <= 0;
}

// Moves an unfinished packet into memory of its exact size: with 300 bytes held of 1000, the block
// has 1000 bytes and 300 are filled. The caller must drop those bytes from the buffer.
bool CPacketFramer::StartBlock(const char* bytes, int held) {
    int64_t length = 0;
    if (held <= 0 || !PacketLength(bytes, held, &length) || length <= held)  // whole, or never cut
        return false;
    // Allocated with new[] and not through m_memory, because the block may be handed to a
    // receiver, who then owns it.
    char* block = new (std::nothrow) char[static_cast<size_t>(length)];
    if (!block)
        return false;  // the packet stays in the buffer
    std::memcpy(block, bytes, static_cast<size_t>(held));
    m_pBlock = block;
    m_nBlockLength = static_cast<int>(length);
    m_nBlockHeld = held;
    return true;
}

// Takes no more than the packet still lacks: if 700 bytes are missing and 900 arrive, 200 are left
// for the buffer. A complete block takes 0.
int CPacketFramer::FillBlock(const char* data, int length) {
    const int taken = std::min(length, m_nBlockLength - m_nBlockHeld);
    std::memcpy(m_pBlock + m_nBlockHeld, data, static_cast<size_t>(taken));
    m_nBlockHeld += taken;
    return taken;
}

FramerAppend CPacketFramer::Append(const char* data, int length) {
    if (!data || length <= 0 || m_rule.nCapacity <= 0 || !m_pBuffer)
        return FramerAppend::kRefused;
    if (m_pBlock) {
        // The packet being assembled comes first; the rest follows it in the
        // buffer, which is empty until the block is complete.
        const int taken = FillBlock(data, length);
        data += taken;
        length -= taken;
        if (length == 0)
            return FramerAppend::kAppended;
    } else if (m_bBlocks && m_nHeld == 0 && StartBlock(data, length)) {
        return FramerAppend::kAppended;  // straight into the block, not via the buffer
    }
    if (FrontNeverCuts())
        return FramerAppend::kDiscarded;
    // With chunks queued the buffer is full, so this test fails and new data joins the end of the
    // queue.
    if (int64_t{m_nHeld} + length <= m_rule.nCapacity) {
        if (!Reserve(int64_t{m_nHeld} + length))
            return FramerAppend::kOutOfMemory;  // nothing of it taken
        std::memcpy(m_pBuffer + m_nHeld, data, static_cast<size_t>(length));
        m_nHeld += length;
        // Nothing is queued (the buffer was not full), so an incomplete
        // packet at the front is all that the buffer holds.
        if (m_bBlocks && !m_pBlock && StartBlock(m_pBuffer, m_nHeld))
            m_nHeld = 0;
        return FramerAppend::kAppended;
    }
    // While chunks are queued the buffer is full (and has its whole
    // capacity, so refilling it never allocates), so nothing overtakes them.
    if (!Reserve(m_rule.nCapacity))
        return FramerAppend::kOutOfMemory;  // nothing of it taken
    // With a capacity of 100 and 90 bytes held, an append of 30 puts 10 into the buffer and 20
    // into a chunk.
    const int room = m_rule.nCapacity - m_nHeld;
    if (room > 0) {
        std::memcpy(m_pBuffer + m_nHeld, data, static_cast<size_t>(room));
        m_nHeld += room;
    }
    const int rest = length - (room > 0 ? room : 0);
    // Header and bytes share one allocation, so a single Free of the chunk releases both.
    auto* chunk = static_cast<Chunk*>(Alloc(static_cast<unsigned>(sizeof(Chunk) + rest)));
    if (!chunk)
        return FramerAppend::kOutOfMemory;
    chunk->data = reinterpret_cast<char*>(chunk + 1);
    chunk->size = rest;
    chunk->next = nullptr;
    std::memcpy(chunk->data, data + (length - rest), static_cast<size_t>(rest));
    if (m_pTail)
        m_pTail->next = chunk;
    else
        m_pHead = chunk;
    m_pTail = chunk;
    return FramerAppend::kAppended;
}

// Only looks at the front of the buffer; the packet stays there until Consume removes it.
FramerCut CPacketFramer::NextPacket(int* length) const {
    if (!m_pBuffer)
        return FramerCut::kWait;
    int64_t packet = 0;
    if (!FrontLength(&packet))
        return FramerCut::kWait;
    if (packet < 0)
        return FramerCut::kInvalidLength;
    // A zero length also waits, as delivering it would consume nothing and the loop in CutPackets
    // would never end.
    if (packet == 0 || packet > m_nHeld)
        return FramerCut::kWait;
    if (length)
        *length = static_cast<int>(packet);
    return FramerCut::kPacket;
}

// Refuses, without any change, to remove more than is held. The refill afterwards keeps the buffer
// full for as long as chunks remain.
int CPacketFramer::Consume(int n) {
    if (n <= 0 || n > m_nHeld || !m_pBuffer)
        return 0;
    std::memmove(m_pBuffer, m_pBuffer + n, static_cast<size_t>(m_nHeld - n));
    m_nHeld -= n;
    Refill();
    return 1;
}

void CPacketFramer::Refill() {
    while (m_pHead && m_nHeld < m_rule.nCapacity) {
        Chunk* chunk = m_pHead;
        const int room = m_rule.nCapacity - m_nHeld;
        // A chunk larger than the room is used in part: with 14 bytes free and 20 queued, 6 stay
        // at the head. Its data pointer moves on, but the chunk's own address is kept for Free.
        if (chunk->size > room) {
            std::memcpy(m_pBuffer + m_nHeld, chunk->data, static_cast<size_t>(room));
            m_nHeld += room;
            chunk->data += room;
            chunk->size -= room;
            return;
        }
        std::memcpy(m_pBuffer + m_nHeld, chunk->data, static_cast<size_t>(chunk->size));
        m_nHeld += chunk->size;
        m_pHead = chunk->next;
        // Otherwise the tail would point to the chunk freed below, and the next Append would write
        // into it.
        if (!m_pHead)
            m_pTail = nullptr;
        Free(chunk);
    }
}

// Delivers everything complete, and returns kInvalidLength if the front length exceeds the
// capacity, otherwise kWait.
FramerCut CPacketFramer::CutPackets(DeliverFn deliver, void* context, HandOverFn handOver) {
    if (BlockComplete()) {
        // The members are cleared before the callback, so a Reset made inside it does not free the
        // block being delivered.
        char* block = m_pBlock;
        const int length = m_nBlockLength;
        m_pBlock = nullptr;
        m_nBlockLength = 0;
        m_nBlockHeld = 0;
        // With handOver the receiver owns the block and frees it with delete[]; with deliver it is
        // lent for the call.
        if (handOver) {
            handOver(context, block, length);
        } else {
            deliver(context, block, length);
            delete[] block;
        }
    }
    FramerCut cut = FramerCut::kWait;
    for (;;) {
        int length = 0;
        cut = NextPacket(&length);
        if (cut != FramerCut::kPacket)
            break;
        // The pointer leads into the buffer and is good only during the call, since Consume moves
        // the bytes.
        deliver(context, m_pBuffer, length);
        // Fails when the callback has emptied the framer, for instance through Reset; the loop
        // must not go on with the old length.
        if (!Consume(length)) {
            cut = FramerCut::kWait;
            break;
        }
    }
    // What is left of the buffer is the start of the next packet (nothing
    // queued: the buffer is not full): its rest can go to a block too.
    if (m_bBlocks && !m_pBlock && !m_pHead && StartBlock(m_pBuffer, m_nHeld))
        m_nHeld = 0;
    return cut;
}

// Drops all stream data but keeps the rule and the allocated buffer, so a new stream can begin
// without Initialize.
void CPacketFramer::Reset() {
    m_nHeld = 0;
    delete[] m_pBlock;
    m_pBlock = nullptr;
    m_nBlockLength = 0;
    m_nBlockHeld = 0;
    while (m_pHead) {
        Chunk* next = m_pHead->next;
        Free(m_pHead);
        m_pHead = next;
    }
    m_pTail = nullptr;
}

// After this Append refuses data until Initialize has made a new buffer.
void CPacketFramer::FreeBuffer() {
    Reset();
    Free(m_pBuffer);
    m_pBuffer = nullptr;
    m_nAllocated = 0;
}

// Counts the chunks alone, not the buffer or the block. The sum is 64-bit and capped at INT32_MAX,
// so it cannot turn negative.
int CPacketFramer::QueuedBytes() const {
    int64_t bytes = 0;
    for (const Chunk* chunk = m_pHead; chunk; chunk = chunk->next) bytes += chunk->size;
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int>(bytes);
}

int CPacketFramer::QueuedChunks() const {
    int count = 0;
    for (const Chunk* chunk = m_pHead; chunk; chunk = chunk->next) ++count;
    return count;
}

}  // namespace Qorva
