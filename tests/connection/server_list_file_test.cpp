// The server-list reader and the last-success file on real files in a
// temporary directory, read through the real XML parser component.
#include "connection/server_list_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/ini.h"
#include "platform/module.h"
#include "tests/support/test_support.h"

namespace Qorva {
namespace {

// Set before the first line is written: the log library reads the settings
// when it is loaded.
struct LogFileSetting {
    // Members are built before the constructor's body runs, so the directory exists when its path
    // goes into the environment. The last argument replaces a value that is already set.
    LogFileSetting() { setenv("QORVA_LOG_FILE", dir.File("server_list.log").c_str(), 1); }
    QorvaTest::TempDir dir;
};
// The reference is bound while the program's static objects are set up, ahead of the tests, which
// sets the variable in time. The object itself lives in the function until the program ends, and
// its directory with it.
const LogFileSetting& g_logSetting = []() -> const LogFileSetting& {
    static LogFileSetting setting;
    return setting;
}();

// A path as the library's log lines show it: with the system's separators.
std::string Shown(std::string path) {
#if defined(_WIN32)
    // The test paths are put together with "/", while the log shows "\" on Windows; without this
    // the expected lines would never be found there.
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

// Waits for the line instead of reading once, as it need not be in the file when the call that
// caused it returns. All tests here share one log, so a line matches whichever test wrote it.
bool Logged(const std::string& line) {
    return QorvaTest::WaitForFileText(g_logSetting.dir.File("server_list.log"), line);
}

std::string Servers(int n, const std::string& hostPrefix = "10.0.0.") {
    std::string text;
    for (int i = 1; i <= n; ++i) {
        text += "<server" + std::to_string(i) + " host=\"" + hostPrefix + std::to_string(i) +
                "\" catalog=\"" + std::to_string(i % 3) + "\"/>";
    }
    return text;
}

std::string List(const std::string& sectionAttributes, const std::string& body) {
    return "<?xml version=\"1.0\"?><Server><DirServer " + sectionAttributes + ">" + body +
           "</DirServer></Server>";
}

// Each test gets its own fixture object, and with it an empty directory and a new parser, so no
// list, backup or ini file passes from one test to another.
class ServerListFileTest : public ::testing::Test {
protected:
    // When the parser can't be created, the fatal failure here keeps the test body from running
    // without one.
    void SetUp() override { ASSERT_TRUE(m_parser.CreateInstance(TXMLParserComponentID)); }

    std::u16string ListPath() { return m_dir.Wide("dirserver.xml"); }
    void WriteList(const std::string& text, const std::string& name = "dirserver.xml") {
        ASSERT_TRUE(QorvaTest::WriteFileText(m_dir.File(name), text));
    }
    // Hands over the member itself, since the reader may put a fresh parser in its place after a
    // failed load. Later reads in the same test then go on with that one.
    ServerListRead Read(ServerTable* table, const char16_t* section = u"DirServer") {
        return ReadServerListFile(m_parser, ListPath().c_str(), section, table);
    }
    std::u16string IniPath() { return m_dir.Wide("dirserverdynamic.ini"); }
    std::string IniText() { return QorvaTest::ReadFileText(m_dir.File("dirserverdynamic.ini")); }

    QorvaTest::TempDir m_dir;
    TQorvaPtr<ITinyXMLParser> m_parser;
};

TEST_F(ServerListFileTest, ReadsTheListWithItsLimits) {
    // The two lengths on either side of the limit: 31 characters are taken as a host, 32 are not
    // and end the list at that server.
    const std::string host31(31, 'h');
    const std::string host32(32, 'h');
    const struct {
        const char* name;
        std::string text;
        // count follows the attribute, up to 32, while inUse is how many entries from the front
        // were really filled. With server2 missing from a list of 3, count stays 3 but only the
        // first entry is in use, so a loop over count has to look at inUse as well.
        int count;      // table count
        int inUse;      // leading entries in use
        int portCount;  // -1: unchanged (stays 0)
        std::vector<int> ports;
        // 60000 and 300000 are the values of a table whose list names no time-outs. An empty
        // attribute keeps them, but one that is no number is read as 0.
        int sectionTimeOut, totalTimeOut;
    } cases[] = {
        {"two servers, two ports",
         List("count=\"2\" SectionTimeOut=\"3000\" DetectPort=\"9000\"",
              Servers(2) + "<portlist count=\"2\" port1=\"443\" port2=\"8000\"/>"),
         2,
         2,
         2,
         {443, 8000},
         3000,
         300000},
        {"a gap ends the list",
         List("count=\"3\"", "<server1 host=\"a\"/><server3 host=\"c\"/>"),
         3,
         1,
         0,
         {},
         60000,
         300000},
        {"40 servers count as 32", List("count=\"40\"", Servers(40)), 32, 32, 0, {}, 60000, 300000},
        {"portlist before the servers is not found",
         List("count=\"1\"", "<portlist count=\"1\" port1=\"80\"/>" + Servers(1)),
         1,
         1,
         0,
         {},
         60000,
         300000},
        {"15 ports count as 10",
         List("count=\"1\"", Servers(1) +
                                 "<portlist count=\"15\" port1=\"1\" port2=\"2\" port3=\"3\" "
                                 "port4=\"4\" port5=\"5\" port6=\"6\" port7=\"7\" port8=\"8\" "
                                 "port9=\"9\" port10=\"10\" port11=\"11\" port12=\"12\"/>"),
         1,
         1,
         10,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         60000,
         300000},
        {"a missing port is 0",
         List("count=\"1\"", Servers(1) + "<portlist count=\"3\" port1=\" 81 \" port3=\"83\"/>"),
         1,
         1,
         3,
         {81, 0, 83},
         60000,
         300000},
        {"a negative port count is none",
         List("count=\"1\"", Servers(1) + "<portlist count=\"-4\" port1=\"1\"/>"),
         1,
         1,
         0,
         {},
         60000,
         300000},
        {"host of 31 characters is taken",
         List("count=\"2\"", "<server1 host=\"" + host31 + "\"/>" + "<server2 host=\"b\"/>"),
         2,
         2,
         0,
         {},
         60000,
         300000},
        {"host of 32 characters ends the list",
         List("count=\"2\"", "<server1 host=\"" + host32 + "\"/>" + "<server2 host=\"b\"/>"),
         2,
         0,
         0,
         {},
         60000,
         300000},
        {"empty host ends the list",
         List("count=\"2\"", "<server1 host=\"\"/><server2 host=\"b\"/>"),
         2,
         0,
         0,
         {},
         60000,
         300000},
        {"empty time-outs keep their defaults",
         List("count=\"1\" SectionTimeOut=\"\" TotalTimeOut=\"\"", Servers(1)),
         1,
         1,
         0,
         {},
         60000,
         300000},
        {"non-numeric time-outs read as 0",
         List("count=\"1\" SectionTimeOut=\"soon\" TotalTimeOut=\" 12 \"", Servers(1)),
         1,
         1,
         0,
         {},
         0,
         12},
        {"element names in any case",
         "<SERVER><dirserver count=\"2\"><Server1 host=\"a\"/><SERVER2 host=\"b\"/>"
         "<PortList count=\"1\" port1=\"7\"/></dirserver></SERVER>",
         2,
         2,
         1,
         {7},
         60000,
         300000},
        {"attribute names exactly: Host is no host",
         List("count=\"1\"", "<server1 Host=\"a\"/>"),
         1,
         0,
         0,
         {},
         60000,
         300000},
        {"other elements are skipped",
         List("count=\"2\"", "<note/><server1 host=\"a\"/><!-- c --><x/><server2 host=\"b\"/>"),
         2,
         2,
         0,
         {},
         60000,
         300000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteList(c.text);
        // A new table for each case, as a read can leave earlier values standing, such as the port
        // count when the list has no ports.
        ServerTable table;
        ASSERT_EQ(Read(&table), ServerListRead::Loaded);
        EXPECT_EQ(table.count, c.count);
        EXPECT_EQ(table.portCount, c.portCount);
        EXPECT_EQ(table.sectionTimeOut, c.sectionTimeOut);
        EXPECT_EQ(table.totalTimeOut, c.totalTimeOut);
        // Goes over the whole table and not just count entries, so that something written behind
        // the end of the list is noticed.
        for (int i = 0; i < kServerTableSize; ++i) {
            const ServerEntry& entry = table.entries[i];
            EXPECT_EQ(entry.inUse, i < c.inUse ? 1 : 0) << i;
            // The port list belongs to the section and is copied to each entry below count. Ports
            // 443 and 8000 with two servers fill slots 0 and 1 of entries 0 and 1; the other slots
            // stay 0. A port missing in the middle leaves a 0 and does not move the later ones up.
            for (int p = 0; p < kServerPortSlots; ++p) {
                const int expected =
                    i < c.count && size_t(p) < c.ports.size() ? c.ports[size_t(p)] : 0;
                EXPECT_EQ(entry.ports[p], expected) << i << " port " << p;
            }
        }
    }
}

TEST_F(ServerListFileTest, EntriesCarryIdsCatalogsAndHosts) {
    // server3 has no host, and DetectPort is 0: one stops the list, the other is ignored.
    WriteList(List("count=\"3\" DetectPort=\"0\"", Servers(2) + "<server3/>"));
    ServerTable table;
    table.detectPort = 5;
    ASSERT_EQ(Read(&table), ServerListRead::Loaded);
    EXPECT_EQ(table.detectPort, 5);  // 0 is not taken
    const struct {
        int serverId, catalogId;
        // The third entry has its id although it has no host and is not used, so an id alone does
        // not tell that an entry counts.
        std::u16string host;
    } expected[] = {{1, 1, u"10.0.0.1"}, {2, 2, u"10.0.0.2"}, {3, 0, u""}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(table.entries[i].serverId, expected[i].serverId);
        EXPECT_EQ(table.entries[i].catalogId, expected[i].catalogId);
        EXPECT_EQ(std::u16string(table.entries[i].host), expected[i].host);
    }
    EXPECT_EQ(table.entries[3].serverId, 0);

    // A later read starts from a cleared table and keeps the port count
    // when the new list has no port list.
    table.portCount = 2;
    WriteList(List("count=\"1\"", "<server1 host=\"z\" catalog=\"9\"/>"));
    ASSERT_EQ(Read(&table), ServerListRead::Loaded);
    EXPECT_EQ(table.count, 1);
    EXPECT_EQ(table.portCount, 2);
    EXPECT_EQ(table.entries[1].inUse, 0);
    EXPECT_EQ(std::u16string(table.entries[1].host), u"");
    EXPECT_EQ(table.entries[0].catalogId, 9);
}

TEST_F(ServerListFileTest, ListsWithoutASectionOrCount) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"no Server root",
         "<Servers><DirServer count=\"1\">" + Servers(1) + "</DirServer></Servers>"},
        {"no section", "<Server><Other count=\"1\"/></Server>"},
        {"no count", List("", Servers(1))},
        {"count 0", List("count=\"0\"", Servers(1))},
        {"negative count", List("count=\"-2\"", Servers(1))},
        {"Count is no count", List("Count=\"1\"", Servers(1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteList(c.text);
        ServerTable table;
        // A mark in an otherwise empty table: it would be gone if the reader cleared the table
        // before it knew that there was a section with a count.
        table.entries[0].inUse = 1;
        EXPECT_EQ(Read(&table), ServerListRead::NoSection);
        EXPECT_EQ(table.count, 0);
        EXPECT_EQ(table.entries[0].inUse, 1);  // untouched
    }
    ServerTable table;
    WriteList(List("count=\"1\"", Servers(1)));
    // The section name comes from the caller. The same file that would load for DirServer has
    // nothing under another name.
    EXPECT_EQ(Read(&table, u"Elsewhere"), ServerListRead::NoSection);
    EXPECT_EQ(ReadServerListFile(m_parser, nullptr, u"DirServer", &table),
              ServerListRead::Unreadable);
    EXPECT_EQ(ReadServerListFile(m_parser, ListPath().c_str(), u"DirServer", nullptr),
              ServerListRead::Unreadable);
}

TEST_F(ServerListFileTest, BackupReplacesAnUnreadableList) {
    const std::string backup = List("count=\"1\"", "<server1 host=\"from.backup\"/>");
    const struct {
        const char* name;
        // Null and "" differ: with null no file is written, while "" makes an empty file, which
        // exists and is therefore kept as .broken like any other bad list.
        const char* list;  // null: no file
        bool withBackup;
        ServerListRead result;
    } cases[] = {
        {"missing, no backup", nullptr, false, ServerListRead::Unreadable},
        {"corrupt, no backup", "<Server><DirServer count=\"1\">", false,
         ServerListRead::Unreadable},
        {"missing, backup", nullptr, true, ServerListRead::Loaded},
        {"corrupt, backup", "<Server><DirServer", true, ServerListRead::Loaded},
        {"empty, backup", "", true, ServerListRead::Loaded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own directory, since a backup or a .broken file of the case before
        // would change the outcome.
        QorvaTest::TempDir dir;
        const std::u16string path = dir.Wide("dirserver.xml");
        if (c.list != nullptr) {
            ASSERT_TRUE(QorvaTest::WriteFileText(dir.File("dirserver.xml"), c.list));
        }
        if (c.withBackup) {
            ASSERT_TRUE(QorvaTest::WriteFileText(dir.File("dirserver.xml.backup"), backup));
        }
        ServerTable table;
        ASSERT_EQ(ReadServerListFile(m_parser, path.c_str(), u"DirServer", &table), c.result);
        EXPECT_TRUE(m_parser);  // a fresh parser replaced the failed one
        if (c.result == ServerListRead::Loaded) {
            EXPECT_EQ(std::u16string(table.entries[0].host), u"from.backup");
            // The backup is copied over the list and not just read in its place, so the next start
            // finds a good list.
            EXPECT_EQ(QorvaTest::ReadFileText(dir.File("dirserver.xml")), backup);
            // What the operator wrote is kept beside it; a missing file leaves nothing.
            const bool kept = GetFileAttributesW(dir.Wide("dirserver.xml.broken").c_str()) !=
                              INVALID_FILE_ATTRIBUTES;
            EXPECT_EQ(kept, c.list != nullptr);
            if (c.list != nullptr) {
                EXPECT_EQ(QorvaTest::ReadFileText(dir.File("dirserver.xml.broken")), c.list);
                EXPECT_TRUE(Logged("[CConnectorManager::LoadServerInfo]" +
                                   Shown(dir.File("dirserver.xml")) + " is kept as " +
                                   Shown(dir.File("dirserver.xml.broken")) + "; " +
                                   Shown(dir.File("dirserver.xml.backup")) + " replaces it"));
            }
        } else {
            // Without a backup the bad list stays where it is, unchanged. For the missing file the
            // expected text is empty, and none may have been made.
            EXPECT_EQ(QorvaTest::ReadFileText(dir.File("dirserver.xml")),
                      c.list != nullptr ? c.list : "");
        }
    }
    EXPECT_TRUE(Logged("[CConnectorManager::LoadServerInfo]Load File "));
}

// The log names the file (with the system's separators), the line and what
// is wrong; a port that is no number refuses the list.
TEST_F(ServerListFileTest, ProblemsAreLoggedWithFileAndLine) {
    // The path as the log will show it. The call below passes the file name behind a "\", so this
    // also checks that the log does not simply repeat the path it was given.
    const std::string shown = Shown(m_dir.File("dirserver.xml"));
    const struct {
        const char* name;
        std::string text;
        ServerListRead result;
        std::string logged;
    } cases[] = {
        {"syntax error", "<Server>\n<DirServer count=\"1\">\n<server1 host=\"a\">\n</DirServer>",
         ServerListRead::Unreadable,
         "[CConnectorManager::LoadServerInfo]Load File " + shown +
             " fail! (line 4: not well-formed XML (column 1): Error reading end tag)"},
        {"no section", "<Server>\n<DirServr count=\"1\"/>\n</Server>", ServerListRead::NoSection,
         "[CConnectorManager::LoadServerInfo]" + shown +
             ":1: Server: no element 'DirServer' (it holds DirServr)"},
        {"misspelt host",
         "<Server><DirServer count=\"1\">\n\n<server1 hots=\"a\"/></DirServer></Server>",
         ServerListRead::Loaded,
         "[CConnectorManager::LoadServerInfo]" + shown + ":3: server1: unknown attribute 'hots'"},
        {"port 70abc",
         List("count=\"2\" SectionTimeOut=\"3000\"",
              Servers(2) + "\n<portlist count=\"2\" port1=\"80\" port2=\"70abc\"/>"),
         ServerListRead::NoSection,
         "[CConnectorManager::LoadServerInfo]" + shown +
             ":2: portlist: port2=\"70abc\" is no port number (0 to 65535); the list is refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteList(c.text);
        ServerTable table;
        // The library's own form of the path, "\" before the file name.
        const std::u16string path = m_dir.Wide() + u"\\dirserver.xml";
        EXPECT_EQ(ReadServerListFile(m_parser, path.c_str(), u"DirServer", &table), c.result);
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
        if (c.result != ServerListRead::Loaded) {
            // A refused list leaves the table as it was: no server to try.
            const ServerTable fresh;
            EXPECT_EQ(table.count, 0);
            EXPECT_EQ(table.portCount, 0);
            EXPECT_EQ(table.sectionTimeOut, fresh.sectionTimeOut);
            EXPECT_EQ(table.totalTimeOut, fresh.totalTimeOut);
            for (const ServerEntry& entry : table.entries) {
                EXPECT_EQ(entry.inUse, 0);
                EXPECT_EQ(entry.host[0], 0);
                EXPECT_EQ(entry.ports[0], 0);
            }
        }
    }

    // A list read before stays whole when a later one is refused.
    WriteList(List("count=\"1\"", "<server1 host=\"kept\"/><portlist count=\"1\" port1=\"81\"/>"));
    ServerTable table;
    ASSERT_EQ(Read(&table), ServerListRead::Loaded);
    WriteList(List("count=\"2\"", Servers(2) + "<portlist count=\"1\" port1=\"8x\"/>"));
    EXPECT_EQ(Read(&table), ServerListRead::NoSection);
    EXPECT_EQ(table.count, 1);
    EXPECT_EQ(table.portCount, 1);
    EXPECT_EQ(std::u16string(table.entries[0].host), u"kept");
    EXPECT_EQ(table.entries[0].ports[0], 81);
    // The refused list had a server2, and no trace of it may be in the table.
    EXPECT_EQ(table.entries[1].inUse, 0);
}

// When the backup does not load either, it has been copied over the list:
// the next read must not keep that copy over the operator's own file.
TEST_F(ServerListFileTest, ABrokenBackupNeverReplacesTheKeptList) {
    // Both texts lack their end tags, so neither loads, and they differ, so the checks can tell
    // which one lies in which file.
    const std::string operators = "<Server><DirServer count=\"1\"><server1 host=\"mine\">";
    const std::string backup = "<Server><DirServer";
    WriteList(operators);
    WriteList(backup, "dirserver.xml.backup");
    // The first read moves the operator's text to .broken and copies the backup over the list.
    // From the second on, the unreadable list is that copy; keeping it again would overwrite the
    // only copy of the operator's text.
    for (int read = 1; read <= 3; ++read) {
        SCOPED_TRACE(read);
        ServerTable table;
        EXPECT_EQ(Read(&table), ServerListRead::Unreadable);
        EXPECT_EQ(QorvaTest::ReadFileText(m_dir.File("dirserver.xml.broken")), operators);
        EXPECT_EQ(QorvaTest::ReadFileText(m_dir.File("dirserver.xml")), backup);
    }
    // A new file of the operator's that does not load is kept in its turn.
    const std::string newer = "<Server><DirServer count=\"2\">";
    WriteList(newer);
    ServerTable table;
    EXPECT_EQ(Read(&table), ServerListRead::Unreadable);
    EXPECT_EQ(QorvaTest::ReadFileText(m_dir.File("dirserver.xml.broken")), newer);
}

TEST_F(ServerListFileTest, ReadOnlyFilesAreMadeWritable) {
    const std::string list = List("count=\"1\"", Servers(1));
    WriteList(list);
    ASSERT_TRUE(SetFileAttributesW(ListPath().c_str(), FILE_ATTRIBUTE_READONLY));
    // Makes sure that the attribute was really set, or the check after the read would pass without
    // showing anything.
    ASSERT_NE(GetFileAttributesW(ListPath().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    ServerTable table;
    ASSERT_EQ(Read(&table), ServerListRead::Loaded);
    EXPECT_EQ(GetFileAttributesW(ListPath().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

    // A read-only list that does not load is still replaced by the backup,
    // and the copy's read-only attribute is cleared too.
    WriteList("<broken");
    WriteList(list, "dirserver.xml.backup");
    ASSERT_TRUE(SetFileAttributesW(ListPath().c_str(), FILE_ATTRIBUTE_READONLY));
    // Copying a file takes its attributes along, so the new list would be read-only again without
    // a second clearing after the copy.
    ASSERT_TRUE(
        SetFileAttributesW(m_dir.Wide("dirserver.xml.backup").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(Read(&table), ServerListRead::Loaded);
    EXPECT_EQ(GetFileAttributesW(ListPath().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(QorvaTest::ReadFileText(m_dir.File("dirserver.xml")), list);
}

TEST_F(ServerListFileTest, DynamicIniPathBesideTheList) {
    // A relative list path is completed with the directory of the module and not with the current
    // one, so the expected text of that case is built from it.
    char16_t moduleDir[MAX_PATH];
    ASSERT_TRUE(QvGetModuleDirectory(moduleDir, MAX_PATH));
    const struct {
        const char16_t* list;
        // The size counts characters with the closing zero. "D:\cfg\serversdynamic.ini" has 25, so
        // a size of 26 is just enough and 25 is refused.
        int size;
        // Only the last extension is dropped: "dir.server.xml" becomes "dir.serverdynamic.ini",
        // and the dot in the directory "a.b" does not matter. The separator before the file name
        // comes out as "\" even where the list's path has "/".
        std::u16string expected;  // empty: refused
    } cases[] = {
        {u"D:\\cfg\\servers.xml", 64, u"D:\\cfg\\serversdynamic.ini"},
        {u"C:\\a.b\\dir.server.xml", 64, u"C:\\a.b\\dir.serverdynamic.ini"},
        {u"/srv/qorva/dirserver.xml", 64, u"/srv/qorva\\dirserverdynamic.ini"},
        {u"config\\dirserver.xml", 520,
         std::u16string(moduleDir) + u"\\config\\dirserverdynamic.ini"},
        {u"D:\\cfg\\servers.xml", 26, u"D:\\cfg\\serversdynamic.ini"},
        {u"D:\\cfg\\servers.xml", 25, u""},  // does not fit
        {u"D:\\cfg\\", 64, u""},             // no file name
        {u"D:\\cfg\\.xml", 64, u""},         // no title
        {u"", 64, u""},
        {nullptr, 64, u""},
    };
    for (const auto& c : cases) {
        // The buffer starts with an 'x', so a refusal passes only if the function empties the
        // output itself; a caller then can't go on with old text.
        char16_t out[520] = {u'x', 0};
        EXPECT_EQ(MakeDynamicIniPath(c.list, out, c.size), c.expected.empty() ? 0 : 1)
            << (c.list ? std::string(c.list, c.list + std::char_traits<char16_t>::length(c.list))
                       : "null");
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    EXPECT_EQ(MakeDynamicIniPath(u"D:\\x.xml", nullptr, 64), 0);
}

TEST_F(ServerListFileTest, LastSuccessRoundTrip) {
    // Values that no read below would give, so that an output left alone can be told from one that
    // was set to 0.
    int id = -1;
    uint16_t port = 1;
    int transport = 7;
    // No file: nothing read, nothing written, outputs untouched.
    EXPECT_EQ(ReadLastSuccessRecord(IniPath().c_str(), u"DirServer", &id, &port, &transport), 0);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(transport, 7);
    // Looking for a record must not create the file.
    EXPECT_EQ(GetFileAttributesW(IniPath().c_str()), INVALID_FILE_ATTRIBUTES);

    // A reliable-UDP success is preferred by one start only.
    ASSERT_NE(WriteLastSuccessRecord(IniPath().c_str(), u"DirServer", 7, 8000, 1), 0);
    EXPECT_NE(IniText().find("successfultype=1"), std::string::npos) << IniText();
    transport = 0;
    // This read changes the file: it returns transport 1 and writes type 0 back. If the
    // reliable-UDP attempt then fails or the program ends, the next start does not prefer it
    // again.
    ASSERT_EQ(ReadLastSuccessRecord(IniPath().c_str(), u"DirServer", &id, &port, &transport), 1);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(port, 8000);
    EXPECT_EQ(transport, 1);
    EXPECT_NE(IniText().find("successfultype=0"), std::string::npos) << IniText();
    transport = 0;
    // Id and port outlive the first read, so the server is still preferred; only the transport has
    // gone back to 0.
    ASSERT_EQ(ReadLastSuccessRecord(IniPath().c_str(), u"DirServer", &id, &port, &transport), 1);
    EXPECT_EQ(transport, 0);

    // The section is the list's; a TCP success writes type 0.
    ASSERT_NE(WriteLastSuccessRecord(IniPath().c_str(), u"Other", 3, 443, 0), 0);
    ASSERT_EQ(ReadLastSuccessRecord(IniPath().c_str(), u"Other", &id, &port, &transport), 1);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(port, 443);
    ASSERT_EQ(ReadLastSuccessRecord(IniPath().c_str(), u"DirServer", &id, &port, &transport), 1);
    EXPECT_EQ(id, 7);

    // Without an id or a port there is no preference.
    ASSERT_NE(WriteLastSuccessRecord(IniPath().c_str(), u"DirServer", 0, 8000, 0), 0);
    // The return value decides, not the outputs: they are filled with id 0 and port 8000 although
    // there is no preference to use.
    EXPECT_EQ(ReadLastSuccessRecord(IniPath().c_str(), u"DirServer", &id, &port, &transport), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(port, 8000);
    // Clearing the record while the transport flag says reliable UDP (a
    // failed reliable-UDP retry) leaves no reliable-UDP preference either.
    ASSERT_NE(WriteLastSuccessRecord(IniPath().c_str(), u"DirServer", 0, 0, 1), 0);
    EXPECT_NE(IniText().find("successfultype=0"), std::string::npos) << IniText();
    transport = 0;
    EXPECT_EQ(ReadLastSuccessRecord(IniPath().c_str(), u"DirServer", &id, &port, &transport), 0);
    EXPECT_EQ(transport, 0);

    // The log lines name the id and port of the first round trip in this test.
    EXPECT_TRUE(
        Logged("[CConnectorManager::WriteLastSuccessServer]Write Last Success Server : "
               "7, 8000"));
    EXPECT_TRUE(
        Logged("[CConnectorManager::ReadLastSuccessServer]Read LastSuccessServer : "
               "[ServerID 7], [Port 8000]"));
}

TEST_F(ServerListFileTest, CorruptOrReadOnlyLastSuccessFile) {
    const struct {
        const char* name;
        std::string text;
        int result, id, port;
    } cases[] = {
        {"binary garbage", std::string("\x01\xff\xfe[[=\n\0\0=\r", 12), 0, 0, 0},
        {"values that are no numbers", "[DirServer]\nsuccessfulserverid=abc\nsuccessfulport=x\n", 0,
         0, 0},
        {"port beyond 16 bits", "[dirserver]\nSUCCESSFULSERVERID=4\nsuccessfulport=70000\n", 1, 4,
         70000 & 0xFFFF},
        {"no section", "successfulserverid=4\nsuccessfulport=80\n", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QorvaTest::WriteFileText(m_dir.File("dirserverdynamic.ini"), c.text));
        // Unlike with a missing file, an existing one sets the outputs, so -1 and 1 must have
        // become 0 in the cases without usable values.
        int id = -1, transport = 0;
        uint16_t port = 1;
        EXPECT_EQ(ReadLastSuccessRecord(IniPath().c_str(), u"DirServer", &id, &port, &transport),
                  c.result);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(transport, 0);
    }
    // A read-only file is not written: the write reports it.
    const std::string before = IniText();
    ASSERT_TRUE(SetFileAttributesW(IniPath().c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(WriteLastSuccessRecord(IniPath().c_str(), u"DirServer", 5, 80, 1), 0);
    EXPECT_EQ(IniText(), before);
    // Without a path there is nowhere to write, which is also reported as 0.
    EXPECT_EQ(WriteLastSuccessRecord(nullptr, u"DirServer", 5, 80, 0), 0);
}

}  // namespace
}  // namespace Qorva
