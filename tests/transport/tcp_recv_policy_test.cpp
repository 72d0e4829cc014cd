/*
 * Checks the receive rules without sockets, threads or sleeping. The merge switch and the rate
 * delay are plain functions tested from tables. The merger is driven with made-up millisecond
 * clock values: a period is started, reads are added, and blocks come back from the add itself or
 * from the calls that take what is due or left. Each block handed out is owned by the test and
 * released with free.
 */
#include "transport/tcp_recv_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace Qorva {
namespace {

// Only the low byte of the merge size counts: 0x100 + 5 is read as 5 and stays off, while 0x100 +
// 20 is read as 20 and merges.
TEST(RecvMergeInForce, NeedsBitZeroAndMoreThanTenUnitsInTheLowByte) {
    struct Case {
        DWORD flags, mergeSize;
        bool inForce;
    } const cases[] = {
        {0, 20, false},
        {kRecvOptionMerge, 10, false},
        {kRecvOptionMerge, 11, true},
        {kRecvOptionMerge, 255, true},
        {kRecvOptionMerge, 0x100 + 5, false},
        {kRecvOptionMerge, 0x100 + 20, true},
        {kRecvOptionRateLimit, 20, false},
        {kRecvOptionMerge | kRecvOptionRateLimit, 20, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecvMergeInForce(c.flags, c.mergeSize), c.inForce)
            << c.flags << " " << c.mergeSize;
    }
    // A unit is 1000 bytes, so a low byte of 20 gives 20000.
    EXPECT_EQ(RecvMergeBytes(20), 20000u);
    EXPECT_EQ(RecvMergeBytes(0x100 + 20), 20000u);
}

// The delay is bytes * 1000 / (limit * 1024) less the elapsed time, never below 0. For 1 MiB at
// 100 KiB/s that is 1048576000 / 102400 = 10240 ms, and 6240 ms once 4000 have passed.
TEST(RateLimitDelay, FollowsTheFormula) {
    struct Case {
        uint64_t bytes;
        DWORD elapsedMs, limitKiB, delay;
    } const cases[] = {
        {1 << 20, 0, 0, 0},                      // no limit
        {1 << 20, 0, 100, 10240},                // 1 MiB at 100 KiB/s: 10.24 s
        {1 << 20, 4000, 100, 6240},              // less what has passed
        {1 << 20, 10240, 100, 0},                // on time
        {1 << 20, 20000, 100, 0},                // behind: no wait
        {1023, 0, 1, 999},                       // 999.02 truncated
        {0, 0, 100, 0},                          // nothing received yet
        {uint64_t{1} << 50, 0, 1, 0xFFFFFFFFu},  // held, not wrapped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RateLimitDelay(c.bytes, c.elapsedMs, c.limitKiB), c.delay)
            << c.bytes << " " << c.elapsedMs << " " << c.limitKiB;
    }
}

std::vector<BYTE> Bytes(DWORD n, BYTE first) {
    std::vector<BYTE> bytes(n);
    for (DWORD i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(first + i);
    return bytes;
}

// Copies the block and frees its memory, so a block may be passed here only once.
std::string Text(TCPRecvBlock block) {
    std::string text(reinterpret_cast<const char*>(block.pData), block.dwLength);
    std::free(block.pData);
    return text;
}

TEST(CTCPRecvMerger, ReadsFillBlocksOfTheMergeSizeInOrder) {
    constexpr DWORD kBlock = 20000;
    CTCPRecvMerger merger;
    merger.StartPeriod(0);
    std::string sent, received;
    std::vector<DWORD> lengths;
    // 10240-byte reads: two fit, the third completes no exact block.
    for (int i = 0; i < 10; ++i) {
        // A different first byte for each read makes swapped or repeated reads visible in the
        // final comparison.
        std::vector<BYTE> bytes = Bytes(kRecvChunkBytes, static_cast<BYTE>(i * 7));
        sent.append(bytes.begin(), bytes.end());
        TCPRecvBlock ready;
        // The second read would make 20480 bytes, over 20000, so the held 10240 come out and the
        // new read is held instead. Ten reads thus give nine blocks here.
        ASSERT_EQ(merger.Add(bytes.data(), kRecvChunkBytes, kBlock, 10, &ready), 1);
        if (ready) {
            lengths.push_back(ready.dwLength);
            received += Text(ready);
        }
    }
    // The tenth read is still held and has to be taken before the comparison.
    received += Text(merger.TakeAll());
    EXPECT_EQ(received, sent);
    for (DWORD length : lengths) EXPECT_LE(length, kBlock);
    EXPECT_EQ(lengths.size(), 9u);  // 10240 each: every second read starts a new block
}

TEST(CTCPRecvMerger, AnExactFitGoesIntoTheBlock) {
    CTCPRecvMerger merger;
    merger.StartPeriod(0);
    std::vector<BYTE> bytes = Bytes(1000, 1);
    TCPRecvBlock ready;
    for (int i = 0; i < 19; ++i) {
        ASSERT_EQ(merger.Add(bytes.data(), 1000, 20000, 5, &ready), 1);
        EXPECT_FALSE(ready);
    }
    // The twentieth read brings 19000 to exactly 20000, so the block comes out in the same call
    // rather than waiting for the next read.
    ASSERT_EQ(merger.Add(bytes.data(), 1000, 20000, 7, &ready), 1);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready.dwLength, 20000u);
    std::free(ready.pData);
    EXPECT_EQ(merger.Held(), 0u);
    // With nothing held there is no deadline, whatever the period says.
    EXPECT_EQ(merger.MsUntilDue(7), INFINITE);
}

TEST(CTCPRecvMerger, HeldBytesFallDueAfterTheFlushPeriodOrWhenMergingStops) {
    CTCPRecvMerger merger;
    merger.StartPeriod(100);
    std::vector<BYTE> bytes = Bytes(3, 'a');
    TCPRecvBlock ready;
    // The period runs from its start at 100, not from this add at 150, so the bytes fall due at
    // 1101.
    ASSERT_EQ(merger.Add(bytes.data(), 3, 20000, 150, &ready), 1);
    EXPECT_FALSE(merger.TakeDue(1100, true, 20000));  // 1000 ms: not more than
    EXPECT_EQ(merger.MsUntilDue(1100), 1u);
    EXPECT_EQ(merger.MsUntilDue(600), 501u);
    TCPRecvBlock due = merger.TakeDue(1101, true, 20000);
    ASSERT_TRUE(due);
    EXPECT_EQ(Text(due), "abc");
    // The period restarted at 1101.
    ASSERT_EQ(merger.Add(bytes.data(), 3, 20000, 1200, &ready), 1);
    // Only 899 ms have passed since 1101.
    EXPECT_FALSE(merger.TakeDue(2000, true, 20000));
    // Passing false for merging releases the bytes without regard to the period.
    EXPECT_EQ(Text(merger.TakeDue(2000, false, 20000)), "abc");
    // A smaller merge size makes a held block due at once.
    ASSERT_EQ(merger.Add(bytes.data(), 3, 20000, 2100, &ready), 1);
    EXPECT_FALSE(merger.TakeDue(2100, true, 20000));
    // Three bytes held already reach a merge size of 3, so the clock does not matter.
    EXPECT_EQ(Text(merger.TakeDue(2100, true, 3)), "abc");
    EXPECT_FALSE(merger.TakeDue(5000, true, 20000));  // nothing held
}

// A held buffer keeps the capacity of the merge size it was created with. Raising the size must
// push the old block out before more is copied, or the copy would run past its end.
TEST(CTCPRecvMerger, ARaisedMergeSizeNeverOverrunsTheHeldBuffer) {
    CTCPRecvMerger merger;
    merger.StartPeriod(0);
    std::vector<BYTE> bytes = Bytes(kRecvChunkBytes, 0);
    TCPRecvBlock ready;
    ASSERT_EQ(merger.Add(bytes.data(), 10000, 11000, 0, &ready), 1);  // buffer of 11000
    EXPECT_FALSE(ready);
    // Now the block is 255000: 10000 + 10240 would not fit the 11000 held.
    ASSERT_EQ(merger.Add(bytes.data(), kRecvChunkBytes, 255000, 0, &ready), 1);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready.dwLength, 10000u);
    std::free(ready.pData);
    // The new read went into a fresh buffer of the raised size.
    EXPECT_EQ(merger.Held(), kRecvChunkBytes);
    // 23 more reads make 24 * 10240 = 245760 bytes, which still fit 255000; one more would make
    // 256000 and push the block out.
    for (int i = 0; i < 23; ++i) {
        ASSERT_EQ(merger.Add(bytes.data(), kRecvChunkBytes, 255000, 0, &ready), 1);
        EXPECT_FALSE(ready);
    }
    EXPECT_EQ(merger.Held(), 24 * kRecvChunkBytes);
}

}  // namespace
}  // namespace Qorva
