// Shared pieces of the configuration tests: the component registry set up
// with this layer's components, temporary directories, files, and the key.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "config/config_key.h"
#include "tests/support/test_support.h"

namespace Qorva {
namespace test {

// Registers the allocator, the cipher, Base64, MD5 and the configuration
// component and marks the library running (once per process).
void RegisterConfigComponents();

// The shared temporary directory (in TMPDIR when set), with its path as the
// UTF-16 text the component takes.
class CTempDir : public QorvaTest::TempDir {
public:
    CTempDir();
    std::u16string WidePath() const;
};

std::u16string Wide(const std::string& utf8);
std::string Narrow(const std::u16string& wide);

bool ReadBytes(const std::string& path, std::string* out);
void WriteBytes(const std::string& path, const std::string& bytes);

// The default configuration key as 16 bytes.
const unsigned char* DefaultKey();
// Enciphers / deciphers a whole file body with the cipher core.
std::string Encipher(const std::string& plain, const unsigned char* key = DefaultKey());
bool Decipher(const std::string& cipher, std::string* plain,
              const unsigned char* key = DefaultKey());

}  // namespace test
}  // namespace Qorva
