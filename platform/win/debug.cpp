#define QV_PLATFORM_BACKEND
#include "platform/debug.h"

#include "platform/win/windows_api.h"

namespace QvPlatform {

void OutputDebugStringW(LPCWSTR text) {
    if (!text || !*text)
        return;
    DWORD savedError = ::GetLastError();  // callers log between SetLastError and return
    ::OutputDebugStringW(QvWide(text));
    ::SetLastError(savedError);
}

void OutputDebugStringA(LPCSTR text) {
    if (!text || !*text)
        return;
    DWORD savedError = ::GetLastError();
    ::OutputDebugStringA(text);
    ::SetLastError(savedError);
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
