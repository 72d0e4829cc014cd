/*
 * Gives the fetch tests one module directory per suite and, per test, a fresh config directory and
 * a child dirserver. A test starts the server first, because the port read back from it goes into
 * the settings that the client loads when it initialises. Then a client is created, asked,
 * detached and released, with its answers collected in the fixture's sink. Two tallies run
 * alongside: requests against answers, checked on detaching, and live components against the count
 * taken before the test, checked on release.
 */
#include "tests/fetch/fetch_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "dir_node_info.h"
#include "dirinfo_exports.h"
#include "platform/module.h"
#include "qorva_host.h"
#include "runtime/registry.h"
#include "tests/support/enciphered_file.h"
#include "tests/support/peer_server.h"
#include "tests/support/test_support.h"

namespace fetchtest {

std::string FetchTest::s_module;
std::string FetchTest::s_logFile;

namespace {

// The suite's module directory.
std::unique_ptr<QorvaTest::TempDir> g_moduleDir;

std::string Encipher(const std::string& xml, const std::string& target) {
    return QorvaTest::EncipherWithQcfg(QORVA_QCFG_PATH, xml, target);
}

}  // namespace

void FetchTest::SetUpTestSuite() {
    g_moduleDir = std::make_unique<QorvaTest::TempDir>();
    s_module = g_moduleDir->Path();
    std::filesystem::create_directories(s_module + "/config");
    // The library's log goes to a file of this process; the log library is
    // the build's (copied on Windows, where a link needs a privilege).
#if defined(_WIN32)
    std::filesystem::copy(QORVA_LOG_LIBRARY_DIR, s_module + "/Qorva",
                          std::filesystem::copy_options::recursive);
#else
    std::filesystem::create_directory_symlink(QORVA_LOG_LIBRARY_DIR, s_module + "/Qorva");
#endif
    s_logFile = s_module + "/library.log";
    // The last argument makes setenv replace a value that the environment already holds.
    setenv("QORVA_LOG_FILE", s_logFile.c_str(), 1);
    // Each char becomes one UTF-16 unit, which is right for ASCII only; the bytes of a multi-byte
    // character would turn into separate wrong units.
    std::u16string wide(s_module.begin(), s_module.end());  // an ASCII path
#if defined(_WIN32)
    // The library is linked in: its module directory is the layer's.
    ASSERT_EQ(QvSetModuleDirectory(wide.c_str()), TRUE);
#else
    ASSERT_EQ(QorvaSetModuleDirectory(wide.c_str()), 1);
#endif
}

void FetchTest::TearDownTestSuite() {
    // The log library stays loaded until the process ends; its file may go
    // (on Windows the loaded library stays: TempDir leaves what it cannot
    // remove).
    g_moduleDir.reset();
}

std::string FetchTest::ConfigDir() {
    return s_module + "/config";
}

std::string FetchTest::DirClientPath() {
#if defined(_WIN32)
    namespace fs = std::filesystem;
    const fs::path program = QORVA_DIRCLIENT_PATH;
    const fs::path copy = fs::path(s_module) / program.filename();
    std::error_code ignored;
    // skip_existing lets later calls in the suite reuse the first copy. Errors are dropped here,
    // so a failed copy shows only when the program is started.
    fs::copy_file(program, copy, fs::copy_options::skip_existing, ignored);
    fs::copy_file(program.parent_path() / "dirinfo.dll", fs::path(s_module) / "dirinfo.dll",
                  fs::copy_options::skip_existing, ignored);
    return copy.string();
#else
    return QORVA_DIRCLIENT_PATH;
#endif
}

void FetchTest::SetUp() {
    // A fresh config directory per test: no state file of an earlier test.
    std::error_code ignored;
    std::filesystem::remove_all(ConfigDir(), ignored);
    std::filesystem::create_directories(ConfigDir());
    // Taken before the test body creates a client; Release waits for the live count to come back
    // down to this number.
    m_baselineComponents = static_cast<int>(Qorva::LiveComponentCount());
}

void FetchTest::TearDown() {
    if (m_server.Pid() > 0) {
        EXPECT_EQ(m_server.Stop(), 0) << "dirserver did not stop cleanly";
    }
    // Comes after the server is stopped, so an unclean stop counts as a failure too and prints the
    // logs.
    if (HasFailure()) {
        std::printf("--- dirserver log\n%s--- library log (tail)\n",
                    QorvaTest::ReadFileText(m_scratch.File("dirserver.log")).c_str());
        std::string log = QorvaTest::ReadFileText(s_logFile);
        // Keeps the last 6000 bytes: a log of 10000 is cut to what follows offset 4000.
        if (log.size() > 6000)
            log = log.substr(log.size() - 6000);
        std::printf("%s\n", log.c_str());
    }
}

// Starts dirserver on the example tree, or on `tree` written to the scratch directory when it is
// not empty. m_port is valid only after this returns true, so WriteConfig has to come later.
bool FetchTest::StartServer(const std::vector<std::string>& args, const std::string& tree) {
    std::string treePath = QORVA_SOURCE_DIR "/examples/tree.json";
    if (!tree.empty()) {
        treePath = m_scratch.File("tree.json");
        if (!QorvaTest::WriteFileText(treePath, tree))
            return false;
    }
    // Each server logs into a fresh file.
    unlink(m_scratch.File("dirserver.log").c_str());
    std::vector<std::string> argv = {QORVA_DIRSERVER_PATH, "--tree", treePath};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!m_server.Start(argv, m_scratch.File("dirserver.log")))
        return false;
    std::string line;
    // The first line of output names the listening port; waiting for it also means that the server
    // has got as far as announcing itself before a client is pointed at it.
    if (!m_server.ReadLine(&line))
        return false;
    m_port = QorvaTest::ListeningPort(line);
    return m_port > 0;
}

