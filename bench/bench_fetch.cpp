// Measures one whole directory fetch through the library against a raw
// socket exchange with the same server in the same run:
//   fetch_median_us       GetDirTree to OnDirResult(0) plus a full GetFirstNode
//                         / GetNextNode enumeration; a fresh connection each
//                         time, Initialize once
//   raw_median_us         a plain socket client: connect, send the 26-byte
//                         request, read the whole answer, close
//   floor_median_us       the floor (bench/floor_client.h): the raw exchange
//                         plus a careful decode, the tree by the library's
//                         rules and one DirNodeInfo filled per node, on one
//                         thread; checked once against the library's nodes
//   fetch_vs_raw_ratio    fetch median / raw median
//   fetch_vs_floor_ratio  fetch median / floor median (target <= 1.3)
//   floor_vs_raw_ratio    floor median / raw median
//   fetch_ctx_switches, floor_ctx_switches
//                         voluntary plus involuntary context switches of the
//                         whole process (every thread) per fetch, the mean
//                         over the measured rounds
//   fetch_peak_rss_kib    peak resident size of a separate process of this
//                         program that initialises one client and fetches once
//   rss_per_extra_client_kib  (resident size of such a process with
//                         BENCH_FETCH_CLIENTS (8) clients, each initialised and
//                         fetched and all still live, minus that of one
//                         client) / (clients - 1)
//   The three timings are taken in rounds of one each, their order rotated
//   from round to round; the medians are of all rounds of one run.
//   answer_bytes, tree_nodes   what was fetched
//   growth_rss_kib, growth_descriptors, growth_threads
//                         between fetch 100 and fetch 2000 of one process
//                         (target: RSS within 1 MiB, nothing else)
// The server is dirserver with a tree of about 250 nodes filling a
// 64,000-byte answer; it encodes each answer from a prepared host form.
// Runs without a log library in the module directory, as a host that
// installs none (set BENCH_FETCH_LOG_LIBRARY=DIR to link DIR as Qorva/).
// BENCH_FETCH_PAIRS (400) and BENCH_FETCH_GROWTH (2000) set the counts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/floor_client.h"
#include "dir_node_info.h"
#include "dirinfo.h"
#include "dirinfo_exports.h"
#include "qorva_host.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace BenchSupport;

constexpr int kWarmUp = 30;
// The growth baseline is taken only after this many fetches, so memory and threads set up on first
// use do not count as growth.
constexpr int kGrowthFrom = 100;

// BENCH_FETCH_PAIRS and BENCH_FETCH_GROWTH shorten a run for a profiler
// (growth below kGrowthFrom skips the growth figures).
const int kPairs = std::max(1, CountFromEnvironment("BENCH_FETCH_PAIRS", 400));
const int kGrowthFetches = CountFromEnvironment("BENCH_FETCH_GROWTH", 2000);
const int kClients = std::max(2, CountFromEnvironment("BENCH_FETCH_CLIENTS", 8));

// Context switches of the whole process so far.
long ContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM), 0 when absent.
long StatusKib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return atol(line.c_str() + field.size() + 1);
    }
    return 0;
}

