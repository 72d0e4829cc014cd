// CBase64Crypt (component 7): Base64 over the core in base64_codec.h.
// Stateless; DecodeText takes its work buffer from the tracking allocator
// (creator 7), so a buffer it failed to give back shows in the leak report.
#pragma once
#include "runtime/component.h"
#include "runtime/i_base64_crypt.h"
#include "runtime/log_help.h"

namespace Qorva {

class CBase64Crypt
    : public TComponentImpl<IBase64Crypt, CBase64Crypt, Base64CryptComponentID, 1, 0>,
      public TLogHelp<IBase64Crypt> {
public:
    int Encode(const unsigned char* data, int length, char16_t* out, int outCount) override;
    int Decode(const char16_t* text, unsigned char* out, int outCount) override;
    int DecodeText(const char16_t* text, char16_t* out, int outCount) override;

protected:
    void FinalRelease() override {}
};

}  // namespace Qorva
