// Windows Sockets on Windows: the layer's declarations (platform/socket.h)
// over the system's calls, with the layouts checked against the system's.
#define QV_PLATFORM_BACKEND
#include "platform/socket.h"

#include <atomic>
#include <cstddef>
#include <type_traits>

// Every value the layer declares, checked against the system's macro of the
// same name (as the 32-bit value the calls take): the layer's are copied
// before the system's headers define them.
#define QV_SOCKET_VALUES(X) \
    X(INVALID_SOCKET)       \
    X(SOCKET_ERROR)         \
    X(FD_SETSIZE)           \
    X(AF_UNSPEC)            \
    X(AF_INET)              \
    X(PF_INET)              \
    X(SOCK_STREAM)          \
    X(SOCK_DGRAM)           \
    X(IPPROTO_IP)           \
    X(IPPROTO_TCP)          \
    X(IPPROTO_UDP)          \
    X(SOL_SOCKET)           \
    X(SO_REUSEADDR)         \
    X(SO_KEEPALIVE)         \
    X(SO_BROADCAST)         \
    X(SO_LINGER)            \
    X(SO_SNDBUF)            \
    X(SO_RCVBUF)            \
    X(SO_SNDTIMEO)          \
    X(SO_RCVTIMEO)          \
    X(SO_ERROR)             \
    X(SO_TYPE)              \
    X(TCP_NODELAY)          \
    X(SOMAXCONN)            \
    X(MSG_OOB)              \
    X(MSG_PEEK)             \
    X(MSG_WAITALL)          \
    X(INADDR_ANY)           \
    X(INADDR_LOOPBACK)      \
    X(INADDR_BROADCAST)     \
    X(INADDR_NONE)          \
    X(FIONREAD)             \
    X(FIONBIO)              \
    X(SD_RECEIVE)           \
    X(SD_SEND)              \
    X(SD_BOTH)              \
    X(POLLRDNORM)           \
    X(POLLRDBAND)           \
    X(POLLIN)               \
    X(POLLPRI)              \
    X(POLLWRNORM)           \
    X(POLLOUT)              \
    X(POLLERR)              \
    X(POLLHUP)              \
    X(POLLNVAL)             \
    X(FD_READ)              \
    X(FD_WRITE)             \
    X(FD_OOB)               \
    X(FD_ACCEPT)            \
    X(FD_CONNECT)           \
    X(FD_CLOSE)             \
    X(WSAEWOULDBLOCK)       \
    X(WSAETIMEDOUT)         \
    X(WSAECONNREFUSED)      \
    X(WSAEINVAL)            \
    X(WSAENOTSOCK)          \
    X(WSAEMSGSIZE)          \
    X(WSAHOST_NOT_FOUND)    \
    X(WSATRY_AGAIN)         \
    X(WSANO_RECOVERY)       \
    X(WSANO_DATA)           \
    X(WSANOTINITIALISED)    \
    X(WSAVERNOTSUPPORTED)

namespace QvPlatform {
// The cast to long keeps 32 bits, so an all-ones INVALID_SOCKET becomes -1 even where SOCKET is 64
// bits wide.
#define QV_LAYER_VALUE(name) constexpr long kLayer_##name = static_cast<long>(name);
// Has to expand ahead of windows_api.h: after that include the same names would yield the system's
// values, and the checks below would compare them with themselves.
QV_SOCKET_VALUES(QV_LAYER_VALUE)
#undef QV_LAYER_VALUE
}  // namespace QvPlatform

#include "platform/win/windows_api.h"
// After the system's headers, which it needs.
#include <mswsock.h>

