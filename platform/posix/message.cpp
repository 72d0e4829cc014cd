#include "platform/message.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/posix/queue_internal.h"
#include "platform/thread.h"

namespace {

HWND const kThreadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
// A name of exactly 256 code units is still accepted; the 257th makes FoldedName fail.
constexpr size_t kMaxClassName = 256;

// A record is numbered and appended under one lock, so seq rises from front to back and a scan can
// stop at the first number that reaches its limit.
struct QueuedMsg {
    MSG msg;
    uint64_t seq;
};

// One thread's queue. Posters from any thread touch only what m_lock
// guards; the rest belongs to the owner thread.
class CQvQueue {
public:
    explicit CQvQueue(DWORD threadId) : m_threadId(threadId) {}
    ~CQvQueue() { CloseDescriptors(); }

    // Resetting each descriptor to -1 makes a second call harmless: the destructor runs after
    // thread end has already closed them, when the numbers may belong to something else.
    void CloseDescriptors() {
        for (int* fd : {&m_epollFd, &m_timerFd, &m_readyFd}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }

    // Keeps the host descriptor readable exactly while something is queued
    // (called with m_lock held).
    void UpdateReady() {
        // Until QvMessageFd has created the descriptor there is nothing to signal.
        if (m_readyFd < 0)
            return;
        bool pending = !m_messages.empty() || m_quit;
        // Only a change between empty and pending costs a system call: three posts in a row write
        // once, and taking the last message reads the counter back to zero. A failed write leaves
        // the flag false, so the next update tries again.
        if (pending && !m_readySignalled) {
            uint64_t one = 1;
            if (write(m_readyFd, &one, sizeof one) == sizeof one)
                m_readySignalled = true;
        } else if (!pending && m_readySignalled) {
            uint64_t value;
            // EAGAIN means the counter is already zero, which is the state wanted here.
            if (read(m_readyFd, &value, sizeof value) < 0 && errno != EAGAIN)
                return;
            m_readySignalled = false;
        }
    }

    const DWORD m_threadId;

    std::mutex m_lock;
    std::condition_variable m_posted;
    std::deque<QueuedMsg> m_messages;  // guarded by m_lock
    // Also the count of successful posts. Wait compares it with the count a scan covered, so
    // removing messages must not lower it.
    uint64_t m_nextSeq = 0;            // guarded by m_lock
    bool m_quit = false;               // guarded by m_lock
    int m_quitCode = 0;                // guarded by m_lock
    bool m_waiting = false;            // guarded by m_lock: the owner sleeps on m_posted
    bool m_closed = false;             // guarded by m_lock: the thread has ended
    int m_readyFd = -1;                // guarded by m_lock (posters write it)
    bool m_readySignalled = false;     // guarded by m_lock

    // Owner thread only.
    int m_timerFd = -1;
    int m_epollFd = -1;
    // The deadline last programmed into m_timerFd, or -1 for disarmed; it lets ArmTimerFd skip a
    // call that would change nothing.
    int64_t m_armedNs = -1;
    std::vector<HWND> m_windows;
};

// Shared ownership runs from window to queue, so a poster holding a window can still lock its
// queue after the owner thread has ended. The procedure, user data and discard pointer are atomic
// because their setters do not check the calling thread.
class CQvWindow {
public:
    // Members are initialised in declaration order, so m_ownerThread must stay declared before
    // m_queue: it reads through queue before that pointer is moved away.
    CQvWindow(HWND hwnd, std::shared_ptr<CQvQueue> queue, WNDPROC proc)
        : m_hwnd(hwnd), m_ownerThread(queue->m_threadId), m_queue(std::move(queue)), m_proc(proc) {}

