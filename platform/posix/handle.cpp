/*
 * Maps opaque handle values to reference-counted objects through one process-wide table guarded by
 * a mutex. Insertion fills a slot and encodes its index and generation in the handle; lookup
 * decodes them and returns a shared reference, which keeps the object alive if another thread
 * closes the handle meanwhile. A stale handle is refused because its slot is empty or has moved to
 * another generation.
 */
#include "platform/handle.h"

#include <mutex>
#include <new>
#include <vector>

#include "platform/last_error.h"

namespace {

// A handle value is (generation << 20 | slot + 1) << 2: never 0, never -1,
// and a reused slot gets a new generation.
constexpr uintptr_t kSlotBits = 20;
// Serves both as the slot limit and as the mask for the low 20 bits; slot + 1 reaches 1048575 at
// most, so it cannot spill into the generation.
constexpr size_t kMaxSlots = (size_t{1} << kSlotBits) - 1;

struct Slot {
    std::shared_ptr<QvHandleObject> object;
    uintptr_t generation = 0;
};

struct HandleTable {
    std::mutex lock;
    std::vector<Slot> slots;
    std::vector<size_t> freeSlots;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // outlives static destruction
    return *table;
}

HANDLE MakeHandle(size_t slot, uintptr_t generation) {
    // Slot 0 in generation 1 gives 0x100001, shifted to 0x400004. SplitHandle undoes this: index
    // 1, so slot 0, and generation 1.
    uintptr_t value = ((generation << kSlotBits) | (slot + 1)) << 2;
    return reinterpret_cast<HANDLE>(value);
}

bool SplitHandle(HANDLE handle, size_t* slot, uintptr_t* generation) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || handle == INVALID_HANDLE_VALUE || (value & 3) != 0)
        return false;
    value >>= 2;
    uintptr_t index = value & kMaxSlots;
    if (index == 0)
        return false;
    *slot = index - 1;
    *generation = value >> kSlotBits;
    return true;
}

// The live slot a handle names, or null; the table lock is held.
Slot* FindLive(HandleTable& table, HANDLE handle) {
    size_t slot;
    uintptr_t generation;
    if (!SplitHandle(handle, &slot, &generation) || slot >= table.slots.size())
        return nullptr;
    Slot& entry = table.slots[slot];
    // The pointer is valid only while the lock is held, since growing the vector moves the slots.
    return entry.object && entry.generation == generation ? &entry : nullptr;
}

}  // namespace

HANDLE QvHandleInsert(std::shared_ptr<QvHandleObject> object) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    size_t slot;
    if (!table.freeSlots.empty()) {
        slot = table.freeSlots.back();
        table.freeSlots.pop_back();
    } else if (table.slots.size() < kMaxSlots) {
        try {
            // Room for every slot to come back: CloseHandle never allocates
            // (it runs in exit handlers and in code that must not throw).
            table.freeSlots.reserve(table.slots.size() + 1);
            table.slots.emplace_back();
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        slot = table.slots.size() - 1;
    } else {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return nullptr;
    }
    Slot& entry = table.slots[slot];
    entry.object = std::move(object);
    // The generation is cut to 40 bits, which with 20 slot bits and the 2-bit shift fits a 64-bit
    // pointer.
    entry.generation = (entry.generation + 1) & ((uintptr_t{1} << 40) - 1);
    return MakeHandle(slot, entry.generation);
}

std::shared_ptr<QvHandleObject> QvHandleLookup(HANDLE handle) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (Slot* entry = FindLive(table, handle))
        return entry->object;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

std::shared_ptr<QvHandleObject> QvHandleLookup(HANDLE handle, QvHandleKind kind) {
    auto object = QvHandleLookup(handle);
    if (object && object->Kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

BOOL CloseHandle(HANDLE handle) {
    // Declared outside the locked block so that the destructor, which may make a slow system call,
    // does not hold up other handle users.
    std::shared_ptr<QvHandleObject> released;  // destroyed outside the lock
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        if (Slot* entry = FindLive(table, handle)) {
            released = std::move(entry->object);
            // Capacity was reserved when the slot was made. The slot keeps its generation, which
            // the next insertion raises.
            table.freeSlots.push_back(static_cast<size_t>(entry - table.slots.data()));
        }
    }
    if (!released) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
