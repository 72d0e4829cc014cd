// The library's exports. No exception crosses this boundary.
#include "dirclient/dir_info.h"
#include "dirinfo_exports.h"
#include "platform/debug.h"
#include "qorva_component.h"
#include "runtime/registry.h"

namespace {

constexpr int kExportVersion = 66;

// The failure line names the library file as this system names it.
#if defined(_WIN32)
constexpr char16_t kCreateFailure[] = u"dirinfo.dll export function fail!";
#else
constexpr char16_t kCreateFailure[] = u"libdirinfo.so export function fail!";
#endif

}  // namespace

extern "C" int GetExportVersion(void) {
    return kExportVersion;
}

extern "C" IDirInfo* CreateDirInfo(void) {
    IDirInfo* dirInfo = nullptr;
    try {
        // Both the allocation and the constructor may throw. The language then frees the memory
        // itself, and the handler turns the failure into a null result for the caller.
        dirInfo = new Qorva::CDirInfo();
    } catch (...) {
        dirInfo = nullptr;
    }
    if (!dirInfo)
        OutputDebugStringW(kCreateFailure);
    return dirInfo;
}

extern "C" void ReleaseDirInfo(IDirInfo** dirInfo) {
    // A second release through the same variable stops here, because the first one set it to null.
    // Another copy of the pointer is not cleared and must not be released again.
    if (!dirInfo || !*dirInfo)
        return;
    IDirInfo* object = *dirInfo;
    try {
        delete object;
    } catch (...) {
    }
    *dirInfo = nullptr;
}

extern "C" Qorva::IComponent* CreateComponent(int componentID, unsigned creatorID) {
    // The Qorva:: prefix is needed: without it the call would find this exported function and
    // recurse.
    return Qorva::CreateComponent(componentID, creatorID);
}
