// Every allocation and system call of one whole fetch, failed in turn: a
// counting run of fault_host under the preloaded shim numbers the calls of
// each kind, then one fresh fault_host per chosen call fails that call alone.
// Every run must end normally (no signal, no abort) with exactly one
// OnDirResult for its GetDirTree within the bound the settings give,
// Uninitialize and ReleaseDirInfo returning, and the settings, the server
// list and the state file whole.
//
// Kinds with few calls are failed at every call; the allocations (thousands)
// at an even spread, so the run fits the time a CI job has for it.
// The table of calls and outcomes is printed at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fetch/fetch_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace fetchtest {
namespace {

#if defined(QORVA_FAULT_SHIM_PATH)

namespace fs = std::filesystem;

constexpr int kRecvTimeoutMs = 300;
constexpr int kSectionTimeoutMs = 1000;
constexpr int kTotalTimeoutMs = 2000;
// The latest a result may come: the overall connect time-out, one receive
// time-out, and room for a loaded machine.
constexpr int kBoundMs = kTotalTimeoutMs + kRecvTimeoutMs + 1500;
// fault_host waits this long, so a late result is seen as late, not as lost.
constexpr int kHostWaitMs = kBoundMs + 2000;
// Calls failed per kind at most (evenly spread when a kind has more), and
// the children run at once.
constexpr long kAllocSamples = 200;
constexpr long kOtherSamples = 30;
constexpr int kParallel = 4;

const char* const kKinds[] = {"alloc", "socket", "connect", "send",    "recv",   "read", "write",
                              "open",  "rename", "fsync",   "eventfd", "thread", "epoll"};

struct Outcome {
    std::string kind;
    long nth = 0;
    int exitCode = -1;
    std::string line;  // fault_host's report
    std::string filesProblem;
    int created = 0;
    int asked = 0;
    std::vector<int> results;
    long ms = 0;
    int released = 0;
    int fired = 0;
};

// "name=N:v,v" of a report line.
std::vector<int> ParseResults(const std::string& line, const std::string& name, bool* found) {
    std::vector<int> values;
    std::smatch match;
    *found = std::regex_search(line, match, std::regex(" " + name + "=(\\d+)(:([-\\d,]+))?"));
    if (!*found)
        return values;
    std::stringstream text(match[3].str());
    std::string item;
    while (std::getline(text, item, ',')) values.push_back(std::stoi(item));
    return values;
}

long Field(const std::string& line, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(name + "=(-?\\d+)")))
        return -1;
    return std::stol(match[1].str());
}

// What the outcome of a run is called in the table.
std::string Category(const Outcome& outcome) {
    if (outcome.exitCode != 0)
        return outcome.exitCode > 128 ? "signal " + std::to_string(outcome.exitCode - 128)
                                      : "exit " + std::to_string(outcome.exitCode);
    if (!outcome.created)
        return "no client";
    if (outcome.results.empty())
        return "lost";
    if (outcome.results.size() > 1)
        return "several";
    if (outcome.ms > kBoundMs)
        return "late";
    return std::to_string(outcome.results[0]);
}

// The shim's counts: one 64-bit number per kind, in the order of kKinds.
std::map<std::string, long> ReadCounts(const std::string& path) {
    std::map<std::string, long> calls;
    const std::string bytes = QorvaTest::ReadFileText(path);
    if (bytes.size() != sizeof(int64_t) * std::size(kKinds))
        return calls;
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        int64_t count = 0;
        memcpy(&count, bytes.data() + i * sizeof count, sizeof count);
        calls[kKinds[i]] = static_cast<long>(count);
    }
    return calls;
}

class FaultInjectionTest : public FetchTest {
protected:
    // A module directory of its own for one run: the settings and the
    // server list copied, the log library linked.
    std::string MakeHome(const std::string& name) {
        const std::string home = m_scratch.File(name);
        fs::create_directories(home + "/config");
        for (const char* file : {"commonconfig.cfg", "dirsystemconfig.cfg", "dirserver.xml"})
            fs::copy_file(ConfigDir() + "/" + file, home + "/config/" + file);
        fs::create_directory_symlink(QORVA_LOG_LIBRARY_DIR, home + "/Qorva");
        return home;
    }

