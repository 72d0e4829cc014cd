// dirclient: the command-line host of libdirinfo.so. It fetches the
// directory once with the settings of a module directory and prints it.
//
//   dirclient --home DIR [--proxy URL] [--proxy-domain D] [--timeout MS]
//             [--json] [--trace] [--verbose]
//
// Exit codes: 0 the tree arrived (OnDirResult(0)); 10 + |R| for a negative
// result R; 3 no result within --timeout; 2 usage; 1 the home cannot be used.
//
// On Windows (dirclient.exe, a host of dirinfo.dll) the module directory is
// always the program's own: DIR must be the folder that holds dirclient.exe,
// dirinfo.dll and Qorva\log.dll; the program runs its own message loop.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "dirinfo.h"
#include "dirinfo_exports.h"
#if !defined(_WIN32)
#include "qorva_host.h"
#endif
#include "tools/dirclient/node_output.h"
#include "tools/dirclient/proxy_url.h"
#include "tools/dirclient/utf_text.h"

namespace {

using namespace DirClient;
namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitHome = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoResult = 3;
constexpr int kExitResultBase = 10;
constexpr long kDefaultTimeoutMs = 30000;
constexpr int kHostChars = 260;

// The manual --help prints; its first line is the synopsis.
const char kUsage[] =
    R"manual(usage: dirclient --home DIR [--proxy URL] [--proxy-domain D] [--timeout MS]
                 [--json] [--trace] [--verbose]

NAME
    dirclient - fetch the game service's directory once and print it

SYNOPSIS
    dirclient --home DIR [--proxy URL] [--proxy-domain D] [--timeout MS]
              [--json] [--trace] [--verbose]
    dirclient --help

DESCRIPTION
    A command-line host of libdirinfo.so. It makes DIR the library's module
    directory, creates a directory client, hands it the proxy if one is
    given, initialises it, asks for the whole tree and pumps the library's
    messages until the result arrives (OnDirResult) or --timeout passes.
    On success it prints the tree, one node a line indented under its
    parent: the name, the node ID as a dotted quad, the status word and,
    for servers, the connect addresses; then "N nodes from HOST:PORT (ISP
    code C)". Nothing but the library's own state file and log is written
    into DIR.

    On Windows (dirclient.exe, a host of dirinfo.dll) the module directory
    is always the program's own folder, so DIR must be the folder that holds
    dirclient.exe, dirinfo.dll and Qorva\log.dll, and --verbose writes the
    log lines to the console.

OPTIONS
    --home DIR         the module directory (see FILES); required
    --proxy URL        connect through a proxy: http://[user[:password]@]host:port
                       (HTTP CONNECT with Basic or NTLM authentication) or
                       socks5://[user[:password]@]host:port. The command line
                       is visible to other users: give the password in
                       DIRCLIENT_PROXY_PASSWORD instead
    --proxy-domain D   the NTLM domain of the proxy user (needs --proxy)
    --timeout MS       give up when no result arrives within MS milliseconds
                       (1 to 86400000, default 30000)
    --json             print one JSON document instead: the result, the ISP
                       code, the server, the connect trace and every
                       DirNodeInfo field of every node ("result": null when
                       no result arrived)
    --trace            also print the servers tried (the connect trace)
    --verbose          the library's log lines go to standard error
    --help, -h         this text

EXIT STATUS
    0    the tree arrived (OnDirResult(0))
    1    DIR cannot be the module directory, or no client could be created
    2    wrong usage
    3    no result within --timeout
    11   OnDirResult(-1): the server list could not be read
    12   OnDirResult(-2): no server could be reached
    13   OnDirResult(-3): connecting timed out
    15   OnDirResult(-5): the server did not answer in time, too often
    In general 10+|R| for a failure result R.

