// dirserver: a directory server for tests, demos and operators. It answers
// every GetDirTree request with the tree of a JSON file, encoded with the
// library's own codec and protocol description, or fails in a chosen way.
//
//   dirserver --tree FILE [--port N] [--bind ADDR] [--ispcode N] [--fault MODE]
//
// The first line on standard output is "listening on ADDR:PORT"; one line per
// request goes to standard error. SIGTERM or SIGINT ends it with exit code 0;
// on Windows, Ctrl+C, Ctrl+Break, closing its console, or the event
// "Local\dirserver-stop-PID" (PID its process id: how a parent without a
// console stops it, Windows having no SIGTERM).
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <thread>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/dirserver/dir_responder.h"
#include "tools/dirserver/dir_server.h"
#include "tools/dirserver/tree_file.h"

namespace {

using namespace DirServer;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

#if defined(_WIN32)
// The stop: a byte sent to a connected loopback socket, whose other end the
// server polls with its connections.
SOCKET g_stopWrite = INVALID_SOCKET;

BOOL WINAPI OnStopEvent(DWORD) {
    const char byte = 1;
    send(g_stopWrite, &byte, 1, 0);
    return TRUE;
}

// The server's end of the stop, with Ctrl+C, Ctrl+Break and the console's
// closing sending to it; INVALID_SOCKET on failure.
SOCKET MakeStop(std::string* error) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        *error = "WSAStartup failed";
        return INVALID_SOCKET;
    }
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    SOCKET read = INVALID_SOCKET;
    if (listener != INVALID_SOCKET &&
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        g_stopWrite = socket(AF_INET, SOCK_STREAM, 0);
        if (g_stopWrite != INVALID_SOCKET &&
            connect(g_stopWrite, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            read = accept(listener, nullptr, nullptr);
    }
    if (listener != INVALID_SOCKET)
        closesocket(listener);
    if (read == INVALID_SOCKET || !SetConsoleCtrlHandler(OnStopEvent, TRUE)) {
        *error = "stop socket: error " + std::to_string(WSAGetLastError());
        return INVALID_SOCKET;
    }
    const std::wstring name = L"Local\\dirserver-stop-" + std::to_wstring(GetCurrentProcessId());
    HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (!stopEvent) {
        *error = "stop event: error " + std::to_string(GetLastError());
        return INVALID_SOCKET;
    }
    // Waits as long as the process lives: the stop may come at any time.
    std::thread([stopEvent] {
        WaitForSingleObject(stopEvent, INFINITE);
        OnStopEvent(0);
    }).detach();
    return read;
}
#else
int g_stopWrite = -1;

void OnStopSignal(int) {
    const char byte = 1;
    // Nothing to do when the pipe is full: a stop is already pending.
    ssize_t ignored = write(g_stopWrite, &byte, 1);
    (void)ignored;
}

// The server's end of the stop, with SIGTERM and SIGINT writing to it; -1 on
// failure.
int MakeStop(std::string* error) {
    int stopPipe[2];
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        return -1;
    }
    g_stopWrite = stopPipe[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stopPipe[0];
}
#endif

const char kSynopsis[] =
    "usage: dirserver --tree FILE [--port N] [--bind ADDR] [--ispcode N] [--fault MODE]\n";

// The manual --help prints after the synopsis.
const char kManual[] = R"manual(
NAME
    dirserver - serve a directory tree from a JSON file

SYNOPSIS
    dirserver --tree FILE [--port N] [--bind ADDR] [--ispcode N] [--fault MODE]
    dirserver --help

DESCRIPTION
    A directory server for tests, demos and operators. It answers every
    GetDirTree request with the tree in FILE, encoded with the library's own
    codec and protocol description, or fails in one chosen way (--fault).
    FILE is read once at start: {"nodes": [...]}, each node an object with
    "type" ("category" or "leaf") and the protocol's fields by their names
    (CategoryID, StaticInfo.Name, DynamicInfo.AppAttr.Buf, ...; see
    examples/tree.json). IDs are numbers or dotted text ("10.1.0.0"), texts
    UTF-8, application data hex; parents come before their children. The
    encoded nodes must fit in 64000 bytes. An unknown field or a value that
    does not fit is an error naming the file, the line and the field.

    The first line on standard output is "listening on ADDR:PORT" (the port
    it picked for --port 0). Standard error gets one line naming the tree,
    then one line per request and per fault. It serves until SIGTERM or
    SIGINT (on Windows: Ctrl+C, Ctrl+Break, its console's closing, or the
    event "Local\dirserver-stop-PID" with its process id), which end it
    with exit status 0.

OPTIONS
    --tree FILE     the directory to serve; required
    --port N        TCP port, 0 to 65535; 0 (the default) picks a free one
    --bind ADDR     IPv4 address to listen on (default 127.0.0.1; 0.0.0.0
                    for every interface)
    --ispcode N     IspCode of every answer, 0 to 255 (default 0)
    --fault MODE    fail in one way instead of answering:
                      close          close without answering
                      garbage        a whole packet that is no message
                      wrong-service  an answer naming another service ID
                      version4       an answer encoded at version 4
                      error-code     a header with ErrorCode 5 and no body
                      silent         never answer
                      half           half of the answer, then close
                      oversize       a header whose BodyLen passes the
                                     client's 5 MiB limit
                      header         10 bytes of the header, then close
                      drip           the answer, one byte every 10 ms
                      reset          half of the answer, then a reset
                      limit          the answer padded to a packet of
                                     exactly 5242880 bytes (the limit)
                      limit+1        the answer padded to 5242881 bytes
                      msgid          an answer with MsgID 6001 (not 6002)
    --help, -h      this text

EXIT STATUS
    0    stopped by SIGTERM or SIGINT (on Windows: as above)
    1    FILE cannot be read or is not a tree, or the address cannot be bound
    2    wrong usage

FILES
    FILE    the tree, JSON in UTF-8

EXAMPLES
    dirserver --tree examples/tree.json --port 0
    dirserver --tree /etc/dirserver/tree.json --bind 0.0.0.0 --port 7000
    dirserver --tree examples/tree.json --fault silent
    A client's server list names ADDR and PORT (docs/operators.md).
)manual";

