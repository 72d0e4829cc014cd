// The Linux proxy servers of the peer tests, run as child processes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tests/support/peer_server.h"

namespace QorvaTest {

namespace {

constexpr int kPortAttempts = 5;

// The inode of the socket listening on 127.0.0.1:port or on any address, 0
// when there is none.
unsigned long ListeningInode(uint16_t port) {
    char loopback[32], any[32];
    snprintf(loopback, sizeof loopback, "0100007F:%04X", port);
    snprintf(any, sizeof any, "00000000:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        if (state == "0A" && (local == loopback || local == any))
            return inode;
    }
    return 0;
}

// True when process `pid` holds the socket with that inode.
bool HoldsSocket(long pid, unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code error;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError).string() == wanted)
            return true;
    }
    return false;
}

}  // namespace

PeerServer::~PeerServer() {
    Stop(SIGKILL);
    if (m_shmPrefixes.empty())
        return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error))
        for (const std::string& prefix : m_shmPrefixes)
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                std::filesystem::remove(entry.path(), error);
}

bool PeerServer::Start(const Command& command) {
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        const uint16_t port = FreeLoopbackPort();
        const std::vector<std::string> argv = command(port);
        if (argv.empty() || access(argv[0].c_str(), X_OK) != 0 ||
            !m_child.Start(argv, File("stderr.txt")))
            return false;
        m_port = port;
        if (WaitUntilListening())
            return true;
        m_child.Stop(SIGKILL, 10000);
    }
    return false;
}

bool PeerServer::WaitUntilListening() {
    // The server gives no readiness signal but its port: look every 10 ms
    // whether the child holds the socket listening on it. A listener of
    // another process on the port is not ready: it is not the server.
    for (int i = 0; i < 1000; ++i) {
        siginfo_t info{};
        if (waitid(P_PID, m_child.Pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == m_child.Pid())
            return false;
        const unsigned long inode = ListeningInode(m_port);
        if (inode != 0 && HoldsSocket(m_child.Pid(), inode))
            return true;
        usleep(10000);
    }
    return false;
}

void PeerServer::Stop(int signal) {
    if (m_child.Pid() > 0)
        m_child.Stop(signal, 10000);
}

std::vector<std::string> MicrosocksCommand(uint16_t port, const std::string& user,
                                           const std::string& password) {
    std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                     std::to_string(port)};
    if (!user.empty())
        argv.insert(argv.end(), {"-u", user, "-P", password});
    return argv;
}

std::vector<std::string> DanteCommand(const PeerServer& server, uint16_t port, bool withPassword) {
    chmod(server.Dir().c_str(), 0755);  // its workers run as nobody
    std::ofstream(server.File("danted.conf"))
        << "logoutput: " << server.File("danted.log") << "\ninternal: 127.0.0.1 port = " << port
        << "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: "
        << (withPassword ? "username" : "none")
        << "\nuser.privileged: root\nuser.unprivileged: nobody\n"
           "client pass {\n    from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
           "socks pass {\n    from: 127.0.0.0/8 to: 127.0.0.0/8\n    command: connect\n"
           "    log: connect disconnect error\n}\n";
    return {"/usr/sbin/danted",
            "-f",
            server.File("danted.conf"),
            "-p",
            server.File("danted.pid"),
            "-N",
            "1"};
}

}  // namespace QorvaTest
