#include "transport/tcp_socket_thread.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/clock.h"
#include "platform/error_codes.h"  // WSAEWOULDBLOCK
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/socket.h"
#include "platform/socket_wait.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "runtime/log_help.h"
#include "runtime/status_codes.h"
#include "transport/tcp_recv_policy.h"
#include "transport/tcp_worker_pool.h"

namespace Qorva {
namespace {

using Log = TLogHelp<CTCPSocketThread>;

BYTE* InlineData(TCPSocketReport* report) {
    return reinterpret_cast<BYTE*>(report + 1);
}

TCPSocketReport* NewReport(DWORD kind) {
    auto* report = static_cast<TCPSocketReport*>(std::calloc(1, sizeof(TCPSocketReport)));
    if (report)
        report->dwKind = kind;
    return report;
}

// A data report with room for one read right behind the record, so a read
// needs one allocation and no copy.
TCPSocketReport* NewInlineDataReport() {
    auto* report =
        static_cast<TCPSocketReport*>(std::malloc(sizeof(TCPSocketReport) + kRecvChunkBytes));
    if (!report)
        return nullptr;
    *report = TCPSocketReport{nullptr, 0, kTCPReportData, 0, InlineData(report), 0};
    return report;
}

// Gives back the room a short read did not use (a trickle of small reads
// queued for the owner would otherwise hold 10 KiB each).
TCPSocketReport* ShrinkInlineDataReport(TCPSocketReport* report) {
    if (report->dwLength >= kRecvChunkBytes / 2)
        return report;
    void* smaller = std::realloc(report, sizeof(TCPSocketReport) + report->dwLength);
    if (!smaller)
        return report;
    report = static_cast<TCPSocketReport*>(smaller);
    report->pData = InlineData(report);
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

// Reports of reads made back to back while data flows, posted together: the
// owner's thread then wakes once for a burst instead of once per read. Each
// read is still its own report, and they go in the order read.
class CReportBurst {
public:
    static constexpr int kMaxReports = 8;

    CReportBurst(HWND window, void* owner) : m_window(window), m_owner(owner) {}
    ~CReportBurst() {
        for (int i = 0; i < m_count; ++i) FreeTCPSocketReport(m_reports[i]);
    }
    CReportBurst(const CReportBurst&) = delete;
    CReportBurst& operator=(const CReportBurst&) = delete;

    bool Full() const { return m_count == kMaxReports; }
    void Add(TCPSocketReport* report) { m_reports[m_count++] = report; }
    // Posts what is held; 0 when a post failed (the reports after it are
    // freed, as a failed post frees its own).
    int Post() {
        int posted = 1;
        for (int i = 0; i < m_count; ++i) {
            if (posted)
                posted = PostReport(m_window, m_owner, m_reports[i]);
            else
                FreeTCPSocketReport(m_reports[i]);
        }
        m_count = 0;
        return posted;
    }

private:
    const HWND m_window;
    void* const m_owner;
    TCPSocketReport* m_reports[kMaxReports] = {};
    int m_count = 0;
};

}  // namespace

// What the workers of one controller share with it. The controller holds one
// reference, each started worker another; the last to let go frees it, so a
// stopped worker finishes while its controller may be gone already. Live
// blocks are listed so that an unload can stop every connection.
struct CTCPSocketThread::Shared {
    // How far the start got with the connect on the owner's thread.
    enum ConnectStage : DWORD {
        kConnectFailed,    // no socket, or the connect failed; nError says why
        kConnectPending,   // under way: the worker finishes it
        kConnectOver,      // connected; the worker publishes and reports it
        kConnectReported,  // connected, published and reported by the start
    };

    struct StartRecord {
        Shared* pShared;  // the worker's reference
        HWND hWindow;
        DWORD dwAddress;
        DWORD dwPort;
        DWORD bKeepSocket;
        void* pOwner;
        SOCKET socket;  // INVALID_SOCKET when none could be made
        DWORD dwStage;  // a ConnectStage
        int nError;     // the Windows Sockets code of kConnectFailed
    };