ENVIRONMENT
    DIRCLIENT_PROXY_PASSWORD  the proxy password for --proxy
    QORVA_CONFIG_KEY   key of the enciphered settings files (text, at most
                       16 bytes; default the library's key)
    QORVA_LOG_FILE     the log file (default DIR/log/qorva.log)
    QORVA_LOG_LEVEL    highest level logged: 300 errors, 500 events, 800
                       traces (default 800)
    QORVA_ACP          code page of names from a server that does not send
                       UTF-8, an iconv name such as GBK (default UTF-8)
    QORVA_DEBUG_OUTPUT where the framework's own error lines and its leak
                       report go: none (default), stderr or a file

FILES
    DIR/config/commonconfig.cfg     enciphered settings: Service\id
    DIR/config/dirsystemconfig.cfg  enciphered settings: IsUTF8, timeout, ...
    DIR/config/dirserver.xml        the server list (section DirServer), with
                                    its copy dirserver.xml.backup
    DIR/config/dirserverdynamic.ini written by the library: the last
                                    successful server and the LastSucceed flag
    DIR/Qorva/log.so                the log library; without it the one in the
                                    Qorva folder beside dirclient is used
    DIR/log/qorva.log               the log

EXAMPLES
    dirclient --home /srv/launcher
    dirclient --home /srv/launcher --json > directory.json
    DIRCLIENT_PROXY_PASSWORD=... dirclient --home /srv/launcher \
        --proxy http://alice@proxy.example:3128 --proxy-domain CORP
    Prepare DIR with qcfg (qcfg --help); scripts/demo.sh shows it whole.
)manual";

struct Options {
    std::string home;
    std::string proxy;
    std::string proxyDomain;
    long timeoutMs = kDefaultTimeoutMs;
    bool json = false;
    bool trace = false;
    bool verbose = false;
};

int Usage(const std::string& message) {
    std::fprintf(stderr, "dirclient: %s\n(dirclient --help lists the options)\n", message.c_str());
    return kExitUsage;
}

// Returns -1 when the arguments are good, else the exit code.
int ParseArguments(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (option == "--json") {
            options->json = true;
            continue;
        }
        if (option == "--trace") {
            options->trace = true;
            continue;
        }
        if (option == "--verbose") {
            options->verbose = true;
            continue;
        }
        if (option != "--home" && option != "--proxy" && option != "--proxy-domain" &&
            option != "--timeout") {
            return Usage("unknown option " + option);
        }
        if (i + 1 >= argc)
            return Usage(option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--home") {
            options->home = value;
        } else if (option == "--proxy") {
            options->proxy = value;
        } else if (option == "--proxy-domain") {
            options->proxyDomain = value;
        } else {
            char* end = nullptr;
            errno = 0;
            long ms = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || errno || ms <= 0 || ms > 24L * 3600 * 1000)
                return Usage("--timeout needs a positive number of milliseconds, not " + value);
            options->timeoutMs = ms;
        }
    }
    if (options->home.empty())
        return Usage("--home DIR is required");
    return -1;
}

// The module directory the library is given. With a log library in the home
// that is the home itself. Otherwise a private directory whose "config"
// links to the home's and whose "Qorva" links to the log library built
// beside this program, so nothing is written into the home but what the
// library itself writes there (its state file beside the server list, and
// its log in DIR/log).
#if defined(_WIN32)
class ModuleDirectory {
public:
    bool Prepare(const fs::path& home, std::string* error) {
        std::error_code code;
        if (!fs::is_directory(home, code)) {
            *error = home.string() + " is not a directory";
            return false;
        }
        wchar_t self[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) {
            *error = "the program's own folder is unknown";
            return false;
        }
        m_path = fs::path(self).parent_path();
        if (!fs::equivalent(home, m_path, code)) {
            *error = home.string() +
                     " is not the folder of dirclient.exe: on Windows the module directory is the "
                     "program's own (copy dirclient.exe, dirinfo.dll and Qorva\\log.dll into it)";
            return false;
        }
        return true;
    }

    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// The host's own message loop: waits up to timeoutMs for a message of this
// thread, then dispatches every one that is there.
void PumpMessages(unsigned timeoutMs) {
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs, QS_ALLINPUT) != WAIT_OBJECT_0)
        return;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// The library's log lines on standard error: its log file is the console's