int64_t NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Works on a copy and needs at least one value, which kPairs guarantees by being at least 1. For
// 400 samples it returns the one at index 200.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// About 250 nodes whose encoded node data nearly fills one answer.
std::string BenchTree() {
    std::string json = "{\"nodes\": [\n";
    int count = 0;
    // Puts the separator before every node except the first, so the array never ends in a comma.
    auto add = [&](const std::string& node) { json += (count++ ? ",\n" : "") + node; };
    // Ten regions of one category and 24 leaves each make 250 nodes.
    for (int region = 1; region <= 10; ++region) {
        const std::string rid = "\"20." + std::to_string(region) + ".0.0\"";
        add("{\"type\": \"category\", \"CategoryID\": " + rid +
            ", \"StaticInfo\": {\"Name\": \"Region " + std::to_string(region) +
            "\", \"CltAttr\": 16, \"AppAttr\": {\"Buf\": \"-v:2.5;-t:region;-i:r" +
            std::to_string(region) + ";\"}}, \"DynamicInfo\": {\"Status\": 1}}");
        for (int server = 1; server <= 24; ++server) {
            const std::string id = "20." + std::to_string(region) + ".1." + std::to_string(server);
            add("{\"type\": \"leaf\", \"LeafID\": \"" + id + "\", \"ParentID\": " + rid +
                ", \"StaticInfo\": {\"Name\": \"Server " + id +
                "\", \"VirConnUrl\": \"-t:recommended for new players;-g:g=" +
                std::to_string(server) +
                "\", \"CurVersion\": \"2.5.0\", \"AppAttr\": {\"Buf\": \"-gray:0;\"}}, "
                "\"DynamicInfo\": {\"Status\": " +
                std::to_string(server % 4) + ", \"ConnectUrl\": \"tcp://" + id +
                ":7000,tcp://backup-" + id + ".game.example:7001,tcp://" + id +
                ":7002,tcp://reserve-" + id +
                ".game.example:7003\", \"AppAttr\": {\"Buf\": "
                "\"0102030405060708090a0b0c0d0e0f10\"}}}");
        }
    }
    return json + "\n]}\n";
}

// Turns the library's callback into flags that Fetch can poll. Fetch clears done before each
// request, and result has a meaning only once done is true.
struct Sink : IDirInfoEvent {
    void OnDirResult(int value) override {
        result = value;
        done = true;
    }
    void OnIspCode(int) override {}
    bool done = false;
    int result = 0;
};

class Bench {
public:
    bool SetUp();
    void TearDown();
    // One fetch with its enumeration; the number of nodes, -1 on failure.
    int Fetch();
    // One raw exchange; the answer's size, -1 on failure.
    int Raw();
    // One floor fetch with its enumeration; the number of nodes, -1 on failure.
    int Floor();
    // True when the library and the floor handed out the same nodes with
    // the same records for one answer each.
    bool SameAsFloor();
    void Growth();
    // The resident figures of a child process with `clients` clients.
    bool ChildRss(int clients, long* rssKib, long* peakKib);

    int m_port = 0;
    int m_nodes = 0;
    int m_answerBytes = 0;

private:
    std::string m_dir;
    QorvaTest::ChildProcess m_server;
    std::unique_ptr<BenchFloor::FloorClient> m_floor;
    // Created by CreateDirInfo and given back through ReleaseDirInfo in TearDown.
    IDirInfo* m_client = nullptr;
    // The client is initialized with this object's address, so it must stay in place until
    // Uninitialize.
    Sink m_sink;
    std::unique_ptr<DirNodeInfo> m_info = std::make_unique<DirNodeInfo>();
    // 131072 bytes, about twice the answer's size. Raw treats an answer that would not fit as a
    // failure.
    std::vector<char> m_answer = std::vector<char>(1 << 17);
};

bool Bench::SetUp() {
    char pattern[] = "/tmp/bench_fetch_XXXXXX";
    if (!mkdtemp(pattern))
        return false;
    m_dir = pattern;
    fs::create_directories(m_dir + "/config");
    if (const char* logDir = getenv("BENCH_FETCH_LOG_LIBRARY")) {
        fs::create_directory_symlink(logDir, m_dir + "/Qorva");
        setenv("QORVA_LOG_FILE", (m_dir + "/bench.log").c_str(), 0);
    }
    if (!WriteText(m_dir + "/tree.json", BenchTree()))
        return false;
    if (!m_server.Start({QORVA_DIRSERVER_PATH, "--tree", m_dir + "/tree.json"}))
        return false;
    std::string line;
    if (!m_server.ReadLine(&line) || !(m_port = QorvaTest::ListeningPort(line)))
        return false;
    const bool written =
        Encipher("<Service><id>1</id></Service>", m_dir + "/config/commonconfig.cfg") &&
        Encipher(
            "<IsUTF8>1</IsUTF8><timeout time_timeout=\"10000\" max_count_timeout=\"3\" />"
            "<ReadDirNodeFromFile>0</ReadDirNodeFromFile>",
            m_dir + "/config/dirsystemconfig.cfg") &&
        WriteText(m_dir + "/config/dirserver.xml",
                  "<Server><DirServer count=\"1\"><server1 host=\"127.0.0.1\" />"
                  "<portlist count=\"1\" port1=\"" +
                      std::to_string(m_port) + "\" /></DirServer></Server>");
    if (!written)
        return false;
    std::u16string wide(m_dir.begin(), m_dir.end());
    if (!QorvaSetModuleDirectory(wide.c_str()))
        return false;
    m_floor = std::make_unique<BenchFloor::FloorClient>(m_port, BenchFloor::Settings{});
    m_client = CreateDirInfo();
    return m_client && m_client->Initialize(&m_sink);
}

