// A program run as a child process by a test (dirserver, dirclient): its
// standard output is read through a pipe, its standard error goes to a file.
// The destructor stops a child that is still running (SIGTERM, then SIGKILL
// after a bound), so a failing test never leaves one behind.
//
// Windows has no signals: Stop with SIGTERM (15) or SIGINT (2) sets the
// child's stop event "Local\dirserver-stop-PID" (dirserver's Windows form
// of those signals) and waits; a child without one, or any other signal,
// is ended with TerminateProcess and the exit code 128 + the signal, as a
// child killed by it reads on Linux.
#pragma once
#if !defined(_WIN32)
#include <sys/types.h>
#endif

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
    // The running child's id; not positive when there is none.
    long Pid() const { return m_pid; }

private:
    long m_pid = -1;
#if defined(_WIN32)
    struct Windows;  // the process and its output pipe (win/child_process_win.cpp)
    Windows* m_windows = nullptr;
#else
    int m_stdout = -1;
#endif
    std::string m_pending;
};

// The port of a "listening on ADDR:PORT" line; 0 when it is not one.
int ListeningPort(const std::string& line);

}  // namespace QorvaTest
