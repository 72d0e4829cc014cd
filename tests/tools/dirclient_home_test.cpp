// dirclient against a home as a person prepares it: what it checks before
// the fetch (the config folder, the settings files, the server list), the
// log level of a quiet run, and a failed write to the standard output. The
// fetches go to dirserver started per test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_key.h"
#include "config/tea_cipher.h"
#include "tests/support/child_process.h"
#include "tests/support/enciphered_file.h"
#include "tests/support/test_support.h"

#if !defined(_WIN32)
// On Windows the home of dirclient.exe is its own folder; these run where
// any folder can be the home.
namespace {

namespace fs = std::filesystem;
using QorvaTest::ChildProcess;

const char kCommon[] = "<?xml version=\"1.0\"?>\n<Service>\n    <id>1</id>\n</Service>\n";
const char kSystem[] =
    "<?xml version=\"1.0\"?>\n<IsUTF8>1</IsUTF8>\n<timeout time_timeout=\"10000\" "
    "max_count_timeout=\"3\" />\n";
const char kTree[] = R"({"nodes": [
  {"type": "category", "CategoryID": "10.0.0.1", "StaticInfo": {"Name": "east"}},
  {"type": "leaf", "LeafID": "10.0.1.1", "ParentID": "10.0.0.1",
   "DynamicInfo": {"Status": 2, "ConnectUrl": "tcp://10.1.1.1:7000"}}
]})";

