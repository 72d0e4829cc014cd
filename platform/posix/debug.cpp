#include "platform/debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/last_error.h"
#include "platform/wstring.h"

namespace {

std::mutex g_outputLock;

// Unset, empty and "none" send the output nowhere.
bool IsTarget(const char* setting) {
    return setting && *setting && strcmp(setting, "none") != 0;
}

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // debug output is best effort
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// The file the setting named last, kept open while it names that file (one
// line per fetch is usual, and an open and close per line cost more than the
// write). Under g_outputLock.
struct OpenTarget {
    std::string path;
    int fd = -1;
};
OpenTarget g_file;

void CloseTarget() {
    if (g_file.fd >= 0) {
        close(g_file.fd);
        g_file.fd = -1;
    }
    g_file.path.clear();
}

// Whether the descriptor is still the file the path names: one deleted,
// renamed away or replaced meanwhile is opened anew, as an open per line
// would.
bool StillNamed(int fd, const char* path) {
    struct stat held;
    struct stat named;
    return fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// The descriptor for the file `path`, or -1 when it cannot be opened (tried
// again with the next line). Under g_outputLock.
int TargetFile(const char* path) {
    if (g_file.fd >= 0 && g_file.path == path && StillNamed(g_file.fd, path)) {
        return g_file.fd;
    }
    CloseTarget();
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    try {
        g_file.path = path;
    } catch (...) {
        close(fd);
        return -1;
    }
    g_file.fd = fd;
    return fd;
}

// The file kept open is let go once the setting names another target or
// none. Under g_outputLock.
void ForgetOtherTarget(const char* target) {
    if (g_file.fd >= 0 && (!IsTarget(target) || g_file.path != target)) {
        CloseTarget();
    }
}

// Writes one whole line (a newline is added when the text lacks one) to the
// target the setting names now. The line goes out in one write, under a lock,
// so lines of several threads never interleave.
void WriteLine(std::string line) {
    if (line.empty()) {
        return;
    }
    if (line.back() != '\n') {
        line.push_back('\n');
    }
    DWORD savedError = GetLastError();  // callers log between SetLastError and return
    int savedErrno = errno;
    {
        std::lock_guard<std::mutex> guard(g_outputLock);
        const char* target = getenv("QORVA_DEBUG_OUTPUT");
        ForgetOtherTarget(target);
        if (IsTarget(target)) {
            if (strcmp(target, "stderr") == 0) {
                WriteAll(STDERR_FILENO, line.data(), line.size());
            } else {
                int fd = TargetFile(target);
                if (fd >= 0) {
                    WriteAll(fd, line.data(), line.size());
                }
            }
        }
    }
    errno = savedErrno;
    SetLastError(savedError);
}

}  // namespace

BOOL QvDebugOutputWanted() {
    std::lock_guard<std::mutex> guard(g_outputLock);
    const char* target = getenv("QORVA_DEBUG_OUTPUT");
    ForgetOtherTarget(target);
    return IsTarget(target) ? TRUE : FALSE;
}

void OutputDebugStringW(LPCWSTR text) {
    // Nowhere to go: no conversion either (the common case of a host that
    // sets nothing).
    if (!text || !QvDebugOutputWanted()) {
        return;
    }
    try {
        WriteLine(QvToUtf8Lossy(std::u16string_view(text)));
    } catch (...) {
        // out of memory: the line is dropped, the caller goes on
    }
}

void OutputDebugStringA(LPCSTR text) {
    if (!text) {
        return;
    }
    try {
        WriteLine(std::string(text));
    } catch (...) {
    }
}

BOOL IsDebuggerPresent() {
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return FALSE;
    }
    char buf[4096];
    size_t used = 0;
    while (used < sizeof buf - 1) {
        ssize_t n = read(fd, buf + used, sizeof buf - 1 - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        used += static_cast<size_t>(n);
    }
    close(fd);
    buf[used] = 0;
    const char* p = strstr(buf, "\nTracerPid:");
    if (!p) {
        return FALSE;
    }
    p += strlen("\nTracerPid:");
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    return (*p >= '1' && *p <= '9') ? TRUE : FALSE;
}

void DebugBreak() {
    if (IsDebuggerPresent()) {
        raise(SIGTRAP);
        return;
    }
    OutputDebugStringA("DebugBreak: no debugger attached, going on\n");
}
