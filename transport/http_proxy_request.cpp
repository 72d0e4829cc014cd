#include "transport/http_proxy_request.h"

#include <string.h>
#include <strings.h>

namespace Qorva {
namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kAuthorizationHeader[] = "Proxy-Authorization:";

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The request when it fits bufferSize with its terminator. `uncounted`
// bytes of it (a Host line) bring their own room.
bool Finish(std::string&& text, size_t bufferSize, std::string* out, size_t uncounted = 0) {
    if (text.size() - uncounted + 1 > bufferSize)
        return false;
    *out = std::move(text);
    return true;
}

std::string ConnectLine(std::string_view host, int port) {
    std::string line = "CONNECT ";
    line.append(host).append(":").append(std::to_string(port)).append(" HTTP/1.1\r\n");
    return line;
}

// HTTP/1.1 asks for Host in every request; a proxy that holds to it answers
// a CONNECT without one with 400. It names the CONNECT line's target, whole:
// a cut host would name another server, or end inside a character.
std::string HostLine(std::string_view host, int port) {
    std::string line = "Host: ";
    line.append(host).append(":").append(std::to_string(port)).append("\r\n");
    return line;
}

// Ends with the blank line that closes the header block, so it must be appended last; a header
// placed after it would no longer belong to the block.
const char kCommonHeaders[] =
    "Accept: */*\r\nContent-Type: text/html\r\nProxy-Connection: Keep-Alive\r\n"
    "Content-length: 0\r\n\r\n";

}  // namespace

std::string HttpBase64Encode(const uint8_t* data, size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    // One byte left over gives two characters and "==", so 0x4D becomes "TQ=="; two bytes left
    // over give three characters and one '='.
    if (length - i == 1) {
        uint32_t v = data[i] << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (length - i == 2) {
        uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::vector<uint8_t> HttpBase64DecodeLenient(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : text) {
        int value = Base64Value(c);
        if (value < 0)
            continue;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        // Four characters of six bits make 24 bits, which are three whole bytes.
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(bits >> 16));
            out.push_back(static_cast<uint8_t>(bits >> 8));
            out.push_back(static_cast<uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // A short last group: two characters hold 12 bits and the low 4 are dropped, so "TQ" gives
    // 0x4D; three hold 18 bits and lose 2. A single leftover character has too few bits for a byte
    // and yields nothing.
    if (count == 2) {
        out.push_back(static_cast<uint8_t>(bits >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<uint8_t>(bits >> 10));
        out.push_back(static_cast<uint8_t>(bits >> 2));
    }
    return out;
}

// The plain and Basic requests' Host line does not count against their
// buffers, so which credentials fit is the same with it as without.
bool BuildHttpPlainRequest(std::string_view host, int port, std::string* out) {
    const std::string hostLine = HostLine(host, port);
    return Finish(ConnectLine(host, port) + hostLine + kCommonHeaders, kHttpPlainRequestBuffer, out,
                  hostLine.size());
}

bool BuildHttpBasicRequest(std::string_view host, int port, std::string_view user,
                           std::string_view password, std::string* out) {
    std::string pair(user.substr(0, kHttpBasicCredentialLimit));
    pair.append(":").append(password.substr(0, kHttpBasicCredentialLimit));
    if (pair.size() > kHttpBasicCredentialLimit)
        pair.resize(kHttpBasicCredentialLimit);
    const std::string hostLine = HostLine(host, port);
    std::string text = ConnectLine(host, port) + hostLine;
    text.append("Proxy-Authorization: Basic ")
        .append(HttpBase64Encode(reinterpret_cast<const uint8_t*>(pair.data()), pair.size()))
        .append("\r\n")
        .append(kCommonHeaders);
    // The pair is a secret: gone from memory as soon as it is encoded.
    memset(pair.data(), 0, pair.size());
    return Finish(std::move(text), kHttpBasicRequestBuffer, out, hostLine.size());
}

bool BuildHttpNtlmRequest(std::string_view host, int port, std::string_view tokenBase64,
                          size_t bufferSize, std::string* out) {
    std::string text = ConnectLine(host, port) + HostLine(host, port);
    text.append("Proxy-Authorization: NTLM ")
        .append(tokenBase64)
        .append("\r\n")
        .append(kCommonHeaders);
    return Finish(std::move(text), bufferSize, out);
}

std::string HttpRequestForLog(std::string_view request) {
    std::string out;
    out.reserve(request.size());
    size_t pos = 0;
    while (pos < request.size()) {
        size_t end = request.find('\n', pos);
        // end lies just past the newline, so each line is copied with its own ending; a last line
        // without one runs to the end of the text.
        end = end == std::string_view::npos ? request.size() : end + 1;
        std::string_view line = request.substr(pos, end - pos);
        const size_t nameLength = sizeof kAuthorizationHeader - 1;
        // The length is tested first because a string_view has no terminator that would stop the
        // comparison on a short last line.
        if (line.size() >= nameLength &&
            strncasecmp(line.data(), kAuthorizationHeader, nameLength) == 0) {
            // Keep the name and the scheme word, drop its value, keep the line end.
            size_t scheme = line.find_first_not_of(" \t", nameLength);
            size_t schemeEnd = scheme == std::string_view::npos
                                   ? line.size()
                                   : line.find_first_of(" \t\r\n", scheme);
            if (schemeEnd == std::string_view::npos)
                schemeEnd = line.size();
            // "Proxy-Authorization: Basic abcd\r\n" comes out as "Proxy-Authorization: Basic
            // \r\n". If the line has no ending, nothing after the scheme word is copied.
            out.append(line.substr(0, schemeEnd));
            size_t lineEnd = line.find_first_of("\r\n", schemeEnd);
            if (lineEnd != std::string_view::npos) {
                out.append(" ");
                out.append(line.substr(lineEnd));
            }
        } else {
            out.append(line);
        }
        pos = end;
    }
    return out;
}

}  // namespace Qorva