// The whole manual for --help; the synopsis alone after a usage error.
void PrintUsage(FILE* out, bool manual) {
    std::fputs(kSynopsis, out);
    if (manual)
        std::fputs(kManual, out);
    else
        std::fputs("(dirserver --help shows the manual)\n", out);
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "dirserver: %s\n", message.c_str());
    PrintUsage(stderr, false);
    return kExitUsage;
}

bool ParseNumber(const char* text, long low, long high, long* out) {
    if (!text || !*text)
        return false;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return false;
    *out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string treePath;
    std::string bindAddress = "127.0.0.1";
    long port = 0;
    long ispCode = 0;
    FaultMode fault = FaultMode::None;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            PrintUsage(stdout, true);
            return kExitOk;
        }
        if (i + 1 >= argc)
            return Usage(option.rfind("--", 0) == 0 ? option + " needs a value"
                                                    : "unknown argument " + option);
        const char* value = argv[++i];
        if (option == "--tree") {
            treePath = value;
        } else if (option == "--bind") {
            bindAddress = value;
        } else if (option == "--port") {
            if (!ParseNumber(value, 0, 65535, &port))
                return Usage(std::string("--port needs a number 0..65535, not ") + value);
        } else if (option == "--ispcode") {
            if (!ParseNumber(value, 0, 255, &ispCode))
                return Usage(std::string("--ispcode needs a number 0..255, not ") + value);
        } else if (option == "--fault") {
            if (!ParseFaultMode(value, &fault))
                return Usage(std::string("unknown fault mode ") + value + " (one of " +
                             FaultModeNames() + ")");
        } else {
            return Usage("unknown option " + option);
        }
    }
    if (treePath.empty())
        return Usage("--tree FILE is required");

    TreeData tree;
    std::string error;
    if (!LoadTreeFile(treePath, &tree, &error)) {
        std::fprintf(stderr, "dirserver: %s\n", error.c_str());
        return kExitFailure;
    }

    const SocketHandle stop = MakeStop(&error);
    if (stop == kNoSocket) {
        std::fprintf(stderr, "dirserver: %s\n", error.c_str());
        return kExitFailure;
    }

    CDirResponder responder(tree, static_cast<int>(ispCode), fault);
    CDirServer server(&responder, stderr);
    if (!server.Listen(bindAddress, static_cast<int>(port), &error)) {
        std::fprintf(stderr, "dirserver: %s\n", error.c_str());
        return kExitFailure;
    }
    std::printf("listening on %s\n", server.Address().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "dirserver: %d nodes (%zu bytes of node data) from %s%s%s\n",
                 tree.nodeCount, tree.nodeData.size(), treePath.c_str(),
                 fault == FaultMode::None ? "" : ", fault ",
                 fault == FaultMode::None ? "" : FaultModeName(fault));
    server.Run(stop);
    std::fprintf(stderr, "dirserver: stopped\n");
    return kExitOk;
}
