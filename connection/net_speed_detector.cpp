/*
 * Measures how quickly a set of UDP servers answers and hands the list back in ranked order.
 * Detect stores the candidates in shuffled order, then starts a time-out timer and a worker. The
 * worker's first loop sends one probe to each candidate that has an address, and every loop until
 * the time-out reads at most one datagram. The tick in a reply gives its reply time without a
 * table of sent probes; that time goes into the candidate list and, if recent enough, to the sink
 * through the window. Initialize has to come first, and m_bDetecting is cleared in Finalize alone,
 * so each Initialize allows one pass.
 */
#include "connection/net_speed_detector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "connection/field_text.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/wstring.h"
#include "runtime/helpers/helpers_detail.h"

namespace Qorva {

namespace {

// The name is the same for every detector; a window finds its own object through its user data,
// not through the class.
constexpr WCHAR kWindowClass[] = u"NetSpeedDetectorModuleWindow";
constexpr UINT_PTR kWaitTimer = 1;
constexpr int kThreadPriorityHighest = 2;

// "YYYY-MM-DD HH:MM:SS" (the 19 characters the log lines show) and the milliseconds.
struct LocalTimeText {
    WCHAR text[32] = {};
    WORD ms = 0;
    LocalTimeText() {
        // One reading of the clock feeds both fields, so the milliseconds belong to the second
        // shown in the text.
        SYSTEMTIME now = {};
        GetLocalTime(&now);
        StringManipulate<CNetSpeedDetector>::Format(text, 32, 1, u"%04u-%02u-%02u %02u:%02u:%02u",
                                                    now.wYear, now.wMonth, now.wDay, now.wHour,
                                                    now.wMinute, now.wSecond);
        ms = now.wMilliseconds;
    }
};

}  // namespace

CNetSpeedDetector::CNetSpeedDetector() {
    InitializeCriticalSection(&m_lock);
}

// The worker locks m_lock in its loop, so it has to be stopped before this runs; Finalize and
// FinalRelease both do that.
CNetSpeedDetector::~CNetSpeedDetector() {
    DeleteCriticalSection(&m_lock);
}

// ---- owner side ------------------------------------------------------------

int CNetSpeedDetector::Initialize(INetSpeedDetectorEvent* sink) {
    _CallStackCounter guard(this);
    // A sink that is still set means Finalize has not run since the last Initialize, so a second
    // call is refused and changes nothing.
    if (m_pSink || m_bInitialized || !sink)
        return 0;
    m_pSink = sink;
    // The result 1 means that the sink was taken. If the window or the socket cannot be made,
    // m_bInitialized stays 0, and Detect and DetectAddresses refuse to run.
    if (CreateDetectorWindow() && CreateSocket())
        m_bInitialized = 1;
    return 1;
}

bool CNetSpeedDetector::CreateDetectorWindow() {
    // Drops a registration left without windows. While another detector's window exists this call
    // fails, and the class stays usable for both.
    UnregisterClassW(kWindowClass, nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &CNetSpeedDetector::WindowProc;
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);  // another detector may hold the class: same procedure
    m_hWnd = CreateWindowExW(0, kWindowClass, kWindowClass, 0, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
    if (!m_hWnd)
        return false;
    // WindowProc is static and reaches the object through this value. Messages sent during
    // CreateWindowExW arrive before it is set, which is why WindowProc tests for null.
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    QvSetWindowDiscardProc(m_hWnd, &CNetSpeedDetector::DiscardProc);
    return true;
}

bool CNetSpeedDetector::CreateSocket() {
    m_socket = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_socket == INVALID_SOCKET)
        return false;
    int size = 0;
    socklen_t length = sizeof(size);
    // The receive buffer is made as large as the socket's own, with 1024 bytes as the fallback
    // when the size cannot be read or is not positive.
    if (getsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &length) != 0 ||
        size <= 0)
        size = 1024;
    void* buffer = nullptr;
    if (!AllocMemory(&buffer, static_cast<unsigned>(size), 1, NetSpeedDetectorComponentID)) {
        // Without a buffer the socket is of no use; closing it here leaves the object as if no
        // socket had been opened.
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
        return false;
    }
    m_pRecvBuffer = static_cast<char*>(buffer);
    m_nRecvBufferSize = size;
    // Bounds each blocking receive to one second, so the worker's loop regularly gets back to its
    // time-out check even when no server answers.
    const DWORD timeout = kDetectorSocketTimeoutMs;
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof(timeout));
    setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof(timeout));
    return true;
}