    // Settings and server list as written, the state file (when there is
    // one) made of whole lines the connector manager and the client write.
    std::string FilesProblem(const std::string& home) {
        for (const char* file : {"commonconfig.cfg", "dirsystemconfig.cfg", "dirserver.xml"}) {
            if (QorvaTest::ReadFileText(home + "/config/" + file) !=
                QorvaTest::ReadFileText(ConfigDir() + "/" + file))
                return std::string(file) + " changed";
        }
        const std::string ini = home + "/config/dirserverdynamic.ini";
        if (!fs::exists(ini))
            return "";
        const std::string text = QorvaTest::ReadFileText(ini);
        const std::regex line(
            "\\[DirServer\\]|(successfulserverid|successfulport|successfultype|LastSucceed)=\\d+");
        std::stringstream lines(text);
        std::string item;
        while (std::getline(lines, item)) {
            if (!item.empty() && item.back() == '\r')
                item.pop_back();
            if (!std::regex_match(item, line))
                return "dirserverdynamic.ini: \"" + item + "\" in\n" + text;
        }
        if (!text.empty() && text.back() != '\n')
            return "dirserverdynamic.ini cut: " + text;
        return "";
    }

    Outcome Run(const std::string& kind, long nth, const std::string& home,
                const std::string& report = "") {
        Outcome outcome;
        outcome.kind = kind;
        outcome.nth = nth;
        QorvaTest::ChildProcess host;
        std::vector<std::string> environment = {
            "LD_PRELOAD=" QORVA_FAULT_SHIM_PATH,       "QORVA_FAULT_KIND=" + kind,
            "QORVA_FAULT_NTH=" + std::to_string(nth),  "QORVA_FAULT_REPORT=" + report,
            "QORVA_LOG_FILE=" + home + "/library.log",
        };
        if (!host.Start({QORVA_FAULT_HOST_PATH, home, std::to_string(kHostWaitMs)},
                        home + "/stderr.txt", environment)) {
            outcome.line = "not started";
            return outcome;
        }
        outcome.line = host.ReadAll(kHostWaitMs + 20000);
        outcome.exitCode = host.Wait(10000);
        bool found = false;
        outcome.created = static_cast<int>(Field(outcome.line, "created"));
        outcome.asked = static_cast<int>(Field(outcome.line, "asked"));
        outcome.results = ParseResults(outcome.line, "results", &found);
        outcome.ms = Field(outcome.line, "ms");
        outcome.released = static_cast<int>(Field(outcome.line, "released"));
        outcome.fired = static_cast<int>(Field(outcome.line, "fired"));
        if (!found)
            outcome.exitCode = outcome.exitCode == 0 ? 99 : outcome.exitCode;
        outcome.filesProblem = FilesProblem(home);
        return outcome;
    }
};

TEST_F(FaultInjectionTest, EveryFailedCallStillGivesOneResult) {
    ASSERT_TRUE(StartServer());
    Settings settings;
    settings.recvTimeoutMs = kRecvTimeoutMs;
    settings.timeoutLimit = 1;
    settings.sectionTimeoutMs = kSectionTimeoutMs;
    settings.totalTimeoutMs = kTotalTimeoutMs;
    WriteConfig(settings, m_port);

    // The counting run: a good fetch, numbered.
    const std::string countHome = MakeHome("count");
    const std::string countFile = countHome + "/counts.txt";
    const Outcome counted = Run("none", 0, countHome, countFile);
    ASSERT_EQ(counted.exitCode, 0) << counted.line;
    ASSERT_EQ(counted.results, std::vector<int>{0}) << counted.line;
    ASSERT_EQ(counted.filesProblem, "");
    std::map<std::string, long> calls = ReadCounts(countFile);
    ASSERT_GT(calls["alloc"], 0) << "the shim counted nothing";

    struct Planned {
        std::string kind;
        long nth;
    };
    std::vector<Planned> plan;
    for (const char* kind : kKinds) {
        const long count = calls[kind];
        const long samples =
            std::min(count, std::string(kind) == "alloc" ? kAllocSamples : kOtherSamples);
        for (long i = 0; i < samples; ++i) {
            // 1..count evenly, the first and the last call included.
            const long nth = samples == 1 ? 1 : 1 + i * (count - 1) / (samples - 1);
            plan.push_back({kind, nth});
        }
    }

    std::vector<Outcome> outcomes(plan.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kParallel; ++w) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < plan.size(); i = next++) {
                const std::string home = MakeHome("run" + std::to_string(i));
                outcomes[i] = Run(plan[i].kind, plan[i].nth, home);
                if (outcomes[i].exitCode != 0 || Category(outcomes[i]).rfind("-", 0) != 0) {
                    // Kept for the failure message; a clean run's directory goes now.
                    continue;
                }
                std::error_code ignored;
                fs::remove_all(home, ignored);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();

    // The table: per kind, calls counted, runs, and how they ended.
    std::map<std::string, std::map<std::string, int>> table;
    for (const Outcome& outcome : outcomes) {
        ++table[outcome.kind][Category(outcome)];
        SCOPED_TRACE(outcome.kind + " call " + std::to_string(outcome.nth) + ": " + outcome.line);
        EXPECT_EQ(outcome.exitCode, 0);
        if (outcome.exitCode != 0)
            continue;
        if (outcome.created) {
            EXPECT_EQ(outcome.asked, 1);
            EXPECT_EQ(outcome.results.size(), 1u) << "one OnDirResult per GetDirTree";
            EXPECT_LE(outcome.ms, kBoundMs);
        }
        EXPECT_EQ(outcome.released, 1);
        EXPECT_EQ(outcome.filesProblem, "");
    }
    std::printf("%-8s %6s %5s  outcomes\n", "kind", "calls", "runs");
    for (const char* kind : kKinds) {
        std::string ends;
        int runs = 0;
        for (const auto& [category, count] : table[kind]) {
            ends += "  " + category + ": " + std::to_string(count);
            runs += count;
        }
        std::printf("%-8s %6ld %5d %s\n", kind, calls[kind], runs, ends.c_str());
    }
}