    const HWND m_hwnd;
    const DWORD m_ownerThread;
    const std::shared_ptr<CQvQueue> m_queue;
    std::atomic<WNDPROC> m_proc;
    std::atomic<LONG_PTR> m_userData{0};
    std::atomic<QVDISCARDPROC> m_discard{nullptr};
    bool m_alive = true;        // guarded by m_queue->m_lock
    bool m_destroying = false;  // owner thread only
};

// The procedure is copied into a window at creation, so unregistering a class leaves its existing
// windows working.
struct ClassInfo {
    WNDPROC proc;
    WORD atom;
    bool predefined;
};

// Process-wide tables. Allocated once and never freed so that threads
// ending during static destruction still find them.
struct Registry {
    std::shared_mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<CQvWindow>> windows;
    std::unordered_map<DWORD, std::shared_ptr<CQvQueue>> queues;
    // Window handles only grow, so a handle is never reused while a
    // message may still name it.
    uintptr_t nextWindow = 0x10000;

    std::mutex classLock;
    std::map<std::u16string, ClassInfo> classes;  // by case-folded name
    WORD nextAtom = 0xC001;
};

Registry& Reg() {
    static Registry* registry = [] {
        auto* r = new Registry;
        // The key is stored in lower case because lookups compare folded names.
        r->classes[u"static"] = ClassInfo{DefWindowProcW, 0xC000, true};
        return r;
    }();
    return *registry;
}

// The calling thread's queue: a plain pointer (the registry owns the
// queue), so it stays readable during thread-exit destructors.
thread_local CQvQueue* t_queue = nullptr;
// Once set, CurrentQueue refuses to build another queue for this thread, since no later hook would
// tear it down.
thread_local bool t_ended = false;

// A thread's queue and timers end with it through one key of the thread
// library, not a thread_local with a destructor: registering such a
// destructor at first use can fail for want of memory, and the C library
// then aborts the process; a key's value is set or refused with an error.
// The key's hook is code of the library, so the key is deleted when the
// library is unloaded: a thread that ends later must not be sent into code
// that is gone. Constant-initialised and never destroyed, so it is usable
// from any thread at any time, unload included.
struct ThreadEndKey {
    std::mutex lock;
    pthread_key_t key{};
    bool made = false;
    bool withdrawn = false;
};
ThreadEndKey g_endKey;
static_assert(std::is_trivially_destructible_v<ThreadEndKey>);
char g_armedMark;  // the value of an armed thread's key: any non-null pointer

void EndOfThread(void*) {
    QvMessageThreadEnd();
}

void DisarmThreadEnd() {
    std::lock_guard<std::mutex> guard(g_endKey.lock);
    if (g_endKey.made && !g_endKey.withdrawn)
        pthread_setspecific(g_endKey.key, nullptr);
}

CQvQueue* CurrentQueue() {
    if (t_queue)
        return t_queue;
    if (t_ended) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return nullptr;
    }
    try {
        DWORD id = GetCurrentThreadId();
        auto queue = std::make_shared<CQvQueue>(id);
        if (!QvArmThreadEnd())
            return nullptr;
        Registry& reg = Reg();
        {
            std::unique_lock<std::shared_mutex> guard(reg.lock);
            reg.queues[id] = queue;
        }
        t_queue = queue.get();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return t_queue;
}

// Creates the queue if needed, then fetches the registry's owning pointer, because t_queue alone
// cannot give a window a share in the queue.
std::shared_ptr<CQvQueue> CurrentQueueShared() {
    if (!CurrentQueue())
        return nullptr;
    Registry& reg = Reg();
    std::shared_lock<std::shared_mutex> guard(reg.lock);
    auto it = reg.queues.find(t_queue->m_threadId);
    return it == reg.queues.end() ? nullptr : it->second;
}

// The returned reference keeps the window object valid after the lock is released, even if the
// owner retires the window meanwhile. It does not keep it alive for posting; Enqueue checks that
// separately.
std::shared_ptr<CQvWindow> FindWindow(HWND hwnd) {
    if (!hwnd)
        return nullptr;
    Registry& reg = Reg();
    std::shared_lock<std::shared_mutex> guard(reg.lock);
    auto it = reg.windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == reg.windows.end() ? nullptr : it->second;
}

std::shared_ptr<CQvWindow> WindowOrError(HWND hwnd) {
    auto window = FindWindow(hwnd);
    if (!window)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return window;
}

// Queues msg for window (null: a thread message). False when the window
// or the thread is gone; then nothing was queued and the poster still owns
// whatever the message refers to.
bool Enqueue(CQvQueue& queue, CQvWindow* window, const MSG& msg, DWORD goneError) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(queue.m_lock);
        // Checked under the lock in which Retire clears m_alive and removes queued records. A
        // racing post is therefore either queued in time to be discarded by Retire or refused
        // here, never left behind.
        if (queue.m_closed || (window && !window->m_alive)) {
            SetLastError(goneError);
            return false;
        }
        try {
            queue.m_messages.push_back(QueuedMsg{msg, queue.m_nextSeq});
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        // Counted only after the append succeeded, so running out of memory leaves no gap and
        // wakes nobody.
        ++queue.m_nextSeq;
        queue.UpdateReady();
        // Read under the lock but acted on after it, so the owner does not wake just to block on
        // the mutex. If the owner is not waiting yet, it will notice the new m_nextSeq before it
        // sleeps.
        wake = queue.m_waiting;
    }
    if (wake)
        queue.m_posted.notify_one();
    return true;
}

MSG MakeMsg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    return msg;
}