// The client is shut down before the server it talks to, and the directory goes last because both
// were set up from it. The error_code form keeps remove_all from throwing on a file-system error.
void Bench::TearDown() {
    if (m_client) {
        m_client->Uninitialize();
        ReleaseDirInfo(&m_client);
    }
    m_server.Stop();
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

int Bench::Fetch() {
    // Must precede GetDirTree; a flag left over from the last fetch would end the wait at once.
    m_sink.done = false;
    m_client->GetDirTree();
    while (!m_sink.done) {
        // A pump call that handled nothing and brought no result ends the fetch as failed. Other
        // messages merely send the loop round again.
        if (QorvaPumpMessages(10000) == 0 && !m_sink.done)
            return -1;
    }
    if (m_sink.result != 0)
        return -1;
    uint32_t id = 0;
    int nodes = 0;
    // The enumeration belongs to the measured fetch. Each step overwrites the same m_info, as only
    // the count is wanted.
    for (int more = m_client->GetFirstNode(&id, m_info.get()); more;
         more = m_client->GetNextNode(&id, m_info.get())) {
        ++nodes;
    }
    return nodes;
}

int Bench::Raw() {
    static const unsigned char kRequest[26] = {0x0A, 0x05, 0x64, 0x1A, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                               0,    0x17, 0x71, 0,    0, 0, 1, 0, 0, 0, 0, 0, 0};
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int yes = 1;
    // Sends the small request at once instead of letting the stack hold it back to merge with
    // later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stays -1 unless the exchange completes, so every failure below falls through to the one
    // close.
    int total = -1;
    // MSG_NOSIGNAL makes a connection closed by the server show up as a failed send instead of a
    // SIGPIPE that would kill the benchmark.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        send(fd, kRequest, sizeof(kRequest), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof(kRequest))) {
        size_t have = 0;
        // Starts as the header size and is raised once the header is in. A single recv may bring
        // header and body bytes together, so have can already be beyond 26 by then.
        size_t want = 26;
        while (have < want) {
            ssize_t got = recv(fd, m_answer.data() + have, m_answer.size() - have, 0);
            if (got <= 0)
                break;
            have += static_cast<size_t>(got);
            if (have >= 26 && want == 26) {
                const auto* b = reinterpret_cast<const unsigned char*>(m_answer.data());
                // Bytes 4 to 7 hold the body length, high byte first: 0, 0, 0xFA, 0x07 is 64007,
                // making want 64033.
                want = 26 + ((static_cast<size_t>(b[4]) << 24) | (static_cast<size_t>(b[5]) << 16) |
                             (static_cast<size_t>(b[6]) << 8) | b[7]);
                if (want > m_answer.size())
                    break;
            }
        }
        // Covers every way out of the loop: a closed connection, an error or an oversized answer
        // leaves have below want, and surplus bytes put it above.
        if (have == want)
            total = static_cast<int>(have);
    }
    close(fd);
    return total;
}

int Bench::Floor() {
    const int nodes = m_floor->Fetch();
    if (nodes <= 0)
        return -1;
    for (size_t i = 0; i < m_floor->NodeCount(); ++i) {
        volatile uint32_t id = m_floor->NodeIdAt(i);
        (void)id;
        m_floor->FillInfo(i, m_info.get());
    }
    return nodes;
}

