// The soak: BENCH_SOAK_FETCHES (10,000) whole fetches in one process, each
// through the next row of a cycle: direct TCP, HTTP through tinyproxy and
// SOCKS5 through microsocks, each against dirserver answering well and
// failing in the quick fault modes (close, header, half, reset, garbage,
// wrong-service, error-code). Every tenth fetch goes instead through the next
// slow row: the modes that end by the receive time-out (silent, oversize,
// drip, limit+1), each at time-out limits 1 and 3 with a 1 ms receive
// time-out so that they end at once, and an answer of exactly the framing
// limit (5 MiB). Every row has its own client, initialised once with the
// settings and a server list naming its server. Prints, as "name value unit":
//   rss_kib_at_1000, descriptors_at_1000, threads_at_1000
//   rss_kib_at_end, descriptors_at_end, threads_at_end
//   growth_rss_kib    end minus fetch 1000 (target: within 1024 KiB)
//   wrong_endings     fetches that ended other than their row says (target 0)
// Runs without a log library, as a host that installs none.
// BENCH_SOAK_ROW=N fetches through row N only (transport N % 3, mode N / 3,
// the slow modes after the quick ones), to find which row a growth comes from.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "dir_node_info.h"
#include "dirinfo.h"
#include "dirinfo_exports.h"
#include "proxy_settings.h"
#include "qorva_host.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace BenchSupport;

constexpr int kReport = 1000;
constexpr int kExampleNodes = 248;  // examples/tree.json

enum class Transport { Direct, Http, Socks5 };

struct Mode {
    const char* fault;  // "" answers well
    int expected;       // the one OnDirResult
    bool slow = false;  // one fetch in kSlowEvery
    int recvTimeoutMs = 10000;
    int timeoutLimit = 3;
};

constexpr int kSlowEvery = 10;
constexpr int kShortTimeoutMs = 1;  // time_timeout is in milliseconds

// One server in the list: a cut or refused answer reconnects, and with the
// reliable-UDP step skipped (the library lacks it) no port or server is left:
// -2. A receive time-out at the limit ends the fetch with -5; below it, it
// reconnects (-2), in every fetch of the row's client: the limit counts per
// fetch. A packet over the framing limit is never delivered: it ends like
// silence.
// clang-format off
const Mode kModes[] = {
    {"", 0},       {"close", -2},   {"header", -2},        {"half", -2},
    {"reset", -2}, {"garbage", -2}, {"wrong-service", -2}, {"error-code", -2},
    {"silent",   -5, true, kShortTimeoutMs, 1}, {"silent",   -2, true, kShortTimeoutMs, 3},
    {"oversize", -5, true, kShortTimeoutMs, 1}, {"oversize", -2, true, kShortTimeoutMs, 3},
    {"drip",     -5, true, kShortTimeoutMs, 1}, {"drip",     -2, true, kShortTimeoutMs, 3},
    {"limit+1",  -5, true, kShortTimeoutMs, 1}, {"limit+1",  -2, true, kShortTimeoutMs, 3},
    {"limit",     0, true},
};
// clang-format on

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
    std::vector<std::unique_ptr<Row>> m_rows;      // the quick rows
    std::vector<std::unique_ptr<Row>> m_slowRows;  // one fetch in kSlowEvery

private:
    bool StartServer(const char* fault, int* port);
    bool WriteSystemSettings(const Mode& mode);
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

// Read by each client when it is initialised.
bool Soak::WriteSystemSettings(const Mode& mode) {
    return Encipher("<IsUTF8>1</IsUTF8><timeout time_timeout=\"" +
                        std::to_string(mode.recvTimeoutMs) + "\" max_count_timeout=\"" +
                        std::to_string(mode.timeoutLimit) +
                        "\" /><ReadDirNodeFromFile>0</ReadDirNodeFromFile>",
                    m_dir + "/config/dirsystemconfig.cfg");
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
    if (!Encipher("<Service><id>1</id></Service>", m_dir + "/config/commonconfig.cfg"))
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
        if (!StartServer(mode.fault, &port) || !WriteSystemSettings(mode))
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
            (mode.slow ? m_slowRows : m_rows).push_back(std::move(row));
        }
    }
    return true;
}

Soak::~Soak() {
    for (auto* rows : {&m_rows, &m_slowRows}) {
        for (auto& row : *rows) {
            if (row->client) {
                row->client->Uninitialize();
                ReleaseDirInfo(&row->client);
            }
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
    const int expected = row->mode.expected;
    if (row->sink.results != std::vector<int>{expected})
        return false;
    uint32_t id = 0;
    int nodes = 0;
    for (int more = row->client->GetFirstNode(&id, m_info.get()); more;
         more = row->client->GetNextNode(&id, m_info.get())) {
        ++nodes;
    }
    return nodes == (expected == 0 ? kExampleNodes : 0);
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
    const size_t quick = soak.m_rows.size();
    size_t nextQuick = 0, nextSlow = 0;
    for (int i = 1; i <= fetches; ++i) {
        Row* row = nullptr;
        if (only >= 0 && static_cast<size_t>(only) < quick + soak.m_slowRows.size()) {
            const size_t index = static_cast<size_t>(only);
            row = index < quick ? soak.m_rows[index].get() : soak.m_slowRows[index - quick].get();
        } else if (i % kSlowEvery == 0) {
            row = soak.m_slowRows[nextSlow++ % soak.m_slowRows.size()].get();
        } else {
            row = soak.m_rows[nextQuick++ % quick].get();
        }
        if (!soak.Fetch(row)) {
            ++wrong;
            std::fprintf(stderr,
                         "bench_soak: fetch %d (%s, limit %d, transport %d) ended wrongly\n", i,
                         *row->mode.fault ? row->mode.fault : "good answer", row->mode.timeoutLimit,
                         static_cast<int>(row->transport));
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