// Takes the first message the filter admits: posted messages (only those
// numbered below seqLimit), then WM_QUIT, then due timers. *seen receives
// the posting count the scan has covered, for Wait.
bool Take(CQvQueue& queue, HWND filter, UINT filterMin, UINT filterMax, bool remove,
          uint64_t seqLimit, int64_t nowNs, MSG* out, uint64_t* seen) {
    {
        std::lock_guard<std::mutex> guard(queue.m_lock);
        // Capped at the limit because later posts were not looked at. With limit 5 and two posts
        // arriving meanwhile, m_nextSeq is 7 but 5 is reported, so the next Wait returns at once.
        if (seen)
            *seen = std::min(queue.m_nextSeq, seqLimit);
        for (auto it = queue.m_messages.begin(); it != queue.m_messages.end(); ++it) {
            if (it->seq >= seqLimit)
                break;
            if (!QvFilterAdmits(filter, filterMin, filterMax, it->msg.hwnd, it->msg.message)) {
                continue;
            }
            *out = it->msg;
            if (remove) {
                queue.m_messages.erase(it);
                queue.UpdateReady();
            }
            return true;
        }
        // The quit flag is reached only when no posted message within the limit passes the filter,
        // so work posted earlier is taken before WM_QUIT.
        if (queue.m_quit && QvFilterAdmits(filter, filterMin, filterMax, nullptr, WM_QUIT)) {
            *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(queue.m_quitCode), 0);
            if (remove) {
                queue.m_quit = false;
                queue.UpdateReady();
            }
            return true;
        }
    }
    // Timers come last and are asked for without m_lock, so posters are not held up.
    return QvTimerTake(filter, filterMin, filterMax, remove, nowNs, out);
}

// Sleeps until a message is posted after the scan that saw `seen` postings,
// the earliest timer the filter admits is due, or deadlineNs passes (-1: no
// deadline). Timers the filter excludes do not wake the wait: a due one
// would otherwise turn it into a busy loop.
void Wait(CQvQueue& queue, uint64_t seen, int64_t deadlineNs, HWND filter = nullptr,
          UINT filterMin = 0, UINT filterMax = 0) {
    QvSafePoint();
    int64_t until = deadlineNs;
    int64_t timerNs = QvTimerNextDeadline(filter, filterMin, filterMax);
    // Either value may be -1 for none, so a plain minimum would wrongly choose the missing one.
    if (timerNs >= 0 && (until < 0 || timerNs < until))
        until = timerNs;

    std::unique_lock<std::mutex> guard(queue.m_lock);
    auto posted = [&] { return queue.m_nextSeq != seen; };
    // Closes the gap between scan and sleep: if the scan covered 4 posts and a fifth arrived
    // since, 5 differs from 4 and the caller scans again at once.
    if (posted())
        return;
    // Set while the lock is held and released only by the wait itself, so a poster either sees the
    // flag and notifies or has already changed the count.
    queue.m_waiting = true;
    if (until < 0) {
        queue.m_posted.wait(guard, posted);
    } else {
        // Only the remaining time is carried over to steady_clock, so the two clocks need not
        // share a zero point. A deadline 2 ms ahead becomes now plus 2000000 ns; one already past
        // gives a negative interval and the wait ends at once.
        auto at =
            std::chrono::steady_clock::now() + std::chrono::nanoseconds(until - QvMonotonicNs());
        queue.m_posted.wait_until(guard, at, posted);
    }
    queue.m_waiting = false;
}

