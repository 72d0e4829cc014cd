/*
 * Builds local network peers with scripted behaviour for tests, and points the log at a temporary
 * file during static initialisation. The TCP endpoints bind through one helper that lets the
 * system pick a port, which the test then reads to aim its client. The two answering servers each
 * run a thread: the constructor binds the socket and creates the stop signal before starting it,
 * and the destructor signals, joins and only then closes the listening socket. Data that a thread
 * collects is appended and copied out under a mutex.
 */
#include "tests/connection/connection_test_support.h"

#include <stdlib.h>

#include <cstring>
#include <utility>

#include "platform/socket.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace ConnectionTest {
namespace {

// Set before the first line is written: the log library reads its settings
// when it is loaded.
struct LogFileSetting {
    LogFileSetting() {
        // A log path already in the environment wins, while the level set below is overwritten
        // regardless.
        if (!getenv("QORVA_LOG_FILE"))
            setenv("QORVA_LOG_FILE", dir.File("connection.log").c_str(), 1);
        setenv("QORVA_LOG_LEVEL", "800", 1);
    }
    QorvaTest::TempDir dir;
};

const LogFileSetting& g_setting = []() -> const LogFileSetting& {
    static LogFileSetting setting;
    return setting;
}();

using QorvaTest::LoopbackAddress;

// Binding to port 0 makes the system choose a free port, so getsockname must read it back: 0 goes
// in and, say, 40123 comes out. On failure *port is left untouched.
SOCKET BoundSocket(uint16_t* port) {
    SOCKET fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd == INVALID_SOCKET)
        return INVALID_SOCKET;
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(fd);
        return INVALID_SOCKET;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// For bodyLength 300 (0x12C) the packet has 326 bytes and bytes 4 to 7 are 00 00 01 2C.
std::string DirPacket(uint32_t bodyLength, char fill) {
    std::string packet(26 + bodyLength, fill);
    packet[4] = static_cast<char>(bodyLength >> 24);
    packet[5] = static_cast<char>(bodyLength >> 16);
    packet[6] = static_cast<char>(bodyLength >> 8);
    packet[7] = static_cast<char>(bodyLength);
    return packet;
}

bool LogShows(const std::string& text) {
    const char* file = getenv("QORVA_LOG_FILE");
    return file && QorvaTest::WaitForFileText(file, text);
}

CListener::CListener() {
    m_fd = BoundSocket(&m_port);
    if (m_fd != INVALID_SOCKET)
        listen(m_fd, 16);
}

CListener::~CListener() {
    if (m_fd != INVALID_SOCKET)
        closesocket(m_fd);
}

CBlackHole::CBlackHole() {
    m_fd = BoundSocket(&m_port);
    if (m_fd == INVALID_SOCKET || listen(m_fd, 0) != 0)
        return;
    // Fill the backlog: once a connect stays pending, the listener drops
    // every further handshake.
    for (SOCKET& filler : m_filler) {
        filler = socket(AF_INET, SOCK_STREAM, 0);
        // Non-blocking, so that connect returns at once and the poll below bounds the wait.
        u_long nonBlocking = 1;
        ioctlsocket(filler, FIONBIO, &nonBlocking);
        sockaddr_in address = LoopbackAddress(m_port);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        pollfd wait = {filler, POLLOUT, 0};
        // Zero means 200 ms passed with the handshake neither completed nor refused, so the
        // backlog is full. If no filler stays pending, m_ready remains false.
        if (poll(&wait, 1, 200) == 0) {
            m_ready = true;
            return;
        }
    }
}

CBlackHole::~CBlackHole() {
    // The fillers are held until here because they are what keeps the backlog full.
    for (SOCKET filler : m_filler) {
        if (filler != INVALID_SOCKET)
            closesocket(filler);
    }
    if (m_fd != INVALID_SOCKET)
        closesocket(m_fd);
}

COneShotServer::COneShotServer(std::string reply, size_t expect)
    : m_reply(std::move(reply)), m_expect(expect) {
    m_fd = BoundSocket(&m_port);
    if (m_fd != INVALID_SOCKET)
        listen(m_fd, 1);
    m_stop.Create();
    m_thread = std::thread([this] { Run(); });
}

COneShotServer::~COneShotServer() {
    // Wakes Run from its unlimited waits; without it the join could hang.
    m_stop.Set();
    m_thread.join();
    if (m_fd != INVALID_SOCKET)
        closesocket(m_fd);
}

std::string COneShotServer::Received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void COneShotServer::Run() {
    if (m_stop.WaitReadable(m_fd, INFINITE) != 1)
        return;
    const SOCKET client = accept(m_fd, nullptr, nullptr);
    if (client == INVALID_SOCKET)
        return;
    // Byte by byte, so the client's framing must join the pieces.
    for (char c : m_reply) {
        if (send(client, &c, 1, MSG_NOSIGNAL) != 1)
            break;
    }
    size_t got = 0;
    // An m_expect of 0 skips reading. One recv may take up to 256 bytes, so m_received can end up
    // longer than m_expect.
    while (got < m_expect) {
        if (m_stop.WaitReadable(client, INFINITE) != 1)
            break;
        char buffer[256];
        const int n = recv(client, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(buffer, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    closesocket(client);
}

CResponder::CResponder(const char* address, Answer answer, uint32_t delayMs, uint32_t weight,
                       uint16_t port, int holdMs)
    : m_answer(answer), m_delayMs(delayMs), m_weight(weight), m_holdMs(holdMs) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self = {};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = inet_addr(address);
    self.sin_port = htons(port);
    socklen_t length = sizeof(self);
    m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&self), sizeof(self)) == 0 &&
              getsockname(m_fd, reinterpret_cast<sockaddr*>(&self), &length) == 0;
    // When binding fails this is still the requested port, so m_bound has to be checked first.
    m_port = ntohs(self.sin_port);
    m_stop.Create();
    m_thread = std::thread([this] { Run(); });
}

CResponder::~CResponder() {
    m_stop.Set();
    m_thread.join();
    closesocket(m_fd);
}

std::vector<std::vector<uint8_t>> CResponder::Probes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_probes;
}

void CResponder::Run() {
    for (;;) {
        if (m_stop.WaitReadable(m_fd, INFINITE) != 1)
            return;
        uint8_t buffer[64];
        sockaddr_in from = {};
        socklen_t length = sizeof(from);
        const int n =
            recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_probes.emplace_back(buffer, buffer + n);
        }
        // The probe is already recorded, so Probes also shows those left unanswered, including any
        // whose size is not 16.
        if (m_answer == Answer::Silent || n != 16)
            continue;
        if (m_holdMs > 0) {
            // No socket to watch: this is a delay that the stop signal can cut short, and 0 means
            // it ran out.
            if (m_stop.WaitReadable(INVALID_SOCKET, static_cast<DWORD>(m_holdMs)) != 0)
                return;
        }
        uint32_t tick;
        std::memcpy(&tick, buffer + 8, 4);
        // Simulates latency without waiting: tick 1000 with a delay of 300 goes back as 700, so a
        // sender subtracting it from its clock sees 300 ms more. Unsigned wraparound keeps that
        // difference right for small ticks.
        tick -= m_delayMs;
        std::memcpy(buffer + 8, &tick, 4);
        size_t size = 16;
        if (m_answer == Answer::Weighted) {
            const uint32_t weight = htonl(m_weight);
            std::memcpy(buffer + 16, &weight, 4);
            size = 20;
        } else if (m_answer == Answer::Garbage) {
            size = 7;
        }
        sendto(m_fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

}  // namespace ConnectionTest
