// The example hosts fetch and print the tree served by dirserver: the three
// built by this tree, each through its own loop, on success and on the
// failure results; and the same from an install in a temporary prefix,
// built as an outside project would build them (find_package and
// pkg-config), with the installed dirclient beside them. On Windows the one
// host is cmake_host, run from a copy in its module directory, and nothing is
// installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "dirinfo_text.h"
#include "platform/socket.h"
#include "proxy_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/peer_server.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// poll_host and uv_host wait on the Linux host interface's descriptor.
const char* const kHosts[] = {"cmake_host"};
#else
const char* const kHosts[] = {"poll_host", "uv_host", "cmake_host"};
#endif

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

#if defined(_WIN32)
constexpr char kExe[] = ".exe";
#else
constexpr char kExe[] = "";
#endif

// A program of this build's bin folder.
std::string BuiltProgram(const std::string& name) {
    return std::string(QORVA_BIN_DIR "/") + name + kExe;
}

// Windows programs write text mode: each "\n" arrives as "\r\n".
std::string WithoutCarriageReturns(std::string text) {
#if defined(_WIN32)
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            text[kept++] = text[i];
    }
    text.resize(kept);
#endif
    return text;
}

// Runs a program to its end (bounded) with stdin from /dev/null.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& scratch,
                     const std::vector<std::string>& environment = {}, int limitMs = 60000) {
    RunResult result;
    const std::string errPath = scratch + "/run.err";
    std::error_code ignored;
    fs::remove(errPath, ignored);
    QorvaTest::ChildProcess child;
    if (!child.Start(argv, errPath, environment))
        return result;
    result.out = WithoutCarriageReturns(child.ReadAll(limitMs));
    result.code = child.Wait(limitMs);
    result.err = WithoutCarriageReturns(QorvaTest::ReadFileText(errPath));
    return result;
}

std::string Describe(const std::vector<std::string>& argv, const RunResult& result) {
    std::string text;
    for (const std::string& arg : argv) text += arg + " ";
    return text + "\nexit " + std::to_string(result.code) + "\n--- stdout\n" +
           result.out.substr(0, 4000) + "--- stderr\n" + result.err.substr(0, 4000);
}

std::string ServerList(int port) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Server>\n"
           "    <DirServer count=\"1\" SectionTimeOut=\"5000\" TotalTimeOut=\"20000\">\n"
           "        <server1 catalog=\"0\" host=\"127.0.0.1\" />\n"
           "        <portlist count=\"1\" port1=\"" +
           std::to_string(port) + "\" />\n    </DirServer>\n</Server>\n";
}

// A port nothing listens on: bound, never listened to, kept while in use.
class ClosedPort {
public:
    ClosedPort() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd != INVALID_SOCKET &&
            bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~ClosedPort() {
        if (m_fd != INVALID_SOCKET)
            closesocket(m_fd);
    }
    int Port() const { return m_port; }

private:
    SOCKET m_fd = INVALID_SOCKET;
    int m_port = 0;
};

class HostsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.Start({BuiltProgram("dirserver"), "--tree",
                                    QORVA_SOURCE_DIR "/examples/tree.json", "--port", "0"},
                                   m_scratch.File("dirserver.log")));
        std::string line;
        ASSERT_TRUE(m_server.ReadLine(&line));
        m_port = QorvaTest::ListeningPort(line);
        ASSERT_GT(m_port, 0) << line;
        // The hosts inherit the setting: each test reads its own log.
        m_processLogFile = getenv("QORVA_LOG_FILE") ? getenv("QORVA_LOG_FILE") : "";
        m_logFile = m_scratch.File("library.log");
        setenv("QORVA_LOG_FILE", m_logFile.c_str(), 1);
    }
    void TearDown() override {
        setenv("QORVA_LOG_FILE", m_processLogFile.c_str(), 1);
        EXPECT_EQ(m_server.Stop(), 0) << "dirserver did not stop cleanly";
        if (HasFailure()) {
            std::string log = QorvaTest::ReadFileText(m_logFile);
            if (log.size() > 6000)
                log = log.substr(log.size() - 6000);
            std::printf("--- library log (tail)\n%s\n", log.c_str());
        }
    }

    // A module directory: the example settings enciphered by `qcfg`, a
    // server list naming `port`, and `logDir` linked in as its Qorva folder
    // (on Windows copied, with the hosts and dirinfo.dll: the module
    // directory is the host's own folder there).
    std::string MakeHome(const std::string& name, const std::string& qcfg,
                         const std::string& logDir, int port) {
        const std::string home = m_scratch.File(name);
        fs::create_directories(home + "/config");
#if defined(_WIN32)
        fs::copy(logDir, home + "/Qorva", fs::copy_options::recursive);
        fs::copy_file(QORVA_BIN_DIR "/dirinfo.dll", home + "/dirinfo.dll");
        for (const char* host : kHosts) fs::copy_file(BuiltProgram(host), HostProgram(home, host));
#else
        fs::create_directory_symlink(logDir, home + "/Qorva");
#endif
        for (const char* file : {"commonconfig", "dirsystemconfig"}) {
            const std::vector<std::string> argv = {
                qcfg, "encrypt", std::string(QORVA_SOURCE_DIR "/examples/") + file + ".xml",
                home + "/config/" + file + ".cfg"};
            const RunResult result = RunProgram(argv, m_scratch.Path());
            EXPECT_EQ(result.code, 0) << Describe(argv, result);
        }
        if (port > 0) {
            EXPECT_TRUE(QorvaTest::WriteFileText(home + "/config/dirserver.xml", ServerList(port)));
        }
        return home;
    }

    int ServerRequests() const {
        return static_cast<int>(QorvaTest::CountOf(
            QorvaTest::ReadFileText(m_scratch.File("dirserver.log")), "MsgID 6001"));
    }

    // The whole example tree: its first node and the count line.
    static void ExpectTree(const std::vector<std::string>& argv, const RunResult& result) {
        EXPECT_EQ(result.code, 0) << Describe(argv, result);
        EXPECT_EQ(result.out.rfind("华东大区  #167837696\n", 0), 0u) << Describe(argv, result);
        EXPECT_NE(result.out.find(
                      "    电信青龙  #167837953  tcp://10.1.1.1:7001,tcp://10.1.101.1:7001\n"),
                  std::string::npos)
            << Describe(argv, result);
        EXPECT_NE(result.out.find("\n248 nodes\n"), std::string::npos) << Describe(argv, result);
    }

    // The host as run with the module directory `home`.
    static std::string HostProgram(const std::string& home, const std::string& host) {
#if defined(_WIN32)
        return home + "/" + host + kExe;
#else
        (void)home;
        return BuiltProgram(host);
#endif
    }

    QorvaTest::TempDir m_scratch;
    QorvaTest::ChildProcess m_server;
    int m_port = 0;
    std::string m_logFile;
    std::string m_processLogFile;
};

TEST_F(HostsTest, EachHostFetchesAndPrintsTheTree) {
    const std::string home = MakeHome("home", BuiltProgram("qcfg"), QORVA_BIN_DIR "/Qorva", m_port);
    for (const char* host : kHosts) {
        SCOPED_TRACE(host);
        const std::vector<std::string> argv = {HostProgram(home, host), home};
        ExpectTree(argv, RunProgram(argv, m_scratch.Path()));
    }
    // Every fetch was one request to the server.
    EXPECT_EQ(ServerRequests(), static_cast<int>(std::size(kHosts)));
}