// Lists exactly one server with one port. The fatal assertion leaves only this function, not the
// test that called it.
void FetchTest::WriteServerList(const Settings& settings, int port) {
    const std::string list =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Server>\n"
        "    <DirServer count=\"1\" SectionTimeOut=\"" +
        std::to_string(settings.sectionTimeoutMs) + "\" TotalTimeOut=\"" +
        std::to_string(settings.totalTimeoutMs) +
        "\">\n"
        "        <server1 catalog=\"0\" host=\"" +
        settings.host +
        "\" />\n"
        "        <portlist count=\"1\" port1=\"" +
        std::to_string(port) + "\" />\n    </DirServer>\n</Server>\n";
    ASSERT_TRUE(QorvaTest::WriteFileText(ConfigDir() + "/dirserver.xml", list));
}

// Must run before NewClient, since Initialize reads these files. SetUp empties the directory, so
// nothing carries over from the previous test.
void FetchTest::WriteConfig(const Settings& settings, int port) {
    const std::string common = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Service><id>" +
                               settings.serviceId + "</id></Service>\n";
    const std::string system =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<IsUTF8>1</IsUTF8>\n"
        "<timeout time_timeout=\"" +
        std::to_string(settings.recvTimeoutMs) + "\" max_count_timeout=\"" +
        std::to_string(settings.timeoutLimit) + "\" />\n<ReadDirNodeFromFile>" +
        std::to_string(settings.readFromFile) +
        "</ReadDirNodeFromFile>\n"
        "<LogicalGameServNode>0</LogicalGameServNode>\n<DynamicReport>1</DynamicReport>\n"
        "<EnterTipsServer ChangeItem=\"1\" />\n";
    ASSERT_EQ(Encipher(common, ConfigDir() + "/commonconfig.cfg"), "");
    ASSERT_EQ(Encipher(system, ConfigDir() + "/dirsystemconfig.cfg"), "");
    WriteServerList(settings, port);
}

IDirInfo* FetchTest::NewClient(int* initialized, const ProxySettings* proxy) {
    IDirInfo* client = CreateDirInfo();
    EXPECT_NE(client, nullptr);
    if (!client)
        return nullptr;
    // The proxy is handed over before Initialize, so it is in place before any fetch can start.
    if (proxy)
        client->SetProxyInfo(proxy);
    int ok = client->Initialize(&m_sink);
    if (initialized)
        *initialized = ok;
    // Called even when Initialize failed. With a missing server list the sink already hears one
    // result during Initialize, and this keeps it out of the tally of answers owed to Ask.
    Initialized();
    return client;
}

void FetchTest::Initialized() {
    m_asked = 0;
    // A snapshot instead of a reset, because `answered` runs on through the whole test. With one
    // earlier answer and two requests, Detach expects 3 - 1 = 2.
    m_answeredBefore = m_sink.answered;
}

int FetchTest::Ask(IDirInfo* client) {
    const int asked = client->GetDirTree();
    if (asked == 1)
        ++m_asked;
    return asked;
}

void FetchTest::Detach(IDirInfo* client) {
    // Waits for one answer too many, so running into the 100 ms limit is the normal outcome and
    // the return value is not used. The exact count is checked next, which catches missing answers
    // as well as extra ones.
    QorvaTest::PumpUntil([&] { return m_sink.answered - m_answeredBefore > m_asked; }, 100);
    EXPECT_EQ(m_sink.answered - m_answeredBefore, m_asked)
        << "OnDirResult calls for " << m_asked << " GetDirTree calls that returned 1";
    client->Uninitialize();
}

