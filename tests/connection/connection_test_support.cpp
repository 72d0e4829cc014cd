#include "tests/connection/connection_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace ConnectionTest {
namespace {

// Set before the first line is written: the log library reads its settings
// when it is loaded.
struct LogFileSetting {
    LogFileSetting() {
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

int BoundSocket(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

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

uint16_t ClosedPort() {
    uint16_t port = 0;
    const int fd = BoundSocket(&port);
    if (fd >= 0)
        close(fd);
    return port;
}

CListener::CListener() {
    m_fd = BoundSocket(&m_port);
    if (m_fd >= 0)
        listen(m_fd, 16);
}

CListener::~CListener() {
    if (m_fd >= 0)
        close(m_fd);
}

CBlackHole::CBlackHole() {
    m_fd = BoundSocket(&m_port);
    if (m_fd < 0 || listen(m_fd, 0) != 0)
        return;
    // Fill the backlog: once a connect stays pending, the listener drops
    // every further handshake.
    for (int& filler : m_filler) {
        filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address = LoopbackAddress(m_port);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        pollfd wait = {filler, POLLOUT, 0};
        if (poll(&wait, 1, 200) == 0) {
            m_ready = true;
            return;
        }
    }
}

CBlackHole::~CBlackHole() {
    for (int filler : m_filler) {
        if (filler >= 0)
            close(filler);
    }
    if (m_fd >= 0)
        close(m_fd);
}

COneShotServer::COneShotServer(std::string reply, size_t expect)
    : m_reply(std::move(reply)), m_expect(expect) {
    m_fd = BoundSocket(&m_port);
    if (m_fd >= 0)
        listen(m_fd, 1);
    m_stop = eventfd(0, 0);
    m_thread = std::thread([this] { Run(); });
}

COneShotServer::~COneShotServer() {
    const uint64_t one = 1;
    (void)!write(m_stop, &one, sizeof(one));
    m_thread.join();
    close(m_stop);
    if (m_fd >= 0)
        close(m_fd);
}

std::string COneShotServer::Received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void COneShotServer::Run() {
    pollfd waits[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
    if (poll(waits, 2, -1) <= 0 || (waits[1].revents & POLLIN))
        return;
    const int client = accept(m_fd, nullptr, nullptr);
    if (client < 0)
        return;
    // Byte by byte, so the client's framing must join the pieces.
    for (char c : m_reply) {
        if (send(client, &c, 1, MSG_NOSIGNAL) != 1)
            break;
    }
    size_t got = 0;
    while (got < m_expect) {
        pollfd reads[2] = {{client, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (poll(reads, 2, -1) <= 0 || (reads[1].revents & POLLIN))
            break;
        char buffer[256];
        const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(buffer, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    close(client);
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
    m_port = ntohs(self.sin_port);
    m_stop = eventfd(0, 0);
    m_thread = std::thread([this] { Run(); });
}

CResponder::~CResponder() {
    const uint64_t one = 1;
    (void)!write(m_stop, &one, sizeof(one));
    m_thread.join();
    close(m_stop);
    close(m_fd);
}

std::vector<std::vector<uint8_t>> CResponder::Probes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_probes;
}

void CResponder::Run() {
    for (;;) {
        pollfd waits[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (poll(waits, 2, -1) <= 0 || (waits[1].revents & POLLIN))
            return;
        uint8_t buffer[64];
        sockaddr_in from = {};
        socklen_t length = sizeof(from);
        const ssize_t n =
            recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_probes.emplace_back(buffer, buffer + n);
        }
        if (m_answer == Answer::Silent || n != 16)
            continue;
        if (m_holdMs > 0) {
            pollfd stop = {m_stop, POLLIN, 0};
            if (poll(&stop, 1, m_holdMs) != 0)
                return;
        }
        uint32_t tick;
        std::memcpy(&tick, buffer + 8, 4);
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
