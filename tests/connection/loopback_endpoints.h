// Endpoints on any loopback address, so that 127.0.0.2, 127.0.0.3 ... stand
// for distinct servers of one server list. The list's port list is common to
// every server, so a port is reserved on 127.0.0.1 (refusing there: bound,
// never listened to) and the same port is then bound on the other addresses.
// Header only: the connection, fetch and fault suites all use it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/socket_wait.h"

namespace ConnectionTest {

enum class Endpoint {
    Refusing,   // bound, never listened to: every connect is refused
    Listening,  // completes every handshake (connections wait in the backlog)
    Hanging,    // full backlog: a connect neither succeeds nor fails
};

// One endpoint at address:port; port 0 picks a free one.
class CLoopbackEndpoint {
public:
    CLoopbackEndpoint(Endpoint kind, const std::string& address, uint16_t port = 0) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = inet_addr(address.c_str());
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        socklen_t size = sizeof where;
        if (m_fd == INVALID_SOCKET || bind(m_fd, reinterpret_cast<sockaddr*>(&where), size) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&where), &size) != 0)
            return;
        m_port = ntohs(where.sin_port);
        if (kind == Endpoint::Refusing) {
            m_ready = true;
        } else if (kind == Endpoint::Listening) {
            m_ready = listen(m_fd, 16) == 0;
        } else if (listen(m_fd, 0) == 0) {
            m_ready = FillBacklog(where);
        }
    }
    ~CLoopbackEndpoint() {
        for (SOCKET filler : m_fillers) closesocket(filler);
        if (m_fd != INVALID_SOCKET)
            closesocket(m_fd);
    }
    CLoopbackEndpoint(const CLoopbackEndpoint&) = delete;
    CLoopbackEndpoint& operator=(const CLoopbackEndpoint&) = delete;

    // False when the address and port could not be bound (and listened to) as asked.
    bool Ready() const { return m_ready; }
    uint16_t Port() const { return m_port; }

private:
#if defined(_WIN32)
    // Fills the backlog: once a connect stays pending, the listener drops
    // every further handshake.
    bool FillBacklog(const sockaddr_in& where) {
        for (int i = 0; i < 4; ++i) {
            const SOCKET filler = Connecting(where);
            if (filler == INVALID_SOCKET)
                return false;
            pollfd wait = {filler, POLLOUT, 0};
            if (poll(&wait, 1, 200) == 0)
                return true;
        }
        return false;
    }
#else
    static constexpr int kFillBoundMs = 10000;  // generous: a loaded machine

    // One established connection that is never accepted fills a backlog of
    // 0. Once the kernel counts the listener's queue as full (for a listener
    // TCP_INFO gives the queue's length and limit), every further handshake
    // is dropped: a connect neither succeeds nor fails. Decided by that
    // count, not by how long a probe connect has been waiting.
    bool FillBacklog(const sockaddr_in& where) {
        const SOCKET filler = Connecting(where);
        pollfd connected = {filler, POLLOUT, 0};
        pollfd queued = {m_fd, POLLIN, 0};
        int error = -1;
        socklen_t errorSize = sizeof error;
        tcp_info info{};
        socklen_t infoSize = sizeof info;
        return filler != INVALID_SOCKET && poll(&connected, 1, kFillBoundMs) == 1 &&
               getsockopt(filler, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 && error == 0 &&
               poll(&queued, 1, kFillBoundMs) == 1 &&
               getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) == 0 &&
               info.tcpi_unacked > info.tcpi_sacked;
    }
#endif
    // A non-blocking socket connecting to where (kept until the endpoint goes).
    SOCKET Connecting(const sockaddr_in& where) {
        const SOCKET filler = socket(AF_INET, SOCK_STREAM, 0);
        if (filler == INVALID_SOCKET)
            return INVALID_SOCKET;
        m_fillers.push_back(filler);
        u_long nonBlocking = 1;
        ioctlsocket(filler, FIONBIO, &nonBlocking);
        connect(filler, reinterpret_cast<const sockaddr*>(&where), sizeof where);
        return filler;
    }

    SOCKET m_fd = INVALID_SOCKET;
    std::vector<SOCKET> m_fillers;
    uint16_t m_port = 0;
    bool m_ready = false;
};

// `count` ports held refusing on 127.0.0.1 for the other addresses to bind.
class CReservedPorts {
public:
    explicit CReservedPorts(int count) {
        for (int i = 0; i < count; ++i) {
            m_held.push_back(std::make_unique<CLoopbackEndpoint>(Endpoint::Refusing, "127.0.0.1"));
            m_ready = m_ready && m_held.back()->Ready();
            m_ports.push_back(m_held.back()->Port());
        }
    }
    bool Ready() const { return m_ready; }
    const std::vector<uint16_t>& Ports() const { return m_ports; }
    uint16_t operator[](size_t i) const { return m_ports[i]; }

private:
    std::vector<std::unique_ptr<CLoopbackEndpoint>> m_held;
    std::vector<uint16_t> m_ports;
    bool m_ready = true;
};

// A server list with the servers in order (server1 ...), the common port
// list and extra attributes of the DirServer section ("" for none).
inline std::string ServerListXml(const std::vector<std::string>& hosts,
                                 const std::vector<uint16_t>& ports,
                                 const std::string& sectionAttributes = "") {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Server>\n  <DirServer count=\"" +
        std::to_string(hosts.size()) + "\"" + sectionAttributes + ">\n";
    for (size_t i = 0; i < hosts.size(); ++i)
        xml +=
            "    <server" + std::to_string(i + 1) + " catalog=\"0\" host=\"" + hosts[i] + "\" />\n";
    xml += "    <portlist count=\"" + std::to_string(ports.size()) + "\"";
    for (size_t i = 0; i < ports.size(); ++i)
        xml += " port" + std::to_string(i + 1) + "=\"" + std::to_string(ports[i]) + "\"";
    return xml + " />\n  </DirServer>\n</Server>\n";
}

}  // namespace ConnectionTest
