/* The host interface of libdirinfo.so: how a host drives the library's
 * message queue and tells it where "the directory of the host executable"
 * is. Plain C; needs no other header. */
#ifndef QORVA_HOST_H
#define QORVA_HOST_H

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h> /* char16_t */
#endif

/* Dispatches the calling thread's posted messages and due timers that are
 * ready; when none is, waits up to timeoutMs milliseconds (0xFFFFFFFF: no
 * limit) for the first and dispatches what is then ready. Returns the number
 * dispatched (0 after a time-out). Call it on the thread that created the
 * library's objects. */
int QorvaPumpMessages(unsigned timeoutMs);

/* A descriptor that is readable whenever the calling thread has a posted
 * message or a due timer, for a host's own poll/epoll loop: when it is
 * readable, call QorvaPumpMessages(0). The descriptor belongs to the library
 * and to the calling thread; do not read or close it. -1 on failure. */
int QorvaMessageFd(void);

/* Uses dir (zero-terminated UTF-16) as the directory of the host executable
 * for relative paths, configuration and the log library. Call it before
 * anything else. 1 on success, 0 for a null, empty or too long directory. */
int QorvaSetModuleDirectory(const char16_t* dir);

#ifdef __cplusplus
}
#endif

#endif
