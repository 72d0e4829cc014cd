/*
 * Forwards the component's calls unchanged to the cipher core, which does the checking and
 * padding.
 */
#include "config/symmetry_crypt.h"

#include "config/tea_cipher.h"

namespace Qorva {

int CSymmetryCrypt::GetEncryptedLength(int n) {
    return TeaEncryptedLength(n);
}

void CSymmetryCrypt::Encrypt(const unsigned char* plain, int n, const unsigned char* key,
                             unsigned char* out, int* outLength) {
    // On refused arguments TeaEncrypt leaves *outLength as it was, so a caller can preset it to 0.
    TeaEncrypt(plain, n, key, out, outLength);
}

int CSymmetryCrypt::Decrypt(const unsigned char* in, int length, const unsigned char* key,
                            unsigned char* out, int* inOutLength) {
    return TeaDecrypt(in, length, key, out, inOutLength);
}

}  // namespace Qorva
