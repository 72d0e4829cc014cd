// The Windows form of test_support.cpp (the same header, the system's API).
#if defined(_WIN32)
#define QV_PLATFORM_BACKEND
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/message.h"
#include "platform/win/windows_api.h"
#include "platform/wstring.h"
#include "tests/support/test_support.h"
// After the system's headers, which it needs.
#include <tlhelp32.h>

namespace QorvaTest {

namespace {

// Paths travel through the tests as UTF-8, but a filesystem path built from a narrow string would
// be read in the system's code page, so it is built from UTF-16 instead.
std::filesystem::path NativePath(const std::string& path) {
    std::u16string wide = QvPlatform::QvFromUtf8Lossy(path);
    return std::filesystem::path(std::wstring(QvPlatform::QvWide(wide.c_str()), wide.size()));
}

std::string Utf8(const std::wstring& wide) {
    return QvPlatform::QvToUtf8Lossy(
        std::u16string_view(QvPlatform::QvUtf16(wide.c_str()), wide.size()));
}

// "/"-separated, as Path()/File()/Name() build on.
std::string ForwardSlashes(std::string path) {
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The loop above stops at one character, so a lone "/" stays a path instead of becoming empty.
    return path;
}

std::string SystemTempDirectory() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    // GetTempPathW gives 0 on failure and the size it needs when the buffer is too small; in both
    // cases the buffer holds no usable path and the current directory is used.
    return n == 0 || n > MAX_PATH ? std::string(".")
                                  : ForwardSlashes(Utf8(std::wstring(buffer, n)));
}

}  // namespace

TempDir::TempDir() : TempDir(SystemTempDirectory()) {}

// Tries up to 100 random names under parent. When none can be made m_path stays empty, which the
// destructor takes as nothing to remove.
TempDir::TempDir(const std::string& parent) : m_owner(static_cast<int>(::GetCurrentProcessId())) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Time, process and object address are mixed so that test programs started in the same tick,
    // or two objects in one process, begin with different names.
    unsigned long long seed = ::GetTickCount64() ^
                              (static_cast<unsigned long long>(m_owner) << 20) ^
                              reinterpret_cast<uintptr_t>(this);
    std::string base = ForwardSlashes(parent);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "qv_test_";
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // The low bits of such a generator repeat after a short cycle, so the letter is taken
            // from the higher ones. The size less one leaves out the string's closing null, giving
            // 36 choices.
            name.push_back(kLetters[(seed >> 33) % (sizeof kLetters - 1)]);
        }
        std::string candidate = base + "/" + name;
        // Creating is also the test for a free name: the call fails on an existing folder, so two
        // processes cannot both get the same one.
        if (::CreateDirectoryW(NativePath(candidate).c_str(), nullptr)) {
            m_path = candidate;
            return;
        }
        // Only a taken name is worth another try; a missing parent or denied access would fail the
        // same way each time.
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            return;
    }
}

TempDir::~TempDir() {
    if (m_path.empty() || static_cast<int>(::GetCurrentProcessId()) != m_owner)
        return;
    // The error_code overloads report failures without throwing, which a destructor must not do.
    std::error_code ignored;
    const std::filesystem::path root = NativePath(m_path);
    // Read-only files and folders would stop the removal.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(root, ignored);
}

// An empty name gives the directory itself, without a separator at the end.
std::u16string TempDir::Wide(const std::string& name) const {
    std::u16string w = QvPlatform::QvFromUtf8Lossy(name.empty() ? m_path : File(name));
    for (char16_t& c : w)
        if (c == u'/')
            c = u'\\';
    return w;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(NativePath(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream out(NativePath(path), std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

bool WaitForFileText(const std::string& path, const std::string& text, int limitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    // Watch the folder: the file may not exist yet.
    const size_t slash = ForwardSlashes(path).find_last_of('/');
    // The slash is kept so that a file in a drive's root gives "C:/" and not "C:", which would
    // mean the current folder of that drive.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    // The watch is set up before the first read of the file: a write that falls between reading
    // and waiting still signals it.
    HANDLE watch = ::FindFirstChangeNotificationW(
        NativePath(folder).c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    bool found = false;
    for (;;) {
        // The whole file is read again on each round, since a notification tells that something in
        // the folder changed, not what.
        if (ReadFileText(path).find(text) != std::string::npos) {
            found = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // Without a watch there is nothing to wait on, so the file gets a single look.
        if (left <= 0 || watch == INVALID_HANDLE_VALUE)
            break;
        if (::WaitForSingleObject(watch, static_cast<DWORD>(left)) == WAIT_OBJECT_0)
            ::FindNextChangeNotification(watch);
    }
    if (watch != INVALID_HANDLE_VALUE)
        ::FindCloseChangeNotification(watch);
    return found;
}

// The system's message loop through the layer (whose DispatchMessageW runs a
// timer's recorded procedure, never a WM_TIMER's lParam): what is ready is
// dispatched, then the thread waits for its queue with the time left.
bool PumpUntil(const std::function<bool()>& done, int limitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        QvPlatform::MSG msg;
        bool dispatched = false;
        // done() is asked before each message, so messages behind the one that made it true stay
        // queued for the caller.
        while (!done() && QvPlatform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                continue;  // taken off and dropped, as the Linux pump does
            QvPlatform::DispatchMessageW(&msg);
            dispatched = true;
            // Messages that keep arriving must not hold the loop past its limit.
            if (Clock::now() >= end)
                break;
        }
        if (done())
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // The condition gets a last look, as it may have become true since the check above.
        if (left.count() <= 0)
            return done();
        if (!dispatched) {
            ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                          MWMO_INPUTAVAILABLE);
        }
    }
    return true;
}

// The condition never holds, so the time limit alone ends the pump.
void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

// The thread snapshot covers the whole system whatever process id is passed, so the entries are
// filtered by owner. The result is -1 when no snapshot can be taken.
int ThreadCount() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    const DWORD self = ::GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self)
            ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

// Handles stand for descriptors there.
int DescriptorCount() {
    DWORD count = 0;
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &count))
        return -1;
    return static_cast<int>(count);
}

}  // namespace QorvaTest
#endif
