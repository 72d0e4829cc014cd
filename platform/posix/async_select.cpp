// The WSAAsyncSelect poller (contract in socket.h).
//
// Every registered socket sits in one epoll set with EPOLLONESHOT: a report
// disarms it, and it is armed again only when something may be posted (an
// event posted in this round, or the application read, sent or connected).
// So a socket whose state keeps reporting (a stream at its end, an
// unconnected one) costs one wake-up per application call, never a spin.
// epoll_ctl from the application's thread reaches a waiting epoll_wait at
// once; the eventfd only wakes the thread to stop it.
//
// Events are posted with the poller lock held, and closesocket takes the same
// lock to forget a socket and drop its queued messages: an event is either
// queued before the drop (and dropped) or never posted. Reports name the
// registration by id, not by descriptor, so a report that races with a close
// and a reused descriptor number finds nothing.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "platform/message.h"
#include "platform/posix/async_select_internal.h"
#include "platform/posix/queue_internal.h"
#include "platform/socket.h"

#undef getsockopt

namespace {

constexpr long kSupportedEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;
constexpr uint64_t kWakeId = 0;
constexpr int kReportsPerWait = 64;

struct Registration {
    uint64_t id = 0;
    SOCKET s = INVALID_SOCKET;
    HWND hwnd = nullptr;
    UINT message = 0;
    long enabled = 0;         // events that may be posted now
    bool stream = false;      // a stream socket: FD_CONNECT, FD_CLOSE apply
    bool connected = false;   // stream: a peer is attached
    bool connecting = false;  // stream: a connect is under way
    bool peerGone = false;    // stream: the peer closed or reset (reported once seen)
};

// Sockets registered with the poller. Kept outside it, so the hooks see that
// nothing is registered without touching the poller: its first use waits on
// the guard of a function-local static, and that wait may change errno (a
// futex wait that finds the guard released already reports EAGAIN), which
// turned a connect's EINPROGRESS into a failure.
std::atomic<int> g_registered{0};

bool AnyRegistered() {
    return g_registered.load(std::memory_order_acquire) != 0;
}

// Keeps errno across the hooks: the wrappers' callers read it afterwards.
class CErrnoKeeper {
public:
    CErrnoKeeper() : m_saved(errno) {}
    ~CErrnoKeeper() { errno = m_saved; }

private:
    int m_saved;
};

int PendingSocketError(SOCKET s) {
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
        err = errno;
    return err == 0 ? 0 : QvWsaErrorFromErrno(err);
}

u_long PendingBytes(SOCKET s) {
    u_long pending = 0;
    if (ioctlsocket(s, FIONREAD, &pending) != 0)
        return 0;
    return pending;
}

class CAsyncSelectPoller {
public:
    int Select(SOCKET s, HWND hwnd, UINT message, long events);
    void ReadDone(SOCKET s) { Enable(s, FD_READ, false); }
    void WriteBlocked(SOCKET s) { Enable(s, FD_WRITE, false); }
    void ConnectStarted(SOCKET s) { Enable(s, 0, true); }
    void Forget(SOCKET s);
    void Stop();
    bool Running() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_thread.joinable();
    }

private:
    using Table = std::unordered_map<SOCKET, Registration>;

    bool StartLocked();
    void Run();
    void Handle(uint64_t id, uint32_t reported);
    void Enable(SOCKET s, long event, bool connectStarted);
    void ArmLocked(const Registration& reg);
    void DropLocked(Table::iterator it);
    bool PostLocked(const Registration& reg, long event, int error);

    std::mutex m_lock;
    Table m_bySocket;                             // guarded by m_lock
    std::unordered_map<uint64_t, SOCKET> m_byId;  // guarded by m_lock
    uint64_t m_nextId = 1;                        // guarded by m_lock
    int m_epoll = -1;                             // guarded by m_lock
    int m_wake = -1;                              // guarded by m_lock
    bool m_stopping = false;                      // guarded by m_lock
    std::thread m_thread;                         // guarded by m_lock
};

bool CAsyncSelectPoller::StartLocked() {
    if (m_thread.joinable())
        return true;
    if (m_stopping)
        return false;  // a stop is under way on another thread
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeId;
    if (m_epoll < 0 || m_wake < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake) != 0) {
        for (int* fd : {&m_epoll, &m_wake}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
        return false;
    }
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (...) {
        close(m_epoll);
        close(m_wake);
        m_epoll = m_wake = -1;
        return false;
    }
    return true;
}