bool Bench::SameAsFloor() {
    // Both fill zeroed records, so that the parts neither writes compare equal.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> library;
    m_sink.done = false;
    m_client->GetDirTree();
    while (!m_sink.done) {
        if (QorvaPumpMessages(10000) == 0 && !m_sink.done)
            return false;
    }
    if (m_sink.result != 0)
        return false;
    uint32_t id = 0;
    for (;;) {
        memset(m_info.get(), 0, sizeof(DirNodeInfo));
        const int more = library.empty() ? m_client->GetFirstNode(&id, m_info.get())
                                         : m_client->GetNextNode(&id, m_info.get());
        if (!more)
            break;
        const auto* bytes = reinterpret_cast<const uint8_t*>(m_info.get());
        library.emplace_back(id, std::vector<uint8_t>(bytes, bytes + sizeof(DirNodeInfo)));
    }
    if (m_floor->Fetch() != static_cast<int>(library.size()))
        return false;
    for (size_t i = 0; i < library.size(); ++i) {
        memset(m_info.get(), 0, sizeof(DirNodeInfo));
        m_floor->FillInfo(i, m_info.get());
        if (m_floor->NodeIdAt(i) != library[i].first ||
            memcmp(m_info.get(), library[i].second.data(), sizeof(DirNodeInfo)) != 0) {
            std::fprintf(stderr, "bench_fetch: node %zu (ID %u) differs from the floor's\n", i,
                         library[i].first);
            return false;
        }
    }
    return !library.empty();
}

bool Bench::ChildRss(int clients, long* rssKib, long* peakKib) {
    QorvaTest::ChildProcess child;
    if (!child.Start({"/proc/self/exe", "--clients", std::to_string(clients), m_dir}))
        return false;
    std::string line;
    const bool read = child.ReadLine(&line, 60000);
    const int code = child.Wait(60000);
    return read && code == 0 && std::sscanf(line.c_str(), "rss %ld peak %ld", rssKib, peakKib) == 2;
}

void Bench::Growth() {
    if (kGrowthFetches < kGrowthFrom)
        return;
    long rss = 0;
    int descriptors = 0;
    int threads = 0;
    for (int i = 1; i <= kGrowthFetches; ++i) {
        // Every fetch must give the node count seen in the warm-up, so the growth figures never
        // rest on partial or failed fetches.
        if (Fetch() != m_nodes) {
            std::fprintf(stderr, "bench_fetch: fetch %d failed\n", i);
            return;
        }
        // With the default of 2000, the printed differences cover the 1900 fetches after this
        // point.
        if (i == kGrowthFrom) {
            rss = RssKib();
            descriptors = CountEntries("/proc/self/fd");
            threads = CountEntries("/proc/self/task");
        }
    }
    std::printf("growth_rss_kib %ld KiB\n", RssKib() - rss);
    std::printf("growth_descriptors %d count\n", CountEntries("/proc/self/fd") - descriptors);
    std::printf("growth_threads %d count\n", CountEntries("/proc/self/task") - threads);
}

