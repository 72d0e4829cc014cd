// Threads. Priorities are stored and reported; the OS priority is left alone.
// SuspendThread/ResumeThread are cooperative: a suspended thread parks at its
// next safe point (Sleep, WaitForSingleObject, GetMessageW, QvSafePoint) and
// a thread created with CREATE_SUSPENDED does not enter its body until
// resumed; a thread that suspends itself parks at once. There is no
// TerminateThread: threads end when asked to stop.
//
// Threads are detached: closing the handle never blocks and the thread runs
// on. The handle is signalled when the body has returned and the thread's
// windows are gone. Thread ids are small unique numbers, also for threads not
// made here. An exception leaving a body ends that thread with exit code
// 0xFFFFFFFF instead of the process.
//
// Windows: the system's threads (CreateThread, the runtime's
// _beginthreadex), ids, priorities (set on the thread itself) and
// SuspendThread/ResumeThread, which stop a thread wherever it is;
// QvSafePoint does nothing there. The exception rule and the end of the
// thread's windows before its handle is signalled hold as above.
#pragma once
#include "platform/handle.h"  // CloseHandle for the handles made here
#include "platform/types.h"

QV_PLATFORM_BEGIN

using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(void* param);

constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

HANDLE CreateThread(void* securityAttributes, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* param, DWORD flags, DWORD* threadId);
#if defined(_WIN32)
// The runtime's own _beginthreadex (process.h, which the C++ headers bring
// in) is visible beside the layer's; the macro below picks the layer's.
uintptr_t QvBeginThreadEx(void* security, unsigned stackSize, unsigned(WINAPI* start)(void*),
                          void* param, unsigned flags, unsigned* threadId);
#else
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* start)(void*),
                         void* param, unsigned flags, unsigned* threadId);
#endif
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);  // STILL_ACTIVE while running
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
DWORD SuspendThread(HANDLE thread);  // previous suspend count, or (DWORD)-1
DWORD ResumeThread(HANDLE thread);   // previous suspend count, or (DWORD)-1
void QvSafePoint();                  // parks here while the calling thread is suspended

QV_PLATFORM_END

#if defined(_WIN32) && !defined(QV_PLATFORM_BACKEND)
#include <process.h>
#define _beginthreadex QvBeginThreadEx
#endif