void CAsyncSelectPoller::ArmLocked(const Registration& reg) {
    epoll_event interest{};
    interest.events = EPOLLONESHOT;
    if (reg.enabled & FD_READ)
        interest.events |= EPOLLIN;
    if ((reg.enabled & FD_WRITE) || reg.connecting)
        interest.events |= EPOLLOUT;
    if ((reg.enabled & FD_CLOSE) && reg.stream)
        interest.events |= EPOLLRDHUP;
    interest.data.u64 = reg.id;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, reg.s, &interest);
}

void CAsyncSelectPoller::DropLocked(Table::iterator it) {
    const Registration& reg = it->second;
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, reg.s, nullptr);
    QvQueueRemovePosted(reg.hwnd, reg.message, static_cast<WPARAM>(reg.s));
    m_byId.erase(reg.id);
    m_bySocket.erase(it);
    g_registered.fetch_sub(1, std::memory_order_release);
}

bool CAsyncSelectPoller::PostLocked(const Registration& reg, long event, int error) {
    return PostMessageW(reg.hwnd, reg.message, static_cast<WPARAM>(reg.s),
                        WSAMAKESELECTREPLY(event, error)) != FALSE;
}

int CAsyncSelectPoller::Select(SOCKET s, HWND hwnd, UINT message, long events) {
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (s < 0 || ::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    const bool cancel = events == 0 || hwnd == nullptr;
    if ((events & ~kSupportedEvents) != 0 || (!cancel && (!IsWindow(hwnd) || message == 0))) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
        return SOCKET_ERROR;

    std::lock_guard<std::mutex> guard(m_lock);
    auto old = m_bySocket.find(s);
    if (old != m_bySocket.end())
        DropLocked(old);
    if (cancel)
        return 0;
    if (!StartLocked()) {
        WSASetLastError(WSAENOBUFS);
        return SOCKET_ERROR;
    }
    Registration reg;
    reg.id = m_nextId++;
    reg.s = s;
    reg.hwnd = hwnd;
    reg.message = message;
    reg.enabled = events;
    reg.stream = type == SOCK_STREAM;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    reg.connected =
        reg.stream && getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
    epoll_event interest{};
    interest.events = EPOLLONESHOT;
    interest.data.u64 = reg.id;
    try {
        m_bySocket.emplace(s, reg);
        m_byId.emplace(reg.id, s);
    } catch (...) {
        m_bySocket.erase(s);
        WSASetLastError(WSAENOBUFS);
        return SOCKET_ERROR;
    }
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, s, &interest) != 0) {
        const int err = errno;
        m_byId.erase(reg.id);
        m_bySocket.erase(s);
        errno = err;
        return SOCKET_ERROR;
    }
    g_registered.fetch_add(1, std::memory_order_release);
    ArmLocked(reg);
    return 0;
}

void CAsyncSelectPoller::Enable(SOCKET s, long event, bool connectStarted) {
    CErrnoKeeper keep;
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_bySocket.find(s);
    if (it == m_bySocket.end())
        return;
    Registration& reg = it->second;
    if (connectStarted) {
        if (!reg.stream || !(reg.enabled & FD_CONNECT))
            return;
        reg.connecting = true;
    } else {
        reg.enabled |= event;
    }
    ArmLocked(reg);
}

void CAsyncSelectPoller::Forget(SOCKET s) {
    CErrnoKeeper keep;
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_bySocket.find(s);
    if (it != m_bySocket.end())
        DropLocked(it);
}

