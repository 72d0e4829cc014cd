#include "transport/tcp_socket_thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/thread.h"
#include "runtime/log_help.h"
#include "runtime/status_codes.h"
#include "transport/tcp_recv_policy.h"

namespace Qorva {
namespace {

using Log = TLogHelp<CTCPSocketThread>;

TCPSocketReport* NewReport(DWORD kind) {
    auto* report = static_cast<TCPSocketReport*>(std::calloc(1, sizeof(TCPSocketReport)));
    if (report)
        report->dwKind = kind;
    return report;
}

// The window side owns the record once the post is accepted; otherwise it is
// freed here. 0 when it could not be posted (the window is gone).
int PostReport(HWND window, void* owner, TCPSocketReport* report) {
    report->pOwner = owner;
    if (PostMessageW(window, WM_TCP_SOCKET_REPORT, reinterpret_cast<WPARAM>(report), 0))
        return 1;
    FreeTCPSocketReport(report);
    return 0;
}

int PostDataBlock(HWND window, void* owner, TCPRecvBlock block) {
    TCPSocketReport* report = NewReport(kTCPReportData);
    if (!report) {
        std::free(block.pData);
        return 0;
    }
    report->pData = block.pData;
    report->dwLength = block.dwLength;
    return PostReport(window, owner, report);
}

int PollTimeout(DWORD timeoutMs) {
    if (timeoutMs == INFINITE)
        return -1;
    return timeoutMs > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
}

}  // namespace

void FreeTCPSocketReport(TCPSocketReport* report) {
    if (!report)
        return;
    std::free(report->pData);
    std::free(report);
}

CTCPSocketThread::CTCPSocketThread() {
    InitializeCriticalSection(&m_socketLock);
}

CTCPSocketThread::~CTCPSocketThread() {
    Stop();
    if (m_stopFd >= 0)
        ::close(m_stopFd);
    DeleteCriticalSection(&m_socketLock);
}

void CTCPSocketThread::Bind(void* owner, HWND window) {
    m_pOwner = owner;
    m_hWindow = window;
}

int CTCPSocketThread::Start(DWORD address, WORD port) {
    if (address == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A worker started after the stop would end at once without a report.
    if (Stopped())
        return 1;
    if (m_stopFd < 0) {
        m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_stopFd < 0)
            return 1;  // as a failed start: no worker, no report
    }
    CloseWorkerHandles(false);
    auto* start = static_cast<StartRecord*>(std::malloc(sizeof(StartRecord)));
    if (!start)
        return 1;
    *start = StartRecord{this, m_hWindow, address, port, m_bKeepSocket.load(), m_pOwner};
    uintptr_t worker = _beginthreadex(nullptr, 0, WorkerMain, start, 0, nullptr);
    if (!worker) {
        std::free(start);
        return 1;
    }
    try {
        m_workers.push_back(reinterpret_cast<HANDLE>(worker));
    } catch (...) {
        // Without room for its handle the worker cannot be waited for: stop it.
        m_bStop.store(1);
        WaitForSingleObject(reinterpret_cast<HANDLE>(worker), INFINITE);
        CloseHandle(reinterpret_cast<HANDLE>(worker));
    }
    return 1;
}

void CTCPSocketThread::Stop() {
    m_bStop.store(1);
    if (m_stopFd >= 0) {
        const uint64_t one = 1;
        ssize_t written = ::write(m_stopFd, &one, sizeof one);
        (void)written;  // a full counter is readable already
    }
    CloseWorkerHandles(true);
}

void CTCPSocketThread::CloseWorkerHandles(bool waitForEach) {
    auto keep = m_workers.begin();
    for (HANDLE worker : m_workers) {
        if (waitForEach || WaitForSingleObject(worker, 0) == WAIT_OBJECT_0) {
            WaitForSingleObject(worker, INFINITE);
            CloseHandle(worker);
        } else {
            *keep++ = worker;
        }
    }
    m_workers.erase(keep, m_workers.end());
}

int CTCPSocketThread::Send(const char* data, int length) {
    if (length < 0 || (!data && length)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    CCriticalSectionLock lock(&m_socketLock);
    const SOCKET s = m_socket.load();
    if (s == INVALID_SOCKET) {
        SetLastError(kStatusNoSocket);
        return 0;
    }
    if (Stopped()) {
        SetLastError(kStatusStopping);
        return 0;
    }
    const ssize_t sent = ::send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return sent == length ? 1 : 0;
}

void CTCPSocketThread::SetRecvRateLimit(DWORD limitKiB) {
    if (m_dwRecvFlags.load() & kRecvOptionRateLimit)
        m_dwRateLimit.store(limitKiB);
}

void CTCPSocketThread::SetRecvMergeSize(DWORD mergeSize) {
    if (m_dwRecvFlags.load() & kRecvOptionMerge)
        m_dwMergeSize.store(mergeSize);
}

void CTCPSocketThread::SetRecvOptions(const SocketRecvOptions* options) {
    if (!options)
        return;
    m_dwMergeSize.store(options->dwMergeSize);
    m_dwRateLimit.store(options->dwRateLimit);
    m_dwRecvFlags.store(options->dwFlags);
}

unsigned CTCPSocketThread::WorkerMain(void* param) {
    StartRecord start = *static_cast<StartRecord*>(param);
    std::free(param);
    start.pController->RunConnection(start);
    return 0;
}

void CTCPSocketThread::RunConnection(const StartRecord& start) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Stopped()) {
        if (s != INVALID_SOCKET)
            ::close(s);
        return;
    }
    int error = 0;
    int connected = 0;
    if (s == INVALID_SOCKET)
        error = QvWsaErrorFromErrno(errno);
    else
        connected = ConnectOrStop(s, start.dwAddress, static_cast<WORD>(start.dwPort), &error);
    if (connected == 0) {
        in_addr address;
        address.s_addr = start.dwAddress;
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address, dotted, sizeof dotted);
        Log::LogError(u"socketthread connect ip %hs port : %d failed!\nErrorCode = %d", dotted,
                      static_cast<int>(start.dwPort), error);
    }
    if (connected >= 0 && !Stopped()) {
        {
            CCriticalSectionLock lock(&m_socketLock);
            m_socket.store(s);
        }
        TCPSocketReport* report = NewReport(kTCPReportConnect);
        if (report) {
            report->bConnected = connected;
            PostReport(start.hWindow, start.pOwner, report);
        }
        if (connected == 1 && report)
            ReceiveLoop(s, start);
    }
    // Every way out ends here, the failed connect included.
    CCriticalSectionLock lock(&m_socketLock);
    if (m_socket.load() == s)
        m_socket.store(INVALID_SOCKET);
    if (s != INVALID_SOCKET && !start.bKeepSocket)
        ::close(s);
}

