// A port on 127.0.0.1 that refuses connections: bound and never listened to,
// and held while the object lives. A port found free by bind-then-close may
// be taken by any process's listener before the test connects to it (a
// scripted proxy of a concurrent test then counted the stray connection).
#pragma once
#include <cstdint>

#include "platform/socket.h"
#include "tests/support/loopback.h"

namespace QorvaTest {

class ClosedLoopbackPort {
public:
    ClosedLoopbackPort() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = LoopbackAddress(0);
        socklen_t size = sizeof address;
        if (m_fd != INVALID_SOCKET &&
            bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~ClosedLoopbackPort() {
        if (m_fd != INVALID_SOCKET)
            closesocket(m_fd);
    }
    ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
    ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

    uint16_t Port() const { return m_port; }

private:
    SOCKET m_fd = INVALID_SOCKET;
    uint16_t m_port = 0;
};

}  // namespace QorvaTest
