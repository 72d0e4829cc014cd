// The far end of the TCP tests: a listening socket on 127.0.0.1 (port 0, so
// the system picks a free one) and plain blocking helpers with time limits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace QorvaTest {

class LoopbackListener {
public:
    // Listening; the default backlog takes many clients at once. With a
    // backlog of 0 the queue is full after one connection, so later connects
    // stay in the handshake while nobody accepts.
    explicit LoopbackListener(int backlog = 2048);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t Port() const { return m_port; }
    // The next accepted connection, or -1 after limitMs.
    int Accept(int limitMs = 5000);

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// Exactly n bytes, or fewer when the peer closes or limitMs pass.
std::string ReceiveBytes(int fd, size_t n, int limitMs = 5000);
// True when every byte was sent.
bool SendBytes(int fd, const void* data, size_t n);
bool SendBytes(int fd, const std::string& text);
// Ends the connection with a reset instead of an orderly close.
void ResetAndClose(int fd);
// True when the peer has closed (recv gives 0) within limitMs.
bool PeerClosed(int fd, int limitMs = 5000);

// Bytes 0, 1, 2, ... 255, 0, ... of length n, shifted by seed.
std::string PatternBytes(size_t n, unsigned seed = 0);

}  // namespace QorvaTest
