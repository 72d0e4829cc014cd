// Windows Sockets, in two forms.
//
// Linux: Windows Sockets over BSD sockets. A SOCKET is the descriptor itself
// (platform/types.h) and the BSD calls that Windows Sockets shares by name
// and argument order are the system's own: socket, connect, bind, listen,
// accept, shutdown, getsockname, getpeername, inet_addr, inet_ntoa (glibc
// keeps its buffer per thread), htons/htonl/ntohs/ntohl. This header adds
// what Windows has beyond them, and redirects the few shared names whose
// Windows behaviour differs to wrappers here (function-like macros, so every
// call in a file that includes this header gets the Windows behaviour):
//
//   send, sendto     never raise SIGPIPE (MSG_NOSIGNAL): a closed peer is an
//                    error (WSAESHUTDOWN or WSAECONNRESET), never a signal
//   recv, recvfrom   a receive time-out is WSAETIMEDOUT; a datagram larger
//                    than the buffer is cut and reported as WSAEMSGSIZE;
//                    a signal never interrupts them
//   connect          a connect on a socket under WSAAsyncSelect with
//                    FD_CONNECT is watched, and its end is posted
//   select           the first argument is ignored (it is computed); the
//                    time-out is not changed; all sets empty is WSAEINVAL.
//                    Descriptors >= FD_SETSIZE cannot be put in an fd_set.
//   getsockopt,      SO_RCVTIMEO and SO_SNDTIMEO as a DWORD of milliseconds;
//   setsockopt       (read back at the kernel's clock granularity); SO_ERROR
//                    reads as a Windows Sockets code; the length is
//                    an int (a socklen_t* is taken too)
//
// Errors: a failed call returns SOCKET_ERROR (or INVALID_SOCKET) and leaves
// its reason in errno; WSAGetLastError reads it as the Windows Sockets code
// (ECONNREFUSED -> WSAECONNREFUSED, ...; see error_list.h), so it holds for
// the system's calls and the wrappers alike, until the next call that sets
// errno. It is per thread and separate from GetLastError.
//
// Windows: the system's Windows Sockets 2 itself. The code above the layer
// never includes winsock2.h (it brings windows.h, whose names collide with
// the layer's), so the BSD subset the code uses is declared here inside
// QvPlatform with the system's layouts and values (the backend checks them
// against the real ones), and each call is the system's own: no SIGPIPE
// exists, SO_RCVTIMEO and SO_SNDTIMEO are DWORD milliseconds natively,
// select ignores its first argument and takes at most FD_SETSIZE (64)
// sockets per set (a failed non-blocking connect shows in its except set,
// not the write set), a datagram larger than the buffer is WSAEMSGSIZE,
// WSAStartup grants 1.0 as well. Two differences from Linux: WSAGetLastError and GetLastError are
// one value there, and socket and accept make sockets that a child process does not inherit (so
// SOCK_CLOEXEC is 0, as is MSG_NOSIGNAL: nothing is left for them to do). poll is the system's
// WSAPoll, for sockets only.
#pragma once

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#else
#include <sys/time.h>  // struct timeval is the C runtime's (its thread headers declare it too)
#endif

#include "platform/types.h"

QV_PLATFORM_BEGIN

#if defined(_WIN32)
using u_char = unsigned char;
using u_short = unsigned short;
using u_int = unsigned int;
using u_long = unsigned long;
using socklen_t = int;
using ::timeval;

