// poll_host: fetches the directory inside a plain poll(2) loop. The loop
// waits on QorvaMessageFd() (readable whenever this thread has a posted
// message or a due timer) next to whatever else a host watches, here the
// standard input, and pumps with QorvaPumpMessages(0) when it is readable.
//
//   poll_host HOME [TIMEOUT_MS]
//
// HOME is the module directory: the settings in HOME/config and the log
// library in HOME/Qorva/log.so. Exit codes: 0 the tree arrived and was
// printed; 1 a failure result or a host that cannot start; 2 usage; 3 no
// result in time.
//
// Needs nothing but the installed library:
//   c++ -std=c++17 poll_host.cpp $(pkg-config --cflags --libs dirinfo)
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "example_host.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: poll_host HOME [TIMEOUT_MS]\n");
        return 2;
    }
    const long timeoutMs = example::ParseTimeoutMs(argc == 3 ? argv[2] : nullptr);
    if (timeoutMs <= 0) {
        std::fprintf(stderr, "poll_host: TIMEOUT_MS must be 1 to 86400000 milliseconds\n");
        return 2;
    }
    // Before anything else: where the settings and the log library are.
    if (!example::UseModuleDirectory(argv[1])) {
        std::fprintf(stderr, "poll_host: %s cannot be the module directory\n", argv[1]);
        return 1;
    }
    // Everything the client does runs on this thread, the one that creates
    // it; this descriptor tells when that thread has work.
    const int messageFd = QorvaMessageFd();
    IDirInfo* client = CreateDirInfo();
    if (messageFd < 0 || !client) {
        std::fprintf(stderr, "poll_host: the library cannot start\n");
        return 1;
    }
    example::ResultSink sink;
    if (!client->Initialize(&sink))
        std::fprintf(stderr, "poll_host: Initialize failed (see the library's log)\n");
    // An unreadable server list is reported from inside Initialize.
    if (!sink.Done())
        client->GetDirTree();

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool watchInput = true;
    while (!sink.Done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd fds[2] = {{messageFd, POLLIN, 0}, {watchInput ? STDIN_FILENO : -1, POLLIN, 0}};
        const int ready = poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            std::perror("poll_host: poll");
            break;
        }
        if (ready <= 0)
            continue;
        if (fds[0].revents & POLLIN)
            QorvaPumpMessages(0);  // runs the library's events, and so the sink
        if (fds[1].revents) {
            // The host's own input: a line "quit" gives up early.
            char line[64];
            const ssize_t got = read(STDIN_FILENO, line, sizeof line - 1);
            if (got <= 0) {
                watchInput = false;  // end of input: watch the library alone
            } else {
                line[got] = '\0';
                if (std::strncmp(line, "quit", 4) == 0)
                    break;
            }
        }
    }

    int code = 3;
    if (!sink.Done()) {
        std::fprintf(stderr, "poll_host: no result within %ld ms\n", timeoutMs);
    } else if (sink.Result() == kDirResultOk) {
        example::PrintTree(client);
        code = 0;
    } else {
        std::fprintf(stderr, "poll_host: OnDirResult(%d): %s\n", sink.Result(),
                     example::DescribeResult(sink.Result()));
        code = 1;
    }
    // Stop the exchange before the sink goes, then give the client back.
    client->Uninitialize();
    ReleaseDirInfo(&client);
    return code;
}
