// ISymmetryCrypt (component 64): the symmetric cipher of the enciphered
// configuration and XML files. A message is the plaintext framed with a
// random header, padding, two salt bytes and seven zero bytes, enciphered in
// chained 8-byte blocks with 16-round TEA under a 16-byte key. Stateless.
// Needs no other header, so a host can compile against it.
#pragma once
#include "qorva_component.h"

namespace Qorva {

class ISymmetryCrypt : public IComponent {
public:
    // Slot 8: length of the enciphered message for n plaintext bytes
    // (n + 10, rounded up to a multiple of 8); 0 for a negative n.
    virtual int GetEncryptedLength(int n) = 0;
    // Slot 9: enciphers plain[0..n) with the 16-byte key into out, which must
    // hold GetEncryptedLength(n) bytes; *outLength receives the bytes written.
    // Does nothing for null plain, key or out.
    virtual void Encrypt(const unsigned char* plain, int n, const unsigned char* key,
                         unsigned char* out, int* outLength) = 0;
    // Slot 10: deciphers `length` bytes. *inOutLength gives the capacity of
    // out and receives the plaintext length. 1 on success; 0 for a length that
    // is not a multiple of 8 of at least 16, too small a capacity, or a
    // message that does not decipher with the key (wrong key or damaged).
    virtual int Decrypt(const unsigned char* in, int length, const unsigned char* key,
                        unsigned char* out, int* inOutLength) = 0;

protected:
    ~ISymmetryCrypt() = default;
};

}  // namespace Qorva
