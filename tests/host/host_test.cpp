// A host of libdirinfo.so written only against include/: it loads the
// library with dlopen, resolves the exports by name and uses them. On
// Windows it loads dirinfo.dll with LoadLibraryW and resolves the exports by
// their ordinals, the only way they are exported.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <set>
#include <string>

#include "dirinfo_exports.h"
#include "qorva_component.h"
#if !defined(_WIN32)
#include "qorva_host.h"
#endif
#include "tests/support/test_support.h"

namespace {

// The registered IDs whose classes are part of this build; the other rows of
// the component table arrive with later work and must give null meanwhile.
const std::set<int> kBuiltIDs = {
    Qorva::TXMLParserComponentID,       Qorva::XMLParserComponentID,
    Qorva::MemoryAlloctorComponentID,   Qorva::IntervalComponentID,
    Qorva::ThreadComponentID,           Qorva::TimeoutComponentID,
    Qorva::NetSpeedDetectorComponentID, Qorva::ConnectorManagerComponentID,
    Qorva::ConnectorComponentID,        Qorva::CachItemFactoryComponentID,
    Qorva::MemCacheItemComponentID,     Qorva::MemCacheSetComponentID,
    Qorva::NormalCacheItemComponentID,  Qorva::NormalCacheSetComponentID,
    Qorva::PRCacheManagerComponentID,   Qorva::PreCacheSetComponentID,
    Qorva::ProcessRegisterComponentID,  Qorva::PRStorageComponentID,
    Qorva::TXMLConfigComponentID,       Qorva::Base64CryptComponentID,
    Qorva::Md5HashComponentID,          Qorva::SymmetryCryptComponentID,
    Qorva::TCPClientComponentID,        Qorva::HostLookUpComponentID,
    Qorva::HttpProxyComponentID,        Qorva::Sock5ProxyComponentID,
    Qorva::UDPClientComponentID,
};
const std::set<int> kPersistentIDs = {Qorva::MemoryAlloctorComponentID,
                                      Qorva::ProcessRegisterComponentID};

// An export: its ordinal in dirinfo.dll, its name in libdirinfo.so.
struct Export {
    int ordinal;
    const char* name;
};
constexpr Export kGetExportVersion{1, "GetExportVersion"};
constexpr Export kCreateDirInfo{2, "CreateDirInfo"};
constexpr Export kReleaseDirInfo{3, "ReleaseDirInfo"};
constexpr Export kCreateComponent{4, "CreateComponent"};

// A member function called by its slot, as a host built by another compiler
// calls it: the slots in their declared order (the destructor last, so the
// compilers' different destructor entries come after every method), with
// the members' calling convention (thiscall on 32-bit Windows).
#if defined(_WIN32) && !defined(_WIN64)
#define QV_MEMBER_CALL __attribute__((thiscall))
#else
#define QV_MEMBER_CALL
#endif
template <class R, class... Args>
R CallSlot(IDirInfo* object, int slot, Args... args) {
    using Fn = R(QV_MEMBER_CALL*)(IDirInfo*, Args...);
    void** table = *reinterpret_cast<void***>(object);
    return reinterpret_cast<Fn>(table[slot])(object, args...);
}

class HostTest : public ::testing::Test {
protected:
#if defined(_WIN32)
    // The module directory is the test program's own folder there: the
    // library takes no other.
    static void SetUpTestSuite() {
        s_library = LoadLibraryW(QORVA_DIRINFO_DLL);
        ASSERT_NE(s_library, nullptr) << GetLastError();
    }
    static void TearDownTestSuite() {}  // unloading is the process's end
    template <class Fn>
    static Fn Resolve(const Export& entry) {
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(
            GetProcAddress(s_library, MAKEINTRESOURCEA(entry.ordinal))));
    }
    static bool ExportsName(const char* name) {
        return GetProcAddress(s_library, name) != nullptr;
    }

    static HMODULE s_library;
#else
    static void SetUpTestSuite() {
        // A module directory of our own, so nothing (no log library, no
        // configuration) is picked up from beside the test program.
        s_moduleDir = new QorvaTest::TempDir;
        ASSERT_FALSE(s_moduleDir->Path().empty());
        s_library = dlopen(QORVA_DIRINFO_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_library, nullptr) << dlerror();
        auto setDir = Resolve<int (*)(const char16_t*)>("QorvaSetModuleDirectory");
        ASSERT_NE(setDir, nullptr);
        const std::string& path = s_moduleDir->Path();
        std::u16string dir(path.begin(), path.end());  // ASCII path
        ASSERT_EQ(setDir(dir.c_str()), 1);
    }
    static void TearDownTestSuite() {
        // The library stays loaded: unloading is the process's end.
        delete s_moduleDir;
        s_moduleDir = nullptr;
    }
    template <class Fn>
    static Fn Resolve(const Export& entry) {
        return Resolve<Fn>(entry.name);
    }
    template <class Fn>
    static Fn Resolve(const char* name) {
        return reinterpret_cast<Fn>(dlsym(s_library, name));
    }

    static void* s_library;
    static QorvaTest::TempDir* s_moduleDir;
#endif
};

#if defined(_WIN32)
HMODULE HostTest::s_library = nullptr;
#else
void* HostTest::s_library = nullptr;
QorvaTest::TempDir* HostTest::s_moduleDir = nullptr;
#endif

