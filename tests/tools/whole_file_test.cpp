// The tools' one whole-file reader on real files, and what the tools make of
// its failures: the tree file, the settings files and the server list.
#include "tools/common/whole_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"
#include "tools/dirclient/home_check.h"
#include "tools/dirserver/tree_file.h"

#if !defined(_WIN32)
// The failures are made with symbolic links and POSIX name limits.
namespace {

namespace fs = std::filesystem;

constexpr size_t k64MiB = size_t(64) << 20;

// A file of `size` zero bytes that takes no room on disk.
void MakeSparse(const std::string& path, size_t size) {
    ASSERT_TRUE(QorvaTest::WriteFileText(path, ""));
    fs::resize_file(path, size);
}

TEST(ToolWholeFile, ReadsWholeOrSaysWhy) {
    QorvaTest::TempDir dir;
    ASSERT_TRUE(QorvaTest::WriteFileText(dir.File("ten"), "0123456789"));
    ASSERT_TRUE(QorvaTest::WriteFileText(dir.File("empty"), ""));
    fs::create_directory(dir.File("folder"));
    fs::create_symlink(dir.File("loop"), dir.File("loop"));
    const std::string tooLong = dir.File(std::string(300, 'n'));
    const struct {
        std::string path;
        size_t limit;
        int error;  // 0: read
        std::string text;
    } cases[] = {
        {dir.File("ten"), 10, 0, "0123456789"}, {dir.File("ten"), 9, EFBIG, ""},
        {dir.File("empty"), 0, 0, ""},          {dir.File("missing"), 10, ENOENT, ""},
        {dir.File("folder"), 10, EISDIR, ""},   {dir.File("loop"), 10, ELOOP, ""},
        {tooLong, 10, ENAMETOOLONG, ""},        {dir.File("ten") + "/below", 10, ENOTDIR, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(dir.Path().size()).substr(0, 20));
        std::string out = "left over";
        int error = 0;
        EXPECT_EQ(ToolCommon::ReadWholeFile(c.path, c.limit, &out, &error), c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(out, c.text);
    }
    EXPECT_EQ(ToolCommon::ReadFailureText(EFBIG, k64MiB), "larger than 64 MiB");
    EXPECT_EQ(ToolCommon::ReadFailureText(EFBIG, 1000), "larger than 1000 bytes");
    EXPECT_EQ(ToolCommon::ReadFailureText(ENOENT, 1000), "No such file or directory");
}

// A settings file or server list that cannot be looked at is not "missing",
// and a list larger than the library reads is told, not checked cut short.
TEST(ToolWholeFile, HomeChecksTellWhyAFileIsNotRead) {
    QorvaTest::TempDir dir;
    fs::create_symlink(dir.File("loop"), dir.File("loop"));
    const unsigned char key[16] = {};
    std::string why;
    EXPECT_FALSE(DirClient::CheckSettingsFile(dir.File("loop"), key, &why));
    EXPECT_EQ(why, "cannot be read: Too many levels of symbolic links");
    EXPECT_FALSE(DirClient::CheckSettingsFile(dir.File("missing"), key, &why));
    EXPECT_EQ(why.rfind("missing (the library would use its defaults", 0), 0u) << why;

    bool syntaxError = true;
    std::vector<std::string> lines =
        DirClient::CheckServerList(dir.File("missing"), "DirServer", &syntaxError);
    EXPECT_TRUE(lines.empty());  // told with its backup by the caller
    EXPECT_FALSE(syntaxError);
    lines = DirClient::CheckServerList(dir.File("loop"), "DirServer", &syntaxError);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], dir.File("loop") + ": cannot be read: Too many levels of symbolic links");
    MakeSparse(dir.File("huge.xml"), k64MiB + 1);
    lines = DirClient::CheckServerList(dir.File("huge.xml"), "DirServer", &syntaxError);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              dir.File("huge.xml") + ": larger than 64 MiB; the library does not read it");
}

TEST(ToolWholeFile, ATreeFileLargerThanAnyTreeIsRefused) {
    QorvaTest::TempDir dir;
    MakeSparse(dir.File("tree.json"), k64MiB + 1);
    DirServer::TreeData tree;
    std::string error;
    EXPECT_FALSE(DirServer::LoadTreeFile(dir.File("tree.json"), &tree, &error));
    EXPECT_EQ(error, dir.File("tree.json") + ": larger than 64 MiB");
}

}  // namespace
#endif
