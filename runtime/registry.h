// The library-wide component registry.
//
// FactoryTable: up to 512 (component ID, factory) pairs in registration
// order, filled by static initialisation. LiveComponentTable: every component
// made through CreateComponent and not yet released, by address. One
// re-entrant lock guards both; it is created on first use, because the
// factories register before the library's load notification runs.
// Framework errors go to the debug output as lines beginning "Qorva[Error]".
#pragma once
#include <cstddef>

#include "platform/types.h"
#include "qorva_component.h"

namespace Qorva {

// A factory makes one new component, or returns null. It must not throw.
using ComponentFactoryFn = IComponent* (*)();

constexpr int kFactoryTableSize = 512;
constexpr int kReportErrorChars = 1024;  // ReportError's line buffer, terminator included

// The factory of a component class: `new Class`, null when that fails.
template <class Class>
IComponent* TComponentFactory() noexcept {
    try {
        return static_cast<IComponent*>(new Class());
    } catch (...) {
        return nullptr;
    }
}

// Appends (componentID, factory) when the table has room, the ID is non-zero
// and the factory non-null; otherwise ignores the call without a message.
void RegisterComponentFactory(int componentID, ComponentFactoryFn factory) noexcept;

// Makes a component through the first factory registered for componentID
// and records it as live. Null (after two error lines) for an unknown ID or
// a factory that gives nothing.
IComponent* CreateComponent(int componentID, unsigned creatorID) noexcept;

// Drops a destroyed component from the live table (two error lines when it
// was not there). When the table becomes empty and notifyWhenEmpty is set,
// tells the framework's component factory (ID 361) that the module is idle.
void RemoveComponent(IComponent* component, int notifyWhenEmpty) noexcept;

// Formats one wide line (at most 1023 characters, the rest cut) and writes it
// to the debug output.
void ReportError(LPCWSTR format, ...) noexcept;

// Writes the leak report of every live component (nothing when none).
void ReportLeaks() noexcept;

// The work path used when a component is given none: empty.
LPCWSTR GetDefaultWorkPath() noexcept;

// Library entry: attach saves the module handle, creates the lock and sets
// the running flag; detach writes the leak report and deletes the lock (a
// later use creates it again). The running flag is never cleared.
void LibraryAttach(HMODULE module) noexcept;
void LibraryDetach() noexcept;
bool IsRunning() noexcept;

// Queries of the live table, for diagnostics and tests.
size_t LiveComponentCount() noexcept;
// True when `component` is live; its IDs are stored where the pointers are non-null.
bool FindLiveComponent(IComponent* component, int* componentID, unsigned* creatorID) noexcept;
// Number of registered factories.
int RegisteredFactoryCount() noexcept;

}  // namespace Qorva
