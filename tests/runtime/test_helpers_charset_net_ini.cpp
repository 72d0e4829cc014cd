// CharsetConverter, TNetManipulate and TINIFileManipulate.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "helpers_test_support.h"
#include "platform/codepage.h"
#include "runtime/helpers/charset_converter.h"
#include "runtime/helpers/ini_file_manipulate.h"
#include "runtime/helpers/net_manipulate.h"

namespace {

using QorvaHelpersTest::NativeModuleDirectory;
using QorvaHelpersTest::ScratchDir;

class CConvert : public Qorva::CharsetConverter<CConvert> {};
class CNet : public Qorva::TNetManipulate<CNet> {};
class CIni : public Qorva::TINIFileManipulate<CIni> {};

DWORD Address(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    const unsigned char bytes[4] = {a, b, c, d};  // network order
    DWORD address = 0;
    std::memcpy(&address, bytes, sizeof(address));
    return address;
}

TEST(CharsetConverter, Utf8RoundTripAndStrictFailures) {
    // The sample covers each UTF-8 length: one byte for the ASCII letters, two for U+00F6, three
    // for each Chinese character and four for U+1F600, which takes a surrogate pair in UTF-16.
    const std::u16string wide = u"w\u00f6rld \u4e2d\u6587 \U0001F600";
    const std::string utf8 = "w\xc3\xb6rld \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80";
    std::string narrow;
    std::u16string back;
    ASSERT_EQ(CConvert::WideToUtf8(wide.c_str(), &narrow), 1);
    EXPECT_EQ(narrow, utf8);
    ASSERT_EQ(CConvert::Utf8ToWide(narrow.c_str(), &back), 1);
    EXPECT_EQ(back, wide);
    // Empty text is valid input, not a failure. `back` still holds the round-trip text here, so
    // the call must really clear it.
    EXPECT_EQ(CConvert::Utf8ToWide("", &back), 1);
    EXPECT_EQ(back, u"");

    // Invalid input fails and leaves the target alone.
    std::u16string keptWide = u"kept";
    // Both targets are filled beforehand and compared only after all the failing calls, so a write
    // by any one of them shows.
    std::string keptNarrow = "kept";
    // A high surrogate with no low one after it stands for no character, so it has no UTF-8 form.
    const std::u16string loneSurrogate(1, char16_t(0xD800));
    EXPECT_EQ(CConvert::Utf8ToWide("bad \xff byte", &keptWide), 0);
    EXPECT_EQ(CConvert::Utf8ToWide("\xe4\xb8", &keptWide), 0);  // cut sequence
    EXPECT_EQ(CConvert::WideToUtf8(loneSurrogate.c_str(), &keptNarrow), 0);
    EXPECT_EQ(CConvert::Utf8ToWide(static_cast<LPCSTR>(nullptr), &keptWide), 0);
    EXPECT_EQ(keptWide, u"kept");
    EXPECT_EQ(keptNarrow, "kept");

    // Buffer forms: the whole text with its terminator, or nothing.
    char16_t wideOut[4] = u"abc";
    // The size counts units of the target, not bytes of the source: six bytes become three UTF-16
    // units, which with the terminator fill the 4 exactly. "abcd" would need 5, so it is refused
    // and the earlier text stays.
    EXPECT_EQ(CConvert::Utf8ToWide("\xc3\xb6\xc3\xb6\xc3\xb6", wideOut, 4), 1);
    EXPECT_EQ(std::u16string(wideOut), u"\u00f6\u00f6\u00f6");
    EXPECT_EQ(CConvert::Utf8ToWide("abcd", wideOut, 4), 0);
    EXPECT_EQ(std::u16string(wideOut), u"\u00f6\u00f6\u00f6");
    char narrowOut[4] = "abc";
    EXPECT_EQ(CConvert::WideToUtf8(u"\u00f6\u00f6", narrowOut, 4), 0);  // 4 bytes + terminator
    EXPECT_STREQ(narrowOut, "abc");
    EXPECT_EQ(CConvert::WideToUtf8(u"\u00f6", narrowOut, 4), 1);
    EXPECT_STREQ(narrowOut, "\xc3\xb6");
}

TEST(CharsetConverter, AnsiGoesThroughTheConfiguredCodePage) {
    // The code page setting is read once per process: a fresh one sets GBK.
    auto child = [] {
        // This has to come before the first conversion in the process, because a later change of
        // the variable would not be noticed.
        setenv("QORVA_ACP", "GBK", 1);
        std::string ansi;
        std::u16string wide;
        // Two characters become four GBK bytes, two each. Each check exits with its own code, so
        // the exit status of a failed run tells which step went wrong.
        if (CConvert::WideToAnsi(u"\u4e2d\u6587", &ansi) != 1 || ansi != "\xd6\xd0\xce\xc4") {
            std::fprintf(stderr, "WideToAnsi gave %zu bytes\n", ansi.size());
            std::exit(1);
        }
        if (CConvert::AnsiToWide(ansi.c_str(), &wide) != 1 || wide != u"\u4e2d\u6587")
            std::exit(2);
        std::u16string kept = u"kept";
        // A lead byte without its trail byte is no GBK text.
        if (CConvert::AnsiToWide("\xd6", &kept) != 0 || kept != u"kept")
            std::exit(3);
        std::exit(0);
    };
    // In this style the child runs the test program afresh instead of carrying on from a plain
    // fork, so it cannot inherit a code page that the parent process has already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), ".*");

    // Whatever the code page, plain ASCII converts both ways.
    std::u16string wide;
    std::string ansi;
    EXPECT_EQ(CConvert::AnsiToWide("plain", &wide), 1);
    EXPECT_EQ(wide, u"plain");
    EXPECT_EQ(CConvert::WideToAnsi(u"plain", &ansi), 1);
    EXPECT_EQ(ansi, "plain");
}

TEST(CharsetConverter, Utf8FileNeedsTheMarkAndMoreThanThreeBytes) {
    ScratchDir dir;
    dir.Write("bom.xml", "\xef\xbb\xbf<");
    dir.Write("bom-only.xml", "\xef\xbb\xbf");
    dir.Write("plain.xml", "<xml/>");
    // The mark is three bytes long, so "bom.xml" with one more byte is the shortest file that
    // passes. A missing file and a directory give 0 like any other file without the mark.
    struct Case {
        std::u16string path;
        int utf8;
    } cases[] = {{dir.Wide("bom.xml"), 1},
                 {dir.Wide("bom-only.xml"), 0},
                 {dir.Wide("plain.xml"), 0},
                 {dir.Wide("missing.xml"), 0},
                 {dir.Wide(), 0}};
    for (const Case& c : cases) EXPECT_EQ(CConvert::IsUtf8File(c.path.c_str()), c.utf8);
    EXPECT_EQ(CConvert::IsUtf8File(nullptr), 0);
}

TEST(NetManipulate, DottedTextOfANetworkOrderAddress) {
    struct Case {
        DWORD address;
        std::u16string text;
    } cases[] = {{Address(127, 0, 0, 1), u"127.0.0.1"},
                 {Address(192, 168, 1, 20), u"192.168.1.20"},
                 {Address(255, 255, 255, 255), u"255.255.255.255"},
                 {0, u"0.0.0.0"}};
    // Both forms are checked: the one that returns a pointer into shared storage, and the one that
    // writes to the caller's buffer. The 16 units hold the longest text, 15 characters and a
    // terminator.
    for (const Case& c : cases) {
        EXPECT_EQ(std::u16string(CNet::IpToString(c.address)), c.text);
        char16_t out[16] = {};
        EXPECT_EQ(CNet::IpToString(c.address, out, 16), 1);
        EXPECT_EQ(std::u16string(out), c.text);
    }
    char16_t small[9] = u"kept";
    EXPECT_EQ(CNet::IpToString(Address(127, 0, 0, 1), small, 9), 0);
    EXPECT_EQ(std::u16string(small), u"kept");
}

TEST(NetManipulate, TheSharedRingKeepsAResultFor31FurtherAddresses) {
    const DWORD widest = Address(255, 255, 255, 255);  // 15 characters + terminator
    // Other users have moved the ring on; step until it starts again at the
    // beginning, where a result begins a fresh run of 32 slots.
    LPCWSTR previous = CNet::IpToString(widest);
    LPCWSTR first = nullptr;
    // A pointer lower than the one before it shows that the ring has started again. 64 calls are
    // two rounds of 32, enough to meet that point wherever the ring stood at the start.
    for (int i = 0; i < 64 && !first; ++i) {
        LPCWSTR next = CNet::IpToString(widest);
        if (next < previous)
            first = next;
        previous = next;
    }
    ASSERT_NE(first, nullptr);
    LPCWSTR mine = CNet::IpToString(Address(10, 20, 30, 40));  // in the slot after `first`
    // With `first` in slot 0 and `mine` in slot 1, 30 of these calls fill slots 2 to 31 and the
    // last one takes slot 0 again. The next call after the loop is the one that reuses slot 1.
    for (int i = 0; i < 31; ++i) {
        LPCWSTR other = CNet::IpToString(widest);
        ASSERT_NE(other, mine);
    }
    EXPECT_EQ(std::u16string(mine), u"10.20.30.40");
    // This compares addresses, not texts. The old pointer now reads the new address, so a caller
    // that needs a result for longer has to copy it.
    EXPECT_EQ(CNet::IpToString(widest), mine);  // the 32nd comes round
    EXPECT_EQ(std::u16string(mine), u"255.255.255.255");
}

TEST(NetManipulate, ConcurrentCallersEachGetAWholeSlotInsideTheRing) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 2000;
    // The outer vector gets its full size before any thread starts and each thread appends only to
    // its own list, so the test needs no lock of its own.
    std::vector<std::vector<LPCWSTR>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&results, t] {
            for (int i = 0; i < kCalls; ++i) {
                results[t].push_back(CNet::IpToString(Address(255, 255, 255, 255)));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<LPCWSTR> all;
    for (const auto& list : results) all.insert(all.end(), list.begin(), list.end());
    // The threads have been joined, so the lists can be read freely. The difference counts
    // char16_t units: a 16-unit text may start at 496 at the latest, and two starts can be no
    // further apart than that.
    LPCWSTR lowest = *std::min_element(all.begin(), all.end());
    LPCWSTR highest = *std::max_element(all.begin(), all.end());
    // 16-character texts never run past the 512-character ring.
    EXPECT_LE(highest - lowest, 512 - 16);
    EXPECT_EQ(std::u16string(CNet::IpToString(Address(1, 2, 3, 4))), u"1.2.3.4");
}

TEST(INIFileManipulate, ReadStringGivesOnlyNonEmptyValues) {
    // The folder is made inside the module directory so that the relative path below, folder name
    // plus file name, can be found from there.
    ScratchDir inModule(NativeModuleDirectory());
    ASSERT_FALSE(inModule.Path().empty());
    inModule.Write("state.ini", "[LastSuccess]\nHost=dir.example.net\nPort=\n");
    const std::u16string absolute = inModule.Wide("state.ini");
    const std::u16string relative = QvFromUtf8Lossy(inModule.Name()) + u"\\state.ini";
    // The second row finds the same value with other letter case in section and key. The last row
    // differs from the buffer forms of the converter above: a cut value still counts as success,
    // so "dir" comes back with 1.
    struct Case {
        const char16_t* file;
        const char16_t* section;
        const char16_t* key;
        int size;
        int result;
        std::u16string text;
    } cases[] = {
        {absolute.c_str(), u"LastSuccess", u"Host", 64, 1, u"dir.example.net"},
        {relative.c_str(), u"lastsuccess", u"HOST", 64, 1, u"dir.example.net"},
        {absolute.c_str(), u"LastSuccess", u"Port", 64, 0, u""},
        {absolute.c_str(), u"LastSuccess", u"Missing", 64, 0, u""},
        {absolute.c_str(), u"Other", u"Host", 64, 0, u""},
        {u"no-such-file.ini", u"LastSuccess", u"Host", 64, 0, u""},
        {absolute.c_str(), u"LastSuccess", u"Host", 4, 1, u"dir"},  // cut to size - 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QvToUtf8Lossy(c.key));
        // A lookup that finds nothing must still replace "marker" with an empty string, so callers
        // can read the buffer whatever the result.
        char16_t out[64] = u"marker";
        EXPECT_EQ(CIni::ReadString(c.file, c.section, c.key, out, c.size), c.result);
        EXPECT_EQ(std::u16string(out), c.text);
    }
    // Null arguments and a size of 0 are turned down before anything is written, so here the old
    // text stays, unlike after a failed lookup.
    char16_t out[8] = u"kept";
    EXPECT_EQ(CIni::ReadString(nullptr, u"a", u"b", out, 8), 0);
    EXPECT_EQ(CIni::ReadString(absolute.c_str(), nullptr, u"b", out, 8), 0);
    EXPECT_EQ(CIni::ReadString(absolute.c_str(), u"a", nullptr, out, 8), 0);
    EXPECT_EQ(CIni::ReadString(absolute.c_str(), u"a", u"b", nullptr, 8), 0);
    EXPECT_EQ(CIni::ReadString(absolute.c_str(), u"a", u"b", out, 0), 0);
    EXPECT_EQ(std::u16string(out), u"kept");
}

}  // namespace
