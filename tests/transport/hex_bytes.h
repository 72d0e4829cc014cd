// Bytes written as hex in the SOCKS5 tests' scripts and transcripts.
#pragma once
#include <string>

namespace QorvaTest {

// Two lower-case digits a byte, no separators.
std::string Hex(const std::string& bytes);
// The bytes of hex digit pairs; spaces between pairs are skipped.
std::string Bytes(const std::string& hex);

}  // namespace QorvaTest
