// The log library's exports, CreateComponent and QorvaLogMaxLevel, and its
// exit hook.
#include <atomic>

#include "logger/log_component.h"
#include "logger/log_settings.h"
#include "qorva_component.h"

namespace {

std::atomic<Qorva::CLogComponent*> g_instance{nullptr};

Qorva::CLogComponent* Instance() {
    // Made on first request and never destroyed: the library hands out the
    // same component for the life of the process.
    static Qorva::CLogComponent* instance = new Qorva::CLogComponent(
        Qorva::LogSettingsFromEnvironment(Qorva::ModuleDirectoryOfLogLibrary()));
    g_instance.store(instance, std::memory_order_release);
    return instance;
}

// Writes the queued lines when the process exits.
struct ExitFlush {
    ~ExitFlush() {
        if (Qorva::CLogComponent* instance = g_instance.load(std::memory_order_acquire)) {
            instance->Shutdown();
        }
    }
} g_exitFlush;

}  // namespace

extern "C" __attribute__((visibility("default"))) Qorva::IComponent* CreateComponent(
    int componentID, unsigned /*creatorID*/) {
    if (componentID != Qorva::LogComponentID)
        return nullptr;
    try {
        return Instance();
    } catch (...) {
        return nullptr;
    }
}

// The highest level the component writes, so that callers can skip building
// lines it would drop (see qorva_log.h).
extern "C" __attribute__((visibility("default"))) int QorvaLogMaxLevel() {
    try {
        return Instance()->MaxLevel();
    } catch (...) {
        return Qorva::kDefaultLogLevel;
    }
}
