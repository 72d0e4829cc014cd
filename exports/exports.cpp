// The library's exports. No exception crosses this boundary.
#include "dirinfo_exports.h"
#include "platform/debug.h"
#include "qorva_component.h"
#include "runtime/registry.h"

#if defined(QORVA_HAVE_DIRCLIENT_LAYER) && __has_include("dirclient/dir_info.h")
#include "dirclient/dir_info.h"
#define QORVA_WITH_DIR_INFO 1
#endif

namespace {

constexpr int kExportVersion = 66;

IDirInfo* NewDirInfo() {
#ifdef QORVA_WITH_DIR_INFO
    return new Qorva::CDirInfo();
#else
    return nullptr;  // built without the directory client layer
#endif
}

}  // namespace

extern "C" int GetExportVersion(void) {
    return kExportVersion;
}

extern "C" IDirInfo* CreateDirInfo(void) {
    IDirInfo* dirInfo = nullptr;
    try {
        dirInfo = NewDirInfo();
    } catch (...) {
        dirInfo = nullptr;
    }
    if (!dirInfo)
        OutputDebugStringW(u"DirInfo_2_5.dll export function fail!");
    return dirInfo;
}

extern "C" void ReleaseDirInfo(IDirInfo** dirInfo) {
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
    return Qorva::CreateComponent(componentID, creatorID);
}
