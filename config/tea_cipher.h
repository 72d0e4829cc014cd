// The symmetric cipher of the enciphered configuration files: TEA with 16
// rounds over big-endian words, and the chained message format around it.
// The component CSymmetryCrypt (symmetry_crypt.h) is the interface others use;
// these functions are its core, kept free of the component runtime so the
// fuzz targets and tests can drive them directly.
#pragma once
#include <cstdint>

namespace Qorva {

constexpr int kTeaBlockSize = 8;
constexpr int kTeaKeySize = 16;
// Header byte, two salt bytes and seven trailing zero bytes around the text.
constexpr int kTeaMessageOverhead = 10;

// Enciphers / deciphers one 8-byte block in place with the 16-byte key.
void TeaEncipherBlock(uint8_t block[kTeaBlockSize], const uint8_t key[kTeaKeySize]);
void TeaDecipherBlock(uint8_t block[kTeaBlockSize], const uint8_t key[kTeaKeySize]);

// Length of the enciphered message for a plaintext of n bytes: n + 10 plus
// the padding that makes it a multiple of 8. 0 for a negative n or one so
// large that the result would not fit an int.
int TeaEncryptedLength(int n);

// Source of the random header, padding and salt bytes (only the low 8 bits
// are used). The default is the C library's rand().
using TeaRandomFn = int (*)();

// Builds the message around plain[0..n) and enciphers it into out, which must
// hold TeaEncryptedLength(n) bytes. *outLength (when non-null) receives the
// bytes written. Does nothing for null plain, key or out, or a negative n.
void TeaEncrypt(const uint8_t* plain, int n, const uint8_t* key, uint8_t* out, int* outLength,
                TeaRandomFn random = nullptr);

// Deciphers a message of `length` bytes. *inOutLength holds the capacity of
// out and receives the plaintext length m; at most m bytes are written.
// Returns 1 on success; 0 for null arguments, a length that is not a multiple
// of 8 or below 16, a capacity below m, or a message whose trailing seven
// bytes are not zero (a wrong key or a damaged message). On that last failure
// the plaintext bytes already written stay in out and *inOutLength is m.
int TeaDecrypt(const uint8_t* in, int length, const uint8_t* key, uint8_t* out, int* inOutLength);

}  // namespace Qorva
