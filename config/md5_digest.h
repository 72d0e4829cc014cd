// MD5 message digest (RFC 1321): the core of the component CMd5Hash
// (md5_hash.h). Fed incrementally, so files can be hashed piece by piece.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Qorva {

constexpr int kMd5DigestSize = 16;

class CMd5Digest {
public:
    CMd5Digest() { Reset(); }
    void Reset();
    void Update(const uint8_t* data, size_t length);
    // Writes the 16-byte digest; the object must be Reset before reuse.
    void Finish(uint8_t digest[kMd5DigestSize]);

    static void Hash(const uint8_t* data, size_t length, uint8_t digest[kMd5DigestSize]);

private:
    void Transform(const uint8_t block[64]);

    uint32_t m_state[4];
    uint64_t m_bitCount;
    uint8_t m_buffer[64];
    size_t m_buffered;
};

}  // namespace Qorva