// Turns the plain address list into a host list with the fixed port 8000 and leaves the pass
// itself to Detect, whose preconditions are tested here first.
int CNetSpeedDetector::DetectAddresses(const DetectAddressList* request, int timeoutMs) {
    _CallStackCounter guard(this);
    if (!request || request->dwCount == 0 || !m_bInitialized || m_bDetecting) {
        LogError(u"%s exit fail", u"CNetSpeedDetector::DetectAddresses()");
        return 0;
    }
    ServerHostList list = {};
    const uint32_t n = std::min<uint32_t>(request->dwCount, kServerHostListMax);
    for (uint32_t i = 0; i < n; ++i) {
        // The list starts zeroed, so an address that does not fit leaves an empty host. The entry
        // still counts, and SendRequest later skips it.
        CopyFieldText(list.entries[i].szHost, 66, request->szAddress[i], kDetectAddressChars);
        list.entries[i].wPort = kDetectAddressesPort;
    }
    list.wCount = static_cast<uint16_t>(n);
    LogTrace(u"%s exit success", u"CNetSpeedDetector::DetectAddresses()");
    return Detect(&list, timeoutMs);
}

// Starts a pass and returns at once; results come through the sink or GetSortedIPArray. A call
// during a running pass is refused.
int CNetSpeedDetector::Detect(const ServerHostList* list, int timeoutMs) {
    _CallStackCounter guard(this);
    if (!list || list->wCount == 0 || !m_bInitialized || m_bDetecting) {
        LogError(u"%s exit fail", u"CNetSpeedDetector::Detect()");
        return 0;
    }
    {
        CCriticalSectionLock lock(&m_lock);
        m_candidates.clear();
        const int n = std::min<int>(list->wCount, kServerHostListMax);
        for (int i = 0; i < n; ++i) {
            SpeedCandidate candidate;
            CopyFieldText(candidate.address, kDetectAddressChars, list->entries[i].szHost, 66);
            candidate.port = list->entries[i].wPort;
            // The list order is also the order in which the probes go out. The random number given
            // with each insertion, and the reversal on an odd draw below, keep it from simply
            // following the caller's order.
            InsertCandidateAt(&m_candidates, candidate, std::rand());
        }
        if (std::rand() & 1)
            std::reverse(m_candidates.begin(), m_candidates.end());
    }
    LogCandidates();
    // These values have to be in place before Start, because the new thread tests m_bProbesSent
    // and m_bTimedOut in its first loop.
    m_bDetecting = 1;
    m_nTimeoutMs = timeoutMs;
    m_bTimedOut = 0;
    m_bProbesSent = false;
    if (m_pWorker) {
        m_pWorker->Stop(INFINITE);
        ReleaseComponent(&m_pWorker);
    }
    // The time-out is the owner's: it comes even when no worker could start.
    if (timeoutMs > 0)
        StartTimer(kWaitTimer, static_cast<DWORD>(timeoutMs), &CNetSpeedDetector::OnWaitTimer);
    if (!NewComponent(&m_pWorker, ThreadComponentID) ||
        !m_pWorker->Start(static_cast<IThreadEvent*>(this), 0)) {
        ReleaseComponent(&m_pWorker);
        LogError(u"%s exit fail", u"CNetSpeedDetector::Detect()");
        // The pass counts as started although nothing is probed: with a positive timeoutMs the
        // timer is already running, and the sink hears of the end through OnDetectTimeout.
        return 1;
    }
    // Reply times are taken after recvfrom has returned, so any delay in scheduling the worker
    // would be counted as server delay.
    m_pWorker->SetPriority(kThreadPriorityHighest);
    LogTrace(u"%s exit success", u"CNetSpeedDetector::Detect()");
    return 1;
}

