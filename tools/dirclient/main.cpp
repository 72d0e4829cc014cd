// dirclient: the command-line host of libdirinfo.so. It fetches the
// directory once with the settings of a module directory and prints it.
//
//   dirclient --home DIR [--proxy URL] [--proxy-domain D] [--timeout MS]
//             [--json] [--trace] [--verbose]
//
// Exit codes: 0 the tree arrived (OnDirResult(0)); 10 + |R| for a negative
// result R; 3 no result within --timeout; 2 usage; 1 the home cannot be used
// or the standard output cannot be written; 4 a settings file is missing or
// does not decipher.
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

#include <algorithm>
#include <cctype>
#include <cerrno>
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
#include "tools/common/args.h"
#include "tools/dirclient/home_check.h"
#include "tools/dirclient/node_output.h"
#include "tools/dirclient/proxy_url.h"
#include "tools/dirclient/utf_text.h"

namespace {

using namespace DirClient;
namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitHome = 1;
constexpr int kExitNoResult = 3;
constexpr int kExitSettings = 4;
constexpr int kExitResultBase = 10;
constexpr long kDefaultTimeoutMs = 30000;
constexpr int kHostChars = 260;
constexpr char kTool[] = "dirclient";
// The log level of a run without --verbose or --trace: events and errors,
// not the traces, which would bury them (every message is dumped at 800).
constexpr char kQuietLogLevel[] = "500";

// The manual --help prints; its first line is the synopsis.
const char kUsage[] =
    R"manual(usage: dirclient --home DIR [--proxy URL] [--proxy-domain D] [--timeout MS]
                 [--json] [--trace] [--verbose]

NAME
    dirclient - fetch the game service's directory once and print it

SYNOPSIS
    dirclient --home DIR [--proxy URL] [--proxy-domain D] [--timeout MS]
              [--json] [--trace] [--verbose]
    dirclient --help | --version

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

    Before the fetch it checks DIR: DIR must hold a config folder (else a
    usage error, and nothing is written into DIR); both settings files must
    be there and decipher with the key into well-formed XML (else exit 4,
    naming the file and why: the library would quietly use its defaults,
    such as service 0); each problem of the server list is told as
    FILE:LINE: what, as the library's log tells it. When a server list that
    does not load is replaced by its backup, the library keeps it as
    dirserver.xml.broken.

    On Windows (dirclient.exe, a host of dirinfo.dll) the module directory
    is always the program's own folder, so DIR must be the folder that holds
    dirclient.exe, dirinfo.dll and Qorva\log.dll, and --verbose writes the
    log lines to the console.

OPTIONS
    Options take their value as --opt VALUE or --opt=VALUE; -- ends them.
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
    --trace            also print the servers tried (the connect trace), and
                       log at the library's level (traces too)
    --verbose          the library's log lines go to standard error (unless
                       QORVA_LOG_FILE names the log), at the library's level
                       (traces too); no DIR/log is made for them
    --help, -h         this text
    --version          the versions of dirclient and of the library

    Without --verbose or --trace the library logs at level 500 (errors and
    events), unless QORVA_LOG_LEVEL says otherwise; the library's own
    default for hosts (800, every trace) is unchanged.

EXIT STATUS
    0    the tree arrived (OnDirResult(0))
    1    DIR cannot be the module directory, no client could be created, or
         the standard output cannot be written
    2    wrong usage (also a DIR without a config folder)
    3    no result within --timeout
    4    a settings file (commonconfig.cfg, dirsystemconfig.cfg) is missing,
         empty or unreadable, does not decipher with the key, or is not XML;
         also a QORVA_CONFIG_KEY the library refuses
    11   OnDirResult(-1): the server list could not be read
    12   OnDirResult(-2): no server could be reached
    13   OnDirResult(-3): connecting timed out
    15   OnDirResult(-5): the server did not answer in time, too often
    In general 10+|R| for a failure result R.

