// CMd5Hash (component 65): MD5 digests (RFC 1321) over the core in
// md5_digest.h. Stateless.
#pragma once
#include "runtime/component.h"
#include "runtime/i_md5_hash.h"

namespace Qorva {

class CMd5Hash : public TComponentImpl<IMD5Hash, CMd5Hash, Md5HashComponentID, 1, 0> {
public:
    void HashData(unsigned char* out, const unsigned char* data, int length) override;
    int HashFile(unsigned char* out, const char16_t* path) override;

protected:
    void FinalRelease() override {}
};

}  // namespace Qorva
