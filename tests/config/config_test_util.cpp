/*
 * Prepares the component registry for the configuration tests and gives them files, text
 * conversion and a cipher that works without the components. Tests that create components need the
 * registration first, while the byte and cipher helpers work directly on files and strings. A test
 * can therefore write a file through one path and check it through the other. The conversion
 * helpers and the directory report problems as test failures and still return.
 */
#include "tests/config/config_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "config/base64_crypt.h"
#include "config/md5_hash.h"
#include "config/symmetry_crypt.h"
#include "config/tea_cipher.h"
#include "config/txml_config.h"
#include "platform/wstring.h"
#include "runtime/registry.h"
#include "timers/memory_alloctor.h"

namespace Qorva {
namespace test {
void RegisterConfigComponents() {
    static std::once_flag once;
    // Fixtures call this before each test; later calls return without registering again. The
    // factories are in place before LibraryAttach runs.
    std::call_once(once, [] {
        RegisterComponentFactory(MemoryAlloctorComponentID, TComponentFactory<CMemoryAlloctor>);
        RegisterComponentFactory(TXMLConfigComponentID, TComponentFactory<CTXMLConfig>);
        RegisterComponentFactory(Base64CryptComponentID, TComponentFactory<CBase64Crypt>);
        RegisterComponentFactory(Md5HashComponentID, TComponentFactory<CMd5Hash>);
        RegisterComponentFactory(SymmetryCryptComponentID, TComponentFactory<CSymmetryCrypt>);
        LibraryAttach(nullptr);
    });
}

namespace {

std::string TempParent() {
    const char* base = std::getenv("TMPDIR");
#if defined(_WIN32)
    return base != nullptr && base[0] != 0 ? base : "";  // "": the system's temporary folder
#else
    return base != nullptr && base[0] != 0 ? base : "/tmp";
#endif
}

}  // namespace

CTempDir::CTempDir() : TempDir(TempParent()) {
    EXPECT_FALSE(Path().empty()) << "mkdtemp failed";
}

std::u16string CTempDir::WidePath() const {
    return Qorva::test::Wide(Path());
}

std::u16string Wide(const std::string& utf8) {
    std::u16string out;
    EXPECT_TRUE(QvUtf8ToUtf16(utf8, &out));
    return out;
}

std::string Narrow(const std::u16string& wide) {
    return QvToUtf8Lossy(wide);
}

bool ReadBytes(const std::string& path, std::string* out) {
    // Binary mode keeps line ends and enciphered bytes as they are on Windows. If the file cannot
    // be opened, out keeps its old content.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // A failed ASSERT leaves this function but not the test that called it.
    ASSERT_TRUE(out.good()) << path;
}

const unsigned char* DefaultKey() {
    static unsigned char key[kConfigKeySize];
    // The key text is converted on the first call, and later calls return the same static buffer,
    // which the caller must not free.
    static const bool made = QvKeyFromText(kConfigKeyDefault, key, nullptr);
    EXPECT_TRUE(made);
    return key;
}

std::string Encipher(const std::string& plain, const unsigned char* key) {
    std::string out(size_t(TeaEncryptedLength(int(plain.size()))), '\0');
    // Starts at 0 so that a refused call gives an empty string.
    int written = 0;
    const unsigned char none = 0;
    TeaEncrypt(plain.empty() ? &none : reinterpret_cast<const unsigned char*>(plain.data()),
               int(plain.size()), key, reinterpret_cast<unsigned char*>(out.data()), &written);
    out.resize(size_t(written));
    return out;
}

bool Decipher(const std::string& cipher, std::string* plain, const unsigned char* key) {
    std::string out(cipher.size(), '\0');
    // Passes the capacity in and takes the plaintext length out. The cipher text is at least 10
    // bytes longer than its plaintext, so its own size is enough room. On failure *plain is left
    // alone.
    int length = int(out.size());
    if (!TeaDecrypt(reinterpret_cast<const unsigned char*>(cipher.data()), int(cipher.size()), key,
                    reinterpret_cast<unsigned char*>(out.data()), &length)) {
        return false;
    }
    out.resize(size_t(length));
    *plain = out;
    return true;
}

}  // namespace test
}  // namespace Qorva
