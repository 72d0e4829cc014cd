/*
 * Checks the conversions between UTF-16 and code pages: the bytes produced, the sizes reported,
 * and strict failure that returns 0, sets the last error and leaves the target alone. The fixture
 * clears QORVA_ACP before a test runs, so a test starts from the default ANSI page and may then
 * choose another through UseAcp. Round trips go through two helpers that ask for the size first
 * and then convert into a buffer of just that size. Expectations for the ANSI page differ by
 * platform, while the table of bad arguments runs on both.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/wstring.h"
#include "tests/support/test_support.h"

namespace {

// Sets QORVA_ACP (and re-reads it) for one test; restores both afterwards.
class CodePage : public testing::Test {
protected:
    // A null name removes the variable, which is not the same as setting it empty. The reload has
    // to come after the change, or the conversions could go on using the page read before.
    void UseAcp(const char* name) {
        if (name) {
            setenv("QORVA_ACP", name, 1);
        } else {
            unsetenv("QORVA_ACP");
        }
        QvReloadAcpSetting();
    }
    void SetUp() override {
        // The old value is copied before UseAcp changes the environment, since that may invalidate
        // the pointer getenv returned.
        const char* old = getenv("QORVA_ACP");
        m_hadOld = old != nullptr;
        m_old = old ? old : "";
        UseAcp(nullptr);
    }
    // An unset variable is restored as unset, not as an empty one.
    void TearDown() override { UseAcp(m_hadOld ? m_old.c_str() : nullptr); }

    // Wide -> narrow -> wide through a code page, checking the sizes asked for.
    static std::string ToNarrow(UINT cp, const std::u16string& text) {
        // A null target of size 0 only asks for the size. The source length is explicit, so no
        // terminator is counted.
        int need = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                       0, nullptr, nullptr);
        std::string out(static_cast<size_t>(need), '\0');
        // The buffer has no spare room, so a size reported too small would show here. If the text
        // cannot be converted, both calls give 0 and the empty result fails the caller's
        // comparison.
        EXPECT_EQ(WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                      need, nullptr, nullptr),
                  need);
        return out;
    }
    // Sizes are in UTF-16 units, not characters: the four UTF-8 bytes of U+1F600 become two units.
    static std::u16string ToWide(UINT cp, const std::string& text) {
        int need =
            MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::u16string out(static_cast<size_t>(need), u'\0');
        EXPECT_EQ(MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                      need),
                  need);
        return out;
    }

    // Tells an unset variable from an empty one; m_old is "" in both cases.
    bool m_hadOld = false;
    std::string m_old;
};

#if defined(_WIN32)
// The ANSI page is the system's; UTF-8 is UTF-8 whatever it is.
TEST_F(CodePage, AnsiPageIsTheSystemsAndConversionIsStrict) {
    const UINT acp = GetACP();
    EXPECT_NE(acp, 0u);
    const std::u16string text = u"h\u00E9llo \u4E2D\u6587 \U0001F600";
    const std::string utf8 = "h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";
    EXPECT_EQ(ToNarrow(CP_UTF8, text), utf8);
    EXPECT_EQ(ToWide(CP_UTF8, utf8), text);
    WCHAR wide[8];
    // A length of -1 includes the terminator, so "abc" counts as 4.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    // Invalid UTF-16 fails on the ANSI page too, even with a default character.
    char out[16] = "keep";
    BOOL used = FALSE;
    // The default character stands in for valid characters the page lacks, not for broken input
    // such as this lone surrogate.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\xD800", 2, out, 16, "?", &used), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_STREQ(out, "keep");
    // The checks above hold for any ANSI page; the byte values below hold only for 1252.
    if (acp != 1252)
        GTEST_SKIP() << "the rest is written for the Western page 1252, this system has " << acp;
    // With 1252 as the system's page, CP_ACP and the explicit number must give the same bytes.
    for (UINT cp : {CP_ACP, 1252u}) {
        EXPECT_EQ(ToNarrow(cp, u"h\u00E9llo"), "h\xE9llo");
        EXPECT_EQ(ToWide(cp, "h\xE9llo"), u"h\u00E9llo");
    }
    // A character the page lacks fails unless a default character is given,
    // and is never replaced by a look-alike ("best fit": A for A-macron).
    for (const char16_t* lacking : {u"a\u4E2Db", u"a\u0100b"}) {
        // Clearing the error first keeps a code left by an earlier call from satisfying the check.
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lacking, 3, out, 16, nullptr, nullptr), 0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
        EXPECT_STREQ(out, "keep");
    }
    // Four bytes: a, the default character, b and the terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u4E2Db", -1, out, 16, "?", &used), 4);
    EXPECT_STREQ(out, "a?b");
    EXPECT_TRUE(used);
    // The flag is still TRUE from the call before, so FALSE shows that it is written even when
    // nothing was replaced.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, out, 16, "?", &used), 3);
    EXPECT_FALSE(used);
}
#else
TEST_F(CodePage, DefaultAnsiPageIsUtf8) {
    EXPECT_EQ(GetACP(), CP_UTF8);
    const std::u16string text = u"h\u00E9llo \u4E2D\u6587 \U0001F600";
    const std::string utf8 = "h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";
    for (UINT cp : {CP_UTF8, CP_ACP}) {
        EXPECT_EQ(ToNarrow(cp, text), utf8);
        EXPECT_EQ(ToWide(cp, utf8), text);
    }
    // srcLen -1 counts and converts the terminator.
    WCHAR wide[8];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    char narrow[8];
    // U+00E9 takes two bytes, C3 A9, and the terminator makes 3.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, narrow, 8, nullptr, nullptr), 3);
    EXPECT_STREQ(narrow, "\xC3\xA9");
    // Code written for other ANSI pages may pass a default character.
    BOOL used = TRUE;
    // CP_ACP accepts a default character even while it means UTF-8, whereas CP_UTF8 by name
    // refuses one, as the table of bad arguments shows. The flag starts as TRUE so that the call
    // has to clear it.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, narrow, 8, "?", &used), 3);
    EXPECT_FALSE(used);
}

TEST_F(CodePage, GbkRoundTripAndStrictness) {
    UseAcp("GBK");
    EXPECT_EQ(GetACP(), 936u);
    const std::u16string text = u"\u4E2D\u6587abc";
    // The literal is split because a, b and c are hex digits: joined on, they would be read as
    // part of the \xC4 escape.
    const std::string gbk =
        "\xD6\xD0\xCE\xC4"
        "abc";
    for (UINT cp : {CP_ACP, 936u}) {
        EXPECT_EQ(ToNarrow(cp, text), gbk);
        EXPECT_EQ(ToWide(cp, gbk), text);
    }
    // UTF-8 stays UTF-8 whatever the ANSI page.
    EXPECT_EQ(ToNarrow(CP_UTF8, u"\u4E2D"), "\xE4\xB8\xAD");

    // Invalid and truncated GBK input.
    for (const char* bad : {"\xD6", "ab\xFF\xFF", "\xD6\x20"}) {
        WCHAR out[8] = u"keep";
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, bad, static_cast<int>(strlen(bad)), out, 8), 0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
        EXPECT_EQ(std::u16string(out), u"keep");
    }
    // A character GBK lacks fails unless a default character is given.
    char out[16] = "keep";
    // The length is 4 because the emoji is a surrogate pair between a and b.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\U0001F600b", 4, out, 16, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_STREQ(out, "keep");
    BOOL used = FALSE;
    // The pair is one character and gives one '?', so the result is 3 bytes and the terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\U0001F600b", -1, out, 16, "?", &used), 4);
    EXPECT_STREQ(out, "a?b");
    EXPECT_TRUE(used);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, out, 16, "?", &used), 3);
    EXPECT_FALSE(used);
    // Invalid UTF-16 fails even with a default character.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\xD800", 2, out, 16, "?", &used), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

#endif

// A code page that is neither UTF-8 nor the ANSI page.
UINT OtherPage() {
    // This gives 1252, or 1251 where 1252 is itself the ANSI page, so the result never equals
    // GetACP().
    return GetACP() == 1252 ? 1251 : 1252;
}

TEST_F(CodePage, BadArgumentsTable) {
    // Static storage lets the lambdas below use the buffers without capturing them.
    static WCHAR wide[4];
    static char narrow[4];
    // The calls are stored rather than made here, so that the loop can reset the targets and the
    // last error before each one.
    struct {
        std::function<int()> run;
        DWORD error;
    } cases[] = {
        {[] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wide, 4); },
         ERROR_INVALID_PARAMETER},
        {[] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 0, wide, 4); },
         ERROR_INVALID_PARAMETER},
        {[] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -2, wide, 4); },
         ERROR_INVALID_PARAMETER},
        {[] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 4); },
         ERROR_INVALID_PARAMETER},
        {[] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, -1); },
         ERROR_INVALID_PARAMETER},
        {[] { return MultiByteToWideChar(OtherPage(), 0, "abc", 3, wide, 4); },
         ERROR_INVALID_PARAMETER},
        {[] { return MultiByteToWideChar(CP_UTF8, 0, "abcde", 5, wide, 4); },
         ERROR_INSUFFICIENT_BUFFER},
        {[] { return MultiByteToWideChar(CP_UTF8, 0, "a\xC3", 2, wide, 4); },
         ERROR_NO_UNICODE_TRANSLATION},
        {[] { return WideCharToMultiByte(CP_UTF8, 0, nullptr, 1, narrow, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {[] { return WideCharToMultiByte(CP_UTF8, 0, u"abcde", 5, narrow, 4, nullptr, nullptr); },
         ERROR_INSUFFICIENT_BUFFER},
        {[] { return WideCharToMultiByte(CP_UTF8, 0, u"\xDC00", 1, narrow, 4, nullptr, nullptr); },
         ERROR_NO_UNICODE_TRANSLATION},
        {[] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, "?", nullptr); },
         ERROR_INVALID_PARAMETER},
        {[] {
             // The flag needs no value: with CP_UTF8, merely passing its address is refused.
             BOOL used;
             return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, nullptr, &used);
         },
         ERROR_INVALID_PARAMETER},
        {[] {
             // Two characters need 4 bytes and there is room for 3. The first would fit, but it
             // must not be written either.
             return WideCharToMultiByte(CP_UTF8, 0, u"\u00E9\u00E9", 2, narrow, 3, nullptr,
                                        nullptr);
         },
         ERROR_INSUFFICIENT_BUFFER},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // Fresh markers for each case tie a changed target to the call that changed it.
        wide[0] = u'w', wide[1] = 0;
        narrow[0] = 'n', narrow[1] = 0;
        SetLastError(0);
        EXPECT_EQ(cases[i].run(), 0) << "case " << i;
        EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i;
        EXPECT_EQ(std::u16string(wide), u"w") << "case " << i << ": target changed";
        EXPECT_STREQ(narrow, "n") << "case " << i << ": target changed";
    }
}

#if !defined(_WIN32)
TEST_F(CodePage, UnknownAnsiNameFailsEveryAnsiConversion) {
    QorvaTest::TempDir dir;
    std::string log = dir.File("debug.txt");
    // This has to be set before UseAcp, because the message about the unknown name is expected
    // during the reload.
    setenv("QORVA_DEBUG_OUTPUT", log.c_str(), 1);
    UseAcp("NO-SUCH-CODEPAGE");
    unsetenv("QORVA_DEBUG_OUTPUT");
    // Page 0 means there is no usable ANSI page: conversions through CP_ACP then fail and do not
    // fall back to UTF-8.
    EXPECT_EQ(GetACP(), 0u);
    WCHAR wide[8] = u"keep";
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(std::u16string(wide), u"keep");
    char narrow[8];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", 3, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 8), 3);  // UTF-8 unaffected

    std::string text;
    ASSERT_TRUE(QvReadWholeFile(dir.Wide("debug.txt").c_str(), &text));
    // The message must contain the rejected name, so that a mistyped setting can be found in the
    // debug output.
    EXPECT_NE(text.find("NO-SUCH-CODEPAGE"), std::string::npos) << text;
}

#endif

}  // namespace
