// The framing core: length rules, the overflow queue and hostile lengths,
// each stream replayed at every split.
#include "connection/packet_framer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/connection/connection_test_support.h"

namespace {

using Qorva::CPacketFramer;
using Qorva::FramerAppend;
using Qorva::FramerCut;
using Qorva::FramerMemory;

using Bytes = std::string;

using ConnectionTest::DirPacket;

// A packet whose 2-byte length at offset 0 counts the whole packet.
Bytes ShortPacket(uint16_t total, char fill) {
    // The length goes in high byte first, so a total of 5 starts with the bytes 0 and 5. Both
    // writes need a total of at least 2; ShortPacket(2, 'r') is a packet made of nothing but its
    // own length.
    Bytes packet(total, fill);
    packet[0] = static_cast<char>(total >> 8);
    packet[1] = static_cast<char>(total);
    return packet;
}

// The framer calls back through a plain function and a context pointer, so Deliver is static and
// finds its collector through the context. It copies the bytes, so the packets can still be
// compared after the framer has moved or freed its buffer.
struct Collector {
    std::vector<Bytes> packets;
    static void Deliver(void* context, const char* data, int length) {
        static_cast<Collector*>(context)->packets.emplace_back(data, static_cast<size_t>(length));
    }
};

// A packet's length is its length field plus the addend. DirPacket's field leaves out 26 bytes of
// the packet and needs an addend of 26; ShortPacket's counts everything and needs 0. A failed
// ASSERT leaves only this helper, not the test that called it.
void Configure(CPacketFramer* framer, int capacity, int16_t lengthSize, int lengthOffset,
               int addend) {
    ASSERT_EQ(framer->Initialize(capacity, lengthSize, lengthOffset), 1);
    framer->SetLengthAddend(addend);
}

// Feeds the blocks, cutting after each, and returns what was delivered.
std::vector<Bytes> Feed(CPacketFramer* framer, const std::vector<Bytes>& blocks) {
    // The collector is new in each call, so the result holds only what this call delivered, while
    // an unfinished packet stays in the framer for the next call. The return values are dropped:
    // an empty block is refused by Append, and the stream goes on as if it had not come.
    Collector collector;
    for (const Bytes& block : blocks) {
        framer->Append(block.data(), static_cast<int>(block.size()));
        framer->CutPackets(&Collector::Deliver, &collector);
    }
    return collector.packets;
}

// The stream is the packets joined, and the same list is the expected result, so each packet's
// length field must agree with its size under the rule of its case.
struct StreamCase {
    const char* name;
    int capacity;
    int16_t lengthSize;
    int lengthOffset;
    int addend;
    std::vector<Bytes> packets;
};

// The first case is 36 + 26 + 66 = 128 bytes and fits its buffer at any split. The two-byte case
// is 5 + 16 + 2 = 23 bytes against a capacity of 16, and the last is 40 + 40 + 29 = 109 against
// 40, so both need the queue when they come in one block to a plain buffer.
std::vector<StreamCase> StreamCases() {
    return {
        {"dir packets",
         1024,
         4,
         4,
         26,
         {DirPacket(10, 'a'), DirPacket(0, 'b'), DirPacket(40, 'c')}},
        {"header-only packet", 64, 4, 4, 26, {DirPacket(0, 'x'), DirPacket(0, 'y')}},
        {"two-byte lengths",
         16,
         2,
         0,
         0,
         {ShortPacket(5, 'p'), ShortPacket(16, 'q'), ShortPacket(2, 'r')}},
        // Packets at the capacity: the second waits in the overflow queue.
        {"packets at capacity",
         40,
         4,
         4,
         26,
         {DirPacket(14, 'm'), DirPacket(14, 'n'), DirPacket(3, 'o')}},
    };
}

Bytes Join(const std::vector<Bytes>& packets) {
    Bytes all;
    for (const Bytes& packet : packets) all += packet;
    return all;
}

// With packet blocks too: a packet that spans blocks is assembled apart and
// handed to the same callback.
TEST(PacketFramer, EveryStreamCutAtEverySplitGivesThePackets) {
    for (const bool blocks : {false, true}) {
        for (const StreamCase& c : StreamCases()) {
            const Bytes stream = Join(c.packets);
            const std::string name = std::string(c.name) + (blocks ? " in blocks" : "");
            // A framer keeps bytes and queue between calls, so each split gets a new one; a packet
            // left over from one split would otherwise show up in the next.
            auto make = [&](CPacketFramer* framer) {
                Configure(framer, c.capacity, c.lengthSize, c.lengthOffset, c.addend);
                framer->SetPacketBlocks(blocks);
            };
            for (size_t first = 0; first <= stream.size(); ++first) {
                // Starting at first makes the middle piece empty once per round, and the ends of
                // both loops give empty first and last pieces. Empty reads are thus mixed with
                // real ones at every position.
                for (size_t second = first; second <= stream.size(); ++second) {
                    CPacketFramer framer;
                    make(&framer);
                    const std::vector<Bytes> pieces = {stream.substr(0, first),
                                                       stream.substr(first, second - first),
                                                       stream.substr(second)};
                    // The first mismatch ends the test. The 128-byte stream alone has 129 * 130 /
                    // 2 = 8,385 splits, and one broken rule could fail at most of them.
                    ASSERT_EQ(Feed(&framer, pieces), c.packets)
                        << name << " split at " << first << " and " << second;
                    // Right packets are not enough: a byte left in the buffer or a chunk left in
                    // the queue would be read as the start of the next packet.
                    EXPECT_EQ(framer.Held(), 0);
                    EXPECT_EQ(framer.QueuedChunks(), 0);
                }
            }
            CPacketFramer bytewise;
            make(&bytewise);
            std::vector<Bytes> bytes;
            // With one byte per read the length field itself arrives in parts, so the framer has
            // to wait several times before it can even know a length.
            for (char ch : stream) bytes.emplace_back(1, ch);
            EXPECT_EQ(Feed(&bytewise, bytes), c.packets) << name << " byte by byte";
            CPacketFramer whole;
            make(&whole);
            EXPECT_EQ(Feed(&whole, {stream}), c.packets) << name << " in one block";
        }
    }
}

// Records which packets came in blocks handed over and which from the buffer.
struct HandOverCollector {
    // The two vectors run in parallel: handedOver[i] tells which callback brought packets[i]. Both
    // callbacks append to the same lists, so the order across the two ways of delivery can be
    // checked too.
    std::vector<Bytes> packets;
    std::vector<bool> handedOver;
    static void Deliver(void* context, const char* data, int length) {
        auto* self = static_cast<HandOverCollector*>(context);
        self->packets.emplace_back(data, static_cast<size_t>(length));
        self->handedOver.push_back(false);
    }
    // The packet is copied before the block is freed. The block must go back with delete[], as it
    // comes from new[] and not from the framer's own memory functions.
    static void HandOver(void* context, char* block, int length) {
        auto* self = static_cast<HandOverCollector*>(context);
        self->packets.emplace_back(block, static_cast<size_t>(length));
        self->handedOver.push_back(true);
        delete[] block;  // the callee's now
    }
    // Unlike the free Feed, this one adds to what earlier calls collected, so the expected lists
    // below grow from step to step. Both callbacks get the same context.
    void Feed(CPacketFramer* framer, const Bytes& block) {
        framer->Append(block.data(), static_cast<int>(block.size()));
        framer->CutPackets(&Deliver, this, &HandOver);
    }
};

TEST(PacketFramer, APacketThatSpansReadsIsHandedOverInItsOwnBlockAndTheRestFollows) {
    CPacketFramer framer;
    Configure(&framer, 5242880, 4, 4, 26);
    framer.SetPacketBlocks(true);
    // With the 26 bytes added, the three packets are 1026, 36 and 526 bytes long.
    const Bytes big = DirPacket(1000, 'a');
    const Bytes small = DirPacket(10, 'b');
    const Bytes next = DirPacket(500, 'c');
    HandOverCollector collector;
    collector.Feed(&framer, big.substr(0, 300));  // straight into a block
    EXPECT_EQ(framer.BlockHeld(), 300);
    // Held counts the bytes in the block as well as those in the buffer, so it can't be added to
    // BlockHeld.
    EXPECT_EQ(framer.Held(), 300);
    // The block's rest, a whole packet and a header in one read: the block
    // first, the packet from the buffer, and a new block for the third.
    collector.Feed(&framer, big.substr(300) + small + next.substr(0, 40));
    EXPECT_EQ(collector.packets, (std::vector<Bytes>{big, small}));
    EXPECT_EQ(collector.handedOver, (std::vector<bool>{true, false}));
    // The 40 bytes of the third packet include its length field, which ends at byte 8, so the
    // length is known and a block can be started at once.
    EXPECT_EQ(framer.BlockHeld(), 40);
    collector.Feed(&framer, next.substr(40));
    EXPECT_EQ(collector.packets, (std::vector<Bytes>{big, small, next}));
    EXPECT_EQ(collector.handedOver, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(framer.Held(), 0);
    // A header split over reads: the block starts from the buffer's bytes.
    collector.Feed(&framer, big.substr(0, 5));
    // Five bytes stop inside the length field at offsets 4 to 7. Without a length there is no size
    // for a block, so the bytes wait in the buffer.
    EXPECT_EQ(framer.BlockHeld(), 0);
    collector.Feed(&framer, big.substr(5, 100));
    // The 5 waiting bytes were moved to the front of the new block, then the 100 of this read:
    // 105.
    EXPECT_EQ(framer.BlockHeld(), 105);
    collector.Feed(&framer, big.substr(105));
    EXPECT_EQ(collector.packets.back(), big);
    EXPECT_TRUE(collector.handedOver.back());
    EXPECT_EQ(framer.Held(), 0);
}

TEST(PacketFramer, OneAndAHalfPacketsDeliverOneAndKeepTheRest) {
    CPacketFramer framer;
    Configure(&framer, 5242880, 4, 4, 26);
    const Bytes first = DirPacket(100, '1');
    const Bytes second = DirPacket(100, '2');
    // Both packets are 126 bytes, so this block is 126 + 63 = 189 bytes and ends halfway through
    // the second one.
    const Bytes block = first + second.substr(0, 63);
    EXPECT_EQ(Feed(&framer, {block}), std::vector<Bytes>{first});
    EXPECT_EQ(framer.Held(), 63);
    EXPECT_EQ(Feed(&framer, {second.substr(63)}), std::vector<Bytes>{second});
    EXPECT_EQ(framer.Held(), 0);
}

TEST(PacketFramer, APacketAsLongAsItsLengthFieldEndIsDeliveredAtOnce) {
    CPacketFramer framer;
    Configure(&framer, 64, 4, 4, 0);
    // The packet ends exactly where its length field does. A framer that waited for a byte beyond
    // the field would hold this packet until more data came.
    const Bytes packet = {0, 0, 0, 0, 0, 0, 0, 8};  // length 8 = offset 4 + size 4
    EXPECT_EQ(Feed(&framer, {packet}), std::vector<Bytes>{packet});
}

TEST(PacketFramer, ALengthAboveTheCapacityStopsTheStreamAndLaterDataIsDropped) {
    CPacketFramer framer;
    Configure(&framer, 100, 4, 4, 26);
    const Bytes good = DirPacket(4, 'g');
    const Bytes bad = DirPacket(75, 'b').substr(0, 40);  // 101 bytes announced
    Collector collector;
    // The good packet is 30 bytes and the start of the bad one 40, which fits the 100-byte buffer.
    // The good packet is still delivered, since the length is judged only when its packet is at
    // the front.
    framer.Append((good + bad).data(), static_cast<int>(good.size() + bad.size()));
    EXPECT_EQ(framer.CutPackets(&Collector::Deliver, &collector), FramerCut::kInvalidLength);
    EXPECT_EQ(collector.packets, std::vector<Bytes>{good});
    // Every later block meets the same length again and is not kept: nothing
    // could ever deliver it.
    for (int i = 0; i < 10; ++i) {
        // 40 bytes held and 80 more would be 120, so 20 would land in the queue if the block were
        // kept. The counts after the loop show that neither buffer nor queue grew.
        const Bytes more(80, 'm');
        EXPECT_EQ(framer.Append(more.data(), static_cast<int>(more.size())),
                  FramerAppend::kDiscarded);
        EXPECT_EQ(framer.CutPackets(&Collector::Deliver, &collector), FramerCut::kInvalidLength);
    }
    EXPECT_EQ(collector.packets.size(), 1u);
    EXPECT_EQ(framer.Held(), 40);
    EXPECT_EQ(framer.QueuedChunks(), 0);
}

TEST(PacketFramer, AHugeLengthFieldIsRefusedRatherThanWrapped) {
    CPacketFramer framer;
    Configure(&framer, 1024, 4, 4, 26);
    // 0xFFFFFFF0 + 26 would wrap to 10 in 32 bits.
    Bytes header(30, 'h');
    // The 30 bytes held are more than the wrapped length of 10, so a 32-bit sum would cut a false
    // packet here instead of waiting for data.
    header[4] = header[5] = header[6] = static_cast<char>(0xFF);
    header[7] = static_cast<char>(0xF0);
    int length = -1;
    framer.Append(header.data(), static_cast<int>(header.size()));
    EXPECT_EQ(framer.NextPacket(&length), FramerCut::kInvalidLength);
}

TEST(PacketFramer, AZeroLengthDeliversNothingAndConsumesNothing) {
    CPacketFramer framer;
    Configure(&framer, 64, 2, 0, 0);
    // Field 0 plus addend 0 gives a length of 0. Delivering that would consume nothing and find
    // the same packet again without end, so the stream stops here and later data is discarded.
    const Bytes zero = {0, 0, 'z', 'z'};
    EXPECT_TRUE(Feed(&framer, {zero}).empty());
    EXPECT_EQ(framer.Held(), 4);
    EXPECT_EQ(framer.Append("more", 4), FramerAppend::kDiscarded);
    EXPECT_EQ(framer.Held(), 4);
}

TEST(PacketFramer, ABlockLargerThanTheCapacityWaitsInTheQueueAndIsDeliveredWhole) {
    CPacketFramer framer;
    Configure(&framer, 64, 4, 4, 26);
    // The packets are 56, 64, 36 and 64 bytes, 220 together; two of them fill the buffer to its
    // last byte.
    const std::vector<Bytes> packets = {DirPacket(30, 'a'), DirPacket(38, 'b'), DirPacket(10, 'c'),
                                        DirPacket(38, 'd')};
    const Bytes block = Join(packets);
    ASSERT_GT(block.size(), 64u * 2);
    ASSERT_EQ(framer.Append(block.data(), static_cast<int>(block.size())), FramerAppend::kAppended);
    EXPECT_EQ(framer.Held(), 64);
    // 64 of the 220 bytes go into the buffer and 156 wait. Each packet cut makes room that is
    // refilled from the queue, so a single CutPackets call below delivers all four.
    EXPECT_EQ(framer.QueuedBytes(), static_cast<int>(block.size()) - 64);
    Collector collector;
    framer.CutPackets(&Collector::Deliver, &collector);
    EXPECT_EQ(collector.packets, packets);
    EXPECT_EQ(framer.QueuedChunks(), 0);
}

TEST(PacketFramer, RefillTakesChunksInOrderAndSplitsTheOneThatDoesNotFit) {
    CPacketFramer framer;
    Configure(&framer, 8, 0, 0, 0);  // no packet is ever cut: only the buffer moves
    framer.SetLengthAddend(1);
    ASSERT_EQ(framer.Append("0123456789", 10), FramerAppend::kAppended);  // 2 queued
    ASSERT_EQ(framer.Append("abc", 3), FramerAppend::kAppended);          // 3 queued
    EXPECT_EQ(framer.QueuedChunks(), 2);
    // The buffer held "01234567". Taking 3 leaves "34567" and room for 3 bytes: both of "89" and
    // one of "abc", whose rest stays queued as a chunk of 2.
    ASSERT_EQ(framer.Consume(3), 1);  // takes "89" whole, then "a" of "abc"
    EXPECT_EQ(Bytes(framer.Data(), framer.Held()),
              "34567"
              "89a");
    EXPECT_EQ(framer.QueuedChunks(), 1);
    EXPECT_EQ(framer.QueuedBytes(), 2);
    ASSERT_EQ(framer.Consume(8), 1);
    EXPECT_EQ(Bytes(framer.Data(), framer.Held()), "bc");
    EXPECT_EQ(framer.QueuedChunks(), 0);
    // Only "bc" is held, so 3 is more than there is; that and a count of 0 are both refused with
    // 0.
    EXPECT_EQ(framer.Consume(3), 0);
    EXPECT_EQ(framer.Consume(0), 0);
}

TEST(PacketFramer, AddendFieldsOfEveryWidth) {
    struct Case {
        int16_t size;
        // The 2-byte length field at offset 0 is zero in each case, so the whole length comes from
        // the addend field: 6, 6 and 8, high byte first, each the size of its header.
        Bytes header;  // the addend field at offset 2 gives the packet length
    };
    const Case cases[] = {
        {1, {0, 0, 6, 'x', 'x', 'x'}},
        {2, {0, 0, 0, 6, 'x', 'x'}},
        {4, {0, 0, 0, 0, 0, 8, 'x', 'x'}},
        {3, {0, 0, 0, 0, 0, 0}},  // any other width reads 0: never cut
    };
    for (const Case& c : cases) {
        CPacketFramer framer;
        // If the fixed addend still counted, the length would be at least 100, above the capacity
        // of 64, and nothing would be delivered.
        Configure(&framer, 64, 2, 0, 100);  // the field replaces the addend
        framer.SetAddendField(c.size, 2);
        const std::vector<Bytes> got = Feed(&framer, {c.header});
        if (c.size == 3)
            EXPECT_TRUE(got.empty());
        else
            EXPECT_EQ(got, std::vector<Bytes>{c.header}) << "width " << c.size;
    }
}

TEST(PacketFramer, FieldsOutsideTheBufferNeverCut) {
    struct Case {
        int16_t lengthSize;
        int lengthOffset;
        int16_t addendSize;
        int addendOffset;
    };
    const Case cases[] = {
        {4, -4, 0, 0},  // before the buffer
        {4, 0, 2, -2},  // addend field before the buffer
        {4, 30, 0, 0},  // beyond the capacity
        {2, 0, 4, 31},
    };
    for (const Case& c : cases) {
        CPacketFramer framer;
        // Initialize takes these offsets and returns 1; the range is tested against the buffer
        // only later. The third field pair fails because 30 + 4 is past 32, the fourth because 31
        // + 4 is.
        ASSERT_EQ(framer.Initialize(32, c.lengthSize, c.lengthOffset), 1);
        framer.SetAddendField(c.addendSize, c.addendOffset);
        const Bytes block(32, 1);
        // The first block fills the buffer to its 32 bytes, so the second could only be queued. It
        // must not be, as no packet will ever be cut to make room.
        EXPECT_TRUE(Feed(&framer, {block, block}).empty());
        EXPECT_EQ(framer.QueuedChunks(), 0);
    }
}

TEST(PacketFramer, ConfigurationRulesAndRefusals) {
    CPacketFramer framer;
    EXPECT_EQ(framer.Append("x", 1), FramerAppend::kRefused);  // no buffer yet
    EXPECT_EQ(framer.Initialize(0, 4, 4), 0);
    EXPECT_EQ(framer.Initialize(16, -1, 4), 0);
    EXPECT_FALSE(framer.HasBuffer());
    ASSERT_EQ(framer.Initialize(16, 4, 4), 1);
    // A later call keeps the capacity the buffer was made for.
    ASSERT_EQ(framer.Initialize(1 << 20, 2, 0), 1);
    // The second call asked for 1 << 20 but the buffer has 16 bytes. The length size did change,
    // so the rule is replaced around the old capacity.
    EXPECT_EQ(framer.Rule().nCapacity, 16);
    EXPECT_EQ(framer.Rule().shLengthSize, 2);
    framer.SetLengthAddend(-1);
    EXPECT_EQ(framer.Rule().nLengthAddend, 0);
    framer.SetAddendField(0, 5);
    EXPECT_EQ(framer.Rule().shAddendSize, 0);
    EXPECT_EQ(framer.Append(nullptr, 1), FramerAppend::kRefused);
    EXPECT_EQ(framer.Append("x", 0), FramerAppend::kRefused);
    // After this the framer is as it was before Initialize: Append refuses and Consume has nothing
    // to take.
    framer.FreeBuffer();
    EXPECT_EQ(framer.Append("x", 1), FramerAppend::kRefused);
    EXPECT_EQ(framer.Consume(1), 0);
}

// Counts blocks and fails on request, to show the queue is freed and what an
// allocation failure loses.
struct CountingMemory {
    // live is the number of blocks handed out and not yet given back. A failed allocation leaves
    // it alone, so 0 at the end means that every block was returned.
    int live = 0;
    int failAfter = -1;  // allocations left before failing; -1: never fail
    static void* Alloc(void* context, unsigned size) {
        auto* self = static_cast<CountingMemory*>(context);
        if (self->failAfter == 0)
            return nullptr;
        // The count falls before the block is given: with failAfter 1 the first call succeeds and
        // leaves 0, and each later call fails until a test sets the field again.
        if (self->failAfter > 0)
            --self->failAfter;
        ++self->live;
        return std::malloc(size);
    }
    static void Free(void* context, void* block) {
        --static_cast<CountingMemory*>(context)->live;
        std::free(block);
    }
    // The framer keeps a pointer to this object, which must therefore outlive it. The tests
    // declare the memory first, so it is destroyed last.
    FramerMemory Memory() { return FramerMemory{&Alloc, &Free, this}; }
};

TEST(PacketFramer, AChunkThatCannotBeAllocatedLosesOnlyTheRest) {
    CountingMemory memory;
    memory.failAfter = 1;  // the buffer, then nothing
    CPacketFramer framer(memory.Memory());
    Configure(&framer, 8, 0, 0, 1);
    // The first 8 bytes went into the buffer before the chunk for "89" failed. They stay, so after
    // this result a caller can't send the whole block again without doubling them.
    EXPECT_EQ(framer.Append("0123456789", 10), FramerAppend::kOutOfMemory);
    EXPECT_EQ(Bytes(framer.Data(), framer.Held()), "01234567");
    EXPECT_EQ(framer.QueuedChunks(), 0);
}

// The buffer starts small and grows to what the bytes held need, never past
// the capacity; packets come out the same whatever its size.
TEST(PacketFramer, TheBufferGrowsToWhatThePacketsNeed) {
    const int kCapacity = 1 << 20;
    CPacketFramer framer;
    Configure(&framer, kCapacity, 4, 4, 26);
    EXPECT_EQ(framer.Allocated(), CPacketFramer::kFirstBufferBytes);
    // The third packet is exactly as long as the capacity, the largest that may pass. It forces
    // the buffer to its full size, which the check of Allocated below relies on.
    const std::vector<Bytes> packets = {DirPacket(10, 'a'), DirPacket(100000, 'b'),
                                        DirPacket(kCapacity - 26, 'c'), DirPacket(5, 'd')};
    const int first = framer.Allocated();
    EXPECT_EQ(Feed(&framer, {packets[0]}).size(), 1u);  // the small one, in the first buffer
    EXPECT_EQ(framer.Allocated(), first);
    // The rest in pieces of 7,000 bytes: the large packets span many appends.
    const Bytes rest = Join({packets[1], packets[2], packets[3]});
    std::vector<Bytes> pieces;
    // The rest is 100,026 + 1,048,576 + 31 bytes, which makes 165 pieces, the last of them 633
    // bytes. substr shortens that one by itself.
    for (size_t at = 0; at < rest.size(); at += 7000) pieces.push_back(rest.substr(at, 7000));
    const std::vector<Bytes> got = Feed(&framer, pieces);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], packets[1]);
    EXPECT_EQ(got[1], packets[2]);
    EXPECT_EQ(got[2], packets[3]);
    EXPECT_EQ(framer.Allocated(), kCapacity);
    EXPECT_EQ(framer.Held(), 0);
}

