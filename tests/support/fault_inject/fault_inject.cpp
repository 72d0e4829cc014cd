// The fault injector: a shim preloaded (LD_PRELOAD) into a host process that
// counts the calls of each kind below and can fail one of them, the Nth of
// one kind, the way the system would fail it (a null block, -1 with errno).
//
//   QORVA_FAULT_KIND   the kind to fail (alloc, socket, connect, ...)
//   QORVA_FAULT_NTH    which call of that kind fails, from 1; 0 or unset
//                      fails nothing (a counting run)
//   QORVA_FAULT_REPORT a file that holds the counts while the host runs:
//                      one 64-bit count per kind, in the order of kKindNames,
//                      mapped shared, so whatever the process does up to its
//                      last instruction (exit handlers included) is in it
//
// Nothing is counted until the host arms the shim through qorva_fault_arm
// (found with dlsym), so the loader, the host's own start and its exit stay
// out of the numbering (unless it stays armed to its end). Allocation goes to glibc's own entry
// points, so the shim itself allocates nothing and needs no lookup to do so.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

enum Kind {
    kAlloc,
    kSocket,
    kConnect,
    kSend,
    kRecv,
    kRead,
    kWrite,
    kOpen,
    kRename,
    kFsync,
    kEventfd,
    kThread,
    kEpoll,
    kKinds
};

const char* const kKindNames[kKinds] = {"alloc",   "socket", "connect", "send",   "recv",
                                        "read",    "write",  "open",    "rename", "fsync",
                                        "eventfd", "thread", "epoll"};

std::atomic<bool> g_armed{false};
long g_ownCalls[kKinds];
long* g_calls = g_ownCalls;  // or the report file's mapping
int g_failKind = -1;         // read once, before arming
long g_failNth = 0;
std::atomic<int> g_fired{0};

// True when this call is the one to fail.
bool Fails(Kind kind) {
    if (!g_armed.load(std::memory_order_acquire))
        return false;
    const long n = __atomic_add_fetch(&g_calls[kind], 1, __ATOMIC_RELAXED);
    if (kind == g_failKind && n == g_failNth) {
        g_fired.store(1, std::memory_order_release);
        return true;
    }
    return false;
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void ReadSettings() {
    const char* kind = getenv("QORVA_FAULT_KIND");
    const char* nth = getenv("QORVA_FAULT_NTH");
    if (!kind || !nth)
        return;
    for (int i = 0; i < kKinds; ++i) {
        if (strcmp(kind, kKindNames[i]) == 0)
            g_failKind = i;
    }
    g_failNth = strtol(nth, nullptr, 10);
}

// Points the counts at the report file, mapped shared.
void MapReport() {
    const char* path = getenv("QORVA_FAULT_REPORT");
    if (!path || !*path)
        return;
    auto realOpen = Next<int (*)(const char*, int, ...)>("open");
    if (!realOpen)
        return;
    int fd = realOpen(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const size_t bytes = sizeof(long) * kKinds;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
        void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED)
            g_calls = static_cast<long*>(map);
    }
    close(fd);
}

}  // namespace

