// Waiting on a socket so that a stop request still gets through: a worker
// thread that reads or connects waits on its socket together with a stop
// signal. The signal is set once, from any thread, and stays set: every wait
// on it, under way or later, ends at once.
//
// Linux: the signal is an eventfd, polled together with the socket. Windows:
// an event, waited on together with the socket's network events
// (WSAEventSelect, WSAWaitForMultipleEvents); the socket is non-blocking
// while a wait for it is under way (the system's rule for WSAEventSelect),
// and blocking again once it is over.
#pragma once
#include <cstdint>

#include "platform/socket.h"

QV_PLATFORM_BEGIN

class CSocketStopSignal {
public:
    CSocketStopSignal() = default;
    ~CSocketStopSignal();
    CSocketStopSignal(const CSocketStopSignal&) = delete;
    CSocketStopSignal& operator=(const CSocketStopSignal&) = delete;

    // Makes the signal (once; later calls do nothing). False when the system
    // has no room for it; the object is then unusable.
    bool Create();
    bool Created() const { return m_signal != -1; }

    // Sets the signal for good; any thread. Without Create, nothing.
    void Set();

    // Waits up to timeoutMs (INFINITE: no limit) for s to be readable (data,
    // its end or an error; a listening socket: a connection) or for the signal; s INVALID_SOCKET
    // waits for the signal alone. 1 readable, 0 time-out, -1 signalled (also when s was readable as
    // well) or failed.
    int WaitReadable(SOCKET s, DWORD timeoutMs);

    // Connects the blocking stream socket s to peer, waiting for the end of
    // the connect or the signal, or finishes the connect BeginConnect left
    // under way. 1 connected, 0 failed (*error: the Windows Sockets code), -1
    // signalled. Unless signalled, s is blocking again afterwards.
    int Connect(SOCKET s, const sockaddr_in& peer, int* error);

    // Begins connecting the blocking stream socket s to peer and looks once,
    // without waiting; any thread. 1 connected, 0 failed (*error), s blocking
    // again in both; -1 not over at once: Connect finishes it. On the loopback
    // a connect is over at once. Windows: nothing is begun (-1), as the wait
    // for a connect is tied to the waiting thread's own event.
    static int BeginConnect(SOCKET s, const sockaddr_in& peer, int* error);

private:
    intptr_t m_signal = -1;  // eventfd (Linux), event handle (Windows); -1 none
};

// recv on a blocking socket that never waits: with nothing to read it fails
// with WSAEWOULDBLOCK; a socket at its end gives 0.
int QvRecvNoWait(SOCKET s, void* buffer, int length);

QV_PLATFORM_END