TEST(PacketFramer, ABufferThatCannotGrowTakesNothingOfTheBlock) {
    CountingMemory memory;
    memory.failAfter = 1;  // the first buffer, then nothing
    CPacketFramer framer(memory.Memory());
    Configure(&framer, 1 << 16, 4, 4, 26);
    const Bytes packet = DirPacket(20000, 'g');
    EXPECT_EQ(framer.Append(packet.data(), 100), FramerAppend::kAppended);
    // Here the failure is in growing the buffer, and none of the 8000 bytes is taken. The caller
    // can therefore repeat from the same position, as the retry below does from byte 100.
    EXPECT_EQ(framer.Append(packet.data() + 100, 8000), FramerAppend::kOutOfMemory);
    EXPECT_EQ(framer.Held(), 100);
    memory.failAfter = -1;
    EXPECT_EQ(framer.Append(packet.data() + 100, static_cast<int>(packet.size()) - 100),
              FramerAppend::kAppended);
    Collector collector;
    framer.CutPackets(&Collector::Deliver, &collector);
    ASSERT_EQ(collector.packets.size(), 1u);
    EXPECT_EQ(collector.packets[0], packet);
}

TEST(PacketFramer, ResetAndDestructionFreeEveryChunk) {
    CountingMemory memory;
    {
        // The inner scope ends the framer's life before the last count, so that count sees what
        // the destructor freed.
        CPacketFramer framer(memory.Memory());
        Configure(&framer, 8, 0, 0, 1);
        // The first block fills the 8-byte buffer and queues 2 bytes; the other four are queued
        // whole. That makes five chunks beside the buffer.
        for (int i = 0; i < 5; ++i) framer.Append("0123456789", 10);
        EXPECT_EQ(memory.live, 1 + 5);
        framer.Reset();
        EXPECT_EQ(memory.live, 1);
        EXPECT_EQ(framer.Held(), 0);
        EXPECT_TRUE(framer.HasBuffer());
        for (int i = 0; i < 3; ++i) framer.Append("0123456789", 10);
    }
    EXPECT_EQ(memory.live, 0);
}