TEST_F(HostsTest, EachHostReportsAFailureResult) {
    ClosedPort closed;
    ASSERT_GT(closed.Port(), 0);
    struct Case {
        const char* name;
        int port;  // 0: no server list at all
        const char* message;
    };
    const Case cases[] = {
        {"no-list", 0, "OnDirResult(-1): the server list could not be read"},
        {"refused", closed.Port(), "OnDirResult(-2): no server could be reached"},
    };
    for (const Case& c : cases) {
        const std::string home =
            MakeHome(c.name, BuiltProgram("qcfg"), QORVA_BIN_DIR "/Qorva", c.port);
        for (const char* host : kHosts) {
            SCOPED_TRACE(std::string(host) + " " + c.name);
            const std::vector<std::string> argv = {HostProgram(home, host), home, "20000"};
            const RunResult result = RunProgram(argv, m_scratch.Path());
            EXPECT_EQ(result.code, 1) << Describe(argv, result);
            EXPECT_NE(result.err.find(c.message), std::string::npos) << Describe(argv, result);
            EXPECT_EQ(result.out, "") << Describe(argv, result);
        }
    }
}

TEST_F(HostsTest, EachHostRejectsBadArguments) {
    for (const char* host : kHosts) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {}, {"a", "1", "b"}, {"home", "0"}, {"home", "10x"}, {"home", ""}}) {
            std::vector<std::string> argv = {BuiltProgram(host)};
            argv.insert(argv.end(), args.begin(), args.end());
            const RunResult result = RunProgram(argv, m_scratch.Path());
            EXPECT_EQ(result.code, 2) << Describe(argv, result);
        }
    }
}

// Each tool's --help is a manual with the usual sections that names every
// option the tool takes; a usage error shows the synopsis alone.
TEST(ToolManuals, EachToolPrintsItsManual) {
    struct Case {
        const char* tool;
        std::vector<std::string> sections;
        std::vector<std::string> options;
        std::vector<std::string> badUsage;
    };
    const std::vector<std::string> common = {"\nNAME\n",    "\nSYNOPSIS\n",    "\nDESCRIPTION\n",
                                             "\nOPTIONS\n", "\nEXIT STATUS\n", "\nEXAMPLES\n"};
    const Case cases[] = {
        {"dirclient",
         {"\nENVIRONMENT\n", "\nFILES\n"},
         {"--home DIR", "--proxy URL", "--proxy-domain D", "--timeout MS", "--json", "--trace",
          "--verbose", "--help", "DIRCLIENT_PROXY_PASSWORD", "QORVA_LOG_FILE"},
         {"--colour"}},
        {"dirserver",
         {"\nFILES\n"},
         {"--tree FILE", "--port N", "--bind ADDR", "--ispcode N", "--fault MODE", "--help",
          "close", "garbage", "wrong-service", "version4", "error-code", "silent", "half",
          "oversize"},
         {"--tree", "x", "--colour", "red"}},
        {"qcfg",
         {"\nCOMMANDS\n", "\nENVIRONMENT\n", "\nFILES\n"},
         {"--key KEY", "--key-file FILE", "--help", "encrypt IN OUT", "decrypt IN OUT",
          "get FILE PATH [ATTR]", "set FILE PATH [ATTR] VALUE", "QORVA_CONFIG_KEY"},
         {"frobnicate"}},
    };
    QorvaTest::TempDir scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const std::string path = BuiltProgram(c.tool);
        const RunResult help = RunProgram({path, "--help"}, scratch.Path());
        EXPECT_EQ(help.code, 0);
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + c.tool + " ", 0), 0u) << help.out;
        std::vector<std::string> wanted = common;
        wanted.insert(wanted.end(), c.sections.begin(), c.sections.end());
        wanted.insert(wanted.end(), c.options.begin(), c.options.end());
        for (const std::string& text : wanted)
            EXPECT_NE(help.out.find(text), std::string::npos) << text;

        std::vector<std::string> argv = {path};
        argv.insert(argv.end(), c.badUsage.begin(), c.badUsage.end());
        const RunResult bad = RunProgram(argv, scratch.Path());
        EXPECT_EQ(bad.code, 2) << Describe(argv, bad);
        EXPECT_EQ(bad.err.find("\nDESCRIPTION\n"), std::string::npos) << bad.err;
    }
}

