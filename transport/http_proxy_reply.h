// The HTTP proxy tunnel's reply judge, free of sockets: it reads one whole
// header block of a proxy's answer (never a TCP block) and says what the
// answer means. Every input may be hostile: nothing here reads past the
// bytes given, and every size is bounded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Qorva {

// The one status that opens the tunnel.
constexpr int kHttpStatusOk = 200;
// A header block longer than this is not an answer a proxy gives.
constexpr size_t kHttpReplyHeadLimit = 16 * 1024;
// A body of a refusal longer than this is not drained: the attempt ends.
constexpr uint64_t kHttpReplyBodyLimit = 1024 * 1024;

// The length of the header block at the start of bytes, blank line included
// ("\r\n\r\n" or "\n\n"); 0 when it is not complete yet. The search starts
// at byte `from` (a caller that appends keeps the earlier scan).
size_t HttpReplyHeadLength(std::string_view bytes, size_t from = 0);

// The status of an answer (the IsValidOK rule): the number between the first
// space and the next space, CR or LF. 0 when the block does not begin with
// "HTTP/", has no space, or the number is not three digits.
int HttpReplyStatus(std::string_view head);

// What a header block says about the rest of the exchange.
struct HttpReplyHead {
    int status = 0;
    bool basicOffered = false;  // a Proxy-Authenticate line offers Basic
    bool ntlmOffered = false;   // a Proxy-Authenticate line offers NTLM
    // The first NTLM challenge, decoded; empty when none was sent.
    std::vector<uint8_t> ntlmChallenge;
    // The body that follows the block: Content-Length, 0 without one.
    uint64_t contentLength = 0;
    // The body's length cannot be known (chunked, or a Content-Length that
    // is not a number, is repeated with another value or exceeds
    // kHttpReplyBodyLimit).
    bool bodyUnframed = false;
};

// Reads a whole header block (as cut by HttpReplyHeadLength). Header names
// and schemes are matched without regard to case; a challenge is the token
// after "NTLM " up to the next space, tab, CR or LF, decoded from Base64
// (characters outside the alphabet skipped).
HttpReplyHead ParseHttpReplyHead(std::string_view head);

}  // namespace Qorva