int CNetSpeedDetector::GetSortedIPArray(SortedIPArray* result) {
    _CallStackCounter guard(this);
    // Results can be fetched from the start of Detect until Finalize, also while replies are still
    // coming in and after the time-out.
    if (!result || !m_bDetecting) {
        LogError(u"%s exit fail", u"CNetSpeedDetector::GetSortedIPArray()");
        return 0;
    }
    {
        CCriticalSectionLock lock(&m_lock);
        // Sorting rearranges the shared list itself, so the lock is held until the entries are
        // copied; otherwise a reply could change a candidate halfway through.
        SortCandidates(&m_candidates);
        const size_t n = std::min<size_t>(m_candidates.size(), kSortedIPArrayMax);
        result->dwCount = static_cast<uint32_t>(n);
        for (size_t i = 0; i < n; ++i) {
            SortedIPEntry& entry = result->entries[i];
            const SpeedCandidate& candidate = m_candidates[i];
            // An address that cannot be copied becomes an empty string, while its time and weight
            // are still filled in, so the entries keep their ranks.
            if (!QvCopyTextW(entry.szAddress, kDetectAddressChars, candidate.address))
                entry.szAddress[0] = 0;
            entry.dwReplyTime = candidate.replyTime;
            entry.dwWeight = candidate.weight;
        }
    }
    LogCandidates();
    LogTrace(u"%s exit success", u"CNetSpeedDetector::GetSortedIPArray()");
    return 1;
}

void CNetSpeedDetector::LogCandidates() {
    CCriticalSectionLock lock(&m_lock);
    LogTrace(u"Detected iparray size is [%d],list infomation is:",
             static_cast<int>(m_candidates.size()));
    int index = 1;
    for (const SpeedCandidate& candidate : m_candidates)
        LogTrace(u"ip[%d]=[%s],timeout=[%u]", index++, candidate.address, candidate.replyTime);
}

void CNetSpeedDetector::OnWaitTimer() {
    _CallStackCounter guard(this, _CallStackCounter::kMayBeReleased);
    // Stopping the timer first makes it fire once per pass, even if the sink call below takes
    // long.
    StopTimer(kWaitTimer);
    if (!m_bAlive)
        return;
    m_bTimedOut = 1;
    // The worker goes first: it must not post replies once the time-out is
    // reported, and the sink may finalise or release this detector.
    StopWorker();
    // The sink call stays last, since no member may be touched once the sink has released the
    // object.
    if (m_pSink)
        m_pSink->OnDetectTimeout();
}

// Must be called without m_lock held: the worker takes that lock to store a reply, and the endless
// wait below would then never finish. The socket cannot be used again after the shutdown, so a
// further pass needs a new one from Initialize.
void CNetSpeedDetector::StopWorker() {
    if (!m_pWorker)
        return;
    // A worker blocked in recvfrom returns at once when the socket is shut
    // down; it then sees the stop signal and ends.
    if (m_socket != INVALID_SOCKET)
        shutdown(m_socket, SD_BOTH);
    m_pWorker->Stop(INFINITE);
    ReleaseComponent(&m_pWorker);
}

