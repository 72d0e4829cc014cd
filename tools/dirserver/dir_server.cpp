/*
 * Serves many connections from one thread by polling a stop descriptor, a listener and the
 * accepted sockets; the wrappers at the top hide where the two socket APIs differ. Listen must
 * succeed before Run. Receive gathers bytes in a connection's `in`, HandleRequests cuts whole
 * requests from them and queues the responder's answers in `out`, and Flush sends what the socket
 * takes and the drip pace allows. These three return false once the connection is finished, and
 * Run then closes it.
 */
#include "tools/dirserver/dir_server.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace DirServer {
namespace {

constexpr int kReceiveChunk = 65536;
constexpr int kListenBacklog = 128;

// The few calls that differ between BSD sockets and Windows Sockets.
#if defined(_WIN32)
static_assert(sizeof(SocketHandle) == sizeof(SOCKET));
using socklen_t = int;
constexpr int kSendFlags = 0;  // Windows raises no signal on a broken connection

bool SetNonBlocking(SocketHandle fd) {
    u_long yes = 1;
    return ioctlsocket(fd, FIONBIO, &yes) == 0;
}
void CloseSocket(SocketHandle fd) {
    closesocket(fd);
}
int PollSockets(pollfd* polled, size_t count, int timeoutMs) {
    return WSAPoll(polled, static_cast<ULONG>(count), timeoutMs);
}
int LastSocketError() {
    return WSAGetLastError();
}
bool Interrupted(int error) {
    return error == WSAEINTR;
}
bool WouldBlock(int error) {
    return error == WSAEWOULDBLOCK;
}
std::string SocketErrorText(int error) {
    return "error " + std::to_string(error);
}
// Without accept4 the mode needs a second step. A socket that stays blocking is closed, since it
// could stall the single thread.
SocketHandle AcceptNonBlocking(SocketHandle listener, sockaddr_in* peer) {
    socklen_t length = sizeof(*peer);
    SOCKET fd = accept(listener, reinterpret_cast<sockaddr*>(peer), &length);
    if (fd != INVALID_SOCKET && !SetNonBlocking(fd)) {
        closesocket(fd);
        return kNoSocket;
    }
    return fd;
}
#else
// Without this flag, sending to a peer that has gone raises SIGPIPE, which ends the process by
// default; with it, send just fails.
constexpr int kSendFlags = MSG_NOSIGNAL;

bool SetNonBlocking(SocketHandle fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
void CloseSocket(SocketHandle fd) {
    close(fd);
}
int PollSockets(pollfd* polled, size_t count, int timeoutMs) {
    return poll(polled, count, timeoutMs);
}
int LastSocketError() {
    return errno;
}
bool Interrupted(int error) {
    return error == EINTR;
}
bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}
std::string SocketErrorText(int error) {
    return strerror(error);
}
// On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is asked
// for here.
SocketHandle AcceptNonBlocking(SocketHandle listener, sockaddr_in* peer) {
    socklen_t length = sizeof(*peer);
    return accept4(listener, reinterpret_cast<sockaddr*>(peer), &length,
                   SOCK_NONBLOCK | SOCK_CLOEXEC);
}
#endif

std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// A steady clock, so that a change of the wall clock cannot stall or rush the drip.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Neither pointer is owned: the responder and the log stream must outlive the server.
CDirServer::CDirServer(CDirResponder* responder, FILE* log) : m_responder(responder), m_log(log) {}

CDirServer::~CDirServer() {
    for (Connection& connection : m_connections) {
        if (connection.fd != kNoSocket)
            CloseSocket(connection.fd);
    }
    if (m_listenFd != kNoSocket)
        CloseSocket(m_listenFd);
}

// Takes a dotted IPv4 address only, not a host name. If a step after socket() fails, the handle
// stays in m_listenFd for the destructor to close.
bool CDirServer::Listen(const std::string& address, int port, std::string* error) {
    sockaddr_in bindAddress{};
    bindAddress.sin_family = AF_INET;
    bindAddress.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &bindAddress.sin_addr) != 1) {
        *error = "\"" + address + "\" is not an IPv4 address";
        return false;
    }
