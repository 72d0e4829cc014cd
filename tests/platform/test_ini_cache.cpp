// The INI functions keep settled files parsed between calls: every change
// made from outside must still be seen, whatever it keeps of the old file's
// size and time stamps. On Windows they read the file every time.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/ini.h"
#include "platform/ini_internal.h"
#include "platform/wstring.h"
#include "tests/support/test_support.h"

namespace {

#if defined(_WIN32)
constexpr bool kCaches = false;
#else
constexpr bool kCaches = true;
#endif

class IniCache : public testing::Test {
protected:
    void Put(const std::string& path, const std::string& data) {
        ASSERT_TRUE(QvWriteWholeFileAtomic(Wide(path).c_str(), data.data(), data.size()));
    }
    static std::u16string Wide(const std::string& path) { return QvFromUtf8Lossy(path); }
    std::u16string Get(const std::string& path, const char16_t* key = u"k") {
        WCHAR out[64];
        DWORD n = GetPrivateProfileStringW(u"S", key, u"<default>", out, 64, Wide(path).c_str());
        return std::u16string(out, n);
    }
    // A file is kept only once its last change is some ticks old: a change
    // in the same tick as the one before could leave its stamp as it was.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }
    // Reads the file once, so that it is kept, and checks that a second
    // read is served without reading the file.
    void ReadUntilKept(const std::string& path, const std::u16string& expected) {
        Settle();
        EXPECT_EQ(Get(path), expected);
        const size_t reads = QvIniFileReads();
        EXPECT_EQ(Get(path), expected);
        EXPECT_EQ(QvIniFileReads() - reads, kCaches ? 0u : 1u);
    }

    QorvaTest::TempDir m_dir;
    std::string m_path = m_dir.File("cache.ini");
};

#if !defined(_WIN32)
// Writes in place (same inode, same size) and puts the old modification time
// back: only the status change time still tells.
void EditInPlaceKeepingTimes(const std::string& path, off_t offset, const std::string& bytes) {
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
    close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// A new file of the same size and modification time renamed over the old.
void ReplaceKeepingTimes(const std::string& path, const std::string& data) {
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const std::string temp = path + ".new";
    ASSERT_TRUE(QorvaTest::WriteFileText(temp, data));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
    ASSERT_EQ(rename(temp.c_str(), path.c_str()), 0);
}
#endif

TEST_F(IniCache, EveryChangeFromOutsideIsSeen) {
    const std::string kFile = "[S]\nk=aaaa\n";
    const struct {
        const char* name;
        void (*change)(const std::string& path);
        const char16_t* expected;
    } cases[] = {
        {"rewritten", [](const std::string& p) { QorvaTest::WriteFileText(p, "[S]\nk=bbbbbb\n"); },
         u"bbbbbb"},
        {"deleted", [](const std::string& p) { std::remove(p.c_str()); }, u"<default>"},
        {"a directory in its place",
         [](const std::string& p) {
             std::remove(p.c_str());
             std::filesystem::create_directory(p);
         },
         u"<default>"},
#if !defined(_WIN32)
        {"same size in place, old times",
         [](const std::string& p) { EditInPlaceKeepingTimes(p, 6, "bbbb"); }, u"bbbb"},
        {"replaced, same size and times",
         [](const std::string& p) { ReplaceKeepingTimes(p, "[S]\nk=cccc\n"); }, u"cccc"},
        {"made unreadable",
         [](const std::string& p) {
             if (geteuid() == 0) {
                 EditInPlaceKeepingTimes(p, 6, "dddd");  // root reads it all the same
             }
             chmod(p.c_str(), 0);
         },
         geteuid() == 0 ? u"dddd" : u"<default>"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_path);
        Put(m_path, kFile);
        ReadUntilKept(m_path, u"aaaa");
        c.change(m_path);
        EXPECT_EQ(Get(m_path), c.expected);
#if !defined(_WIN32)
        chmod(m_path.c_str(), 0644);
#endif
    }
}

#if !defined(_WIN32)
TEST_F(IniCache, AFreshChangeIsNeverTakenOnItsStamp) {
    // Two changes in one tick may carry the same times: a file whose last
    // change is that recent is read every time.
    Put(m_path, "[S]\nk=aaaa\n");
    EXPECT_EQ(Get(m_path), u"aaaa");
    EditInPlaceKeepingTimes(m_path, 6, "bbbb");
    const size_t reads = QvIniFileReads();
    EXPECT_EQ(Get(m_path), u"bbbb");
    EXPECT_EQ(QvIniFileReads() - reads, 1u);
}
#endif

TEST_F(IniCache, WritesCompareWithTheFileAsItIsNow) {
    Put(m_path, "[S]\nk=aaaa\n");
    ReadUntilKept(m_path, u"aaaa");
#if !defined(_WIN32)
    EditInPlaceKeepingTimes(m_path, 6, "bbbb");
#else
    QorvaTest::WriteFileText(m_path, "[S]\nk=bbbb\n");
#endif
    // The file says bbbb now: writing aaaa is a change, not a repetition.
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"aaaa", Wide(m_path).c_str()));
    EXPECT_EQ(QorvaTest::ReadFileText(m_path), "[S]\nk=aaaa\n");

    // Our own write replaced the file; it is read until it has settled.
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"eeee", Wide(m_path).c_str()));
    const size_t reads = QvIniFileReads();
    EXPECT_EQ(Get(m_path), u"eeee");
    EXPECT_EQ(QvIniFileReads() - reads, 1u);
    ReadUntilKept(m_path, u"eeee");
    // A write of what the kept copy holds changes nothing and reads nothing.
    const size_t before = QvIniFileReads();
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"eeee", Wide(m_path).c_str()));
    EXPECT_EQ(QvIniFileReads() - before, kCaches ? 0u : 1u);
    EXPECT_EQ(QorvaTest::ReadFileText(m_path), "[S]\nk=eeee\n");
}

TEST_F(IniCache, OnlyAFewFilesAreKept) {
    std::string paths[5];
    for (int i = 0; i < 5; ++i) {
        paths[i] = m_dir.File("f" + std::to_string(i) + ".ini");
        Put(paths[i], "[S]\nk=" + std::to_string(i) + "\n");
    }
    Settle();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Get(paths[i]), QvFromUtf8Lossy(std::to_string(i)));
    // Four are kept; the one used longest ago made room for the fifth.
    size_t reads = QvIniFileReads();
    for (int i = 1; i < 5; ++i) EXPECT_EQ(Get(paths[i]), QvFromUtf8Lossy(std::to_string(i)));
    EXPECT_EQ(QvIniFileReads() - reads, kCaches ? 0u : 4u);
    reads = QvIniFileReads();
    EXPECT_EQ(Get(paths[0]), u"0");
    EXPECT_EQ(QvIniFileReads() - reads, 1u);
}

}  // namespace
