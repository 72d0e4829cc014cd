// The fixture of the whole-fetch tests: one module directory for the
// process (settings, server list, the log library linked in, the log in a
// file of its own), dirserver as a child process, and a host sink that
// records what the library tells it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dirinfo.h"
#include "proxy_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace fetchtest {

struct Settings {
    std::string serviceId = "1";
    int recvTimeoutMs = 5000;  // time_timeout
    int timeoutLimit = 3;      // max_count_timeout
    int sectionTimeoutMs = 5000;
    int totalTimeoutMs = 20000;
    int readFromFile = 0;  // ReadDirNodeFromFile
    std::string host = "127.0.0.1";
};

constexpr int kExampleNodes = 248;  // examples/tree.json

// Proxy settings for a proxy on 127.0.0.1:`port`.
ProxySettings LoopbackProxy(int type, uint16_t port, const std::string& user = "",
                            const std::string& password = "", const std::string& domain = "");

class RecordingSink : public IDirInfoEvent {
public:
    void OnDirResult(int result) override {
        ++answered;
        results.push_back(result);
        if (onResult)
            onResult(result);
    }
    void OnIspCode(int ispCode) override { ispCodes.push_back(ispCode); }

    std::vector<int> results;
    std::vector<int> ispCodes;
    size_t answered = 0;  // every OnDirResult, never cleared
    std::function<void(int)> onResult;
};

class FetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // dirserver on a free port with `args` after --tree; false when it did not start.
    bool StartServer(const std::vector<std::string>& args = {}, const std::string& tree = "");
    // Writes both enciphered settings files and the server list naming `port`.
    void WriteConfig(const Settings& settings, int port);
    void WriteServerList(const Settings& settings, int port);
    // A client, given `proxy` when there is one and initialised with m_sink
    // (the result of Initialize in *initialized); counted as Initialized says.
    IDirInfo* NewClient(int* initialized = nullptr, const ProxySettings* proxy = nullptr);
    // After a client's Initialize: what it hears from now on is counted
    // against the GetDirTree calls made through Ask.
    void Initialized();
    // GetDirTree; a call that returns 1 is owed exactly one OnDirResult.
    int Ask(IDirInfo* client);
    // Uninitialize, once every GetDirTree made through Ask since Initialized
    // had exactly one OnDirResult (a second one gets a moment to show).
    void Detach(IDirInfo* client);
    void Release(IDirInfo** client);
    // Nodes read with GetFirstNode / GetNextNode.
    int CountNodes(IDirInfo* client);
    // The request lines dirserver logged so far.
    int ServerRequests();
    bool WaitForResults(size_t count, int limitMs = 30000);
    // The whole example tree fetched through `proxy` with SetProxyInfo, in one request.
    void FetchTreeThrough(const ProxySettings& proxy);
    // dirclient --proxy `proxyUrl` --json with `password` in its environment; it
    // succeeds, and all it wrote and logged is returned.
    std::string RunDirClientThrough(const std::string& proxyUrl, const std::string& password);

    static std::string ConfigDir();
    // dirclient as the tests run it: the build's on Linux (--home names the
    // module directory); on Windows, whose library takes the program's own
    // folder, a copy in the module directory with the library beside it.
    static std::string DirClientPath();
    static std::string s_module;   // the module directory
    static std::string s_logFile;  // the library's log

    QorvaTest::TempDir m_scratch;
    QorvaTest::ChildProcess m_server;
    int m_port = 0;
    int m_baselineComponents = 0;
    RecordingSink m_sink;
    size_t m_asked = 0;
    size_t m_answeredBefore = 0;
};

}  // namespace fetchtest