ENVIRONMENT
    DIRCLIENT_PROXY_PASSWORD  the proxy password for --proxy
    QORVA_CONFIG_KEY   key of the enciphered settings files (text, at most
                       16 bytes; default the library's key)
    QORVA_LOG_FILE     the log file (default DIR/log/qorva.log, or standard
                       error with --verbose); kept with --verbose too
    QORVA_LOG_LEVEL    highest level logged: 300 errors, 500 events, 800
                       traces (default 500 here, 800 with --verbose or
                       --trace; the library's default for hosts is 800)
    QORVA_ACP          code page of names from a server that does not send
                       UTF-8, an iconv name such as GBK (default UTF-8)
    QORVA_DEBUG_OUTPUT where the framework's own error lines and its leak
                       report go: none (default), stderr or a file

FILES
    DIR/config/commonconfig.cfg     enciphered settings: Service\id
    DIR/config/dirsystemconfig.cfg  enciphered settings: IsUTF8, timeout, ...
    DIR/config/dirserver.xml        the server list (section DirServer), with
                                    its copy dirserver.xml.backup; a list that
                                    does not load is kept as
                                    dirserver.xml.broken before the backup
                                    replaces it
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

// An empty string means "not given" here: home is then refused and proxy means a direct
// connection. An option given twice keeps its last value.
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
    return ToolCommon::UsageError(kTool, message);
}

// Returns -1 when the arguments are good, else the exit code.
int ParseArguments(int argc, char** argv, Options* options) {
    ToolCommon::CArgReader args({{"--home", true, nullptr},
                                 {"--proxy", true, nullptr},
                                 {"--proxy-domain", true, nullptr},
                                 {"--timeout", true, nullptr},
                                 {"--json", false, nullptr},
                                 {"--trace", false, nullptr},
                                 {"--verbose", false, nullptr},
                                 {"--help", false, "-h"},
                                 {"--version", false, nullptr}});
    if (!args.Parse(argc, argv))
        return Usage(args.Error());
    if (args.Has("--help")) {
        ToolCommon::WriteStandardOutput(kUsage);
        return ToolCommon::FinishStandardOutput(kTool) ? kExitOk : kExitHome;
    }
    if (args.Has("--version")) {
        const std::string note = "(export version " + std::to_string(GetExportVersion()) + ")";
        ToolCommon::PrintVersion(kTool, ToolCommon::LibraryVersion(), note.c_str());
        return ToolCommon::FinishStandardOutput(kTool) ? kExitOk : kExitHome;
    }
    if (!args.Operands().empty())
        return Usage("unexpected argument '" + args.Operands()[0] + "'");
    options->json = args.Has("--json");
    options->trace = args.Has("--trace");
    options->verbose = args.Has("--verbose");
    options->home = args.Value("--home");
    options->proxy = args.Value("--proxy");
    options->proxyDomain = args.Value("--proxy-domain");
    if (args.Has("--timeout")) {
        const std::string value = args.Value("--timeout");
        char* end = nullptr;
        errno = 0;
        long ms = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || *end || errno ||
            ms <= 0 || ms > 24L * 3600 * 1000)
            return Usage("--timeout needs a positive number of milliseconds, not '" + value + "'");
        options->timeoutMs = ms;
    }
    if (!args.Has("--home"))
        return Usage("--home DIR is required");
    if (options->home.empty())
        return Usage("--home needs a value");
    return -1;
}

// The library's log level for a quiet run, unless the setting names one.
void SetQuietLogLevel() {
    if (getenv("QORVA_LOG_LEVEL"))
        return;
#if defined(_WIN32)
    _putenv_s("QORVA_LOG_LEVEL", kQuietLogLevel);
#else
    setenv("QORVA_LOG_LEVEL", kQuietLogLevel, 1);
#endif
}

// The settings files and the server list of DIR/config, checked before the
// fetch. -1 when the fetch may go on, else the exit code.
int CheckHome(const fs::path& home, size_t* listProblems) {
    // Shown with the system's separators.
    const fs::path config = (home / "config").make_preferred();
    unsigned char key[16] = {};
    std::string why;
    if (!SettingsKey(key, &why)) {
        std::fprintf(stderr, "dirclient: %s\n", why.c_str());
        return kExitSettings;
    }
    bool bad = false;
    for (const char* name : kSettingsFiles) {
        const std::string path = (config / name).string();
        if (!CheckSettingsFile(path, key, &why)) {
            std::fprintf(stderr, "dirclient: %s: %s\n", path.c_str(), why.c_str());
            bad = true;
        }
    }
    std::fill(std::begin(key), std::end(key), 0);
    if (bad)
        return kExitSettings;
    const fs::path list = config / "dirserver.xml";
    bool syntaxError = false;
    const std::vector<std::string> problems =
        CheckServerList(list.string(), "DirServer", &syntaxError);
    for (const std::string& line : problems) std::fprintf(stderr, "dirclient: %s\n", line.c_str());
    *listProblems = problems.size();
    std::error_code code;
    // A list that cannot be looked at is no missing list: told above, with why.
    const bool missing = !fs::exists(list, code) && !code;
    if (missing && !fs::exists(config / "dirserver.xml.backup", code)) {
        std::fprintf(stderr, "dirclient: %s: missing, and there is no %s.backup either\n",
                     list.string().c_str(), list.string().c_str());
        ++*listProblems;
    }
    if (syntaxError && fs::exists(config / "dirserver.xml.backup", code)) {
        std::fprintf(stderr,
                     "dirclient: the library keeps %s as %s.broken and reads %s.backup in its "
                     "place\n",
                     list.string().c_str(), list.string().c_str(), list.string().c_str());
    }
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
    // With no handles to wait for, WAIT_OBJECT_0 itself means that input arrived. A timeout or a
    // failed wait returns without dispatching, and Run works out the time left before it calls
    // again.
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs, QS_ALLINPUT) != WAIT_OBJECT_0)
        return;
    // The queue is emptied completely because the wait wakes for new input only: a message already
    // seen but left behind could sit there until the next one or the timeout.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// The library's log lines on standard error: its log file is the console's
