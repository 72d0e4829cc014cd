// The speed detector's core: the probe bytes, reply parsing, candidate
// updates and the stable sort.
#include "connection/speed_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wstring.h"

namespace {

using Qorva::ProbeReply;
using Qorva::ProbeReplyKind;
using Qorva::SpeedCandidate;

// The defaults give a candidate the time and weight it has before a reply reaches it, so a test
// about addresses or ports needs only the first two arguments. Tests of the order pass time and
// weight themselves.
SpeedCandidate Candidate(const char16_t* address, uint32_t port, uint32_t time = 5000,
                         uint32_t weight = 100) {
    SpeedCandidate c;
    QvCopyTextW(c.address, Qorva::kDetectAddressChars, address);
    c.port = port;
    c.replyTime = time;
    c.weight = weight;
    return c;
}

// Lays out a reply as the parser reads it: 16 header bytes with the command at offset 0 and the
// tick at offset 8, low byte first, then `extra` further bytes. The weight after the header goes
// the other way, high byte first, so 0x01020304 is stored as 01 02 03 04.
std::vector<uint8_t> Reply(uint32_t command, uint32_t tick, int extra, uint32_t weight = 0) {
    std::vector<uint8_t> bytes(16 + extra, 0);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(command >> (8 * i));
        bytes[8 + i] = static_cast<uint8_t>(tick >> (8 * i));
    }
    // The sequence number sits at offset 4. Its other three bytes stay 0, so it reads back as 7,
    // the value Replies expects.
    bytes[4] = 7;
    // The bound on the size lets a datagram end inside the weight. With `extra` 2 only 01 02 is
    // stored, and the parser has to take the absent low bytes as 0; with `extra` 0 nothing is
    // written.
    for (int i = 0; i < 4 && 16 + i < static_cast<int>(bytes.size()); ++i)
        bytes[16 + i] = static_cast<uint8_t>(weight >> (24 - 8 * i));
    return bytes;
}

TEST(SpeedProbe, ProbeBytes) {
    uint8_t probe[Qorva::kProbeSize];
    Qorva::BuildProbe(0x1234, 0xA1B2C3D4u, probe);
    // The sequence 0x1234 appears at offset 4 as 34 12 and the tick 0xA1B2C3D4 at offset 8 as D4
    // C3 B2 A1. The first and last groups of four come from neither argument.
    const uint8_t expected[16] = {2, 0, 0, 0, 0x34, 0x12, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 1, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(probe, probe + 16),
              std::vector<uint8_t>(expected, expected + 16));
}

TEST(SpeedProbe, Replies) {
    struct Case {
        std::vector<uint8_t> bytes;
        // The marker is -2 because 0 and -1 are themselves lengths under test.
        int length;  // -2: the vector's size
        ProbeReplyKind kind;
        uint32_t weight;
    } cases[] = {
        {Reply(2, 1000, 0), -2, ProbeReplyKind::Plain, 0},
        {Reply(2, 1000, 4, 7), -2, ProbeReplyKind::Weighted, 7},
        {Reply(2, 1000, 4, 0), -2, ProbeReplyKind::Weighted, 1},  // 0 counts as 1
        {Reply(2, 1000, 100, 0x01020304), -2, ProbeReplyKind::Weighted, 0x01020304},
        {Reply(2, 1000, 2, 0x01020304), -2, ProbeReplyKind::Weighted, 0x01020000},  // cut weight
        {Reply(3, 1000, 0), -2, ProbeReplyKind::Rejected, 0},
        {Reply(2, 0, 4, 5), -2, ProbeReplyKind::Rejected, 0},
        {Reply(2, 1000, 0), 15, ProbeReplyKind::BadSize, 0},
        {Reply(2, 1000, 0), 0, ProbeReplyKind::BadSize, 0},
        {Reply(2, 1000, 0), -1, ProbeReplyKind::BadSize, 0},  // a failed receive
    };
    for (const Case& c : cases) {
        // An exact-size copy, so a read past the datagram is caught by the sanitizer.
        const int length = c.length == -2 ? static_cast<int>(c.bytes.size()) : c.length;
        // A length of -1 would put the end of the range before its start, so the copy is clamped
        // to empty, while the parser below still gets the -1 itself.
        std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.begin() + (length > 0 ? length : 0));
        ProbeReply reply;
        EXPECT_EQ(Qorva::ParseProbeReply(exact.data(), length, &reply), c.kind) << length;
        // Tick and sequence are checked only for accepted replies; the test asks nothing of the
        // output after Rejected or BadSize.
        if (c.kind == ProbeReplyKind::Plain || c.kind == ProbeReplyKind::Weighted) {
            EXPECT_EQ(reply.tick, 1000u);
            EXPECT_EQ(reply.sequence, 7u);
        }
        if (c.kind == ProbeReplyKind::Weighted) {
            EXPECT_EQ(reply.weight, c.weight);
        }
    }
}

