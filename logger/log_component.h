// CLogComponent: the log component (ID 0x2000010) of the log library.
//
// WriteLog may be called from any number of threads. It drops lines above
// the configured level, converts the rest to UTF-8 and queues them for one
// writer thread, which appends them to the log file (rotated by size) and
// flushes after each line, so the file is current even when the host dies.
// Each line carries the time of its WriteLog call.
//
// A full queue holds the caller until the writer has made room, for at most
// the settings' queueWait; a line that still finds no room is dropped, and
// so is every line while the writer has not emptied half the queue since,
// so a stuck disk holds a caller up once, not per line. The writer records
// each gap as one line, "N lines were dropped: the log queue was full", in
// the place of the lines it lost. Shutdown writes what is queued and stops
// the writer; the exported instance is shut down when the process exits.
//
// On Windows the caller writes its line itself (under the file's lock): the
// system ends every thread of a process before its libraries hear of the
// exit, so a writer thread would take its queued lines with it, and waiting
// for it there never ends.
//
// The component lives for the process: Release does nothing.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "logger/log_settings.h"
#include "qorva_log.h"

namespace spdlog {
class logger;
}  // namespace spdlog

namespace Qorva {

class CLogComponent final : public ILogComponent {
public:
    // Opens (creating its folder) the file of `settings`. A file that cannot
    // be opened leaves the component working but writing nothing; without
    // memory for its queue it throws std::bad_alloc (CreateComponent gives
    // none then).
    explicit CLogComponent(const LogSettings& settings);
    ~CLogComponent();
    CLogComponent(const CLogComponent&) = delete;
    CLogComponent& operator=(const CLogComponent&) = delete;

    int GetComponentID() override;
    int GetComponentVersion() override;
    void Release(int bForce) override;
    int GetAutoRelease() override;
    void SetAutoRelease(int flag) override;
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}

    // 1 when the line was queued (written, on Windows); 0 when it was
    // filtered out, null, dropped for want of room, or the component has no
    // file or has shut down.
    int WriteLog(int channel, int level, const char16_t* text) override;

    // Writes the queued lines and stops the writer thread; later lines are
    // dropped. Safe to call more than once and from any thread.
    void Shutdown() noexcept;

    bool IsOpen() const noexcept { return m_open.load(std::memory_order_acquire); }
    // The highest level written; fixed when the component is made.
    int MaxLevel() const noexcept { return m_maxLevel; }

private:
    using Clock = std::chrono::system_clock;  // spdlog's clock

    void WriteLine(Clock::time_point time, int level, const std::string& text) noexcept;
    void WriteDropped(Clock::time_point time, std::size_t count) noexcept;

    int m_maxLevel;
    std::atomic<int> m_autoRelease{0};
    std::atomic<bool> m_open{false};  // changed under m_lock where a writer thread runs
    std::mutex m_shutdownLock;
    std::shared_ptr<spdlog::logger> m_logger;
#if defined(_WIN32)
    std::atomic<int> m_writers{0};  // WriteLog calls in progress
#else
    struct QueuedLine {
        Clock::time_point time;
        int level;
        std::string text;           // UTF-8, without its newline
        std::size_t droppedBefore;  // lines lost just before this one
    };
    void WriterLoop() noexcept;

    std::size_t m_capacity;
    std::chrono::milliseconds m_queueWait;
    std::mutex m_lock;  // guards what follows
    std::condition_variable m_lineQueued;
    std::condition_variable m_roomMade;
    std::deque<QueuedLine> m_queue;
    std::size_t m_dropped = 0;  // lines lost since the last queued one
    bool m_stalled = false;     // a wait for room ran out; cleared at half empty
    int m_waiting = 0;          // callers waiting for room
    std::thread m_writer;
#endif
};

}  // namespace Qorva
