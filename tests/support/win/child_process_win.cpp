// Child processes on Windows: CreateProcessW with standard output on a named
// pipe read with overlapped reads (so a read waits with a bound), standard
// error appended to a file, and the process handle to wait for the end.
#define QV_PLATFORM_BACKEND
#include <atomic>
#include <chrono>
#include <string>

#include "platform/codepage.h"
#include "platform/win/windows_api.h"
#include "tests/support/child_process.h"

namespace QorvaTest {

// Holds one run's handles and at most one read under way. That read can outlast the call that
// began it, and the system writes into overlapped and chunk until it finishes, so the object lives
// on the heap and must not be moved or freed meanwhile.
struct ChildProcess::Windows {
    ::HANDLE process = nullptr;
    ::HANDLE pipe = INVALID_HANDLE_VALUE;  // the read end
    ::OVERLAPPED overlapped{};             // its event made once
    bool reading = false;                  // a read is under way into chunk
    bool ended = false;                    // the child closed its output
    char chunk[4096];

    // Takes what the pipe gives within limitMs into *pending; false at the
    // end of the output or when nothing came.
    bool ReadSome(std::string* pending, DWORD limitMs);
};

namespace {

using Clock = std::chrono::steady_clock;

// A deadline already past gives 0. Cast directly, -5 would become 4294967291 and wait for weeks.
DWORD MillisecondsLeft(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

std::wstring Wide(const std::string& text) {
    if (text.empty())
        return std::wstring();
    // The length is passed explicitly, so the count has no closing null in it and the string gets
    // its exact size.
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
    return wide;
}

// One argument as the C runtime's parser reads it back.
void AppendQuoted(std::wstring* line, const std::wstring& arg) {
    if (!line->empty())
        *line += L' ';
    // An empty argument is quoted too; written bare it would vanish and shift the ones after it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        *line += arg;
        return;
    }
    *line += L'"';
    // Backslashes are counted rather than written at once, because their meaning depends on what
    // follows: they are literal unless the run ends at a quote.
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A run of n before a quote becomes 2n+1: the pairs read back as n backslashes and the odd
        // one makes the quote literal. One backslash and a quote are thus written as three
        // backslashes and a quote.
        if (c == L'"')
            line->append(backslashes * 2 + 1, L'\\');
        else
            line->append(backslashes, L'\\');
        backslashes = 0;
        *line += c;
    }
    // Here the closing quote follows, so the run is doubled: a folder name ending in one backslash
    // ends in two, and the quote still closes the argument.
    line->append(backslashes * 2, L'\\');
    *line += L'"';
}

// The test's own environment with the entries added ("NAME=value" replaces
// a variable of that name).
std::wstring EnvironmentBlock(const std::vector<std::string>& added) {
    std::vector<std::wstring> entries;
    if (wchar_t* own = ::GetEnvironmentStringsW()) {
        // The block is a row of null-terminated strings, and an empty one marks its end.
        for (const wchar_t* e = own; *e; e += wcslen(e) + 1) entries.emplace_back(e);
        ::FreeEnvironmentStringsW(own);
    }
    for (const std::string& entry : added) {
        const std::wstring wide = Wide(entry);
        // The "=" belongs to the compared name, so an added PATH=x replaces PATH but leaves
        // PATHEXT alone. The comparison ignores case, as Windows does for variable names.
        const std::wstring name = wide.substr(0, wide.find(L'=') + 1);
        for (auto it = entries.begin(); it != entries.end();) {
            if (_wcsnicmp(it->c_str(), name.c_str(), name.size()) == 0)
                it = entries.erase(it);
            else
                ++it;
        }
        entries.push_back(wide);
    }
    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block += L'\0';
    }
    // A second null after the last entry ends the block.
    block += L'\0';
    return block;
}

// Numbers the pipes within this process; the process id in the name keeps test programs running
// side by side apart.
std::atomic<unsigned> g_pipeCount{0};

}  // namespace

