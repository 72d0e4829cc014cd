// Measures the platform layer's message queue and thread timers:
//   post_latency_median_us / _p99_us  a worker posts, the owner blocked in
//                                     QvPumpMessages dispatches
//   baseline_condvar_wake_median_us   the same hand-off through a bare
//                                     condition variable, for comparison
//   timer_lateness_median_ms          10 ms timer ticks behind their deadline
//   idle_cpu_ms                       CPU of one QvPumpMessages(1000) with
//                                     nothing to do
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/message.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/timer.h"

namespace {

constexpr int kPosts = 3000;
constexpr int kTicks = 100;

// The clock is a parameter so that the same code can read elapsed time or, for the idle
// measurement, a thread's CPU time.
int64_t NowNs(clockid_t clock = CLOCK_MONOTONIC) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// us must stay below one million, because nanosleep rejects a nanosecond field of a full second or
// more.
void PauseUs(int us) {
    timespec pause{0, us * 1000L};
    nanosleep(&pause, nullptr);
}

// Takes the sample at the rounded-down index without interpolating: for 3000 values, 0.99 gives
// 2969.01 and so index 2969. The list must not be empty.
double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

struct PostRun {
    HWND target = nullptr;
    HANDLE ack = nullptr;  // auto-reset: the owner has dispatched the last post
    std::vector<double> latencyUs;
};
// Global because the window procedure has no parameter for a context pointer.
PostRun g_run;

// lParam carries the time of posting. The sample is stored before the event is set, so the poster
// cannot send the next message while this one is still being recorded.
LRESULT CALLBACK LatencyProc(HWND, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_USER) {
        g_run.latencyUs.push_back(static_cast<double>(NowNs() - lParam) / 1000.0);
        SetEvent(g_run.ack);
    }
    return 0;
}

DWORD WINAPI Poster(void*) {
    for (int i = 0; i < kPosts; ++i) {
        PauseUs(200);  // let the owner go back to sleep in the pump
        PostMessageW(g_run.target, WM_USER, 0, static_cast<LPARAM>(NowNs()));
        // Keeps one post in flight at a time, so a latency never includes waiting behind earlier
        // messages.
        WaitForSingleObject(g_run.ack, 5000);
    }
    return 0;
}

void MeasurePostLatency() {
    g_run.target =
        CreateWindowExW(0, u"static", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The procedure is in place before the worker starts, so the first post already reaches
    // LatencyProc.
    SetWindowLongPtrW(g_run.target, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LatencyProc));
    g_run.ack = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Avoids reallocation while samples are being taken.
    g_run.latencyUs.reserve(kPosts);
    HANDLE worker = CreateThread(nullptr, 0, Poster, nullptr, 0, nullptr);
    while (g_run.latencyUs.size() < static_cast<size_t>(kPosts)) QvPumpMessages(1000);
    // The last sample can arrive while the worker is still waiting for its acknowledgement, so it
    // must finish before the event is closed.
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    CloseHandle(g_run.ack);
    DestroyWindow(g_run.target);
    std::printf("post_latency_median_us %.1f us\n", Percentile(g_run.latencyUs, 0.5));
    std::printf("post_latency_p99_us %.1f us\n", Percentile(g_run.latencyUs, 0.99));
}

void MeasureCondvarBaseline() {
    std::mutex lock;
    std::condition_variable cv;
    int64_t stamp = 0;
    bool posted = false, done = false;
    std::vector<double> latencyUs;
    std::thread owner([&] {
        std::unique_lock<std::mutex> guard(lock);
        for (int i = 0; i < kPosts; ++i) {
            // The predicate makes a spurious wake-up harmless and catches a post made before the
            // owner began waiting.
            cv.wait(guard, [&] { return posted; });
            latencyUs.push_back(static_cast<double>(NowNs() - stamp) / 1000.0);
            posted = false;
            done = true;
            cv.notify_all();
        }
    });
    for (int i = 0; i < kPosts; ++i) {
        PauseUs(200);
        std::unique_lock<std::mutex> guard(lock);
        stamp = NowNs();
        posted = true;
        done = false;
        // The lock is still held here, so the owner can proceed only once the wait below releases
        // it; that hand-over is part of the measured time.
        cv.notify_all();
        cv.wait(guard, [&] { return done; });
    }
    owner.join();
    std::printf("baseline_condvar_wake_median_us %.1f us\n", Percentile(latencyUs, 0.5));
}

struct TickRun {
    int64_t startNs = 0;
    int ticks = 0;
    std::vector<double> latenessMs;
};

void Tick(void* context, UINT_PTR id, DWORD) {
    auto* run = static_cast<TickRun*>(context);
    ++run->ticks;
    // Deadlines count from the start, not from the previous tick, so drift adds up instead of
    // vanishing: tick 3 is due 30 ms after startNs.
    int64_t deadline = run->startNs + static_cast<int64_t>(run->ticks) * 10000000;
    run->latenessMs.push_back(static_cast<double>(NowNs() - deadline) / 1e6);
    if (run->ticks == kTicks)
        KillTimer(nullptr, id);
}

void MeasureTimerLateness() {
    TickRun run;
    // Stamped before the timer is set, so setting it up counts towards the lateness.
    run.startNs = NowNs();
    QvSetContextTimer(10, Tick, &run);
    while (run.ticks < kTicks) QvPumpMessages(1000);
    std::printf("timer_lateness_median_ms %.3f ms\n", Percentile(run.latenessMs, 0.5));
}

void MeasureIdleCpu() {
    double cpuMs = 0;
    // Runs on its own thread, whose CPU clock counts no other thread's work.
    std::thread idle([&] {
        QvPumpMessages(0);  // make the queue first: its set-up is not idling
        int64_t before = NowNs(CLOCK_THREAD_CPUTIME_ID);
        QvPumpMessages(1000);
        cpuMs = static_cast<double>(NowNs(CLOCK_THREAD_CPUTIME_ID) - before) / 1e6;
    });
    // cpuMs is written by the other thread and may be read only after this join.
    idle.join();
    std::printf("idle_cpu_ms %.3f ms\n", cpuMs);
}

}  // namespace

int main() {
    MeasurePostLatency();
    MeasureCondvarBaseline();
    MeasureTimerLateness();
    MeasureIdleCpu();
    return 0;
}
