// StringManipulate: trimming, numbers, appending, formatting, comparison.
#include <gtest/gtest.h>

#include "helpers_test_support.h"
#include "runtime/helpers/string_manipulate.h"

namespace {

using QorvaHelpersTest::Narrow;

class CText : public Qorva::StringManipulate<CText> {};

TEST(StringManipulate, TrimStripsSpacesOnly) {
    struct Case {
        // `length` is the return value, the number of characters without the terminator. It is 0
        // both for blank text and for text that does not fit, so the two cannot be told apart by
        // it.
        const char16_t* text;
        int size;
        int length;
        std::u16string out;
    } cases[] = {
        {u"  ab  ", 16, 2, u"ab"},
        {u"   ", 16, 0, u""},
        {u"\tab\t", 16, 4, u"\tab\t"},  // tabs are not spaces here
        {u" a b ", 16, 3, u"a b"},
        {u"abc", 4, 3, u"abc"},
        {u"abc", 3, 0, u""},  // does not fit: empty
        {u"", 16, 0, u""},
        {nullptr, 16, 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text ? c.text : u"(null)") + " size " + std::to_string(c.size));
        // The failing rows must empty the buffer as well, so "marker" may not survive any of them.
        char16_t out[16] = u"marker";
        EXPECT_EQ(CText::Trim(c.text, out, c.size), c.length);
        EXPECT_EQ(std::u16string(out), c.out);
    }
    // Source and target may be the same buffer: the text moves left over its own leading spaces.
    char16_t inPlace[16] = u"  both  ";
    EXPECT_EQ(CText::Trim(inPlace, inPlace, 16), 4);
    EXPECT_EQ(std::u16string(inPlace), u"both");
    EXPECT_EQ(CText::Trim(u"x", nullptr, 16), 0);
}

TEST(StringManipulate, Numbers) {
    std::u16string longNumber = u"1" + std::u16string(200, u'0');
    // ToInt stops at the first character that is no decimal digit, so "0x1A" gives 0 and "12 34"
    // gives 12. HexToInt passes over other characters instead: "12 34" gives 0x1234 and "-7" gives
    // 7. Eight F digits fill all 32 bits and read as -1.
    struct Case {
        const char16_t* text;
        int toInt;
        int hexToInt;
    } cases[] = {
        {u"0x1A", 0, 26},
        {u"1a", 1, 26},
        {u"12 34", 12, 0x1234},
        {u" 42 ", 42, 0x42},
        {u"-7", -7, 7},
        {u"0X1f", 0, 31},
        {u"zz0xff", 0, 255},
        {u"abc", 0, 0xABC},
        {u"   ", 0, 0},
        {u"", 0, 0},
        {nullptr, 0, 0},
        {u"0xFFFFFFFF", 0, -1},
        {longNumber.c_str(), 0, 0},  // too long to trim into 128 characters: 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text ? c.text : u"(null)"));
        EXPECT_EQ(CText::ToInt(c.text), c.toInt);
        // The pointers are compared, not the texts, to pick out the one row whose hexadecimal
        // column is not checked.
        if (c.text != longNumber.c_str()) {
            EXPECT_EQ(CText::HexToInt(c.text), c.hexToInt);
        }
    }
}

TEST(StringManipulate, AppendOnlyWhenTheWholeTextFits) {
    char16_t buffer[8] = u"abc";
    EXPECT_EQ(CText::Append(buffer, 8, u"defg"), 1);  // 7 characters in 8
    EXPECT_EQ(std::u16string(buffer), u"abcdefg");
    // The buffer is full with 7 characters and a terminator, so one more is refused, while
    // appending an empty text still succeeds.
    EXPECT_EQ(CText::Append(buffer, 8, u"h"), 0);
    EXPECT_EQ(std::u16string(buffer), u"abcdefg");
    EXPECT_EQ(CText::Append(buffer, 8, u""), 1);
    EXPECT_EQ(CText::Append(nullptr, 8, u"x"), 0);
    EXPECT_EQ(CText::Append(buffer, 8, nullptr), 0);
}

TEST(StringManipulate, FormatReportsCutsAsAllowTruncate) {
    char16_t out[4] = {};
    // "abc123" is cut to three characters in both calls; the flag decides only whether the cut is
    // reported as 0 or 1.
    EXPECT_EQ(CText::Format(out, 4, 0, u"%s%d", u"abc", 123), 0);
    EXPECT_EQ(std::u16string(out), u"abc");
    EXPECT_EQ(CText::Format(out, 4, 1, u"%s%d", u"abc", 123), 1);
    EXPECT_EQ(std::u16string(out), u"abc");
    EXPECT_EQ(CText::Format(out, 4, 0, u"%d", 12), 1);
    EXPECT_EQ(std::u16string(out), u"12");
    // Allowing a cut does not help here: a null buffer, a size of 0 and a null format fail even
    // with the flag set.
    EXPECT_EQ(CText::Format(nullptr, 4, 1, u"x"), 0);
    EXPECT_EQ(CText::Format(out, 0, 1, u"x"), 0);
    EXPECT_EQ(CText::Format(out, 4, 1, nullptr), 0);
}

TEST(StringManipulate, EqualsNoCaseAndIsBlank) {
    std::u16string longA(2000, u'a');
    // The texts differ only in the last of 2000 characters, so a comparison that stopped early
    // would call them equal.
    std::u16string longB = longA.substr(0, 1999) + u"b";
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int equal;
    } cases[] = {
        {u" Abc ", u"aBC", 1},
        {u"abc", u"abd", 0},
        {u"ab", u"abc", 0},
        {u"\u00c4", u"\u00e4", 1},
        {nullptr, u"  ", 1},
        {longA.c_str(), longA.c_str(), 1},
        {longA.c_str(), longB.c_str(), 0},  // long texts are compared, not taken as empty
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CText::EqualsNoCase(c.a, c.b), c.equal)
            << Narrow(c.a ? c.a : u"(null)").substr(0, 20);
    }
    EXPECT_EQ(CText::IsBlank(u"   "), 1);
    EXPECT_EQ(CText::IsBlank(u""), 1);
    EXPECT_EQ(CText::IsBlank(nullptr), 1);
    EXPECT_EQ(CText::IsBlank(u" a "), 0);
    EXPECT_EQ(CText::IsBlank(u"\t"), 0);
    // The one visible character comes after 3000 spaces, so the check has to read to the end.
    EXPECT_EQ(CText::IsBlank((std::u16string(3000, u' ') + u"x").c_str()), 0);
}

}  // namespace
