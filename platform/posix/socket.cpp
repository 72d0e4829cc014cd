/*
 * Gives Winsock-style callers BSD sockets: each wrapper checks its arguments, makes the system
 * call and returns a count, 0 or SOCKET_ERROR. The reason for a failure stays in errno and becomes
 * a Windows Sockets code only when WSAGetLastError reads it, so it has to be read before another
 * call changes errno. Connects, sends, receives and closes also tell the async-select code what
 * happened to the socket. The startup count under g_startupLock is the only state kept here, and
 * the socket calls do not consult it.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/posix/async_select_internal.h"

// The wrappers call the system's functions, not themselves.
#undef connect
#undef send
#undef sendto
#undef recv
#undef recvfrom
#undef select
#undef getsockopt
#undef setsockopt

namespace {

std::mutex g_startupLock;
int g_startupCount = 0;

// WSASetLastError stores a code with no errno row as this base plus the code,
// far above every errno value, so it reads back unchanged.
constexpr int kPrivateErrnoBase = 0x40000000;

struct ErrnoWsaRow {
    int err;
    int code;
};
constexpr ErrnoWsaRow kErrnoWsaRows[] = {
#define QV_ERRNO_WSA(errnoValue, name) {errnoValue, name},
#include "platform/error_list.h"
};

// The first errno that reads as `code`, so that WSAGetLastError gives it back.
int ErrnoForWsaError(int code) {
    // Rows are tried in order and the first match wins, which matters when several errno values
    // share one code. A code such as 10093 without a row would be stored as 1073741824 + 10093 =
    // 1073751917, and WSAGetLastError subtracts the base again.
    for (const ErrnoWsaRow& row : kErrnoWsaRows) {
        if (row.code == code)
            return row.err;
    }
    return kPrivateErrnoBase + code;
}

int Fail(int err) {
    errno = err;
    return SOCKET_ERROR;
}

// A descriptor whose flags cannot be read counts as not blocking, so its error is passed on
// unchanged instead of being turned into a time-out.
bool IsBlocking(SOCKET s) {
    const int flags = fcntl(s, F_GETFL);
    return flags >= 0 && !(flags & O_NONBLOCK);
}

// A receive on a blocking socket that reports "would block" ran into its
// SO_RCVTIMEO: Windows calls that a time-out.
int ReceiveError(SOCKET s, int err) {
    // The caller hands errno over as err because the fcntl inside IsBlocking may overwrite it;
    // Fail then puts the right value back.
    if ((err == EAGAIN || err == EWOULDBLOCK) && IsBlocking(s))
        return Fail(ETIMEDOUT);
    return Fail(err);
}

int Receive(SOCKET s, void* buf, int len, int flags, sockaddr* from, socklen_t* fromLen) {
    if (len < 0 || (!buf && len > 0))
        return Fail(EFAULT);
    // recvmsg is used because its msg_flags reveal a cut datagram, which the byte count of a plain
    // recv does not.
    iovec iov{buf, static_cast<size_t>(len)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (from && fromLen) {
        msg.msg_name = from;
        msg.msg_namelen = *fromLen;
    }
    ssize_t got;
    do {
        got = ::recvmsg(s, &msg, flags);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return ReceiveError(s, errno);
    // Stored before the truncation test, so the sender's address length is valid even when the
    // datagram was too long.
    if (from && fromLen)
        *fromLen = msg.msg_namelen;
    // With a 100-byte buffer and a 150-byte datagram, recvmsg returns 100 and sets MSG_TRUNC. The
    // caller gets SOCKET_ERROR with EMSGSIZE, and the first 100 bytes are in buf.
    if (msg.msg_flags & MSG_TRUNC)
        return Fail(EMSGSIZE);  // the buffer holds the cut datagram
    return static_cast<int>(got);
}

int HighestDescriptor(const fd_set* set, int highest) {
    if (!set)
        return highest;
    // Scans downwards and stops above the highest descriptor found so far, since lower ones cannot
    // change the result. If 5 is already known and this set holds only 3, the loop ends at 6 and 5
    // is returned.
    for (int fd = FD_SETSIZE - 1; fd > highest; --fd) {
        if (FD_ISSET(fd, set))
            return fd;
    }
    return highest;
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
    // The low byte is the major version and the high byte the minor one. Anything below 1.1 is
    // refused through the return value, without touching the count or the last error.
    const BYTE major = static_cast<BYTE>(versionRequested & 0xFF);
    const BYTE minor = static_cast<BYTE>(versionRequested >> 8);
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    {
        std::lock_guard<std::mutex> lock(g_startupLock);
        ++g_startupCount;
    }
    if (data) {
        std::memset(data, 0, sizeof(*data));
        // A request above 2.2 is answered with 2.2 and a lower one with itself: 3.0 gives 2.2,
        // while 1.1 stays 1.1.
        data->wVersion =
            (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : versionRequested;
        data->wHighVersion = MAKEWORD(2, 2);
        std::strcpy(data->szDescription, "BSD sockets");
        std::strcpy(data->szSystemStatus, "Running");
        data->iMaxSockets = 0;  // no fixed limit (Windows Sockets 2 reports 0 as well)
        data->iMaxUdpDg = 0;
    }
    return 0;
}

int WSACleanup() {
    std::lock_guard<std::mutex> lock(g_startupLock);
    // A cleanup without a matching startup fails here, so the count never drops below zero.
    if (g_startupCount == 0) {
        WSASetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    --g_startupCount;
    return 0;
}

int QvWsaStartupCount() {
    std::lock_guard<std::mutex> lock(g_startupLock);
    return g_startupCount;
}

int WSAGetLastError() {
    const int err = errno;
    if (err >= kPrivateErrnoBase)
        return err - kPrivateErrnoBase;
    return QvWsaErrorFromErrno(err);
}

void WSASetLastError(int code) {
    errno = ErrnoForWsaError(code);
}

int closesocket(SOCKET s) {
    // Must come before the close: once the descriptor is free, another thread may be given the
    // same number, and a later call would name that new socket.
    QvAsyncSelectForget(s);
    // Linux releases the descriptor even when close is interrupted, so it is
    // never retried: a retry could close a descriptor reused meanwhile.
    if (::close(s) != 0 && errno != EINTR)
        return SOCKET_ERROR;
    return 0;
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
    if (!argp)
        return Fail(EFAULT);
    if (cmd == static_cast<long>(FIONBIO)) {
        const int flags = fcntl(s, F_GETFL);
        if (flags < 0)
            return SOCKET_ERROR;
        // Only O_NONBLOCK changes; the other status flags are written back as they were read.
        const int wanted = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (fcntl(s, F_SETFL, wanted) != 0)
            return SOCKET_ERROR;
        return 0;
    }
    if (cmd == static_cast<long>(FIONREAD)) {
        // The system writes an int here, so it goes through a local one rather than into *argp,
        // whose type may have another width.
        int available = 0;
        if (::ioctl(s, FIONREAD, &available) != 0)
            return SOCKET_ERROR;
        *argp = available > 0 ? static_cast<u_long>(available) : 0;
        return 0;
    }
    return Fail(EINVAL);
}

// Fills addresses with IPv4 addresses in network byte order and returns how many were stored.
// Results beyond capacity are dropped without an error, and a capacity of 0 only tests whether the
// name resolves.
int QvGetHostAddresses(const char* name, DWORD* addresses, int capacity) {
    if (!name || !name[0] || capacity < 0 || (capacity > 0 && !addresses)) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means that the cause is in errno, so it is read before any other call. If
        // errno is 0 it names no cause, and WSANO_RECOVERY is reported.
        const int err = (rc == EAI_SYSTEM) ? errno : rc;
        WSASetLastError(err == 0 ? WSANO_RECOVERY : QvWsaErrorFromErrno(err));
        return SOCKET_ERROR;
    }
    int count = 0;
    for (const addrinfo* entry = list; entry && count < capacity; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || !entry->ai_addr ||
            entry->ai_addrlen < sizeof(sockaddr_in))
            continue;
        addresses[count++] = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
    }
    ::freeaddrinfo(list);
    return count;
}

namespace {

// POSIX lets the two values differ, so both are tested.
bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

int QvConnect(SOCKET s, const sockaddr* name, socklen_t nameLen) {
    const int rc = ::connect(s, name, nameLen);
    // A connect still under way is announced as well, yet the caller gets SOCKET_ERROR and must
    // look at the error to tell it from a refusal.
    if (rc == 0 || errno == EINPROGRESS || errno == EALREADY)
        QvAsyncSelectConnectStarted(s);
    return rc == 0 ? 0 : SOCKET_ERROR;
}

int QvConnect(SOCKET s, const sockaddr* name, int nameLen) {
    if (nameLen < 0)
        return Fail(EFAULT);
    return QvConnect(s, name, static_cast<socklen_t>(nameLen));
}

int QvSend(SOCKET s, const void* buf, int len, int flags) {
    if (len < 0 || (!buf && len > 0))
        return Fail(EFAULT);
    ssize_t sent;
    do {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE,
        // which by default ends the process. The count returned may be smaller than len.
        sent = ::send(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (WouldBlock() && IsBlocking(s))
            return Fail(ETIMEDOUT);  // SO_SNDTIMEO ran out
        if (WouldBlock())
            QvAsyncSelectWriteBlocked(s);
        return SOCKET_ERROR;
    }
    return static_cast<int>(sent);
}

int QvSendTo(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int toLen) {
    if (len < 0 || (!buf && len > 0) || toLen < 0)
        return Fail(EFAULT);
    ssize_t sent;
    do {
        sent = ::sendto(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL, to,
                        static_cast<socklen_t>(toLen));
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && WouldBlock())
        QvAsyncSelectWriteBlocked(s);
    return sent < 0 ? SOCKET_ERROR : static_cast<int>(sent);
}

int QvRecv(SOCKET s, void* buf, int len, int flags) {
    const int got = Receive(s, buf, len, flags, nullptr, nullptr);
    // Reported whether the receive succeeded or failed.
    QvAsyncSelectReadDone(s);
    return got;
}

int QvRecvFrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, int* fromLen) {
    if (from && fromLen && *fromLen < 0)
        return Fail(EFAULT);
    // Receive works on this copy because the caller's length is an int, not a socklen_t. If from
    // is null the copy stays unchanged and the caller gets its own value back.
    socklen_t length = fromLen ? static_cast<socklen_t>(*fromLen) : 0;
    const int got = Receive(s, buf, len, flags, from, fromLen ? &length : nullptr);
    // A cut datagram returns SOCKET_ERROR but still has a sender, so its address length is passed
    // on too.
    if (fromLen && (got >= 0 || errno == EMSGSIZE))
        *fromLen = static_cast<int>(length);
    QvAsyncSelectReadDone(s);
    return got;
}

int QvRecvFrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, socklen_t* fromLen) {
    const int got = Receive(s, buf, len, flags, from, fromLen);
    QvAsyncSelectReadDone(s);
    return got;
}

int QvSelect(fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout) {
    int highest = -1;
    highest = HighestDescriptor(readSet, highest);
    highest = HighestDescriptor(writeSet, highest);
    highest = HighestDescriptor(exceptSet, highest);
    // Without a descriptor in any set the call fails at once, where the system's select would
    // simply sleep for the time-out.
    if (highest < 0)
        return Fail(EINVAL);
    if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0))
        return Fail(EINVAL);
    // The sets are inputs again after an interruption; keep the originals.
    fd_set inRead, inWrite, inExcept;
    if (readSet)
        inRead = *readSet;
    if (writeSet)
        inWrite = *writeSet;
    if (exceptSet)
        inExcept = *exceptSet;
    // -1 stands for no time-out and leaves wait null below, so select waits without limit; a zero
    // time-out stays 0 and only polls.
    const long long timeoutUs =
        timeout ? static_cast<long long>(timeout->tv_sec) * 1000000 + timeout->tv_usec : -1;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        timeval remaining{};
        timeval* wait = nullptr;
        if (timeoutUs >= 0) {
            const long long elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count();
            // Each round waits only for what is left, so interruptions do not lengthen the total.
            // With 2.5 s asked and 1 s gone, 1500000 us remain, which become 1 s and 500000 us.
            // Once the time is used up, one last poll is made.
            const long long leftUs = timeoutUs > elapsedUs ? timeoutUs - elapsedUs : 0;
            remaining.tv_sec = static_cast<time_t>(leftUs / 1000000);
            remaining.tv_usec = static_cast<suseconds_t>(leftUs % 1000000);
            wait = &remaining;
        }
        const int ready = ::select(highest + 1, readSet, writeSet, exceptSet, wait);
        if (ready >= 0)
            return ready;
        if (errno != EINTR)
            return SOCKET_ERROR;
        if (readSet)
            *readSet = inRead;
        if (writeSet)
            *writeSet = inWrite;
        if (exceptSet)
            *exceptSet = inExcept;
    }
}

namespace {

bool IsTimeoutOption(int level, int name) {
    // The level is tested too, because option numbers are reused at other levels.
    return level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO);
}

}  // namespace

int QvGetSockOpt(SOCKET s, int level, int name, void* value, socklen_t* length) {
    if (!value || !length)
        return Fail(EFAULT);
    if (IsTimeoutOption(level, name)) {
        if (*length < sizeof(DWORD))
            return Fail(EFAULT);
        timeval tv{};
        socklen_t tvLength = sizeof(tv);
        if (::getsockopt(s, level, name, &tv, &tvLength) != 0)
            return SOCKET_ERROR;
        // Callers see time-outs as a DWORD of milliseconds while the system keeps a timeval: 1 s
        // and 500000 us read as 1500. Values too large for a DWORD are capped.
        const long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
        const DWORD out =
            ms > static_cast<long long>(UINT32_MAX) ? UINT32_MAX : static_cast<DWORD>(ms);
        std::memcpy(value, &out, sizeof(out));
        *length = sizeof(out);
        return 0;
    }
    if (::getsockopt(s, level, name, value, length) != 0)
        return SOCKET_ERROR;
    // The pending errno is translated in place, so callers such as ConnectOutcome can use it
    // directly as a Windows Sockets code.
    if (level == SOL_SOCKET && name == SO_ERROR && *length >= sizeof(int)) {
        int err = 0;
        std::memcpy(&err, value, sizeof(err));
        err = QvWsaErrorFromErrno(err);
        std::memcpy(value, &err, sizeof(err));
    }
    return 0;
}

int QvGetSockOpt(SOCKET s, int level, int name, void* value, int* length) {
    if (!length || *length < 0)
        return Fail(EFAULT);
    socklen_t systemLength = static_cast<socklen_t>(*length);
    // On failure the caller's *length is left as it was.
    if (QvGetSockOpt(s, level, name, value, &systemLength) != 0)
        return SOCKET_ERROR;
    *length = static_cast<int>(systemLength);
    return 0;
}

int QvSetSockOpt(SOCKET s, int level, int name, const void* value, int length) {
    if (!value || length < 0)
        return Fail(EFAULT);
    if (IsTimeoutOption(level, name)) {
        if (static_cast<size_t>(length) < sizeof(DWORD))
            return Fail(EFAULT);
        // Copied bytewise because value need not be aligned for a DWORD. 1500 ms becomes 1 s and
        // 500000 us, the reverse of QvGetSockOpt.
        DWORD ms = 0;
        std::memcpy(&ms, value, sizeof(ms));
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(ms / 1000);
        tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
        return ::setsockopt(s, level, name, &tv, sizeof(tv)) == 0 ? 0 : SOCKET_ERROR;
    }
    return ::setsockopt(s, level, name, value, static_cast<socklen_t>(length)) == 0 ? 0
                                                                                    : SOCKET_ERROR;
}
