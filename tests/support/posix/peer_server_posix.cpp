// The Linux proxy servers of the peer tests, run as child processes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "tests/support/peer_server.h"

namespace QorvaTest {

PeerServer::~PeerServer() {
    Stop(SIGKILL);
    if (m_shmPrefix.empty())
        return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error))
        if (entry.path().filename().string().rfind(m_shmPrefix, 0) == 0)
            std::filesystem::remove(entry.path(), error);
}

bool PeerServer::Start(const std::vector<std::string>& argv, uint16_t port) {
    m_port = port;
    if (argv.empty() || access(argv[0].c_str(), X_OK) != 0 ||
        !m_child.Start(argv, File("stderr.txt")))
        return false;
    // The server gives no readiness signal but its port: try it every 10 ms,
    // and give up at once when the child has exited (bad configuration, port
    // taken), which a leftover instance on the port would otherwise hide.
    for (int i = 0; i < 1000; ++i) {
        siginfo_t info{};
        if (waitid(P_PID, m_child.Pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == m_child.Pid())
            return false;
        if (CanConnectLoopback(port))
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
