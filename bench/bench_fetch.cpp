// Measures one whole directory fetch through the library against a raw
// socket exchange with the same server in the same run:
//   fetch_median_us       GetDirTree to OnDirResult(0) plus a full GetFirstNode
//                         / GetNextNode enumeration; a fresh connection each
//                         time, Initialize once
//   raw_median_us         a plain socket client: connect, send the 26-byte
//                         request, read the whole answer, close
//   fetch_vs_raw_ratio    the two medians, from paired runs (target <= 1.3)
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
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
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
    // Also called after a failed SetUp, so it has to cope with a client that was never created.
    void TearDown();
    // One fetch with its enumeration; the number of nodes, -1 on failure.
    int Fetch();
    // One raw exchange; the answer's size, -1 on failure.
    int Raw();
    void Growth();

    int m_port = 0;
    int m_nodes = 0;
    int m_answerBytes = 0;

private:
    std::string m_dir;
    QorvaTest::ChildProcess m_server;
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
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/bench_fetch_XXXXXX";
    if (!mkdtemp(pattern))
        return false;
    m_dir = pattern;
    fs::create_directories(m_dir + "/config");
    if (const char* logDir = getenv("BENCH_FETCH_LOG_LIBRARY")) {
        fs::create_directory_symlink(logDir, m_dir + "/Qorva");
        // The last argument of 0 keeps a value the caller has already put in the environment.
        setenv("QORVA_LOG_FILE", (m_dir + "/bench.log").c_str(), 0);
    }
    if (!WriteText(m_dir + "/tree.json", BenchTree()))
        return false;
    if (!m_server.Start({QORVA_DIRSERVER_PATH, "--tree", m_dir + "/tree.json"}))
        return false;
    std::string line;
    // The port is known only from the server's output, so the server has to be running before
    // dirserver.xml, which names the port, can be written. A port of 0 counts as failure.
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
    // Widens byte by byte, which is right only for ASCII; the fixed prefix and the characters
    // mkdtemp fills in are.
    std::u16string wide(m_dir.begin(), m_dir.end());
    // The configuration files are already in place here, and the directory is set before the
    // client is created and initialized.
    if (!QorvaSetModuleDirectory(wide.c_str()))
        return false;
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

}  // namespace

int main() {
    Bench bench;
    if (!bench.SetUp()) {
        std::fprintf(stderr, "bench_fetch: set-up failed\n");
        bench.TearDown();
        return 1;
    }
    for (int i = 0; i < kWarmUp; ++i) {
        // Overwritten on each pass, so the values from the last warm-up are the ones reported and
        // the ones Growth compares with.
        bench.m_nodes = bench.Fetch();
        bench.m_answerBytes = bench.Raw();
        if (bench.m_nodes <= 0 || bench.m_answerBytes <= 0) {
            std::fprintf(stderr, "bench_fetch: warm-up fetch failed\n");
            bench.TearDown();
            return 1;
        }
    }
    std::vector<double> fetchUs;
    std::vector<double> rawUs;
    for (int i = 0; i < kPairs; ++i) {
        // Alternate the order so that drifts of the machine fall on both.
        for (int part = 0; part < 2; ++part) {
            // Even i runs the fetch first and odd i the raw exchange; part then flips the choice,
            // so each pass adds one sample to each list.
            const bool fetchNow = (i + part) % 2 == 0;
            const int64_t start = NowNs();
            const int done = fetchNow ? bench.Fetch() : bench.Raw();
            const double us = static_cast<double>(NowNs() - start) / 1000.0;
            if (done <= 0) {
                std::fprintf(stderr, "bench_fetch: a measured exchange failed\n");
                bench.TearDown();
                return 1;
            }
            (fetchNow ? fetchUs : rawUs).push_back(us);
        }
    }
    const double fetch = Median(fetchUs);
    const double raw = Median(rawUs);
    std::printf("tree_nodes %d count\n", bench.m_nodes);
    std::printf("answer_bytes %d bytes\n", bench.m_answerBytes);
    std::printf("fetch_median_us %.1f us\n", fetch);
    std::printf("raw_median_us %.1f us\n", raw);
    std::printf("fetch_vs_raw_ratio %.2f ratio\n", fetch / raw);
    // Gets the timing figures out before the long growth run, which comes last so that its fetches
    // cannot influence them.
    std::fflush(stdout);
    bench.Growth();
    bench.TearDown();
    return 0;
}
