// Library entry of dirinfo.dll: what the load and unload notifications do,
// as library_entry.cpp does for libdirinfo.so. The factories register
// themselves by static initialisation, which the C runtime runs before
// DllMain; the registry copes with either order.
#include "platform/module.h"
#include "platform/socket.h"
#include "runtime/registry.h"
#include "transport/tcp_socket_thread.h"

namespace {

constexpr DWORD kProcessDetach = 0;  // DLL_PROCESS_DETACH
constexpr DWORD kProcessAttach = 1;  // DLL_PROCESS_ATTACH

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == kProcessAttach) {
        Qorva::LibraryAttach(module);
    } else if (reason == kProcessDetach) {
        // The leak report, also when the process exits without FreeLibrary.
        Qorva::LibraryDetach();
        // After FreeLibrary (reserved null) no thread of the library may
        // outlive its code. At process exit (reserved set) the system has
        // already ended every other thread: nothing is left to stop.
        if (!reserved) {
            QvStopAsyncSelect();
            Qorva::StopParkedTCPWorkers();
        }
    }
    return TRUE;
}