void CAsyncSelectPoller::Handle(uint64_t id, uint32_t reported) {
    auto named = m_byId.find(id);
    if (named == m_byId.end())
        return;  // forgotten after the report was made
    auto it = m_bySocket.find(named->second);
    Registration& reg = it->second;
    bool posted = false;
    bool windowGone = false;
    auto post = [&](long event, int error) {
        if (!windowGone && PostLocked(reg, event, error))
            posted = true;
        else
            windowGone = true;
    };

    if (reg.connecting && (reported & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        const int error = PendingSocketError(reg.s);
        reg.connecting = false;
        reg.connected = error == 0;
        if (reg.enabled & FD_CONNECT)
            post(FD_CONNECT, error);
        if (error == 0 && (reg.enabled & FD_WRITE)) {
            reg.enabled &= ~FD_WRITE;
            post(FD_WRITE, 0);
        }
    } else {
        if (reg.stream && reg.connected && (reported & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
            reg.peerGone = true;
        const bool peerGone = reg.peerGone;
        const u_long pending = PendingBytes(reg.s);
        // A datagram socket's error (an ICMP answer) is read by recvfrom.
        const bool readable = (reported & EPOLLIN) || (!reg.stream && (reported & EPOLLERR));
        // At a stream's end with nothing left the news is the close.
        if ((reg.enabled & FD_READ) && readable && (!peerGone || pending > 0)) {
            reg.enabled &= ~FD_READ;
            post(FD_READ, 0);
        }
        if ((reg.enabled & FD_WRITE) && (reported & EPOLLOUT) && (!reg.stream || reg.connected)) {
            reg.enabled &= ~FD_WRITE;
            post(FD_WRITE, 0);
        }
        // FD_CLOSE waits until the data before it has been read.
        if ((reg.enabled & FD_CLOSE) && peerGone && pending == 0) {
            reg.enabled &= ~FD_CLOSE;
            post(FD_CLOSE, PendingSocketError(reg.s));
        }
    }
    if (windowGone)
        DropLocked(it);
    else if (posted)
        ArmLocked(reg);
}

void CAsyncSelectPoller::Run() {
    epoll_event reports[kReportsPerWait];
    int epoll;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        epoll = m_epoll;
    }
    for (;;) {
        const int count = epoll_wait(epoll, reports, kReportsPerWait, -1);
        if (count < 0 && errno != EINTR)
            return;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping)
            return;
        for (int i = 0; i < count; ++i) {
            if (reports[i].data.u64 != kWakeId)
                Handle(reports[i].data.u64, reports[i].events);
        }
    }
}

void CAsyncSelectPoller::Stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_thread.joinable() || m_stopping)
            return;
        uint64_t one = 1;
        ssize_t written;
        do {
            written = write(m_wake, &one, sizeof one);
        } while (written < 0 && errno == EINTR);
        // Unwoken, the thread would never end and the join never return: it
        // goes on polling instead.
        if (written != static_cast<ssize_t>(sizeof one))
            return;
        m_stopping = true;
        thread = std::move(m_thread);
    }
    thread.join();
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_bySocket.begin(); it != m_bySocket.end();) DropLocked(it++);
    close(m_epoll);
    close(m_wake);
    m_epoll = m_wake = -1;
    m_stopping = false;
}

// The poller once made, for those that only stop or ask (null before).
std::atomic<CAsyncSelectPoller*> g_poller{nullptr};

// Never freed: sockets may be closed during static destruction.
CAsyncSelectPoller& Poller() {
    static CAsyncSelectPoller* poller = [] {
        auto* made = new CAsyncSelectPoller;
        g_poller.store(made, std::memory_order_release);
        return made;
    }();
    return *poller;
}

// A program that links the platform layer statically ends the thread here;
// the library's unload stops it earlier.
struct CStopAtExit {
    ~CStopAtExit() { QvStopAsyncSelect(); }
} g_stopAtExit;

}  // namespace

int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) {
    try {
        return Poller().Select(s, hwnd, message, events);
    } catch (const std::bad_alloc&) {
        WSASetLastError(WSAENOBUFS);
        return SOCKET_ERROR;
    }
}

// Stopping or asking never makes a poller (at exit nothing may be made).
void QvStopAsyncSelect() {
    if (CAsyncSelectPoller* poller = g_poller.load(std::memory_order_acquire))
        poller->Stop();
}

bool QvAsyncSelectRunning() {
    CAsyncSelectPoller* poller = g_poller.load(std::memory_order_acquire);
    return poller && poller->Running();
}

void QvAsyncSelectReadDone(SOCKET s) {
    if (AnyRegistered())
        Poller().ReadDone(s);
}

void QvAsyncSelectWriteBlocked(SOCKET s) {
    if (AnyRegistered())
        Poller().WriteBlocked(s);
}

void QvAsyncSelectConnectStarted(SOCKET s) {
    if (AnyRegistered())
        Poller().ConnectStarted(s);
}

void QvAsyncSelectForget(SOCKET s) {
    if (AnyRegistered())
        Poller().Forget(s);
}
