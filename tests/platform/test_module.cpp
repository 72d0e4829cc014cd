// Module tests: the Linux forms of the host executable and of loading
// (dlopen under ".so" names) here and behind !_WIN32; test_module_win.cpp
// has the Windows forms. The argument checks and path resolution are shared.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cmath>
#include <string>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/wstring.h"
#include "tests/support/test_support.h"

namespace {

#if !defined(_WIN32)
std::u16string WindowsForm(const std::string& native) {
    std::u16string w = QvFromUtf8Lossy(native);
    for (char16_t& c : w) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    return w;
}

// The string is built from the returned length, so a failed call, which returns 0, gives an empty
// string that no path comparison accepts.
std::u16string ModuleFileName() {
    WCHAR buf[1024];
    DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
    return std::u16string(buf, n);
}

#endif

// Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one.
std::u16string ModuleDirectory() {
    WCHAR buf[1024];
    EXPECT_TRUE(QvGetModuleDirectory(buf, 1024));
    return buf;
}

// The directory override is not part of the fixture object and would carry over into later tests.
// Resetting it in TearDown also covers tests that an ASSERT ends early.
class Module : public testing::Test {
protected:
    void TearDown() override { QvResetModuleDirectory(); }
    QorvaTest::TempDir m_dir;
};

#if !defined(_WIN32)
TEST_F(Module, HostExecutableAndDirectoryOverride) {
    char exe[1024];
    // readlink adds no terminator, so the path is cut to the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::u16string exePath = WindowsForm(std::string(exe, static_cast<size_t>(n)));
    EXPECT_EQ(ModuleFileName(), exePath);
    // The module directory is the part before the last separator, without the separator:
    // "\a\b\exe" gives "\a\b".
    EXPECT_EQ(ModuleDirectory(), exePath.substr(0, exePath.rfind(u'\\')));

    ASSERT_TRUE(
        QvSetModuleDirectory((m_dir.Wide() + u"\\").c_str()));  // trailing separator dropped
    EXPECT_EQ(ModuleDirectory(), m_dir.Wide());
    // While an override is set, the host's file name is the new directory plus "host", whatever
    // the real executable is called.
    EXPECT_EQ(ModuleFileName(), m_dir.Wide("host"));
    ASSERT_TRUE(QvSetModuleDirectory(QvFromUtf8Lossy(m_dir.Path() + "/").c_str()));  // "/" form
    EXPECT_EQ(ModuleDirectory(), m_dir.Wide());

    char cwd[1024];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // A relative directory is completed with the current one when it is set: under "/w" this gives
    // "\w\rel\dir".
    ASSERT_TRUE(QvSetModuleDirectory(u"rel\\dir"));
    EXPECT_EQ(ModuleDirectory(), WindowsForm(std::string(cwd) + "/rel/dir"));

    QvResetModuleDirectory();
    EXPECT_EQ(ModuleFileName(), exePath);
}

#endif

TEST_F(Module, BadArgumentsTable) {
    // A valid directory is set first, so the check after the loop can show that the refused calls
    // left it in place.
    ASSERT_TRUE(QvSetModuleDirectory(m_dir.Wide().c_str()));
    // Null and empty are bad parameters. The third entry ends in half of a surrogate pair, which
    // has no valid UTF-8 form and so counts as a bad name.
    struct {
        const char16_t* dir;
        DWORD error;
    } bad[] = {
        {nullptr, ERROR_INVALID_PARAMETER},
        {u"", ERROR_INVALID_PARAMETER},
        {u"\\bad\xD800", ERROR_INVALID_NAME},
    };
    // One separator and 300 letters make 301 characters, beyond the 260 of MAX_PATH.
    std::u16string tooLong = u"\\" + std::u16string(300, u'd');
    for (const auto& b : bad) {
        EXPECT_FALSE(QvSetModuleDirectory(b.dir));
        EXPECT_EQ(GetLastError(), b.error);
    }
    EXPECT_FALSE(QvSetModuleDirectory(tooLong.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(ModuleDirectory(), m_dir.Wide());  // every refusal kept the old directory

    // A name that does not fit is not cut.
    WCHAR small[4] = u"abc";
    // The buffer starts as "abc", so the zero found in its first element afterwards shows that the
    // failing call emptied it and did not merely leave it alone.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 0), 0u);
    EXPECT_EQ(GetModuleFileNameW(nullptr, nullptr, 10), 0u);
    EXPECT_FALSE(QvGetModuleDirectory(small, 4));
    EXPECT_FALSE(QvGetModuleDirectory(nullptr, 4));
    // The value is not the handle of a loaded module, so the error concerns the module and not the
    // small buffer.
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1000), small, 4), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

#if !defined(_WIN32)
TEST_F(Module, LoadsLibrariesFromTheModuleDirectory) {
    // A real library to load: a copy of the C math library, named as a
    // Windows module would be and put in the module directory.
    Dl_info info;
    // std::cos is overloaded, and the type of this pointer selects the double version. dladdr then
    // tells which file that function was loaded from.
    double (*cosine)(double) = std::cos;
    ASSERT_TRUE(dladdr(reinterpret_cast<void*>(cosine), &info) && info.dli_fname);
    ASSERT_TRUE(CreateDirectoryW(m_dir.Wide("Qorva").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(WindowsForm(info.dli_fname).c_str(),
                          m_dir.Wide("Qorva\\mathlib.so").c_str(), FALSE));
    ASSERT_TRUE(QvSetModuleDirectory(m_dir.Wide().c_str()));

    EXPECT_EQ(GetModuleHandleW(u"Qorva\\mathlib.dll"), nullptr);  // not loaded yet
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // The request says ".DLL" while the file on disk is "mathlib.so": the extension is replaced
    // whatever its letter case.
    HMODULE lib = LoadLibraryW(u"Qorva\\mathlib.DLL");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(GetModuleHandleW(u"Qorva\\mathlib.dll"), lib);
    // A second load of the same file gives the same handle and counts as another reference, so two
    // FreeLibrary calls are needed before the handle becomes invalid.
    HMODULE again = LoadLibraryW(m_dir.Wide("Qorva\\mathlib.so").c_str());  // absolute form
    EXPECT_EQ(again, lib);
    auto fn = reinterpret_cast<double (*)(double)>(GetProcAddress(lib, "cos"));
    ASSERT_NE(fn, nullptr);
    EXPECT_DOUBLE_EQ(fn(0.0), 1.0);
    WCHAR name[1024];
    ASSERT_GT(GetModuleFileNameW(lib, name, 1024), 0u);
    // The reported name is the file really opened, with ".so", and not the ".dll" name that was
    // asked for.
    EXPECT_EQ(std::u16string(name), m_dir.Wide("Qorva\\mathlib.so"));

    EXPECT_EQ(GetProcAddress(lib, "no_such_function"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // By Windows convention a very small pointer value is an ordinal, not the address of a string.
    // It must be refused without being read as a name.
    EXPECT_EQ(GetProcAddress(lib, reinterpret_cast<LPCSTR>(uintptr_t{4})), nullptr);  // ordinal
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(lib, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(lib));
    // Freed: the handle is refused instead of reaching the loader.
    EXPECT_FALSE(FreeLibrary(lib));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(lib, "cos"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_EQ(GetProcAddress(nullptr, "cos"), nullptr);
}

TEST_F(Module, LoadFailuresTable) {
    ASSERT_TRUE(QvSetModuleDirectory(m_dir.Wide().c_str()));
    std::string junk = "not a library";
    // Written as "broken.so" and requested as "broken.dll". The file is found but is no library,
    // which must give a different error from a missing one.
    ASSERT_TRUE(QvWriteWholeFileAtomic(m_dir.Wide("broken.so").c_str(), junk.data(), junk.size()));
    struct {
        const char16_t* name;
        DWORD error;
    } cases[] = {
        {u"missing.dll", ERROR_MOD_NOT_FOUND},  {u"broken.dll", ERROR_BAD_EXE_FORMAT},
        {u"", ERROR_INVALID_PARAMETER},         {nullptr, ERROR_INVALID_PARAMETER},
        {u"bad\xDC00.dll", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so an error left by the case before cannot satisfy the
        // comparison.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(c.name), nullptr);
        // The lossy conversion is needed because one name holds an unpaired surrogate; a null name
        // gets a printable substitute.
        EXPECT_EQ(GetLastError(), c.error) << QvToUtf8Lossy(c.name ? c.name : u"(null)");
    }
}

TEST_F(Module, HostHandleResolvesProcessSymbols) {
    HMODULE host = GetModuleHandleW(nullptr);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(GetModuleHandleW(nullptr), host);
    // Looked up through the host handle, malloc is found although the test program does not define
    // it: the search covers the libraries loaded into the process.
    EXPECT_NE(GetProcAddress(host, "malloc"), nullptr);
    WCHAR name[1024];
    // The return value is the length without the terminator, the same for the explicit host handle
    // as for null.
    EXPECT_EQ(GetModuleFileNameW(host, name, 1024), ModuleFileName().size());
    EXPECT_TRUE(FreeLibrary(host));  // takes nothing away
    EXPECT_NE(GetProcAddress(host, "malloc"), nullptr);
}

#endif

}  // namespace

namespace {

TEST_F(Module, ResolvesPathsAgainstTheModuleDirectoryWithoutCutting) {
    ASSERT_TRUE(QvSetModuleDirectory(m_dir.Wide().c_str()));
    const std::u16string dir = m_dir.Wide();
    const std::u16string joined = dir + u"\\config\\list.xml";
    // The limit counts the terminator. A joined path of n characters therefore passes with a limit
    // of n + 1 and fails with n, and "C:\abc", six characters long, fails with 6.
    struct Case {
        const char16_t* path;
        size_t limit;
        bool ok;
        std::u16string expected;  // when ok
        DWORD error;              // when not
    } cases[] = {
        {u"config\\list.xml", MAX_PATH, true, joined, 0},
        {u"C:\\games\\list.xml", MAX_PATH, true, u"C:\\games\\list.xml", 0},
        {u"\\rooted\\list.xml", MAX_PATH, true, u"\\rooted\\list.xml", 0},
        {u"/srv/list.xml", MAX_PATH, true, u"/srv/list.xml", 0},
        {u"config\\list.xml", joined.size() + 1, true, joined, 0},  // just fits
        {u"config\\list.xml", joined.size(), false, u"", ERROR_FILENAME_EXCED_RANGE},
        {u"C:\\abc", 6, false, u"", ERROR_FILENAME_EXCED_RANGE},
        {nullptr, MAX_PATH, false, u"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? QvToUtf8Lossy(c.path) : std::string("(null)"));
        // A starting value that no case produces, which makes visible that a refused call leaves
        // the output alone.
        std::u16string out = u"unchanged";
        SetLastError(0);
        // Only the first path is relative and gets the directory in front. A drive letter, a
        // leading backslash or a leading slash marks a path as complete, and it comes back as
        // given, with its slashes unchanged.
        EXPECT_EQ(QvResolveModulePath(c.path, &out, c.limit), c.ok);
        EXPECT_EQ(out, c.ok ? c.expected : u"unchanged");
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // A path of MAX_PATH characters or more is refused by default.
    std::u16string longName(MAX_PATH - dir.size() - 1, u'n');
    std::u16string out;
    // The directory, one separator and the name add up to exactly MAX_PATH, 260 characters, which
    // leaves no room for the terminator. With one letter less the result has 259 and passes.
    EXPECT_FALSE(QvResolveModulePath(longName.c_str(), &out));
    longName.pop_back();
    EXPECT_TRUE(QvResolveModulePath(longName.c_str(), &out));
    EXPECT_EQ(out.size(), size_t(MAX_PATH - 1));
}

TEST(ResolvePath, JoinsAnyDirectoryTheSameWay) {
    std::u16string out;
    // The directory is an argument here, so the result does not depend on the module directory and
    // no fixture has to reset anything.
    EXPECT_TRUE(QvResolvePath(u"\\base", u"a\\b", &out));
    EXPECT_EQ(out, u"\\base\\a\\b");
    EXPECT_TRUE(QvResolvePath(u"", u"a", &out));  // the root directory
    EXPECT_EQ(out, u"\\a");
    // A drive letter is enough to count as complete, even without a separator after the colon.
    EXPECT_TRUE(QvResolvePath(u"\\base", u"D:x", &out));
    EXPECT_EQ(out, u"D:x");
}

}  // namespace
