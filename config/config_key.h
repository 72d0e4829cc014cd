// Keys of enciphered files are settings of the library (environment
// variables), each with a built-in default. A setting is text: a shorter one
// is padded with zero bytes to 16, a longer one is refused. An empty setting
// counts as unset. Keys are never logged or shown.
#pragma once
#include <cstddef>
#include <string>

namespace Qorva {

constexpr size_t kConfigKeySize = 16;
// The setting holding the key of the configuration files (commonconfig.cfg,
// dirsystemconfig.cfg), and its default.
constexpr char kConfigKeySetting[] = "QORVA_CONFIG_KEY";
constexpr char kConfigKeyDefault[] = "7305729183640528";

// Fills key with the 16-byte key from `setting`, or from defaultKey (at most
// 16 bytes, defaultLength of them) when the setting is unset or empty. false
// when the setting's text is longer than 16 bytes: key is then zeroed and
// *error (when non-null) says why, without the key itself.
bool QvReadKeySetting(const char* setting, const char* defaultKey, size_t defaultLength,
                      unsigned char key[kConfigKeySize], std::string* error);

// Turns a key text into the 16-byte key (zero-padded); false (key zeroed,
// *error set) when the text is longer than 16 bytes.
bool QvKeyFromText(const std::string& text, unsigned char key[kConfigKeySize], std::string* error);

// The key of the configuration files: QORVA_CONFIG_KEY, default
// "7305729183640528".
bool QvReadConfigKey(unsigned char key[kConfigKeySize], std::string* error);

// The setting holding the key of enciphered XML files (extension "xmlz",
// read by the XML parser component), and its default: five letters and
// eleven zero bytes.
constexpr char kXmlzKeySetting[] = "QORVA_XMLZ_KEY";
constexpr char kXmlzKeyDefault[] = "Vorak";

// The key of enciphered XML files: QORVA_XMLZ_KEY, default kXmlzKeyDefault.
bool QvReadXmlzKey(unsigned char key[kConfigKeySize], std::string* error);

}  // namespace Qorva