// Null and kThreadOnly pass without a lookup; any other filter must name a window that is still
// registered.
bool ValidFilter(HWND filter) {
    if (filter == nullptr || filter == kThreadOnly)
        return true;
    return FindWindow(filter) != nullptr;
}

// Programs the absolute deadline, or disarms the timer for -1 by leaving the structure zeroed.
// Without a descriptor, or with an unchanged deadline, it does nothing.
void ArmTimerFd(CQvQueue& queue, int64_t earliestNs) {
    if (queue.m_timerFd < 0 || earliestNs == queue.m_armedNs)
        return;
    itimerspec deadline{};
    if (earliestNs >= 0) {
        // A zero expiry would disarm the timer, so a deadline of 0 becomes 1 ns, which is long
        // past and fires immediately.
        int64_t at = earliestNs > 0 ? earliestNs : 1;
        // For example, 2500000000 ns splits into 2 s and 500000000 ns.
        deadline.it_value.tv_sec = at / 1000000000;
        deadline.it_value.tv_nsec = at % 1000000000;
    }
    // Setting the timer also clears an expiry not yet read, so the descriptor
    // stops being readable once the due timer has been produced.
    if (timerfd_settime(queue.m_timerFd, TFD_TIMER_ABSTIME, &deadline, nullptr) == 0) {
        // Recorded only on success, so a failed call is repeated the next time the same deadline
        // is passed in.
        queue.m_armedNs = earliestNs;
    }
}

// Takes a window out of service: no post reaches it any more, and the
// records already queued for it go to its discard procedure.
void Retire(CQvWindow& window) {
    CQvQueue& queue = *window.m_queue;
    std::vector<MSG> dropped;
    {
        std::lock_guard<std::mutex> guard(queue.m_lock);
        // Clearing the flag and removing the records happen under one lock, so no message can slip
        // in between them.
        window.m_alive = false;
        for (auto it = queue.m_messages.begin(); it != queue.m_messages.end();) {
            if (it->msg.hwnd == window.m_hwnd) {
                dropped.push_back(it->msg);
                it = queue.m_messages.erase(it);
            } else {
                ++it;
            }
        }
        queue.UpdateReady();
    }
    {
        Registry& reg = Reg();
        std::unique_lock<std::shared_mutex> guard(reg.lock);
        reg.windows.erase(reinterpret_cast<uintptr_t>(window.m_hwnd));
    }
    auto& owned = queue.m_windows;
    owned.erase(std::remove(owned.begin(), owned.end(), window.m_hwnd), owned.end());
    QvTimerKillWindow(window.m_hwnd);
    // Runs with no lock held and the window already unregistered, so the procedure may call
    // message functions; posting to this window again simply fails.
    if (QVDISCARDPROC discard = window.m_discard.load()) {
        for (const MSG& msg : dropped) discard(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
}

// Folds only A to Z, so "Static" finds "static" while other letters must match exactly. A null,
// empty or overlong name leaves *ok false.
std::u16string FoldedName(LPCWSTR name, bool* ok) {
    std::u16string folded;
    *ok = false;
    if (!name)
        return folded;
    for (size_t i = 0; name[i] != 0; ++i) {
        if (i >= kMaxClassName)
            return folded;
        char16_t c = name[i];
        folded.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c);
    }
    *ok = !folded.empty();
    return folded;
}

// A class named by text or, as on Windows, by its atom in the low word of
// the pointer. Called with classLock held.
ClassInfo* FindClass(Registry& reg, LPCWSTR name, std::u16string* key) {
    uintptr_t value = reinterpret_cast<uintptr_t>(name);
    if (value != 0 && value < 0x10000) {
        for (auto& [k, info] : reg.classes) {
            if (info.atom == value) {
                if (key)
                    *key = k;
                return &info;
            }
        }
        return nullptr;
    }
    bool ok;
    std::u16string folded = FoldedName(name, &ok);
    if (!ok)
        return nullptr;
    auto it = reg.classes.find(folded);
    if (it == reg.classes.end())
        return nullptr;
    if (key)
        *key = folded;
    return &it->second;
}

// Returns how many messages were dispatched. WM_QUIT is taken but not counted, and it only ever
// sets *quit, so the caller must clear it first. With messages 0 to 2 queued the limit is 3; if a
// procedure posts another, it gets number 3 and waits for the next call.
int DispatchReady(CQvQueue& queue, uint64_t* seen, bool* quit) {
    uint64_t limit;
    {
        std::lock_guard<std::mutex> guard(queue.m_lock);
        limit = queue.m_nextSeq;
    }
    // Only what is ready now: a procedure that posts to itself, or a slow
    // timer, cannot keep one call going for ever.
    int64_t nowNs = QvMonotonicNs();
    int count = 0;
    MSG msg;
    while (Take(queue, nullptr, 0, 0, true, limit, nowNs, &msg, seen)) {
        if (msg.message == WM_QUIT) {
            *quit = true;
            break;
        }
        DispatchMessageW(&msg);
        ++count;
    }
    return count;
}

}  // namespace

