// IMD5Hash (component 65): MD5 digests (RFC 1321) of memory and of files.
// Stateless. Needs no other header, so a host can compile against it.
#pragma once
#include "qorva_component.h"

namespace Qorva {

class IMD5Hash : public IComponent {
public:
    // Slot 8: the 16-byte digest of data[0..length) into out. A null out does
    // nothing; null data or a negative length give the digest of no bytes.
    virtual void HashData(unsigned char* out, const unsigned char* data, int length) = 0;
    // Slot 9: 1 and the digest of the file's bytes; 0 (out zeroed) when the
    // file is missing or cannot be read. The path is UTF-16 with "\".
    virtual int HashFile(unsigned char* out, const char16_t* path) = 0;

protected:
    ~IMD5Hash() = default;
};

}  // namespace Qorva
