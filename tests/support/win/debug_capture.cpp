// The debug output's capture on Windows, where the layer writes to the
// system's OutputDebugString only: the system raises each text as a
// first-chance exception in the process that writes it (DBG_PRINTEXCEPTION_C,
// and first DBG_PRINTEXCEPTION_WIDE_C with the wide text where the system
// has it); a vectored handler copies it to the capture's file, as UTF-8, and
// lets the system go on as without it. Wine has the ANSI form only: text
// beyond the ANSI page arrives as "?".
#define QV_PLATFORM_BACKEND
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/windows_api.h"
#include "tests/support/capture.h"

namespace QorvaTest {

namespace {

constexpr DWORD kPrintAnsi = 0x40010006;  // DBG_PRINTEXCEPTION_C
constexpr DWORD kPrintWide = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C

std::mutex g_lock;
std::vector<std::string> g_files;  // the captures alive, innermost last
PVOID g_handler = nullptr;
// The system raises the ANSI form after a wide one that no one handled:
// the same text, once.
thread_local bool t_wideSeen = false;

std::string Utf8(const wchar_t* text, size_t length) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr,
                                  nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                              nullptr);
    return out;
}

std::string FromAnsi(const char* text, size_t length) {
    int n = ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), n);
    return Utf8(wide.data(), wide.size());
}

std::wstring Wide(const std::string& utf8) {
    int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                              n);
    return out;
}

// Each call is one line, as a debugger or DebugView shows it (and as the
// Linux layer writes it).
void Append(std::string text) {
    if (text.empty())
        return;
    if (text.back() != '\n')
        text.push_back('\n');
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_files.empty())
        return;
    HANDLE file = ::CreateFileW(Wide(g_files.back()).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const size_t length = record->ExceptionInformation[0];
    if (record->ExceptionCode == kPrintWide) {
        // The length counts the terminator.
        const wchar_t* text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
        Append(Utf8(text, length > 0 ? length - 1 : 0));
        t_wideSeen = true;
    } else if (record->ExceptionCode == kPrintAnsi) {
        if (t_wideSeen) {
            t_wideSeen = false;
        } else {
            const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
            Append(FromAnsi(text, length > 0 ? length - 1 : 0));
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

DebugCapture::DebugCapture() : m_dir(std::in_place), m_file(m_dir->File("debug.txt")) {
    Start();
}

DebugCapture::DebugCapture(const std::string& file) : m_file(file) {
    Start();
}

void DebugCapture::Start() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_files.push_back(m_file);
    if (!g_handler)
        g_handler = ::AddVectoredExceptionHandler(1, OnException);
}

DebugCapture::~DebugCapture() {
    std::lock_guard<std::mutex> guard(g_lock);
    for (size_t i = g_files.size(); i-- > 0;) {
        if (g_files[i] == m_file) {
            g_files.erase(g_files.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (g_files.empty() && g_handler) {
        ::RemoveVectoredExceptionHandler(g_handler);
        g_handler = nullptr;
    }
}

}  // namespace QorvaTest