// At exit a host that never fetched starts nothing (no thread, no socket
// poller with its epoll set and wake-up descriptor, no socket) and allocates
// nothing: an exit handler that needs memory can fail with none left.
TEST_F(FaultInjectionTest, AnIdleHostsExitMakesNothing) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    const std::string home = MakeHome("idle");
    const std::string countFile = home + "/counts.txt";
    QorvaTest::ChildProcess host;
    ASSERT_TRUE(host.Start({QORVA_FAULT_HOST_PATH, home, "exit"}, home + "/stderr.txt",
                           {"LD_PRELOAD=" QORVA_FAULT_SHIM_PATH, "QORVA_FAULT_REPORT=" + countFile,
                            "QORVA_LOG_FILE=" + home + "/library.log"}));
    host.ReadAll(10000);
    ASSERT_EQ(host.Wait(10000), 0);
    std::map<std::string, long> calls = ReadCounts(countFile);
    ASSERT_EQ(calls.size(), std::size(kKinds));
    for (const char* kind : {"alloc", "thread", "epoll", "eventfd", "socket"}) {
        EXPECT_EQ(calls[kind], 0) << kind;
    }
}

// A thread of the host's own whose first use of its message queue or its
// timers cannot get memory: the call fails, the process goes on (glibc
// aborts when it cannot register a thread_local's destructor at first use).
TEST_F(FaultInjectionTest, AThreadsFirstQueueAndTimerSurviveEveryFailedAllocation) {
    ASSERT_TRUE(StartServer());
    WriteConfig(Settings{}, m_port);
    const std::string home = MakeHome("thread");
    auto runThread = [&](long nth, const std::string& report, int* exitCode) {
        QorvaTest::ChildProcess host;
        EXPECT_TRUE(
            host.Start({QORVA_FAULT_HOST_PATH, home, "thread"}, home + "/stderr.txt",
                       {"LD_PRELOAD=" QORVA_FAULT_SHIM_PATH, "QORVA_FAULT_KIND=alloc",
                        "QORVA_FAULT_NTH=" + std::to_string(nth), "QORVA_FAULT_REPORT=" + report,
                        "QORVA_LOG_FILE=" + home + "/library.log"}));
        const std::string out = host.ReadAll(10000);
        *exitCode = host.Wait(10000);
        return out;
    };
    int exitCode = -1;
    const std::string counted = runThread(0, home + "/counts.txt", &exitCode);
    ASSERT_EQ(exitCode, 0);
    ASSERT_EQ(counted, "thread=1,1\n");
    const long calls = ReadCounts(home + "/counts.txt")["alloc"];
    ASSERT_GT(calls, 0);
    for (long nth = 1; nth <= calls; ++nth) {
        const std::string out = runThread(nth, "", &exitCode);
        EXPECT_EQ(exitCode, 0) << "allocation " << nth << " of " << calls << ": " << out
                               << QorvaTest::ReadFileText(home + "/stderr.txt");
        EXPECT_EQ(out.rfind("thread=", 0), 0u) << out;
    }
}

#else

TEST(FaultInjectionTest, NeedsThePreloadedShim) {
    GTEST_SKIP() << "the fault injector is built only on Linux without a sanitizer: a "
                    "sanitizer's runtime must be the first allocator of the process";
}

#endif

}  // namespace
}  // namespace fetchtest
