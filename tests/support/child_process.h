// A program run as a child process by a test (dirserver, dirclient): its
// standard output is read through a pipe, its standard error goes to a file.
// The destructor stops a child that is still running (SIGTERM, then SIGKILL
// after a bound), so a failing test never leaves one behind.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace QorvaTest {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] with the arguments; stderr is appended to stderrPath
    // ("" for /dev/null). `environment` entries ("NAME=value") are added to
    // the test's own. False when the program cannot be started.
    bool Start(const std::vector<std::string>& argv, const std::string& stderrPath = "",
               const std::vector<std::string>& environment = {});
    // One line of the child's standard output without its newline; false at
    // its end or when none arrives within limitMs.
    bool ReadLine(std::string* line, int limitMs = 10000);
    // Everything the child writes to standard output until it closes it.
    std::string ReadAll(int limitMs = 10000);
    // Sends a signal (SIGTERM by default) and waits for the end; the exit
    // code, 128 + the signal for a child killed by one, -1 when it did not
    // end within limitMs (it is then killed).
    int Stop(int signal = 15, int limitMs = 10000);
    // Waits for the child to end by itself; as for Stop.
    int Wait(int limitMs = 10000);
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_pending;
};

// The port of a "listening on ADDR:PORT" line; 0 when it is not one.
int ListeningPort(const std::string& line);

}  // namespace QorvaTest
