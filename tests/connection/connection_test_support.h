// Shared by the connection tests: the suite's log file, loopback endpoints
// and packets of the directory protocol's shape.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/socket_wait.h"

namespace ConnectionTest {

// Waits until the log holds `text`: the log library writes on a thread of
// its own. The log is QORVA_LOG_FILE, pointed at a temporary file at load
// unless the environment already names one; every level is written.
bool LogShows(const std::string& text);

// A packet of the directory protocol's shape: 26-byte header whose 4-byte
// big-endian BodyLen at offset 4 counts the body; every byte else is `fill`.
std::string DirPacket(uint32_t bodyLength, char fill);

// A TCP listener on 127.0.0.1 that completes every handshake (connections
// wait in its backlog and are closed with it).
class CListener {
public:
    CListener();
    ~CListener();
    CListener(const CListener&) = delete;
    CListener& operator=(const CListener&) = delete;
    uint16_t Port() const { return m_port; }

private:
    SOCKET m_fd = INVALID_SOCKET;
    uint16_t m_port = 0;
};

// A TCP listener on 127.0.0.1 whose backlog is full: a connect to it
// neither succeeds nor fails for as long as the test runs.
class CBlackHole {
public:
    CBlackHole();
    ~CBlackHole();
    CBlackHole(const CBlackHole&) = delete;
    CBlackHole& operator=(const CBlackHole&) = delete;
    uint16_t Port() const { return m_port; }
    bool Ready() const { return m_ready; }

private:
    SOCKET m_fd = INVALID_SOCKET;
    SOCKET m_filler[4] = {INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET};
    uint16_t m_port = 0;
    bool m_ready = false;
};

// A TCP server on 127.0.0.1 for one connection: it accepts, sends `reply`,
// reads what the client sends until it has `expect` bytes, then closes.
class COneShotServer {
public:
    COneShotServer(std::string reply, size_t expect);
    ~COneShotServer();
    COneShotServer(const COneShotServer&) = delete;
    COneShotServer& operator=(const COneShotServer&) = delete;
    uint16_t Port() const { return m_port; }
    std::string Received();

private:
    void Run();

    std::string m_reply;
    size_t m_expect;
    SOCKET m_fd = INVALID_SOCKET;
    CSocketStopSignal m_stop;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_received;
};

enum class Answer {
    Silent,    // never answers
    Plain,     // the 16 bytes back, the echoed tick moved back by delayMs
    Weighted,  // the same and a big-endian weight
    Garbage,   // 7 bytes
};

// A UDP responder on address:port (port 0: any free one): a thread that
// records each probe and answers it as told, holdMs after it came.
class CResponder {
public:
    CResponder(const char* address, Answer answer, uint32_t delayMs = 0, uint32_t weight = 0,
               uint16_t port = 0, int holdMs = 0);
    ~CResponder();
    CResponder(const CResponder&) = delete;
    CResponder& operator=(const CResponder&) = delete;
    uint16_t Port() const { return m_port; }
    bool Bound() const { return m_bound; }
    std::vector<std::vector<uint8_t>> Probes();

private:
    void Run();

    Answer m_answer;
    uint32_t m_delayMs;
    uint32_t m_weight;
    int m_holdMs;
    SOCKET m_fd = INVALID_SOCKET;
    CSocketStopSignal m_stop;
    uint16_t m_port = 0;
    bool m_bound = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_probes;
};

}  // namespace ConnectionTest