TEST(SpeedProbe, PlainReplySetsEveryPortWeightedOnlyItsOwn) {
    std::vector<SpeedCandidate> list = {Candidate(u"10.0.0.1", 8000), Candidate(u"10.0.0.1", 9000),
                                        Candidate(u"10.0.0.2", 8000)};
    EXPECT_EQ(Qorva::ApplyProbeReply(&list, u"10.0.0.1", 1234, 30, false, 0), 2);
    EXPECT_EQ(list[0].replyTime, 30u);
    EXPECT_EQ(list[1].replyTime, 30u);
    EXPECT_EQ(list[0].weight, 100u);
    EXPECT_EQ(list[2].replyTime, 5000u);
    // A weighted reply has to match address and port, so only the entry on 9000 changes, in time
    // and in weight.
    EXPECT_EQ(Qorva::ApplyProbeReply(&list, u"10.0.0.1", 9000, 40, true, 3), 1);
    EXPECT_EQ(list[0].replyTime, 30u);
    EXPECT_EQ(list[1].replyTime, 40u);
    EXPECT_EQ(list[1].weight, 3u);
    EXPECT_EQ(Qorva::ApplyProbeReply(&list, u"10.0.0.9", 8000, 1, false, 0), 0);
}

// Reduces a list to its addresses, so a test of the order gives each candidate a letter of its own
// and compares letters.
std::vector<std::u16string> Order(const std::vector<SpeedCandidate>& list) {
    std::vector<std::u16string> out;
    for (const SpeedCandidate& c : list) out.emplace_back(c.address);
    return out;
}

// Unanswered candidates (5000 x 100) sort after answered ones with a smaller
// product; equal scores keep their order; a huge weight does not wrap.
TEST(SpeedProbe, SortIsStableByScore) {
    // The score is time times weight and needs more than 32 bits. For e, 100 x 0x80000000 has all
    // its low 32 bits 0, so a 32-bit product would be 0 and put e in front of g instead of last.
    std::vector<SpeedCandidate> list = {
        Candidate(u"a", 1),                    // 500000, never answered
        Candidate(u"b", 1, 20, 1),             // 20
        Candidate(u"c", 1, 10, 2),             // 20, after b
        Candidate(u"d", 1, 6000, 1),           // 6000
        Candidate(u"e", 1, 100, 0x80000000u),  // 2^38: after a
        Candidate(u"f", 1),                    // 500000, after a
        Candidate(u"g", 1, 1, 1),              // 1
    };
    Qorva::SortCandidates(&list);
    EXPECT_EQ(Order(list), (std::vector<std::u16string>{u"g", u"b", u"c", u"d", u"a", u"f", u"e"}));
}

TEST(SpeedProbe, SortRulesForZeroTimesAndWeights) {
    // Both times 0: by weight. Neither weight: by time.
    std::vector<SpeedCandidate> list = {Candidate(u"x", 1, 0, 9), Candidate(u"y", 1, 0, 2),
                                        Candidate(u"z", 1, 0, 5)};
    // With a time of 0 the three products are equal, so the weights 2, 5 and 9 decide the order.
    Qorva::SortCandidates(&list);
    EXPECT_EQ(Order(list), (std::vector<std::u16string>{u"y", u"z", u"x"}));
    list = {Candidate(u"p", 1, 9, 0), Candidate(u"q", 1, 3, 0), Candidate(u"r", 1, 3, 0)};
    // Here the weights make the products 0, so the times decide. q and r tie at 3 and keep the
    // order they came in.
    Qorva::SortCandidates(&list);
    EXPECT_EQ(Order(list), (std::vector<std::u16string>{u"q", u"r", u"p"}));
}

TEST(SpeedProbe, SortOfManyKeepsEveryCandidate) {
    std::vector<SpeedCandidate> list;
    // The times take the 11 values 0 to 10, so 97 candidates give long runs of ties, and the port
    // records the place of insertion.
    for (int i = 0; i < 97; ++i)
        list.push_back(Candidate(u"n", static_cast<uint32_t>(i), (i * 37) % 11, 1));
    Qorva::SortCandidates(&list);
    ASSERT_EQ(list.size(), 97u);
    for (size_t i = 1; i < list.size(); ++i) {
        ASSERT_LE(list[i - 1].replyTime, list[i].replyTime);
        if (list[i - 1].replyTime == list[i].replyTime) {
            ASSERT_LT(list[i - 1].port, list[i].port);  // stable
        }
    }
}

// The number is reduced by the size of the list before the insertion. The first call has an empty
// list, where there is no size to divide by, and the candidate is simply added.
TEST(SpeedProbe, RandomInsertPlace) {
    std::vector<SpeedCandidate> list;
    Qorva::InsertCandidateAt(&list, Candidate(u"a", 1), 5);
    Qorva::InsertCandidateAt(&list, Candidate(u"b", 1), 7);  // 7 % 1 = 0: before a
    Qorva::InsertCandidateAt(&list, Candidate(u"c", 1), 3);  // 3 % 2 = 1: before a
    EXPECT_EQ(Order(list), (std::vector<std::u16string>{u"b", u"c", u"a"}));
}

}  // namespace
