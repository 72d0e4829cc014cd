#include "logger/log_component.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "logger/utf8_text.h"

namespace Qorva {
namespace {

// How long Shutdown waits for WriteLog calls already past the open check.
constexpr auto kShutdownWait = std::chrono::seconds(2);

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

CLogComponent::CLogComponent(const LogSettings& settings) noexcept : m_maxLevel(settings.maxLevel) {
    try {
        // The system's own form of the name: UTF-16 on Windows (spdlog's
        // wide file names there), so that any name opens.
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            PathFromUtf8(settings.filePath).native(), settings.maxFileBytes, settings.rotatedFiles);
#if defined(_WIN32)
        m_logger = std::make_shared<spdlog::logger>("qorva", std::move(sink));
#else
        m_pool = std::make_shared<spdlog::details::thread_pool>(settings.queueLines, 1);
        m_logger = std::make_shared<spdlog::async_logger>(
            "qorva", std::move(sink), m_pool, spdlog::async_overflow_policy::overrun_oldest);
#endif
        // Lines end in "\n" on every system (spdlog's Windows default is "\r\n").
        m_logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%Y-%m-%d %H:%M:%S.%e %v", spdlog::pattern_time_type::local, "\n"));
        m_logger->set_level(spdlog::level::trace);
        m_logger->flush_on(spdlog::level::trace);
        // A failing disk must not reach the host, not even as a line on stderr.
        m_logger->set_error_handler([](const std::string&) {});
        m_open.store(true, std::memory_order_release);
    } catch (...) {
        m_logger.reset();
        m_pool.reset();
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

int CLogComponent::WriteLog(int /*channel*/, int level, const char16_t* text) {
    if (!text || level > m_maxLevel)
        return 0;
    m_writers.fetch_add(1, std::memory_order_acq_rel);
    int written = 0;
    if (m_open.load(std::memory_order_acquire)) {
        try {
            std::string utf8 = Utf16ToUtf8Lossy(LineWithoutNewline(text));
            m_logger->log(SpdlogLevel(level), "{} {}", level, std::string_view(utf8));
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
    try {
        if (m_pool && m_pool->overrun_counter() != 0) {
            // Let the queue drain first, so this line does not push out another.
            while (m_pool->queue_size() != 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            size_t dropped = m_pool->overrun_counter();
            m_logger->log(spdlog::level::warn, "{} lines were dropped: the log queue was full",
                          dropped);
        }
    } catch (...) {
    }
    // The queued lines hold the logger; destroying the pool lets its thread
    // write them and then joins it.
    m_logger.reset();
    m_pool.reset();
}

}  // namespace Qorva