constexpr int AF_UNSPEC = 0;
constexpr int AF_INET = 2;
constexpr int PF_INET = AF_INET;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int SOCK_CLOEXEC = 0;  // see the top
constexpr int IPPROTO_IP = 0;
constexpr int IPPROTO_TCP = 6;
constexpr int IPPROTO_UDP = 17;
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int SO_KEEPALIVE = 0x0008;
constexpr int SO_BROADCAST = 0x0020;
constexpr int SO_LINGER = 0x0080;
constexpr int SO_SNDBUF = 0x1001;
constexpr int SO_RCVBUF = 0x1002;
constexpr int SO_SNDTIMEO = 0x1005;
constexpr int SO_RCVTIMEO = 0x1006;
constexpr int SO_ERROR = 0x1007;
constexpr int SO_TYPE = 0x1008;
constexpr int TCP_NODELAY = 0x0001;
constexpr int SOMAXCONN = 0x7FFFFFFF;
constexpr int MSG_OOB = 0x1;
constexpr int MSG_PEEK = 0x2;
constexpr int MSG_WAITALL = 0x8;
constexpr int MSG_NOSIGNAL = 0;  // see the top
constexpr u_long INADDR_ANY = 0x00000000;
constexpr u_long INADDR_LOOPBACK = 0x7F000001;
constexpr u_long INADDR_BROADCAST = 0xFFFFFFFF;
constexpr u_long INADDR_NONE = 0xFFFFFFFF;
constexpr long FIONREAD = 0x4004667F;                    // _IOR('f', 127, u_long)
constexpr long FIONBIO = static_cast<long>(0x8004667E);  // _IOW('f', 126, u_long)

struct in_addr {
    union {
        struct {
            u_char s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        struct {
            u_short s_w1, s_w2;
        } S_un_w;
        u_long S_addr;
    } S_un;  // s_addr is S_un.S_addr (a macro, as the system has it)
};
struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};
struct sockaddr_in {
    short sin_family;
    u_short sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};
struct linger {
    u_short l_onoff;
    u_short l_linger;
};

constexpr int FD_SETSIZE = 64;
struct fd_set {
    u_int fd_count;
    SOCKET fd_array[FD_SETSIZE];
};
// Functions here (macros on the system): they stay out of the way of the
// system's macros in the backend.
inline void FD_ZERO(fd_set* set) {
    set->fd_count = 0;
}
inline bool FD_ISSET(SOCKET s, const fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == s)
            return true;
    }
    return false;
}
// As Windows Sockets 2: a socket already in the set is not added twice, and
// a full set takes no more.
inline void FD_SET(SOCKET s, fd_set* set) {
    if (!FD_ISSET(s, set) && set->fd_count < static_cast<u_int>(FD_SETSIZE))
        set->fd_array[set->fd_count++] = s;
}
inline void FD_CLR(SOCKET s, fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == s) {
            for (; i + 1 < set->fd_count; ++i) set->fd_array[i] = set->fd_array[i + 1];
            --set->fd_count;
            return;
        }
    }
}

// poll over WSAPoll, with its pollfd.
struct pollfd {
    SOCKET fd;
    short events;
    short revents;
};
using nfds_t = unsigned long;
constexpr short POLLRDNORM = 0x0100;
constexpr short POLLRDBAND = 0x0200;
constexpr short POLLIN = POLLRDNORM | POLLRDBAND;
constexpr short POLLPRI = 0x0400;
constexpr short POLLWRNORM = 0x0010;
constexpr short POLLOUT = POLLWRNORM;
constexpr short POLLERR = 0x0001;
constexpr short POLLHUP = 0x0002;
constexpr short POLLNVAL = 0x0004;
int poll(pollfd* fds, nfds_t count, int timeoutMs);

inline u_short htons(u_short v) {
    return static_cast<u_short>((v >> 8) | (v << 8));
}
inline u_short ntohs(u_short v) {
    return htons(v);
}
inline u_long htonl(u_long v) {
    return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}
inline u_long ntohl(u_long v) {
    return htonl(v);
}

SOCKET socket(int af, int type, int protocol);
int connect(SOCKET s, const sockaddr* name, int nameLen);
int bind(SOCKET s, const sockaddr* name, int nameLen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* addressLen);
int shutdown(SOCKET s, int how);
int getsockname(SOCKET s, sockaddr* name, int* nameLen);
int getpeername(SOCKET s, sockaddr* name, int* nameLen);
int send(SOCKET s, const void* buf, int len, int flags);
int sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int toLen);
int recv(SOCKET s, void* buf, int len, int flags);
int recvfrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, int* fromLen);
int select(int ignored, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
           const timeval* timeout);
