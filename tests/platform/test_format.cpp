/*
 * Tests the wide and narrow formatters by replaying tables of format strings at every buffer size,
 * from room for the terminator alone to more than enough. Each table row holds the full expected
 * text and a callable that formats it. The checker works out what a cut output must contain, and
 * verifies the result, the last error and the memory behind the buffer. Further tests cover length
 * measuring, a count below the buffer size, malformed formats and very large widths and
 * precisions.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/last_error.h"

namespace {

// A case formats into (buf, bufChars) with _TRUNCATE and returns the result,
// so the same case can be replayed at every buffer size.
template <typename C>
struct Case {
    std::basic_string<C> expected;
    std::function<int(C*, size_t)> run;
    // The table row's source line, printed on failure, since all rows run through the same
    // checking code.
    int line;
};

// The lambda captures nothing, so arguments must be constants or names at namespace scope. They
// are evaluated again on each run. __LINE__ gives the line where the macro is used.
#define WCASE(expected, ...)                                                                  \
    Case<char16_t> {                                                                          \
        expected,                                                                             \
            [](char16_t* b, size_t n) { return _snwprintf_s(b, n, _TRUNCATE, __VA_ARGS__); }, \
            __LINE__                                                                          \
    }
#define NCASE(expected, ...)                                                                  \
    Case<char> {                                                                              \
        expected, [](char* b, size_t n) { return QvSnprintf(b, n, _TRUNCATE, __VA_ARGS__); }, \
            __LINE__                                                                          \
    }

// Typed null pointers at namespace scope can be used in the lambdas without a capture, and pass
// through the variable arguments as the pointer type that %s expects.
const char16_t* const kNullW = nullptr;
const char* const kNullA = nullptr;

// Some rows depend on conversions. %hu keeps 16 bits, so 70000 gives 70000 - 65536 = 4464, and %hd
// turns 65535 into -1. A negative width from * means left alignment, so -3 with 7 gives "7  ".
// Precision 0 with value 0 prints nothing. In this wide table %s takes wide text and %S narrow
// text.
std::vector<Case<char16_t>> WideCases() {
    return {
        WCASE(u"", u""),
        WCASE(u"plain text", u"plain text"),
        WCASE(u"0", u"%d", 0),
        WCASE(u"-42", u"%d", -42),
        WCASE(u"-2147483648", u"%i", INT_MIN),
        WCASE(u"4294967295", u"%u", 4294967295u),
        WCASE(u"beef BEEF", u"%x %X", 0xbeef, 0xbeef),
        WCASE(u"0000001a", u"%08x", 0x1a),
        WCASE(u"0xff 0XFF 0", u"%#x %#X %#x", 255, 255, 0),
        WCASE(u"10 010", u"%o %#o", 8, 8),
        WCASE(u"   42|42   |", u"%5d|%-5d|", 42, 42),
        WCASE(u"+5  5 -0042", u"%+d % d %05d", 5, 5, -42),
        WCASE(u"007|     007||", u"%.3d|%08.3d|%.0d|", 7, 7, 0),
        WCASE(u"   7|7  |7  |007", u"%*d|%-*d|%*d|%.*d", 4, 7, 3, 7, -3, 7, 3, 7),
        WCASE(u"-9223372036854775808", u"%lld", LLONG_MIN),
        WCASE(u"18446744073709551615", u"%llu", ULLONG_MAX),
        WCASE(u"1099511627776 1099511627776", u"%I64d %I64u", 1LL << 40, 1ULL << 40),
        WCASE(u"deadbeefcafe", u"%llx", 0xdeadbeefcafeULL),
        WCASE(u"4464 -1", u"%hu %hd", 70000, 65535),
        WCASE(u"-5 4000000000", u"%ld %lu", LONG(-5), DWORD(4000000000u)),
        WCASE(u"12 34 5", u"%zu %Id %d", size_t{12}, intptr_t{34}, 5),
        WCASE(u"-1 8589934592 7", u"%jd %jd %d", intmax_t{-1}, intmax_t{1} << 33, 7),
        WCASE(u"A\u4E2D b z   x", u"%c%c %hc %C %3c", u'A', u'\u4E2D', 'b', 'z', u'x'),
        WCASE(u"h\u00E9llo narrow narrow w", u"%s %hs %S %ls", u"h\u00E9llo", "narrow", "narrow",
              u"w"),
        WCASE(u"\u4E2D\u6587", u"%hs", "\xE4\xB8\xAD\xE6\x96\x87"),
        WCASE(u"(null) (null)", u"%s %hs", kNullW, kNullA),
        WCASE(u"2024-01-02 03:04:05", u"%.19s", u"2024-01-02 03:04:05.678"),
        WCASE(u"abc|ab    |    ab|ab", u"%.3hs|%-6s|%6s|%.*s", "abcdef", u"ab", u"ab", 2, u"abc"),
        WCASE(u"a\U0001F600b", u"a%sb", u"\U0001F600"),
        WCASE(u"[\uFFFD]", u"[%hs]", "\xFF"),
        WCASE(sizeof(void*) == 8 ? u"0000000000001234 0000000000000000" : u"00001234 00000000",
              u"%p %p", reinterpret_cast<void*>(0x1234), nullptr),
        WCASE(u"3.141590|2.50|  -1.500|-0001.50", u"%f|%.2f|%8.3f|%08.2f", 3.14159, 2.5, -1.5,
              -1.5),
        WCASE(u"1.234568e+04 0.0001 +1.0", u"%e %g %+.1f", 12345.678, 0.0001, 1.0),
        WCASE(u"inf|      -inf", u"%f|%010f", INFINITY, -INFINITY),
        WCASE(u"100% 5 %", u"100%% %d %5%", 5),
        WCASE(u"[P12][T34]msg\n", u"[P%d][T%d]%s\n", 12, 34, u"msg"),
    };
}

// Here the meanings are swapped: %s takes narrow text and %S wide text. Wide input is converted to
// UTF-8 with U+FFFD for a lone surrogate, but narrow bytes are copied even when they are not valid
// UTF-8.
std::vector<Case<char>> NarrowCases() {
    return {
        NCASE("", ""),
        NCASE("abc -7 ff", "%s %d %x", "abc", -7, 255),
        NCASE("wide\xE4\xB8\xAD", "%S", u"wide\u4E2D"),
        NCASE("x \xC3\xA9 q", "%ls %C %c", u"x", u'\u00E9', 'q'),
        NCASE("\xEF\xBF\xBD", "%S", u"\xD800"),  // lone surrogate
        NCASE("\xF0\x9F\x98\x80", "%S", u"\U0001F600"),
        NCASE("\xFF\xFE raw", "%s raw", "\xFF\xFE"),  // narrow bytes pass through
        NCASE("   -3.50 12 00ab", "%8.2f %llu %04x", -3.5, 12ULL, 0xab),
        NCASE("(null)", "%ls", kNullW),
    };
}

// The text a cut output holds: the first `room` units, without a surrogate
// pair or UTF-8 sequence that would be split.
std::u16string Cut(const std::u16string& s, size_t room) {
    std::u16string r = s.substr(0, room);
    // A high surrogate at the end has lost its partner. For "a\U0001F600b" and room 2 the cut is
    // "a", while room 3 keeps the whole pair.
    if (!r.empty() && r.back() >= 0xD800 && r.back() <= 0xDBFF) {
        r.pop_back();
    }
    return r;
}

std::string Cut(const std::string& s, size_t room) {
    std::string r = s.substr(0, room);
    size_t i = r.size();
    size_t back = 0;
    // Steps back over continuation bytes to reach the lead byte. A UTF-8 sequence has at most
    // three of them.
    while (i > 0 && (static_cast<unsigned char>(r[i - 1]) & 0xC0) == 0x80 && back < 3) {
        --i, ++back;
    }
    if (i > 0) {
        unsigned char lead = static_cast<unsigned char>(r[i - 1]);
        // The lead byte tells how many continuation bytes must follow. For "wide\xE4\xB8\xAD" and
        // room 6, E4 needs 2 but only B8 is there, so the cut is "wide". Bytes that cannot lead a
        // sequence need 0, which keeps raw bytes such as FF.
        size_t need = lead > 0xF4 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
        if (need > back) {
            r.resize(i - 1);
        }
    }
    return r;
}

template <typename C>
void CheckAtEveryBufferSize(const Case<C>& c) {
    SCOPED_TRACE(testing::Message() << "case at line " << c.line);
    const size_t n = c.expected.size();
    constexpr size_t kGuard = 8;
    const C kSentinel = C(0x5A);
    // Size 1 holds only the terminator, n is one unit short, and n + 1 is the first size that
    // fits.
    for (size_t size = 1; size <= n + 2; ++size) {
        SCOPED_TRACE(testing::Message() << "bufChars " << size);
        std::vector<C> buf(size + kGuard, kSentinel);
        SetLastError(12345);
        int r = c.run(buf.data(), size);
        EXPECT_EQ(GetLastError(), 12345u);  // success and cuts leave the last error alone
        for (size_t g = size; g < size + kGuard; ++g) {
            ASSERT_EQ(buf[g], kSentinel) << "wrote past the buffer";
        }
        // Reading up to the terminator also checks that a cut output is terminated inside the
        // buffer.
        std::basic_string<C> got(buf.data());
        if (size > n) {
            EXPECT_EQ(r, static_cast<int>(n));
            EXPECT_EQ(got, c.expected);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(got, Cut(c.expected, size - 1));
        }
    }
}

TEST(Format, WideTableAtEveryBufferSize) {
    for (const auto& c : WideCases()) {
        CheckAtEveryBufferSize(c);
    }
}

TEST(Format, NarrowTableAtEveryBufferSize) {
    for (const auto& c : NarrowCases()) {
        CheckAtEveryBufferSize(c);
    }
}

int MeasureW(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vscwprintf(format, args);
    va_end(args);
    return n;
}

TEST(Format, MeasureGivesTheUncutLength) {
    EXPECT_EQ(MeasureW(u"%d-%s", 1234, u"abc"), 8);
    EXPECT_EQ(MeasureW(u"%1000000d", 1), 1000000);
    // The length is counted in output units: three UTF-8 bytes become one UTF-16 unit.
    EXPECT_EQ(MeasureW(u"%hs", "\xE4\xB8\xAD"), 1);
    EXPECT_EQ(MeasureW(u"%q"), -1);
    EXPECT_EQ(MeasureW(nullptr), -1);
}

TEST(Format, CountLimitsTheOutputBelowTheBufferSize) {
    char16_t buf[16];
    // The count of 3 cuts the text although the buffer has room, and a cut returns -1. A count
    // equal to the length, as with 5 below, is not a cut.
    EXPECT_EQ(_snwprintf_s(buf, 16, 3, u"%d", 12345), -1);
    EXPECT_EQ(std::u16string(buf), u"123");
    EXPECT_EQ(_snwprintf_s(buf, 16, 5, u"%d", 12345), 5);
    EXPECT_EQ(std::u16string(buf), u"12345");
    EXPECT_EQ(_snwprintf_s(buf, 16, 0, u"x"), -1);
    EXPECT_EQ(buf[0], 0);
    // With count 0 an empty result still fits, so this returns 0 and not -1.
    EXPECT_EQ(_snwprintf_s(buf, 16, 0, u""), 0);
    // A huge width is cut by the buffer, not written or looped over.
    EXPECT_EQ(_snwprintf_s(buf, 16, _TRUNCATE, u"%2000000000d", 1), -1);
    // The padding comes first, so the 15 units before the terminator are spaces and the digit is
    // lost.
    EXPECT_EQ(std::u16string(buf), std::u16string(15, u' '));
}

TEST(Format, InvalidArgumentsAndFormatsFailCleanly) {
    char16_t buf[8] = u"keep";
    SetLastError(0);
    EXPECT_EQ(_snwprintf_s(nullptr, 8, _TRUNCATE, u"x"), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(_snwprintf_s(buf, 0, _TRUNCATE, u"x"), -1);
    EXPECT_EQ(std::u16string(buf), u"keep");  // bufChars 0: nothing written
    // A null format empties the buffer, unlike a size of 0, where not even a terminator may be
    // written.
    EXPECT_EQ(_snwprintf_s(buf, 8, _TRUNCATE, nullptr), -1);
    EXPECT_EQ(buf[0], 0);

    const char16_t* bad[] = {u"%", u"abc%", u"%5", u"%-", u"%y", u"%n", u"%hf", u"%l"};
    for (const char16_t* f : bad) {
        SetLastError(0);
        char16_t out[8] = u"old";
        // Gives conversions that would take an argument a valid pointer, and shows whether %n
        // stored anything.
        int dummy = 0;
        EXPECT_EQ(_snwprintf_s(out, 8, _TRUNCATE, f, &dummy), -1);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(dummy, 0);  // %n never writes through its argument
    }
    char narrow[8];
    EXPECT_EQ(QvSnprintf(narrow, sizeof narrow, _TRUNCATE, "%k"), -1);
    EXPECT_EQ(narrow[0], 0);
}

TEST(Format, FloatPrecisionIsBoundedAndExact) {
    char buf[2048];
    // A large precision still gives the exact digits of the double.
    EXPECT_EQ(QvSnprintf(buf, sizeof buf, _TRUNCATE, "%.60f", 0.1), 62);
    // The result 62 is "0." plus 60 digits, and the C library's output serves as the reference for
    // them.
    char ref[128];
    snprintf(ref, sizeof ref, "%.60f", 0.1);
    EXPECT_STREQ(buf, ref);
    // 1e308 has 309 digits before the point, so 5000 decimals would need 5310 units. A positive
    // result from a 2048 buffer means that the precision was limited.
    EXPECT_GT(QvSnprintf(buf, sizeof buf, _TRUNCATE, "%.5000f", 1e308), 0);
    // Size 8 leaves room for the first 7 of the 309 leading digits.
    EXPECT_EQ(QvSnprintf(buf, 8, _TRUNCATE, "%f", 1e308), -1);
    EXPECT_EQ(std::string(buf), "1000000");
}

}  // namespace
