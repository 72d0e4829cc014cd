/*
 * Enciphers and deciphers byte messages with a chained 8-byte block cipher. TeaEncrypt feeds a
 * header byte, padding, salt, text and seven zeros to ChainEncoder, which writes a block each time
 * eight bytes are ready. TeaDecrypt walks the same chain, takes the padding length from the header
 * and accepts the message only if the closing zeros come back. Both start from all-zero chaining
 * blocks and must agree on that layout.
 */
#include "config/tea_cipher.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace Qorva {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr int kRounds = 16;
constexpr uint32_t kDecipherSum = kDelta * kRounds;  // 0xE3779B90 modulo 2^32
constexpr int kTrailingZeros = 7;
constexpr int kSaltBytes = 2;

uint32_t LoadBE(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void StoreBE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void XorBlock(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < kTeaBlockSize; ++i) {
        dst[i] = a[i] ^ b[i];
    }
}

// For n = 9 the message has 19 bytes before padding, 19 % 8 = 3, so the padding is 5 and the total
// 24. The outer % 8 turns 8 into 0 when n + 10 already fills whole blocks, as for n = 6.
int PadFor(int n) {
    return (8 - (n + kTeaMessageOverhead) % 8) % 8;
}

int DefaultRandom() {
    return std::rand();
}

// Builds the message byte by byte and enciphers each block as it completes,
// so no copy of the whole message is ever held.
class ChainEncoder {
public:
    ChainEncoder(const uint8_t* key, uint8_t* out) : m_key(key), m_out(out) {}

    void Put(uint8_t byte) {
        m_plain[m_fill++] = byte;
        if (m_fill == kTeaBlockSize) {
            Flush();
        }
    }

    int Written() const { return m_written; }

private:
    void Flush() {
        uint8_t x[kTeaBlockSize];
        XorBlock(x, m_plain, m_prevCipher);  // X_i = P_i ^ C_(i-1)
        uint8_t c[kTeaBlockSize];
        // Enciphered in a copy, because the next block is chained with x as it was before
        // encipherment.
        std::memcpy(c, x, sizeof c);
        TeaEncipherBlock(c, m_key);
        XorBlock(c, c, m_prevX);  // C_i = E(X_i) ^ X_(i-1)
        // Output is written while plaintext is still being read, so out must not overlap plain.
        std::memcpy(m_out + m_written, c, sizeof c);
        std::memcpy(m_prevCipher, c, sizeof c);
        std::memcpy(m_prevX, x, sizeof x);
        m_written += kTeaBlockSize;
        m_fill = 0;
    }

    const uint8_t* m_key;
    uint8_t* m_out;
    uint8_t m_plain[kTeaBlockSize] = {};
    uint8_t m_prevCipher[kTeaBlockSize] = {};
    uint8_t m_prevX[kTeaBlockSize] = {};
    int m_fill = 0;
    int m_written = 0;
};

}  // namespace

void TeaEncipherBlock(uint8_t block[kTeaBlockSize], const uint8_t key[kTeaKeySize]) {
    uint32_t y = LoadBE(block), z = LoadBE(block + 4);
    const uint32_t k0 = LoadBE(key), k1 = LoadBE(key + 4), k2 = LoadBE(key + 8),
                   k3 = LoadBE(key + 12);
    uint32_t sum = 0;
    for (int i = 0; i < kRounds; ++i) {
        sum += kDelta;
        y += ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
        z += ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
    }
    StoreBE(block, y);
    StoreBE(block + 4, z);
}

void TeaDecipherBlock(uint8_t block[kTeaBlockSize], const uint8_t key[kTeaKeySize]) {
    uint32_t y = LoadBE(block), z = LoadBE(block + 4);
    const uint32_t k0 = LoadBE(key), k1 = LoadBE(key + 4), k2 = LoadBE(key + 8),
                   k3 = LoadBE(key + 12);
    uint32_t sum = kDecipherSum;
    // Undoes the enciphering rounds last to first: z before y, with sum starting at its final
    // value and lowered after use. Unsigned arithmetic wraps modulo 2^32, which makes each
    // subtraction an exact inverse.
    for (int i = 0; i < kRounds; ++i) {
        z -= ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
        y -= ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
        sum -= kDelta;
    }
    StoreBE(block, y);
    StoreBE(block + 4, z);
}

