// The cipher core: message lengths, round trips, the chaining against a
// straightforward whole-message reference, and every kind of bad ciphertext.
#include "config/tea_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Qorva {
namespace {

// Shared with ReferenceEncrypt, which reads it directly and takes no key; a comparison against it
// must therefore encipher with this key.
const uint8_t kKey[16] = {'7', '3', '0', '5', '7', '2', '9', '1',
                          '8', '3', '6', '4', '0', '5', '2', '8'};

int g_counter = 0;
// Replaces the cipher's random source with consecutive numbers, so that a test knows in advance
// which bytes go into the message. The test sets g_counter before each use.
int CountingRandom() {
    return g_counter++;
}

std::vector<uint8_t> Pattern(int n) {
    std::vector<uint8_t> v(n);
    for (int i = 0; i < n; ++i) {
        // The factor is odd, so 256 consecutive bytes all differ, and a shifted or swapped byte
        // shows. The first values are 11, 48 and 85.
        v[i] = uint8_t(i * 37 + 11);
    }
    return v;
}

// Enciphers with 8 guard bytes behind the output and checks the announced length on every use.
// Without a random function the cipher uses its own source, so results differ from call to call.
std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain, const uint8_t* key = kKey,
                             TeaRandomFn random = nullptr) {
    std::vector<uint8_t> out(TeaEncryptedLength(int(plain.size())) + 8, 0xCC);
    int outLength = -1;
    const uint8_t none = 0;  // an empty text still needs a non-null pointer
    TeaEncrypt(plain.empty() ? &none : plain.data(), int(plain.size()), key, out.data(), &outLength,
               random);
    EXPECT_EQ(outLength, TeaEncryptedLength(int(plain.size())));
    // Nothing beyond the announced length is touched.
    for (size_t i = outLength; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0xCC);
    }
    out.resize(outLength);
    return out;
}

// The same cipher written from the format description in one piece: build
// the whole message, then chain block by block.
std::vector<uint8_t> ReferenceEncrypt(const std::vector<uint8_t>& plain,
                                      const std::vector<uint8_t>& randomBytes) {
    const int n = int(plain.size());
    // The message is one head byte, pad + 2 random bytes, the text and 7 zeros, which makes n + 10
    // + pad. For n = 7, 17 % 8 is 1, so pad is 7 and the total 24; for n = 6 it is already 16, and
    // the outer % 8 turns 8 into 0.
    const int pad = (8 - (n + 10) % 8) % 8;
    std::vector<uint8_t> msg;
    size_t r = 0;
    // The low three bits carry pad and the upper five stay random: 200 (C8) with pad 7 becomes CF.
    msg.push_back(uint8_t((randomBytes[r++] & 0xF8) | pad));
    for (int i = 0; i < pad + 2; ++i) {
        msg.push_back(randomBytes[r++]);
    }
    msg.insert(msg.end(), plain.begin(), plain.end());
    // Known zeros at the end, by which deciphering can recognise a wrong key or damaged data.
    msg.insert(msg.end(), 7, 0);
    // Words are read with the high byte first, whatever the byte order of the machine.
    auto be = [](const uint8_t* p) {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    uint32_t k[4] = {be(kKey), be(kKey + 4), be(kKey + 8), be(kKey + 12)};
    std::vector<uint8_t> out(msg.size());
    uint8_t prevC[8] = {}, prevX[8] = {};
    for (size_t b = 0; b < msg.size(); b += 8) {
        uint8_t x[8];
        for (int i = 0; i < 8; ++i) {
            // Chaining works on both sides of the block cipher: the input is mixed with the
            // previous output block, and the result with the previous mixed input. Both start as
            // zeros for the first block.
            x[i] = msg[b + i] ^ prevC[i];
        }
        uint32_t y = be(x), z = be(x + 4), sum = 0;
        for (int round = 0; round < 16; ++round) {
            sum += 0x9E3779B9u;
            y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
            z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        }
        uint8_t e[8] = {uint8_t(y >> 24), uint8_t(y >> 16), uint8_t(y >> 8), uint8_t(y),
                        uint8_t(z >> 24), uint8_t(z >> 16), uint8_t(z >> 8), uint8_t(z)};
        for (int i = 0; i < 8; ++i) {
            // Has to read prevX before the line below replaces it with this block's input.
            out[b + i] = e[i] ^ prevX[i];
            prevC[i] = out[b + i];
            prevX[i] = x[i];
        }
    }
    return out;
}

TEST(TeaCipher, EncryptedLengths) {
    const struct {
        // A negative length, and one so large that the added bytes would overflow an int, both
        // give 0.
        int n, length;
    } cases[] = {{0, 16}, {6, 16}, {7, 24}, {14, 24}, {15, 32}, {22, 32}, {-1, 0}, {0x7FFFFFFF, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(TeaEncryptedLength(c.n), c.length) << c.n;
    }
    for (int n = 0; n <= 200; ++n) {
        const int len = TeaEncryptedLength(n);
        EXPECT_EQ(len % 8, 0);
        EXPECT_GE(len, n + 10);
        // At least 10 bytes are added and at most 17, when 7 bytes of padding are needed.
        EXPECT_LT(len, n + 18);
    }
}

TEST(TeaCipher, RoundTripEveryLength) {
    for (int n = 0; n <= 80; ++n) {
        const auto plain = Pattern(n);
        const auto cipher = Encrypt(plain);
        std::vector<uint8_t> out(n + 1, 0xEE);
        int length = n;  // exact capacity
        ASSERT_EQ(TeaDecrypt(cipher.data(), int(cipher.size()), kKey, out.data(), &length), 1) << n;
        EXPECT_EQ(length, n);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), plain);
        EXPECT_EQ(out[n], 0xEE) << "wrote past the plaintext";
    }
}

