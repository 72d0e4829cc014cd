/*
 * Checks reading and writing of INI files through the private-profile calls, the multi-key write
 * and the whole-section read. The fixture gives each test its own file: raw bytes go in and come
 * out through the whole-file helpers, and the calls under test work on the same path in between.
 * Tests can therefore compare both the decoded value and the exact bytes left on disk. Much of the
 * checking is about what must not change: other lines, line ends, time stamps, and the whole file
 * when a write is refused or fails.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/ini.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/wstring.h"
#include "tests/support/test_support.h"
#include "tests/support/write_failure.h"

namespace {

// Shared by several tests that compare exact bytes, so a change here also changes their
// expectations. The space after "Alice", the repeated "dup" key, the second section differing only
// in case and the header without its bracket are each relied on. The last line has no line end on
// purpose, so that adding a section must supply one first.
const char kSample[] =
    "; settings written by hand\n"
    "orphan=before any section\n"
    "[General]\n"
    "Name = Alice \n"
    "quoted=\"  spaced  \"\n"
    "empty=\n"
    "dup=first\n"
    "dup=second\n"
    "novalue line\n"
    "\n"
    "[general]\n"
    "Name=second section of the same name\n"
    "[Numbers]\n"
    "port=8080\n"
    "neg=-5\n"
    "text=abc\n"
    "[Broken\n"
    "after=broken header\n"
    "# trailing comment";

// gtest builds a new fixture object for each test, so every test starts with an empty directory
// and no INI file.
class Ini : public testing::Test {
protected:
    // Writes the bytes as they are, without going through the INI code, so a test can set up
    // malformed files. A failure returns from this helper only, not from the test.
    void Put(const std::string& data) {
        ASSERT_TRUE(QvWriteWholeFileAtomic(m_path.c_str(), data.data(), data.size()));
    }
    std::string Content() {
        std::string data;
        EXPECT_TRUE(QvReadWholeFile(m_path.c_str(), &data));
        return data;
    }
    // Builds the string from the returned length and not up to the first terminator, so lists of
    // names with embedded nulls come back whole. The buffer has one element more than the size
    // passed on and is filled with '#', so characters that were never written stand out.
    std::u16string Get(const char16_t* section, const char16_t* key,
                       const char16_t* def = u"<default>", DWORD size = 256,
                       DWORD* result = nullptr) {
        std::vector<WCHAR> buf(size + 1, u'#');
        DWORD n = GetPrivateProfileStringW(section, key, def, buf.data(), size, m_path.c_str());
        if (result) {
            *result = n;
        }
        return std::u16string(buf.data(), n);
    }
    BOOL Set(const char16_t* section, const char16_t* key, const char16_t* value) {
        return WritePrivateProfileStringW(section, key, value, m_path.c_str());
    }

    QorvaTest::TempDir m_dir;
    // Must stay declared after the directory: members are initialised in declaration order, and
    // this path is built from it.
    std::u16string m_path = m_dir.Wide("test.ini");
};

// Looks up names in the sample file in many spellings, then checks the default value and the
// integer conversion.
TEST_F(Ini, ReadsTable) {
    Put(kSample);
    struct {
        const char16_t* section;
        const char16_t* key;
        const char16_t* expected;
    } cases[] = {
        {u"General", u"Name", u"Alice"},         // trimmed
        {u"GENERAL", u"nAmE", u"Alice"},         // case-insensitive, first section wins
        {u"  General ", u" Name", u"Alice"},     // names trimmed too
        {u"General", u"quoted", u"  spaced  "},  // matching quotes removed
        {u"General", u"empty", u""},
        {u"General", u"dup", u"first"},  // first key wins
        {u"General", u"novalue line", u"<default>"},
        {u"General", u"orphan", u"<default>"},  // keys before any section name nothing
        {u"Numbers", u"port", u"8080"},
        {u"Numbers", u"after", u"broken header"},  // "[Broken" is no section
        {u"Broken", u"after", u"<default>"},
        {u"Missing", u"Name", u"<default>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Get(c.section, c.key), c.expected) << QvToUtf8Lossy(c.key);
    }
    EXPECT_EQ(Get(u"Missing", u"x", u"trailing   "), u"trailing");  // as Windows: default trimmed
    // A null default acts as an empty string. The error checked next is ERROR_FILE_NOT_FOUND
    // although the file exists: it also reports a missing section or key.
    EXPECT_EQ(Get(u"Missing", u"x", nullptr), u"");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(GetPrivateProfileIntW(u"Numbers", u"port", 1, m_path.c_str()), 8080u);
    // The function returns an unsigned type, so -5 comes back as 4294967295 - 4 = 4294967291; a
    // caller has to cast it to get the sign back.
    EXPECT_EQ(GetPrivateProfileIntW(u"Numbers", u"neg", 1, m_path.c_str()), static_cast<UINT>(-5));
    // A value that is there but has no digits gives 0, not the default of 1. An empty value, a
    // missing key and a missing file do give the default, as the next lines show.
    EXPECT_EQ(GetPrivateProfileIntW(u"Numbers", u"text", 1, m_path.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileIntW(u"General", u"empty", 7, m_path.c_str()), 7u);
    EXPECT_EQ(GetPrivateProfileIntW(u"Numbers", u"none", 9, m_path.c_str()), 9u);
    EXPECT_EQ(GetPrivateProfileIntW(u"Numbers", u"port", 3, m_dir.Wide("nofile").c_str()), 3u);
}

// Covers the size limits of the read call for single values, for lists of names and for buffers
// that cannot hold anything.
TEST_F(Ini, ValuesAndListsAreCutToTheBuffer) {
    Put(kSample);
    DWORD n;
    // A size of 3 leaves room for two characters and the terminator, so "Alice" becomes "Al" and
    // the count is 2. A size of 1 has room for the terminator alone.
    EXPECT_EQ(Get(u"General", u"Name", u"", 3, &n), u"Al");
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(Get(u"General", u"Name", u"", 1, &n), u"");

    // A null section asks for the section names. Each name counts with its terminator: 7 + 1 + 7 +
    // 1 = 16, without the extra terminator that closes the list.
    std::u16string all = Get(nullptr, nullptr, u"", 256, &n);
    EXPECT_EQ(all, std::u16string(u"General\0Numbers\0", 16));  // duplicates listed once
    // A null key asks for the key names of one section, here 5 + 4 + 5 + 6 = 20 characters with
    // their terminators.
    std::u16string keys = Get(u"numbers", nullptr, u"", 256, &n);
    EXPECT_EQ(keys, std::u16string(u"port\0neg\0text\0after\0", 20));
    // A cut list ends in two terminators and gives size-2.
    WCHAR buf[8];
    EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, u"", buf, 8, m_path.c_str()), 6u);
    EXPECT_EQ(std::u16string(buf, 8), std::u16string(u"Genera\0\0", 8));
    // An empty list is still two terminators, so code that walks the list finds its end at once.
    EXPECT_EQ(GetPrivateProfileStringW(u"nosection", nullptr, u"", buf, 8, m_path.c_str()), 0u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);

    EXPECT_EQ(GetPrivateProfileStringW(u"General", u"Name", u"", nullptr, 8, m_path.c_str()), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // With a size of zero even the terminator has no room, so the marker must survive.
    buf[0] = u'#';
    EXPECT_EQ(GetPrivateProfileStringW(u"General", u"Name", u"", buf, 0, m_path.c_str()), 0u);
    EXPECT_EQ(buf[0], u'#');
    // Without a file name the call falls back to the default, and 1 is the length of "d".
    EXPECT_EQ(GetPrivateProfileStringW(u"General", u"Name", u"d", buf, 8, nullptr), 1u);
}

// Applies four edits and compares the file with the sample after the same edits made by hand, so
// any other byte that moved would show.
TEST_F(Ini, WritesChangeOnlyTheirLines) {
    Put(kSample);
    ASSERT_TRUE(Set(u"general", u"NAME", u"Bob"));
    ASSERT_TRUE(Set(u"Numbers", u"newkey", u"1"));  // after the section's last key
    ASSERT_TRUE(Set(u"General", u"dup", nullptr));  // deletes the first "dup"
    ASSERT_TRUE(Set(u"Added", u"k", u"v \u4E2D"));  // new section at the end, UTF-8
    std::string expected(kSample);
    // Replaces the first occurrence only and fails if the text is missing, which guards against a
    // sample that changed without these expectations. The ASSERT leaves the lambda, not the test.
    auto replace = [&](const std::string& from, const std::string& to) {
        size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    // The key keeps the file's own spelling and spacing although the call said "NAME"; the space
    // after the old value goes.
    replace("Name = Alice \n", "Name = Bob\n");
    replace("after=broken header\n", "after=broken header\nnewkey=1\n");
    replace("dup=first\n", "");
    // The first line end finishes the sample's last line, the second makes the blank line before a
    // new section.
    expected += "\n\n[Added]\nk=v \xE4\xB8\xAD\n";
    EXPECT_EQ(Content(), expected);
    // With the first "dup" gone, the second one, hidden until now, becomes the value.
    EXPECT_EQ(Get(u"General", u"dup"), u"second");
    EXPECT_EQ(Get(u"added", u"K"), u"v \u4E2D");

    // A null key deletes the section with all its keys. The lines before the first section belong
    // to none and must survive.
    ASSERT_TRUE(Set(u"Numbers", nullptr, nullptr));  // the whole section goes
    EXPECT_EQ(Get(u"Numbers", u"port"), u"<default>");
    EXPECT_EQ(Get(u"Added", u"k"), u"v \u4E2D");
    EXPECT_EQ(Content().find("port=8080"), std::string::npos);
    EXPECT_NE(Content().find("; settings written by hand\norphan=before any section\n"),
              std::string::npos);
    // Deleting what is not there changes nothing and succeeds.
    std::string before = Content();
    EXPECT_TRUE(Set(u"Nope", nullptr, nullptr));
    EXPECT_TRUE(Set(u"General", u"nope", nullptr));
    EXPECT_EQ(Content(), before);
}

// Starts without a file, then moves on to files whose line ends or byte order mark have to be
// respected.
TEST_F(Ini, CreatesFileAndSectionAndKeepsLineEnds) {
    // The first section of a new file gets no blank line in front of it, unlike a section added to
    // existing content.
    ASSERT_TRUE(Set(u"DirServer", u"LastSucceed", u"1"));
    EXPECT_EQ(Content(), "[DirServer]\nLastSucceed=1\n");
    ASSERT_TRUE(Set(u"DirServer", u"Ip", u"10.0.0.1"));
    EXPECT_EQ(Content(), "[DirServer]\nLastSucceed=1\nIp=10.0.0.1\n");
    // Deleting in a missing file creates nothing.
    std::u16string other = m_dir.Wide("other.ini");
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", nullptr, other.c_str()));
    EXPECT_EQ(GetFileAttributesW(other.c_str()), INVALID_FILE_ATTRIBUTES);

    // A Windows file keeps CRLF, its BOM and a last line without a line end.
    Put("\xEF\xBB\xBF[A]\r\nx=1");
    // The added line takes CRLF from the file, and the unfinished "x=1" is given its line end
    // first; otherwise the result would be "x=1y=2".
    ASSERT_TRUE(Set(u"a", u"y", u"2"));
    ASSERT_TRUE(Set(u"B", u"z", u"3"));
    EXPECT_EQ(Content(), "\xEF\xBB\xBF[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
    // The byte order mark sits directly before the first header and must not keep that section
    // from being found.
    EXPECT_EQ(Get(u"A", u"x"), u"1");

    // A last line ending in a lone CR gets a whole line end before a new key
    // (the key was glued to it and lost; found by fuzz_dynamic_ini).
    Put("[A]\nx=1\r");
    ASSERT_TRUE(Set(u"A", u"y", u"2"));
    EXPECT_EQ(Content(), "[A]\nx=1\ny=2\n");
    EXPECT_EQ(Get(u"A", u"y"), u"2");
    Put("[A]\nx=1\r");
    ASSERT_TRUE(Set(u"B", u"z", u"3"));
    EXPECT_EQ(Get(u"B", u"z"), u"3");
}

// Tries names and values that could not be read back as written. A "]" would close the header
// early, "k=x" would be read as key "k", a leading ";" would turn the line into a comment, and a
// line break in a value would start a line of its own, such as a new section header.
TEST_F(Ini, RefusedWritesLeaveTheFileAlone) {
    Put(kSample);
    struct {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
        DWORD error;
    } cases[] = {
        {nullptr, u"k", u"v", ERROR_INVALID_PARAMETER},
        {u"", u"k", u"v", ERROR_INVALID_PARAMETER},
        {u"a]b", u"k", u"v", ERROR_INVALID_PARAMETER},
        {u"S", u"", u"v", ERROR_INVALID_PARAMETER},
        {u"S", u"k=x", u"v", ERROR_INVALID_PARAMETER},
        {u"S", u";k", u"v", ERROR_INVALID_PARAMETER},
        {u"S", u"k", u"line\r\n[Injected]", ERROR_INVALID_PARAMETER},
        {u"S\n", u"k", u"v", ERROR_INVALID_PARAMETER},
        {u"S", u"k", u"bad\xD800", ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(Set(c.section, c.key, c.value));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", nullptr));
    // One comparison after all the refused calls is enough, as a change made by any of them would
    // still be there.
    EXPECT_EQ(Content(), kSample);

    // A read-only file is not replaced.
    ASSERT_TRUE(SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(Set(u"General", u"Name", u"Eve"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(Content(), kSample);
}

TEST_F(Ini, SeveralKeysAreOneWriteOrNone) {
    // Applied in order, as the single writes would be: a new section, a key
    // changed in place, one deleted.
    Put("[A]\r\nx = 1\r\ny=2\r\n");
    const IniKeyValue pairs[] = {{u"x", u"9"}, {u"y", nullptr}, {u"z", u"3"}};
    // The value of "x" changes in place and keeps its " = " spacing, "y" goes, and "z" is added
    // after the keys that are left.
    ASSERT_TRUE(WritePrivateProfileKeysW(u"a", pairs, std::size(pairs), m_path.c_str()));
    EXPECT_EQ(Content(), "[A]\r\nx = 9\r\nz=3\r\n");
    const IniKeyValue fresh[] = {{u"id", u"7"}, {u"port", u"8000"}};
    ASSERT_TRUE(WritePrivateProfileKeysW(u"New", fresh, std::size(fresh), m_path.c_str()));
    EXPECT_EQ(Content(), "[A]\r\nx = 9\r\nz=3\r\n\r\n[New]\r\nid=7\r\nport=8000\r\n");
    // Zero pairs are a successful write of nothing, even with a null array. A null array with a
    // count of one is refused further down.
    EXPECT_TRUE(WritePrivateProfileKeysW(u"New", nullptr, 0, m_path.c_str()));

    // One refused pair, a read-only file or a failed replacement writes none.
    Put(kSample);
    // The good pair comes first on purpose: if pairs were written one at a time, "Name" would
    // already be "Eve" when the second pair is refused.
    const IniKeyValue refused[] = {{u"Name", u"Eve"}, {u"k", u"line\n[Injected]"}};
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileKeysW(u"General", refused, std::size(refused), m_path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(WritePrivateProfileKeysW(u"General", nullptr, 1, m_path.c_str()));
    EXPECT_EQ(Content(), kSample);
    const IniKeyValue record[] = {{u"Name", u"Eve"}, {u"port", u"1"}};
    ASSERT_TRUE(SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(WritePrivateProfileKeysW(u"General", record, std::size(record), m_path.c_str()));
    ASSERT_TRUE(SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(Content(), kSample);
    {
        // The sample is longer than 64 bytes, so the copy cannot be completed.
        QorvaTest::WriteFailure failure(m_path, 64);  // the temporary copy fails part way
        EXPECT_FALSE(
            WritePrivateProfileKeysW(u"General", record, std::size(record), m_path.c_str()));
    }
    EXPECT_EQ(Content(), kSample);
}

// Proves that repeating what a file already says does not touch it, by comparing time stamps and,
// on POSIX, the inode as well as the content. One real change at the end shows that these checks
// do notice a rewrite.
TEST_F(Ini, AWriteThatChangesNothingLeavesTheFileAlone) {
    // Names match without regard to case, also beyond ASCII, and invalid
    // UTF-8 reads as U+FFFD; spacing and quotes of the file are its own.
    const char kFile[] =
        "[DirServer]\nsuccessfulserverid = 7\nLastSucceed=1\n"
        "[Gr\xC3\xB6\xC3\x9F"
        "e]\nSchl\xC3\xBC"
        "ssel=\xE4\xB8\xAD\n[\xFF]\nk=v\n";
    // The literal above is split before the "e" because a hex escape takes in every hex digit that
    // follows it; unsplit, "\x9Fe" would be read as one escape that is too large.
    Put(kFile);
    const std::string path = m_dir.Path() + "/test.ini";
    // An old time stamp, so that any rewrite shows even on a coarse clock.
#if defined(_WIN32)
    const auto stamp = std::filesystem::last_write_time(path) - std::chrono::hours(24 * 400);
    std::filesystem::last_write_time(path, stamp);
#else
    // Sets access and modification time to 1000000000 seconds after the epoch, a moment in 2001,
    // far from any time a rewrite would leave.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
#endif
    // The first four entries repeat stored values under names in another case or with a
    // replacement character, and the last two delete things that are not there. None of them may
    // cause a write.
    const struct {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
    } same[] = {
        {u"DirServer", u"LastSucceed", u"1"},
        {u"dirserver", u"SUCCESSFULSERVERID", u"7"},
        {u"GR\u00D6\u00DFE", u"SCHL\u00DCSSEL", u"\u4E2D"},
        {u"\uFFFD", u"K", u"v"},
        {u"DirServer", u"missing", nullptr},
        {u"Missing", nullptr, nullptr},
    };
    for (const auto& c : same)
        EXPECT_TRUE(Set(c.section, c.key, c.value)) << QvToUtf8Lossy(c.section);
    const IniKeyValue record[] = {{u"successfulserverid", u"7"}, {u"lastsucceed", u"1"}};
    EXPECT_TRUE(WritePrivateProfileKeysW(u"DirServer", record, std::size(record), m_path.c_str()));
#if defined(_WIN32)
    EXPECT_EQ(std::filesystem::last_write_time(path), stamp);
#else
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // Two ways of writing are ruled out: a file renamed into place would have another inode, and a
    // write into the same file would move its modification time.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
#endif
    EXPECT_EQ(Content(), kFile);

    // A change replaces the file whole: a new file renamed over the old one.
    ASSERT_TRUE(Set(u"dirserver", u"lastsucceed", u"0"));
#if defined(_WIN32)
    EXPECT_NE(std::filesystem::last_write_time(path), stamp);
#else
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // Old and new file exist side by side until the rename, so they cannot share an inode number.
    EXPECT_NE(after.st_ino, before.st_ino);
#endif
    std::string expected(kFile);
    // 13 is the length of "LastSucceed=1". The key keeps the file's capitals although the call
    // used lower case.
    expected.replace(expected.find("LastSucceed=1"), 13, "LastSucceed=0");
    EXPECT_EQ(Content(), expected);
    EXPECT_EQ(Get(u"GR\u00D6\u00DFE", u"schl\u00FCssel"), u"\u4E2D");
}

// Marks the line between a repetition and a change. Reading back the same value is not enough: a
// quoted "v" or one with spaces after it reads as v, yet the line is rewritten. Spaces and tabs
// around the key and before the value do not count as a difference. In the repeated-key cases only
// the first match is compared, so a later "k=v" does not excuse the first "k=x".
TEST_F(Ini, AWriteIsARepetitionOnlyWhenTheLineWouldStayByteForByte) {
    const struct {
        const char* file;
        const char16_t* key;
        const char16_t* value;
        const char* after;
    } cases[] = {
        {"[S]\n  k\t=\tv\n", u"K", u"v", "[S]\n  k\t=\tv\n"},
        {"[S]\nk=v\r\n", u"k", u"v", "[S]\nk=v\r\n"},
        {"[S]\nk = v  \n", u"k", u"v", "[S]\nk = v\n"},
        {"[S]\nk=\"v\"\n", u"k", u"v", "[S]\nk=v\n"},
        {"[S]\nk=V\n", u"k", u"v", "[S]\nk=v\n"},
        {"[S]\nk=x\nk=v\n", u"k", u"v", "[S]\nk=v\nk=v\n"},
        {"[S]\nk=x\n[s]\nk=v\n", u"k", u"v", "[S]\nk=v\n[s]\nk=v\n"},
        {"[S]\nk=v\n", u"j", nullptr, "[S]\nk=v\n"},
        {"[S]\nk=v\n", u"k", nullptr, "[S]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Put(c.file);
        EXPECT_TRUE(Set(u"S", c.key, c.value));
        EXPECT_EQ(Content(), c.after);
    }
    // A record whose pairs each repeat the file, and one whose first pair
    // changes what the second finds.
    Put("[S]\na=1\nb=2\n");
    const IniKeyValue same[] = {{u"b", u"2"}, {u"a", u"1"}, {u"c", nullptr}};
    EXPECT_TRUE(WritePrivateProfileKeysW(u"S", same, std::size(same), m_path.c_str()));
    EXPECT_EQ(Content(), "[S]\na=1\nb=2\n");
    // Deleting "a" and adding it again ends with the same values in another order. Each pair has
    // to be judged against the result of the pair before it: compared with the file on disk, the
    // second pair would look like a repetition and "a" would be lost.
    const IniKeyValue moved[] = {{u"a", nullptr}, {u"a", u"1"}};
    EXPECT_TRUE(WritePrivateProfileKeysW(u"S", moved, std::size(moved), m_path.c_str()));
    EXPECT_EQ(Content(), "[S]\nb=2\na=1\n");
}

// A section read at once gives each key as GetPrivateProfileStringW would.
TEST_F(Ini, ASectionIsReadInOneGo) {
    // Holds a comment, a quoted value, an empty value, a repeated key and a second "[s]", so that
    // each rule of the single-key read has something to act on.
    Put("[Other]\nk=x\n[S]\n; note\n  Key = \"quoted\"  \nnum= 42 \nempty=\nKEY=second\n"
        "[s]\nlate=1\n");
    QvIniSection section;
    ASSERT_TRUE(QvReadIniSection(u" s ", m_path.c_str(), &section));
    EXPECT_TRUE(section.fileExists);
    // The four are "Key", "num", "empty" and the repeated "KEY": duplicates are kept in the list
    // and the comment is not. "late" is missing because only the first section of that name is
    // read.
    ASSERT_EQ(section.keys.size(), 4u);
    const struct {
        const char16_t* key;
        const char16_t* value;  // null: not there
        int asInt;
    } cases[] = {
        {u"key", u"quoted", 0}, {u"NUM", u"42", 42}, {u"empty", u"", 7},
        {u"late", nullptr, 7},  {u"k", nullptr, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QvToUtf8Lossy(c.key));
        // The lookup ignores case and gives the first match, so "key" finds "quoted" and not
        // "second". A null pointer means the key is absent, which keeps it apart from an empty
        // value.
        const std::u16string* value = section.Find(c.key);
        if (c.value) {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(*value, c.value);
            WCHAR out[64];
            GetPrivateProfileStringW(u"S", c.key, u"", out, 64, m_path.c_str());
            EXPECT_EQ(*value, out);
        } else {
            EXPECT_EQ(value, nullptr);
        }
        // With a default of 7, "quoted" gives 0 because text is there without digits, while the
        // empty value and the absent keys give 7. The next check holds the same result against the
        // single-key call.
        EXPECT_EQ(section.Int(c.key, 7), c.asInt);
        EXPECT_EQ(section.Int(c.key, 7),
                  int(GetPrivateProfileIntW(u"S", c.key, 7, m_path.c_str())));
    }
    // No section, no file: no keys; bad arguments are refused.
    ASSERT_TRUE(QvReadIniSection(u"None", m_path.c_str(), &section));
    EXPECT_TRUE(section.keys.empty());
    EXPECT_TRUE(section.fileExists);
    // A missing file is not a failure of the read; only the flag tells it from a file without that
    // section.
    ASSERT_TRUE(QvReadIniSection(u"S", m_dir.Wide("missing.ini").c_str(), &section));
    EXPECT_TRUE(section.keys.empty());
    EXPECT_FALSE(section.fileExists);
    EXPECT_FALSE(QvReadIniSection(nullptr, m_path.c_str(), &section));
    EXPECT_FALSE(QvReadIniSection(u"S", nullptr, &section));
    EXPECT_FALSE(QvReadIniSection(u"S", m_path.c_str(), nullptr));
}

TEST_F(Ini, WriteInterruptedBeforeTheRenameKeepsTheOldFile) {
    // The padding key makes the file longer than 8000 bytes, so the limit of 4096 below is reached
    // in the middle of the copy.
    std::string big = std::string(kSample) + "\n[Pad]\n" + std::string(8000, 'p') + "=1\n";
    Put(big);
    {
        QorvaTest::WriteFailure failure(m_path, 4096);  // the temporary copy fails part way
        EXPECT_FALSE(Set(u"General", u"Name", u"Mallory"));
    }
    EXPECT_EQ(Content(), big);
    EXPECT_EQ(Get(u"General", u"Name"), u"Alice");

#if !defined(_WIN32)
    // Root may write to a directory whatever its mode, so the refusal can only be seen as another
    // user.
    if (geteuid() != 0) {
        // Without root, a directory that refuses the temporary file does too.
        chmod(m_dir.Path().c_str(), 0555);
        EXPECT_FALSE(Set(u"General", u"Name", u"Mallory"));
        // Write permission has to come back before the test ends, or the files in the directory
        // could not be removed.
        chmod(m_dir.Path().c_str(), 0755);
        EXPECT_EQ(Content(), big);
    }
#endif
}

// A file name without a directory is looked up in the module directory. That setting lives outside
// the fixture, so it is reset after each use and cannot leak into another test. The file is then
// read by its full path to show where it really went.
TEST_F(Ini, RelativeNamesLiveInTheModuleDirectory) {
    ASSERT_TRUE(QvSetModuleDirectory(m_dir.Wide().c_str()));
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", u"sub.ini"));
    QvResetModuleDirectory();
    std::string data;
    EXPECT_TRUE(QvReadWholeFile(m_dir.Wide("sub.ini").c_str(), &data));
    EXPECT_EQ(data, "[S]\nk=v\n");
    ASSERT_TRUE(QvSetModuleDirectory(m_dir.Wide().c_str()));
    WCHAR out[8];
    EXPECT_EQ(GetPrivateProfileStringW(u"S", u"k", u"", out, 8, u"sub.ini"), 1u);
    QvResetModuleDirectory();
    EXPECT_EQ(std::u16string(out), u"v");
}

// Feeds the parser null bytes, invalid UTF-8, empty names and very long lines, then checks that
// good keys can still be read and changed.
TEST_F(Ini, HostileContentIsReadWithoutHarm) {
    static const char kJunk[] = "\0\0[\xFF\xFE]\n=\n==\n[]\nk2=\xC3(\n";
    std::string junk = "[A]\nk=v\n";
    // The length is passed explicitly because the text starts with null bytes and would otherwise
    // count as empty; the 1 taken off is the literal's own terminator.
    junk += std::string(kJunk, sizeof kJunk - 1);
    junk += std::string(100000, '[') + "\n" + std::string(70000, 'x') + "=long\n";
    Put(junk);
    EXPECT_EQ(Get(u"A", u"k"), u"v");
    // 0xC3 opens a two-byte sequence that "(" cannot finish, so it is read as one U+FFFD and the
    // bracket is kept.
    EXPECT_EQ(Get(u"", u"k2"), u"\uFFFD(");  // "[]" is a section with an empty name
    DWORD n;
    Get(u"A", std::u16string(70000, u'x').c_str(), u"", 8, &n);
    EXPECT_EQ(n, 0u);  // "[[[..." starts no section: the long key stays in "[]"
    EXPECT_EQ(Get(u"", std::u16string(70000, u'x').c_str()), u"long");
    ASSERT_TRUE(Set(u"A", u"k", u"w"));
    std::string after = Content();
    // "[A]" and "k=w" with their line ends take 4 + 4 = 8 bytes, the same as before the change, so
    // the remainder starts at offset 8 in both strings.
    EXPECT_EQ(after.substr(0, 8), "[A]\nk=w\n");
    EXPECT_EQ(after.substr(8), junk.substr(8));  // the rest kept byte for byte
}

}  // namespace
