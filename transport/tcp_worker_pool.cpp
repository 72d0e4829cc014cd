#include "transport/tcp_worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"

namespace Qorva {
namespace {

class CWorkerPool {
public:
    static constexpr size_t kParkedMax = 16;

    using Job = void (*)(void* param);

    CWorkerPool() {
        InitializeCriticalSection(&m_lock);
        m_workerEnded = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }

    // See CTCPWorkerPool::Run. A worker coming back from a stopped job takes
    // a waiting job before it parks.
    bool Run(Job job, void* param) {
        CCriticalSectionLock lock(&m_lock);
        JoinEnded(false);
        if (!m_parked.empty()) {
            Worker* worker = m_parked.back();
            m_parked.pop_back();
            worker->job = job;
            worker->param = param;
            SetEvent(worker->wake);
            return true;
        }
        if (m_quit)
            return false;
        if (m_returning > m_waiting.size()) {
            try {
                m_waiting.push_back({job, param});
                return true;
            } catch (...) {
                // No room to wait: a thread of its own.
            }
        }
        auto* worker = new (std::nothrow) Worker{nullptr, nullptr, job, param};
        if (!worker)
            return false;
        try {
            m_parked.reserve(kParkedMax);
            // Room for every live worker to end, so none is ever lost.
            m_ended.reserve(m_ended.size() + m_live + 1);
        } catch (...) {
            delete worker;
            return false;
        }
        worker->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        uintptr_t thread = worker->wake ? _beginthreadex(nullptr, 0, Main, worker, 0, nullptr) : 0;
        if (!thread) {
            if (worker->wake)
                CloseHandle(worker->wake);
            delete worker;
            return false;
        }
        // Set under the lock: the worker reads it only once it holds the lock.
        worker->thread = reinterpret_cast<HANDLE>(thread);
        ++m_live;
        return true;
    }

    // Jobs that were stopped and end soon: their workers come back for the
    // jobs that wait (count added when stopped, one taken as each ends).
    void JobsStopped(size_t count) {
        CCriticalSectionLock lock(&m_lock);
        m_returning += count;
    }
    // Called by a stopped job as it ends; its worker is counted back when it
    // takes its next job or parks, so a start in between finds it.
    static void StoppedJobEnded() { t_jobWasReturning = true; }

    // False once Shutdown began: no job is taken any more.
    bool Open() {
        CCriticalSectionLock lock(&m_lock);
        return !m_quit;
    }

    // At unload or exit; see CTCPWorkerPool::Shutdown. Allocates nothing:
    // at most kParkedMax workers are parked.
    void Shutdown(void (*stopJobs)()) noexcept {
        HANDLE threads[kParkedMax];
        size_t count = 0;
        {
            CCriticalSectionLock lock(&m_lock);
            m_quit = true;
            for (Worker* worker : m_parked) {
                --m_live;
                threads[count++] = worker->thread;
                worker->job = nullptr;  // wakes to end
                SetEvent(worker->wake);
            }
            m_parked.clear();
        }
        stopJobs();
        for (size_t i = 0; i < count; ++i) {
            WaitForSingleObject(threads[i], INFINITE);
            CloseHandle(threads[i]);
        }
        // The busy ones end after their job; each leaving one signals.
        for (;;) {
            {
                CCriticalSectionLock lock(&m_lock);
                JoinEnded(true);
                if (m_live == 0 || !m_workerEnded)
                    return;
            }
            WaitForSingleObject(m_workerEnded, INFINITE);
        }
    }

private:
    struct Worker {
        HANDLE wake;    // auto-reset: a job (or the end) has been handed over
        HANDLE thread;  // closed by whoever sees the worker end
        Job job;
        void* param;
    };

    static constexpr DWORD kParkedIdleMs = 1000;

    static unsigned WINAPI Main(void* param);

