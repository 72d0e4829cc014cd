#include "config/base64_crypt.h"

#include <climits>

#include "config/base64_codec.h"
#include "platform/codepage.h"
#include "platform/wstring.h"

namespace Qorva {
namespace {

// DecodeText accepts the alphabet, "=" and spaces; anything else means the
// text is not Base64 and is handed back as it is.
bool IsBase64Text(const char16_t* text, int* length) {
    int n = 0;
    for (; text[n] != 0; ++n) {
        if (!Base64IsAlphabet(text[n]) && text[n] != u'=' && text[n] != u' ') {
            return false;
        }
        if (n == INT_MAX - 1) {
            return false;
        }
    }
    *length = n;
    return true;
}

}  // namespace

int CBase64Crypt::Encode(const unsigned char* data, int length, char16_t* out, int outCount) {
    const int result = Base64EncodeW(data, length, out, outCount);
    if (result == kBase64TooSmall) {
        LogError(u"BASE64CRYPT ERROR: Dst lenght is not enough\n");
        return 0;
    }
    return result;
}

int CBase64Crypt::Decode(const char16_t* text, unsigned char* out, int outCount) {
    return Base64DecodeW(text, out, outCount);
}

int CBase64Crypt::DecodeText(const char16_t* text, char16_t* out, int outCount) {
    if (out != nullptr && outCount > 0) {
        out[0] = 0;
    }
    if (text == nullptr || out == nullptr || outCount <= 0) {
        return 0;
    }
    int chars = 0;
    if (!IsBase64Text(text, &chars)) {
        QvCopyTextW(out, outCount, text);
        return 0;
    }
    // The decoded bytes never outnumber the characters, so a block one byte
    // longer always holds them and a terminator.
    void* memory = nullptr;
    if (!AllocMemory(&memory, unsigned(chars) + 1, 1, Base64CryptComponentID)) {
        return 0;
    }
    unsigned char* bytes = static_cast<unsigned char*>(memory);
    int result = 0;
    if (Base64DecodeW(text, bytes, chars + 1)) {
        const LPCSTR decoded = reinterpret_cast<LPCSTR>(bytes);
        const int needed =
            MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, decoded, -1, nullptr, 0);
        if (needed > 0 && needed <= outCount) {
            result =
                MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, decoded, -1, out, outCount) > 0
                    ? 1
                    : 0;
        }
        if (!result) {
            out[0] = 0;
        }
    }
    FreeMemory(memory);
    return result;
}

}  // namespace Qorva
