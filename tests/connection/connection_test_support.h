// Shared by the connector manager and speed detector tests: the suite's log
// file and loopback endpoints.
#pragma once
#include <cstdint>
#include <string>

namespace ConnectionTest {

// Everything the log library wrote in this process so far (QORVA_LOG_FILE,
// pointed at a temporary file at load unless the environment already names
// one; every level is written).
std::string LogText();

// A TCP port on 127.0.0.1 that nobody listens on (connects are refused).
uint16_t ClosedPort();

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
    int m_fd = -1;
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
    int m_fd = -1;
    int m_filler[4] = {-1, -1, -1, -1};
    uint16_t m_port = 0;
    bool m_ready = false;
};

}  // namespace ConnectionTest
