// A Windows program that links the component set itself (the test programs)
// has no DllMain for it: the library attaches before main and detaches at
// exit, as dirinfo.dll does at its load and unload.
#include "platform/module.h"
#include "platform/socket.h"
#include "runtime/registry.h"
#include "transport/tcp_socket_thread.h"

namespace {

struct ProgramEntry {
    ProgramEntry() { Qorva::LibraryAttach(GetModuleHandleW(nullptr)); }
    ~ProgramEntry() {
        Qorva::LibraryDetach();
        QvStopAsyncSelect();
        Qorva::StopParkedTCPWorkers();
    }
};

const ProgramEntry g_programEntry;

}  // namespace
