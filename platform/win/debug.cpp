#define QV_PLATFORM_BACKEND
#include "platform/debug.h"

#include <string>

// The system's headers last.
#include "platform/win/windows_api.h"

namespace QvPlatform {

namespace {

// One whole line per call, as on Linux: a newline is added when missing.
template <class Char, class Output>
void WriteLine(const Char* text, Output output) {
    DWORD savedError = ::GetLastError();  // callers log between SetLastError and return
    try {
        std::basic_string<Char> line(text);
        if (line.back() != Char('\n'))
            line.push_back(Char('\n'));
        output(line.c_str());
    } catch (...) {
        // out of memory: the line is dropped, the caller goes on
    }
    ::SetLastError(savedError);
}

}  // namespace

BOOL QvDebugOutputWanted() {
    return TRUE;
}

void OutputDebugStringW(LPCWSTR text) {
    if (!text || !*text)
        return;
    WriteLine(text, [](const char16_t* line) { ::OutputDebugStringW(QvWide(line)); });
}

void OutputDebugStringA(LPCSTR text) {
    if (!text || !*text)
        return;
    WriteLine(text, [](const char* line) { ::OutputDebugStringA(line); });
}

BOOL IsDebuggerPresent() {
    return ::IsDebuggerPresent();
}

void DebugBreak() {
    // Without a debugger the breakpoint exception would end the host.
    if (::IsDebuggerPresent()) {
        ::DebugBreak();
        return;
    }
    OutputDebugStringA("DebugBreak: no debugger attached, going on\n");
}

}  // namespace QvPlatform
