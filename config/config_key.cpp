/*
 * Resolves a 16-byte key from an environment variable or a built-in text. The two public readers
 * at the end only choose the names; QvReadKeySetting picks the source, and QvKeyFromText checks
 * the length and pads for both sources.
 */
#include "config/config_key.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Qorva {

bool QvKeyFromText(const std::string& text, unsigned char key[kConfigKeySize], std::string* error) {
    // Clearing first serves both outcomes: a refused text leaves no old bytes behind, and a 5-byte
    // text gets 11 zero bytes after it.
    std::memset(key, 0, kConfigKeySize);
    if (text.size() > kConfigKeySize) {
        if (error != nullptr) {
            *error = "the key is " + std::to_string(text.size()) +
                     " bytes long; a key holds at most 16 bytes";
        }
        return false;
    }
    std::memcpy(key, text.data(), text.size());
    return true;
}

bool QvReadKeySetting(const char* setting, const char* defaultKey, size_t defaultLength,
                      unsigned char key[kConfigKeySize], std::string* error) {
    const char* value = setting != nullptr ? std::getenv(setting) : nullptr;
    if (value != nullptr && value[0] != 0) {
        if (QvKeyFromText(value, key, error)) {
            return true;
        }
        // An overlong setting fails here and never falls back to the default. QvKeyFromText has
        // already filled *error, which gains the setting's name.
        if (error != nullptr) {
            *error = std::string("the setting ") + setting + " is refused: " + *error;
        }
        return false;
    }
    // Unlike a setting, an overlong default is cut to 16 bytes, not refused.
    const size_t length = defaultKey != nullptr ? std::min(defaultLength, kConfigKeySize) : 0;
    return QvKeyFromText(std::string(defaultKey != nullptr ? defaultKey : "", length), key, error);
}

bool QvReadConfigKey(unsigned char key[kConfigKeySize], std::string* error) {
    return QvReadKeySetting(kConfigKeySetting, kConfigKeyDefault, sizeof kConfigKeyDefault - 1, key,
                            error);
}

bool QvReadXmlzKey(unsigned char key[kConfigKeySize], std::string* error) {
    return QvReadKeySetting(kXmlzKeySetting, kXmlzKeyDefault, sizeof kXmlzKeyDefault - 1, key,
                            error);
}

}  // namespace Qorva
