/*
 * Decides when received bytes are merged, when a block is handed on and how long a rate-limited
 * read waits. Add gathers reads in one heap buffer, which TakeAll gives away without a copy, so
 * the next Add allocates afresh. TakeDue and MsUntilDue measure from the same period start against
 * a clock the caller passes in.
 */
#include "transport/tcp_recv_policy.h"

#include <cstdlib>
#include <cstring>

namespace Qorva {

bool RecvMergeInForce(DWORD flags, DWORD mergeSize) {
    // Higher bits are ignored: 0x10B gives 11 units and merges, 0x100 gives 0 and does not.
    return (flags & kRecvOptionMerge) != 0 && (mergeSize & 0xFF) > kMergeMinUnits;
}

DWORD RecvMergeBytes(DWORD mergeSize) {
    return (mergeSize & 0xFF) * kMergeUnitBytes;
}

DWORD RateLimitDelay(uint64_t bytes, DWORD elapsedMs, DWORD limitKiB) {
    if (limitKiB == 0)
        return 0;
    // bytes / (limit x 1.024) = bytes x 1000 / (limit x 1024), in whole
    // numbers: the same on every FPU (the x87's wider doubles put 1 MiB at
    // 100 KiB/s at 10239 ms), and without overflow: the remainder is below
    // 2^42, so it takes the x 1000.
    const uint64_t bytesPerSecond = static_cast<uint64_t>(limitKiB) * 1024;
    const uint64_t wholeSeconds = bytes / bytesPerSecond;
    // Beyond this the milliseconds no longer fit 32 bits, so the wait is capped before the
    // multiplication.
    if (wholeSeconds > 0xFFFFFFFFull / 1000)
        return 0xFFFFFFFFu > elapsedMs ? 0xFFFFFFFFu - elapsedMs : 0;
    // 1 MiB at 100 KiB/s is 10 whole seconds with 24576 bytes left, another 240 ms: 10240.
    const uint64_t due = wholeSeconds * 1000 + (bytes % bytesPerSecond) * 1000 / bytesPerSecond;
    const DWORD dueMs = due >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(due);
    return dueMs > elapsedMs ? dueMs - elapsedMs : 0;
}

CTCPRecvMerger::~CTCPRecvMerger() {
    std::free(m_pBuffer);
}

TCPRecvBlock CTCPRecvMerger::TakeDue(DWORD now, bool mergeInForce, DWORD blockBytes) {
    if (m_dwFilled == 0)
        return {};
    if (now - m_dwPeriodStart > kMergeFlushMs || m_dwFilled >= blockBytes || !mergeInForce) {
        m_dwPeriodStart = now;
        return TakeAll();
    }
    return {};
}

int CTCPRecvMerger::Add(const BYTE* data, DWORD length, DWORD blockBytes, DWORD now,
                        TCPRecvBlock* ready) {
    *ready = {};
    const DWORD total = m_dwFilled + length;
    // With 11000-byte blocks and 8000 held, 3000 more go out in the same block; 4000 more send the
    // 8000 on and start a new buffer.
    if (total >= blockBytes || total > m_dwCapacity) {
        const bool exact = total == blockBytes && total <= m_dwCapacity;
        if (exact) {
            std::memcpy(m_pBuffer + m_dwFilled, data, length);
            m_dwFilled = total;
        }
        if (m_dwFilled != 0) {
            *ready = TakeAll();
            m_dwPeriodStart = now;
        }
        if (exact)
            return 1;
    }
    if (!m_pBuffer) {
        const DWORD capacity = blockBytes > length ? blockBytes : length;
        m_pBuffer = static_cast<BYTE*>(std::calloc(capacity ? capacity : 1, 1));
        if (!m_pBuffer)
            return 0;
        m_dwCapacity = capacity;
    }
    std::memcpy(m_pBuffer + m_dwFilled, data, length);
    m_dwFilled += length;
    return 1;
}

TCPRecvBlock CTCPRecvMerger::TakeAll() {
    if (m_dwFilled == 0)
        return {};
    TCPRecvBlock block{m_pBuffer, m_dwFilled};
    m_pBuffer = nullptr;
    m_dwCapacity = 0;
    m_dwFilled = 0;
    return block;
}

DWORD CTCPRecvMerger::MsUntilDue(DWORD now) const {
    if (m_dwFilled == 0)
        return INFINITE;
    const DWORD elapsed = now - m_dwPeriodStart;
    // TakeDue needs more than 1000 ms, hence the extra one: 400 elapsed gives 601, as waking after
    // 600 would find nothing due.
    return elapsed > kMergeFlushMs ? 0 : kMergeFlushMs + 1 - elapsed;
}

}  // namespace Qorva
