// IBase64Crypt (component 7): Base64 between bytes and UTF-16 text, alphabet
// A-Z a-z 0-9 + / with "=" padding. Stateless. Needs no other header, so a
// host can compile against it.
#pragma once
#include "qorva_component.h"

namespace Qorva {

class IBase64Crypt : public IComponent {
public:
    // Slot 8: encodes data[0..length) into out as zero-terminated text. 1 when
    // the text and its terminator fit in outCount characters; otherwise 0 (out
    // is then empty, and an error line is logged). 0 for null arguments or
    // outCount <= 0.
    virtual int Encode(const unsigned char* data, int length, char16_t* out, int outCount) = 0;
    // Slot 9: decodes zero-terminated text into out, skipping characters
    // outside the alphabet. Writes no terminator. 1; 0 for null arguments,
    // outCount <= 0, or when the bytes exceed outCount (out holds the first
    // outCount of them).
    virtual int Decode(const char16_t* text, unsigned char* out, int outCount) = 0;
    // Slot 10: decodes Base64 text whose bytes are a string in the system ANSI
    // code page into UTF-16 text. When the text holds anything but alphabet
    // characters, "=" and spaces, it is copied unchanged (when it fits) and 0
    // is returned; otherwise 1 when the decoded string was converted and fits
    // in outCount characters. out starts out empty.
    virtual int DecodeText(const char16_t* text, char16_t* out, int outCount) = 0;

protected:
    ~IBase64Crypt() = default;
};

}  // namespace Qorva
