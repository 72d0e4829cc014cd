// A third-party server (a proxy of the peer tests) run as a child process in
// a directory of its own, on a free loopback port. Ready once the child
// itself listens there; stopped (and reaped) when the object goes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace QorvaTest {

// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreeLoopbackPort();
// True when a TCP connection to 127.0.0.1:port succeeds.
bool CanConnectLoopback(uint16_t port);

// Linux only: the peers are Linux programs.
class PeerServer {
public:
    PeerServer() = default;
    ~PeerServer();
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    // The command line (argv[0] a full path) that serves `port`; it may
    // write the server's configuration first.
    using Command = std::function<std::vector<std::string>(uint16_t port)>;
    // Starts command(port) on a port that was free, stderr appended to
    // Dir()/stderr.txt, and waits up to 10 s until the child listens on it.
    // The port is picked by bind-then-close, so another process may take it
    // before the server binds it: then the server exits, or the other's
    // listener would answer in its place; a few fresh ports are tried.
    // False when the program is missing, exits on every port, or never
    // listens.
    bool Start(const Command& command);
    void Stop(int signal = 15);

    uint16_t Port() const { return m_port; }
    const std::string& Dir() const { return m_dir.Path(); }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    std::string Stderr() const { return ReadFileText(File("stderr.txt")); }
    // Shared memory the server leaves behind when it is killed: the files in
    // /dev/shm whose names begin with `prefix` are removed once it is stopped.
    // Every prefix given is removed (one per started instance).
    void RemoveSharedMemoryWhenStopped(const std::string& prefix) {
        m_shmPrefixes.push_back(prefix);
    }

private:
    // Until the child listens on m_port itself; false when it exits first or
    // does not within 10 s.
    bool WaitUntilListening();

    TempDir m_dir;
    ChildProcess m_child;
    uint16_t m_port = 0;
    std::vector<std::string> m_shmPrefixes;
};

// The SOCKS5 servers of the peer tests, for PeerServer::Start on `port`.
// microsocks logs each tunnel to its standard error; with a user it takes
// only RFC 1929 logins. danted gets a configuration in the server's
// directory and logs to Dir()/danted.log; withPassword selects its
// "username" method, which checks system accounts (scripts/setup.sh makes
// socksuser).
std::vector<std::string> MicrosocksCommand(uint16_t port, const std::string& user = "",
                                           const std::string& password = "");
std::vector<std::string> DanteCommand(const PeerServer& server, uint16_t port, bool withPassword);

// Waits, pumping the thread's messages, until the file holds `what` at least
// n times; false after limitMs.
bool WaitForFileCount(const std::string& path, const std::string& what, size_t n, int limitMs);
size_t CountOf(const std::string& text, const std::string& what);

}  // namespace QorvaTest
