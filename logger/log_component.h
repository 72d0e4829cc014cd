// CLogComponent: the log component (ID 0x2000010) of the log library.
//
// WriteLog may be called from any number of threads. It drops lines above
// the configured level, converts the rest to UTF-8 and queues them for one
// writer thread, which appends them to the log file (rotated by size) and
// flushes after each line, so the file is current even when the host dies.
// When the queue is full the oldest waiting line is dropped: a caller is never
// held up by a slow disk. Shutdown writes what is queued and stops the writer;
// the exported instance is shut down when the process exits.
//
// On Windows the caller writes its line itself (under the file's lock): the
// system ends every thread of a process before its libraries hear of the
// exit, so a writer thread would take its queued lines with it, and waiting
// for it there never ends.
//
// The component lives for the process: Release does nothing.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>

#include "logger/log_settings.h"
#include "qorva_log.h"

namespace spdlog {
class logger;
namespace details {
class thread_pool;
}
}  // namespace spdlog

namespace Qorva {

class CLogComponent final : public ILogComponent {
public:
    // Opens (creating its folder) the file of `settings`. A file that cannot
    // be opened leaves the component working but writing nothing.
    explicit CLogComponent(const LogSettings& settings) noexcept;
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

    // 1 when the line was queued; 0 when it was filtered out, null, or the
    // component has no file or has shut down.
    int WriteLog(int channel, int level, const char16_t* text) override;

    // Writes the queued lines and stops the writer thread; later lines are
    // dropped. Safe to call more than once and from any thread.
    void Shutdown() noexcept;

    bool IsOpen() const noexcept { return m_open.load(std::memory_order_acquire); }
    // The highest level written; fixed when the component is made.
    int MaxLevel() const noexcept { return m_maxLevel; }

private:
    int m_maxLevel;
    std::atomic<int> m_autoRelease{0};
    std::atomic<bool> m_open{false};
    std::atomic<int> m_writers{0};  // WriteLog calls in progress
    std::mutex m_shutdownLock;
    std::shared_ptr<spdlog::details::thread_pool> m_pool;  // null on Windows
    std::shared_ptr<spdlog::logger> m_logger;
};

}  // namespace Qorva