int TeaEncryptedLength(int n) {
    // 7 is the largest padding, so the sum below cannot overflow.
    if (n < 0 || n > INT_MAX - kTeaMessageOverhead - 7) {
        return 0;
    }
    return n + kTeaMessageOverhead + PadFor(n);
}

void TeaEncrypt(const uint8_t* plain, int n, const uint8_t* key, uint8_t* out, int* outLength,
                TeaRandomFn random) {
    // A length of 0 stands for a negative or oversized n.
    if (plain == nullptr || key == nullptr || out == nullptr || TeaEncryptedLength(n) == 0) {
        return;
    }
    if (random == nullptr) {
        random = DefaultRandom;
    }
    if (outLength != nullptr) {
        *outLength = 0;
    }
    const int pad = PadFor(n);
    ChainEncoder enc(key, out);
    // The low three bits carry pad and the rest are random: with pad 5, a random 0xAB becomes
    // 0xAD. TeaDecrypt needs them to find the text.
    enc.Put(uint8_t((random() & 0xF8) | pad));
    for (int i = 0; i < pad + kSaltBytes; ++i) {
        enc.Put(uint8_t(random()));
    }
    for (int i = 0; i < n; ++i) {
        enc.Put(plain[i]);
    }
    for (int i = 0; i < kTrailingZeros; ++i) {
        enc.Put(0);
    }
    if (outLength != nullptr) {
        *outLength = enc.Written();
    }
}

int TeaDecrypt(const uint8_t* in, int length, const uint8_t* key, uint8_t* out, int* inOutLength) {
    if (in == nullptr || key == nullptr || out == nullptr || inOutLength == nullptr) {
        return 0;
    }
    // Even an empty text makes 16 bytes: 10 of overhead and 6 of padding.
    if (length < 2 * kTeaBlockSize || length % kTeaBlockSize != 0) {
        return 0;
    }
    uint8_t prevCipher[kTeaBlockSize] = {};
    uint8_t prevX[kTeaBlockSize] = {};
    uint8_t plain[kTeaBlockSize];
    // X_i = D(C_i ^ X_(i-1)); P_i = X_i ^ C_(i-1)
    auto decipherBlock = [&](int offset) {
        uint8_t x[kTeaBlockSize];
        XorBlock(x, in + offset, prevX);
        TeaDecipherBlock(x, key);
        XorBlock(plain, x, prevCipher);
        std::memcpy(prevCipher, in + offset, kTeaBlockSize);
        std::memcpy(prevX, x, kTeaBlockSize);
    };

    decipherBlock(0);
    const int pad = plain[0] & 0x07;
    const int m = length - pad - kTeaMessageOverhead;
    // m is negative for 16 bytes with a pad of 7: 16 - 7 - 10 = -1. On this return *inOutLength
    // still holds the caller's capacity.
    if (m < 0 || *inOutLength < m) {
        return 0;
    }
    *inOutLength = m;
    const int textStart = 1 + pad + kSaltBytes;
    const int textEnd = textStart + m;
    int blockStart = 0;
    // textEnd + 7 equals length, so the loop runs to the last byte. textStart can be as high as
    // 10, which puts the text's start in the second block; blocks are still deciphered in order
    // because each depends on the one before.
    for (int pos = textStart; pos < textEnd + kTrailingZeros; ++pos) {
        while (pos >= blockStart + kTeaBlockSize) {
            blockStart += kTeaBlockSize;
            if (blockStart + kTeaBlockSize > length) {
                return 0;
            }
            decipherBlock(blockStart);
        }
        const uint8_t byte = plain[pos - blockStart];
        if (pos < textEnd) {
            out[pos - textStart] = byte;
        } else if (byte != 0) {
            return 0;
        }
    }
    return 1;
}

}  // namespace Qorva