// Runs after StopWorker, because the worker uses the socket, the window and the receive buffer
// without a lock. Each handle is reset once it is released, so a second call does nothing.
void CNetSpeedDetector::CleanUp() {
    if (m_socket != INVALID_SOCKET) {
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
    if (m_hWnd) {
        DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
        UnregisterClassW(kWindowClass, nullptr);
    }
    if (m_pRecvBuffer) {
        FreeMemory(m_pRecvBuffer);
        m_pRecvBuffer = nullptr;
    }
}

// Ends the pass and brings the object back to where Initialize can be called again. The timer goes
// first, so that no time-out is reported during the teardown.
int CNetSpeedDetector::Finalize() {
    _CallStackCounter guard(this);
    StopTimer(kWaitTimer);
    StopWorker();
    // Read before the flag is cleared: the result is 1 only if Initialize had obtained both window
    // and socket, though a partial setup is cleaned up as well.
    const int result = m_bInitialized ? 1 : 0;
    CleanUp();
    m_bInitialized = 0;
    m_bDetecting = 0;
    {
        CCriticalSectionLock lock(&m_lock);
        m_candidates.clear();
    }
    m_pSink = nullptr;
    return result;
}

// Same order as Finalize, for an object released without it. After Finalize there is no worker,
// socket or window left, and these steps find nothing to do.
void CNetSpeedDetector::FinalRelease() {
    StopTimer(kWaitTimer);
    StopWorker();
    CleanUp();
    m_bInitialized = 0;
    m_pSink = nullptr;
}

LRESULT CALLBACK CNetSpeedDetector::WindowProc(HWND hwnd, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    if (message == WM_NETSPEED_REPLY) {
        WCHAR* text = reinterpret_cast<WCHAR*>(wParam);
        auto* self = reinterpret_cast<CNetSpeedDetector*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        // Undoes the packing in OnRead: port 8000 and 37 ms arrive as 0x1F400025, giving 0x1F40
        // and 0x25. The cast to DWORD makes the shift unsigned, so ports from 32768 up come out
        // right.
        const uint16_t port = static_cast<uint16_t>(static_cast<DWORD>(lParam) >> 16);
        const uint16_t replyMs = static_cast<uint16_t>(static_cast<DWORD>(lParam) & 0xFFFF);
        if (self && self->m_bAlive) {
            _CallStackCounter guard(self);
            if (self->m_pSink && port != 0 && text)
                self->m_pSink->OnDetectReply(text, port, replyMs);
        }
        // The text is freed whether or not it was reported, so the sink may use the pointer only
        // during its call.
        delete[] text;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Frees the address text of a reply message without reporting it. The array form of delete matches
// the allocation in OnRead.
void CNetSpeedDetector::DiscardProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_NETSPEED_REPLY)
        delete[] reinterpret_cast<WCHAR*>(wParam);
}

// ---- worker side -------------------------------------------------------------

int CNetSpeedDetector::OnThreadLoop() {
    if (!m_bProbesSent) {
        std::vector<SpeedCandidate> targets;
        {
            CCriticalSectionLock lock(&m_lock);
            // A copy lets the probes go out without the lock, as a send may block for up to a
            // second, and a sort by the owner cannot disturb the loop.
            targets = m_candidates;
        }
        for (const SpeedCandidate& target : targets) SendRequest(target.address, target.port);
        m_bProbesSent = true;
    }
    if (m_bTimedOut)
        return 0;
    OnRead();
    return 1;
}

int CNetSpeedDetector::SendRequest(LPCWSTR address, uint32_t port) {
    // An empty address belongs to an entry whose text did not fit its field; it is skipped and the
    // other candidates are still probed.
    if (!address || !address[0] || m_socket == INVALID_SOCKET) {
        LogError(u"%s exit fail", u"CNetSpeedDetector::SendRequest()");
        return 0;
    }
    uint8_t probe[kProbeSize];
    // The counter has 32 bits but the probe carries 16, so the number after 65535 is 0.
    const uint16_t sequence = static_cast<uint16_t>(m_nSequence++);
    const DWORD tick = GetTickCount();
    BuildProbe(sequence, tick, probe);
    const LocalTimeText now;
    LogTrace(u"netspeed info send time is %.19s.%hu tick=%d", now.text, now.ms, tick);
    // Each probe moves this tick forward, so the time in which replies are reported runs from the
    // last probe of the pass.
    m_dwLastProbeTick = tick;
    // UTF-8 needs at most three bytes for one UTF-16 unit, so four per unit hold any address with
    // its terminator.
    char narrow[kDetectAddressChars * 4] = {};
    helpers::WideToNarrow(CP_UTF8, address, narrow, sizeof(narrow));
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    // Takes numeric IPv4 text only; a host name is not resolved here.
    to.sin_addr.s_addr = inet_addr(narrow);
    to.sin_port = htons(static_cast<uint16_t>(port));
    const int sent = sendto(m_socket, reinterpret_cast<const char*>(probe), kProbeSize, 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    // Read before any other call can change it. The value means something only when sendto has
    // failed.
    const int error = WSAGetLastError();
    LogTrace(
        u"netspeed info sent [%d] bytes to [%s:%d] [%s], pdu:{dwCmd=%u,dwTick=%u,ushSeq=%u,"
        u"dwFillData=%u},errorcode=[%u]",
        sent, address, static_cast<int>(port), sent == SOCKET_ERROR ? u"error" : u"success",
        kProbeCommand, tick, static_cast<unsigned>(sequence), kProbeFillData, error);
    LogTrace(u"%s exit success", u"CNetSpeedDetector::SendRequest()");
    return sent != SOCKET_ERROR ? 1 : 0;
}

void CNetSpeedDetector::OnRead() {
    const int ready = (m_socket != INVALID_SOCKET && m_pRecvBuffer) ? 1 : 0;
    LogTrace(u"CNetSpeedDetector::OnRead() %d %d", ready, static_cast<int>(m_bTimedOut));
    if (!ready || m_bTimedOut)
        return;
    // Clears the whole buffer, so no bytes of an earlier, longer datagram remain behind a short
    // one.
    std::memset(m_pRecvBuffer, 0, static_cast<size_t>(m_nRecvBufferSize));
    sockaddr_in from = {};
    socklen_t fromLength = sizeof(from);
    const int received = recvfrom(m_socket, m_pRecvBuffer, m_nRecvBufferSize, 0,
                                  reinterpret_cast<sockaddr*>(&from), &fromLength);
    const int error = WSAGetLastError();
    const LocalTimeText now;
    WCHAR sender[kDetectAddressChars] = {};
    // The sender's address in text form and its port are what ApplyProbeReply is given to find the
    // candidate.
    helpers::IpToString(from.sin_addr.s_addr, sender, kDetectAddressChars);
    const uint16_t senderPort = ntohs(from.sin_port);
    LogTrace(u"The Start OnRead time is %.19s.%hu tick=%d", now.text, now.ms, GetTickCount());
    LogTrace(u"from [%s:%d] recv udp [%d]bytes errcode=%d", sender, static_cast<int>(senderPort),
             received, error);
    if (received < 0) {
        // A receive that timed out (or failed) carries nothing; a hard error
        // must not turn the loop into a spin, so the worker waits for its
        // stop signal for the time a receive would have taken.
        if (error != WSAETIMEDOUT && m_pWorker)
            m_pWorker->WaitStop(kDetectorSocketTimeoutMs);
        return;
    }
    ProbeReply reply;
    const ProbeReplyKind kind =
        ParseProbeReply(reinterpret_cast<const uint8_t*>(m_pRecvBuffer), received, &reply);
    if (kind == ProbeReplyKind::BadSize) {
        LogError(u"pdu size error,not support");
        return;
    }
    if (kind == ProbeReplyKind::Rejected)
        return;
    // Unsigned subtraction stays right when the tick count wraps: sent at 0xFFFFFFF0 and read at
    // 0x10 gives 32 ms.
    DWORD replyTime = GetTickCount() - reply.tick;
    // Servers that answer within one clock step would all tie at 0, so a random value from 0 to 9
    // takes its place.
    if (replyTime == 0)
        replyTime = static_cast<DWORD>(std::rand() % 10);
    {
        CCriticalSectionLock lock(&m_lock);
        // The candidate first: a reader that has seen the line sees the update.
        if (kind == ProbeReplyKind::Weighted) {
            ApplyProbeReply(&m_candidates, sender, senderPort, replyTime, true, reply.weight);
            LogTrace(u"netspeed info return time:(%d)", static_cast<int>(replyTime));
            LogTrace(u"netspeed info return serv time:(%d) seq=%d", static_cast<int>(reply.tick),
                     static_cast<int>(reply.sequence));
        } else {
            ApplyProbeReply(&m_candidates, sender, senderPort, replyTime, false, 0);
            LogTrace(u"The OnRead time is %.19s.%hu", now.text, now.ms);
            LogTrace(u"netspeed info return serv time:(%d) seq=%d %d", static_cast<int>(reply.tick),
                     static_cast<int>(reply.sequence), static_cast<int>(replyTime));
        }
    }
    if (GetTickCount() - m_dwLastProbeTick > kDetectorReportWindowMs || !m_hWnd)
        return;
    // The candidate is already updated, so a failed allocation loses only the report to the sink.
    WCHAR* text = new (std::nothrow) WCHAR[kDetectorReplyTextChars];
    if (!text)
        return;
    std::memset(text, 0, sizeof(WCHAR) * kDetectorReplyTextChars);
    QvCopyTextW(text, kDetectorReplyTextChars, sender);
    // The port in the high half, the time (cut to 16 bits) in the low half.
    const LPARAM packed =
        static_cast<LPARAM>((static_cast<DWORD>(senderPort) << 16) | (replyTime & 0xFFFFu));
    // A successful post passes the text on to the window's procedures; after a failed one it still
    // belongs to this method.
    if (!PostMessageW(m_hWnd, WM_NETSPEED_REPLY, reinterpret_cast<WPARAM>(text), packed))
        delete[] text;
}

}  // namespace Qorva