// output.
void LogToStandardError() {
    _putenv_s("QORVA_LOG_FILE", "CONOUT$");
}

// The library takes the program's folder as its module directory by itself.
bool UseModuleDirectory(const fs::path&) {
    return true;
}
#else
class ModuleDirectory {
public:
    ~ModuleDirectory() {
        if (!m_private.empty()) {
            std::error_code ignored;
            fs::remove_all(m_private, ignored);
        }
    }

    bool Prepare(const fs::path& home, std::string* error) {
        std::error_code code;
        if (!fs::is_directory(home, code)) {
            *error = home.string() + " is not a directory";
            return false;
        }
        m_path = fs::absolute(home, code);
        if (fs::exists(home / "Qorva" / "log.so", code))
            return true;
        const fs::path self = fs::read_symlink("/proc/self/exe", code);
        const fs::path built = self.parent_path() / "Qorva";
        if (code || !fs::exists(built / "log.so", code))
            return true;  // no log library anywhere: the library then logs nothing
        char pattern[] = "/tmp/dirclient_XXXXXX";
        if (!mkdtemp(pattern))
            return true;
        m_private = pattern;
        fs::create_directory_symlink(m_path / "config", m_private / "config", code);
        if (!code)
            fs::create_directory_symlink(built, m_private / "Qorva", code);
        if (code) {
            *error = "cannot prepare the module directory: " + code.message();
            return false;
        }
        // The log stays with the home, as it would with a log library there.
        if (!getenv("QORVA_LOG_FILE")) {
            fs::create_directories(m_path / "log", code);
            setenv("QORVA_LOG_FILE", (m_path / "log" / "qorva.log").c_str(), 1);
        }
        m_path = m_private;
        return true;
    }

    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
    fs::path m_private;
};

void PumpMessages(unsigned timeoutMs) {
    QorvaPumpMessages(timeoutMs);
}

void LogToStandardError() {
    setenv("QORVA_LOG_FILE", "/dev/stderr", 1);
}

bool UseModuleDirectory(const fs::path& path) {
    std::u16string moduleDir;
    return Utf8ToUtf16(path.string(), &moduleDir) && QorvaSetModuleDirectory(moduleDir.c_str());
}
#endif

class ResultSink : public IDirInfoEvent {
public:
    explicit ResultSink(IDirInfo** dirInfo) : m_dirInfo(dirInfo) {}

    void OnDirResult(int result) override {
        if (m_done)
            return;  // the first outcome decides
        m_done = true;
        m_report.result = result;
        IDirInfo* dirInfo = *m_dirInfo;
        // The connection is still up during the call: read where it went.
        char16_t host[kHostChars] = {};
        int port = 0;
        dirInfo->GetConnectedHost(host, kHostChars);
        dirInfo->GetConnectedPort(&port);
        if (!host[0] && dirInfo->GetCurServerHost(host, kHostChars))
            port = dirInfo->GetCurServerPort();
        if (host[0])
            m_report.server = Utf16ToUtf8(host, kHostChars) + ":" + std::to_string(port);
        if (const char16_t* trace = dirInfo->GetServerTrace())
            m_report.trace = Utf16ToUtf8(trace, static_cast<size_t>(-1) >> 1);
    }
    void OnIspCode(int ispCode) override { m_report.ispCode = ispCode; }

    bool Done() const { return m_done; }
    FetchReport& Report() { return m_report; }

private:
    IDirInfo** m_dirInfo;
    bool m_done = false;
    FetchReport m_report;
};

const char* ResultMeaning(int result) {
    switch (result) {
        case kDirResultServerListError:
            return "the server list could not be read";
        case kDirResultConnectFailed:
            return "no server could be reached";
        case kDirResultConnectTimeout:
            return "connecting timed out";
        case kDirResultReceiveTimeout:
            return "the server did not answer in time";
        default:
            return "the fetch failed";
    }
}

