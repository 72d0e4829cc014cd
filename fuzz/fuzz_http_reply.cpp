// The HTTP tunnel's reply judge on hostile answers: the header-block reader,
// the status rule and the challenge extraction over an exact-size copy (a
// one-byte overread is caught), and the negotiation fed the same bytes whole
// and split, which must reach the same verdict, status, challenge and
// tunnelled bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport/http_proxy_negotiation.h"
#include "transport/http_proxy_reply.h"
#include "transport/http_proxy_request.h"

namespace {

using Qorva::CHttpProxyNegotiation;

struct Result {
    CHttpProxyNegotiation::Verdict verdict;
    CHttpProxyNegotiation::Refusal refusal;
    int status;
    std::vector<uint8_t> challenge;
    std::string tunnel;
    bool basicOffered;
};

// One attempt of `method` (1 to 3), then the answer in pieces of `piece`
// bytes (0: whole); after a challenge, the second leg gets the rest.
Result Play(int method, const uint8_t* data, size_t size, size_t piece) {
    CHttpProxyNegotiation negotiation(8080);
    while (negotiation.NextAttempt() && negotiation.Method() != method) {
        negotiation.RequestSent();
        negotiation.Refuse(CHttpProxyNegotiation::Refusal::kStatus);
    }
    negotiation.RequestSent();
    Result out{};
    CHttpProxyNegotiation::Verdict verdict = CHttpProxyNegotiation::Verdict::kNeedMore;
    for (size_t at = 0; at < size;) {
        size_t n = piece == 0 ? size - at : std::min(piece, size - at);
        std::unique_ptr<char[]> exact(new char[n]);  // exact size: overreads are caught
        std::copy(data + at, data + at + n, exact.get());
        verdict = negotiation.Feed(exact.get(), n);
        at += n;
        if (verdict == CHttpProxyNegotiation::Verdict::kAnswerChallenge) {
            out.challenge = negotiation.Challenge();
            negotiation.AnswerSent(true);
            verdict = negotiation.Feed(nullptr, 0);
        }
        if (verdict == CHttpProxyNegotiation::Verdict::kOpen)
            out.tunnel += negotiation.TakeTunnelData();
    }
    out.verdict = verdict;
    out.refusal = negotiation.LastRefusal();
    out.status = negotiation.LastStatus();
    out.basicOffered = negotiation.BasicOffered();
    return out;
}

bool Same(const Result& a, const Result& b) {
    return a.verdict == b.verdict && a.refusal == b.refusal && a.status == b.status &&
           a.challenge == b.challenge && a.tunnel == b.tunnel && a.basicOffered == b.basicOffered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024)
        return 0;
    const int method = 1 + data[0] % 3;
    const size_t piece = 1 + (data[0] >> 2) % 17;
    const uint8_t* answer = data + 1;
    const size_t length = size - 1;

    std::unique_ptr<char[]> exact(new char[length ? length : 1]);
    std::copy(answer, answer + length, exact.get());
    std::string_view bytes(exact.get(), length);
    size_t head = Qorva::HttpReplyHeadLength(bytes);
    if (head > length)
        std::abort();
    std::string_view block = head ? bytes.substr(0, head) : bytes;
    Qorva::HttpReplyHead parsed = Qorva::ParseHttpReplyHead(block);
    if (parsed.status != Qorva::HttpReplyStatus(block) || parsed.status < 0 || parsed.status > 999)
        std::abort();
    if (parsed.ntlmChallenge.size() > block.size())
        std::abort();

    // Base64 of the challenge comes back unchanged.
    std::string encoded =
        Qorva::HttpBase64Encode(parsed.ntlmChallenge.data(), parsed.ntlmChallenge.size());
    if (Qorva::HttpBase64DecodeLenient(encoded) != parsed.ntlmChallenge)
        std::abort();

    Result whole = Play(method, answer, length, 0);
    Result split = Play(method, answer, length, piece);
    Result bytewise = Play(method, answer, length, 1);
    if (!Same(whole, split) || !Same(whole, bytewise))
        std::abort();
    return 0;
}
