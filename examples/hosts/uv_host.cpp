// uv_host: fetches the directory inside a libuv program. A uv_poll_t watches
// QorvaMessageFd() (readable whenever this thread has a posted message or a
// due timer; level-triggered, so one QorvaPumpMessages(0) per wake-up is
// enough) and a uv_timer_t bounds the wait. The library's events, and so the
// sink, run inside the poll callback, on the loop's thread.
//
//   uv_host HOME [TIMEOUT_MS]
//
// HOME is the module directory: the settings in HOME/config and the log
// library in HOME/Qorva/log.so. Exit codes: 0 the tree arrived and was
// printed; 1 a failure result or a host that cannot start; 2 usage; 3 no
// result in time.
#include <uv.h>

#include <cstdio>

#include "example_host.h"

namespace {

struct Host {
    IDirInfo* client = nullptr;
    example::ResultSink sink;
    uv_poll_t messages{};
    uv_timer_t deadline{};
};

void StopWatching(Host* host) {
    uv_poll_stop(&host->messages);
    uv_timer_stop(&host->deadline);
    uv_close(reinterpret_cast<uv_handle_t*>(&host->messages), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&host->deadline), nullptr);
}

void OnMessages(uv_poll_t* handle, int status, int) {
    Host* host = static_cast<Host*>(handle->data);
    if (status < 0) {
        std::fprintf(stderr, "uv_host: poll: %s\n", uv_strerror(status));
        StopWatching(host);
        return;
    }
    QorvaPumpMessages(0);
    if (host->sink.Done())
        StopWatching(host);
}

void OnDeadline(uv_timer_t* handle) {
    StopWatching(static_cast<Host*>(handle->data));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: uv_host HOME [TIMEOUT_MS]\n");
        return 2;
    }
    const long timeoutMs = example::ParseTimeoutMs(argc == 3 ? argv[2] : nullptr);
    if (timeoutMs <= 0) {
        std::fprintf(stderr, "uv_host: TIMEOUT_MS must be 1 to 86400000 milliseconds\n");
        return 2;
    }
    if (!example::UseModuleDirectory(argv[1])) {
        std::fprintf(stderr, "uv_host: %s cannot be the module directory\n", argv[1]);
        return 1;
    }
    uv_loop_t* loop = uv_default_loop();
    Host host;
    // The client belongs to this thread, the loop's: create it here.
    const int messageFd = QorvaMessageFd();
    host.client = CreateDirInfo();
    if (messageFd < 0 || !host.client || uv_poll_init(loop, &host.messages, messageFd) != 0 ||
        uv_timer_init(loop, &host.deadline) != 0) {
        std::fprintf(stderr, "uv_host: the library cannot start\n");
        return 1;
    }
    host.messages.data = &host;
    host.deadline.data = &host;
    if (!host.client->Initialize(&host.sink))
        std::fprintf(stderr, "uv_host: Initialize failed (see the library's log)\n");
    if (host.sink.Done()) {
        StopWatching(&host);  // an unreadable server list is reported from inside Initialize
    } else {
        host.client->GetDirTree();
        uv_poll_start(&host.messages, UV_READABLE, OnMessages);
        uv_timer_start(&host.deadline, OnDeadline, static_cast<uint64_t>(timeoutMs), 0);
    }
    uv_run(loop, UV_RUN_DEFAULT);

    int code = 3;
    if (!host.sink.Done()) {
        std::fprintf(stderr, "uv_host: no result within %ld ms\n", timeoutMs);
    } else if (host.sink.Result() == kDirResultOk) {
        example::PrintTree(host.client);
        code = 0;
    } else {
        std::fprintf(stderr, "uv_host: OnDirResult(%d): %s\n", host.sink.Result(),
                     example::DescribeResult(host.sink.Result()));
        code = 1;
    }
    host.client->Uninitialize();
    ReleaseDirInfo(&host.client);
    uv_loop_close(loop);
    return code;
}
