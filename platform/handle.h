// Kernel-object handles (events, threads, files).
//
// Linux: a handle names one object through a table slot plus a generation
// count, so a stale or closed handle is recognised and refused
// (ERROR_INVALID_HANDLE) instead of reaching another object. An object lives
// while a handle or a user still holds it.
//
// Windows: the handles are the system's own and CloseHandle is the system's;
// the table below is the POSIX side's and does not exist there. Null and
// INVALID_HANDLE_VALUE (the system's name for the process itself) are refused
// with ERROR_INVALID_HANDLE; the system may reuse a closed handle's value.
#pragma once
#include <memory>

#include "platform/types.h"

QV_PLATFORM_BEGIN

#if !defined(_WIN32)

enum class QvHandleKind { Event, Thread, File };

struct QvHandleObject {
    virtual ~QvHandleObject() = default;
    virtual QvHandleKind Kind() const = 0;
};

// Enters the object in the table and returns its new handle (never null or
// INVALID_HANDLE_VALUE); null when the table is full (ERROR_NOT_ENOUGH_QUOTA).
HANDLE QvHandleInsert(std::shared_ptr<QvHandleObject> object);

// The object behind a live handle, or null (last error ERROR_INVALID_HANDLE)
// for a null, closed, stale or foreign handle.
std::shared_ptr<QvHandleObject> QvHandleLookup(HANDLE handle);

// The same for one kind: null (ERROR_INVALID_HANDLE) also for a live handle
// of another kind.
std::shared_ptr<QvHandleObject> QvHandleLookup(HANDLE handle, QvHandleKind kind);

// Typed lookup: null, with ERROR_INVALID_HANDLE set, when the handle is
// invalid or names another kind.
template <class T>
std::shared_ptr<T> QvHandleGet(HANDLE handle, QvHandleKind kind) {
    return std::static_pointer_cast<T>(QvHandleLookup(handle, kind));
}

#endif

// Closes the handle: the table slot is freed and the object is released when
// nothing else holds it. FALSE with ERROR_INVALID_HANDLE for a bad handle.
BOOL CloseHandle(HANDLE handle);

QV_PLATFORM_END