TEST(PacketFramer, ACallbackThatResetsEndsTheCutting) {
    CPacketFramer framer;
    Configure(&framer, 64, 2, 0, 0);
    const Bytes stream = ShortPacket(4, 'a') + ShortPacket(4, 'b');
    framer.Append(stream.data(), static_cast<int>(stream.size()));
    int calls = 0;
    // A lambda that captures nothing is needed to pass as a plain function pointer, so framer and
    // counter travel in this struct.
    struct Context {
        CPacketFramer* framer;
        int* calls;
    } context{&framer, &calls};
    framer.CutPackets(
        [](void* p, const char*, int) {
            auto* c = static_cast<Context*>(p);
            ++*c->calls;
            c->framer->Reset();
        },
        &context);
    // The second packet was complete in the buffer when the first was delivered. The framer has to
    // look at its state again after each callback, or it would go on in bytes that the reset
    // dropped.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(framer.Held(), 0);
}

TEST(PacketFramer, ResetFreesTheBlockBeingAssembledAndFramingGoesOn) {
    CountingMemory memory;
    CPacketFramer framer(memory.Memory());
    Configure(&framer, 5242880, 4, 4, 26);
    framer.SetPacketBlocks(true);
    const Bytes big = DirPacket(1000, 'a');
    HandOverCollector collector;
    collector.Feed(&framer, big.substr(0, 600));
    EXPECT_EQ(framer.BlockHeld(), 600);
    EXPECT_EQ(memory.live, 1);  // blocks come from new[], not from the framer's memory
    framer.Reset();             // the sanitizer build's leak check sees the block go
    EXPECT_EQ(framer.Held(), 0);
    EXPECT_EQ(framer.BlockHeld(), 0);
    // The packet is sent again from its start. Had the reset left the old 600 bytes or their
    // expected length, the block would fill too early and with the wrong bytes.
    collector.Feed(&framer, big.substr(0, 600));
    collector.Feed(&framer, big.substr(600));
    EXPECT_EQ(collector.packets, std::vector<Bytes>{big});
}

}  // namespace