extern "C" {

// 1 arms (counting starts from zero), 0 disarms. A host that stays armed
// is numbered to its end.
__attribute__((visibility("default"))) void qorva_fault_arm(int on) {
    if (on) {
        ReadSettings();
        MapReport();
        for (int i = 0; i < kKinds; ++i) g_calls[i] = 0;
        g_armed.store(true, std::memory_order_release);
    } else {
        g_armed.store(false, std::memory_order_release);
    }
}

// 1 once the chosen call has been failed.
__attribute__((visibility("default"))) int qorva_fault_fired(void) {
    return g_fired.load(std::memory_order_acquire);
}

__attribute__((visibility("default"))) void* malloc(size_t size) {
    if (Fails(kAlloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
    if (Fails(kAlloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void* realloc(void* block, size_t size) {
    if (size != 0 && Fails(kAlloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, size);
}

__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t size) {
    if (Fails(kAlloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment,
                                                          size_t size) {
    if (Fails(kAlloc))
        return ENOMEM;
    void* block = __libc_memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}

#define QORVA_FAIL_OR_FORWARD(kind, error, name, type, ...) \
    do {                                                    \
        if (Fails(kind)) {                                  \
            errno = error;                                  \
            return -1;                                      \
        }                                                   \
        static auto next = Next<type>(name);                \
        return next(__VA_ARGS__);                           \
    } while (0)

__attribute__((visibility("default"))) int socket(int domain, int type, int protocol) {
    QORVA_FAIL_OR_FORWARD(kSocket, EMFILE, "socket", int (*)(int, int, int), domain, type,
                          protocol);
}

__attribute__((visibility("default"))) int connect(int fd, const struct sockaddr* address,
                                                   socklen_t length) {
    QORVA_FAIL_OR_FORWARD(kConnect, ENETUNREACH, "connect",
                          int (*)(int, const struct sockaddr*, socklen_t), fd, address, length);
}

__attribute__((visibility("default"))) ssize_t send(int fd, const void* data, size_t length,
                                                    int flags) {
    QORVA_FAIL_OR_FORWARD(kSend, ENOBUFS, "send", ssize_t(*)(int, const void*, size_t, int), fd,
                          data, length, flags);
}

__attribute__((visibility("default"))) ssize_t sendto(int fd, const void* data, size_t length,
                                                      int flags, const struct sockaddr* to,
                                                      socklen_t toLength) {
    QORVA_FAIL_OR_FORWARD(
        kSend, ENOBUFS, "sendto",
        ssize_t(*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t), fd, data,
        length, flags, to, toLength);
}

__attribute__((visibility("default"))) ssize_t sendmsg(int fd, const struct msghdr* message,
                                                       int flags) {
    QORVA_FAIL_OR_FORWARD(kSend, ENOBUFS, "sendmsg", ssize_t(*)(int, const struct msghdr*, int), fd,
                          message, flags);
}

__attribute__((visibility("default"))) ssize_t recv(int fd, void* data, size_t length, int flags) {
    QORVA_FAIL_OR_FORWARD(kRecv, ECONNRESET, "recv", ssize_t(*)(int, void*, size_t, int), fd, data,
                          length, flags);
}

__attribute__((visibility("default"))) ssize_t recvfrom(int fd, void* data, size_t length,
                                                        int flags, struct sockaddr* from,
                                                        socklen_t* fromLength) {
    QORVA_FAIL_OR_FORWARD(kRecv, ECONNRESET, "recvfrom",
                          ssize_t(*)(int, void*, size_t, int, struct sockaddr*, socklen_t*), fd,
                          data, length, flags, from, fromLength);
}

__attribute__((visibility("default"))) ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    QORVA_FAIL_OR_FORWARD(kRecv, ECONNRESET, "recvmsg", ssize_t(*)(int, struct msghdr*, int), fd,
                          message, flags);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* data, size_t length) {
    QORVA_FAIL_OR_FORWARD(kRead, EIO, "read", ssize_t(*)(int, void*, size_t), fd, data, length);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* data, size_t length) {
    QORVA_FAIL_OR_FORWARD(kWrite, ENOSPC, "write", ssize_t(*)(int, const void*, size_t), fd, data,
                          length);
}

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    QORVA_FAIL_OR_FORWARD(kOpen, EMFILE, "open", int (*)(const char*, int, ...), path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    QORVA_FAIL_OR_FORWARD(kOpen, EMFILE, "open64", int (*)(const char*, int, ...), path, flags,
                          mode);
}

__attribute__((visibility("default"))) int openat(int dir, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    QORVA_FAIL_OR_FORWARD(kOpen, EMFILE, "openat", int (*)(int, const char*, int, ...), dir, path,
                          flags, mode);
}

__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
    QORVA_FAIL_OR_FORWARD(kRename, EIO, "rename", int (*)(const char*, const char*), from, to);
}

__attribute__((visibility("default"))) int fsync(int fd) {
    QORVA_FAIL_OR_FORWARD(kFsync, EIO, "fsync", int (*)(int), fd);
}

__attribute__((visibility("default"))) int fdatasync(int fd) {
    QORVA_FAIL_OR_FORWARD(kFsync, EIO, "fdatasync", int (*)(int), fd);
}

__attribute__((visibility("default"))) int eventfd(unsigned int initial, int flags) {
    QORVA_FAIL_OR_FORWARD(kEventfd, EMFILE, "eventfd", int (*)(unsigned int, int), initial, flags);
}

__attribute__((visibility("default"))) int epoll_create1(int flags) {
    QORVA_FAIL_OR_FORWARD(kEpoll, EMFILE, "epoll_create1", int (*)(int), flags);
}

__attribute__((visibility("default"))) int epoll_ctl(int epoll, int op, int fd,
                                                     struct epoll_event* event) {
    QORVA_FAIL_OR_FORWARD(kEpoll, ENOMEM, "epoll_ctl", int (*)(int, int, int, struct epoll_event*),
                          epoll, op, fd, event);
}

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                          const pthread_attr_t* attributes,
                                                          void* (*start)(void*), void* argument) {
    if (Fails(kThread))
        return EAGAIN;
    static auto next =
        Next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    return next(thread, attributes, start, argument);
}

}  // extern "C"