int Run(const Options& options) {
    ProxySettings proxy{};
    if (!options.proxy.empty()) {
        const char* password = getenv("DIRCLIENT_PROXY_PASSWORD");
        std::string error;
        if (!ParseProxyUrl(options.proxy, password ? password : "", options.proxyDomain, &proxy,
                           &error)) {
            return Usage(error);
        }
    } else if (!options.proxyDomain.empty()) {
        return Usage("--proxy-domain needs --proxy");
    }

    ModuleDirectory module;
    std::string error;
    if (!module.Prepare(options.home, &error)) {
        std::fprintf(stderr, "dirclient: %s\n", error.c_str());
        return kExitHome;
    }
    // The log component reads its settings when it is made, at the first line.
    if (options.verbose)
        LogToStandardError();
    if (!UseModuleDirectory(module.Path())) {
        std::fprintf(stderr, "dirclient: %s cannot be the module directory\n",
                     module.Path().string().c_str());
        return kExitHome;
    }

    IDirInfo* dirInfo = CreateDirInfo();
    if (!dirInfo) {
        std::fprintf(stderr, "dirclient: the library could not create a directory client\n");
        return kExitHome;
    }
    ResultSink sink(&dirInfo);
    if (!options.proxy.empty())
        dirInfo->SetProxyInfo(&proxy);
    if (!dirInfo->Initialize(&sink))
        std::fprintf(stderr, "dirclient: Initialize failed (see the library's log)\n");
    // A failure found while initialising (an unreadable server list) is
    // already the outcome; otherwise ask for the tree.
    if (!sink.Done())
        dirInfo->GetDirTree();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    while (!sink.Done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            break;
        PumpMessages(static_cast<unsigned>(left.count()));
    }
    FetchReport& report = sink.Report();
    if (sink.Done() && report.result == kDirResultOk) {
        uint32_t id = 0;
        auto info = std::make_unique<DirNodeInfo>();
        for (int more = dirInfo->GetFirstNode(&id, info.get()); more;
             more = dirInfo->GetNextNode(&id, info.get())) {
            report.nodes.push_back(FetchedNode::From(id, *info));
        }
    }
    if (!sink.Done()) {
        // The trace still tells where it got to.
        if (const char16_t* trace = dirInfo->GetServerTrace())
            report.trace = Utf16ToUtf8(trace, static_cast<size_t>(-1) >> 1);
    }
    dirInfo->Uninitialize();
    ReleaseDirInfo(&dirInfo);

    if (options.json) {
        std::string document = FormatJson(report);
        if (!sink.Done()) {
            // No result: say so rather than print a made-up one.
            document = "{\"result\": null" + document.substr(document.find(','));
        }
        std::fputs(document.c_str(), stdout);
    } else if (sink.Done() && report.result == kDirResultOk) {
        std::fputs(FormatTextTree(report.nodes).c_str(), stdout);
        std::printf("%zu nodes from %s (ISP code %d)\n", report.nodes.size(),
                    report.server.empty() ? "the directory server" : report.server.c_str(),
                    report.ispCode);
    }
    if (options.trace && !options.json)
        std::printf("connect trace: %s\n", report.trace.c_str());
    std::fflush(stdout);

    if (!sink.Done()) {
        std::fprintf(stderr, "dirclient: no result within %ld ms\n", options.timeoutMs);
        return kExitNoResult;
    }
    if (report.result == kDirResultOk)
        return kExitOk;
    std::fprintf(stderr, "dirclient: OnDirResult(%d): %s\n", report.result,
                 ResultMeaning(report.result));
    return report.result < 0 ? kExitResultBase - report.result : kExitResultBase + report.result;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int code = ParseArguments(argc, argv, &options);
    if (code >= 0)
        return code;
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dirclient: %s\n", e.what());
        return kExitHome;
    }
}