TEST(TeaCipher, MatchesWholeMessageReference) {
    for (int n : {0, 1, 5, 6, 7, 8, 13, 14, 15, 64, 100}) {
        const auto plain = Pattern(n);
        // Set again for each length, so that both sides start from the same value. At most 10
        // random bytes are used, one for the head and up to 9 after it, so the 20 prepared below
        // are enough; they must be drawn in the same order.
        g_counter = 200;
        const auto cipher = Encrypt(plain, kKey, CountingRandom);
        std::vector<uint8_t> randomBytes;
        for (int i = 200; i < 220; ++i) {
            randomBytes.push_back(uint8_t(i));
        }
        EXPECT_EQ(cipher, ReferenceEncrypt(plain, randomBytes)) << n;
    }
}

// Both functions work in place on 8 bytes. The first check makes sure the block really changed,
// since two functions that did nothing would pass the second.
TEST(TeaCipher, BlockDecipherInvertsEncipher) {
    uint8_t block[8] = {0, 1, 2, 3, 0xFC, 0xFD, 0xFE, 0xFF};
    const uint8_t original[8] = {0, 1, 2, 3, 0xFC, 0xFD, 0xFE, 0xFF};
    TeaEncipherBlock(block, kKey);
    EXPECT_NE(std::memcmp(block, original, 8), 0);
    TeaDecipherBlock(block, kKey);
    EXPECT_EQ(std::memcmp(block, original, 8), 0);
}

TEST(TeaCipher, SaltMakesEachEncipheringDiffer) {
    const auto plain = Pattern(20);
    const auto a = Encrypt(plain);
    const auto b = Encrypt(plain);
    // The same text and key differ through the random bytes in the head and padding. The chaining
    // carries the difference into the later blocks, and both results still decipher to the same
    // text.
    EXPECT_NE(a, b);
    for (const auto* c : {&a, &b}) {
        std::vector<uint8_t> out(20);
        int length = 20;
        EXPECT_EQ(TeaDecrypt(c->data(), int(c->size()), kKey, out.data(), &length), 1);
        EXPECT_EQ(out, plain);
    }
}

// A changed block alters its deciphered input, and the chaining passes that on to all later
// blocks, so the damage reaches the zeros at the end. The text of 30 bytes gives 40 enciphered
// bytes, that is 320 variants.
TEST(TeaCipher, EveryFlippedBitIsDetected) {
    const auto plain = Pattern(30);
    const auto cipher = Encrypt(plain);
    for (size_t byte = 0; byte < cipher.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            auto bad = cipher;
            bad[byte] ^= uint8_t(1 << bit);
            std::vector<uint8_t> out(64);
            // Set for each variant, because TeaDecrypt uses it for capacity and result.
            int length = int(out.size());
            EXPECT_EQ(TeaDecrypt(bad.data(), int(bad.size()), kKey, out.data(), &length), 0)
                << "byte " << byte << " bit " << bit;
            EXPECT_LE(length, int(out.size()));
        }
    }
}

