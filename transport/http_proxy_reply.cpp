/*
 * Finds the header block in the bytes a proxy has sent and turns it into an HttpReplyHead.
 * HttpReplyHeadLength tells the caller where the block ends. That slice then goes to
 * ParseHttpReplyHead, which takes the status from the first line and walks the header lines,
 * leaving authentication offers and lengths to the small helpers. Nothing is kept between calls.
 */
#include "transport/http_proxy_reply.h"

#include <strings.h>

#include "transport/http_proxy_request.h"

namespace Qorva {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    // Lines are cut at '\n', so a line that ended in CRLF still carries its '\r' here.
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Content-Length: digits only, bounded.
bool ParseLength(std::string_view text, uint64_t* out) {
    if (text.empty())
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so value is at most 1048576 before the next multiplication and
        // cannot overflow: "1048577" fails on its last digit.
        if (value > kHttpReplyBodyLimit)
            return false;
    }
    *out = value;
    return true;
}

void ReadAuthenticate(std::string_view value, HttpReplyHead* head) {
    size_t schemeEnd = value.find_first_of(" \t");
    std::string_view scheme = value.substr(0, schemeEnd);
    if (EqualsNoCase(scheme, "Basic")) {
        head->basicOffered = true;
        return;
    }
    if (!EqualsNoCase(scheme, "NTLM"))
        return;
    head->ntlmOffered = true;
    // A bare "NTLM" is an offer without a challenge. Once a non-empty challenge is held, later
    // lines leave it alone.
    if (schemeEnd == std::string_view::npos || !head->ntlmChallenge.empty())
        return;
    std::string_view rest = Trim(value.substr(schemeEnd));
    std::string_view token = rest.substr(0, rest.find_first_of(" \t\r\n"));
    head->ntlmChallenge = HttpBase64DecodeLenient(token);
}

}  // namespace

// A caller that resumes a scan must step back two bytes. When the earlier bytes ended in "\n\r",
// the newline at size - 2 has to be looked at again once the closing '\n' arrives.
size_t HttpReplyHeadLength(std::string_view bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] != '\n')
            continue;
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
            return i + 2;
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n')
            return i + 3;
    }
    return 0;
}

int HttpReplyStatus(std::string_view head) {
    if (head.substr(0, 5) != "HTTP/")
        return 0;
    size_t space = head.find(' ');
    if (space == std::string_view::npos)
        return 0;
    std::string_view rest = head.substr(space + 1);
    std::string_view number = rest.substr(0, rest.find_first_of(" \r\n"));
    if (number.size() != 3)
        return 0;
    int status = 0;
    for (char c : number) {
        if (c < '0' || c > '9')
            return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

HttpReplyHead ParseHttpReplyHead(std::string_view head) {
    HttpReplyHead out;
    out.status = HttpReplyStatus(head);
    bool haveLength = false;
    size_t pos = head.find('\n');  // the status line is not a header
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        size_t begin = pos + 1;
        pos = head.find('\n', begin);
        std::string_view line =
            head.substr(begin, (pos == std::string_view::npos ? head.size() : pos) - begin);
        size_t colon = line.find(':');
        // The closing blank line has no colon and is passed over here.
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = Trim(line.substr(0, colon));
        std::string_view value = Trim(line.substr(colon + 1));
        if (EqualsNoCase(name, "Proxy-Authenticate")) {
            ReadAuthenticate(value, &out);
        } else if (EqualsNoCase(name, "Content-Length")) {
            uint64_t length = 0;
            // On failure length stays 0, so contentLength then reads as if the header were absent;
            // test bodyUnframed before relying on it. A repeat with the same value is accepted.
            if (!ParseLength(value, &length) || (haveLength && length != out.contentLength))
                out.bodyUnframed = true;
            out.contentLength = length;
            haveLength = true;
        } else if (EqualsNoCase(name, "Transfer-Encoding")) {
            out.bodyUnframed = true;
        }
    }
    return out;
}

}  // namespace Qorva
