/*
 * Runs the Win32-style file, attribute and clock calls against real files and checks both the
 * results and the last-error codes. Each file test builds its own temporary directory, so the
 * tests share no files and can run in any order. Content is set up and read back through the
 * whole-file helpers, while the handle calls are tested directly. An error code is checked before
 * another call that could replace it. On POSIX builds some results are also compared with what
 * stat reports.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/wstring.h"
#include "tests/support/test_support.h"
#include "tests/support/write_failure.h"

namespace {

// Uses EXPECT because a fatal gtest assertion needs a function returning void. After a failed read
// the test goes on with whatever the string holds, so a content mismatch usually follows the first
// failure.
std::string Read(const QorvaTest::TempDir& dir, const std::string& name) {
    std::string data;
    EXPECT_TRUE(QvReadWholeFile(dir.Wide(name).c_str(), &data)) << name;
    return data;
}

// A failed ASSERT here returns from this helper only; the calling test is marked as failed but
// carries on.
void Write(const QorvaTest::TempDir& dir, const std::string& name, const std::string& data) {
    ASSERT_TRUE(QvWriteWholeFileAtomic(dir.Wide(name).c_str(), data.data(), data.size()));
}

// Counts the directory's direct entries, without descending into subdirectories. Each comparison
// adds 0 or 1, and names that start with a dot add nothing.
int CountEntries(const QorvaTest::TempDir& dir) {
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        entries += entry.path().filename().string()[0] != '.';
    return entries;
}

// Runs one table through the native form, the absolute check and the shown form of a path, then
// tries input that has no native form. For example, "C:\game\x.cfg" becomes "C:/game/x.cfg" and
// counts as absolute on every platform, while the empty path converts to an empty string and is
// relative.
TEST(Files, PathMapping) {
    struct {
        const char16_t* path;
        const char* native;
        bool absolute;
    } cases[] = {
        {u"config\\dirserver.xml", "config/dirserver.xml", false},
        {u"\\tmp\\a\\b.ini", "/tmp/a/b.ini", true},
        {u"/usr/lib", "/usr/lib", true},
        {u"C:\\game\\x.cfg", "C:/game/x.cfg", true},
        {u"\\\\server\\share", "//server/share", true},
        {u"\u4E2D\u6587\\f", "\xE4\xB8\xAD\xE6\x96\x87/f", false},
        {u"", "", false},
    };
    for (const auto& c : cases) {
        std::string native;
        EXPECT_TRUE(QvNativePath(c.path, &native));
#if defined(_WIN32)
        // The table's forward-slash forms do not apply here: the expected path keeps its
        // backslashes and is only converted to UTF-8.
        EXPECT_EQ(native, QvToUtf8Lossy(c.path));  // the system takes the path as it is
#else
        EXPECT_EQ(native, c.native);
#endif
        EXPECT_EQ(QvIsAbsolutePath(c.path), c.absolute) << c.native;
        // The shown form is the native one in UTF-16, and leaves the last error alone.
        SetLastError(1234);
        std::u16string shown;
#if defined(_WIN32)
        shown = c.path;
#else
        ASSERT_TRUE(QvUtf8ToUtf16(c.native, &shown));
#endif
        EXPECT_EQ(QvShownPath(c.path), shown) << c.native;
        EXPECT_EQ(GetLastError(), 1234u) << c.native;
    }
    // Without a native form the path is shown as given.
    SetLastError(ERROR_FILE_NOT_FOUND);
    // 0xD800 is half of a surrogate pair without its partner, so it has no UTF-8 form. The
    // backslash also stays, which shows that the fallback returns the input whole and not half
    // converted.
    EXPECT_EQ(QvShownPath(u"a\\\xD800"), std::u16string(u"a\\\xD800"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(QvShownPath(nullptr), std::u16string());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // The text set beforehand shows that a failed conversion leaves the output string as it was.
    std::string out = "keep";
    EXPECT_FALSE(QvNativePath(u"a\xD800", &out));
    EXPECT_EQ(out, "keep");
    EXPECT_FALSE(QvNativePath(nullptr, &out));
    EXPECT_FALSE(QvIsAbsolutePath(nullptr));
}

// Follows one handle through write, seek, read and size, then reopens the same file with different
// dispositions. The steps build on each other: the seeks count on the 11 bytes written first, and
// the later opens on the file still being there.
TEST(Files, CreateReadWriteSeekAndSize) {
    QorvaTest::TempDir dir;
    std::u16string path = dir.Wide("data.bin");
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(f, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    EXPECT_TRUE(FlushFileBuffers(f));
    // Starts at a wrong value so that the check below proves the call stores the high half even
    // when it is zero.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(f, &high), 11u);
    EXPECT_EQ(high, 0u);
    // Offset 6 skips "hello " and leaves the five bytes of "world" to read.
    EXPECT_EQ(SetFilePointer(f, 6, nullptr, FILE_BEGIN), 6u);
    // The zero fill ends the five bytes read with a terminator, which the string comparison below
    // needs.
    char buf[32] = {};
    EXPECT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));  // short read at the end
    EXPECT_EQ(n, 5u);
    EXPECT_STREQ(buf, "world");
    // Reading at the end of the file is a success with zero bytes, so a read loop has to stop on
    // the count and not on the result.
    EXPECT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);
    // Five back from the end of 11 bytes gives position 6. The next seek would land at 6 - 100 =
    // -94 and is refused.
    EXPECT_EQ(SetFilePointer(f, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(f, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    LONG distanceHigh = 1;  // 4 GiB + 2: a 64-bit position through the high part
    // The return value carries only the low 32 bits, here 2; the high half comes back through the
    // same variable that passed it in.
    EXPECT_EQ(SetFilePointer(f, 2, &distanceHigh, FILE_BEGIN), 2u);
    EXPECT_EQ(distanceHigh, 1);
    EXPECT_TRUE(CloseHandle(f));

    // Dispositions and what they report.
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // An open that succeeds sets the last error too: ERROR_ALREADY_EXISTS says the file was there
    // before, ERROR_SUCCESS that the call made it. The handle alone does not tell the two apart.
    f = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(WriteFile(f, "x", 1, &n, nullptr));  // opened for reading only
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(f);
    f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(f, nullptr), 0u);  // truncated
    CloseHandle(f);
    f = CreateFileW(dir.Wide("new.bin").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0,
                    nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(f);
}

// Pairs each way an open can fail with its error code. A missing last name gives
// ERROR_FILE_NOT_FOUND, but a missing parent directory gives ERROR_PATH_NOT_FOUND, even for
// OPEN_ALWAYS, which creates files but not directories. TRUNCATE_EXISTING is refused with read
// access because truncating needs write access.
TEST(Files, OpenFailuresTable) {
    QorvaTest::TempDir dir;
    Write(dir, "present", "x");
    struct {
        std::u16string path;
        DWORD access, disposition, error;
    } cases[] = {
        {dir.Wide("missing"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {dir.Wide("nodir\\file"), GENERIC_READ, OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
        {dir.Wide(""), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},  // a directory
        {u"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {u"bad\xD800name", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
        {dir.Wide("present"), GENERIC_READ, 99, ERROR_INVALID_PARAMETER},
        {dir.Wide("present"), GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // Clears the code left by the previous case, so that a call which fails without setting
        // one is noticed.
        SetLastError(0);
        EXPECT_EQ(CreateFileW(c.path.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << QvToUtf8Lossy(c.path);
    }
    // For a null path only the failure is checked, not a particular error code.
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST(Files, StaleAndForeignHandlesAreRefused) {
    QorvaTest::TempDir dir;
    HANDLE f = CreateFileW(dir.Wide("f").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(f));
    // One handle already closed, one null, the value that a failed open returns, and a bit pattern
    // that no call here handed out. All of them must fail with an error instead of being followed
    // as pointers.
    HANDLE bad[] = {f, nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x12345678)};
    for (HANDLE h : bad) {
        char buf[4];
        // Starts at 99 to show that a refused read still sets the count to zero.
        DWORD n = 99;
        SetLastError(0);
        EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(n, 0u);
        EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
        EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
        EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        EXPECT_FALSE(FlushFileBuffers(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        // For the first entry this is a second close of the same handle, which has to fail
        // cleanly.
        EXPECT_FALSE(CloseHandle(h));
    }
    // Null buffers and overlapped I/O are refused on a live handle.
    f = CreateFileW(dir.Wide("g").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                    nullptr);
    DWORD n;
    EXPECT_FALSE(ReadFile(f, nullptr, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Only the non-null address matters for the refusal, so the bytes are left unset.
    char overlapped[32];
    EXPECT_FALSE(WriteFile(f, "x", 1, &n, overlapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A null buffer is accepted when the length is zero, as nothing is read from it.
    EXPECT_TRUE(WriteFile(f, nullptr, 0, &n, nullptr));
    CloseHandle(f);
}

// Sets the read-only attribute, checks that each way of changing the file is refused, then clears
// it and deletes the file. On POSIX the attribute has to show up as missing write permission bits.
TEST(Files, ReadOnlyAttributeIsTheWriteBits) {
    QorvaTest::TempDir dir;
    Write(dir, "ro.txt", "old");
    std::u16string path = dir.Wide("ro.txt");
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW(dir.Wide().c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(dir.Wide("none").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
#if !defined(_WIN32)
    struct stat st;
    ASSERT_EQ(stat(dir.File("ro.txt").c_str(), &st), 0);
    // 0222 covers the write bits of owner, group and others, so all three must be clear.
    EXPECT_EQ(st.st_mode & 0222, 0u);
#endif
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_READONLY);

    // Honoured for every caller, root included.
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    // POSIX lets a file be unlinked or renamed over when its directory is writable, whatever the
    // file's own mode is. Refusing this delete and the atomic write below therefore takes a check
    // of the target itself.
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(QvWriteWholeFileAtomic(path.c_str(), "new", 3));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read(dir, "ro.txt"), "old");  // nothing truncated or replaced
    HANDLE r = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(r, INVALID_HANDLE_VALUE);
    CloseHandle(r);

    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
#if !defined(_WIN32)
    ASSERT_EQ(stat(dir.File("ro.txt").c_str(), &st), 0);
    // Only the owner's write bit is required to come back; the test leaves the other two open.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
#endif
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Works through one directory tree in order, so later steps rely on earlier ones: "sub\b" is made
// by a copy, refreshed by a second copy, replaced by a move and at last moved out again as "n".
TEST(Files, CopyMoveDeleteAndDirectories) {
    QorvaTest::TempDir dir;
    Write(dir, "a", "alpha");
    EXPECT_TRUE(CreateDirectoryW(dir.Wide("sub").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(dir.Wide("sub").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The parent "x" does not exist and is not created along the way.
    EXPECT_FALSE(CreateDirectoryW(dir.Wide("x\\y").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // The last argument is the fail-if-exists flag: TRUE refuses an existing target, FALSE
    // overwrites it.
    EXPECT_TRUE(CopyFileW(dir.Wide("a").c_str(), dir.Wide("sub\\b").c_str(), TRUE));
    EXPECT_EQ(Read(dir, "sub/b"), "alpha");
    EXPECT_FALSE(CopyFileW(dir.Wide("a").c_str(), dir.Wide("sub\\b").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    Write(dir, "a", "beta");
    EXPECT_TRUE(CopyFileW(dir.Wide("a").c_str(), dir.Wide("sub\\b").c_str(), FALSE));
    EXPECT_EQ(Read(dir, "sub/b"), "beta");
    EXPECT_FALSE(CopyFileW(dir.Wide("none").c_str(), dir.Wide("c").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The copy takes the source's read-only attribute; a read-only target is not replaced.
    ASSERT_TRUE(SetFileAttributesW(dir.Wide("a").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(CopyFileW(dir.Wide("a").c_str(), dir.Wide("ro").c_str(), FALSE));
    EXPECT_EQ(GetFileAttributesW(dir.Wide("ro").c_str()), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(CopyFileW(dir.Wide("sub\\b").c_str(), dir.Wide("ro").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    Write(dir, "m", "move me");
    // Without the replace flag an existing target stops the move. The target's content is checked
    // again before the same move is repeated with the flag.
    EXPECT_FALSE(MoveFileExW(dir.Wide("m").c_str(), dir.Wide("sub\\b").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Read(dir, "sub/b"), "beta");
    EXPECT_TRUE(
        MoveFileExW(dir.Wide("m").c_str(), dir.Wide("sub\\b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read(dir, "sub/b"), "move me");
    EXPECT_EQ(GetFileAttributesW(dir.Wide("m").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(MoveFileExW(dir.Wide("sub\\b").c_str(), dir.Wide("n").c_str(), 0));
    EXPECT_FALSE(MoveFileExW(dir.Wide("n").c_str(), nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_FALSE(DeleteFileW(dir.Wide("sub").c_str()));  // a directory
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DeleteFileW(dir.Wide("n").c_str()));
    EXPECT_FALSE(DeleteFileW(dir.Wide("n").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Makes a replacement fail part way and checks that the old content is still whole, then lets one
// succeed and checks what carries over.
TEST(Files, AtomicWriteLeavesOldContentWhenTheWriteFails) {
    QorvaTest::TempDir dir;
    Write(dir, "state", "old content");
    std::string big(64 * 1024, 'n');
    {
        // The content is 64 KiB against a limit of 1024, so the write cannot finish. The block
        // ends the object's life before the later writes, which have to succeed.
        QorvaTest::WriteFailure failure(dir.Wide("state"), 1024);
        EXPECT_FALSE(QvWriteWholeFileAtomic(dir.Wide("state").c_str(), big.data(), big.size()));
    }
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(Read(dir, "state"), "old content");
    EXPECT_EQ(CountEntries(dir), 1);  // no temporary file is left behind

#if !defined(_WIN32)
    // Permissions of an existing file survive a replacement.
    chmod(dir.File("state").c_str(), 0640);
    Write(dir, "state", big);
    struct stat st;
    ASSERT_EQ(stat(dir.File("state").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
#else
    Write(dir, "state", big);
#endif
    EXPECT_EQ(Read(dir, "state"), big);
    EXPECT_FALSE(QvWriteWholeFileAtomic(dir.Wide("nodir\\f").c_str(), "x", 1));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A null buffer with a length of one is refused, unlike the null buffer of length zero that
    // WriteFile accepts.
    EXPECT_FALSE(QvWriteWholeFileAtomic(dir.Wide("f").c_str(), nullptr, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    std::string out;
    EXPECT_FALSE(QvReadWholeFile(dir.Wide().c_str(), &out));  // a directory
    EXPECT_FALSE(QvReadWholeFile(dir.Wide("f").c_str(), nullptr));
}

TEST(Clock, TickCountsAreMonotonicAndAgree) {
    unsigned long long t64 = GetTickCount64();
    DWORD t32 = GetTickCount();
    // The 32-bit count is read second, so it may be slightly ahead but not behind. Unsigned
    // subtraction handles the wrap: with 0xFFFFFFFE first and 1 after it, the difference is 3.
    EXPECT_LE(static_cast<DWORD>(t32 - static_cast<DWORD>(t64)), 5u);  // modular: survives a wrap
    Sleep(20);
    unsigned long long later = GetTickCount64();
#if defined(_WIN32)
    // The allowance is added on the left because the values are unsigned. A measured step of 4 ms
    // still passes, since 4 + 16 = 20.
    EXPECT_GE(later - t64 + 16, 20u);  // the system's tick moves in steps of up to 16 ms
#else
    EXPECT_GE(later - t64, 20u);
#endif
    // A wide upper limit that tolerates a busy machine but would catch a tick in the wrong unit.
    EXPECT_LT(later - t64, 2000u);
    Sleep(0);
    SYSTEMTIME st{};
    GetLocalTime(&st);
    EXPECT_GE(st.wYear, 2024);
    EXPECT_GE(st.wMonth, 1);
    EXPECT_LE(st.wMonth, 12);
    EXPECT_LE(st.wDayOfWeek, 6);
    EXPECT_LT(st.wMilliseconds, 1000);
    GetLocalTime(nullptr);  // ignored
}

}  // namespace