#if defined(_WIN32)
    // SO_REUSEADDR on Windows would let another socket take a port in use:
    // the listener asks for its port to itself instead.
    m_listenFd = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    if (m_listenFd != kNoSocket)
        setsockopt(m_listenFd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                   sizeof(yes));
#else
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Allows a new bind right after a restart, while old connections still sit in TIME_WAIT.
    int yes = 1;
    if (m_listenFd != kNoSocket)
        setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
    if (m_listenFd == kNoSocket) {
        *error = "socket: " + SocketErrorText(LastSocketError());
        return false;
    }
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&bindAddress), sizeof(bindAddress)) != 0 ||
        listen(m_listenFd, kListenBacklog) != 0 || !SetNonBlocking(m_listenFd)) {
        *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
                 SocketErrorText(LastSocketError());
        return false;
    }
    // Reads the address back because with port 0 the system picks the port in bind.
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&bound), &length);
    m_address = AddressText(bound);
    return true;
}

// Slots 0 and 1 of `polled` are the stop descriptor and the listener; connection i has slot i + 2.
// The array is rebuilt on each pass, and m_connections must not change size or order until the
// revents are read.
void CDirServer::Run(SocketHandle stop) {
    std::vector<pollfd> polled;
    for (;;) {
        polled.clear();
        polled.push_back({stop, POLLIN, 0});
        polled.push_back({m_listenFd, POLLIN, 0});
        for (const Connection& connection : m_connections) {
            short events = connection.closing ? 0 : POLLIN;
            // POLLOUT is asked for only when a byte may go now: an idle socket is usually
            // writable, so poll would otherwise return at once, over and over. A drip byte not yet
            // due is left to the timeout, and the next pass asks for it.
            if (connection.outSent < connection.out.size() &&
                (connection.dripMs == 0 || connection.nextDripMs <= NowMs()))
                events |= POLLOUT;
            polled.push_back({connection.fd, events, 0});
        }
        if (PollSockets(polled.data(), polled.size(), PollTimeout()) < 0) {
            const int error = LastSocketError();
            if (Interrupted(error))
                continue;
            std::fprintf(m_log, "dirserver: poll: %s\n", SocketErrorText(error).c_str());
            return;
        }
        if (polled[0].revents)
            return;
        // Connections first: Accept may grow the list that `polled` mirrors.
        for (size_t i = 0; i < m_connections.size(); ++i) {
            Connection& connection = m_connections[i];
            const short revents = polled[i + 2].revents;
            if (!revents)
                continue;
            bool keep = true;
            if (revents & (POLLIN | POLLHUP | POLLERR))
                keep = Receive(&connection);
            if (keep && (revents & POLLOUT))
                keep = Flush(&connection);
            if (!keep)
                Close(&connection);
        }
        // Close only marks an entry; erasing inside the loop would shift later connections away
        // from their slots.
        std::erase_if(m_connections, [](const Connection& c) { return c.fd == kNoSocket; });
        if (polled[1].revents & POLLIN)
            Accept();
    }
}

// Takes the shortest wait: bytes due in 4 and 9 ms give 4. An overdue byte gives 0, because a
// negative number would mean no time limit.
int CDirServer::PollTimeout() const {
    long long timeout = -1;
    const long long now = NowMs();
    for (const Connection& connection : m_connections) {
        if (connection.dripMs == 0 || connection.outSent >= connection.out.size())
            continue;
        const long long wait = std::max(0LL, connection.nextDripMs - now);
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    return static_cast<int>(timeout);
}

void CDirServer::Accept() {
    for (;;) {
        sockaddr_in peer{};
        const SocketHandle fd = AcceptNonBlocking(m_listenFd, &peer);
        if (fd == kNoSocket)
            return;  // EAGAIN: all taken; anything else: the next poll tells
        // Turns off Nagle's algorithm, which could hold back dripped bytes and join them.
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof(yes));
        Connection connection;
        connection.fd = fd;
        connection.peer = AddressText(peer);
        m_connections.push_back(std::move(connection));
    }
}

// Reads until the socket would block, then looks for whole requests. A closing connection takes no
// more input, so an event on it only tries to send the rest.
bool CDirServer::Receive(Connection* connection) {
    if (connection->closing)
        return Flush(connection);
    char chunk[kReceiveChunk];
    for (;;) {
        const auto received = recv(connection->fd, chunk, sizeof(chunk), 0);
        if (received > 0) {
            connection->in.insert(connection->in.end(), chunk, chunk + received);
            continue;
        }
        if (received == 0)
            return false;  // the client closed
        const int error = LastSocketError();
        if (Interrupted(error))
            continue;
        if (WouldBlock(error))
            break;
        return false;
    }
    return HandleRequests(connection);
}

