// Library entry: what the load and unload notifications of the library do.
// The factories register themselves by static initialisation (see
// registration.cpp), possibly before this runs; the registry copes with that.
// The module handle saved here is the library's load address (from dladdr);
// it is only handed to the framework's component factory when the library
// goes idle, never resolved through the platform's module functions. The
// sockets poller thread and the parked TCP workers are ended at unload, and
// the host's threads no longer call into the library when they end.
#include <dlfcn.h>

#include "platform/message.h"
#include "platform/socket.h"
#include "runtime/registry.h"
#include "transport/tcp_socket_thread.h"

namespace {

__attribute__((constructor)) void QvLibraryLoad() {
    Dl_info info{};
    HMODULE module = nullptr;
    if (dladdr(reinterpret_cast<void*>(&QvLibraryLoad), &info) && info.dli_fbase)
        module = static_cast<HMODULE>(info.dli_fbase);
    Qorva::LibraryAttach(module);
}

__attribute__((destructor)) void QvLibraryUnload() {
    Qorva::LibraryDetach();
    // No thread of the library may outlive its code.
    QvStopAsyncSelect();
    Qorva::StopParkedTCPWorkers();
    QvWithdrawThreadEnd();
}

}  // namespace
