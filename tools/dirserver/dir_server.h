// CDirServer: dirserver's socket loop. One thread, non-blocking sockets and
// poll() (WSAPoll on Windows): it accepts connections, cuts requests out of
// each byte stream (26-byte header, BodyLen big-endian at offset 4), hands
// each to the responder, sends what it answers and logs one line per request
// on the log stream. It runs until the stop descriptor (a socket on
// Windows) becomes readable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/dirserver/dir_responder.h"

namespace DirServer {

#if defined(_WIN32)
using SocketHandle = std::uintptr_t;  // the system's SOCKET
constexpr SocketHandle kNoSocket = ~SocketHandle(0);
#else
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
#endif

class CDirServer {
public:
    CDirServer(CDirResponder* responder, FILE* log);
    ~CDirServer();
    CDirServer(const CDirServer&) = delete;
    CDirServer& operator=(const CDirServer&) = delete;

    // Binds and listens on an IPv4 address; port 0 picks a free port.
    bool Listen(const std::string& address, int port, std::string* error);
    // "ADDR:PORT" of the listening socket.
    const std::string& Address() const { return m_address; }
    // Serves until stop is readable; closes every connection then.
    void Run(SocketHandle stop);

private:
    struct Connection {
        SocketHandle fd = kNoSocket;
        std::string peer;
        std::vector<char> in;
        std::vector<char> out;
        size_t outSent = 0;
        bool closing = false;      // no more requests; close once `out` is sent
        bool reset = false;        // ... with a reset (RST)
        int dripMs = 0;            // > 0: one byte of `out` every dripMs ms
        long long nextDripMs = 0;  // monotonic time of the next dripped byte
    };

    void Accept();
    // false when the connection is to be closed now.
    bool Receive(Connection* connection);
    bool HandleRequests(Connection* connection);
    bool Flush(Connection* connection);
    void Close(Connection* connection);
    // Until the next dripped byte is due: -1 when none is waiting.
    int PollTimeout() const;

    CDirResponder* m_responder;
    FILE* m_log;
    SocketHandle m_listenFd = kNoSocket;
    std::string m_address;
    std::vector<Connection> m_connections;
};

}  // namespace DirServer
