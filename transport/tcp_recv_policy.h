// The TCP worker's receive policy: when received bytes are merged into larger
// blocks, when a merge buffer is handed on, and how long the rate limit holds
// the next read back. Free of sockets and threads so tests drive it directly;
// CTCPSocketThread (tcp_socket_thread.h) applies it on every pass of its loop.
#pragma once
#include <cstdint>

#include "platform/types.h"
#include "runtime/i_socket_object.h"  // kRecvOptionMerge, kRecvOptionRateLimit

namespace Qorva {

constexpr DWORD kMergeUnitBytes = 1000;   // the merge size counts in these
constexpr DWORD kMergeMinUnits = 10;      // merging needs more units than this
constexpr DWORD kMergeFlushMs = 1000;     // a held block goes on after this long
constexpr DWORD kRecvChunkBytes = 10240;  // one read asks for at most this

// Merging is in force when bit 0 of the flags is set and the low byte of the
// merge size is above 10.
bool RecvMergeInForce(DWORD flags, DWORD mergeSize);
// Bytes a merged block collects: the low byte of the merge size times 1000.
DWORD RecvMergeBytes(DWORD mergeSize);

// Milliseconds the next read waits so that `bytes` received over `elapsedMs`
// keep to `limitKiB` KiB per second: D = bytes / (limit x 1.024) ms, less what
// has already passed; 0 when no wait is due or the limit is 0. A D beyond
// 32 bits is held at 0xFFFFFFFF instead of wrapping.
DWORD RateLimitDelay(uint64_t bytes, DWORD elapsedMs, DWORD limitKiB);

// A received block on the C heap (std::malloc), handed on with its length.
// Whoever holds it frees pData with std::free.
struct TCPRecvBlock {
    BYTE* pData = nullptr;
    DWORD dwLength = 0;
    explicit operator bool() const { return pData != nullptr; }
};

// The merge buffer of one connection. Bytes collect until the block is full
// (N x 1000 bytes), a flush period of 1000 ms has passed, or merging is turned
// off; the flush period restarts each time a block is handed on. The buffer
// is sized when it is made, so a merge size raised meanwhile never lets an
// append run past it: the held block goes on first.
class CTCPRecvMerger {
public:
    CTCPRecvMerger() = default;
    ~CTCPRecvMerger();
    CTCPRecvMerger(const CTCPRecvMerger&) = delete;
    CTCPRecvMerger& operator=(const CTCPRecvMerger&) = delete;

    // Starts a flush period at `now` (GetTickCount).
    void StartPeriod(DWORD now) { m_dwPeriodStart = now; }
    DWORD Held() const { return m_dwFilled; }

    // Before a read: the held block when it is due (more than 1000 ms since
    // the period began, at least blockBytes held, or merging no longer in
    // force); the period then restarts. Otherwise an empty block.
    TCPRecvBlock TakeDue(DWORD now, bool mergeInForce, DWORD blockBytes);

    // Bytes just read while merging. When they complete the block (held +
    // length >= blockBytes) the held block is handed out through *ready and
    // the period restarts: an exact fit goes into it first, otherwise the
    // bytes start the next block. 0 when a buffer could not be allocated (the
    // bytes are lost; the caller ends the connection), else 1. length must not
    // exceed blockBytes.
    int Add(const BYTE* data, DWORD length, DWORD blockBytes, DWORD now, TCPRecvBlock* ready);

    // Hands out whatever is held (empty block when nothing is).
    TCPRecvBlock TakeAll();

    // Milliseconds until the held block falls due at `now`; INFINITE when
    // nothing is held.
    DWORD MsUntilDue(DWORD now) const;

private:
    BYTE* m_pBuffer = nullptr;
    DWORD m_dwCapacity = 0;
    DWORD m_dwFilled = 0;
    DWORD m_dwPeriodStart = 0;
};

}  // namespace Qorva