    Shared() { InitializeCriticalSection(&m_socketLock); }
    ~Shared() { DeleteCriticalSection(&m_socketLock); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    void AddRef() { m_nRefs.fetch_add(1); }
    void Release();
    // Sets the stop flag for good and wakes every wait on the signal.
    void SignalStop();
    bool Stopped() const { return m_bStop.load() != 0; }

    // On the owner's thread: makes the socket and begins the connect; one
    // over at once (as on the loopback) is kConnectOver. Fills socket,
    // dwStage and nError.
    static void BeginConnect(StartRecord* start);
    // On the owner's thread, for kConnectOver: publishes the socket and posts
    // the connect report, then kConnectReported; left as it was when the
    // report could not be posted (the worker then does both, as before).
    void ReportConnectedAtStart(StartRecord* start);
    // No worker took the start: the socket goes, and a connection reported
    // already ends with the end report.
    void AbandonStart(const StartRecord& start);
    // A pooled worker's job: one connection.
    static void ConnectionMain(void* param);
    // One connection from connect to close.
    void RunConnection(const StartRecord& start);
    // A connect the start did not report: finishes it when under way, logs a
    // failure, publishes the socket and reports, then receives when connected.
    void FinishConnect(SOCKET s, const StartRecord& start);
    // Connects (or finishes the connect begun), waited on with the stop
    // signal; 1 connected, 0 failed (*error is the Windows Sockets code), -1
    // stopped.
    int ConnectOrStop(SOCKET s, DWORD address, WORD port, int* error);
    // Receives until the end; posts the end report when the loop ends that way.
    void ReceiveLoop(SOCKET s, const StartRecord& start);
    // Waits up to timeoutMs (INFINITE: no limit) for the socket (when s is
    // valid) or the stop signal. 1 socket ready, 0 time-out, -1 stopped
    // or failed.
    int WaitReadable(SOCKET s, DWORD timeoutMs);

    std::atomic<int> m_nRefs{1};
    std::atomic<SOCKET> m_socket{INVALID_SOCKET};
    std::atomic<DWORD> m_bStop{0};
    // The receive options, re-read by the worker on every pass.
    std::atomic<DWORD> m_dwRecvFlags{0};
    std::atomic<DWORD> m_dwMergeSize{0};
    std::atomic<DWORD> m_dwRateLimit{0};
    // Set once stopped; made by the controller before its first worker
    // starts and then never changed.
    CSocketStopSignal m_stop;
    CRITICAL_SECTION m_socketLock;  // withdrawing the socket against Send
    // Under m_socketLock: the workers on this connection, and whether the
    // pool was told they come back soon (by the controller's first Stop).
    DWORD m_nRunning = 0;
    bool m_bReturning = false;
    Shared* m_pPrev = nullptr;  // the list of live blocks, under LiveShared().lock
    Shared* m_pNext = nullptr;
};

namespace {

using Shared = CTCPSocketThread::Shared;

// The live shared blocks; made with the first and never freed. The flag
// lets an exit handler see that none was ever made without making the list.
struct LiveSharedList {
    LiveSharedList() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    Shared* head = nullptr;
};

std::atomic<bool> g_liveSharedMade{false};

LiveSharedList& LiveShared() {
    static LiveSharedList* list = [] {
        auto* made = new LiveSharedList;
        g_liveSharedMade.store(true);
        return made;
    }();
    return *list;
}

Shared* NewShared() {
    auto* shared = new (std::nothrow) Shared;
    if (!shared)
        return nullptr;
    LiveSharedList& live = LiveShared();
    CCriticalSectionLock lock(&live.lock);
    shared->m_pNext = live.head;
    if (live.head)
        live.head->m_pPrev = shared;
    live.head = shared;
    return shared;
}

// Runs at exit or unload: touches the list only when it was made.
void StopEveryConnection() {
    if (!g_liveSharedMade.load())
        return;
    LiveSharedList& live = LiveShared();
    CCriticalSectionLock lock(&live.lock);
    for (Shared* shared = live.head; shared; shared = shared->m_pNext) shared->SignalStop();
}

// Parked workers also end at process exit, before the handlers that were
// registered ahead of the first start (a leak checker's among them) look at
// the process's threads: a worker whose idle time ran out during that look
// would be leaving while it is inspected. In a library, the handler belongs
// to it and runs when the library is unloaded.
void RegisterShutdownAtExit() {
    static const bool registered = std::atexit(StopParkedTCPWorkers) == 0;
    (void)registered;
}

}  // namespace

void Shared::Release() {
    if (m_nRefs.fetch_sub(1) != 1)
        return;
    {
        LiveSharedList& live = LiveShared();
        CCriticalSectionLock lock(&live.lock);
        (m_pPrev ? m_pPrev->m_pNext : live.head) = m_pNext;
        if (m_pNext)
            m_pNext->m_pPrev = m_pPrev;
    }
    delete this;
}

void Shared::SignalStop() {
    // The signal stays set (without it no worker was started).
    if (m_bStop.exchange(1) == 0)
        m_stop.Set();
}

void StopParkedTCPWorkers() noexcept {
    CTCPWorkerPool::Shutdown(StopEveryConnection);
}

void FreeTCPSocketReport(TCPSocketReport* report) {
    if (!report)
        return;
    if (report->pData != InlineData(report))
        std::free(report->pData);
    std::free(report);
}

CTCPSocketThread::CTCPSocketThread() : m_pShared(NewShared()) {}

CTCPSocketThread::~CTCPSocketThread() {
    Stop();
    if (m_pShared)
        m_pShared->Release();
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
    // Without the shared block no worker can start: as a failed start.
    Shared* shared = m_pShared;
    // A worker started after the stop would end at once without a report;
    // once the pool has shut (unload) no worker starts and no connect begins.
    if (!shared || shared->Stopped())
        return 1;
    RegisterShutdownAtExit();
    if (!CTCPWorkerPool::Open())
        return 1;
    if (!shared->m_stop.Create())
        return 1;  // as a failed start: no worker, no report
    auto* start = static_cast<Shared::StartRecord*>(std::malloc(sizeof(Shared::StartRecord)));
    if (!start)
        return 1;
    *start = Shared::StartRecord{shared,
                                 m_hWindow,
                                 address,
                                 port,
                                 m_bKeepSocket,
                                 m_pOwner,
                                 INVALID_SOCKET,
                                 Shared::kConnectPending,
                                 0};
    // The connect begins here: on the loopback it is over before the call
    // returns, and reported from here the owner hears of it without waiting
    // for a worker to wake, connect and post back; the worker then only
    // receives. It is posted before the worker starts, so no data report can
    // come first. Without a window the worker reports it, as before.
    Shared::BeginConnect(start);
    if (start->dwStage == Shared::kConnectOver && m_hWindow)
        shared->ReportConnectedAtStart(start);
    shared->AddRef();
    {
        CCriticalSectionLock lock(&shared->m_socketLock);
        ++shared->m_nRunning;
    }
    if (!CTCPWorkerPool::Run(Shared::ConnectionMain, start)) {
        {
            CCriticalSectionLock lock(&shared->m_socketLock);
            --shared->m_nRunning;
        }
        shared->AbandonStart(*start);
        std::free(start);
        shared->Release();
    }
    return 1;
}

void CTCPSocketThread::Stop() {
    Shared* shared = m_pShared;
    if (!shared)
        return;
    shared->SignalStop();
    // No send reaches the socket from here on; the worker closes it. Its
    // workers end soon: a start meanwhile waits for one of them rather than
    // starting a thread.
    CCriticalSectionLock lock(&shared->m_socketLock);
    shared->m_socket.store(INVALID_SOCKET);
    if (!shared->m_bReturning) {
        shared->m_bReturning = true;
        if (shared->m_nRunning > 0)
            CTCPWorkerPool::JobsStopped(shared->m_nRunning);
    }
}

SOCKET CTCPSocketThread::GetSocketHandle() const {
    return m_pShared ? m_pShared->m_socket.load() : INVALID_SOCKET;
}

int CTCPSocketThread::Send(const char* data, int length) {
    if (length < 0 || (!data && length)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Shared* shared = m_pShared;
    if (!shared) {
        SetLastError(kStatusNoSocket);
        return 0;
    }
    CCriticalSectionLock lock(&shared->m_socketLock);
    const SOCKET s = shared->m_socket.load();
    if (s == INVALID_SOCKET) {
        SetLastError(kStatusNoSocket);
        return 0;
    }
    if (shared->Stopped()) {
        SetLastError(kStatusStopping);
        return 0;
    }
    return send(s, data, length, 0) == length ? 1 : 0;
}

void CTCPSocketThread::SetRecvRateLimit(DWORD limitKiB) {
    if (m_pShared && (m_pShared->m_dwRecvFlags.load() & kRecvOptionRateLimit))
        m_pShared->m_dwRateLimit.store(limitKiB);
}

void CTCPSocketThread::SetRecvMergeSize(DWORD mergeSize) {
    if (m_pShared && (m_pShared->m_dwRecvFlags.load() & kRecvOptionMerge))
        m_pShared->m_dwMergeSize.store(mergeSize);
}

void CTCPSocketThread::SetRecvOptions(const SocketRecvOptions* options) {
    if (!options || !m_pShared)
        return;
    m_pShared->m_dwMergeSize.store(options->dwMergeSize);
    m_pShared->m_dwRateLimit.store(options->dwRateLimit);
    m_pShared->m_dwRecvFlags.store(options->dwFlags);
}

void Shared::ConnectionMain(void* param) {
    StartRecord start = *static_cast<StartRecord*>(param);
    std::free(param);
    Shared* shared = start.pShared;
    shared->RunConnection(start);
    {
        CCriticalSectionLock lock(&shared->m_socketLock);
        --shared->m_nRunning;
        if (shared->m_bReturning)
            CTCPWorkerPool::StoppedJobEnded();
    }
    shared->Release();
}

void Shared::BeginConnect(StartRecord* start) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    start->socket = s;
    if (s == INVALID_SOCKET) {
        start->nError = WSAGetLastError();
        start->dwStage = kConnectFailed;
        return;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = start->dwAddress;
    peer.sin_port = htons(static_cast<WORD>(start->dwPort));
    const int begun = CSocketStopSignal::BeginConnect(s, peer, &start->nError);
    start->dwStage = begun > 0 ? kConnectOver : begun == 0 ? kConnectFailed : kConnectPending;
}

void Shared::ReportConnectedAtStart(StartRecord* start) {
    TCPSocketReport* report = NewReport(kTCPReportConnect);
    if (!report)
        return;
    {
        // As the worker publishes it: under the lock, and only while not
        // stopped (an unload may stop every connection from another thread).
        CCriticalSectionLock lock(&m_socketLock);
        if (Stopped()) {
            FreeTCPSocketReport(report);
            return;
        }
        m_socket.store(start->socket);
    }
    report->bConnected = 1;
    if (PostReport(start->hWindow, start->pOwner, report)) {
        start->dwStage = kConnectReported;
        return;
    }
    CCriticalSectionLock lock(&m_socketLock);
    if (m_socket.load() == start->socket)
        m_socket.store(INVALID_SOCKET);
}

void Shared::AbandonStart(const StartRecord& start) {
    const SOCKET s = start.socket;
    const bool reported = start.dwStage == kConnectReported;
    if (reported) {
        {
            CCriticalSectionLock lock(&m_socketLock);
            if (m_socket.load() == s)
                m_socket.store(INVALID_SOCKET);
        }
        if (TCPSocketReport* end = NewReport(kTCPReportData)) {
            end->bEnded = 1;
            PostReport(start.hWindow, start.pOwner, end);
        }
    }
    // A kept socket is the caller's once its connection was reported.
    if (s != INVALID_SOCKET && !(reported && start.bKeepSocket))
        closesocket(s);
}

void Shared::RunConnection(const StartRecord& start) {
    const SOCKET s = start.socket;
    if (start.dwStage == kConnectReported) {
        // Connected and reported by the start: the worker only receives (a
        // stop meanwhile ends the loop with the end report).
        ReceiveLoop(s, start);
    } else if (Stopped()) {
        // Stopped before the connect was reported: nothing is reported.
        if (s != INVALID_SOCKET)
            closesocket(s);
        return;
    } else {
        FinishConnect(s, start);
    }
    // Every way out ends here, the failed connect included. Once the field
    // is cleared under the lock no Send can reach the socket, so it is closed
    // outside it.
    {
        CCriticalSectionLock lock(&m_socketLock);
        if (m_socket.load() == s)
            m_socket.store(INVALID_SOCKET);
    }
    if (s != INVALID_SOCKET && !start.bKeepSocket)
        closesocket(s);
}

void Shared::FinishConnect(SOCKET s, const StartRecord& start) {
    int error = start.nError;
    int connected = start.dwStage == kConnectOver ? 1 : 0;
    if (start.dwStage == kConnectPending)
        connected = ConnectOrStop(s, start.dwAddress, static_cast<WORD>(start.dwPort), &error);
    if (connected == 0) {
        in_addr address;
        address.s_addr = start.dwAddress;
        Log::LogError(u"socketthread connect ip %hs port : %d failed!\nErrorCode = %d",
                      inet_ntoa(address), static_cast<int>(start.dwPort), error);
    }
    bool published = false;
    if (connected >= 0) {
        // Published under the lock, and only while not stopped: a stop
        // withdraws the socket under it and none is published after that.
        CCriticalSectionLock lock(&m_socketLock);
        published = !Stopped();
        if (published)
            m_socket.store(s);
    }
    if (!published)
        return;
    TCPSocketReport* report = NewReport(kTCPReportConnect);
    if (!report)
        return;
    report->bConnected = connected;
    PostReport(start.hWindow, start.pOwner, report);
    if (connected == 1)
        ReceiveLoop(s, start);
}

int Shared::ConnectOrStop(SOCKET s, DWORD address, WORD port, int* error) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    peer.sin_port = htons(port);
    // Blocking again afterwards: Send hands every block to the socket in one
    // call.
    return m_stop.Connect(s, peer, error);
}

int Shared::WaitReadable(SOCKET s, DWORD timeoutMs) {
    return m_stop.WaitReadable(s, timeoutMs);
}

void Shared::ReceiveLoop(SOCKET s, const StartRecord& start) {
    // Whether the rate limit applies is decided once; its value is re-read.
    const bool rateLimited =
        (m_dwRecvFlags.load() & kRecvOptionRateLimit) && m_dwRateLimit.load() != 0;
    // No SO_LINGER: the default close is graceful, and the system sends what
    // is still queued and the FIN after it returns. A lingering close only
    // made the worker wait for the peer's acknowledgement (and on Windows
    // reset the connection once the time ran out).
    const DWORD startTick = GetTickCount();
    uint64_t received = 0;
    CTCPRecvMerger merger;
    merger.StartPeriod(startTick);
    BYTE buffer[kRecvChunkBytes];  // reads that are merged
    // Reads that are not merged go straight into the report that carries
    // them; one kept ready here survives a read that found nothing.
    std::unique_ptr<TCPSocketReport, void (*)(TCPSocketReport*)> spare(nullptr,
                                                                       FreeTCPSocketReport);
    // While data flows the worker reads first and waits only when a read
    // finds nothing, which saves a wait per read; the reports of full reads
    // wait in the burst until a read comes up short or finds nothing.
    bool mayHaveData = true;
    CReportBurst burst(start.hWindow, start.pOwner);
    for (;;) {
        const DWORD mergeSize = m_dwMergeSize.load();
        const bool merging = RecvMergeInForce(m_dwRecvFlags.load(), mergeSize);
        const DWORD blockBytes = RecvMergeBytes(mergeSize);
        // Whatever is posted next, and before any wait, the burst goes first.
        if ((merging || !mayHaveData || rateLimited) && !burst.Post())
            return;
        if (TCPRecvBlock due = merger.TakeDue(GetTickCount(), merging, blockBytes)) {
            if (!PostDataBlock(start.hWindow, start.pOwner, due))
                return;
        }
        int length = -1;
        int ready = Stopped() ? -1 : 1;
        if (ready > 0 && !mayHaveData) {
            // Wake for data, for the stop, or when a held block falls due.
            ready = WaitReadable(s, merger.MsUntilDue(GetTickCount()));
            if (ready == 0)
                continue;
        }
        if (ready > 0 && rateLimited) {
            const DWORD delay =
                RateLimitDelay(received, GetTickCount() - startTick, m_dwRateLimit.load());
            // Held back by the rate limit, the worker still ends on a stop.
            if (delay > 0 && WaitReadable(INVALID_SOCKET, delay) < 0)
                ready = -1;
        }
        if (ready > 0) {
            BYTE* into = buffer;
            if (!merging) {
                if (!spare)
                    spare.reset(NewInlineDataReport());
                if (!spare)
                    return;
                into = spare->pData;
            }
            length = QvRecvNoWait(s, into, static_cast<int>(kRecvChunkBytes));
            // Nothing to read after all: wait again.
            if (length < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
                mayHaveData = false;
                continue;
            }
            mayHaveData = true;
            if (length > 0)
                received += static_cast<uint64_t>(length);
        }
        if (length <= 0 || Stopped()) {
            // The end: what is held goes first, then the end report.
            if (!burst.Post())
                return;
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
            spare->dwLength = bytes;
            burst.Add(ShrinkInlineDataReport(spare.release()));
            if ((bytes < kRecvChunkBytes || burst.Full()) && !burst.Post())
                return;
            continue;
        }
        TCPRecvBlock block;
        if (!merger.Add(buffer, bytes, blockBytes, GetTickCount(), &block))
            return;
        if (block && !PostDataBlock(start.hWindow, start.pOwner, block))
            return;
    }
}

}  // namespace Qorva