TEST_F(HostTest, ExportVersionIs66) {
    auto getVersion = Resolve<QorvaGetExportVersionFn>(kGetExportVersion);
    ASSERT_NE(getVersion, nullptr);
    EXPECT_EQ(getVersion(), 66);
}

TEST_F(HostTest, EveryRegisteredIdOfTheTable) {
    auto create = Resolve<QorvaCreateComponentFn>(kCreateComponent);
    ASSERT_NE(create, nullptr);
    for (int id : Qorva::RegisteredComponentIDs) {
        Qorva::IComponent* component = create(id, 12345);
        if (!kBuiltIDs.count(id)) {
            EXPECT_EQ(component, nullptr) << "ID " << id << " is not built yet";
            continue;
        }
        ASSERT_NE(component, nullptr) << "ID " << id;
        EXPECT_EQ(component->GetComponentID(), id);
        EXPECT_EQ(component->GetComponentVersion(), 1) << "ID " << id;
        if (kPersistentIDs.count(id)) {
            component->Release(0);  // ignored by a persistent component
            EXPECT_EQ(component->GetComponentID(), id);
            component->Release(1);
        } else {
            component->Release(0);
        }
    }
}

TEST_F(HostTest, UnregisteredIdsGiveNull) {
    auto create = Resolve<QorvaCreateComponentFn>(kCreateComponent);
    ASSERT_NE(create, nullptr);
    for (int id :
         {0, Qorva::ComponentFactoryID, Qorva::LogComponentID, Qorva::RUDPConnectComponentID, -5})
        EXPECT_EQ(create(id, 1), nullptr) << id;
}

TEST_F(HostTest, CreateAndReleaseDirInfo) {
    auto createDirInfo = Resolve<QorvaCreateDirInfoFn>(kCreateDirInfo);
    auto releaseDirInfo = Resolve<QorvaReleaseDirInfoFn>(kReleaseDirInfo);
    ASSERT_NE(createDirInfo, nullptr);
    ASSERT_NE(releaseDirInfo, nullptr);
    releaseDirInfo(nullptr);  // ignored
    IDirInfo* none = nullptr;
    releaseDirInfo(&none);  // ignored
    EXPECT_EQ(none, nullptr);
    IDirInfo* dirInfo = createDirInfo();
    ASSERT_NE(dirInfo, nullptr);
    releaseDirInfo(&dirInfo);
    EXPECT_EQ(dirInfo, nullptr);
}

TEST_F(HostTest, SlotsAreWhereAHostOfAnotherCompilerCallsThem) {
    auto createDirInfo = Resolve<QorvaCreateDirInfoFn>(kCreateDirInfo);
    auto releaseDirInfo = Resolve<QorvaReleaseDirInfoFn>(kReleaseDirInfo);
    ASSERT_NE(createDirInfo, nullptr);
    ASSERT_NE(releaseDirInfo, nullptr);
    IDirInfo* dirInfo = createDirInfo();
    ASSERT_NE(dirInfo, nullptr);
    EXPECT_EQ(CallSlot<int>(dirInfo, 7), dirInfo->GetCurServerPort());
    EXPECT_EQ(CallSlot<int>(dirInfo, 9), 0);  // the reserved slots answer 0
    EXPECT_EQ(CallSlot<int>(dirInfo, 12), 0);
    EXPECT_EQ(CallSlot<int>(dirInfo, 15, 1, 2), 0);
    EXPECT_EQ(CallSlot<int>(dirInfo, 16), 0);
    int port = -1;
    int* const portResult = dirInfo->GetConnectedPort(&port);
    EXPECT_EQ(CallSlot<int*>(dirInfo, 11, &port), portResult);
    uint32_t nodeId = 77;
    auto info = std::make_unique<DirNodeInfo>();
    EXPECT_EQ(CallSlot<int>(dirInfo, 13, &nodeId, info.get()), 0);  // no tree yet
    EXPECT_EQ(nodeId, 77u);
    CallSlot<void>(dirInfo, 3, 5);  // reserved: no effect
    CallSlot<void>(dirInfo, 17, 5);
    // Destroyed inside the library, never by the host's delete.
    releaseDirInfo(&dirInfo);
    EXPECT_EQ(dirInfo, nullptr);
}

#if defined(_WIN32)
TEST_F(HostTest, NothingIsExportedByName) {
    for (const char* name :
         {"GetExportVersion", "CreateDirInfo", "ReleaseDirInfo", "CreateComponent",
          "QorvaPumpMessages", "QorvaMessageFd", "QorvaSetModuleDirectory", "DllMain"})
        EXPECT_FALSE(ExportsName(name)) << name;
    EXPECT_EQ(GetProcAddress(s_library, MAKEINTRESOURCEA(5)), nullptr);
}
#else
TEST_F(HostTest, HostApiIsThere) {
    EXPECT_NE(Resolve<int (*)(unsigned)>("QorvaPumpMessages"), nullptr);
    EXPECT_NE(Resolve<int (*)()>("QorvaMessageFd"), nullptr);
    // Internal names stay hidden.
    EXPECT_EQ(dlsym(s_library, "_ZN5Qorva15CreateComponentEij"), nullptr);
}

#endif

}  // namespace
