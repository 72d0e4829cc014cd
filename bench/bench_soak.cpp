// The soak: BENCH_SOAK_FETCHES (10,000) whole fetches in one process, each
// through the next row of a cycle: direct TCP, HTTP through tinyproxy and
// SOCKS5 through microsocks, each against dirserver answering well and
// failing in the quick fault modes (close, header, half, reset, garbage,
// wrong-service, error-code; the modes that wait for a time-out belong to
// the fault matrix). Every row has its own client, initialised once with a
// server list naming its server. Prints, as "name value unit":
//   rss_kib_at_1000, descriptors_at_1000, threads_at_1000
//   rss_kib_at_end, descriptors_at_end, threads_at_end
//   growth_rss_kib    end minus fetch 1000 (target: within 1024 KiB)
//   wrong_endings     fetches that ended other than their row says (target 0)
// Runs without a log library, as a host that installs none.
// BENCH_SOAK_ROW=N fetches through row N only (transport N % 3, mode N / 3),
// to find which row a growth comes from.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dir_node_info.h"
#include "dirinfo.h"
#include "dirinfo_exports.h"
#include "proxy_settings.h"
#include "qorva_host.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kReport = 1000;
constexpr int kExampleNodes = 248;  // examples/tree.json

int CountFromEnvironment(const char* name, int fallback) {
    const char* value = getenv(name);
    return value && *value ? atoi(value) : fallback;
}

enum class Transport { Direct, Http, Socks5 };

struct Mode {
    const char* fault;  // "" answers well
    int expected;       // the one OnDirResult
};

// One server in the list: a cut or refused answer reconnects, and the next
// attempt after TCP is reliable UDP, which the library lacks: -2.
const Mode kModes[] = {
    {"", 0},       {"close", -2},   {"header", -2},        {"half", -2},
    {"reset", -2}, {"garbage", -2}, {"wrong-service", -2}, {"error-code", -2},
};

struct Sink : IDirInfoEvent {
    void OnDirResult(int value) override { results.push_back(value); }
    void OnIspCode(int) override {}
    std::vector<int> results;
};

struct Row {
    Transport transport;
    Mode mode;
    IDirInfo* client = nullptr;
    Sink sink;
};

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    return static_cast<bool>(file);
}

bool Encipher(const std::string& xml, const std::string& target) {
    if (!WriteText(target + ".xml", xml))
        return false;
    QorvaTest::ChildProcess qcfg;
    if (!qcfg.Start({QORVA_QCFG_PATH, "encrypt", target + ".xml", target}))
        return false;
    return qcfg.Wait() == 0;
}

uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

// A proxy is ready when its port accepts; it gets 10 s (set-up only).
bool WaitUntilAccepting(uint16_t port) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (Accepts(port))
            return true;
        usleep(10000);
    }
    return false;
}

long RssKib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int CountEntries(const char* dir) {
    int count = 0;
    std::error_code code;
    for (auto it = fs::directory_iterator(dir, code); !code && it != fs::directory_iterator();
         it.increment(code)) {
        ++count;
    }
    return count;
}

void PrintState(const char* when) {
    std::printf("rss_kib_%s %ld KiB\n", when, RssKib());
    std::printf("descriptors_%s %d count\n", when, CountEntries("/proc/self/fd"));
    std::printf("threads_%s %d count\n", when, CountEntries("/proc/self/task"));
    std::fflush(stdout);
}

class Soak {
public:
    ~Soak();
    bool SetUp();
    // One fetch of the row; true when it ended as the row says.
    bool Fetch(Row* row);
    std::vector<std::unique_ptr<Row>> m_rows;

private:
    bool StartServer(const char* fault, int* port);
    std::string m_dir;
    std::vector<std::unique_ptr<QorvaTest::ChildProcess>> m_children;
    std::unique_ptr<DirNodeInfo> m_info = std::make_unique<DirNodeInfo>();
};

bool Soak::StartServer(const char* fault, int* port) {
    std::vector<std::string> argv = {QORVA_DIRSERVER_PATH, "--tree",
                                     QORVA_SOURCE_DIR "/examples/tree.json"};
    if (*fault)
        argv.insert(argv.end(), {"--fault", fault});
    m_children.push_back(std::make_unique<QorvaTest::ChildProcess>());
    std::string line;
    return m_children.back()->Start(argv) && m_children.back()->ReadLine(&line) &&
           (*port = QorvaTest::ListeningPort(line)) > 0;
}