int CTCPSocketThread::ConnectOrStop(SOCKET s, DWORD address, WORD port, int* error) {
    const int blockingFlags = fcntl(s, F_GETFL);
    if (blockingFlags < 0 || fcntl(s, F_SETFL, blockingFlags | O_NONBLOCK) < 0) {
        *error = QvWsaErrorFromErrno(errno);
        return 0;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    peer.sin_port = htons(port);
    int result = 1;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) {
            *error = QvWsaErrorFromErrno(errno);
            result = 0;
        } else {
            pollfd waits[2] = {{s, POLLOUT, 0}, {m_stopFd, POLLIN, 0}};
            int ready;
            do {
                ready = ::poll(waits, 2, -1);
            } while (ready < 0 && errno == EINTR);
            if (ready < 0) {
                *error = QvWsaErrorFromErrno(errno);
                result = 0;
            } else if (waits[1].revents) {
                return -1;
            } else {
                int soError = 0;
                socklen_t size = sizeof soError;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &size) != 0)
                    soError = errno;
                if (soError != 0) {
                    *error = QvWsaErrorFromErrno(soError);
                    result = 0;
                }
            }
        }
    }
    // Back to blocking: Send hands every block to the socket in one call.
    fcntl(s, F_SETFL, blockingFlags);
    return result;
}

int CTCPSocketThread::WaitReadable(SOCKET s, DWORD timeoutMs) {
    pollfd waits[2] = {{m_stopFd, POLLIN, 0}, {s, POLLIN, 0}};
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

void CTCPSocketThread::ReceiveLoop(SOCKET s, const StartRecord& start) {
    // Whether the rate limit applies is decided once; its value is re-read.
    const bool rateLimited =
        (m_dwRecvFlags.load() & kRecvOptionRateLimit) && m_dwRateLimit.load() != 0;
    linger lingerOption{1, 1};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
    const DWORD startTick = GetTickCount();
    uint64_t received = 0;
    CTCPRecvMerger merger;
    merger.StartPeriod(startTick);
    BYTE buffer[kRecvChunkBytes];
    for (;;) {
        const DWORD mergeSize = m_dwMergeSize.load();
        const bool merging = RecvMergeInForce(m_dwRecvFlags.load(), mergeSize);
        const DWORD blockBytes = RecvMergeBytes(mergeSize);
        if (TCPRecvBlock due = merger.TakeDue(GetTickCount(), merging, blockBytes)) {
            if (!PostDataBlock(start.hWindow, start.pOwner, due))
                return;
        }
        // Wake for data, for the stop, or when a held block falls due.
        const int ready = WaitReadable(s, merger.MsUntilDue(GetTickCount()));
        if (ready == 0)
            continue;
        ssize_t length = -1;
        if (ready > 0) {
            DWORD delay = 0;
            if (rateLimited)
                delay = RateLimitDelay(received, GetTickCount() - startTick, m_dwRateLimit.load());
            // Held back by the rate limit, the worker still ends on a stop.
            if (delay == 0 || WaitReadable(INVALID_SOCKET, delay) == 0) {
                length = ::recv(s, buffer, kRecvChunkBytes, MSG_DONTWAIT);
                if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    continue;  // nothing after all: wait again
            }
            if (length > 0)
                received += static_cast<uint64_t>(length);
        }
        if (length <= 0 || Stopped()) {
            // The end: what is held goes first, then the end report.
            if (TCPRecvBlock held = merger.TakeAll())
                PostDataBlock(start.hWindow, start.pOwner, held);
            if (TCPSocketReport* end = NewReport(kTCPReportData)) {
                end->bEnded = 1;
                PostReport(start.hWindow, start.pOwner, end);
            }
            return;
        }
        const DWORD bytes = static_cast<DWORD>(length);
        if (!merging) {
            auto* copy = static_cast<BYTE*>(std::malloc(bytes));
            if (!copy)
                return;
            std::memcpy(copy, buffer, bytes);
            if (!PostDataBlock(start.hWindow, start.pOwner, TCPRecvBlock{copy, bytes}))
                return;
            continue;
        }
        TCPRecvBlock ready_block;
        if (!merger.Add(buffer, bytes, blockBytes, GetTickCount(), &ready_block))
            return;
        if (ready_block && !PostDataBlock(start.hWindow, start.pOwner, ready_block))
            return;
    }
}

}  // namespace Qorva
