/*
 * Keeps two tables behind one lock: a fixed array of (ID, factory) pairs filled by registration,
 * and a map of live components keyed by address. CreateComponent looks a factory up under the
 * lock, runs it unlocked, then locks again to record the result; RemoveComponent erases that
 * record, and what remains is what ReportLeaks prints. The lock is built by whichever call needs
 * it first, so registration works before LibraryAttach has run. LibraryDetach prints the leaks
 * before it deletes the lock.
 */
#include "runtime/registry.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/debug.h"
#include "platform/format.h"
#include "platform/sync.h"
#include "runtime/component.h"
#include "runtime/i_qorva_component_factory.h"

namespace Qorva {
namespace {

struct FactoryEntry {
    int componentID;
    ComponentFactoryFn factory;
};

struct LiveEntry {
    int componentID;
    unsigned creatorID;
    IComponent* component;
};

// Constant-initialised, so static registration may run before anything else.
FactoryEntry g_factoryTable[kFactoryTableSize];
// Number of filled slots. It is raised after both members of a slot are written, and read and
// changed under the registry lock.
int g_factoryCount = 0;

CRITICAL_SECTION g_registryLock;
// Set with release order after the section is initialised, so a thread that reads true with
// acquire order can enter the section at once.
std::atomic<bool> g_lockCreated{false};
std::mutex g_lockCreation;  // makes the creation on first use thread-safe

std::atomic<bool> g_running{false};
std::atomic<HMODULE> g_module{nullptr};

// Made with the first live component and never destroyed: the unload report
// runs after the static destructors of a host's main program may already have
// run. Until then there is none, so a reader (the report at exit among them)
// allocates nothing. Guarded by the registry lock.
std::map<IComponent*, LiveEntry>* g_liveComponents = nullptr;

// The caller holds the registry lock. Both the allocation here and a later insertion can throw, so
// the caller needs a handler.
std::map<IComponent*, LiveEntry>& LiveComponentTable() {
    if (!g_liveComponents)
        g_liveComponents = new std::map<IComponent*, LiveEntry>();
    return *g_liveComponents;
}

// The caller holds the registry lock. Counts 0 without making the map.
size_t LiveComponentsLocked() noexcept {
    return g_liveComponents ? g_liveComponents->size() : 0;
}

CRITICAL_SECTION* RegistryLock() {
    if (!g_lockCreated.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> creation(g_lockCreation);
        // Tested again under the mutex: two threads may both have seen false above, and only the
        // first may initialise the section. Relaxed order is enough because the mutex orders the
        // two.
        if (!g_lockCreated.load(std::memory_order_relaxed)) {
            InitializeCriticalSection(&g_registryLock);
            g_lockCreated.store(true, std::memory_order_release);
        }
    }
    return &g_registryLock;
}

const WCHAR kSeparatorLine[] =
    u"Qorva[Error]:=================================================================\n";

}  // namespace

void RegisterComponentFactory(int componentID, ComponentFactoryFn factory) noexcept {
    CCriticalSectionLock guard(RegistryLock());
    // With 512 slots filled the next registration is dropped. Duplicate IDs are not looked for: a
    // second factory takes a slot, but the lookup in CreateComponent stops at the first.
    if (g_factoryCount >= kFactoryTableSize || componentID == 0 || !factory)
        return;
    g_factoryTable[g_factoryCount].componentID = componentID;
    g_factoryTable[g_factoryCount].factory = factory;
    ++g_factoryCount;
}

int RegisteredFactoryCount() noexcept {
    CCriticalSectionLock guard(RegistryLock());
    return g_factoryCount;
}

IComponent* CreateComponent(int componentID, unsigned creatorID) noexcept {
    ComponentFactoryFn factory = nullptr;
    {
        CCriticalSectionLock guard(RegistryLock());
        for (int i = 0; i < g_factoryCount; ++i) {
            if (g_factoryTable[i].componentID == componentID) {
                factory = g_factoryTable[i].factory;
                break;
            }
        }
    }
    if (!factory) {
        ReportError(u"Qorva[Error]: Can't find the factory method of Component\n");
        ReportError(u"Qorva[Error]: ComponentID=%d CreatorID=%u", componentID, creatorID);
        return nullptr;
    }

    // Factories run outside the lock: they may create components themselves.
    IComponent* component = nullptr;
    // This function is noexcept, so an exception escaping the factory would end the process; it is
    // treated as a null result instead.
    try {
        component = factory();
    } catch (...) {
        component = nullptr;
    }
    if (!component) {
        ReportError(u"Qorva[Error]:CreateComponent method return NULL.\n");
        ReportError(u"Qorva[Error]: ComponentID=%d CreatorID=%u", componentID, creatorID);
        return nullptr;
    }

    bool recorded = false;
    {
        CCriticalSectionLock guard(RegistryLock());
        // Making the map or its node can run out of memory; recorded then stays false and the
        // component is given up below.
        try {
            LiveComponentTable()[component] = LiveEntry{componentID, creatorID, component};
            recorded = true;
        } catch (...) {
        }
    }
    if (!recorded) {
        // Without its live entry the component could never be accounted for.
        component->Release(1);
        return nullptr;
    }
    return component;
}

void RemoveComponent(IComponent* component, int notifyWhenEmpty) noexcept {
    CCriticalSectionLock guard(RegistryLock());
    // No map means no component was ever recorded, so this is reported like a failed find.
    if (!g_liveComponents) {
        ReportError(u"Qorva[Error]: To remove a component not exist\n");
        ReportError(u"Qorva[Error]: IComponent* = 0x%p\n", static_cast<void*>(component));
        return;
    }
    auto& table = *g_liveComponents;
    auto it = table.find(component);
    if (it == table.end()) {
        ReportError(u"Qorva[Error]: To remove a component not exist\n");
        ReportError(u"Qorva[Error]: IComponent* = 0x%p\n", static_cast<void*>(component));
    } else {
        table.erase(it);
    }
    // The notification is sent with the lock still held; other threads wait at the registry until
    // OnModuleIdle returns.
    if (table.empty() && notifyWhenEmpty) {
        // Re-enters the registry (CreateComponent, Release) on this thread.
        TQorvaPtr<IQorvaComponentFactory, 0> factory;
        if (factory.CreateInstance(ComponentFactoryID))
            factory->OnModuleIdle(g_module.load(std::memory_order_relaxed));
    }
}

void ReportError(LPCWSTR format, ...) noexcept {
    // A line nobody receives is not formatted: every fetch reports the
    // missing reliable-UDP factory this way.
    if (!QvDebugOutputWanted())
        return;
    WCHAR line[kReportErrorChars] = {};
    va_list args;
    va_start(args, format);
    // The count is one below the buffer size, which leaves room for the terminator and makes
    // longer text be cut.
    _vsnwprintf_s(line, kReportErrorChars, kReportErrorChars - 1, format, args);
    va_end(args);
    OutputDebugStringW(line);
}

// Holds the lock for the whole report so that the map cannot change during the loop.
void ReportLeaks() noexcept {
    CCriticalSectionLock guard(RegistryLock());
    if (LiveComponentsLocked() == 0)
        return;
    const auto& table = *g_liveComponents;
    ReportError(kSeparatorLine);
    ReportError(u"Qorva[Error]:Found leak Qorva components. Count:%d\n",
                static_cast<int>(table.size()));
    // A pointer is printed at its full width (16 hex digits here).
    for (const auto& [pointer, entry] : table) {
        // Both IDs are printed in hexadecimal: component 361 appears as 0x00000169.
        ReportError(u"Qorva[Error]:ComponentID:0x%08x CreatorID:0x%08x Pointer:0x%016llx\n",
                    static_cast<unsigned>(entry.componentID), entry.creatorID,
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    }
    ReportError(kSeparatorLine);
}

LPCWSTR GetDefaultWorkPath() noexcept {
    return u"";
}

void LibraryAttach(HMODULE module) noexcept {
    g_module.store(module, std::memory_order_relaxed);
    // Called only for its effect of creating the lock; the result is not needed.
    RegistryLock();
    g_running.store(true, std::memory_order_release);
}

void LibraryDetach() noexcept {
    // Has to come before the mutex is taken: the report calls RegistryLock, which may lock that
    // same non-recursive mutex. Run after the deletion, it would create the lock anew.
    ReportLeaks();
    std::lock_guard<std::mutex> creation(g_lockCreation);
    if (g_lockCreated.load(std::memory_order_relaxed)) {
        DeleteCriticalSection(&g_registryLock);
        g_lockCreated.store(false, std::memory_order_release);
    }
}

bool IsRunning() noexcept {
    return g_running.load(std::memory_order_acquire);
}

size_t LiveComponentCount() noexcept {
    CCriticalSectionLock guard(RegistryLock());
    return LiveComponentsLocked();
}

// When the result is false, neither output is written, so the caller's values stay as they were.
bool FindLiveComponent(IComponent* component, int* componentID, unsigned* creatorID) noexcept {
    CCriticalSectionLock guard(RegistryLock());
    if (!g_liveComponents)
        return false;
    const auto& table = *g_liveComponents;
    auto it = table.find(component);
    if (it == table.end())
        return false;
    if (componentID)
        *componentID = it->second.componentID;
    if (creatorID)
        *creatorID = it->second.creatorID;
    return true;
}

}  // namespace Qorva
