// FileOperator: module directory, absolute paths, path pieces, existence and
// directory creation.
#include <gtest/gtest.h>

#include <filesystem>

#include "helpers_test_support.h"
#include "runtime/helpers/file_operator.h"

namespace {

using QorvaHelpersTest::ModuleDirectory;
using QorvaHelpersTest::Narrow;
using QorvaHelpersTest::NativeModuleDirectory;
using QorvaHelpersTest::ScratchDir;

class CPaths : public Qorva::FileOperator<CPaths> {};

// One call of a path operation: `size` is the capacity passed on, terminator included, and must
// not exceed the 600 units that Call provides.
struct PathCase {
    const char16_t* path;
    int size;
    int result;
    std::u16string text;  // when result is 1
};

// Runs one operation on a local buffer and returns its text, or an empty string when the operation
// reports 0. What a failed call left in the buffer is therefore not looked at.
std::u16string Call(int (*operation)(LPCWSTR, LPWSTR, int), const PathCase& c, int* result) {
    char16_t out[600];
    // The filler makes a missing terminator visible as trailing "#" characters, and the zero in
    // the last unit keeps the string construction inside the buffer even then.
    std::fill(std::begin(out), std::end(out), u'#');
    out[599] = 0;
    *result = operation(c.path, out, c.size);
    return *result ? std::u16string(out) : std::u16string();
}

TEST(FileOperator, ModuleDirectoryIsThePlatformsWithoutTrailingSeparator) {
    std::u16string directory = CPaths::GetModuleDirectory();
    EXPECT_FALSE(directory.empty());
    EXPECT_EQ(directory, ModuleDirectory());
    // Joined paths put a backslash after this directory, so a separator at its end would be
    // doubled.
    EXPECT_NE(directory.back(), u'\\');
    EXPECT_NE(directory.back(), u'/');
}

TEST(FileOperator, ToAbsolutePathJoinsRelativePathsAndCopiesAbsoluteOnes) {
    const std::u16string dir = ModuleDirectory();
    // The expected text is built from the real module directory, so the size limits in the table
    // follow its length wherever the tests run.
    const std::u16string joined = dir + u"\\config\\dirserver.xml";
    // A drive letter, a leading double backslash, a single leading backslash and a leading slash
    // all count as absolute and come back unchanged. The size must cover the terminator too: the
    // joined length plus 1 is accepted, the joined length alone is refused.
    const PathCase cases[] = {
        {u"config\\dirserver.xml", 600, 1, joined},
        {u"C:\\Games\\config.xml", 600, 1, u"C:\\Games\\config.xml"},
        {u"\\\\server\\share\\list.xml", 600, 1, u"\\\\server\\share\\list.xml"},
        {u"\\rooted\\file", 600, 1, u"\\rooted\\file"},
        {u"/usr/share/game/file", 600, 1, u"/usr/share/game/file"},
        {u"C:\\abc", 7, 1, u"C:\\abc"},  // 6 characters fit in 7
        {u"C:\\abc", 6, 0, u""},         // an absolute path is never cut
        // A relative path is never cut either: it fits, or it is refused.
        {u"config\\dirserver.xml", static_cast<int>(joined.size()) + 1, 1, joined},
        {u"config\\dirserver.xml", static_cast<int>(joined.size()), 0, u""},
        {nullptr, 600, 0, u""},
        {u"x", 0, 0, u""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(Narrow(c.path ? c.path : u"(null)") + " size " + std::to_string(c.size));
        int result = 0;
        std::u16string text = Call(&CPaths::ToAbsolutePath, c, &result);
        EXPECT_EQ(result, c.result);
        if (c.result) {
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(FileOperator, JoinModuleDirectoryRefusesNullAndBuffersTooSmall) {
    char16_t out[8] = u"keep";
    EXPECT_EQ(CPaths::JoinModuleDirectory(nullptr, out, 8), 0);
    EXPECT_EQ(CPaths::JoinModuleDirectory(u"a", nullptr, 8), 0);
    EXPECT_EQ(CPaths::JoinModuleDirectory(u"a", out, 1), 0);
    EXPECT_EQ(std::u16string(out), u"keep");
    // A join that does not fit is refused, not cut.
    EXPECT_EQ(CPaths::JoinModuleDirectory(u"a", out, 2), 0);
    // Two units would hold "a" and its terminator, but not the directory in front of it: the size
    // is judged against the whole joined path.
    EXPECT_EQ(std::u16string(out), u"keep");
    const std::u16string joined = ModuleDirectory() + u"\\a";
    // One unit more than the joined length is the smallest buffer that can work. The "#" filling
    // proves that the call writes the terminator itself.
    std::u16string room(joined.size() + 1, u'#');
    EXPECT_EQ(CPaths::JoinModuleDirectory(u"a", room.data(), int(room.size())), 1);
    EXPECT_EQ(std::u16string(room.c_str()), joined);
}

TEST(FileOperator, PathPieces) {
    const std::u16string dir = ModuleDirectory();
    // The operations share one signature, so a single table can drive them. A parent folder is
    // taken from the absolute form of the path, which is why "name.xml" gives the module
    // directory. Title and extension split at the last dot after the last separator: "b.c.txt"
    // gives "b.c", and the dot in "dir.d\file" does not count.
    struct Case {
        int (*operation)(LPCWSTR, LPWSTR, int);
        PathCase c;
    } cases[] = {
        {&CPaths::GetParentFolder, {u"C:\\a\\b.txt", 600, 1, u"C:\\a"}},
        {&CPaths::GetParentFolder, {u"/srv/game/list.xml", 600, 1, u"/srv/game"}},
        {&CPaths::GetParentFolder, {u"C:\\a\\b/c.txt", 600, 1, u"C:\\a\\b"}},  // a later "/"
        {&CPaths::GetParentFolder, {u"config\\x.xml", 600, 1, dir + u"\\config"}},
        {&CPaths::GetParentFolder, {u"name.xml", 600, 1, dir}},
        {&CPaths::GetParentFolder, {u"\\top", 600, 0, u""}},  // empty result
        {&CPaths::GetParentFolder, {u"C:", 600, 0, u""}},     // no separator
        {&CPaths::GetParentFolder, {u"C:\\a\\b.txt", 4, 0, u""}},
        {&CPaths::GetParentFolder, {u"C:\\a\\b.txt", 5, 1, u"C:\\a"}},
        {&CPaths::GetFileTitle, {u"C:\\a\\b.c.txt", 600, 1, u"b.c"}},
        {&CPaths::GetFileTitle, {u"dir/file", 600, 1, u"file"}},
        {&CPaths::GetFileTitle, {u"dirserver.xml", 600, 1, u"dirserver"}},
        {&CPaths::GetFileTitle, {u"dir.d\\file", 600, 1, u"file"}},
        {&CPaths::GetFileTitle, {u".hidden", 600, 0, u""}},
        {&CPaths::GetFileTitle, {u"dir\\", 600, 0, u""}},
        {&CPaths::GetFileTitle, {u"abcd.x", 4, 0, u""}},
        {&CPaths::GetFileTitle, {u"abcd.x", 5, 1, u"abcd"}},
        {&CPaths::GetExtension, {u"list.xml", 600, 1, u"xml"}},
        {&CPaths::GetExtension, {u"a.tar.gz", 600, 1, u"gz"}},
        {&CPaths::GetExtension, {u"file.", 600, 1, u""}},
        {&CPaths::GetExtension, {u"noext", 600, 0, u""}},
        {&CPaths::GetExtension, {u"dir.d\\file", 600, 0, u""}},
        {&CPaths::GetExtension, {u"a.xmlz", 4, 0, u""}},
        {&CPaths::GetExtension, {u"a.xmlz", 5, 1, u"xmlz"}},
        {&CPaths::GetExtension, {nullptr, 600, 0, u""}},
    };
    // The small sizes come in pairs around the limit: "C:\a", "abcd" and "xmlz" have four
    // characters each, so 4 is refused and 5 is enough.
    for (const Case& test : cases) {
        SCOPED_TRACE(Narrow(test.c.path ? test.c.path : u"(null)") + " size " +
                     std::to_string(test.c.size));
        int result = 0;
        std::u16string text = Call(test.operation, test.c, &result);
        EXPECT_EQ(result, test.c.result);
        // The result has to be checked apart from the text: "file." succeeds with an empty
        // extension while "noext" fails, and Call returns an empty string for both.
        if (test.c.result) {
            EXPECT_EQ(text, test.c.text);
        }
    }
}

TEST(FileOperator, ExistenceOfFilesAndDirectories) {
    ScratchDir dir;
    dir.Write("file.txt", "x");
    // The second and third columns are FileExists with its flag at 1 and at 0. They differ only
    // for a directory, which counts as a file just when the flag allows it.
    struct Case {
        std::u16string path;
        int fileAllowingDirectory;
        int file;
        int pathExists;
    } cases[] = {
        {dir.Wide("file.txt"), 1, 1, 1},
        {dir.Wide(), 1, 0, 1},  // a directory
        {dir.Wide("missing"), 0, 0, 0},
        {u"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        EXPECT_EQ(CPaths::FileExists(c.path.c_str(), 1), c.fileAllowingDirectory);
        EXPECT_EQ(CPaths::FileExists(c.path.c_str(), 0), c.file);
        EXPECT_EQ(CPaths::PathExists(c.path.c_str()), c.pathExists);
    }
    EXPECT_EQ(CPaths::FileExists(nullptr, 1), 0);
    EXPECT_EQ(CPaths::PathExists(nullptr), 0);
}

TEST(FileOperator, RelativePathsAreFoundInTheModuleDirectoryNotTheCurrentOne) {
    ScratchDir inModule(NativeModuleDirectory());
    ASSERT_FALSE(inModule.Path().empty());
    inModule.Write("here.txt", "x");
    std::u16string relative = QvFromUtf8Lossy(inModule.Name()) + u"\\here.txt";
    // The current directory belongs to the whole process, so it is saved here and put back at the
    // end, or later tests would run in the temporary directory.
    std::filesystem::path previous = std::filesystem::current_path();
    // Moving away makes sure that the relative path can be found only through the module
    // directory.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    EXPECT_EQ(CPaths::FileExists(relative.c_str(), 0), 1);
    EXPECT_EQ(CPaths::PathExists(relative.c_str()), 1);
    // Only the folder part is created; "file.txt" itself need not exist.
    std::u16string newFolder = QvFromUtf8Lossy(inModule.Name()) + u"\\made\\file.txt";
    EXPECT_EQ(CPaths::CreateDirectoryForFile(newFolder.c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_directory(inModule.Path() / "made"));
    std::filesystem::current_path(previous);
}

TEST(FileOperator, ValidPaths) {
    // The check concerns the characters in the text: each of < > " | * ? makes a path invalid. An
    // empty path contains none of them and passes, while null does not.
    struct Case {
        const char16_t* path;
        int valid;
    } cases[] = {{u"C:\\a\\b.txt", 1}, {u"", 1},      {u"a<b", 0}, {u"a>b", 0}, {u"a\"b", 0},
                 {u"a|b", 0},          {u"*.xml", 0}, {u"a?", 0},  {nullptr, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(CPaths::IsValidPath(c.path), c.valid) << Narrow(c.path ? c.path : u"(null)");
    }
}

TEST(FileOperator, CreatesOneDirectoryLevel) {
    ScratchDir dir;
    EXPECT_EQ(CPaths::CreateDir(dir.Wide().c_str()), 1);  // exists already
    EXPECT_EQ(CPaths::CreateDir(dir.Wide("one").c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "one"));
    EXPECT_EQ(CPaths::CreateDir(dir.Wide("x/y").c_str()), 0);  // parent missing: one level only
    // The last piece is taken as a file name and dropped, so the folder "two" is made but no file.
    EXPECT_EQ(CPaths::CreateDirectoryForFile(dir.Wide("two/file.txt").c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "two"));
    // Linux itself allows "*" in a name, so this refusal has to come from the helper and not from
    // the file system.
    EXPECT_EQ(CPaths::CreateDirectoryForFile(dir.Wide("bad*/file.txt").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "bad*"));
    EXPECT_EQ(CPaths::CreateDir(nullptr), 0);
    EXPECT_EQ(CPaths::CreateDirectoryForFile(nullptr), 0);
}

}  // namespace