TEST(TeaCipher, WrongKeyFails) {
    const auto plain = Pattern(40);
    const auto cipher = Encrypt(plain);
    for (int i = 0; i < 16; ++i) {
        uint8_t key[16];
        std::memcpy(key, kKey, 16);
        // Changes one bit in each of the 16 key bytes in turn, so every byte of the key has to
        // take part.
        key[i] ^= 0x01;
        std::vector<uint8_t> out(64);
        int length = int(out.size());
        EXPECT_EQ(TeaDecrypt(cipher.data(), int(cipher.size()), key, out.data(), &length), 0) << i;
    }
}

TEST(TeaCipher, EveryWrongLengthFailsAtOnce) {
    const auto cipher = Encrypt(Pattern(100));  // 112 bytes
    for (int length = 0; length <= int(cipher.size()); ++length) {
        // Multiples of 8 from 16 on are valid lengths; the second loop covers them.
        if (length >= 16 && length % 8 == 0) {
            continue;
        }
        // Four bytes are far too few for the text. The length has to be refused before anything is
        // stored in the output or the capacity.
        std::vector<uint8_t> out(4, 0xAB);
        int capacity = 4;
        EXPECT_EQ(TeaDecrypt(cipher.data(), length, kKey, out.data(), &capacity), 0) << length;
        EXPECT_EQ(capacity, 4) << "capacity changed for length " << length;
        EXPECT_EQ(out, std::vector<uint8_t>(4, 0xAB));
    }
    // A shortened message of valid length is cut inside the text: it fails.
    for (int length = 16; length < int(cipher.size()); length += 8) {
        std::vector<uint8_t> out(200);
        int capacity = int(out.size());
        EXPECT_EQ(TeaDecrypt(cipher.data(), length, kKey, out.data(), &capacity), 0) << length;
    }
}

// The text has 10 bytes and the capacity is 9. Unlike the Base64 decoder, which delivers what
// fits, the cipher writes nothing and leaves the capacity as it was.
TEST(TeaCipher, CapacityBelowPlaintextFailsWithoutWriting) {
    const auto cipher = Encrypt(Pattern(10));
    std::vector<uint8_t> out(10, 0x55);
    int capacity = 9;
    EXPECT_EQ(TeaDecrypt(cipher.data(), int(cipher.size()), kKey, out.data(), &capacity), 0);
    EXPECT_EQ(capacity, 9);
    EXPECT_EQ(out, std::vector<uint8_t>(10, 0x55));
}

TEST(TeaCipher, EmptyPlaintext) {
    const auto cipher = Encrypt(std::vector<uint8_t>());
    // One head byte, 6 of padding, 2 more random bytes and 7 zeros.
    ASSERT_EQ(cipher.size(), 16u);
    uint8_t out = 0x77;
    // Zero capacity is valid for an empty text, but the output pointer still must not be null.
    int length = 0;
    EXPECT_EQ(TeaDecrypt(cipher.data(), 16, kKey, &out, &length), 1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(out, 0x77);
}

TEST(TeaCipher, NullArgumentsDoNothing) {
    uint8_t in[16] = {}, out[32] = {};
    int length = 99;
    TeaEncrypt(nullptr, 3, kKey, out, &length);
    TeaEncrypt(in, 3, nullptr, out, &length);
    TeaEncrypt(in, 3, kKey, nullptr, &length);
    TeaEncrypt(in, -1, kKey, out, &length);
    // All four calls above were refused, so the length was not touched.
    EXPECT_EQ(length, 99);
    EXPECT_EQ(TeaDecrypt(nullptr, 16, kKey, out, &length), 0);
    EXPECT_EQ(TeaDecrypt(in, 16, nullptr, out, &length), 0);
    EXPECT_EQ(TeaDecrypt(in, 16, kKey, nullptr, &length), 0);
    EXPECT_EQ(TeaDecrypt(in, 16, kKey, out, nullptr), 0);
}

}  // namespace
}  // namespace Qorva