int getsockopt(SOCKET s, int level, int name, void* value, int* length);
int setsockopt(SOCKET s, int level, int name, const void* value, int length);
u_long inet_addr(const char* text);
char* inet_ntoa(in_addr address);  // the system's buffer, per thread
int inet_pton(int af, const char* text, void* address);
const char* inet_ntop(int af, const void* address, char* text, size_t size);

constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;
#else
constexpr int SD_RECEIVE = SHUT_RD;
constexpr int SD_SEND = SHUT_WR;
constexpr int SD_BOTH = SHUT_RDWR;
#endif

constexpr int SOCKET_ERROR = -1;

constexpr WORD MAKEWORD(BYTE low, BYTE high) {
    return static_cast<WORD>(low | (static_cast<WORD>(high) << 8));
}

struct WSADATA {        // the system's layout
    WORD wVersion;      // the version granted
    WORD wHighVersion;  // the highest version offered: 2.2
#if defined(_WIN64)
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[257];
    char szSystemStatus[129];
#else
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
#endif
};

// Counts the users of the sockets library (on Linux the calls work without
// it; on Windows it is the system's WSAStartup, which they need). A version
// below 1.1 is refused with WSAVERNOTSUPPORTED and not counted; otherwise
// the count rises and 0 is returned, and *data (may be null on Linux; the
// system requires it, so the layer passes one of its own) gets the granted
// version: the requested one, at most 2.2.
int WSAStartup(WORD versionRequested, WSADATA* data);
// Lowers the count: 0, or SOCKET_ERROR with WSANOTINITIALISED at count 0.
int WSACleanup();
// The current count, for tests of the users' balance.
int QvWsaStartupCount();

int WSAGetLastError();
// Sets the code WSAGetLastError reads next (any non-negative code reads back
// unchanged).
void WSASetLastError(int code);

// Closes the socket; 0 or SOCKET_ERROR.
int closesocket(SOCKET s);

// FIONBIO (*argp non-zero: non-blocking) and FIONREAD (*argp: bytes that a
// recv can take now; for a datagram socket, the size of the next datagram).
// Other commands fail with WSAEINVAL on Linux (Windows: the system decides).
// 0 or SOCKET_ERROR.
int ioctlsocket(SOCKET s, long cmd, u_long* argp);

// The IPv4 addresses of a host name or dotted address (network byte order,
// in the resolver's order, at most `capacity`) stored in addresses. Safe on
// any thread. Returns the number stored, or SOCKET_ERROR with
// WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA (the name has
// no IPv4 address) or WSAEINVAL (null or empty name, null addresses with a
// positive capacity, negative capacity).
int QvGetHostAddresses(const char* name, DWORD* addresses, int capacity);

#if !defined(_WIN32)
// The wrappers behind the redirected names (see the top).
int QvSend(SOCKET s, const void* buf, int len, int flags);
int QvSendTo(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int toLen);
int QvRecv(SOCKET s, void* buf, int len, int flags);
int QvRecvFrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, int* fromLen);
int QvRecvFrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, socklen_t* fromLen);
inline int QvRecvFrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, decltype(nullptr)) {
    return QvRecvFrom(s, buf, len, flags, from, static_cast<int*>(nullptr));
}
int QvSelect(fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout);
int QvGetSockOpt(SOCKET s, int level, int name, void* value, int* length);
int QvGetSockOpt(SOCKET s, int level, int name, void* value, socklen_t* length);
int QvSetSockOpt(SOCKET s, int level, int name, const void* value, int length);
#endif