// Linux only: the Windows build installs nothing.
#if !defined(_WIN32)
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

TEST_F(HostsTest, InstalledPackageBuildsAndRunsHosts) {
    const std::string prefix = m_scratch.File("prefix");
    const std::string scratch = m_scratch.Path();
    auto step = [&](const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment = {}) {
        RunResult result = RunProgram(argv, scratch, environment, 120000);
        EXPECT_EQ(result.code, 0) << Describe(argv, result);
        return result;
    };

    ASSERT_EQ(step({QORVA_CMAKE_COMMAND, "--install", QORVA_BUILD_DIR, "--prefix", prefix}).code,
              0);
    // The layout hosts rely on.
    for (const char* file : {"lib/libdirinfo.so", "lib/libdirinfo.so.2", "lib/libdirinfo.so.2.5.0",
                             "lib/dirinfo/Qorva/log.so", "bin/Qorva/log.so", "bin/dirclient",
                             "bin/dirserver", "bin/qcfg", "include/dirinfo/dirinfo.h",
                             "include/dirinfo/qorva_host.h", "include/dirinfo/dirinfo_text.h",
                             "lib/cmake/DirInfo/DirInfoConfig.cmake", "lib/pkgconfig/dirinfo.pc"}) {
        EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
    }
    // The examples, the same bytes as in this tree.
    for (const char* file : {"tree.json", "commonconfig.xml", "commonconfig.cfg",
                             "dirsystemconfig.xml", "dirsystemconfig.cfg"}) {
        SCOPED_TRACE(file);
        const std::string installed = prefix + "/share/dirinfo/" + file;
        ASSERT_TRUE(fs::exists(installed));
        EXPECT_EQ(QorvaTest::ReadFileText(installed),
                  QorvaTest::ReadFileText(std::string(QORVA_SOURCE_DIR "/examples/") + file));
    }
    // Every installed header compiles alone from the installed folder, with
    // no path into this tree; qorva_host.h also as C.
    const std::string probe = m_scratch.File("probe.cpp");
    for (const auto& entry : fs::directory_iterator(prefix + "/include/dirinfo")) {
        const std::string header = entry.path().filename().string();
        SCOPED_TRACE(header);
        ASSERT_TRUE(QorvaTest::WriteFileText(probe, "#include <" + header + ">\n"));
        step({QORVA_CXX_COMPILER, "-std=c++11", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
              "-I", prefix + "/include/dirinfo", probe});
    }
    ASSERT_TRUE(QorvaTest::WriteFileText(probe + ".c", "#include <qorva_host.h>\n"));
    step({QORVA_C_COMPILER, "-std=c11", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-I",
          prefix + "/include/dirinfo", probe + ".c"});

    // cmake_host/: an outside project with find_package(DirInfo).
    const std::string hostBuild = m_scratch.File("cmake_host_build");
    ASSERT_EQ(
        step({QORVA_CMAKE_COMMAND, "-S", QORVA_SOURCE_DIR "/examples/hosts/cmake_host", "-B",
              hostBuild, "-G", QORVA_CMAKE_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" QORVA_MAKE_PROGRAM,
              "-DCMAKE_CXX_COMPILER=" QORVA_CXX_COMPILER, "-DCMAKE_PREFIX_PATH=" + prefix,
              "-DCMAKE_CXX_FLAGS=" QORVA_SANITIZER_FLAG,
              "-DCMAKE_EXE_LINKER_FLAGS=" QORVA_SANITIZER_FLAG})
            .code,
        0);
    ASSERT_EQ(step({QORVA_CMAKE_COMMAND, "--build", hostBuild}).code, 0);

    // poll_host.cpp: one compiler line with pkg-config's flags.
    const std::vector<std::string> pcEnvironment = {"PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig"};
    const RunResult flags =
        step({QORVA_PKG_CONFIG, "--cflags", "--libs", "dirinfo"}, pcEnvironment);
    EXPECT_NE(flags.out.find("-I" + prefix + "/lib/pkgconfig/../../include/dirinfo"),
              std::string::npos)
        << flags.out;
    const std::string pollHost = m_scratch.File("poll_host");
    std::vector<std::string> compile = {QORVA_CXX_COMPILER,
                                        "-std=c++17",
                                        "-Wall",
                                        "-Werror",
                                        QORVA_SOURCE_DIR "/examples/hosts/poll_host.cpp",
                                        "-o",
                                        pollHost};
    for (const std::string& word : SplitWords(flags.out + " " QORVA_SANITIZER_FLAG))
        compile.push_back(word);
    ASSERT_EQ(step(compile).code, 0);

    // Both against dirserver from a home that links the installed log library.
    const std::string home =
        MakeHome("home", prefix + "/bin/qcfg", prefix + "/lib/dirinfo/Qorva", m_port);
    const std::string logFile = m_logFile;
    // pkg-config gives no run path: the loader is told where the library is.
    const std::vector<std::string> environment = {"LD_LIBRARY_PATH=" + prefix + "/lib"};
    for (const std::string& host : {hostBuild + "/cmake_host", pollHost}) {
        SCOPED_TRACE(host);
        const std::vector<std::string> argv = {host, home};
        ExpectTree(argv, RunProgram(argv, scratch, environment));
    }
    // The library that ran is the installed one, and it logged through the
    // installed log library.
    EXPECT_NE(QorvaTest::ReadFileText(logFile).find("[Dir][CDirInfo::Initialize] Succeeded!"),
              std::string::npos);

    // The installed dirclient finds its library by its RPATH and the log
    // library through bin/Qorva.
    const std::vector<std::string> dirclient = {prefix + "/bin/dirclient", "--home", home};
    const RunResult fetched = RunProgram(dirclient, scratch);
    EXPECT_EQ(fetched.code, 0) << Describe(dirclient, fetched);
    EXPECT_NE(fetched.out.find("248 nodes from 127.0.0.1:"), std::string::npos)
        << Describe(dirclient, fetched);

    // From the prefix alone, as docs/operators.md starts: the installed
    // dirserver serves the installed tree, the installed settings are
    // copied into a home as they are.
    const std::string share = prefix + "/share/dirinfo";
    QorvaTest::ChildProcess server;
    ASSERT_TRUE(
        server.Start({prefix + "/bin/dirserver", "--tree", share + "/tree.json", "--port", "0"},
                     m_scratch.File("installed_dirserver.log")));
    std::string line;
    ASSERT_TRUE(server.ReadLine(&line));
    const int port = QorvaTest::ListeningPort(line);
    ASSERT_GT(port, 0) << line;
    const std::string operatorHome = m_scratch.File("operator_home");
    fs::create_directories(operatorHome + "/config");
    for (const char* file : {"commonconfig.cfg", "dirsystemconfig.cfg"})
        fs::copy_file(share + "/" + file, operatorHome + "/config/" + file);
    ASSERT_TRUE(QorvaTest::WriteFileText(operatorHome + "/config/dirserver.xml", ServerList(port)));
    const std::vector<std::string> fromShare = {prefix + "/bin/dirclient", "--home", operatorHome};
    const RunResult shared = RunProgram(fromShare, scratch);
    EXPECT_EQ(shared.code, 0) << Describe(fromShare, shared);
    EXPECT_NE(shared.out.find("248 nodes from 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << Describe(fromShare, shared);
    EXPECT_EQ(server.Stop(), 0);
}
#endif

// The installed UTF-16 helper: round trips, and malformed input refused
// with the output left as it was.
TEST(DirinfoText, ConvertsBetweenUtf8AndUtf16AndRefusesMalformedText) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } valid[] = {
        {"", u""},
        {"dir1.example.net", u"dir1.example.net"},
        {"w\xc3\xb6rld", u"w\u00f6rld"},
        {"\xe7\x94\xb5\xe4\xbf\xa1", u"\u7535\u4fe1"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", u"\uFFFF\U0010FFFF"},
    };
    for (const Case& c : valid) {
        SCOPED_TRACE(c.utf8);
        std::u16string wide = u"old";
        EXPECT_TRUE(dirinfo::Utf8ToUtf16(c.utf8, &wide));
        EXPECT_EQ(wide, c.utf16);
        std::string narrow = "old";
        EXPECT_TRUE(dirinfo::Utf16ToUtf8(c.utf16, &narrow));
        EXPECT_EQ(narrow, c.utf8);
        EXPECT_TRUE(dirinfo::Utf16ToUtf8(c.utf16.c_str(), &narrow));
        EXPECT_EQ(narrow, c.utf8);
    }
    const char* const badUtf8[] = {
        "\x80",              // a continuation byte alone
        "a\xc3",             // cut
        "\xc3\x28",          // no continuation
        "\xc0\xaf",          // overlong "/"
        "\xe0\x80\xaf",      // overlong, three bytes
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xff",
    };
    for (const char* text : badUtf8) {
        SCOPED_TRACE(testing::PrintToString(text));
        std::u16string wide = u"old";
        EXPECT_FALSE(dirinfo::Utf8ToUtf16(text, &wide));
        EXPECT_EQ(wide, u"old");
    }
    const std::u16string badUtf16[] = {std::u16string(1, char16_t(0xD800)),
                                       std::u16string(1, char16_t(0xDC00)) + u"x",
                                       u"a" + std::u16string(1, char16_t(0xD83D)) + u"b"};
    for (const std::u16string& text : badUtf16) {
        std::string narrow = "old";
        EXPECT_FALSE(dirinfo::Utf16ToUtf8(text, &narrow));
        EXPECT_EQ(narrow, "old");
    }
    // A fixed field converts up to its zero or its end; null is empty.
    const char16_t field[4] = {u'a', u'b', 0, u'c'};
    std::string narrow;
    EXPECT_TRUE(dirinfo::Utf16ToUtf8(field, 4, &narrow));
    EXPECT_EQ(narrow, "ab");
    EXPECT_TRUE(dirinfo::Utf16ToUtf8(field, 1, &narrow));
    EXPECT_EQ(narrow, "a");
    EXPECT_TRUE(dirinfo::Utf16ToUtf8(static_cast<const char16_t*>(nullptr), &narrow));
    EXPECT_EQ(narrow, "");
}

TEST(DirinfoText, CopiesIntoAFieldOnlyWhatFits) {
    ProxySettings proxy{};
    EXPECT_TRUE(dirinfo::CopyUtf16(proxy.szProxyHost, u"proxy.example.net"));
    EXPECT_EQ(std::u16string(proxy.szProxyHost), u"proxy.example.net");
    EXPECT_TRUE(dirinfo::CopyUtf16(proxy.szProxyHost, std::u16string(31, u'h')));
    EXPECT_EQ(std::u16string(proxy.szProxyHost), std::u16string(31, u'h'));
    // 32 characters and their zero do not fit in 32: the field stays.
    EXPECT_FALSE(dirinfo::CopyUtf16(proxy.szProxyHost, std::u16string(32, u'x')));
    EXPECT_EQ(std::u16string(proxy.szProxyHost), std::u16string(31, u'h'));
    EXPECT_FALSE(dirinfo::CopyUtf16(proxy.szUserName, std::u16string(u"a\0b", 3)));
    EXPECT_EQ(proxy.szUserName[0], 0);
    char16_t small[3] = {u'k', u'e', 0};
    EXPECT_FALSE(dirinfo::CopyUtf16(small, 3, u"abc"));
    EXPECT_EQ(std::u16string(small), u"ke");
    EXPECT_TRUE(dirinfo::CopyUtf16(small, 3, u""));
    EXPECT_EQ(small[0], 0);
}

}  // namespace
