// CSymmetryCrypt (component 64): the symmetric cipher over the core in
// tea_cipher.h. Stateless; the random bytes come from the C library's rand().
#pragma once
#include "runtime/component.h"
#include "runtime/i_symmetry_crypt.h"

namespace Qorva {

class CSymmetryCrypt
    : public TComponentImpl<ISymmetryCrypt, CSymmetryCrypt, SymmetryCryptComponentID, 1, 0> {
public:
    int GetEncryptedLength(int n) override;
    void Encrypt(const unsigned char* plain, int n, const unsigned char* key, unsigned char* out,
                 int* outLength) override;
    int Decrypt(const unsigned char* in, int length, const unsigned char* key, unsigned char* out,
                int* inOutLength) override;

protected:
    void FinalRelease() override {}
};

}  // namespace Qorva