// --- WSAAsyncSelect: socket events as window messages ---
//
// Windows: the system's WSAAsyncSelect (its own rules; messages queued before
// a replacement, a cancel or closesocket stay queued, so a window procedure
// checks that wParam is still its socket). Linux: one process-wide poller thread (epoll), started
// on first use, watches the registered sockets and posts `message` to the window's thread with
// wParam the socket and lParam WSAMAKESELECTREPLY(event, error). Windows' re-enabling rule holds:
// after an FD_READ no other FD_READ is posted for the socket until the application calls recv or
// recvfrom on it (the wrappers below); data still there then gives a new FD_READ. FD_WRITE is
// posted once when the socket can send (a stream socket: once connected) and again only after a
// send or sendto failed with WSAEWOULDBLOCK and room came back. FD_CONNECT
// is posted once per connect on a stream socket (error 0 or the connect's
// Windows Sockets code); a connect started before WSAAsyncSelect is not
// reported. FD_CLOSE is posted once when the peer of a connected stream
// socket closes or resets (error 0 or WSAECONNRESET), after the data still
// queued has been read. Events other than these four are refused.
//
// WSAAsyncSelect makes the socket non-blocking. A new call replaces the
// earlier registration; events 0 (or hwnd null) cancels it. Replacing,
// cancelling and closesocket drop the socket's messages still queued, so no
// event of the old registration arrives afterwards; a socket closed with
// closesocket is forgotten at once. A window destroyed meanwhile ends the
// registration at the next event. Returns 0, or SOCKET_ERROR with WSAENOTSOCK
// (not a socket), WSAEINVAL (unknown event bits, no window for events,
// message 0) or WSAENOBUFS.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

constexpr LPARAM WSAMAKESELECTREPLY(long event, int error) {
    return static_cast<LPARAM>((static_cast<DWORD>(event) & 0xFFFF) |
                               ((static_cast<DWORD>(error) & 0xFFFF) << 16));
}
constexpr long WSAGETSELECTEVENT(LPARAM lParam) {
    return static_cast<long>(static_cast<DWORD>(lParam) & 0xFFFF);
}
constexpr int WSAGETSELECTERROR(LPARAM lParam) {
    return static_cast<int>((static_cast<DWORD>(lParam) >> 16) & 0xFFFF);
}

int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events);
// Ends the poller thread and forgets every registration (the library's
// unload does this; a later WSAAsyncSelect starts it again). Windows has no
// poller thread: nothing to do, and not running.
void QvStopAsyncSelect();
// Whether the poller thread is running, for tests of its start and stop.
bool QvAsyncSelectRunning();

#if !defined(_WIN32)
int QvConnect(SOCKET s, const sockaddr* name, int nameLen);
int QvConnect(SOCKET s, const sockaddr* name, socklen_t nameLen);
inline int QvConnect(SOCKET s, const sockaddr* name, size_t nameLen) {
    return QvConnect(s, name, static_cast<socklen_t>(nameLen));
}

#define connect(s, name, nameLen) QvConnect((s), (name), (nameLen))
#define send(s, buf, len, flags) QvSend((s), (buf), (len), (flags))
#define sendto(s, buf, len, flags, to, toLen) QvSendTo((s), (buf), (len), (flags), (to), (toLen))
#define recv(s, buf, len, flags) QvRecv((s), (buf), (len), (flags))
#define recvfrom(s, buf, len, flags, from, fromLen) \
    QvRecvFrom((s), (buf), (len), (flags), (from), (fromLen))
#define select(nfds, readSet, writeSet, exceptSet, timeout) \
    QvSelect((readSet), (writeSet), (exceptSet), (timeout))
#define getsockopt(s, level, name, value, length) \
    QvGetSockOpt((s), (level), (name), (value), (length))
#define setsockopt(s, level, name, value, length) \
    QvSetSockOpt((s), (level), (name), (value), (length))
#endif

QV_PLATFORM_END

// The system's spelling of an address's 32 bits, for the code above the
// layer; the backend gets the same macro from the system's headers.
#if defined(_WIN32) && !defined(QV_PLATFORM_BACKEND) && !defined(s_addr)
#define s_addr S_un.S_addr
#endif