// output.
void LogToStandardError() {
    // Replaces a value the user set, so --verbose wins over QORVA_LOG_FILE.
    _putenv_s("QORVA_LOG_FILE", "CONOUT$");
}

// The library takes the program's folder as its module directory by itself.
bool UseModuleDirectory(const fs::path&) {
    return true;
}
#else
// Keeps two paths apart: the one the library is given and the temporary directory to be removed,
// if one was made. The object must outlive the library's client, which works through the links in
// that directory.
class ModuleDirectory {
public:
    ~ModuleDirectory() {
        if (!m_private.empty()) {
            std::error_code ignored;
            // remove_all deletes symbolic links without following them, so the home's config
            // folder and the log library stay untouched. The error_code form keeps a failed
            // removal from throwing out of the destructor.
            fs::remove_all(m_private, ignored);
        }
    }

    bool Prepare(const fs::path& home, std::string* error) {
        std::error_code code;
        if (!fs::is_directory(home, code)) {
            *error = home.string() + " is not a directory";
            return false;
        }
        // Made absolute because it becomes a link target below: a relative target is looked up
        // from the folder holding the link, so "home/config" would be sought under
        // /tmp/dirclient_XXXXXX.
        m_path = fs::absolute(home, code);
        if (fs::exists(home / "Qorva" / "log.so", code))
            return true;
        // The link names the running program's file whatever the working directory or PATH. The
        // test below must read code before calling exists, which overwrites it.
        const fs::path self = fs::read_symlink("/proc/self/exe", code);
        const fs::path built = self.parent_path() / "Qorva";
        if (code || !fs::exists(built / "log.so", code))
            return true;  // no log library anywhere: the library then logs nothing
        char pattern[] = "/tmp/dirclient_XXXXXX";
        // mkdtemp writes the final name over the X's, hence the writable array. When no directory
        // can be made, the home itself stays the module directory and Prepare still succeeds.
        if (!mkdtemp(pattern))
            return true;
        // Recorded before the links are made, so the destructor also clears up when one of them
        // fails.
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
            // The log path is built while m_path still names the home. A QORVA_LOG_FILE already in
            // the environment is left alone.
            fs::create_directories(m_path / "log", code);
            setenv("QORVA_LOG_FILE", (m_path / "log" / "qorva.log").c_str(), 1);
        }
        // Switched last: the link target and the log path above both need the home.
        m_path = m_private;
        return true;
    }

    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
    // Empty unless Prepare made a temporary directory; the destructor removes whatever it names.
    fs::path m_private;
};

void PumpMessages(unsigned timeoutMs) {
    QorvaPumpMessages(timeoutMs);
}

// Overwrites the log path, so it has to run after Prepare, which may just have set the one in the
// home.
void LogToStandardError() {
    setenv("QORVA_LOG_FILE", "/dev/stderr", 1);
}

// The library is called only when the path converts from UTF-8; either failure gives false, which
// Run turns into exit code 1.
bool UseModuleDirectory(const fs::path& path) {
    std::u16string moduleDir;
    return Utf8ToUtf16(path.string(), &moduleDir) && QorvaSetModuleDirectory(moduleDir.c_str());
}
#endif

// Collects what the library reports while Run initialises or pumps. It holds the address of Run's
// client pointer and queries the client from inside the result callback, so that pointer must be
// valid whenever a result can arrive. Run declares the sink outside the fetch and releases the
// client first, so the sink is there for a late callback.
class ResultSink : public IDirInfoEvent {
public:
    explicit ResultSink(IDirInfo** dirInfo) : m_dirInfo(dirInfo) {}

