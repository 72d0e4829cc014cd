// The speed detector's pure core: the 16-byte probe, reading a reply, the
// candidate list with its updates, and the stable merge sort by score. Free
// of sockets, threads and the component runtime; CNetSpeedDetector wraps it.
//
// Probe (16 bytes, little-endian): dwCmd = 2 at 0, ushSeq at 4, 0 at 6,
// dwTick at 8, dwFillData = 1 at 12. A reply has at least these 16 bytes with
// dwCmd = 2 and a non-zero echoed dwTick; a longer one carries a big-endian
// 32-bit weight at offset 16 (0 counts as 1).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/types.h"
#include "runtime/i_net_speed_detector.h"

namespace Qorva {

constexpr int kProbeSize = 16;
constexpr uint32_t kProbeCommand = 2;
constexpr uint32_t kProbeFillData = 1;
constexpr uint32_t kUnansweredReplyTime = 5000;  // ms, a candidate that never answered
constexpr uint32_t kUnansweredWeight = 100;

// Writes the probe for (sequence, tick) into out.
void BuildProbe(uint16_t sequence, uint32_t tick, uint8_t out[kProbeSize]);

enum class ProbeReplyKind {
    Plain,     // exactly 16 bytes: time for every candidate of the address
    Weighted,  // longer: time and weight for the candidate of address and port
    Rejected,  // wrong command or a zero tick
    BadSize,   // shorter than 16 bytes, or a failed receive
};

struct ProbeReply {
    uint32_t tick = 0;      // the echoed send tick
    uint32_t sequence = 0;  // offset 4 read as 32 bits, for the log only
    uint32_t weight = 0;    // Weighted only; 0 already replaced by 1
};

// Reads `length` bytes of a reply (a negative length is a failed receive).
// Bytes of the weight beyond `length` count as 0.
ProbeReplyKind ParseProbeReply(const uint8_t* data, int length, ProbeReply* reply);

struct SpeedCandidate {
    WCHAR address[kDetectAddressChars] = {};  // dotted IPv4 text, empty when it did not fit
    uint32_t port = 0;
    uint32_t replyTime = kUnansweredReplyTime;
    uint32_t weight = kUnansweredWeight;
};

// True when a scores lower than b: with a reply time on either side, by
// reply time x weight (or by the times when neither has a weight); with both
// times 0, by weight. Products are taken in 64 bits, so a hostile weight
// cannot wrap a slow server to the front.
bool ScoresLower(const SpeedCandidate& a, const SpeedCandidate& b);

// Stable merge sort, ascending by ScoresLower. Well-defined for any input,
// even where the score rule is not transitive.
void SortCandidates(std::vector<SpeedCandidate>* candidates);

// Inserts before index random % size (appends into an empty list).
void InsertCandidateAt(std::vector<SpeedCandidate>* candidates, const SpeedCandidate& candidate,
                       int random);

// Gives the reply time to every candidate of `address` (letter case
// ignored); with a weight, only to the one that also has `port`, together
// with the weight. The number of candidates updated.
int ApplyProbeReply(std::vector<SpeedCandidate>* candidates, LPCWSTR address, uint32_t port,
                    uint32_t replyTime, bool withWeight, uint32_t weight);

}  // namespace Qorva