// The child of ChildRss: `clients` clients in the module directory the
// parent wrote, each initialised and fetched once, all live when the
// resident size is read. Prints "rss <KiB> peak <KiB>".
int ChildMain(int clients, const std::string& dir) {
    std::u16string wide(dir.begin(), dir.end());
    if (!QorvaSetModuleDirectory(wide.c_str()))
        return 1;
    std::vector<IDirInfo*> live;
    std::vector<std::unique_ptr<Sink>> sinks;
    auto info = std::make_unique<DirNodeInfo>();
    int status = 0;
    for (int i = 0; i < clients && status == 0; ++i) {
        sinks.push_back(std::make_unique<Sink>());
        IDirInfo* client = CreateDirInfo();
        if (!client || !client->Initialize(sinks.back().get())) {
            status = 1;
            if (client)
                ReleaseDirInfo(&client);
            break;
        }
        live.push_back(client);
        client->GetDirTree();
        while (!sinks.back()->done) {
            if (QorvaPumpMessages(10000) == 0 && !sinks.back()->done)
                break;
        }
        if (!sinks.back()->done || sinks.back()->result != 0) {
            status = 1;
            break;
        }
        uint32_t id = 0;
        for (int more = client->GetFirstNode(&id, info.get()); more;
             more = client->GetNextNode(&id, info.get())) {
        }
    }
    if (status == 0)
        std::printf("rss %ld peak %ld\n", StatusKib("VmRSS"), StatusKib("VmHWM"));
    std::fflush(stdout);
    for (IDirInfo* client : live) {
        client->Uninitialize();
        ReleaseDirInfo(&client);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--clients") == 0)
        return ChildMain(std::max(1, atoi(argv[2])), argv[3]);
    Bench bench;
    if (!bench.SetUp()) {
        std::fprintf(stderr, "bench_fetch: set-up failed\n");
        bench.TearDown();
        return 1;
    }
    for (int i = 0; i < kWarmUp; ++i) {
        bench.m_nodes = bench.Fetch();
        bench.m_answerBytes = bench.Raw();
        if (bench.m_nodes <= 0 || bench.m_answerBytes <= 0 || bench.Floor() != bench.m_nodes) {
            std::fprintf(stderr, "bench_fetch: warm-up fetch failed\n");
            bench.TearDown();
            return 1;
        }
    }
    if (!bench.SameAsFloor()) {
        std::fprintf(stderr, "bench_fetch: the floor does not hand out the library's nodes\n");
        bench.TearDown();
        return 1;
    }
    enum Kind { kFetch, kRaw, kFloor, kKinds };
    std::vector<double> us[kKinds];
    long switches[kKinds] = {};
    for (int i = 0; i < kPairs; ++i) {
        // Rotate the order so that drifts of the machine fall on all three.
        for (int part = 0; part < kKinds; ++part) {
            const Kind kind = static_cast<Kind>((i + part) % kKinds);
            const long switchesBefore = ContextSwitches();
            const int64_t start = NowNs();
            const int done = kind == kFetch ? bench.Fetch()
                             : kind == kRaw ? bench.Raw()
                                            : bench.Floor();
            const double took = static_cast<double>(NowNs() - start) / 1000.0;
            switches[kind] += ContextSwitches() - switchesBefore;
            if (done <= 0) {
                std::fprintf(stderr, "bench_fetch: a measured exchange failed\n");
                bench.TearDown();
                return 1;
            }
            us[kind].push_back(took);
        }
    }
    const double fetch = Median(us[kFetch]);
    const double raw = Median(us[kRaw]);
    const double floor = Median(us[kFloor]);
    std::printf("tree_nodes %d count\n", bench.m_nodes);
    std::printf("answer_bytes %d bytes\n", bench.m_answerBytes);
    std::printf("fetch_median_us %.1f us\n", fetch);
    std::printf("raw_median_us %.1f us\n", raw);
    std::printf("floor_median_us %.1f us\n", floor);
    std::printf("fetch_vs_raw_ratio %.2f ratio\n", fetch / raw);
    std::printf("fetch_vs_floor_ratio %.2f ratio\n", fetch / floor);
    std::printf("floor_vs_raw_ratio %.2f ratio\n", floor / raw);
    std::printf("fetch_ctx_switches %.2f count\n", static_cast<double>(switches[kFetch]) / kPairs);
    std::printf("floor_ctx_switches %.2f count\n", static_cast<double>(switches[kFloor]) / kPairs);
    long oneRss = 0, onePeak = 0, manyRss = 0, manyPeak = 0;
    if (bench.ChildRss(1, &oneRss, &onePeak) && bench.ChildRss(kClients, &manyRss, &manyPeak)) {
        std::printf("fetch_peak_rss_kib %ld KiB\n", onePeak);
        std::printf("rss_per_extra_client_kib %ld KiB\n", (manyRss - oneRss) / (kClients - 1));
    } else {
        std::fprintf(stderr, "bench_fetch: the resident-size child failed\n");
    }
    std::fflush(stdout);
    bench.Growth();
    bench.TearDown();
    return 0;
}