    // Closes the handles of workers that ended by themselves; with wait, also
    // of those still on their way out. Under the lock.
    void JoinEnded(bool wait) {
        auto keep = m_ended.begin();
        for (HANDLE thread : m_ended) {
            if (wait || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) {
                WaitForSingleObject(thread, INFINITE);
                CloseHandle(thread);
            } else {
                *keep++ = thread;
            }
        }
        m_ended.erase(keep, m_ended.end());
    }

    // After a job: parks and waits for the next one. False when the worker is
    // to end (its thread handle is then left to JoinEnded).
    bool WaitForJob(Worker* worker) {
        {
            CCriticalSectionLock lock(&m_lock);
            if (t_jobWasReturning) {
                t_jobWasReturning = false;
                --m_returning;
            }
            // A waiting job goes first, also after a shutdown began (its
            // connection is stopped then and ends at once).
            if (!m_waiting.empty()) {
                worker->job = m_waiting.front().job;
                worker->param = m_waiting.front().param;
                m_waiting.erase(m_waiting.begin());
                return true;
            }
            if (m_quit || m_parked.size() >= kParkedMax) {
                --m_live;
                m_ended.push_back(worker->thread);  // room reserved when started
                if (m_quit && m_workerEnded)
                    SetEvent(m_workerEnded);
                return false;
            }
            // Parked from here on, the worker may get its next job at once.
            m_parked.push_back(worker);  // room reserved up to kParkedMax
        }
        if (WaitForSingleObject(worker->wake, kParkedIdleMs) != WAIT_OBJECT_0) {
            CCriticalSectionLock lock(&m_lock);
            auto it = std::find(m_parked.begin(), m_parked.end(), worker);
            if (it != m_parked.end()) {
                m_parked.erase(it);
                --m_live;
                m_ended.push_back(worker->thread);
                return false;
            }
            // Taken just now: the hand-over is on its way.
        } else {
            return worker->job != nullptr;
        }
        WaitForSingleObject(worker->wake, INFINITE);
        return worker->job != nullptr;
    }

    struct WaitingJob {
        Job job;
        void* param;
    };

    static thread_local bool t_jobWasReturning;

    CRITICAL_SECTION m_lock;
    HANDLE m_workerEnded;  // auto-reset: a worker left after the shutdown began
    std::vector<Worker*> m_parked;
    std::vector<WaitingJob> m_waiting;  // at most m_returning
    size_t m_returning = 0;             // busy workers whose job was stopped
    std::vector<HANDLE> m_ended;
    size_t m_live = 0;  // workers started and not yet ended
    bool m_quit = false;
};

thread_local bool CWorkerPool::t_jobWasReturning = false;

// Made by the first start and never freed: a worker may still finish a
// connection while the process ends. Null until then, so an exit handler
// finds nothing to do without making anything.
std::atomic<CWorkerPool*> g_pool{nullptr};

CWorkerPool& MadePool() {
    static CWorkerPool* pool = [] {
        auto* made = new CWorkerPool;
        g_pool.store(made);
        return made;
    }();
    return *pool;
}

unsigned WINAPI CWorkerPool::Main(void* param) {
    auto* worker = static_cast<Worker*>(param);
    CWorkerPool& pool = MadePool();
    do {
        worker->job(worker->param);
    } while (pool.WaitForJob(worker));
    // A worker ended by Shutdown has its thread handle closed there.
    CloseHandle(worker->wake);
    delete worker;
    return 0;
}

}  // namespace

bool CTCPWorkerPool::Run(Job job, void* param) {
    return MadePool().Run(job, param);
}

void CTCPWorkerPool::JobsStopped(size_t count) {
    MadePool().JobsStopped(count);
}

void CTCPWorkerPool::StoppedJobEnded() {
    CWorkerPool::StoppedJobEnded();
}

bool CTCPWorkerPool::Open() {
    return MadePool().Open();
}

void CTCPWorkerPool::Shutdown(void (*stopJobs)()) noexcept {
    CWorkerPool* pool = g_pool.load();
    if (pool)
        pool->Shutdown(stopJobs ? stopJobs : [] {});
}

}  // namespace Qorva
