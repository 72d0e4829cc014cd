// Child processes on Linux: posix_spawn, a pipe for standard output, pidfd
// to wait for the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tests/support/child_process.h"

extern char** environ;

namespace QorvaTest {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit at all.
int MillisecondsLeft(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// Stop kills the child if it outlasts the 5 seconds, so it has been reaped before the pipe is
// closed.
ChildProcess::~ChildProcess() {
    if (m_pid > 0)
        Stop(SIGTERM, 5000);
    if (m_stdout >= 0)
        close(m_stdout);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& stderrPath,
                         const std::vector<std::string>& environment) {
    // A child not yet waited for blocks a new start, since overwriting m_pid would lose the only
    // handle for reaping it.
    if (argv.empty() || m_pid > 0)
        return false;
    // A process started again drops the output pipe of its last run.
    if (m_stdout >= 0)
        close(m_stdout);
    m_stdout = -1;
    m_pending.clear();
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 action below gives it
    // descriptor 1, a copy without that flag.
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string errPath = stderrPath.empty() ? "/dev/null" : stderrPath;
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    for (const std::string& e : environment) envText.push_back(e);
    // Pointers are taken only once envText is complete, because its growth could move the strings
    // they point into.
    std::vector<char*> env;
    for (std::string& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or reading would never reach end of file
    // after the child exits.
    close(out[1]);
    // posix_spawn returns the error number directly, so anything but 0 means that no child exists.
    if (spawned != 0) {
        close(out[0]);
        return false;
    }
    m_pid = pid;
    m_stdout = out[0];
    return true;
}

// Bytes past the newline stay in m_pending for the next call: from "ab\ncd" it returns "ab" and
// keeps "cd". One deadline covers all the reads, and a last line without a newline gives false but
// remains available to ReadAll.
bool ChildProcess::ReadLine(std::string* line, int limitMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        size_t newline = m_pending.find('\n');
        if (newline != std::string::npos) {
            *line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            return true;
        }
        if (m_stdout < 0)
            return false;
        pollfd polled{m_stdout, POLLIN, 0};
        if (poll(&polled, 1, MillisecondsLeft(end)) <= 0)
            return false;
        char chunk[4096];
        ssize_t got = read(m_stdout, chunk, sizeof(chunk));
        if (got <= 0)
            return false;
        m_pending.append(chunk, static_cast<size_t>(got));
    }
}

// Starts with what ReadLine left in m_pending, and on a timeout returns whatever has arrived so
// far.
std::string ChildProcess::ReadAll(int limitMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (m_stdout >= 0) {
        pollfd polled{m_stdout, POLLIN, 0};
        if (poll(&polled, 1, MillisecondsLeft(end)) <= 0)
            break;
        char chunk[4096];
        ssize_t got = read(m_stdout, chunk, sizeof(chunk));
        if (got <= 0)
            break;
        m_pending.append(chunk, static_cast<size_t>(got));
    }
    std::string all;
    // The swap empties m_pending, so no text is handed out twice.
    all.swap(m_pending);
    return all;
}

int ChildProcess::Wait(int limitMs) {
    if (m_pid <= 0)
        return -1;
    // A pidfd becomes readable when the child ends: wait on it, never in a
    // sleeping loop.
    int pidFd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    int status = 0;
    pid_t done = 0;
    if (pidFd >= 0) {
        pollfd polled{pidFd, POLLIN, 0};
        poll(&polled, 1, limitMs);
        close(pidFd);
        // With WNOHANG waitpid returns 0 for a child that is still running, which the comparison
        // below takes as the time limit having passed.
        done = waitpid(m_pid, &status, WNOHANG);
    } else {
        done = waitpid(m_pid, &status, 0);
    }
    if (done != m_pid) {
        kill(m_pid, SIGKILL);
        // SIGKILL cannot be caught, so this wait ends, and it reaps the child so that no zombie
        // remains.
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return -1;
    }
    // Once reaped, the id may be given to another process; clearing it keeps Stop and the
    // destructor from signalling a stranger.
    m_pid = -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child ended by SIGTERM (15) gives 143, as in a shell.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

int ChildProcess::Stop(int signal, int limitMs) {
    if (m_pid <= 0)
        return -1;
    // A child that has already ended keeps its id until it is reaped, so the signal cannot hit
    // another process, and Wait still collects its real exit code.
    kill(m_pid, signal);
    return Wait(limitMs);
}

}  // namespace QorvaTest