// Takes the address of the caller's pointer, which must be null afterwards. Waits up to ten
// seconds for the components to go, and accepts a count below the baseline, since older components
// may end meanwhile.
void FetchTest::Release(IDirInfo** client) {
    ReleaseDirInfo(client);
    EXPECT_EQ(*client, nullptr);
    // Components a released client held may finish on this thread's queue.
    EXPECT_TRUE(QorvaTest::PumpUntil(
        [&] { return static_cast<int>(Qorva::LiveComponentCount()) <= m_baselineComponents; },
        10000))
        << Qorva::LiveComponentCount() << " components live, " << m_baselineComponents
        << " before the client";
}

// Counting consumes the tree: reading to the end empties it, so a second call without a new fetch
// gives 0.
int FetchTest::CountNodes(IDirInfo* client) {
    auto info = std::make_unique<DirNodeInfo>();
    uint32_t id = 0;
    int count = 0;
    for (int more = client->GetFirstNode(&id, info.get()); more;
         more = client->GetNextNode(&id, info.get())) {
        ++count;
    }
    return count;
}

// Counts a marker text in the server's log. StartServer removes that log, so the number covers
// only the server started last.
int FetchTest::ServerRequests() {
    return static_cast<int>(
        QorvaTest::CountOf(QorvaTest::ReadFileText(m_scratch.File("dirserver.log")), "MsgID 6001"));
}

ProxySettings LoopbackProxy(int type, uint16_t port, const std::string& user,
                            const std::string& password, const std::string& domain) {
    // Zeroes every field, so a text that is not copied below stays empty and a copied one is
    // already terminated.
    ProxySettings proxy = {};
    proxy.nProxyType = type;
    proxy.wProxyPort = port;
    // ASCII texts widen one to one; each copies only when it fits.
    auto copy = [](const std::string& ascii, char16_t* field, size_t size) {
        if (ascii.size() < size)
            std::copy(ascii.begin(), ascii.end(), field);
    };
    copy("127.0.0.1", proxy.szProxyHost, std::size(proxy.szProxyHost));
    copy(user, proxy.szUserName, std::size(proxy.szUserName));
    copy(password, proxy.szPassword, std::size(proxy.szPassword));
    copy(domain, proxy.szDomain, std::size(proxy.szDomain));
    return proxy;
}

// Needs a running server with the example tree, written settings, and no earlier request or result
// in the test, as it expects exactly one of each. Its fatal assertions return only from here, so
// callers wrap it in ASSERT_NO_FATAL_FAILURE.
void FetchTest::FetchTreeThrough(const ProxySettings& proxy) {
    int initialized = 0;
    IDirInfo* client = NewClient(&initialized, &proxy);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(initialized, 1);
    EXPECT_EQ(Ask(client), 1);
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_EQ(m_sink.results, std::vector<int>{0});
    EXPECT_EQ(CountNodes(client), kExampleNodes);
    Detach(client);
    Release(&client);
    EXPECT_EQ(ServerRequests(), 1);
}

std::string FetchTest::RunDirClientThrough(const std::string& proxyUrl,
                                           const std::string& password) {
    QorvaTest::ChildProcess client;
    const std::string log = m_scratch.File("dirclient.log");
    const std::string err = m_scratch.File("dirclient.err");
    // The child gets a log file of its own, apart from the one this process's library writes. The
    // password travels in the environment, not in the arguments, and callers search the returned
    // text to see that it was not written out.
    EXPECT_TRUE(client.Start({DirClientPath(), "--home", s_module, "--proxy", proxyUrl, "--json"},
                             err,
                             {"QORVA_LOG_FILE=" + log, "DIRCLIENT_PROXY_PASSWORD=" + password}));
    const std::string out = client.ReadAll(20000);
    EXPECT_EQ(client.Wait(), 0) << out.substr(0, 300) << QorvaTest::ReadFileText(err);
    // rfind with position 0 can match only at the start, so this tests a prefix without searching
    // the whole output.
    EXPECT_EQ(out.rfind("{\"result\": 0", 0), 0u) << out.substr(0, 200);
    return QorvaTest::ReadFileText(log) + out + QorvaTest::ReadFileText(err);
}

// Counts all results since the test last cleared them, so a second fetch waits for 2. Returns
// false when the limit passes first.
bool FetchTest::WaitForResults(size_t count, int limitMs) {
    return QorvaTest::PumpUntil([&] { return m_sink.results.size() >= count; }, limitMs);
}

}  // namespace fetchtest
