// fault_host: one fetch in a fresh process, for the fault injector. It arms
// the preloaded shim (fault_inject.cpp) just before it creates the client and
// disarms it once the client is released, so the numbered calls are those of
// one whole fetch: CreateDirInfo, Initialize, GetDirTree, the exchange,
// Uninitialize and ReleaseDirInfo.
//
//   fault_host HOME WAIT_MS
//   fault_host HOME exit
//   fault_host HOME thread
//
// HOME is the module directory (settings in HOME/config, the log library in
// HOME/Qorva). WAIT_MS bounds the wait for the results. The host allocates
// nothing while the shim is armed (fixed arrays only), so every failed call
// is the library's. One line on standard output at the end:
//
//   created=C init=N:R,... asked=A results=N:R,... ms=T released=1 fired=F
//
// (N results, then their values).
//
// exit 0 whenever it got that far; anything else (a signal, an abort) is a
// defect of the library. It then ends at once (_exit): what the library does
// at a host's exit is the "exit" run's, and the wait for the TCP workers at
// exit is outside what this host checks. With "exit" it only arms the shim and returns, so
// the shim numbers what the library's exit handlers do in a host that never
// fetched (the shim reports when it is unloaded, after them). With "thread"
// a thread of the host's own, armed, makes its message queue and a timer
// (the first use of each on that thread) and ends; it prints "thread=Q,T"
// (1 where the queue's descriptor, the timer component was had).
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "dirinfo.h"
#include "dirinfo_exports.h"
#include "qorva_host.h"
#include "runtime/i_timeout.h"

namespace {

constexpr int kMaxResults = 16;

struct Results {
    int values[kMaxResults] = {};
    int count = 0;  // may pass kMaxResults: only the first are kept

    void Add(int value) {
        if (count < kMaxResults)
            values[count] = value;
        ++count;
    }
    void Print(const char* name) const {
        std::printf(" %s=%d", name, count);
        for (int i = 0; i < count && i < kMaxResults; ++i)
            std::printf(i ? ",%d" : ":%d", values[i]);
    }
};

class Sink : public IDirInfoEvent {
public:
    void OnDirResult(int result) override { (m_initializing ? init : results).Add(result); }
    void OnIspCode(int) override {}

    void Initialized() { m_initializing = false; }

    Results init;
    Results results;

private:
    bool m_initializing = true;
};

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Pumps the thread's messages until `done` or `limitMs` have passed.
template <typename Done>
void PumpUntil(Done done, long limitMs) {
    const Clock::time_point start = Clock::now();
    while (!done()) {
        const long left = limitMs - ElapsedMs(start);
        if (left <= 0)
            break;
        QorvaPumpMessages(static_cast<unsigned>(left < 20 ? left : 20));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fault_host HOME WAIT_MS\n");
        return 2;
    }
    const bool exitOnly = std::strcmp(argv[2], "exit") == 0;
    const bool threadOnly = std::strcmp(argv[2], "thread") == 0;
    const long waitMs = exitOnly || threadOnly ? 1 : std::strtol(argv[2], nullptr, 10);
    // An ASCII path widens one to one.
    char16_t home[1024] = {};
    const size_t length = std::strlen(argv[1]);
    if (length == 0 || length >= 1024 || waitMs <= 0) {
        std::fprintf(stderr, "fault_host: bad HOME or WAIT_MS\n");
        return 2;
    }
    for (size_t i = 0; i < length; ++i) home[i] = static_cast<unsigned char>(argv[1][i]);
    if (!QorvaSetModuleDirectory(home)) {
        std::fprintf(stderr, "fault_host: %s cannot be the module directory\n", argv[1]);
        return 2;
    }
    auto arm = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "qorva_fault_arm"));
    auto fired = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "qorva_fault_fired"));

    if (exitOnly) {
        if (arm)
            arm(1);
        return 0;
    }
    if (threadOnly) {
        int queue = 0;
        int timer = 0;
        std::thread worker([&] {
            if (arm)
                arm(1);
            queue = QorvaMessageFd() >= 0 ? 1 : 0;
            if (Qorva::IComponent* component = CreateComponent(51, 0)) {
                auto* timeout = static_cast<Qorva::ITimeout*>(component);
                timeout->SetTimeout(60000, nullptr, 0, nullptr);
                timeout->ClearTimeout();
                component->Release(0);
                timer = 1;
            }
        });
        worker.join();  // the thread's queue and timers end with it
        if (arm)
            arm(0);
        std::printf("thread=%d,%d\n", queue, timer);
        std::fflush(stdout);
        _exit(0);
    }
    Sink sink;
    int asked = 0;
    long ms = 0;
    if (arm)
        arm(1);
    IDirInfo* client = CreateDirInfo();
    const bool created = client != nullptr;
    if (client) {
        client->Initialize(&sink);
        sink.Initialized();
        const Clock::time_point start = Clock::now();
        if (client->GetDirTree() == 1)
            ++asked;
        PumpUntil([&] { return sink.results.count >= asked; }, waitMs);
        ms = ElapsedMs(start);
        // A bounded look for a second result, which must not come: it would
        // follow from an event already queued, which a short pump reaches,
        // and a longer look is paid again in each of the hundreds of runs.
        PumpUntil([] { return false; }, 100);
        client->Uninitialize();
        ReleaseDirInfo(&client);
        // What the released components leave on this thread's queue.
        PumpUntil([] { return false; }, 20);
    }
    if (arm)
        arm(0);
    std::printf("created=%d", created ? 1 : 0);
    sink.init.Print("init");
    std::printf(" asked=%d", asked);
    sink.results.Print("results");
    std::printf(" ms=%ld released=%d fired=%d\n", ms, client == nullptr ? 1 : 0,
                fired ? fired() : 0);
    std::fflush(stdout);
    _exit(0);
}
