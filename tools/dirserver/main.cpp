// dirserver: a directory server for tests, demos and operators. It answers
// every GetDirTree request with the tree of a JSON file, encoded with the
// library's own codec and protocol description, or fails in a chosen way.
//
//   dirserver --tree FILE [--port N] [--bind ADDR] [--ispcode N] [--fault MODE]
//   dirserver --help | --version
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
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/args.h"
#include "tools/dirserver/dir_responder.h"
#include "tools/dirserver/dir_server.h"
#include "tools/dirserver/tree_file.h"

namespace {

using namespace DirServer;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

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
// The server's end of the stop: a descriptor that becomes readable when
// SIGTERM or SIGINT arrives; -1 on failure. The signals are blocked and taken
// as data, so one that comes before the server waits is not lost (a handler
// run late, as under ThreadSanitizer, would leave the wait asleep).
int MakeStop(std::string* error) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        *error = "cannot block SIGTERM and SIGINT";
        return -1;
    }
    const int stop = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (stop < 0) {
        *error = std::string("signalfd: ") + strerror(errno);
        return -1;
    }
    signal(SIGPIPE, SIG_IGN);
    return stop;
}
#endif

const char kTool[] = "dirserver";
const char kSynopsis[] =
    "usage: dirserver --tree FILE [--port N] [--bind ADDR] [--ispcode N] [--fault MODE]\n";

// The manual --help prints after the synopsis; the fault modes come from
// their table between the two halves.
const char kManualHead[] = R"manual(
NAME
    dirserver - serve a directory tree from a JSON file

SYNOPSIS
    dirserver --tree FILE [--port N] [--bind ADDR] [--ispcode N] [--fault MODE]
    dirserver --help | --version

DESCRIPTION
    A directory server for tests, demos and operators. It answers every
    GetDirTree request with the tree in FILE, encoded with the library's own
    codec and protocol description, or fails in one chosen way (--fault).
    FILE is read once at start: {"nodes": [...]}, each node an object with
    "type" ("category" or "leaf") and the protocol's fields by their names
    (CategoryID, StaticInfo.Name, DynamicInfo.AppAttr.Buf, ...; see
    examples/tree.json). IDs are numbers or dotted text ("10.1.0.0"), texts
    UTF-8, application data hex; parents come before their children. The
    encoded nodes must fit in 64000 bytes. An unknown field, a value that
    does not fit, an ID given twice or a ParentID that names no node (0, the
    root, excepted) is an error naming the file, the line and the field.

    A "-c:" tag in a node's static application data names the node whose
    status a client copies, read as the client reads it: the system's
    dotted-quad parser's raw result compared as a number with node IDs, so
    on this little-endian machine "-c:1.3.1.10" names node 10.1.3.1. A tag
    that names no node that way gets one warning line at start.

    The first line on standard output is "listening on ADDR:PORT" (the port
    it picked for --port 0). Standard error gets the warnings, one line
    naming the tree, then one line per request and per fault. It serves
    until SIGTERM or SIGINT (on Windows: Ctrl+C, Ctrl+Break, its console's
    closing, or the event "Local\dirserver-stop-PID" with its process id),
    which end it with exit status 0.

OPTIONS
    Options take their value as --opt VALUE or --opt=VALUE; -- ends them.
    --tree FILE     the directory to serve; required
    --port N        TCP port, 0 to 65535; 0 (the default) picks a free one
    --bind ADDR     IPv4 address to listen on, in dotted form (default
                    127.0.0.1; 0.0.0.0 for every interface); no host names
    --ispcode N     IspCode of every answer, 0 to 255 (default 0)
    --fault MODE    fail in one way instead of answering:
)manual";

const char kManualTail[] = R"manual(    --help, -h      this text
    --version       the versions of dirserver and of the library it encodes with

EXIT STATUS
    0    stopped by SIGTERM or SIGINT (on Windows: as above)
    1    FILE cannot be read or is not a tree, or the address cannot be bound
    2    wrong usage

FILES
    FILE    the tree, JSON in UTF-8

EXAMPLES
    dirserver --tree examples/tree.json --port 0
    dirserver --tree /etc/dirserver/tree.json --bind 0.0.0.0 --port 7000
    dirserver --tree examples/tree.json --fault=silent
    A client's server list names ADDR and PORT (docs/operators.md).
)manual";

void PrintManual() {
    ToolCommon::WriteStandardOutput(std::string(kSynopsis) + kManualHead +
                                    FaultModeHelp("                      ") + kManualTail);
}

bool ParseNumber(const std::string& text, long low, long high, long* out) {
    if (text.empty() || text[0] == '+' || text[0] == '-' || text[0] == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// A dotted IPv4 address a.b.c.d, each part 0..255 in decimal: a host name or
// a shortened form would bind somewhere other than the operator meant.
bool IsDottedQuad(const std::string& text) {
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        const size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
        if (pos == start || value > 255)
            return false;
    }
    return pos == text.size();
}

}  // namespace

int main(int argc, char** argv) {
    using ToolCommon::UsageError;
    ToolCommon::CArgReader args({{"--tree", true, nullptr},
                                 {"--port", true, nullptr},
                                 {"--bind", true, nullptr},
                                 {"--ispcode", true, nullptr},
                                 {"--fault", true, nullptr},
                                 {"--help", false, "-h"},
                                 {"--version", false, nullptr}});
    if (!args.Parse(argc, argv))
        return UsageError(kTool, args.Error());
    if (args.Has("--help")) {
        PrintManual();
        return ToolCommon::FinishStandardOutput(kTool) ? kExitOk : kExitFailure;
    }
    if (args.Has("--version")) {
        ToolCommon::PrintVersion(kTool, ToolCommon::LibraryVersion(), "(its codec built in)");
        return ToolCommon::FinishStandardOutput(kTool) ? kExitOk : kExitFailure;
    }
    if (!args.Operands().empty())
        return UsageError(kTool, "unexpected argument '" + args.Operands()[0] + "'");
    const std::string treePath = args.Value("--tree");
    if (!args.Has("--tree"))
        return UsageError(kTool, "--tree FILE is required");
    if (treePath.empty())
        return UsageError(kTool, "--tree needs a value");
    std::string bindAddress = "127.0.0.1";
    if (args.Has("--bind")) {
        bindAddress = args.Value("--bind");
        if (!IsDottedQuad(bindAddress)) {
            return UsageError(
                kTool, "--bind needs an IPv4 address such as 127.0.0.1, not '" + bindAddress + "'");
        }
    }
    long port = 0;
    if (args.Has("--port") && !ParseNumber(args.Value("--port"), 0, 65535, &port))
        return UsageError(kTool,
                          "--port needs a number 0..65535, not '" + args.Value("--port") + "'");
    long ispCode = 0;
    if (args.Has("--ispcode") && !ParseNumber(args.Value("--ispcode"), 0, 255, &ispCode))
        return UsageError(kTool,
                          "--ispcode needs a number 0..255, not '" + args.Value("--ispcode") + "'");
    FaultMode fault = FaultMode::None;
    if (args.Has("--fault") && !ParseFaultMode(args.Value("--fault"), &fault))
        return UsageError(kTool, "unknown fault mode '" + args.Value("--fault") + "' (one of " +
                                     FaultModeNames() + ")");
    TreeData tree;
    std::string error;
    if (!LoadTreeFile(treePath, &tree, &error)) {
        std::fprintf(stderr, "dirserver: %s\n", error.c_str());
        return kExitFailure;
    }
    for (const std::string& warning : tree.warnings)
        std::fprintf(stderr, "dirserver: warning: %s\n", warning.c_str());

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
