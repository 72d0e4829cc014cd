// Windows Sockets over BSD sockets.
//
// The scheme: a SOCKET is the descriptor itself (platform/types.h) and the
// BSD calls that Windows Sockets shares by name and argument order are the
// system's own: socket, connect, bind, listen, accept, shutdown,
// getsockname, getpeername, inet_addr, inet_ntoa (glibc keeps its buffer per
// thread), htons/htonl/ntohs/ntohl. This header adds what Windows has beyond
// them, and redirects the few shared names whose Windows behaviour differs to
// wrappers here (function-like macros, so every call in a file that includes
// this header gets the Windows behaviour):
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
#pragma once

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#endif

#include "platform/types.h"

QV_PLATFORM_BEGIN

constexpr int SOCKET_ERROR = -1;
constexpr int SD_RECEIVE = SHUT_RD;
constexpr int SD_SEND = SHUT_WR;
constexpr int SD_BOTH = SHUT_RDWR;

constexpr WORD MAKEWORD(BYTE low, BYTE high) {
    return static_cast<WORD>(low | (static_cast<WORD>(high) << 8));
}

struct WSADATA {
    WORD wVersion;      // the version granted
    WORD wHighVersion;  // the highest version offered: 2.2
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};

// Counts the users of the sockets library (the calls work without it). A
// version below 1.1 is refused with WSAVERNOTSUPPORTED and not counted;
// otherwise the count rises and 0 is returned, and *data (may be null) gets
// the granted version: the requested one, at most 2.2.
int WSAStartup(WORD versionRequested, WSADATA* data);
// Lowers the count: 0, or SOCKET_ERROR with WSANOTINITIALISED at count 0.
int WSACleanup();
// The current count, for tests of the users' balance.
int QvWsaStartupCount();

int WSAGetLastError();
// Sets the code WSAGetLastError reads next (any non-negative code reads back
// unchanged).
void WSASetLastError(int code);

// Closes the descriptor; 0 or SOCKET_ERROR.
int closesocket(SOCKET s);

// FIONBIO (*argp non-zero: non-blocking) and FIONREAD (*argp: bytes that a
// recv can take now; for a datagram socket, the size of the next datagram).
// Other commands fail with WSAEINVAL. 0 or SOCKET_ERROR.
int ioctlsocket(SOCKET s, long cmd, u_long* argp);

// The IPv4 addresses of a host name or dotted address (network byte order,
// in the resolver's order, at most `capacity`) stored in addresses. Safe on
// any thread. Returns the number stored, or SOCKET_ERROR with
// WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA (the name has
// no IPv4 address) or WSAEINVAL (null or empty name, null addresses with a
// positive capacity, negative capacity).
int QvGetHostAddresses(const char* name, DWORD* addresses, int capacity);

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

// --- WSAAsyncSelect: socket events as window messages ---
//
// One process-wide poller thread (epoll), started on first use, watches the
// registered sockets and posts `message` to the window's thread with wParam
// the socket and lParam WSAMAKESELECTREPLY(event, error). Windows' re-enabling
// rule holds: after an FD_READ no other FD_READ is posted for the socket
// until the application calls recv or recvfrom on it (the wrappers below);
// data still there then gives a new FD_READ. FD_WRITE is posted once when the
// socket can send (a stream socket: once connected) and again only after a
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
// unload does this; a later WSAAsyncSelect starts it again).
void QvStopAsyncSelect();
// Whether the poller thread is running, for tests of its start and stop.
bool QvAsyncSelectRunning();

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

QV_PLATFORM_END