// Handles whole requests in order and keeps a partial one for the next call. If `in` holds a
// 36-byte request (BodyLen 10) and 12 more bytes, `used` becomes 36, the loop stops because 12 is
// below the 26 header bytes, and those 12 move to the front.
bool CDirServer::HandleRequests(Connection* connection) {
    size_t used = 0;
    std::vector<char>& in = connection->in;
    while (!connection->closing && in.size() - used >= static_cast<size_t>(kRequestHeadBytes)) {
        const char* head = in.data() + used;
        const int length = CDirResponder::RequestLength(head);
        if (length < 0) {
            std::fprintf(m_log, "dirserver: %s: request length out of range, closing\n",
                         connection->peer.c_str());
            return false;
        }
        if (in.size() - used < static_cast<size_t>(length))
            break;
        DirRequest request;
        std::string error;
        if (!CDirResponder::DecodeRequest(head, length, &request, &error)) {
            std::fprintf(m_log, "dirserver: %s: %s, closing\n", connection->peer.c_str(),
                         error.c_str());
            return false;
        }
        used += static_cast<size_t>(length);
        DirAnswer answer = m_responder->Respond(request);
        std::fprintf(m_log, "dirserver: %s MsgID %u seq %d service %d: %s\n",
                     connection->peer.c_str(), request.msgId, request.seq, request.serviceId,
                     answer.description.c_str());
        // Appended, because earlier answers may still wait in `out`.
        connection->out.insert(connection->out.end(), answer.bytes.begin(), answer.bytes.end());
        if (answer.closeAfter)
            connection->closing = true;
        connection->reset = connection->reset || answer.resetAfter;
        // The pace covers all of `out`, bytes queued earlier included. A due time of now lets the
        // first byte go straight away.
        if (answer.dripMs > 0) {
            connection->dripMs = answer.dripMs;
            connection->nextDripMs = NowMs();
        }
    }
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));
    return Flush(connection);
}

// True keeps the connection, whether `out` is empty, the socket is full or the next byte is not
// due. False means that sending failed or that a closing connection has sent everything; an empty
// answer with closeAfter gets there at once.
bool CDirServer::Flush(Connection* connection) {
    while (connection->outSent < connection->out.size()) {
        size_t count = connection->out.size() - connection->outSent;
        if (connection->dripMs > 0) {
            const long long now = NowMs();
            if (connection->nextDripMs > now)
                return true;  // the next byte is not due yet
            count = 1;
        }
        const auto sent = send(connection->fd, connection->out.data() + connection->outSent,
                               static_cast<int>(count), kSendFlags);
        if (sent > 0) {
            connection->outSent += static_cast<size_t>(sent);
            if (connection->dripMs > 0) {
                // Counted from the due time, so delays do not add up: at a 10 ms pace, a byte due
                // at 100 but sent at 107 is followed by one due at 110.
                connection->nextDripMs += connection->dripMs;
                if (connection->outSent < connection->out.size())
                    return true;
            }
            continue;
        }
        const int error = sent < 0 ? LastSocketError() : 0;
        if (sent < 0 && Interrupted(error))
            continue;
        if (sent < 0 && WouldBlock(error))
            return true;
        return false;
    }
    // Reached only when all is sent. Clearing dripMs lets later answers go at full speed unless
    // they set a pace themselves.
    connection->out.clear();
    connection->outSent = 0;
    connection->dripMs = 0;
    return !connection->closing;
}

void CDirServer::Close(Connection* connection) {
    if (connection->fd != kNoSocket && connection->reset) {
        // A zero linger makes close send a reset and drop what is queued.
        linger abort{1, 0};
        setsockopt(connection->fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                   sizeof(abort));
    }
    if (connection->fd != kNoSocket)
        CloseSocket(connection->fd);
    // Marks the entry for the erase in Run and keeps the handle from being closed twice.
    connection->fd = kNoSocket;
}

}  // namespace DirServer