    void OnDirResult(int result) override {
        if (m_done)
            return;  // the first outcome decides
        // Set before the queries below, so a second result arriving during them is turned away as
        // well.
        m_done = true;
        m_report.result = result;
        IDirInfo* dirInfo = *m_dirInfo;
        // The connection is still up during the call: read where it went.
        char16_t host[kHostChars] = {};
        int port = 0;
        // Host and port must come from the same source. The current server is asked only when the
        // connected host is empty, and its port then replaces the one read here. With neither
        // host, server stays empty and the text output says "the directory server".
        dirInfo->GetConnectedHost(host, kHostChars);
        dirInfo->GetConnectedPort(&port);
        if (!host[0] && dirInfo->GetCurServerHost(host, kHostChars))
            port = dirInfo->GetCurServerPort();
        if (host[0])
            m_report.server = Utf16ToUtf8(host, kHostChars) + ":" + std::to_string(port);
        // The trace comes without a length, so the limit passed is half the range of size_t, in
        // effect none.
        if (const char16_t* trace = dirInfo->GetServerTrace())
            m_report.trace = Utf16ToUtf8(trace, static_cast<size_t>(-1) >> 1);
    }
    // Taken whether or not a result has arrived; a later code replaces an earlier one.
    void OnIspCode(int ispCode) override { m_report.ispCode = ispCode; }

    bool Done() const { return m_done; }
    FetchReport& Report() { return m_report; }

private:
    IDirInfo** m_dirInfo;
    bool m_done = false;
    FetchReport m_report;
};

// The default covers unnamed negative results and positive ones alike, so a new result code still
// gets a message.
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

    size_t listProblems = 0;
    {
        // Told before anything is written into DIR.
        std::error_code code;
        const fs::path home(options.home);
        if (!fs::is_directory(home, code)) {
            std::fprintf(stderr, "dirclient: %s is not a directory\n", options.home.c_str());
            return kExitHome;
        }
        if (!fs::is_directory(home / "config", code)) {
            return Usage("--home " + options.home +
                         ": no config folder there (DIR/config holds the settings and the "
                         "server list)");
        }
        if (int exitCode = CheckHome(home, &listProblems); exitCode >= 0)
            return exitCode;
    }
    if (!options.verbose && !options.trace)
        SetQuietLogLevel();

    // The log component reads its settings when it is made, at the first
    // line. Set before the module directory, which makes DIR/log only for a
    // log that goes there; a log file the user named is kept.
    if (options.verbose) {
        if (const char* named = getenv("QORVA_LOG_FILE"))
            std::fprintf(stderr, "dirclient: --verbose: the log goes to %s (QORVA_LOG_FILE)\n",
                         named);
        else
            LogToStandardError();
    }
    ModuleDirectory module;
    std::string error;
    if (!module.Prepare(options.home, &error)) {
        std::fprintf(stderr, "dirclient: %s\n", error.c_str());
        return kExitHome;
    }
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
        std::fprintf(stderr, listProblems > 0
                                 ? "dirclient: Initialize failed: the server list was not read "
                                   "(the lines above say why)\n"
                                 : "dirclient: Initialize failed (see the library's log)\n");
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
        ToolCommon::WriteStandardOutput(document);
    } else if (sink.Done() && report.result == kDirResultOk) {
        ToolCommon::WriteStandardOutput(FormatTextTree(report.nodes));
        ToolCommon::WriteStandardOutput(
            std::to_string(report.nodes.size()) + " nodes from " +
            (report.server.empty() ? "the directory server" : report.server) + " (ISP code " +
            std::to_string(report.ispCode) + ")\n");
    }
    if (options.trace && !options.json)
        ToolCommon::WriteStandardOutput("connect trace: " + report.trace + "\n");
    if (!ToolCommon::FinishStandardOutput(kTool))
        return kExitHome;

    if (!sink.Done()) {
        std::fprintf(stderr, "dirclient: no result within %ld ms\n", options.timeoutMs);
        return kExitNoResult;
    }
    if (report.result == kDirResultOk)
        return kExitOk;
    std::fprintf(stderr, "dirclient: OnDirResult(%d): %s%s\n", report.result,
                 ResultMeaning(report.result),
                 listProblems > 0 ? " (the server list has the problems told above)" : "");
    return report.result < 0 ? kExitResultBase - report.result : kExitResultBase + report.result;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int code = ParseArguments(argc, argv, &options);
    // Covers --help (0) as well as usage errors (2).
    if (code >= 0)
        return code;
    // Catching here makes sure the stack is unwound, so the ModuleDirectory in Run still removes
    // its temporary directory when something throws.
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dirclient: %s\n", e.what());
        return kExitHome;
    }
}
