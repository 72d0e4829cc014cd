// The last-good-address flag on a real dynamic INI file beside a server list
// in a temporary directory.
#include "dirclient/last_good_addr.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/ini.h"
#include "platform/module.h"
#include "platform/wstring.h"
#include "tests/support/test_support.h"

namespace Qorva {
namespace {

// Set before the first line is written: the log library reads the settings
// when it is loaded.
struct LogFileSetting {
    // The member dir is built before this body runs, so the path exists when it goes into the
    // environment.
    LogFileSetting() { setenv("QORVA_LOG_FILE", dir.File("last_good_addr.log").c_str(), 1); }
    QorvaTest::TempDir dir;
};
// The lambda runs during static initialization, before main. The function-local static keeps the
// directory until the process ends, so the log outlasts each test.
const LogFileSetting& g_logSetting = []() -> const LogFileSetting& {
    static LogFileSetting setting;
    return setting;
}();

// Each test gets its own fixture object and so an empty directory. servers.xml itself is never
// written: only its path matters, from which the code under test derives serversdynamic.ini.
class LastGoodAddrTest : public ::testing::Test {
protected:
    std::u16string ListPath() { return m_dir.Wide("servers.xml"); }
    std::string IniFile() { return m_dir.File("serversdynamic.ini"); }
    std::u16string IniPath() { return m_dir.Wide("serversdynamic.ini"); }
    // -1 means the key or the file is absent, which sets it apart from a stored 0. Text that is no
    // number reads as 0.
    int Value(const char16_t* key) {
        return int(GetPrivateProfileIntW(u"DirServer", key, -1, IniPath().c_str()));
    }
    // One log serves the whole process. In the first test the lines contain that test's own
    // temporary path, which ties them to it.
    static bool Logged(const std::string& line) {
        return QorvaTest::WaitForFileText(g_logSetting.dir.File("last_good_addr.log"), line);
    }

    QorvaTest::TempDir m_dir;
};

TEST_F(LastGoodAddrTest, WithoutTheFileOnlyLogs) {
    BeginCheckLastAddr(ListPath().c_str());
    EndCheckLastAddr(ListPath().c_str());
    // Neither call may create the INI file when there is none.
    EXPECT_TRUE(QorvaTest::ReadFileText(IniFile()).empty());
    const std::string ini = QvToUtf8Lossy(IniPath());
    EXPECT_TRUE(Logged("[Dir][CDirInfo::BeginCheckLastAddr] Dynamic Config File " + ini));
    EXPECT_TRUE(Logged("[Dir][CDirInfo::EndCheckLastAddr] Dynamic Config File " + ini));
    // Paths that name no file count as no file.
    for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u"", u"\\"}) {
        // No expectation here: the calls just have to return for a null path, an empty one and a
        // bare separator.
        BeginCheckLastAddr(path);
        EndCheckLastAddr(path);
    }
}