// An environment setting for the length of a test: the child inherits the
// test's own settings before the ones given to Start.
class ScopedSetting {
public:
    ScopedSetting(const char* name, const char* value) : m_name(name) {
        if (const char* old = getenv(name)) {
            m_had = true;
            m_old = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedSetting() {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

std::string List(int port, const std::string& portValue = "") {
    return "<?xml version=\"1.0\"?>\n<Server>\n<DirServer count=\"1\" SectionTimeOut=\"5000\" "
           "TotalTimeOut=\"10000\">\n<server1 host=\"127.0.0.1\"/>\n<portlist count=\"1\" "
           "port1=\"" +
           (portValue.empty() ? std::to_string(port) : portValue) +
           "\"/>\n</DirServer>\n</Server>\n";
}

struct ClientRun {
    int code = -1;
    std::string out;
    std::string err;
};

class DirClientHome : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = m_dir.File("home");
        fs::create_directories(m_home + "/config");
        ASSERT_EQ(QorvaTest::EncipherWithQcfg(QORVA_QCFG_PATH, kCommon, Config("commonconfig.cfg")),
                  "");
        ASSERT_EQ(
            QorvaTest::EncipherWithQcfg(QORVA_QCFG_PATH, kSystem, Config("dirsystemconfig.cfg")),
            "");
    }

    std::string Config(const std::string& name) const { return m_home + "/config/" + name; }

    void StartServer() {
        ASSERT_TRUE(QorvaTest::WriteFileText(m_dir.File("tree.json"), kTree));
        ASSERT_TRUE(m_server.Start({QORVA_DIRSERVER_PATH, "--tree", m_dir.File("tree.json")},
                                   m_dir.File("dirserver.txt")));
        std::string line;
        ASSERT_TRUE(m_server.ReadLine(&line));
        m_port = QorvaTest::ListeningPort(line);
        ASSERT_GT(m_port, 0) << line;
    }

    ClientRun Client(const std::vector<std::string>& extra, const std::string& stdoutTo = "") {
        ClientRun run;
        ChildProcess process;
        std::vector<std::string> argv = {QORVA_DIRCLIENT_PATH, "--home", m_home, "--timeout",
                                         "20000"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const std::string errPath = m_dir.File("err" + std::to_string(m_runs++) + ".txt");
        if (!stdoutTo.empty()) {
            // The shell points the standard output where the test says.
            std::string command;
            for (const std::string& a : argv) command += "'" + a + "' ";
            argv = {"/bin/sh", "-c", command + "> " + stdoutTo};
        }
        EXPECT_TRUE(process.Start(argv, errPath));
        run.out = process.ReadAll(30000);
        run.code = process.Wait(30000);
        run.err = QorvaTest::ReadFileText(errPath);
        return run;
    }

    QorvaTest::TempDir m_dir;
    std::string m_home;
    ChildProcess m_server;
    int m_port = 0;
    int m_runs = 0;
};

// Without a config folder the home is no home: a usage error, and nothing
// is written into it (no log folder, no state file).
TEST_F(DirClientHome, AHomeWithoutConfigIsAUsageErrorAndStaysEmpty) {
    const std::string empty = m_dir.File("empty");
    fs::create_directories(empty);
    ChildProcess process;
    ASSERT_TRUE(process.Start({QORVA_DIRCLIENT_PATH, "--home=" + empty}, m_dir.File("e.txt")));
    EXPECT_EQ(process.Wait(), 2);
    const std::string err = QorvaTest::ReadFileText(m_dir.File("e.txt"));
    EXPECT_EQ(err.rfind("dirclient: --home " + empty + ": no config folder there", 0), 0u) << err;
    EXPECT_NE(err.find("(dirclient --help shows the manual)"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(empty));
}

// A settings file that is missing, truncated, enciphered under another key
// or not XML is named with why, exit 4, before anything is fetched; the
// library would have fetched the tree of service 0.
TEST_F(DirClientHome, SettingsThatTheLibraryWouldNotReadAreNamed) {
    std::string good;
    good = QorvaTest::ReadFileText(Config("commonconfig.cfg"));
    ASSERT_FALSE(good.empty());
    const std::string common = Config("commonconfig.cfg");
    const std::string system = Config("dirsystemconfig.cfg");
    const struct {
        const char* name;
        std::string file;
        std::string content;  // "" with remove: the file is gone
        bool remove;
        const char* key;  // QORVA_CONFIG_KEY for the run; null: unset
        std::string message;
    } cases[] = {
        {"missing", common, "", true, nullptr,
         common + ": missing (the library would use its defaults, such as service 0)"},
        {"empty", system, "", false, nullptr, system + ": is empty"},
        {"truncated", common, good.substr(0, good.size() - 8), false, nullptr,
         common + ": does not decipher with the key"},
        {"cut mid-block", common, good.substr(0, good.size() - 3), false, nullptr,
         common + ": does not decipher with the key"},
        {"another key", common, good, false, "another key",
         common + ": does not decipher with the key"},
        {"a key the library refuses", common, good, false, "0123456789abcdef0123",
         "the setting QORVA_CONFIG_KEY is refused"},
        {"a directory", system, "", true, nullptr, system + ": is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();  // the good files again
        if (c.remove)
            fs::remove(c.file);
        else
            ASSERT_TRUE(QorvaTest::WriteFileText(c.file, c.content));
        if (std::string(c.name) == "a directory")
            fs::create_directory(c.file);
        ScopedSetting key("QORVA_CONFIG_KEY", c.key);
        const ClientRun run = Client({});
        EXPECT_EQ(run.code, 4) << run.err;
        EXPECT_EQ(run.err.rfind("dirclient: " + c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(m_home + "/log")) << "the fetch was started";
        fs::remove_all(c.file);
    }
    // Deciphers, but is no XML (qcfg refuses to make such a file): the line
    // and column.
    SetUp();
    unsigned char key[16] = {};
    std::string error;
    ASSERT_TRUE(Qorva::QvReadConfigKey(key, &error)) << error;
    const std::string plain = "<Service>\n<id>1</ID>\n";
    std::string cipher(size_t(Qorva::TeaEncryptedLength(int(plain.size()))), '\0');
    Qorva::TeaEncrypt(reinterpret_cast<const uint8_t*>(plain.data()), int(plain.size()), key,
                      reinterpret_cast<uint8_t*>(cipher.data()), nullptr);
    ASSERT_TRUE(QorvaTest::WriteFileText(common, cipher));
    const ClientRun run = Client({});
    EXPECT_EQ(run.code, 4);
    EXPECT_EQ(
        run.err.rfind(
            "dirclient: " + common + ": deciphers, but is not well-formed XML: line 2, column ", 0),
        0u)
        << run.err;
}

// The server list's problems are told as FILE:LINE: what, as the library's
// log tells them, together with the library's result.
TEST_F(DirClientHome, ServerListProblemsNameFileAndLine) {
    StartServer();
    const std::string list = Config("dirserver.xml");
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> messages;
        bool fetched;
    } cases[] = {
        {"syntax error, no backup",
         "<Server>\n<DirServer count=\"1\">\n<server1 host=\"127.0.0.1\">\n</DirServer>\n",
         {"dirclient: " + list + ":4: not well-formed XML (column 1): Error reading end tag",
          "dirclient: OnDirResult(-1): the server list could not be read (the server list has "
          "the problems told above)"},
         false},
        {"no section",
         "<Server>\n<DirServr count=\"1\"/>\n</Server>\n",
         {"dirclient: " + list + ":1: Server: no element 'DirServer' (it holds DirServr)",
          "dirclient: Initialize failed: the server list was not read (the lines above say why)"},
         false},
        {"misspelt host",
         "<Server>\n<DirServer count=\"1\">\n<server1 hots=\"127.0.0.1\"/>\n</DirServer>\n"
         "</Server>\n",
         {"dirclient: " + list + ":3: server1: unknown attribute 'hots'",
          "dirclient: " + list + ":3: server1: no attribute 'host'"},
         false},
        {"a port that is no number",
         List(m_port, std::to_string(m_port) + "abc"),
         {"dirclient: " + list + ":5: portlist: port1=\"" + std::to_string(m_port) +
          "abc\" is no port number (0 to 65535); the list is refused"},
         false},
        {"no list",
         "",
         {"dirclient: " + list + ": missing, and there is no " + list + ".backup either",
          "dirclient: OnDirResult(-1)"},
         false},
        {"a good list", List(m_port), {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text.empty())
            fs::remove(list);
        else
            ASSERT_TRUE(QorvaTest::WriteFileText(list, c.text));
        const ClientRun run = Client({});
        for (const std::string& message : c.messages)
            EXPECT_NE(run.err.find(message), std::string::npos) << message << "\n" << run.err;
        if (c.fetched) {
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_NE(run.out.find("2 nodes from 127.0.0.1:"), std::string::npos) << run.out;
        } else {
            EXPECT_NE(run.code, 0);
            EXPECT_EQ(run.out, "");
        }
    }
    // A list that cannot be looked at is told with the reason, not as missing.
    fs::remove(list);
    fs::create_symlink(list, list);
    const ClientRun run = Client({});
    EXPECT_NE(
        run.err.find("dirclient: " + list + ": cannot be read: Too many levels of symbolic links"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("missing"), std::string::npos) << run.err;
    EXPECT_EQ(run.code, 11) << run.err;
}

// A list that does not load is kept as dirserver.xml.broken before its
// backup replaces it; the fetch then goes on with the backup.
TEST_F(DirClientHome, ABrokenListIsKeptBesideTheRestoredBackup) {
    StartServer();
    const std::string list = Config("dirserver.xml");
    const std::string broken = "<Server>\n<DirServer count=\"1\">\n<server1 host=\"x\">\n";
    ASSERT_TRUE(QorvaTest::WriteFileText(list, broken));
    ASSERT_TRUE(QorvaTest::WriteFileText(list + ".backup", List(m_port)));
    const std::string logFile = m_dir.File("client.log");
    ScopedSetting log("QORVA_LOG_FILE", logFile.c_str());
    const ClientRun run = Client({});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("dirclient: the library keeps " + list + " as " + list +
                           ".broken and reads " + list + ".backup in its place"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(QorvaTest::ReadFileText(list + ".broken"), broken);
    EXPECT_EQ(QorvaTest::ReadFileText(list), List(m_port));
    // The library names the list by the module directory it was given.
    const std::string logged = QorvaTest::ReadFileText(logFile);
    EXPECT_NE(logged.find("/config/dirserver.xml is kept as "), std::string::npos) << logged;
    EXPECT_NE(logged.find("/config/dirserver.xml.broken; "), std::string::npos) << logged;
}

// A quiet run logs at 500; --verbose, --trace or QORVA_LOG_LEVEL bring the
// traces back.
TEST_F(DirClientHome, ToolsLogAt500UnlessAskedOtherwise) {
    StartServer();
    ASSERT_TRUE(QorvaTest::WriteFileText(Config("dirserver.xml"), List(m_port)));
    const std::string logFile = m_dir.File("level.log");
    ScopedSetting log("QORVA_LOG_FILE", logFile.c_str());
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* level;  // QORVA_LOG_LEVEL; null: unset
        bool traces;
    } cases[] = {
        {"quiet", {}, nullptr, false},
        {"--trace", {"--trace"}, nullptr, true},
        {"the setting", {}, "800", true},
        {"the setting, lower", {"--trace"}, "300", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(logFile);
        ScopedSetting level("QORVA_LOG_LEVEL", c.level);
        const ClientRun run = Client(c.args);
        EXPECT_EQ(run.code, 0) << run.err;
        const std::string logged = QorvaTest::ReadFileText(logFile);
        EXPECT_EQ(logged.find(" 800 [") != std::string::npos, c.traces) << logged.size();
        if (std::string(c.name) == "quiet") {
            EXPECT_NE(logged.find(" 500 ["), std::string::npos);
        }
    }
}

// --verbose puts the log on standard error and makes no DIR/log for it; a
// log file the user named stays the log, and dirclient says so.
TEST_F(DirClientHome, VerboseLogsToStandardErrorUnlessALogFileIsNamed) {
    StartServer();
    ASSERT_TRUE(QorvaTest::WriteFileText(Config("dirserver.xml"), List(m_port)));
    {
        ScopedSetting log("QORVA_LOG_FILE", nullptr);
        const ClientRun run = Client({"--verbose"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.err.find(" 800 ["), std::string::npos) << run.err.substr(0, 2000);
        EXPECT_FALSE(fs::exists(m_home + "/log"));
    }
    const std::string logFile = m_dir.File("named.log");
    ScopedSetting log("QORVA_LOG_FILE", logFile.c_str());
    const ClientRun run = Client({"--verbose"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(
        run.err.find("dirclient: --verbose: the log goes to " + logFile + " (QORVA_LOG_FILE)"),
        std::string::npos)
        << run.err.substr(0, 2000);
    EXPECT_EQ(run.err.find(" 800 ["), std::string::npos);
    EXPECT_NE(QorvaTest::ReadFileText(logFile).find(" 800 ["), std::string::npos);
    EXPECT_FALSE(fs::exists(m_home + "/log"));
}

// The tree written to a full disk is a failure the exit code tells.
TEST_F(DirClientHome, AFailedWriteToStandardOutputFails) {
    StartServer();
    ASSERT_TRUE(QorvaTest::WriteFileText(Config("dirserver.xml"), List(m_port)));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
        const ClientRun run = Client(args, "/dev/full");
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(run.err.find("dirclient: the standard output cannot be written: No space left"),
                  std::string::npos)
            << run.err;
    }
}

}  // namespace
#endif
