#include "platform/socket_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

int PollTimeout(DWORD timeoutMs) {
    if (timeoutMs == INFINITE)
        return -1;
    return timeoutMs > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
}

}  // namespace

CSocketStopSignal::~CSocketStopSignal() {
    if (m_signal != -1)
        ::close(static_cast<int>(m_signal));
}

bool CSocketStopSignal::Create() {
    if (m_signal == -1)
        m_signal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_signal != -1;
}

void CSocketStopSignal::Set() {
    // Nobody reads the counter, so it stays readable once written.
    if (m_signal == -1)
        return;
    const uint64_t one = 1;
    ssize_t written = ::write(static_cast<int>(m_signal), &one, sizeof one);
    (void)written;  // a full counter is readable already
}

int CSocketStopSignal::WaitReadable(SOCKET s, DWORD timeoutMs) {
    pollfd waits[2] = {{static_cast<int>(m_signal), POLLIN, 0}, {s, POLLIN, 0}};
    const nfds_t count = s == INVALID_SOCKET ? 1 : 2;
    for (;;) {
        const int ready = ::poll(waits, count, PollTimeout(timeoutMs));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || waits[0].revents)
            return -1;
        return ready == 0 ? 0 : 1;
    }
}

namespace {

// The outcome of a connect that has ended (poll found s writable): 1
// connected, 0 failed (*error).
int ConnectOutcome(SOCKET s, int* error) {
    int code = 0;
    int size = sizeof code;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &code, &size) != 0) {
        *error = WSAGetLastError();
        return 0;
    }
    if (code != 0) {
        *error = code;  // already a Windows Sockets code
        return 0;
    }
    return 1;
}

// Connects s without blocking and waits for the outcome on the poll set
// (waits[0] is s, for POLLOUT; any other entry ready ends the wait): 1
// connected, 0 failed (*error is the Windows Sockets code; s is blocking
// again), -1 when the wait ended first, s left non-blocking with its connect
// under way. A connect begun before answers EALREADY while it still is, and
// its outcome once it is over.
int ConnectAndWait(SOCKET s, const sockaddr_in& peer, int* error, pollfd* waits, nfds_t count,
                   int timeoutMs) {
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        *error = WSAGetLastError();
        return 0;
    }
    int result = 1;
    if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        result = 0;
        *error = WSAGetLastError();
        if (errno == EINPROGRESS || errno == EALREADY) {
            int ready;
            do {
                ready = ::poll(waits, count, timeoutMs);
            } while (ready < 0 && errno == EINTR);
            if (ready == 0)
                return -1;
            for (nfds_t i = 1; ready > 0 && i < count; ++i) {
                if (waits[i].revents)
                    return -1;
            }
            if (ready < 0)
                *error = WSAGetLastError();
            else
                result = ConnectOutcome(s, error);
        }
    }
    nonBlocking = 0;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    return result;
}

}  // namespace

int CSocketStopSignal::BeginConnect(SOCKET s, const sockaddr_in& peer, int* error) {
    pollfd wait{s, POLLOUT, 0};
    return ConnectAndWait(s, peer, error, &wait, 1, 0);
}

int CSocketStopSignal::Connect(SOCKET s, const sockaddr_in& peer, int* error) {
    pollfd waits[2] = {{s, POLLOUT, 0}, {static_cast<int>(m_signal), POLLIN, 0}};
    return ConnectAndWait(s, peer, error, waits, 2, -1);
}

int QvRecvNoWait(SOCKET s, void* buffer, int length) {
    const int got = recv(s, buffer, length, MSG_DONTWAIT);
    // The wrapper reads a blocking socket's "would block" as its receive
    // time-out; without waiting there is none.
    if (got < 0 && WSAGetLastError() == WSAETIMEDOUT)
        WSASetLastError(WSAEWOULDBLOCK);
    return got;
}
