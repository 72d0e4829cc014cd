/*
 * Converts between raw bytes and hex text, so that feeding the output of Hex to Bytes gives the
 * original bytes back.
 */
#include "tests/transport/hex_bytes.h"

namespace QorvaTest {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Bytes(const std::string& hex) {
    std::string out;
    // Needs two characters left, so a lone last digit adds no byte.
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

}  // namespace QorvaTest