bool Soak::SetUp() {
    char pattern[] = "/tmp/bench_soak_XXXXXX";
    if (!mkdtemp(pattern))
        return false;
    m_dir = pattern;
    fs::create_directories(m_dir + "/config");
    std::u16string wide(m_dir.begin(), m_dir.end());
    if (!QorvaSetModuleDirectory(wide.c_str()))
        return false;
    if (!Encipher("<Service><id>1</id></Service>", m_dir + "/config/commonconfig.cfg") ||
        !Encipher("<IsUTF8>1</IsUTF8><timeout time_timeout=\"10000\" max_count_timeout=\"3\" />"
                  "<ReadDirNodeFromFile>0</ReadDirNodeFromFile>",
                  m_dir + "/config/dirsystemconfig.cfg"))
        return false;
    // The proxies.
    const uint16_t httpPort = FreePort(), socksPort = FreePort();
    if (!WriteText(m_dir + "/tinyproxy.conf", "Listen 127.0.0.1\nPort " + std::to_string(httpPort) +
                                                  "\nTimeout 60\nLogLevel Critical\nPidFile \"" +
                                                  m_dir + "/tinyproxy.pid\"\nAllow 127.0.0.1\n"))
        return false;
    m_children.push_back(std::make_unique<QorvaTest::ChildProcess>());
    if (!m_children.back()->Start({"/usr/bin/tinyproxy", "-d", "-c", m_dir + "/tinyproxy.conf"},
                                  m_dir + "/tinyproxy.err"))
        return false;
    m_children.push_back(std::make_unique<QorvaTest::ChildProcess>());
    if (!m_children.back()->Start(
            {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort)}))
        return false;
    if (!WaitUntilAccepting(httpPort) || !WaitUntilAccepting(socksPort))
        return false;
    // One server per mode, one client per transport and mode.
    for (const Mode& mode : kModes) {
        int port = 0;
        if (!StartServer(mode.fault, &port))
            return false;
        if (!WriteText(m_dir + "/config/dirserver.xml",
                       "<Server><DirServer count=\"1\" SectionTimeOut=\"5000\" "
                       "TotalTimeOut=\"20000\"><server1 host=\"127.0.0.1\" />"
                       "<portlist count=\"1\" port1=\"" +
                           std::to_string(port) + "\" /></DirServer></Server>"))
            return false;
        for (Transport transport : {Transport::Direct, Transport::Http, Transport::Socks5}) {
            auto row = std::make_unique<Row>();
            row->transport = transport;
            row->mode = mode;
            row->client = CreateDirInfo();
            if (!row->client)
                return false;
            if (transport != Transport::Direct) {
                ProxySettings proxy = {};
                proxy.nProxyType = transport == Transport::Http ? kProxyTypeHttp : kProxyTypeSocks5;
                const std::u16string host = u"127.0.0.1";
                host.copy(proxy.szProxyHost, host.size());
                proxy.wProxyPort = transport == Transport::Http ? httpPort : socksPort;
                row->client->SetProxyInfo(&proxy);
            }
            if (!row->client->Initialize(&row->sink))
                return false;
            m_rows.push_back(std::move(row));
        }
    }
    return true;
}

Soak::~Soak() {
    for (auto& row : m_rows) {
        if (row->client) {
            row->client->Uninitialize();
            ReleaseDirInfo(&row->client);
        }
    }
    for (auto& child : m_children) child->Stop();
    std::error_code ignored;
    if (!m_dir.empty())
        fs::remove_all(m_dir, ignored);
}

bool Soak::Fetch(Row* row) {
    row->sink.results.clear();
    row->client->GetDirTree();
    while (row->sink.results.empty()) {
        if (QorvaPumpMessages(30000) == 0 && row->sink.results.empty())
            return false;  // nothing for 30 s: a fetch that never ends
    }
    if (row->sink.results != std::vector<int>{row->mode.expected})
        return false;
    uint32_t id = 0;
    int nodes = 0;
    for (int more = row->client->GetFirstNode(&id, m_info.get()); more;
         more = row->client->GetNextNode(&id, m_info.get())) {
        ++nodes;
    }
    return nodes == (row->mode.expected == 0 ? kExampleNodes : 0);
}

}  // namespace

int main() {
    const int fetches = CountFromEnvironment("BENCH_SOAK_FETCHES", 10000);
    Soak soak;
    if (!soak.SetUp()) {
        std::fprintf(stderr, "bench_soak: set-up failed\n");
        return 1;
    }
    long rssAtReport = 0;
    int wrong = 0;
    const int only = CountFromEnvironment("BENCH_SOAK_ROW", -1);
    for (int i = 1; i <= fetches; ++i) {
        const size_t index = only >= 0 && static_cast<size_t>(only) < soak.m_rows.size()
                                 ? static_cast<size_t>(only)
                                 : static_cast<size_t>(i - 1) % soak.m_rows.size();
        Row* row = soak.m_rows[index].get();
        if (!soak.Fetch(row)) {
            ++wrong;
            std::fprintf(stderr, "bench_soak: fetch %d (%s) ended wrongly\n", i,
                         *row->mode.fault ? row->mode.fault : "good answer");
        }
        if (i == kReport) {
            rssAtReport = RssKib();
            PrintState("at_1000");
        }
    }
    PrintState("at_end");
    if (fetches >= kReport)
        std::printf("growth_rss_kib %ld KiB\n", RssKib() - rssAtReport);
    std::printf("wrong_endings %d count\n", wrong);
    return wrong == 0 ? 0 : 1;
}
