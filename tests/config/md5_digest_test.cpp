// MD5 against RFC 1321's test suite, whole and fed in uneven pieces.
#include "config/md5_digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace Qorva {
namespace {

std::string Hex(const uint8_t* d) {
    std::string s;
    // Two digits and the terminator that snprintf adds.
    char buf[3];
    for (int i = 0; i < kMd5DigestSize; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", d[i]);
        s += buf;
    }
    return s;
}

// The lengths matter as well as the texts. MD5 appends at least 9 bytes, so up to 55 bytes fit in
// one 64-byte block; the texts of 62 and 80 bytes need a second one.
const struct {
    const char* text;
    const char* digest;
} kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Digest, Rfc1321Suite) {
    for (const auto& c : kRfc1321Suite) {
        uint8_t d[16];
        CMd5Digest::Hash(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text), d);
        EXPECT_EQ(Hex(d), c.digest) << c.text;
    }
}

TEST(Md5Digest, PiecewiseEqualsWhole) {
    std::string data;
    for (int i = 0; i < 1000; ++i) {
        // The values wrap at 256, so the data includes zero bytes and bytes above 127.
        data += char(i * 7);
    }
    uint8_t whole[16];
    CMd5Digest::Hash(reinterpret_cast<const uint8_t*>(data.data()), data.size(), whole);
    // The sizes lie around the 64-byte block and the 56-byte point where the length field begins,
    // so partial blocks are carried over between updates in different ways. With 999 the second
    // piece is a single byte.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 999u}) {
        CMd5Digest md5;
        for (size_t at = 0; at < data.size(); at += piece) {
            // The last piece is cut to what is left: pieces of 64 end with one of 40.
            const size_t n = std::min(piece, data.size() - at);
            md5.Update(reinterpret_cast<const uint8_t*>(data.data()) + at, n);
        }
        uint8_t d[16];
        md5.Finish(d);
        EXPECT_EQ(Hex(d), Hex(whole)) << piece;
    }
}

}  // namespace
}  // namespace Qorva