// A thread without a queue or descriptor can skip this, because QvMessageFd asks for the current
// deadline when it creates them.
void QvQueueTimersChanged(int64_t earliestNs) {
    if (t_queue)
        ArmTimerFd(*t_queue, earliestNs);
}

// Reports the result as a return value and leaves the last error alone.
DWORD QvCheckOwnWindow(HWND hwnd) {
    auto window = FindWindow(hwnd);
    if (!window)
        return ERROR_INVALID_WINDOW_HANDLE;
    if (window->m_ownerThread != GetCurrentThreadId())
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// Ignores lParam when matching and does not call the discard procedure, so whatever the removed
// messages refer to remains the caller's concern.
int QvQueueRemovePosted(HWND hwnd, UINT message, WPARAM wParam) {
    auto window = FindWindow(hwnd);
    if (!window)
        return 0;
    CQvQueue& queue = *window->m_queue;
    int removed = 0;
    std::lock_guard<std::mutex> guard(queue.m_lock);
    for (auto it = queue.m_messages.begin(); it != queue.m_messages.end();) {
        if (it->msg.hwnd == hwnd && it->msg.message == message && it->msg.wParam == wParam) {
            it = queue.m_messages.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    queue.UpdateReady();
    return removed;
}

void QvMessageThreadEnd() {
    CQvQueue* queue = t_ended ? nullptr : t_queue;
    t_ended = true;
    if (queue) {
        std::vector<HWND> windows = queue->m_windows;
        for (HWND hwnd : windows) {
            if (auto window = FindWindow(hwnd))
                Retire(*window);
        }
        {
            std::lock_guard<std::mutex> guard(queue->m_lock);
            queue->m_closed = true;
            queue->m_messages.clear();  // thread messages: nobody is left to take them
            queue->m_quit = false;
        }
        std::shared_ptr<CQvQueue> keep;
        {
            Registry& reg = Reg();
            std::unique_lock<std::shared_mutex> guard(reg.lock);
            auto it = reg.queues.find(queue->m_threadId);
            if (it != reg.queues.end()) {
                keep = std::move(it->second);
                reg.queues.erase(it);
            }
        }
        {
            std::lock_guard<std::mutex> guard(queue->m_lock);
            queue->CloseDescriptors();
        }
        t_queue = nullptr;
    }
    // Also after a first end: timers made while the windows went end here.
    QvTimerThreadEnd();
    DisarmThreadEnd();
}

bool QvArmThreadEnd() {
    std::lock_guard<std::mutex> guard(g_endKey.lock);
    if (g_endKey.withdrawn)
        return true;  // unloading: what the thread makes now is never ended
    if (!g_endKey.made) {
        if (pthread_key_create(&g_endKey.key, EndOfThread) != 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        g_endKey.made = true;
    }
    if (pthread_setspecific(g_endKey.key, &g_armedMark) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

void QvWithdrawThreadEnd() {
    std::lock_guard<std::mutex> guard(g_endKey.lock);
    if (g_endKey.made && !g_endKey.withdrawn)
        pthread_key_delete(g_endKey.key);
    g_endKey.withdrawn = true;
}

WORD RegisterClassW(const WNDCLASSW* wc) {
    if (!wc || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool ok;
    std::u16string folded = FoldedName(wc->lpszClassName, &ok);
    if (!ok || reinterpret_cast<uintptr_t>(wc->lpszClassName) < 0x10000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.classLock);
    // Compared in folded form, so names that differ only in ASCII case count as duplicates.
    if (reg.classes.count(folded)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // Atoms of unregistered classes come back into use; a class per object
    // (named after its address) must not run the table dry.
    WORD atom = 0;
    // Atoms 0xC001 to 0xFFFF are 16383 values, so 0x4000 tries cover the whole range wherever
    // nextAtom starts. If all are taken, atom stays 0, which is never a valid atom.
    for (unsigned tries = 0; tries < 0x4000 && atom == 0; ++tries) {
        WORD candidate = reg.nextAtom;
        reg.nextAtom = candidate == 0xFFFF ? 0xC001 : static_cast<WORD>(candidate + 1);
        bool used = false;
        for (auto& entry : reg.classes) used = used || entry.second.atom == candidate;
        if (!used)
            atom = candidate;
    }
    if (atom == 0) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return 0;
    }
    try {
        reg.classes.emplace(std::move(folded), ClassInfo{wc->lpfnWndProc, atom, false});
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return atom;
}

// Accepts a name or an atom. Windows of the class are not checked for and carry on with their
// copied procedure.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE /*instance*/) {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.classLock);
    std::u16string key;
    ClassInfo* info = FindClass(reg, className, &key);
    if (!info) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (info->predefined) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    reg.classes.erase(key);
    return TRUE;
}

// The procedure is not called during creation, so a window sees no creation message. The window
// belongs to the calling thread, whose queue is created here if needed.
HWND CreateWindowExW(DWORD /*exStyle*/, LPCWSTR className, LPCWSTR /*windowName*/, DWORD /*style*/,
                     int /*x*/, int /*y*/, int /*width*/, int /*height*/, HWND /*parent*/,
                     void* /*menu*/, HINSTANCE /*instance*/, void* /*param*/) {
    WNDPROC proc;
    {
        Registry& reg = Reg();
        std::lock_guard<std::mutex> guard(reg.classLock);
        ClassInfo* info = FindClass(reg, className, nullptr);
        if (!info) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        proc = info->proc;
    }
    auto queue = CurrentQueueShared();
    if (!queue)
        return nullptr;
    try {
        // Room is reserved first so that the push_back after registration cannot throw; otherwise
        // a window could be registered without its thread knowing to retire it.
        queue->m_windows.reserve(queue->m_windows.size() + 1);
        Registry& reg = Reg();
        std::unique_lock<std::shared_mutex> guard(reg.lock);
        uintptr_t value = reg.nextWindow;
        reg.nextWindow += 4;
        HWND hwnd = reinterpret_cast<HWND>(value);
        reg.windows.emplace(value, std::make_shared<CQvWindow>(hwnd, queue, proc));
        queue->m_windows.push_back(hwnd);
        return hwnd;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Works only on the owner thread. The window stays registered while its procedure handles both
// messages, and anything the procedure posts to it meanwhile goes to the discard procedure in
// Retire.
BOOL DestroyWindow(HWND hwnd) {
    auto window = WindowOrError(hwnd);
    if (!window)
        return FALSE;
    if (window->m_ownerThread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (window->m_destroying)
        return TRUE;  // called again from its own WM_DESTROY
    window->m_destroying = true;
    WNDPROC proc = window->m_proc.load();
    proc(hwnd, WM_DESTROY, 0, 0);
    // Loaded again because the WM_DESTROY handler may have replaced the procedure.
    proc = window->m_proc.load();
    proc(hwnd, WM_NCDESTROY, 0, 0);
    Retire(*window);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return FindWindow(hwnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    auto window = WindowOrError(hwnd);
    if (!window)
        return 0;
    if (processId)
        *processId = GetCurrentProcessId();
    return window->m_ownerThread;
}

// The pointer is read when the window is retired, so it also covers messages queued before this
// call. Null turns discarding off.
BOOL QvSetWindowDiscardProc(HWND hwnd, QVDISCARDPROC proc) {
    auto window = WindowOrError(hwnd);
    if (!window)
        return FALSE;
    window->m_discard.store(proc);
    return TRUE;
}

// A null window means the calling thread's own queue, created on demand. On FALSE nothing was
// queued, and the caller still owns what the parameters refer to.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg = MakeMsg(hwnd, message, wParam, lParam);
    if (!hwnd) {
        CQvQueue* queue = CurrentQueue();
        if (!queue)
            return FALSE;
        return Enqueue(*queue, nullptr, msg, ERROR_INVALID_THREAD_ID) ? TRUE : FALSE;
    }
    auto window = WindowOrError(hwnd);
    if (!window)
        return FALSE;
    return Enqueue(*window->m_queue, window.get(), msg, ERROR_INVALID_WINDOW_HANDLE) ? TRUE : FALSE;
}

// Does not create the target's queue: until that thread has made a call that needs one, this fails
// with ERROR_INVALID_THREAD_ID.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<CQvQueue> queue;
    {
        Registry& reg = Reg();
        std::shared_lock<std::shared_mutex> guard(reg.lock);
        auto it = reg.queues.find(threadId);
        if (it != reg.queues.end())
            queue = it->second;
    }
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    MSG msg = MakeMsg(nullptr, message, wParam, lParam);
    return Enqueue(*queue, nullptr, msg, ERROR_INVALID_THREAD_ID) ? TRUE : FALSE;
}

// Sets a flag rather than queueing a record, so repeated calls merge and the last exit code wins.
// Nobody is notified because the queue is the caller's own, and a running thread is not asleep in
// Wait.
void PostQuitMessage(int exitCode) {
    CQvQueue* queue = CurrentQueue();
    if (!queue)
        return;
    std::lock_guard<std::mutex> guard(queue->m_lock);
    queue->m_quit = true;
    queue->m_quitCode = exitCode;
    queue->UpdateReady();
}

// Calls the procedure directly, ahead of anything queued. A call from another thread is refused
// with 0, which looks like an ordinary result unless the last error is checked.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto window = WindowOrError(hwnd);
    if (!window)
        return 0;
    if (window->m_ownerThread != GetCurrentThreadId()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    return window->m_proc.load()(hwnd, message, wParam, lParam);
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ValidFilter(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    CQvQueue* queue = CurrentQueue();
    if (!queue)
        return FALSE;
    // UINT64_MAX means no posting limit. WM_QUIT also returns TRUE here, unlike in GetMessageW.
    return Take(*queue, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, UINT64_MAX,
                QvMonotonicNs(), msg, nullptr)
               ? TRUE
               : FALSE;
}

// Errors return -1, which counts as true, so a loop that tests only for nonzero would keep running
// on them.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!ValidFilter(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    CQvQueue* queue = CurrentQueue();
    if (!queue)
        return -1;
    QvSafePoint();
    for (;;) {
        uint64_t seen;
        if (Take(*queue, hwnd, filterMin, filterMax, true, UINT64_MAX, QvMonotonicNs(), msg,
                 &seen)) {
            return msg->message == WM_QUIT ? FALSE : TRUE;
        }
        // Waking does not promise a message: a post the filter excludes also ends the wait, and
        // the loop then scans again with a fresh count.
        Wait(*queue, seen, -1, hwnd, filterMin, filterMax);
    }
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (msg->message == WM_TIMER) {
        bool dropped = false;
        // A timer message that is neither handled nor dropped here falls through to the window
        // procedure like any other.
        if (QvTimerDispatch(msg, &dropped) || dropped)
            return 0;
    }
    if (!msg->hwnd)
        return 0;  // a thread message has no procedure
    // Looked up again because the window may have been destroyed after the message was taken from
    // the queue.
    auto window = WindowOrError(msg->hwnd);
    if (!window)
        return 0;
    if (window->m_ownerThread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return window->m_proc.load()(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG* /*msg*/) {
    return FALSE;
}

// Only WM_CLOSE has an effect; it destroys the window before returning, provided the caller is the
// owner thread.
LRESULT CALLBACK DefWindowProcW(HWND hwnd, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    if (message == WM_CLOSE)
        DestroyWindow(hwnd);
    return 0;
}

// Lets a replacement procedure pass messages on to the one it got from SetWindowLongPtrW; neither
// the window nor the thread is checked.
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return proc(hwnd, message, wParam, lParam);
}

// Returns the previous value, so 0 for user data may be just the old content. The exchange is
// atomic, so two threads replacing the procedure each get a distinct predecessor.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    auto window = WindowOrError(hwnd);
    if (!window)
        return 0;
    switch (index) {
        case GWLP_WNDPROC:
            // Null is refused because dispatching calls the stored procedure without testing it.
            if (value == 0)
                break;
            return reinterpret_cast<LONG_PTR>(
                window->m_proc.exchange(reinterpret_cast<WNDPROC>(value)));
        case GWLP_USERDATA:
            return window->m_userData.exchange(value);
        default:
            break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    auto window = WindowOrError(hwnd);
    if (!window)
        return 0;
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(window->m_proc.load());
        case GWLP_USERDATA:
            return window->m_userData.load();
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
}

// Returns the number of messages dispatched, or 0 on timeout, without a queue, or when WM_QUIT
// came first. A timeout of 0 makes one pass and never sleeps.
int QvPumpMessages(unsigned timeoutMs) {
    CQvQueue* queue = CurrentQueue();
    if (!queue)
        return 0;
    bool quit = false;
    uint64_t seen = 0;
    int count = DispatchReady(*queue, &seen, &quit);
    if (count > 0 || quit || timeoutMs == 0)
        return count;
    // Widened before multiplying: 5000 ms is 5000000000 ns, which does not fit in 32 bits.
    int64_t deadline =
        timeoutMs == INFINITE ? -1 : QvMonotonicNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    for (;;) {
        Wait(*queue, seen, deadline);
        count = DispatchReady(*queue, &seen, &quit);
        if (count > 0 || quit)
            return count;
        // Tested after dispatching, so whatever became ready right at the deadline is still
        // handled.
        if (deadline >= 0 && QvMonotonicNs() >= deadline)
            return 0;
    }
}

// Returns one descriptor that polls readable when messages are pending or a timer is due. It is
// created once per thread and stays owned by the queue, which closes it at thread end, so the
// caller must not close it.
int QvMessageFd() {
    CQvQueue* queue = CurrentQueue();
    if (!queue)
        return -1;
    if (queue->m_epollFd >= 0)
        return queue->m_epollFd;

    int ready = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    bool ok = ready >= 0 && timer >= 0 && epoll >= 0;
    for (int fd : {ready, timer}) {
        if (!ok)
            break;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ok = epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
    }
    if (!ok) {
        // The error is taken before the close calls below, which could overwrite errno.
        SetLastError(QvErrorFromErrno(errno, ERROR_NOT_ENOUGH_MEMORY));
        for (int fd : {ready, timer, epoll}) {
            if (fd >= 0)
                close(fd);
        }
        return -1;
    }
    queue->m_timerFd = timer;
    queue->m_epollFd = epoll;
    {
        std::lock_guard<std::mutex> guard(queue->m_lock);
        queue->m_readyFd = ready;
        // Messages queued before the descriptor existed make it readable straight away.
        queue->UpdateReady();
    }
    queue->m_armedNs = -2;  // force the first arming
    // Picks up timers that were set before there was a descriptor to arm.
    ArmTimerFd(*queue, QvTimerNextDeadline(nullptr, 0, 0));
    return epoll;
}
