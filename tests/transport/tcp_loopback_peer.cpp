/*
 * Plays the remote end of a connection with plain blocking sockets. The listener takes a free
 * loopback port, and each descriptor it accepts belongs to the caller, who passes it to the free
 * functions to read, send, peek or reset. Accepting and reading first wait in one shared poll
 * helper, which is where the time limits apply.
 */
#include "tests/transport/tcp_loopback_peer.h"

#include <cerrno>

#include "platform/socket.h"
#include "tests/support/loopback.h"

namespace QorvaTest {
namespace {

bool WaitReadable(int fd, int limitMs) {
    pollfd wait{static_cast<SOCKET>(fd), POLLIN, 0};
    int ready;
    do {
        ready = poll(&wait, 1, limitMs);
    } while (ready < 0 && errno == EINTR);
    // A hangup or error also counts as readable; the accept or recv that follows tells which it
    // was.
    return ready > 0;
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog) {
    m_fd = static_cast<int>(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = LoopbackAddress(0);
    socklen_t size = sizeof address;
    // getsockname must follow bind, which replaces port 0 with the real one. If a step fails, the
    // port stays 0.
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(m_fd, backlog) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (m_fd >= 0)
        closesocket(m_fd);
}

int LoopbackListener::Accept(int limitMs) {
    if (!WaitReadable(m_fd, limitMs))
        return -1;
#if defined(_WIN32)
    return static_cast<int>(accept(m_fd, nullptr, nullptr));  // not inherited there
#else
    return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

std::string ReceiveBytes(int fd, size_t n, int limitMs) {
    std::string bytes;
    char buffer[65536];
    // The limit bounds each wait for more bytes, not the whole call.
    while (bytes.size() < n && WaitReadable(fd, limitMs)) {
        size_t want = n - bytes.size() < sizeof buffer ? n - bytes.size() : sizeof buffer;
        const int got = recv(fd, buffer, static_cast<int>(want), 0);
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

bool SendBytes(int fd, const void* data, size_t n) {
    const char* bytes = static_cast<const char*>(data);
    while (n > 0) {
        // send may take only part of the data, so the loop advances by what was taken.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const int sent = send(fd, bytes, static_cast<int>(n), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

bool SendBytes(int fd, const std::string& text) {
    return SendBytes(fd, text.data(), text.size());
}

void ResetAndClose(int fd) {
    // Lingering for zero seconds makes the close drop unsent data and send a reset.
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    closesocket(fd);
}

bool PeerClosed(int fd, int limitMs) {
    char byte;
    // Peeking leaves a waiting byte in the queue. Waiting data gives 1 and a reset gives -1, so
    // both return false.
    return WaitReadable(fd, limitMs) && recv(fd, &byte, 1, MSG_PEEK) == 0;
}

std::string PatternBytes(size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: with seed 0, byte 0 is 0
    // but byte 256 is 1. Misplaced blocks therefore show up in a comparison.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + seed + i / 251) & 0xFF);
    return bytes;
}

}  // namespace QorvaTest
