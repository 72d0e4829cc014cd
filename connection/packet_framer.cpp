#include "connection/packet_framer.h"

#include <cstdlib>
#include <cstring>

namespace Qorva {
namespace {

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
    return (width == 2 || width == 4) ? ReadPacketField(field, width) : 0;
}

}  // namespace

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

void* CPacketFramer::Alloc(unsigned size) {
    return m_memory.alloc ? m_memory.alloc(m_memory.context, size) : nullptr;
}

void CPacketFramer::Free(void* block) {
    if (block && m_memory.free)
        m_memory.free(m_memory.context, block);
}

int CPacketFramer::Initialize(int capacity, int16_t lengthSize, int lengthOffset) {
    if (capacity <= 0 || lengthSize < 0)
        return HasBuffer() ? 1 : 0;
    m_rule.shLengthSize = lengthSize;
    m_rule.nLengthOffset = lengthOffset;
    if (m_pBuffer)
        return 1;  // the buffer was made for the first capacity
    m_rule.nCapacity = capacity;
    m_pBuffer = static_cast<char*>(Alloc(static_cast<unsigned>(capacity)));
    return m_pBuffer ? 1 : 0;
}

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

int CPacketFramer::FrontLength(int64_t* length) const {
    const int64_t lengthEnd = int64_t{m_rule.nLengthOffset} + m_rule.shLengthSize;
    const bool addendField = m_rule.shAddendSize > 0;
    const int64_t addendEnd = addendField ? int64_t{m_rule.nAddendOffset} + m_rule.shAddendSize : 0;
    // A field before the buffer's start is never complete: reading it would
    // leave the buffer.
    if (m_rule.nLengthOffset < 0 || (addendField && m_rule.nAddendOffset < 0))
        return 0;
    if (m_nHeld < lengthEnd || m_nHeld < addendEnd)
        return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(m_pBuffer);
    int64_t value = ReadLengthField(bytes + m_rule.nLengthOffset, m_rule.shLengthSize);
    value += addendField ? ReadPacketField(bytes + m_rule.nAddendOffset, m_rule.shAddendSize)
                         : int64_t{m_rule.nLengthAddend};
    *length = (value > m_rule.nCapacity) ? -1 : value;
    return 1;
}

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

FramerAppend CPacketFramer::Append(const char* data, int length) {
    if (!data || length <= 0 || m_rule.nCapacity <= 0 || !m_pBuffer)
        return FramerAppend::kRefused;
    if (FrontNeverCuts())
        return FramerAppend::kDiscarded;
    if (int64_t{m_nHeld} + length <= m_rule.nCapacity) {
        std::memcpy(m_pBuffer + m_nHeld, data, static_cast<size_t>(length));
        m_nHeld += length;
        return FramerAppend::kAppended;
    }
    // While chunks are queued the buffer is full, so nothing overtakes them.
    const int room = m_rule.nCapacity - m_nHeld;
    if (room > 0) {
        std::memcpy(m_pBuffer + m_nHeld, data, static_cast<size_t>(room));
        m_nHeld += room;
    }
    const int rest = length - (room > 0 ? room : 0);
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

FramerCut CPacketFramer::NextPacket(int* length) const {
    if (!m_pBuffer)
        return FramerCut::kWait;
    int64_t packet = 0;
    if (!FrontLength(&packet))
        return FramerCut::kWait;
    if (packet < 0)
        return FramerCut::kInvalidLength;
    if (packet == 0 || packet > m_nHeld)
        return FramerCut::kWait;
    if (length)
        *length = static_cast<int>(packet);
    return FramerCut::kPacket;
}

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
        if (!m_pHead)
            m_pTail = nullptr;
        Free(chunk);
    }
}

FramerCut CPacketFramer::CutPackets(DeliverFn deliver, void* context) {
    for (;;) {
        int length = 0;
        const FramerCut cut = NextPacket(&length);
        if (cut != FramerCut::kPacket)
            return cut;
        deliver(context, m_pBuffer, length);
        if (!Consume(length))
            return FramerCut::kWait;
    }
}

void CPacketFramer::Reset() {
    m_nHeld = 0;
    while (m_pHead) {
        Chunk* next = m_pHead->next;
        Free(m_pHead);
        m_pHead = next;
    }
    m_pTail = nullptr;
}

void CPacketFramer::FreeBuffer() {
    Reset();
    Free(m_pBuffer);
    m_pBuffer = nullptr;
}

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
