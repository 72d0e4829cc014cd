// Decrypt on hostile ciphertexts: every length, any capacity. The input sits
// in an exact-size buffer and the output in one of exactly the capacity, so a
// one-byte overrun is caught. Each input is also enciphered and must come
// back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/config_key.h"
#include "config/tea_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Qorva;
    static const uint8_t* key = [] {
        static unsigned char k[kConfigKeySize];
        QvKeyFromText(kConfigKeyDefault, k, nullptr);
        return k;
    }();
    if (size > (1u << 20)) {
        return 0;
    }
    std::vector<uint8_t> in(data, data + size);
    const int length = int(size);

    // Capacity: the whole length, and one taken from the input's last byte.
    for (int capacity : {length, size > 0 ? int(data[size - 1]) : 0}) {
        std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1);
        int inOut = capacity;
        const int ok = TeaDecrypt(in.data(), length, key, out.data() + 1, &inOut);
        if (inOut > capacity || inOut < 0) {
            std::abort();
        }
        if (ok && (inOut > length - 10 || inOut < length - 17)) {
            std::abort();
        }
    }

    // Round trip of the input as a plaintext.
    const int encLength = TeaEncryptedLength(length);
    std::vector<uint8_t> cipher(static_cast<size_t>(encLength));
    int written = 0;
    const uint8_t none = 0;
    TeaEncrypt(size > 0 ? in.data() : &none, length, key, cipher.data(), &written);
    if (written != encLength) {
        std::abort();
    }
    std::vector<uint8_t> plain(size);
    int plainLength = length;
    if (!TeaDecrypt(cipher.data(), written, key, size > 0 ? plain.data() : cipher.data(),
                    &plainLength) ||
        plainLength != length || (size > 0 && std::memcmp(plain.data(), data, size) != 0)) {
        std::abort();
    }
    return 0;
}
