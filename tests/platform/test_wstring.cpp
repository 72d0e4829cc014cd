/*
 * Checks the UTF-16 string helpers: comparison, lowercasing, searching, number parsing, bounded
 * copies and conversion to and from UTF-8. The calls are independent of each other, so each test
 * feeds in tables or single values and compares results. Much of the input sits at the edges: null
 * and empty strings, exact buffer sizes, numeric limits and broken encodings.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/wstring.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so the tables depend on its sign and not its size.
int Sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

TEST(WString, ComparisonsTable) {
    // Null compares as an empty string: equal to the empty one and below "a". The exact column
    // follows code unit values, so "abc" is above "ABC" (0x61 against 0x41) and U+00C4 is below
    // U+00E4.
    struct {
        const char16_t* a;
        const char16_t* b;
        int exact, noCase;
    } cases[] = {
        {u"abc", u"abc", 0, 0},
        {u"abc", u"ABC", 1, 0},
        {u"abc", u"abd", -1, -1},
        {u"ab", u"abc", -1, -1},
        {u"", nullptr, 0, 0},
        {nullptr, u"a", -1, -1},
        {u"\u00C4rger", u"\u00E4RGER", -1, 0},                  // Latin-1
        {u"\u03A3\u039F\u03A6", u"\u03C3\u03BF\u03C6", -1, 0},  // Greek
        {u"\u042F\u0416", u"\u044F\u0436", -1, 0},              // Cyrillic
        {u"\uFF21", u"\uFF41", -1, 0},                          // fullwidth
        {u"\u0100\u0102", u"\u0101\u0103", -1, 0},              // Latin Extended-A pairs
    };
    for (const auto& c : cases) {
        // Shows the two lengths, such as 3/3, to help find the failing row.
        SCOPED_TRACE(testing::Message() << lstrlenW(c.a) << "/" << lstrlenW(c.b));
        EXPECT_EQ(Sign(lstrcmpW(c.a, c.b)), c.exact);
        EXPECT_EQ(Sign(lstrcmpiW(c.a, c.b)), c.noCase);
    }
    EXPECT_EQ(_wcsnicmp(u"HelloX", u"helloY", 5), 0);
    // The sixth unit, X against Y, is the first real difference; a limit of 5 stops just before
    // it.
    EXPECT_NE(_wcsnicmp(u"HelloX", u"helloY", 6), 0);
    EXPECT_EQ(_wcsnicmp(u"ab", u"AB", 100), 0);  // stops at the terminator
}

TEST(WString, CaseMappingLeavesMultiUnitAndUncasedCharacters) {
    EXPECT_EQ(QvToLowerW(u'\u0130'), u'\u0130');  // lowercases to two code points
    EXPECT_EQ(QvToLowerW(u'\u4E2D'), u'\u4E2D');
    // Adding 0x20, which lowercases the letters around it, would turn this into the division sign
    // U+00F7.
    EXPECT_EQ(QvToLowerW(u'\u00D7'), u'\u00D7');  // multiplication sign between letters
    // The lowercase form lies below the capital, so no fixed upward step finds it.
    EXPECT_EQ(QvToLowerW(u'\u0178'), u'\u00FF');
    EXPECT_EQ(QvToLowerW(u'\xD800'), u'\xD800');
}

TEST(WString, Searches) {
    // The units are a, \, b, \, c, so the backslashes are at offsets 1 and 3.
    const char16_t* s = u"a\\b\\c";
    EXPECT_EQ(StrChrW(s, u'\\'), s + 1);
    EXPECT_EQ(StrChrW(s, u'x'), nullptr);
    // The terminator doesn't count as part of the text, unlike with strchr.
    EXPECT_EQ(StrChrW(s, 0), nullptr);
    EXPECT_EQ(StrChrW(nullptr, u'a'), nullptr);
    // A null end means the search covers the whole string.
    EXPECT_EQ(StrRChrW(s, nullptr, u'\\'), s + 3);
    EXPECT_EQ(StrRChrW(s, s + 3, u'\\'), s + 1);  // end is exclusive
    EXPECT_EQ(StrRChrW(s, s + 1, u'\\'), nullptr);
    const char16_t* h = u"Hello World";
    EXPECT_EQ(StrStrW(h, u"World"), h + 6);
    EXPECT_EQ(StrStrW(h, u"world"), nullptr);
    EXPECT_EQ(StrStrIW(h, u"WORLD"), h + 6);
    EXPECT_EQ(StrStrIW(h, u"Worlds"), nullptr);
    EXPECT_EQ(StrStrW(h, u""), h);
    EXPECT_EQ(StrStrW(nullptr, u"a"), nullptr);
    EXPECT_EQ(StrStrW(h, nullptr), nullptr);
}

TEST(WString, DecimalParsingTable) {
    // Leading blanks are skipped and parsing stops at the first non-digit, so "  \t-17xyz" gives
    // -17. A sign must touch its digits, hence 0 for "- 5", and values outside int are clamped to
    // the nearer limit.
    struct {
        const char16_t* text;
        long long value;
    } cases[] = {
        {u"42", 42},
        {u"  \t-17xyz", -17},
        {u"+8", 8},
        {u"", 0},
        {u"abc", 0},
        {nullptr, 0},
        {u"- 5", 0},
        {u"2147483647", INT_MAX},
        {u"-2147483648", INT_MIN},
        {u"99999999999", INT_MAX},
        {u"-99999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_wtoi(c.text), c.value) << lstrlenW(c.text);
    }
    EXPECT_EQ(_wtoi64(u"-9223372036854775808"), LLONG_MIN);
    EXPECT_EQ(_wtoi64(u"9223372036854775807"), LLONG_MAX);
    EXPECT_EQ(_wtoi64(u"99999999999999999999"), LLONG_MAX);
    // Too big for 32 bits, so it would come back changed if the result passed through an int.
    EXPECT_EQ(_wtoi64(u"12345678901"), 12345678901LL);
}

TEST(WString, CopiesIntoFixedBuffers) {
    char16_t buf[8];
    // The size includes the terminator: 4 leaves room for three characters, and the rest is cut.
    EXPECT_EQ(lstrcpynW(buf, u"abcdefghij", 4), buf);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(lstrcpynW(buf, nullptr, 4), buf);
    EXPECT_EQ(buf[0], 0);
    // With size 0 not even a terminator fits, so the call reports failure.
    EXPECT_EQ(lstrcpynW(buf, u"x", 0), nullptr);
    EXPECT_EQ(lstrcpynW(nullptr, u"x", 4), nullptr);

    // QvCopyTextW at every size: copies only when text and terminator fit.
    const std::u16string text = u"hello";
    // "hello" needs 6 units with its terminator, so sizes 0 to 5 fail and 6 to 8 succeed. The
    // arrays hold 9, one more than the largest size.
    for (int size = 0; size <= 8; ++size) {
        char16_t out[9];
        for (char16_t& c : out) c = u'#';
        BOOL ok = QvCopyTextW(out, size, text.c_str());
        EXPECT_EQ(ok, size > 5 ? TRUE : FALSE) << size;
        EXPECT_EQ(out[0], size > 5 ? u'h' : u'#') << "a failed copy leaves dst unchanged";
        if (ok) {
            EXPECT_EQ(std::u16string(out), text);
        }
        // After a success, index 6 is the first unit behind the terminator and must keep its
        // filler; after a failure index 0 must.
        EXPECT_EQ(out[size > 5 ? 6 : 0], u'#');
        char narrow[9];
        memset(narrow, '#', sizeof narrow);
        EXPECT_EQ(QvCopyTextA(narrow, size, "hello"), size > 5 ? TRUE : FALSE);
        EXPECT_EQ(narrow[size > 5 ? 6 : 0], '#');
    }
    EXPECT_FALSE(QvCopyTextW(nullptr, 8, u"a"));
    EXPECT_FALSE(QvCopyTextW(buf, 8, nullptr));
    EXPECT_FALSE(QvCopyTextW(buf, -1, u"a"));
    EXPECT_FALSE(QvCopyTextA(nullptr, 8, "a"));
    EXPECT_FALSE(QvCopyTextA(reinterpret_cast<char*>(buf), 8, nullptr));
}

TEST(WString, Utf8Utf16RoundTripsAndRejectsInvalidInput) {
    // One character for each UTF-8 length from 1 to 4 bytes, 10 bytes in all; the last takes two
    // units in UTF-16.
    const std::u16string wide = u"A\u00E9\u4E2D\U0001F600";
    std::string utf8;
    ASSERT_TRUE(QvUtf16ToUtf8(wide, &utf8));
    EXPECT_EQ(utf8, "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    std::u16string back;
    ASSERT_TRUE(QvUtf8ToUtf16(utf8, &back));
    EXPECT_EQ(back, wide);

    const char* badUtf8[] = {
        "\x80",              // lone continuation
        "\xC0\xAF",          // overlong
        "\xE0\x80\xAF",      // overlong
        "\xED\xA0\x80",      // encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xE4\xB8",          // truncated
        "ok\xFF",
    };
    for (const char* bad : badUtf8) {
        // The preset text shows that a failed conversion leaves the output alone, even for
        // "ok\xFF", which starts with valid bytes.
        std::u16string out = u"unchanged";
        EXPECT_FALSE(QvUtf8ToUtf16(bad, &out)) << bad;
        EXPECT_EQ(out, u"unchanged");
    }
    // A high surrogate at the end, a low one without a high one before it, and a high one followed
    // by an ordinary letter.
    const std::u16string badUtf16[] = {u"\xD800", u"a\xDC00", std::u16string(u"\xD83D") + u"x"};
    for (const auto& bad : badUtf16) {
        std::string out = "unchanged";
        EXPECT_FALSE(QvUtf16ToUtf8(bad, &out));
        EXPECT_EQ(out, "unchanged");
    }
    // The literal is split because b would otherwise be read as another hex digit of \xFF. The two
    // bytes of the cut-off sequence become a single U+FFFD.
    EXPECT_EQ(QvFromUtf8Lossy("a\xFF"
                              "b\xE4\xB8"),
              u"a\uFFFDb\uFFFD");
    EXPECT_EQ(QvToUtf8Lossy(u"a\xD800"), "a\xEF\xBF\xBD");
    EXPECT_FALSE(QvUtf8ToUtf16("a", nullptr));
}

}  // namespace
