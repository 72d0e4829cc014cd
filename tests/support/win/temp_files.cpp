// The temporary directories and the file watch of the test support, on
// Windows: directories under the system's temporary folder, named with "/"
// separators like the Linux ones (the system takes both), and a change
// notification on the folder instead of inotify.
#define QV_PLATFORM_BACKEND
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/types.h"
#include "platform/win/windows_api.h"
#include "tests/support/test_support.h"

namespace QorvaTest {

namespace {

// Converts in two passes: the first call only measures, the second fills a string of that size.
// The length is passed explicitly, so no terminator is counted or added. Empty or failing input
// measures 0, skips the second call and gives an empty string.
std::wstring ToWide(const std::string& text) {
    int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              n);
    return out;
}

std::string ToUtf8(const std::wstring& text) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                  0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                              nullptr, nullptr);
    return out;
}

// Turns "C:\Temp\" into "C:/Temp", so that a name can be joined with one "/". Stripping stops at
// three characters: "C:/" keeps its slash, since "C:" alone would mean the drive's current
// directory.
std::string Slashed(std::string path) {
    for (char& c : path)
        if (c == '\\')
            c = '/';
    while (path.size() > 3 && path.back() == '/') path.pop_back();
    return path;
}

// Removes a directory and everything in it, read-only files included.
void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        // FindFirstFileW has already filled in the first entry, so the body runs before the next
        // one is asked for.
        do {
            std::wstring name = entry.cFileName;
            // Every listing holds the directory itself and its parent; following them would
            // recurse without end and leave the tree.
            if (name == L"." || name == L"..")
                continue;
            // The attributes are reset before the deletion because the system refuses to delete a
            // read-only file. The test below uses those recorded in the listing, so the reset
            // doesn't hide a directory. Children go first: RemoveDirectoryW takes only an empty
            // directory.
            std::wstring path = dir + L"\\" + name;
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::RemoveDirectoryW(dir.c_str());
}

}  // namespace

TempDir::TempDir() : TempDir("") {}

// Makes a new directory under `parent`, or under the system's temporary folder when `parent` is
// empty. On failure m_path stays empty, which the destructor takes as nothing to remove.
TempDir::TempDir(const std::string& parent) : m_owner(static_cast<int>(::GetCurrentProcessId())) {
    std::string base = parent;
    if (base.empty()) {
        wchar_t temp[MAX_PATH + 1];
        DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        // On success the result is the length without the terminator; a larger value is the buffer
        // size needed, and then `temp` holds no path.
        if (n == 0 || n > MAX_PATH)
            return;
        base = ToUtf8(std::wstring(temp, n));
    }
    base = Slashed(base);
    // Shared by all instances in the process and atomic, so two threads never draw the same
    // number.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        // Process id in hex, counter in decimal, low 20 bits of the tick count in hex: process
        // 0x1234, counter 0 and tick 0x5a0f3 give "/qv_test_1234_0_5a0f3".
        snprintf(name, sizeof name, "/qv_test_%lx_%u_%lx", ::GetCurrentProcessId(),
                 counter.fetch_add(1), ::GetTickCount() & 0xFFFFF);
        std::string path = base + name;
        if (::CreateDirectoryW(ToWide(path).c_str(), nullptr)) {
            m_path = path;
            return;
        }
        // Only a name already taken is worth another try, which draws the next counter value; any
        // other error would just repeat.
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            return;
    }
}

// Removes the tree only in the process that made it, as recorded in m_owner.
TempDir::~TempDir() {
    if (m_path.empty() || static_cast<int>(::GetCurrentProcessId()) != m_owner)
        return;
    std::wstring dir = ToWide(m_path);
    for (wchar_t& c : dir)
        if (c == L'/')
            c = L'\\';
    RemoveTree(dir);
}

std::u16string TempDir::Wide(const std::string& name) const {
    std::wstring w = ToWide(name.empty() ? m_path : File(name));
    // wchar_t is 16 bits wide on Windows, so copying unit by unit keeps surrogate pairs whole.
    std::u16string out(w.begin(), w.end());
    for (char16_t& c : out)
        if (c == u'/')
            c = u'\\';
    return out;
}

// The watch is opened before the first read, so a write that lands between a read and the wait
// still signals it. Each wake reads the whole file again, as the signal says only that something
// in the folder changed.
bool WaitForFileText(const std::string& path, const std::string& text, int limitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    // Watch the folder: the file may not exist yet.
    std::string folder = path.substr(0, path.find_last_of("/\\") + 1);
    HANDLE watch = ::FindFirstChangeNotificationW(
        ToWide(folder.empty() ? "." : folder).c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    bool found = false;
    for (;;) {
        if (ReadFileText(path).find(text) != std::string::npos) {
            found = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // Without a watch the file is read just once. After a wait that timed out, the loop has
        // read the file one last time before it gets here.
        if (left <= 0 || watch == INVALID_HANDLE_VALUE)
            break;
        if (::WaitForSingleObject(watch, static_cast<DWORD>(left)) == WAIT_OBJECT_0)
            ::FindNextChangeNotification(watch);
    }
    if (watch != INVALID_HANDLE_VALUE)
        ::FindCloseChangeNotification(watch);
    return found;
}

}  // namespace QorvaTest
