// Base64 Decode and DecodeText on hostile UTF-16 text (the input's byte
// pairs), with exact-size buffers; each input is also encoded and decoded
// back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/base64_codec.h"
#include "config/base64_crypt.h"
#include "runtime/registry.h"
#include "timers/memory_alloctor.h"

namespace {

// Puts each input through three checks that abort on failure: a raw decode may not report more
// bytes than its buffer holds, a text decode must leave a terminator in its buffer, and the
// encoded input must decode to the same bytes. The text decode uses one component, which the first
// run that needs it registers, attaches and creates, in that order, and later runs share.
Qorva::IBase64Crypt* Component() {
    using namespace Qorva;
    static IBase64Crypt* component = [] {
        RegisterComponentFactory(MemoryAlloctorComponentID, TComponentFactory<CMemoryAlloctor>);
        RegisterComponentFactory(Base64CryptComponentID, TComponentFactory<CBase64Crypt>);
        LibraryAttach(nullptr);
        return static_cast<IBase64Crypt*>(CreateComponent(Base64CryptComponentID, 361));
    }();
    return component;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Qorva;
    // The cap also keeps the casts of size to int in range.
    if (size > (1u << 16)) {
        return 0;
    }
    // An odd last byte is left out of the text, so 5 bytes give 2 characters; the round trip below
    // still uses all 5.
    const size_t chars = size / 2;
    std::vector<char16_t> text(chars + 1, 0);
    std::memcpy(text.data(), data, chars * 2);
    for (char16_t& c : text) {
        if (c == 0) {
            c = u'A';  // keep the full length in play
        }
    }
    // The loop has also turned the last slot into 'A', so the terminator must be put back.
    text[chars] = 0;

    const int capacity = size > 0 ? data[0] : 0;
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    int produced = -1;
    Base64DecodeW(text.data(), capacity > 0 ? out.data() : nullptr, capacity, &produced);
    if (produced > capacity) {
        std::abort();
    }

    IBase64Crypt* component = Component();
    if (component == nullptr) {
        std::abort();
    }
    // A second byte of 0 gives an empty buffer with no room for a terminator, so the check below
    // skips it.
    const int wideCapacity = size > 1 ? data[1] : 1;
    std::vector<char16_t> wide(static_cast<size_t>(wideCapacity));
    component->DecodeText(text.data(), wide.data(), wideCapacity);
    if (wideCapacity > 0 &&
        std::char_traits<char16_t>::find(wide.data(), size_t(wideCapacity), 0) == nullptr) {
        std::abort();  // the output must stay terminated inside its buffer
    }

    // Round trip of the input bytes.
    const int encChars = Base64EncodedChars(int(size));
    std::vector<char16_t> encoded(size_t(encChars) + 1);
    if (Base64EncodeW(size > 0 ? data : reinterpret_cast<const uint8_t*>(""), int(size),
                      encoded.data(), encChars + 1) != 1) {
        std::abort();
    }
    // The spare byte keeps the buffer non-empty even for an empty input.
    std::vector<uint8_t> decoded(size + 1);
    int back = -1;
    if (!Base64DecodeW(encoded.data(), decoded.data(), int(size) + 1, &back) || back != int(size) ||
        (size > 0 && std::memcmp(decoded.data(), data, size) != 0)) {
        std::abort();
    }
    return 0;
}
