#include "logger/log_component.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <string_view>
#include <utility>

#include "logger/utf8_text.h"

namespace Qorva {
namespace {

#if defined(_WIN32)
// How long Shutdown waits for WriteLog calls already past the open check.
constexpr auto kShutdownWait = std::chrono::seconds(2);
#endif

std::u16string_view LineWithoutNewline(const char16_t* text) {
    std::u16string_view line(text);
    if (!line.empty() && line.back() == u'\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == u'\r')
        line.remove_suffix(1);
    return line;
}

spdlog::level::level_enum SpdlogLevel(int level) {
    if (level <= 300)
        return spdlog::level::err;
    if (level <= 500)
        return spdlog::level::info;
    return spdlog::level::trace;
}

}  // namespace

CLogComponent::CLogComponent(const LogSettings& settings)
    : m_maxLevel(settings.maxLevel)
#if !defined(_WIN32)
      ,
      m_capacity(settings.queueLines == 0 ? 1 : settings.queueLines),
      m_queueWait(settings.queueWait)
#endif
{
    try {
        // The system's own form of the name: UTF-16 on Windows (spdlog's
        // wide file names there), so that any name opens.
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            PathFromUtf8(settings.filePath).native(), settings.maxFileBytes, settings.rotatedFiles);
        m_logger = std::make_shared<spdlog::logger>("qorva", std::move(sink));
        // Lines end in "\n" on every system (spdlog's Windows default is "\r\n").
        m_logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%Y-%m-%d %H:%M:%S.%e %v", spdlog::pattern_time_type::local, "\n"));
        m_logger->set_level(spdlog::level::trace);
        m_logger->flush_on(spdlog::level::trace);
        // A failing disk must not reach the host, not even as a line on stderr.
        m_logger->set_error_handler([](const std::string&) {});
        // Open before the writer starts: it ends when it finds the component shut.
        m_open.store(true, std::memory_order_release);
#if !defined(_WIN32)
        m_writer = std::thread([this] { WriterLoop(); });
#endif
    } catch (...) {
        m_open.store(false, std::memory_order_release);
        m_logger.reset();
    }
}

CLogComponent::~CLogComponent() {
    Shutdown();
}

int CLogComponent::GetComponentID() {
    return LogComponentID;
}
int CLogComponent::GetComponentVersion() {
    return 1;
}
void CLogComponent::Release(int) {}
int CLogComponent::GetAutoRelease() {
    return m_autoRelease.load(std::memory_order_relaxed);
}
void CLogComponent::SetAutoRelease(int flag) {
    m_autoRelease.store(flag, std::memory_order_relaxed);
}

void CLogComponent::WriteLine(Clock::time_point time, int level, const std::string& text) noexcept {
    try {
        std::string line = std::to_string(level);
        line += ' ';
        line += text;
        m_logger->log(time, spdlog::source_loc{}, SpdlogLevel(level), line);
    } catch (...) {
    }
}

void CLogComponent::WriteDropped(Clock::time_point time, std::size_t count) noexcept {
    try {
        std::string line = std::to_string(count) + " lines were dropped: the log queue was full";
        m_logger->log(time, spdlog::source_loc{}, spdlog::level::warn, line);
    } catch (...) {
    }
}

#if defined(_WIN32)

int CLogComponent::WriteLog(int /*channel*/, int level, const char16_t* text) {
    if (!text || level > m_maxLevel)
        return 0;
    m_writers.fetch_add(1, std::memory_order_acq_rel);
    int written = 0;
    if (m_open.load(std::memory_order_acquire)) {
        try {
            WriteLine(Clock::now(), level, Utf16ToUtf8Lossy(LineWithoutNewline(text)));
            written = 1;
        } catch (...) {
        }
    }
    m_writers.fetch_sub(1, std::memory_order_acq_rel);
    return written;
}

void CLogComponent::Shutdown() noexcept {
    std::lock_guard<std::mutex> lock(m_shutdownLock);
    if (!m_open.exchange(false, std::memory_order_acq_rel))
        return;
    // A writer that saw the component open finishes its line first.
    auto deadline = std::chrono::steady_clock::now() + kShutdownWait;
    while (m_writers.load(std::memory_order_acquire) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    m_logger.reset();
}

#else

int CLogComponent::WriteLog(int /*channel*/, int level, const char16_t* text) {
    if (!text || level > m_maxLevel)
        return 0;
    try {
        QueuedLine line{Clock::now(), level, Utf16ToUtf8Lossy(LineWithoutNewline(text)), 0};
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_open.load(std::memory_order_relaxed))
            return 0;
        if (m_queue.size() >= m_capacity) {
            if (!m_stalled) {
                ++m_waiting;
                bool room = m_roomMade.wait_for(lock, m_queueWait, [this] {
                    return m_queue.size() < m_capacity || !m_open.load(std::memory_order_relaxed);
                });
                --m_waiting;
                if (!m_open.load(std::memory_order_relaxed))
                    return 0;
                if (!room)
                    m_stalled = true;
            }
            if (m_queue.size() >= m_capacity) {
                ++m_dropped;
                return 0;
            }
        }
        line.droppedBefore = std::exchange(m_dropped, 0);
        m_queue.push_back(std::move(line));
        lock.unlock();
        m_lineQueued.notify_one();
        return 1;
    } catch (...) {
        return 0;
    }
}

void CLogComponent::WriterLoop() noexcept {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_lineQueued.wait(
            lock, [this] { return !m_queue.empty() || !m_open.load(std::memory_order_relaxed); });
        if (m_queue.empty())
            break;
        QueuedLine line = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_stalled && m_queue.size() <= m_capacity / 2)
            m_stalled = false;
        bool waiters = m_waiting != 0;
        lock.unlock();
        if (waiters)
            m_roomMade.notify_all();
        if (line.droppedBefore != 0)
            WriteDropped(line.time, line.droppedBefore);
        WriteLine(line.time, line.level, line.text);
        lock.lock();
    }
    // Lines lost after the last queued one.
    if (std::size_t dropped = std::exchange(m_dropped, 0)) {
        lock.unlock();
        WriteDropped(Clock::now(), dropped);
    }
}

void CLogComponent::Shutdown() noexcept {
    std::lock_guard<std::mutex> shutdown(m_shutdownLock);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_open.exchange(false, std::memory_order_acq_rel) && !m_writer.joinable())
            return;
    }
    m_lineQueued.notify_all();
    m_roomMade.notify_all();
    // The writer empties the queue before it ends.
    if (m_writer.joinable())
        m_writer.join();
    m_logger.reset();
}

#endif

}  // namespace Qorva