ChildProcess::~ChildProcess() {
    if (m_pid > 0)
        Stop(15, 5000);
    if (m_windows) {
        // The read has to be over before the memory goes, since the system may still write into
        // chunk and overlapped; hence the wait after cancelling.
        if (m_windows->reading) {
            ::CancelIo(m_windows->pipe);
            DWORD ignored = 0;
            ::GetOverlappedResult(m_windows->pipe, &m_windows->overlapped, &ignored, TRUE);
        }
        if (m_windows->pipe != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_windows->pipe);
        if (m_windows->overlapped.hEvent)
            ::CloseHandle(m_windows->overlapped.hEvent);
        delete m_windows;
    }
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& stderrPath,
                         const std::vector<std::string>& environment) {
    // Refused while a child is running or a read is still under way, as that read uses the pipe
    // and buffer that a new run would replace.
    if (argv.empty() || m_pid > 0 || (m_windows && m_windows->reading))
        return false;
    if (!m_windows) {
        m_windows = new Windows;
        // A manual-reset event: it stays set after a wait, and ReadSome clears it before each new
        // read.
        m_windows->overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    Windows& w = *m_windows;
    // A process started again drops the output pipe of its last run.
    if (w.pipe != INVALID_HANDLE_VALUE)
        ::CloseHandle(w.pipe);
    w.pipe = INVALID_HANDLE_VALUE;
    w.ended = false;
    m_pending.clear();

    const std::wstring pipeName = L"\\\\.\\pipe\\qorva-test-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(g_pipeCount.fetch_add(1));
    // The read end is made without inheritable attributes and stays with the parent. Opening the
    // pipe by name just below connects the write end, so no separate connect call is needed.
    w.pipe = ::CreateNamedPipeW(
        pipeName.c_str(),
        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
    if (w.pipe == INVALID_HANDLE_VALUE)
        return false;
    ::SECURITY_ATTRIBUTES inherited{sizeof(::SECURITY_ATTRIBUTES), nullptr, TRUE};
    ::HANDLE out =
        ::CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
    const std::wstring errPath = stderrPath.empty() ? L"NUL" : Wide(stderrPath);
    ::HANDLE err = ::CreateFileW(errPath.c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ::HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherited, OPEN_EXISTING, 0, nullptr);
    bool started = false;
    if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE) {
        std::wstring line;
        for (const std::string& arg : argv) AppendQuoted(&line, Wide(arg));
        std::wstring env = EnvironmentBlock(environment);
        ::STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        ::PROCESS_INFORMATION info{};
        const std::wstring program = Wide(argv[0]);
        // The program is named separately, so a path with spaces is not split. The command line is
        // passed as writable memory, which CreateProcessW requires, and handle inheritance is on
        // because the three standard handles depend on it.
        started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                                   nullptr, &startup, &info) != FALSE;
        if (started) {
            ::CloseHandle(info.hThread);
            w.process = info.hProcess;
            m_pid = static_cast<long>(info.dwProcessId);
        }
    }
    // The parent's copies are closed whether or not the start worked. Were out left open here, the
    // pipe would still have a writer after the child ended, and ReadAll would wait out its limit
    // instead of seeing the end.
    for (::HANDLE h : {out, err, in}) {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
    if (!started) {
        ::CloseHandle(w.pipe);
        w.pipe = INVALID_HANDLE_VALUE;
    }
    return started;
}

// Serves lines from m_pending and reads more only when it holds no newline. If "a\r\nb" has
// arrived, the call returns "a" and keeps "b" for the next one.
bool ChildProcess::ReadLine(std::string* line, int limitMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        size_t newline = m_pending.find('\n');
        if (newline != std::string::npos) {
            *line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            if (!line->empty() && line->back() == '\r')
                line->pop_back();
            return true;
        }
        // An unfinished last line is not returned, but it stays in m_pending, where ReadAll can
        // fetch it.
        if (!m_windows || !m_windows->ReadSome(&m_pending, MillisecondsLeft(end)))
            return false;
    }
}

// Gathers output until it ends or the time is up; the result does not tell which. Text left over
// from ReadLine comes first.
std::string ChildProcess::ReadAll(int limitMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (m_windows && m_windows->ReadSome(&m_pending, MillisecondsLeft(end))) {
    }
    std::string all;
    all.swap(m_pending);
    return all;
}

bool ChildProcess::Windows::ReadSome(std::string* pending, DWORD limitMs) {
    Windows* w = this;
    if (w->pipe == INVALID_HANDLE_VALUE || w->ended)
        return false;
    if (!w->reading) {
        ::ResetEvent(w->overlapped.hEvent);
        DWORD got = 0;
        // Data already in the pipe can complete the read at once, and then no wait is needed.
        if (::ReadFile(w->pipe, w->chunk, sizeof w->chunk, &got, &w->overlapped)) {
            pending->append(w->chunk, got);
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            w->ended = true;  // ERROR_BROKEN_PIPE: the child closed its output
            return false;
        }
        w->reading = true;
    }
    // A timeout leaves reading set, so the next call skips ReadFile and waits for this same read;
    // starting another would put two reads on one buffer.
    if (::WaitForSingleObject(w->overlapped.hEvent, limitMs) != WAIT_OBJECT_0)
        return false;  // still under way: a later call picks it up
    w->reading = false;
    DWORD got = 0;
    if (!::GetOverlappedResult(w->pipe, &w->overlapped, &got, FALSE)) {
        w->ended = true;
        return false;
    }
    pending->append(w->chunk, got);
    return true;
}

// Gives the exit code, or -1 when there is no child or the limit passed and it was ended by force.
// Output is not read here: a child that fills the pipe can block until the limit, so large output
// should be read first.
int ChildProcess::Wait(int limitMs) {
    if (m_pid <= 0 || !m_windows || !m_windows->process)
        return -1;
    ::HANDLE process = m_windows->process;
    int result = -1;
    if (::WaitForSingleObject(process, static_cast<DWORD>(limitMs)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (::GetExitCodeProcess(process, &code))
            result = static_cast<int>(code);
    } else {
        ::TerminateProcess(process, 128 + 9);
        ::WaitForSingleObject(process, INFINITE);
    }
    ::CloseHandle(process);
    // The handle is closed, so both fields are cleared: a second Wait or Stop returns -1, and
    // Start accepts a new run.
    m_windows->process = nullptr;
    m_pid = -1;
    return result;
}

// For 15 and 2 the child is first asked to end, through an event named after its process id, such
// as Local\dirserver-stop-4242. This works for a child that has created that event.
int ChildProcess::Stop(int signal, int limitMs) {
    if (m_pid <= 0 || !m_windows || !m_windows->process)
        return -1;
    bool asked = false;
    if (signal == 15 || signal == 2) {
        const std::wstring name = L"Local\\dirserver-stop-" + std::to_wstring(m_pid);
        if (::HANDLE stop = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
            asked = ::SetEvent(stop) != FALSE;
            ::CloseHandle(stop);
        }
    }
    // Otherwise it is ended at once with the code a shell would show for the signal, 143 for 15,
    // which Wait then returns. A child that was asked but does not end within limitMs is ended by
    // Wait.
    if (!asked)
        ::TerminateProcess(m_windows->process, static_cast<UINT>(128 + signal));
    return Wait(limitMs);
}

}  // namespace QorvaTest
