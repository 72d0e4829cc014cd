// The Base64 core: RFC 4648's vectors both ways, the terminator rule of
// outCount, skipped characters and outputs that are too small.
#include "config/base64_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Qorva {
namespace {

// Encodes into a buffer that has four extra u'#' characters after outCount and checks that they
// are untouched, so a write past the announced size fails the calling test. The text is returned
// up to its first zero, which relies on the encoder terminating the buffer even when it reports
// kBase64TooSmall.
std::u16string EncodeText(const std::string& bytes, int outCount, int* result) {
    std::vector<char16_t> out(outCount + 4, u'#');
    *result = Base64EncodeW(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()),
                            out.data(), outCount);
    for (size_t i = outCount; i < out.size(); ++i) {
        EXPECT_EQ(out[i], u'#') << "wrote beyond outCount";
    }
    return std::u16string(out.data());
}

TEST(Base64Codec, Rfc4648VectorsBothWays) {
    const struct {
        const char* plain;
        const char16_t* text;
    } cases[] = {{"", u""},
                 {"f", u"Zg=="},
                 {"fo", u"Zm8="},
                 {"foo", u"Zm9v"},
                 {"foob", u"Zm9vYg=="},
                 {"fooba", u"Zm9vYmE="},
                 {"foobar", u"Zm9vYmFy"},
                 {"Man", u"TWFu"},
                 {"M", u"TQ=="}};
    for (const auto& c : cases) {
        int result = 0;
        EXPECT_EQ(EncodeText(c.plain, 32, &result), c.text);
        EXPECT_EQ(result, 1);
        uint8_t out[16] = {};
        int produced = -1;
        // The empty text also decodes with result 1; produced is then 0, which is why it starts at
        // -1.
        EXPECT_EQ(Base64DecodeW(c.text, out, sizeof out, &produced), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), produced), c.plain);
    }
}

// outCount includes the terminator. Three bytes encode to 4 characters and so need 5; one byte is
// padded to 4 and needs the same. The empty input needs 1. When the room is short, the buffer
// holds an empty string, not a cut one.
TEST(Base64Codec, TerminatorMustFit) {
    const struct {
        const char* plain;
        int outCount;
        int result;
        const char16_t* text;
    } cases[] = {{"Man", 4, kBase64TooSmall, u""},
                 {"Man", 5, 1, u"TWFu"},
                 {"M", 4, kBase64TooSmall, u""},
                 {"M", 5, 1, u"TQ=="},
                 {"", 1, 1, u""},
                 {"Man", 1, kBase64TooSmall, u""}};
    for (const auto& c : cases) {
        int result = 0;
        EXPECT_EQ(EncodeText(c.plain, c.outCount, &result), c.text);
        EXPECT_EQ(result, c.result) << c.plain << " " << c.outCount;
    }
}

TEST(Base64Codec, EncodeRejectsBadArguments) {
    char16_t out[8];
    const uint8_t data[1] = {1};
    EXPECT_EQ(Base64EncodeW(nullptr, 1, out, 8), 0);
    EXPECT_EQ(Base64EncodeW(data, 1, nullptr, 8), 0);
    // With outCount 0 not even the terminator fits, and the call answers 0 as it does for a null
    // pointer.
    EXPECT_EQ(Base64EncodeW(data, 1, out, 0), 0);
    EXPECT_EQ(Base64EncodeW(data, -1, out, 8), 0);
}

// Foreign characters, '=' among them, are dropped wherever they stand, and the remaining 6-bit
// values are joined. In "TQ==TQ==" the padding therefore ends nothing: T, Q, T, Q are 19, 16, 19,
// 16, which give the bytes 4D 04 D0. A single character left over carries 6 bits, less than a
// byte, and yields nothing; two left over yield one byte.
TEST(Base64Codec, DecodeSkipsCharactersOutsideTheAlphabet) {
    const struct {
        const char16_t* text;
        const char* plain;
    } cases[] = {{u"TW Fu\n", "Man"},       {u"T\r\nW=F-u", "Man"}, {u"TWFuT", "Man"},
                 {u"TWFuTQ", "ManM"},       {u"===", ""},           {u"\u4e2d\u6587", ""},
                 {u"TQ==TQ==", "M\x04\xD0"}};
    for (const auto& c : cases) {
        uint8_t out[16] = {};
        int produced = -1;
        EXPECT_EQ(Base64DecodeW(c.text, out, sizeof out, &produced), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), produced), c.plain);
    }
}

// The text holds 6 bytes, so limits 1 to 5 all cut it: the result is 0, but the bytes that fit are
// kept and counted in produced. The byte at out[outCount] must stay 0.
TEST(Base64Codec, DecodeStopsAtOutCount) {
    for (int outCount = 1; outCount < 6; ++outCount) {
        uint8_t out[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int produced = -1;
        EXPECT_EQ(Base64DecodeW(u"Zm9vYmFy", out, outCount, &produced), 0) << outCount;
        EXPECT_EQ(produced, outCount);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outCount),
                  std::string("foobar").substr(0, outCount));
        EXPECT_EQ(out[outCount], 0);
    }
    uint8_t out[6];
    // Exactly 6 bytes of room is enough, since decoded bytes need no terminator. The count
    // argument may be left out.
    EXPECT_EQ(Base64DecodeW(u"Zm9vYmFy", out, 6), 1);
}

TEST(Base64Codec, DecodeRejectsBadArguments) {
    uint8_t out[4];
    EXPECT_EQ(Base64DecodeW(nullptr, out, 4), 0);
    EXPECT_EQ(Base64DecodeW(u"TWFu", nullptr, 4), 0);
    EXPECT_EQ(Base64DecodeW(u"TWFu", out, 0), 0);
    EXPECT_EQ(Base64DecodeW(u"TWFu", out, -3), 0);
}

}  // namespace
}  // namespace Qorva
