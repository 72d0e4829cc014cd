/*
 * Small helpers for tests that talk to servers on the loopback address: picking a port, probing
 * one, and counting text in a file that another process writes. WaitForFileCount combines CountOf
 * with the message pump, so the thread's messages are still handled during the wait.
 */
#include "tests/support/peer_server.h"

#include "platform/socket.h"
#include "platform/timer.h"
#include "tests/support/loopback.h"

namespace QorvaTest {

// Binding to port 0 lets the system choose, and getsockname reads the choice back. The result is 0
// if any step fails.
uint16_t FreeLoopbackPort() {
    SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t size = sizeof address;
    uint16_t port = 0;
    if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (s != INVALID_SOCKET)
        closesocket(s);
    return port;
}

bool CanConnectLoopback(uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(port);
    bool ok = s != INVALID_SOCKET &&
              connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (s != INVALID_SOCKET)
        closesocket(s);
    return ok;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool WaitForFileCount(const std::string& path, const std::string& what, size_t n, int limitMs) {
    // The file grows without a message to this thread: wake the pump now
    // and then to look again.
    UINT_PTR ticker = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) CALLBACK {});
    bool ok = PumpUntil([&] { return CountOf(ReadFileText(path), what) >= n; }, limitMs);
    KillTimer(nullptr, ticker);
    return ok;
}

}  // namespace QorvaTest
