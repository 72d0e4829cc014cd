// Windows forms of the module tests: the host executable is the test
// program, libraries are real DLLs (a copy of the recording log library),
// "Security.dll" is the system's.
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/wstring.h"
#include "tests/support/capture.h"
#include "tests/support/test_support.h"

namespace {

// Returns an empty string when the call fails, because the length is then 0.
std::u16string ModuleFileName() {
    WCHAR buf[1024];
    DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
    return std::u16string(buf, n);
}

// The result is read up to its terminator. EXPECT_TRUE is used since an ASSERT cannot leave a
// function that returns a value.
std::u16string ModuleDirectory() {
    WCHAR buf[1024];
    EXPECT_TRUE(QvGetModuleDirectory(buf, 1024));
    return buf;
}

// The configured directory may be written with forward slashes; they are replaced so that the path
// has one form throughout.
std::u16string TestLogLibrary() {
    std::u16string path = QvFromUtf8Lossy(QorvaTest::kTestModuleDir) + u"\\Qorva\\log.dll";
    for (char16_t& c : path)
        if (c == u'/')
            c = u'\\';
    return path;
}

// Restores the real module directory after each test, also when an ASSERT ended it early, so an
// override cannot reach the next one.
class ModuleWin : public testing::Test {
protected:
    void TearDown() override { QvResetModuleDirectory(); }
    QorvaTest::TempDir m_dir;
};

TEST_F(ModuleWin, HostExecutableAndDirectoryOverride) {
    const std::u16string exe = ModuleFileName();
    ASSERT_GT(exe.size(), 4u);
    // Compares the last four characters without regard to case. The size check before it keeps the
    // pointer from moving in front of the string.
    EXPECT_EQ(lstrcmpiW(exe.c_str() + exe.size() - 4, u".exe"), 0);
    EXPECT_EQ(ModuleDirectory(), exe.substr(0, exe.rfind(u'\\')));

    ASSERT_TRUE(
        QvSetModuleDirectory((m_dir.Wide() + u"\\").c_str()));  // trailing separator dropped
    EXPECT_EQ(ModuleDirectory(), m_dir.Wide());
    // An override changes the reported host name too: it becomes the directory plus "host",
    // without ".exe".
    EXPECT_EQ(ModuleFileName(), m_dir.Wide("host"));
    ASSERT_TRUE(QvSetModuleDirectory(QvFromUtf8Lossy(m_dir.Path() + "/").c_str()));  // "/" form
    EXPECT_EQ(ModuleDirectory(), m_dir.Wide());

    QvResetModuleDirectory();
    EXPECT_EQ(ModuleFileName(), exe);
}

TEST_F(ModuleWin, LoadsLibrariesFromTheModuleDirectory) {
    ASSERT_TRUE(CreateDirectoryW(m_dir.Wide("Qorva").c_str(), nullptr));
    // The copy gets a name of its own, so the lookup that follows can expect no loaded module
    // under it. The "Qorva" folder has to exist first, as CopyFileW does not create folders.
    ASSERT_TRUE(
        CopyFileW(TestLogLibrary().c_str(), m_dir.Wide("Qorva\\copied.dll").c_str(), FALSE));
    ASSERT_TRUE(QvSetModuleDirectory(m_dir.Wide().c_str()));

    EXPECT_EQ(GetModuleHandleW(u"Qorva\\copied.dll"), nullptr);  // not loaded yet
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // The letter case differs from the file's on purpose; the lookup by the lower-case name must
    // find the same module.
    HMODULE lib = LoadLibraryW(u"Qorva\\COPIED.DLL");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(GetModuleHandleW(u"Qorva\\copied.dll"), lib);
    // Adds a second reference to the same module, which is why two FreeLibrary calls succeed below
    // and the third is refused.
    HMODULE again = LoadLibraryW(m_dir.Wide("Qorva\\copied.dll").c_str());  // absolute form
    EXPECT_EQ(again, lib);
    EXPECT_NE(GetProcAddress(lib, "CreateComponent"), nullptr);
    WCHAR name[1024];
    ASSERT_GT(GetModuleFileNameW(lib, name, 1024), 0u);
    // Compared without case, since the module was requested as "COPIED.DLL" and the spelling
    // reported may differ from the one on disk.
    EXPECT_EQ(lstrcmpiW(name, m_dir.Wide("Qorva\\copied.dll").c_str()), 0);

    EXPECT_EQ(GetProcAddress(lib, "no_such_function"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // A null name is a bad parameter, kept apart from a valid name that the library does not
    // export.
    EXPECT_EQ(GetProcAddress(lib, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(lib));
    // Freed: the handle is refused instead of reaching the loader.
    EXPECT_FALSE(FreeLibrary(lib));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(lib, "CreateComponent"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_EQ(GetProcAddress(nullptr, "CreateComponent"), nullptr);
}

TEST_F(ModuleWin, SecurityDllIsTheSystemsFromAnyDirectory) {
    // A file beside the host never stands in for it.
    std::string junk = "not a library";
    // The file is plain text, so picking it up would make the load fail, as "broken.dll" does in
    // LoadFailuresTable.
    ASSERT_TRUE(
        QvWriteWholeFileAtomic(m_dir.Wide("Security.dll").c_str(), junk.data(), junk.size()));
    ASSERT_TRUE(QvSetModuleDirectory(m_dir.Wide().c_str()));
    HMODULE bare = LoadLibraryW(u"Security.dll");
    ASSERT_NE(bare, nullptr);
    // Even a full path to the file in the module directory, in other letter case, leads to the
    // module already loaded from the system.
    HMODULE beside = LoadLibraryW(m_dir.Wide("SECURITY.DLL").c_str());
    EXPECT_EQ(beside, bare);
    EXPECT_NE(GetProcAddress(bare, "InitSecurityInterfaceW"), nullptr);
    // Each of the two loads took a reference, so each is given back even though the handles are
    // equal.
    EXPECT_TRUE(FreeLibrary(beside));
    EXPECT_TRUE(FreeLibrary(bare));
}

TEST_F(ModuleWin, LoadFailuresTable) {
    ASSERT_TRUE(QvSetModuleDirectory(m_dir.Wide().c_str()));
    std::string junk = "not a library";
    // Unlike "missing.dll", this file exists but is not an executable image, which gives the two
    // cases different errors.
    ASSERT_TRUE(QvWriteWholeFileAtomic(m_dir.Wide("broken.dll").c_str(), junk.data(), junk.size()));
    struct {
        const char16_t* name;
        DWORD error;
    } cases[] = {
        {u"missing.dll", ERROR_MOD_NOT_FOUND},  {u"broken.dll", ERROR_BAD_EXE_FORMAT},
        {u"", ERROR_INVALID_PARAMETER},         {nullptr, ERROR_INVALID_PARAMETER},
        {u"bad\xDC00.dll", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        // Clears the error of the case before, so each comparison sees what its own load reported.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error) << QvToUtf8Lossy(c.name ? c.name : u"(null)");
    }
}

TEST_F(ModuleWin, HostHandleResolvesItsExports) {
    HMODULE host = GetModuleHandleW(nullptr);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(GetModuleHandleW(nullptr), host);
    WCHAR name[1024];
    // An explicit host handle and null must name the same program, so the returned lengths agree.
    EXPECT_EQ(GetModuleFileNameW(host, name, 1024), ModuleFileName().size());
    HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
    ASSERT_NE(kernel, nullptr);  // a bare name not in the module directory: the system's
    EXPECT_NE(GetProcAddress(kernel, "GetTickCount"), nullptr);
    // The host handle came from GetModuleHandleW, which adds no reference, and freeing it must
    // leave the program's own module in place.
    EXPECT_TRUE(FreeLibrary(host));  // takes nothing away
    EXPECT_EQ(GetModuleHandleW(nullptr), host);
}

}  // namespace
#endif
