#include "transport/host_lookup.h"

#include <atomic>
#include <new>
#include <set>

#include "platform/codepage.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/wstring.h"

namespace Qorva {

namespace {

constexpr int kHostNameChars = 260;
// Room for every 259-character name in any ANSI page (UTF-8: 3 bytes each).
constexpr int kAnsiNameBytes = 4 * kHostNameChars;

// What a worker is given: everything it needs, so it never reads the object.
struct StartRecord {
    HWND hwnd = nullptr;
    DWORD generation = 0;
    HostResolverFn resolver = nullptr;
    // Set for a null, empty or overlong name, so that the worker reports it in place of a resolver
    // error.
    int bBadName = 0;
    WCHAR szHostName[kHostNameChars] = {};
};

// What a worker posts (wParam of kResultMessage; lParam is the error code).
struct PostedResult {
    HostLookUpResult block{};
    DWORD generation = 0;
};

std::atomic<HostResolverFn> g_resolver{nullptr};

// The live objects. Made on first use and never deleted, so a window
// procedure running late in shutdown still finds the list.
struct LiveList {
    LiveList() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    std::set<CHostLookUp*> objects;
};

LiveList& Live() {
    static LiveList* list = new LiveList();
    return *list;
}

void Resolve(const StartRecord& start, HostLookUpResult& block, int& errorCode) {
    block.dwFound = 0;
    errorCode = 0;
    char name[kAnsiNameBytes];
    if (start.bBadName || WideCharToMultiByte(CP_ACP, 0, start.szHostName, -1, name, kAnsiNameBytes,
                                              nullptr, nullptr) <= 0) {
        errorCode = WSAEINVAL;
        return;
    }
    const DWORD dotted = inet_addr(name);
    if (dotted != INADDR_NONE) {
        block.dwFound = 1;
        block.dwCount = 1;
        block.addresses[0] = dotted;
        return;
    }
    HostResolverFn resolver = start.resolver ? start.resolver : &QvGetHostAddresses;
    const int count = resolver(name, block.addresses, kHostLookUpMaxAddresses);
    if (count < 0) {
        errorCode = WSAGetLastError();
        if (errorCode == 0)
            errorCode = WSANO_RECOVERY;  // 0 would read as the time limit
        return;
    }
    block.dwFound = 1;
    // A resolver may report more addresses than it had room for: with room for 20, a count of 25
    // is stored as 20.
    block.dwCount =
        static_cast<uint32_t>(count > kHostLookUpMaxAddresses ? kHostLookUpMaxAddresses : count);
}

}  // namespace

CHostLookUp::CHostLookUp() {
    try {
        LiveList& live = Live();
        CCriticalSectionLock lock(&live.lock);
        live.objects.insert(this);
    } catch (...) {
        // Not in the list: answers are dropped, lookups end by the time limit.
    }

    // The object's address makes the class name unique among live objects. The prefix takes 14
    // characters, which leaves 17 for the decimal address and one for the terminator.
    _snwprintf_s(m_szClassName, sizeof(m_szClassName) / sizeof(m_szClassName[0]), _TRUNCATE,
                 u"HostRecvWindow%lld", static_cast<long long>(reinterpret_cast<intptr_t>(this)));
    // If CreateWindowExW fails, DestroyResultWindow returns before it unregisters the class. A
    // later object at the same address would then find its class name taken, so any leftover goes
    // first.
    UnregisterClassW(m_szClassName, nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &CHostLookUp::HostWndProc;
    windowClass.lpszClassName = m_szClassName;
    RegisterClassW(&windowClass);
    m_hWnd = CreateWindowExW(0, m_szClassName, m_szClassName, 0, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
    if (!m_hWnd) {
        LogTrace(u"createwindow fail!\n");
        return;
    }
    QvSetWindowDiscardProc(m_hWnd, &CHostLookUp::DiscardResult);
    // SetWindowLongPtrW returns the previous value, and 0 can mean either that or a failure. Only
    // a last error cleared beforehand tells the two apart.
    SetLastError(0);
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (GetLastError() != 0)
        LogTrace(u"setwindowlong fail!\n");
}

// Repeats part of FinalRelease. A second run does nothing, because the handles are null by then
// and erasing a missing entry has no effect.
CHostLookUp::~CHostLookUp() {
    CloseWorkerHandle();
    {
        LiveList& live = Live();
        CCriticalSectionLock lock(&live.lock);
        live.objects.erase(this);
    }
    DestroyResultWindow();
}

HostResolverFn CHostLookUp::SetResolver(HostResolverFn resolver) noexcept {
    return g_resolver.exchange(resolver);
}

void CHostLookUp::LookUp(LPCWSTR host) {
    _CallStackCounter guard(this);
    const int bFits = host && host[0] && QvCopyTextW(m_szHostName, kHostNameChars, host);
    if (!bFits)
        m_szHostName[0] = 0;

    StartRecord* start = new (std::nothrow) StartRecord;
    if (start) {
        start->hwnd = m_hWnd;
        start->generation = ++m_dwGeneration;
        start->resolver = g_resolver.load();
        start->bBadName = !bFits;
        QvCopyTextW(start->szHostName, kHostNameChars, m_szHostName);
        HANDLE worker = CreateThread(nullptr, 0, &CHostLookUp::Worker, start, 0, nullptr);
        if (worker) {
            // The previous worker runs on detached; its answer still arrives.
            CloseWorkerHandle();
            m_hWorker = worker;
        } else {
            delete start;  // the time limit reports the failure
        }
    }

    StopTimer(kTimeLimitTimer);
    StartTimer(kTimeLimitTimer, kTimeLimitMs, &CHostLookUp::OnLookupTimeout);
}

DWORD WINAPI CHostLookUp::Worker(void* param) {
    StartRecord* start = static_cast<StartRecord*>(param);
    // Allocated before resolving, so that no slow query runs whose answer could not be handed
    // over.
    PostedResult* posted = new (std::nothrow) PostedResult;
    if (!posted) {
        delete start;
        return 0;  // the time limit reports the failure
    }
    posted->generation = start->generation;
    int errorCode = 0;
    Resolve(*start, posted->block, errorCode);
    const HWND hwnd = start->hwnd;
    delete start;
    // Once the post succeeds, the window side owns the result and this thread must not touch it.
    // Only a failed hand-over frees it here.
    if (!hwnd || !IsWindow(hwnd) ||
        !PostMessageW(hwnd, kResultMessage, reinterpret_cast<WPARAM>(posted), errorCode))
        delete posted;
    return 0;
}

LRESULT CALLBACK CHostLookUp::HostWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kResultMessage) {
        PostedResult* posted = reinterpret_cast<PostedResult*>(wParam);
        // IsLive compares the pointer's value and does not read through it, so it can be asked
        // about an object that is gone.
        CHostLookUp* self = reinterpret_cast<CHostLookUp*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (posted && self && IsLive(self))
            self->Deliver(posted->block, static_cast<int>(lParam), posted->generation);
        delete posted;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CHostLookUp::DiscardResult(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message == kResultMessage)
        delete reinterpret_cast<PostedResult*>(wParam);
}

bool CHostLookUp::IsLive(CHostLookUp* lookup) {
    LiveList& live = Live();
    CCriticalSectionLock lock(&live.lock);
    return live.objects.count(lookup) != 0;
}

void CHostLookUp::Deliver(const HostLookUpResult& result, int errorCode, DWORD generation) {
    _CallStackCounter guard(this);
    if (generation <= m_dwAbandonedUpTo)
        return;  // past its time limit
    StopTimer(kTimeLimitTimer);
    if (result.dwFound) {
        const int count = static_cast<int>(
            result.dwCount > kHostLookUpMaxAddresses ? kHostLookUpMaxAddresses : result.dwCount);
        FireEvent(&IHostLookUpEvent::OnHostLookupSuccess,
                  reinterpret_cast<const DWORD*>(result.addresses), count);
    } else {
        FireEvent(&IHostLookUpEvent::OnHostLookupFail, errorCode);
    }
}

void CHostLookUp::OnLookupTimeout() {
    _CallStackCounter guard(this);
    StopTimer(kTimeLimitTimer);
    m_dwAbandonedUpTo = m_dwGeneration;
    FireEvent(&IHostLookUpEvent::OnHostLookupFail, 0);
}

void CHostLookUp::FinalRelease() {
    if (m_hWorker) {
        // Covers the latest worker only, as LookUp closed the handles of earlier ones. A worker
        // that outlasts the wait goes on without the object.
        WaitForSingleObject(m_hWorker, kReleaseWaitMs);
        CloseWorkerHandle();
    }
    {
        LiveList& live = Live();
        CCriticalSectionLock lock(&live.lock);
        live.objects.erase(this);
    }
    DestroyResultWindow();
    StopTimer(kTimeLimitTimer);
}

void CHostLookUp::DestroyResultWindow() noexcept {
    if (!m_hWnd)
        return;
    DestroyWindow(m_hWnd);  // answers still queued go to DiscardResult
    // Null makes the destructor's later call return early. The class goes last because it cannot
    // be unregistered while its window exists.
    m_hWnd = nullptr;
    // One class per object: leave none behind.
    UnregisterClassW(m_szClassName, nullptr);
}

void CHostLookUp::CloseWorkerHandle() noexcept {
    if (m_hWorker) {
        // Closing the handle does not stop the thread; it only gives up the means to wait for it.
        CloseHandle(m_hWorker);
        m_hWorker = nullptr;
    }
}

}  // namespace Qorva
