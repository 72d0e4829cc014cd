#define QV_PLATFORM_BACKEND
#include "platform/socket_wait.h"

#include "platform/win/windows_api.h"

namespace QvPlatform {
namespace {

// The event a thread waits on for its socket's network events: one per
// thread, as several workers of one signal may wait at once. It is kept in a
// fiber-local slot whose callback closes it when the thread ends: a
// thread-local object with a destructor would have the runtime run that
// clean-up, which can wedge the process's exit.
void WINAPI CloseThreadSocketEvent(void* event) {
    if (event)
        ::WSACloseEvent(static_cast<::WSAEVENT>(event));
}

::WSAEVENT ThreadSocketEvent() {
    static const DWORD slot = ::FlsAlloc(CloseThreadSocketEvent);
    if (slot == FLS_OUT_OF_INDEXES)
        return WSA_INVALID_EVENT;
    if (void* event = ::FlsGetValue(slot))
        return static_cast<::WSAEVENT>(event);
    ::WSAEVENT event = ::WSACreateEvent();
    if (event != WSA_INVALID_EVENT && !::FlsSetValue(slot, event)) {
        ::WSACloseEvent(event);
        return WSA_INVALID_EVENT;
    }
    return event;
}

// Ends the event selection and makes the socket blocking again.
void EndSelection(SOCKET s) {
    ::WSAEventSelect(s, nullptr, 0);
    u_long blocking = 0;
    ::ioctlsocket(s, FIONBIO, &blocking);
}

::HANDLE Handle(intptr_t signal) {
    return reinterpret_cast<::HANDLE>(signal);
}

}  // namespace

CSocketStopSignal::~CSocketStopSignal() {
    if (m_signal != -1)
        ::CloseHandle(Handle(m_signal));
}

bool CSocketStopSignal::Create() {
    if (m_signal == -1) {
        ::HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event)
            m_signal = reinterpret_cast<intptr_t>(event);
    }
    return m_signal != -1;
}

void CSocketStopSignal::Set() {
    if (m_signal != -1)
        ::SetEvent(Handle(m_signal));
}

int CSocketStopSignal::WaitReadable(SOCKET s, DWORD timeoutMs) {
    if (s == INVALID_SOCKET) {
        const DWORD waited = ::WaitForSingleObject(Handle(m_signal), timeoutMs);
        return waited == WAIT_TIMEOUT ? 0 : -1;
    }
    ::WSAEVENT event = ThreadSocketEvent();
    // FD_ACCEPT too: a listening socket is readable when a connection waits.
    if (event == WSA_INVALID_EVENT ||
        ::WSAEventSelect(s, event, FD_READ | FD_ACCEPT | FD_CLOSE) != 0)
        return -1;
    // The signal first: when both are set, the lower index is reported.
    const ::HANDLE waits[2] = {Handle(m_signal), event};
    const DWORD waited = ::WSAWaitForMultipleEvents(2, waits, FALSE, timeoutMs, FALSE);
    ::WSANETWORKEVENTS events;
    ::WSAEnumNetworkEvents(s, event, &events);  // also resets the event
    EndSelection(s);
    if (waited == WSA_WAIT_EVENT_0 + 1)
        return 1;
    return waited == WSA_WAIT_TIMEOUT ? 0 : -1;
}

int CSocketStopSignal::Connect(SOCKET s, const sockaddr_in& peer, int* error) {
    ::WSAEVENT event = ThreadSocketEvent();
    if (event == WSA_INVALID_EVENT) {
        *error = static_cast<int>(::GetLastError());
        return 0;
    }
    if (::WSAEventSelect(s, event, FD_CONNECT) != 0) {
        *error = ::WSAGetLastError();
        return 0;
    }
    int result = 1;
    if (::connect(s, reinterpret_cast<const ::sockaddr*>(&peer), sizeof peer) != 0) {
        result = 0;
        *error = ::WSAGetLastError();
        if (*error == WSAEWOULDBLOCK) {
            const ::HANDLE waits[2] = {event, Handle(m_signal)};
            const DWORD waited = ::WSAWaitForMultipleEvents(2, waits, FALSE, WSA_INFINITE, FALSE);
            ::WSANETWORKEVENTS events{};
            if (waited == WSA_WAIT_EVENT_0 + 1) {
                EndSelection(s);
                return -1;
            }
            if (waited != WSA_WAIT_EVENT_0 || ::WSAEnumNetworkEvents(s, event, &events) != 0)
                *error = ::WSAGetLastError();
            else if (!(events.lNetworkEvents & FD_CONNECT))
                *error = WSAEINVAL;  // woken without the connect's end: not expected
            else if (events.iErrorCode[FD_CONNECT_BIT] != 0)
                *error = events.iErrorCode[FD_CONNECT_BIT];
            else
                result = 1;
        }
    }
    ::WSAResetEvent(event);
    EndSelection(s);
    return result;
}

int CSocketStopSignal::BeginConnect(SOCKET, const sockaddr_in&, int*) {
    // The wait for a connect needs the waiting thread's own event: Connect,
    // on the thread that waits, does it all.
    return -1;
}

int QvRecvNoWait(SOCKET s, void* buffer, int length) {
    // A blocking socket has no per-call flag for this: look first.
    ::fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    ::timeval now{0, 0};
    const int ready = ::select(0, &readable, nullptr, nullptr, &now);
    if (ready < 0)
        return SOCKET_ERROR;
    if (ready == 0) {
        ::WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    return ::recv(s, static_cast<char*>(buffer), length, 0);
}

}  // namespace QvPlatform
