// The TCP workers' threads: a finished worker parks here for the next
// connection instead of ending (starting a thread costs more than a fetch on
// a busy machine). One connection still has a worker to itself. A parked
// worker ends after a second without a connection, and at most sixteen wait
// at once, so a quiet process keeps no threads.
//
// Jobs of stopped connections end soon: the controller says so
// (JobsStopped), and a start meanwhile waits for one of their workers rather
// than starting a thread.
//
// Shutdown (library unload, process exit) allocates nothing, creates nothing
// and never throws: it may run in an exit handler.
#pragma once
#include <cstddef>

namespace Qorva {

class CTCPWorkerPool {
public:
    using Job = void (*)(void* param);

    // Runs job(param) on a parked worker, on one about to come back from a
    // stopped job, or on a new thread; false when no thread could be started
    // or the pool has shut (the job is not run).
    static bool Run(Job job, void* param);
    // `count` running jobs were stopped and end soon.
    static void JobsStopped(size_t count);
    // Called by a stopped job as it ends, on its worker.
    static void StoppedJobEnded();
    // False once the shutdown began: no job is taken any more.
    static bool Open();
    // No job is taken any more, parked workers end, stopJobs() makes the
    // running jobs end soon, and every worker is waited for. Nothing happens
    // when no worker was ever asked for.
    static void Shutdown(void (*stopJobs)()) noexcept;
};

}  // namespace Qorva