TEST_F(LastGoodAddrTest, BeginTrustsTheServerOnlyAfterACompletedExchange) {
    // With LastSucceed=1 the server 7:8000 stays and the flag drops to 0, ready for the next
    // exchange. Other values zero both server keys. An absent flag stays absent, so it reads -1
    // afterwards.
    const struct {
        const char* name;
        const char* lastSucceed;  // null: absent
        int serverId, port, lastSucceedAfter;
    } cases[] = {
        {"completed", "1", 7, 8000, 0},
        {"not completed", "0", 0, 0, 0},
        {"absent", nullptr, 0, 0, -1},
        {"not a number", "yes", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole file is rewritten per case, so the flag left by the previous case cannot leak
        // into the next.
        std::string text = "[DirServer]\nsuccessfulserverid=7\nsuccessfulport=8000\n";
        if (c.lastSucceed != nullptr) {
            text += std::string("LastSucceed=") + c.lastSucceed + "\n";
        }
        ASSERT_TRUE(QorvaTest::WriteFileText(IniFile(), text));
        BeginCheckLastAddr(ListPath().c_str());
        EXPECT_EQ(Value(u"successfulserverid"), c.serverId);
        EXPECT_EQ(Value(u"successfulport"), c.port);
        EXPECT_EQ(Value(u"LastSucceed"), c.lastSucceedAfter);
    }
    EXPECT_TRUE(Logged("[Dir][CDirInfo::BeginCheckLastAddr] 【LastSucess = 1】"));
}

TEST_F(LastGoodAddrTest, EndMarksTheExchangeAndTheNextStartKeepsTheServer) {
    ASSERT_TRUE(QorvaTest::WriteFileText(
        IniFile(), "; kept\n[DirServer]\nsuccessfulserverid=3\nsuccessfulport=443\n"));
    BeginCheckLastAddr(ListPath().c_str());  // LastSucceed absent: forgotten
    EXPECT_EQ(Value(u"successfulserverid"), 0);
    // Plays the client storing the server it reached in between Begin and End, since the Begin
    // above has just zeroed it.
    ASSERT_TRUE(
        WritePrivateProfileStringW(u"DirServer", u"successfulserverid", u"3", IniPath().c_str()));
    ASSERT_TRUE(
        WritePrivateProfileStringW(u"DirServer", u"successfulport", u"443", IniPath().c_str()));
    EndCheckLastAddr(ListPath().c_str());
    EXPECT_EQ(Value(u"LastSucceed"), 1);
    EXPECT_TRUE(Logged("[Dir][CDirInfo::EndCheckLastAddr] 【LastSucessd置1】"));

    // Reads the 1 that End left, keeps 3:443 and lowers the flag. With no End in between, the
    // second Begin finds 0 and forgets the server.
    BeginCheckLastAddr(ListPath().c_str());  // the next run
    EXPECT_EQ(Value(u"LastSucceed"), 0);
    EXPECT_EQ(Value(u"successfulserverid"), 3);
    EXPECT_EQ(Value(u"successfulport"), 443);
    BeginCheckLastAddr(ListPath().c_str());  // and a run after one that never completed
    EXPECT_EQ(Value(u"successfulserverid"), 0);
    EXPECT_EQ(Value(u"successfulport"), 0);
    // rfind from position 0 can only match at the very start, so this checks that the leading
    // comment line survived all the rewrites.
    EXPECT_EQ(QorvaTest::ReadFileText(IniFile()).rfind("; kept\n", 0), 0u);
}

TEST_F(LastGoodAddrTest, EachServerListMarksItsOwnFile) {
    // Absolute lists by turns, then one relative list under two module
    // directories: every call finds the file beside the list it names.
    QorvaTest::TempDir other;
    const std::string files[] = {m_dir.File("adynamic.ini"), m_dir.File("bdynamic.ini"),
                                 m_dir.File("reldynamic.ini"), other.File("reldynamic.ini")};
    auto reset = [&] {
        for (const std::string& file : files)
            ASSERT_TRUE(QorvaTest::WriteFileText(file, "[DirServer]\nLastSucceed=0\n"));
    };
    // One digit per file in the order of files: "0100" means only bdynamic.ini was marked. A
    // missing key would show as -1 and break the pattern.
    auto marked = [&] {
        std::string flags;
        for (const std::string& file : files) {
            const std::u16string wide = QvFromUtf8Lossy(file);
            flags += std::to_string(
                GetPrivateProfileIntW(u"DirServer", u"LastSucceed", -1, wide.c_str()));
        }
        return flags;
    };
    // The order matters: returning to a.xml after b.xml, and using the same string rel.xml under
    // changing module directories, would expose a path remembered from an earlier call.
    const struct {
        const char16_t* list;
        const QorvaTest::TempDir* moduleDirectory;  // null: absolute list
        const char* marked;
    } steps[] = {
        {u"a.xml", nullptr, "1000"},  {u"b.xml", nullptr, "0100"},  {u"a.xml", nullptr, "1000"},
        {u"rel.xml", &m_dir, "0010"}, {u"rel.xml", &other, "0001"}, {u"rel.xml", &m_dir, "0010"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(QvToUtf8Lossy(step.list));
        reset();
        if (step.moduleDirectory) {
            ASSERT_TRUE(QvSetModuleDirectory(step.moduleDirectory->Wide().c_str()));
            EndCheckLastAddr(step.list);
            // Undone at once, so that later steps and tests do not resolve against this directory.
            QvResetModuleDirectory();
        } else {
            EndCheckLastAddr(m_dir.Wide(QvToUtf8Lossy(step.list)).c_str());
        }
        EXPECT_EQ(marked(), step.marked);
    }
}

}  // namespace
}  // namespace Qorva