namespace QvPlatform {

// The ## and # operators take the name unexpanded, so kLayer_AF_INET is still found although
// AF_INET is now a system macro; only the name inside the cast expands to the system's value.
#define QV_SAME_VALUE(name) static_assert(kLayer_##name == static_cast<long>(name), #name);
QV_SOCKET_VALUES(QV_SAME_VALUE)
#undef QV_SAME_VALUE

#define QV_SAME_LAYOUT(Layer, System)                       \
    static_assert(sizeof(Layer) == sizeof(System), #Layer); \
    static_assert(alignof(Layer) == alignof(System), #Layer)
QV_SAME_LAYOUT(QvPlatform::in_addr, ::in_addr);
// These checks carry the pointer casts below: the functions hand the layer's structures straight
// to the system, which reads and writes them in place.
QV_SAME_LAYOUT(QvPlatform::sockaddr, ::sockaddr);
QV_SAME_LAYOUT(QvPlatform::sockaddr_in, ::sockaddr_in);
QV_SAME_LAYOUT(QvPlatform::linger, ::linger);
// The size also depends on FD_SETSIZE, which fixes the length of the socket array inside.
QV_SAME_LAYOUT(QvPlatform::fd_set, ::fd_set);
// poll passes a whole array, so a difference in size would misplace each element after the first.
QV_SAME_LAYOUT(QvPlatform::pollfd, ::WSAPOLLFD);
QV_SAME_LAYOUT(QvPlatform::WSADATA, ::WSADATA);
#undef QV_SAME_LAYOUT
// Size and alignment alone would not notice two fields that had changed places, so the offsets are
// compared as well.
static_assert(offsetof(QvPlatform::sockaddr_in, sin_port) == offsetof(::sockaddr_in, sin_port));
static_assert(offsetof(QvPlatform::sockaddr_in, sin_addr) == offsetof(::sockaddr_in, sin_addr));
static_assert(offsetof(QvPlatform::fd_set, fd_array) == offsetof(::fd_set, fd_array));
static_assert(offsetof(QvPlatform::pollfd, revents) == offsetof(::WSAPOLLFD, revents));
// The system orders WSADATA differently on 32-bit and 64-bit Windows: the 64-bit one puts
// iMaxSockets and lpVendorInfo before the text fields. The layer's declaration has to follow both.
static_assert(offsetof(QvPlatform::WSADATA, szDescription) == offsetof(::WSADATA, szDescription));
static_assert(offsetof(QvPlatform::WSADATA, iMaxSockets) == offsetof(::WSADATA, iMaxSockets));
static_assert(offsetof(QvPlatform::WSADATA, lpVendorInfo) == offsetof(::WSADATA, lpVendorInfo));
// SOCKET, u_long and timeval must be the very same types, not just alike, because they cross to
// the system without a reinterpret_cast.
static_assert(std::is_same_v<QvPlatform::SOCKET, ::SOCKET>);
static_assert(std::is_same_v<QvPlatform::u_long, ::u_long>);
static_assert(std::is_same_v<QvPlatform::timeval, ::timeval>);

namespace {

// Successful WSAStartup calls made through the layer less its successful WSACleanup calls: three
// starts and one clean-up leave 2. Atomic, as any thread may make either call.
std::atomic<int> g_startupCount{0};

// Unqualified sockaddr is the layer's, ::sockaddr the system's. Only the pointer's type changes,
// so null stays null for calls whose address is optional.
const ::sockaddr* System(const sockaddr* name) {
    return reinterpret_cast<const ::sockaddr*>(name);
}
::sockaddr* System(sockaddr* name) {
    return reinterpret_cast<::sockaddr*>(name);
}

// Sockets are not inherited by child processes (as SOCK_CLOEXEC on Linux).
SOCKET NotInherited(SOCKET s) {
    // A failed socket or accept passes through untouched; a SetHandleInformation call on it would
    // fail too and replace the error code the caller is about to read.
    if (s != INVALID_SOCKET)
        ::SetHandleInformation(reinterpret_cast<::HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

}  // namespace

// The caller may pass null when it does not want the details: the system still needs a structure
// to fill, so a local one takes its place.
int WSAStartup(WORD versionRequested, WSADATA* data) {
    ::WSADATA own;
    ::WSADATA* into = data ? reinterpret_cast<::WSADATA*>(data) : &own;
    const int rc = ::WSAStartup(versionRequested, into);
    // The error is the return value itself. A failed start needs no clean-up, so it is not
    // counted.
    if (rc == 0)
        g_startupCount.fetch_add(1);
    return rc;
}

// Each successful WSAStartup needs its own WSACleanup. A clean-up that fails leaves the count as
// it was.
int WSACleanup() {
    const int rc = ::WSACleanup();
    if (rc == 0)
        g_startupCount.fetch_sub(1);
    return rc;
}

int QvWsaStartupCount() {
    return g_startupCount.load();
}

int WSAGetLastError() {
    return ::WSAGetLastError();
}

void WSASetLastError(int code) {
    ::WSASetLastError(code);
}

int closesocket(SOCKET s) {
    return ::closesocket(s);
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
    return ::ioctlsocket(s, cmd, argp);
}

// Resolves a name to IPv4 addresses and returns how many were stored, or SOCKET_ERROR with the
// reason in WSAGetLastError. The count stops at capacity: five addresses with room for three
// return 3, the same as exactly three.
int QvGetHostAddresses(const char* name, DWORD* addresses, int capacity) {
    // A null array is accepted only with capacity 0; the lookup then still runs and reports a bad
    // name, but a good one returns 0.
    if (!name || !name[0] || capacity < 0 || (capacity > 0 && !addresses)) {
        ::WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    ::addrinfo hints{};
    // Each result is one 32-bit DWORD, which has no room for an IPv6 address.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    ::addrinfo* list = nullptr;
    // getaddrinfo's results are Windows Sockets codes here (EAI_NONAME is
    // WSAHOST_NOT_FOUND, EAI_NODATA WSANO_DATA, ...).
    const int rc = ::getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0) {
        ::WSASetLastError(rc);
        return SOCKET_ERROR;
    }
    int count = 0;
    for (const ::addrinfo* entry = list; entry && count < capacity; entry = entry->ai_next) {
        // A skipped entry uses no slot, so the stored addresses stay contiguous from index 0.
        if (entry->ai_family != AF_INET || !entry->ai_addr ||
            entry->ai_addrlen < sizeof(::sockaddr_in))
            continue;
        addresses[count++] =
            reinterpret_cast<const ::sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
    }
    ::freeaddrinfo(list);
    return count;
}

int poll(pollfd* fds, nfds_t count, int timeoutMs) {
    return ::WSAPoll(reinterpret_cast<::WSAPOLLFD*>(fds), count, timeoutMs);
}

// The no-inherit flag applies from the moment of creation, so a child process started meanwhile by
// another thread cannot receive the handle.
SOCKET socket(int af, int type, int protocol) {
    // WSA_FLAG_OVERLAPPED as the system's socket sets it.
    const SOCKET s = NotInherited(::WSASocketW(af, type, protocol, nullptr, 0,
                                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (s != INVALID_SOCKET && type == SOCK_DGRAM) {
        // A port-unreachable answer to one datagram would fail the next
        // recvfrom with WSAECONNRESET, whoever it came from: ignored, as BSD
        // sockets ignore it on an unconnected socket.
        BOOL report = FALSE;
        // WSAIoctl requires this pointer when no overlapped structure is given. Its result is not
        // checked: the socket is returned even if the option could not be set.
        DWORD returned = 0;
        ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
                   nullptr);
    }
    return s;
}

int connect(SOCKET s, const sockaddr* name, int nameLen) {
    return ::connect(s, System(name), nameLen);
}

int bind(SOCKET s, const sockaddr* name, int nameLen) {
    return ::bind(s, System(name), nameLen);
}

int listen(SOCKET s, int backlog) {
    return ::listen(s, backlog);
}

// accept has no flag argument for inheritance, so the new handle's flag is cleared afterwards.
SOCKET accept(SOCKET s, sockaddr* address, int* addressLen) {
    return NotInherited(::accept(s, System(address), addressLen));
}

int shutdown(SOCKET s, int how) {
    return ::shutdown(s, how);
}

// nameLen goes both ways: the buffer's size on entry, the address's length on return. getpeername,
// accept and recvfrom use theirs alike.
int getsockname(SOCKET s, sockaddr* name, int* nameLen) {
    return ::getsockname(s, System(name), nameLen);
}

int getpeername(SOCKET s, sockaddr* name, int* nameLen) {
    return ::getpeername(s, System(name), nameLen);
}

// The return value can be less than len on a non-blocking stream socket, so a caller must go on
// from the count returned.
int send(SOCKET s, const void* buf, int len, int flags) {
    return ::send(s, static_cast<const char*>(buf), len, flags);
}

int sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int toLen) {
    return ::sendto(s, static_cast<const char*>(buf), len, flags, System(to), toLen);
}

int recv(SOCKET s, void* buf, int len, int flags) {
    return ::recv(s, static_cast<char*>(buf), len, flags);
}

int recvfrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, int* fromLen) {
    return ::recvfrom(s, static_cast<char*>(buf), len, flags, System(from), fromLen);
}

// Windows Sockets disregards the first argument, as its fd_set holds a count and a list of sockets
// rather than a bit mask. The sets are rewritten in place to the ready sockets, so a caller has to
// refill them before each call.
int select(int ignored, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
           const timeval* timeout) {
    return ::select(ignored, reinterpret_cast<::fd_set*>(readSet),
                    reinterpret_cast<::fd_set*>(writeSet), reinterpret_cast<::fd_set*>(exceptSet),
                    const_cast<timeval*>(timeout));
}

int getsockopt(SOCKET s, int level, int name, void* value, int* length) {
    return ::getsockopt(s, level, name, static_cast<char*>(value), length);
}

int setsockopt(SOCKET s, int level, int name, const void* value, int length) {
    return ::setsockopt(s, level, name, static_cast<const char*>(value), length);
}

u_long inet_addr(const char* text) {
    return ::inet_addr(text);
}

char* inet_ntoa(in_addr address) {
    ::in_addr system;
    // The two in_addr types are distinct and this one is passed by value, so the address is copied
    // across. The text returned lies in a per-thread buffer of the system's that a later call
    // overwrites.
    system.s_addr = address.S_un.S_addr;
    return ::inet_ntoa(system);
}

int inet_pton(int af, const char* text, void* address) {
    return ::inet_pton(af, text, address);
}

const char* inet_ntop(int af, const void* address, char* text, size_t size) {
    return ::inet_ntop(af, address, text, size);
}

}  // namespace QvPlatform
