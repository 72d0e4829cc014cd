// cmake_host: the simplest host. It fetches the directory by pumping with
// QorvaPumpMessages(timeout) until the sink has its result, which suits a
// host that can give the library its thread for the length of the fetch.
// On Windows it runs the system's message loop instead (the library has no
// pump of its own there).
//
//   cmake_host HOME [TIMEOUT_MS]
//
// HOME is the module directory: the settings in HOME/config and the log
// library in HOME/Qorva/log.so (on Windows the module directory is always
// the program's own folder, HOME must name it, and the log library is
// HOME\Qorva\log.dll). Exit codes: 0 the tree arrived and was printed; 1 a
// failure result or a host that cannot start; 2 usage; 3 no result in time.
#include <chrono>
#include <cstdio>

#include "example_host.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Sleeps until the first message or timer is due (at most ms), then
// dispatches what is there.
void PumpMessages(unsigned ms) {
#if defined(_WIN32)
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
#else
    QorvaPumpMessages(ms);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: cmake_host HOME [TIMEOUT_MS]\n");
        return 2;
    }
    const long timeoutMs = example::ParseTimeoutMs(argc == 3 ? argv[2] : nullptr);
    if (timeoutMs <= 0) {
        std::fprintf(stderr, "cmake_host: TIMEOUT_MS must be 1 to 86400000 milliseconds\n");
        return 2;
    }
    if (!example::UseModuleDirectory(argv[1])) {
        std::fprintf(stderr, "cmake_host: %s cannot be the module directory\n", argv[1]);
        return 1;
    }
    IDirInfo* client = CreateDirInfo();
    if (!client) {
        std::fprintf(stderr, "cmake_host: the library cannot start\n");
        return 1;
    }
    example::ResultSink sink;
    if (!client->Initialize(&sink))
        std::fprintf(stderr, "cmake_host: Initialize failed (see the library's log)\n");
    if (!sink.Done())
        client->GetDirTree();

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!sink.Done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        PumpMessages(static_cast<unsigned>(left));
    }

    int code = 3;
    if (!sink.Done()) {
        std::fprintf(stderr, "cmake_host: no result within %ld ms\n", timeoutMs);
    } else if (sink.Result() == kDirResultOk) {
        example::PrintTree(client);
        code = 0;
    } else {
        std::fprintf(stderr, "cmake_host: OnDirResult(%d): %s\n", sink.Result(),
                     example::DescribeResult(sink.Result()));
        code = 1;
    }
    client->Uninitialize();
    ReleaseDirInfo(&client);
    return code;
}
