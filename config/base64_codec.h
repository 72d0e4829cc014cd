// Base64 (alphabet A-Z a-z 0-9 + /, padding "=") between bytes and UTF-16
// text: the core of the component CBase64Crypt (base64_crypt.h).
#pragma once
#include <cstdint>

namespace Qorva {

constexpr int kBase64TooSmall = -1;

// Encodes data[0..length) into out as zero-terminated text. Returns 1; 0 for
// null data or out, a negative length or outCount <= 0; kBase64TooSmall when
// the text and its terminator do not fit in outCount characters (out then
// holds the empty text).
int Base64EncodeW(const uint8_t* data, int length, char16_t* out, int outCount);

// Number of characters (without terminator) the encoding of length bytes has;
// -1 when length is negative or the result would not fit an int.
int Base64EncodedChars(int length);

// Decodes zero-terminated text into out. Characters outside the alphabet
// (including "=", blanks and line breaks) are skipped; every 4 characters give
// 3 bytes, a final group of 2 or 3 gives 1 or 2, a single leftover none. No
// terminator is written. Returns 1; 0 for null text or out, outCount <= 0, or
// when the bytes would exceed outCount (out then holds the first outCount).
// *produced (when non-null) receives the number of bytes written.
int Base64DecodeW(const char16_t* text, uint8_t* out, int outCount, int* produced = nullptr);

// True when c is one of the 64 alphabet characters.
bool Base64IsAlphabet(char16_t c);

}  // namespace Qorva
