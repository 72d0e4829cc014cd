// The HTTP proxy tunnel's request texts, free of sockets: the three CONNECT
// requests, Base64 for their credentials and tokens, and the form of a
// request that may be logged.
//
// A request is built whole or not at all: one that would not fit its buffer
// (terminator included) is refused, never cut, so nothing unterminated or
// half-formed reaches the wire.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Qorva {

// Buffer sizes of the requests, terminator included.
constexpr size_t kHttpPlainRequestBuffer = 260;
constexpr size_t kHttpBasicRequestBuffer = 260;
constexpr size_t kHttpNtlmFirstRequestBuffer = 1024;
constexpr size_t kHttpNtlmAnswerRequestBuffer = 2048;
// The user name and the password are each cut to this many bytes, and so is
// the "user:password" pair before encoding.
constexpr size_t kHttpBasicCredentialLimit = 259;

// Standard alphabet, "=" padding, no line breaks.
std::string HttpBase64Encode(const uint8_t* data, size_t length);
// Every character outside the alphabet ("=" included) is skipped; bits left
// over at the end are dropped.
std::vector<uint8_t> HttpBase64DecodeLenient(std::string_view text);

// "CONNECT host:port HTTP/1.1", "Host: host:port" (the same target) and the
// plain headers.
// False when it does not fit kHttpPlainRequestBuffer; the Host line is not
// counted against that buffer (nor against kHttpBasicRequestBuffer below).
bool BuildHttpPlainRequest(std::string_view host, int port, std::string* out);
// The same with "Proxy-Authorization: Basic <Base64 of user:password>" after
// the Host line.
bool BuildHttpBasicRequest(std::string_view host, int port, std::string_view user,
                           std::string_view password, std::string* out);
// The NTLM request: the Host line, then the Base64 token; bufferSize is
// kHttpNtlmFirstRequestBuffer or kHttpNtlmAnswerRequestBuffer, the Host line
// included.
bool BuildHttpNtlmRequest(std::string_view host, int port, std::string_view tokenBase64,
                          size_t bufferSize, std::string* out);

// The request as it may be logged: on every "Proxy-Authorization" line the
// value after the scheme word ("Basic ", "NTLM ") is left out, so neither
// credentials nor tokens reach a log.
std::string HttpRequestForLog(std::string_view request);

}  // namespace Qorva
