// The cipher, MD5 and Base64 components as a host creates them: through the
// registry, by their IDs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "runtime/component.h"
#include "runtime/i_base64_crypt.h"
#include "runtime/i_md5_hash.h"
#include "runtime/i_symmetry_crypt.h"
#include "tests/config/config_test_util.h"

namespace Qorva {
namespace {

using test::CTempDir;

class CryptoComponents : public ::testing::Test {
protected:
    // Creation by ID looks the factory up in the registry, so registration has to come before the
    // body of each test.
    void SetUp() override { test::RegisterConfigComponents(); }
};

std::string Hex(const unsigned char* d, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        // The high four bits come first; the bytes are unsigned, so the shift gives an index from
        // 0 to 15.
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

TEST_F(CryptoComponents, CreatedByIdWithTheirIds) {
    const struct {
        int id;
    } cases[] = {{SymmetryCryptComponentID}, {Base64CryptComponentID}, {Md5HashComponentID}};
    for (const auto& c : cases) {
        TQorvaPtr<IComponent> component;
        ASSERT_TRUE(component.CreateInstance(c.id)) << c.id;
        EXPECT_EQ(component->GetComponentID(), c.id);
        EXPECT_EQ(component->GetComponentVersion(), 1);
    }
}

TEST_F(CryptoComponents, CipherLengthsAndRoundTrip) {
    TQorvaPtr<ISymmetryCrypt> cipher;
    ASSERT_TRUE(cipher.CreateInstance(SymmetryCryptComponentID));
    // The length is n + 10 rounded up to a multiple of 8: 6 gives exactly 16, while 7 gives 17 and
    // so 24.
    const struct { int n, length; } lengths[] = {{0, 16}, {6, 16}, {7, 24}, {14, 24}};
    for (const auto& c : lengths) {
        EXPECT_EQ(cipher->GetEncryptedLength(c.n), c.length) << c.n;
    }
    for (int n = 0; n <= 64; ++n) {
        // The extra byte keeps data() a usable pointer when n is 0, because an empty vector may
        // return null.
        std::vector<unsigned char> plain(size_t(n) + 1, 0x5A);
        std::vector<unsigned char> enc(size_t(cipher->GetEncryptedLength(n)));
        int written = 0;
        cipher->Encrypt(plain.data(), n, test::DefaultKey(), enc.data(), &written);
        ASSERT_EQ(written, int(enc.size()));
        std::vector<unsigned char> back(size_t(n) + 1, 0);
        // Decrypt reads the capacity from length and stores the plaintext length there. Passing
        // exactly n shows that no spare room is needed.
        int length = n;
        ASSERT_EQ(cipher->Decrypt(enc.data(), written, test::DefaultKey(), back.data(), &length),
                  1);
        EXPECT_EQ(length, n);
        EXPECT_EQ(std::memcmp(back.data(), plain.data(), size_t(n)), 0);
        // A wrong key never deciphers.
        unsigned char other[16];
        std::memcpy(other, test::DefaultKey(), 16);
        // One changed bit in the last key byte must be enough to make deciphering fail.
        other[15] ^= 0x80;
        // The call above may have changed length, so the capacity is set again.
        length = n;
        EXPECT_EQ(cipher->Decrypt(enc.data(), written, other, back.data(), &length), 0) << n;
    }
}

TEST_F(CryptoComponents, Md5OfDataAndFiles) {
    TQorvaPtr<IMD5Hash> md5;
    ASSERT_TRUE(md5.CreateInstance(Md5HashComponentID));
    unsigned char digest[16];
    md5->HashData(digest, reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(Hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    // A null pointer is hashed as empty data whatever the length says: the digest expected here is
    // the one of the empty string.
    md5->HashData(digest, nullptr, 5);
    EXPECT_EQ(Hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");

    CTempDir dir;
    // Larger than one 4096-byte read piece, not a multiple of it.
    std::string content;
    // 10000 bytes are two full pieces of 4096 and a rest of 1808, so the file path has to carry
    // its state across reads and finish on a partial one. The digest must equal that of the same
    // bytes hashed in one call.
    for (int i = 0; i < 10000; ++i) {
        content += char('a' + i % 26);
    }
    test::WriteBytes(dir.File("data.bin"), content);
    unsigned char expected[16];
    md5->HashData(expected, reinterpret_cast<const unsigned char*>(content.data()),
                  int(content.size()));
    EXPECT_EQ(md5->HashFile(digest, test::Wide(dir.File("data.bin")).c_str()), 1);
    EXPECT_EQ(Hex(digest, 16), Hex(expected, 16));

    // A file that does not exist, a directory and an empty path all have to fail in the same way.
    const std::string missing[] = {dir.File("missing.bin"), dir.Path(), ""};
    for (const auto& path : missing) {
        // Filled with FF first, so the zeros expected below can only come from HashFile clearing
        // the digest on failure.
        std::memset(digest, 0xFF, sizeof digest);
        EXPECT_EQ(md5->HashFile(digest, test::Wide(path).c_str()), 0) << path;
        EXPECT_EQ(Hex(digest, 16), std::string(32, '0')) << path;
    }
    EXPECT_EQ(md5->HashFile(digest, nullptr), 0);
}

// Through the component, a buffer that is too small gives 0 and an empty string. "Man" becomes 4
// characters and needs 5 places, and the padded "M" needs the same.
TEST_F(CryptoComponents, Base64EncodeNeedsRoomForTheTerminator) {
    TQorvaPtr<IBase64Crypt> base64;
    ASSERT_TRUE(base64.CreateInstance(Base64CryptComponentID));
    const struct {
        const char* plain;
        int outCount;
        int result;
        const char16_t* text;
    } cases[] = {
        {"Man", 4, 0, u""}, {"Man", 5, 1, u"TWFu"}, {"M", 4, 0, u""}, {"M", 5, 1, u"TQ=="}};
    for (const auto& c : cases) {
        char16_t out[8];
        // The fill shows two things: a terminator was written, since the text compares equal, and
        // nothing was stored at out[outCount]. The largest outCount is 5, so that index stays
        // inside the 8 places.
        std::fill(std::begin(out), std::end(out), u'#');
        EXPECT_EQ(base64->Encode(reinterpret_cast<const unsigned char*>(c.plain),
                                 int(std::strlen(c.plain)), out, c.outCount),
                  c.result);
        EXPECT_EQ(std::u16string(out), c.text);
        EXPECT_EQ(out[c.outCount], u'#') << "wrote beyond outCount";
    }
}

TEST_F(CryptoComponents, Base64DecodeSkipsForeignCharacters) {
    TQorvaPtr<IBase64Crypt> base64;
    ASSERT_TRUE(base64.CreateInstance(Base64CryptComponentID));
    // The zero fill ends the text for the comparison below, which then does not depend on Decode
    // writing a terminator.
    unsigned char out[8] = {};
    EXPECT_EQ(base64->Decode(u"TW Fu\n", out, 8), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "Man");
    // Three decoded bytes do not fit in two: the result is 0, yet the first two bytes are
    // delivered.
    unsigned char small[2] = {};
    EXPECT_EQ(base64->Decode(u"TWFu", small, 2), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 2), "Ma");
    EXPECT_EQ(base64->Decode(nullptr, out, 8), 0);
    EXPECT_EQ(base64->Decode(u"TWFu", out, 0), 0);
}

// DecodeText is stricter than Decode about foreign characters, although the blank in "TW Fu" is
// accepted. Result 0 covers two outcomes: text that is not Base64 is copied unchanged if it fits
// with its terminator, and in the other failing cases the output is an empty string.
TEST_F(CryptoComponents, Base64DecodeText) {
    TQorvaPtr<IBase64Crypt> base64;
    ASSERT_TRUE(base64.CreateInstance(Base64CryptComponentID));
    struct Case {
        const char16_t* text;
        int outCount;
        int result;
        const char16_t* out;
    };
    const Case cases[] = {
        {u"TWFu", 8, 1, u"Man"},  // all three bytes, not cut to two
        {u"TQ==", 8, 1, u"M"},        {u"TW Fu", 8, 1, u"Man"}, {u"", 8, 1, u""},
        {u"TWFu", 3, 0, u""},          // "Man" and its terminator need 4
        {u"a-b", 8, 0, u"a-b"},        // not Base64: copied unchanged
        {u"a-b", 3, 0, u""},           // ... when it fits
        {u"TWFu\n", 8, 0, u"TWFu\n"},  // a line break is not accepted here
    };
    // The decoded bytes are read in the ANSI code page: UTF-8 by default on
    // Linux, the system's on Windows.
    std::vector<Case> all(std::begin(cases), std::end(cases));
#if defined(_WIN32)
    // The expected characters hold for code page 1252 alone, so other systems skip these cases.
    // The six bytes E4 B8 AD E6 96 87 become six characters there, which with the terminator take
    // 7 of the 8 places.
    if (GetACP() == 1252) {
        all.push_back({u"5Lit5paH", 8, 1, u"\u00E4\u00B8\u00AD\u00E6\u2013\u2021"});
        all.push_back({u"/w==", 8, 1, u"\u00FF"});
    }
#else
    // The same six bytes are two characters when read as UTF-8.
    all.push_back({u"5Lit5paH", 8, 1, u"\u4e2d\u6587"});
    all.push_back({u"/w==", 8, 0, u""});  // byte FF is no text in UTF-8
#endif
    for (const auto& c : all) {
        char16_t out[8];
        // Without a terminator from DecodeText the comparison would run into the fill and fail,
        // also in the cases that expect an empty string.
        std::fill(std::begin(out), std::end(out), u'#');
        EXPECT_EQ(base64->DecodeText(c.text, out, c.outCount), c.result) << test::Narrow(c.text);
        EXPECT_EQ(std::u16string(out), c.out) << test::Narrow(c.text);
    }
    char16_t out[4];
    // A null text and a null output are both refused with 0.
    EXPECT_EQ(base64->DecodeText(nullptr, out, 4), 0);
    EXPECT_EQ(base64->DecodeText(u"TWFu", nullptr, 4), 0);
}

}  // namespace
}  // namespace Qorva
