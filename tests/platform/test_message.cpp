/*
 * Exercises message queues of windows and threads: posting, filtered peeking, dispatch, sends,
 * subclassing, class registration, and what remains when a window or its thread ends. MakeWindow
 * ties a window to a Seen through its user data, so a message that reaches RecordingProc by
 * dispatch or send lands in that list, while a posted one waits in the owner thread's queue until
 * it is taken out. Helper threads work on a struct that belongs to the test, and results are read
 * after a wait on the thread or its event. g_discarded and g_previous are globals because the
 * callbacks that use them get no context argument; they must be set before those callbacks can
 * run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

// Application messages start at WM_USER (1024), so these are 1025, 1026 and 1027. They are
// consecutive so that a range such as kMsgB to kMsgC can leave out kMsgA.
constexpr UINT kMsgA = WM_USER + 1;
constexpr UINT kMsgB = WM_USER + 2;
constexpr UINT kMsgC = WM_USER + 3;

// What a test window saw; reached through the window's user data.
struct Seen {
    std::vector<MSG> messages;
};

// Returns the message number, so the result of DispatchMessageW or SendMessageW shows that the
// call came through here: kMsgB gives 1026. The time and point of the stored MSG are zero because
// a window procedure is not handed them.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* seen = reinterpret_cast<Seen*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (seen)
        seen->messages.push_back(MSG{hwnd, message, wParam, lParam, 0, {0, 0}});
    return static_cast<LRESULT>(message);
}

// A hidden "static" window of the calling thread, subclassed the way the
// library's components do it.
HWND MakeWindow(Seen* seen) {
    HWND hwnd =
        CreateWindowExW(0, u"static", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!hwnd)
        return nullptr;
    // The user data goes in before the procedure, so RecordingProc finds its Seen from its first
    // call on. Messages sent during creation went to the procedure of the "static" class and are
    // not recorded.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(seen));
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingProc));
    return hwnd;
}

// Empties the calling thread's queue without dispatching, so no window procedure sees the removed
// messages. A null window filter with a 0 to 0 range admits both window and thread messages.
void Drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

struct Sender {
    HWND target;
    WPARAM sender;
    int count;
};

// Numbers its messages 0 to count - 1 in lParam and puts the sender's id in wParam, which lets the
// receiver check the order per sender. A refused post ends the burst with exit code 1.
DWORD WINAPI SendBurst(void* param) {
    auto* s = static_cast<Sender*>(param);
    for (int i = 0; i < s->count; ++i) {
        if (!PostMessageW(s->target, kMsgA, s->sender, i))
            return 1;
    }
    return 0;
}

// Four senders post 2000 messages each, and the owner takes out exactly 8000. Messages of
// different senders may interleave freely; the order is checked within one sender.
TEST(Message, PostsFromSeveralThreadsKeepEachSendersOrder) {
    Seen seen;
    HWND hwnd = MakeWindow(&seen);
    ASSERT_NE(hwnd, nullptr);
    constexpr int kSenders = 4;
    constexpr int kEach = 2000;
    std::vector<Sender> senders;
    // The vector is filled completely before a thread gets a pointer into it. Adding an element
    // later could move the others while SendBurst reads them.
    for (int i = 0; i < kSenders; ++i) senders.push_back({hwnd, static_cast<WPARAM>(i), kEach});
    std::vector<HANDLE> threads;
    for (auto& sender : senders) {
        threads.push_back(CreateThread(nullptr, 0, SendBurst, &sender, 0, nullptr));
    }
    // The owner blocks in GetMessageW and is woken by each sender.
    MSG msg;
    // Counts messages instead of waiting for an end marker: with one message too few, GetMessageW
    // would block here.
    for (int received = 0; received < kSenders * kEach; ++received) {
        ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
        DispatchMessageW(&msg);
    }
    // Holds the next lParam expected from each sender. A sender seen for the first time gets a
    // zero entry from operator[], which is the number its burst starts with; after lParam 0 the
    // entry becomes 1.
    std::map<WPARAM, LPARAM> next;
    for (const MSG& m : seen.messages) {
        EXPECT_EQ(m.lParam, next[m.wParam]) << "sender " << m.wParam;
        next[m.wParam] = m.lParam + 1;
    }
    EXPECT_EQ(next.size(), static_cast<size_t>(kSenders));
    for (HANDLE thread : threads) {
        // Starts at the failure value, so an exit code that could not be read is not taken for
        // success. A thread still running after the wait gives a nonzero code as well.
        DWORD code = 1;
        WaitForSingleObject(thread, 2000);
        GetExitCodeThread(thread, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(thread);
    }
    DestroyWindow(hwnd);
}

TEST(Message, FiltersSelectByWindowAndRange) {
    Seen seenA, seenB;
    HWND a = MakeWindow(&seenA);
    HWND b = MakeWindow(&seenB);
    // As a filter, the window value -1 admits only messages posted to the thread itself, whose
    // hwnd is null.
    HWND threadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
    struct Case {
        // A min and max of 0 mean no range filter. An expectMessage of 0 marks a case in which
        // nothing may match.
        HWND filter;
        UINT min, max;
        HWND expectHwnd;  // first message the filter admits
        UINT expectMessage;
    };
    const Case cases[] = {
        {nullptr, 0, 0, a, kMsgA},          // everything, in posting order
        {b, 0, 0, b, kMsgB},                // one window
        {nullptr, kMsgB, kMsgC, b, kMsgB},  // a range
        {a, kMsgC, kMsgC, a, kMsgC},        // window and range
        {threadOnly, 0, 0, nullptr, kMsgC},
        {b, kMsgC, kMsgC, nullptr, 0},  // nothing matches
    };
    for (const Case& c : cases) {
        // Each case leaves some of its four messages behind. The first one removes only the
        // message with wParam 1, and the remaining three would come ahead of the next case's
        // posts.
        Drain();
        // The wParam values 1 to 4 are unique, so they identify a message even where kMsgC occurs
        // twice. For the range kMsgB to kMsgC the peek passes over message 1 and finds message 2,
        // posted to b.
        ASSERT_TRUE(PostMessageW(a, kMsgA, 1, 0));
        ASSERT_TRUE(PostMessageW(b, kMsgB, 2, 0));
        ASSERT_TRUE(PostMessageW(a, kMsgC, 3, 0));
        ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kMsgC, 4, 0));
        MSG msg{};
        BOOL got = PeekMessageW(&msg, c.filter, c.min, c.max, PM_NOREMOVE);
        EXPECT_EQ(got, c.expectMessage != 0 ? TRUE : FALSE);
        if (!got)
            continue;
        EXPECT_EQ(msg.hwnd, c.expectHwnd);
        EXPECT_EQ(msg.message, c.expectMessage);
        // PM_NOREMOVE left it; PM_REMOVE takes the same one, then the next differs.
        MSG again{};
        ASSERT_TRUE(PeekMessageW(&again, c.filter, c.min, c.max, PM_REMOVE));
        EXPECT_EQ(again.wParam, msg.wParam);
        MSG after{};
        // A second match is optional. With no filter, message 2 follows message 1, while the
        // filter on window b has nothing left once its single message is removed.
        if (PeekMessageW(&after, c.filter, c.min, c.max, PM_NOREMOVE)) {
            EXPECT_NE(after.wParam, msg.wParam);
        }
    }
    Drain();
    DestroyWindow(a);
    DestroyWindow(b);
}

// Where RecordDiscard puts its records. The vector must stay alive, and the pointer set, for as
// long as a window with that discard procedure can still be torn down.
std::vector<MSG>* g_discarded = nullptr;
void RecordDiscard(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    g_discarded->push_back(MSG{hwnd, message, wParam, lParam, 0, {0, 0}});
}

TEST(Message, DestroyedWindowRefusesPostsAndHandsQueuedRecordsToItsDiscardProc) {
    Seen seen;
    HWND hwnd = MakeWindow(&seen);
    // Both windows record into the same Seen, so the count of two messages after the destroy also
    // shows that the other window's procedure was not called.
    HWND other = MakeWindow(&seen);
    std::vector<MSG> discarded;
    g_discarded = &discarded;
    // Set before the posts. The discard procedure should get 11 and 33, in posting order, while 22
    // stays queued because it belongs to the other window.
    ASSERT_TRUE(QvSetWindowDiscardProc(hwnd, RecordDiscard));
    ASSERT_TRUE(PostMessageW(hwnd, kMsgA, 1, 11));
    ASSERT_TRUE(PostMessageW(other, kMsgB, 2, 22));
    ASSERT_TRUE(PostMessageW(hwnd, kMsgC, 3, 33));

    ASSERT_TRUE(DestroyWindow(hwnd));
    ASSERT_EQ(seen.messages.size(), 2u);  // WM_DESTROY then WM_NCDESTROY, nothing posted
    EXPECT_EQ(seen.messages[0].message, WM_DESTROY);
    EXPECT_EQ(seen.messages[1].message, WM_NCDESTROY);
    ASSERT_EQ(discarded.size(), 2u);
    EXPECT_EQ(discarded[0].lParam, 11);
    EXPECT_EQ(discarded[1].lParam, 33);

    EXPECT_FALSE(IsWindow(hwnd));
    // Clears the error first, so the code read afterwards comes from the refused post.
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(hwnd, kMsgA, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // SetWindowLongPtrW returns the former value, and 0 on failure. The last error is what tells a
    // failure from a former value of 0.
    EXPECT_EQ(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    // The other window's message is untouched; a new window never gets the old handle.
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, other);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // Each round adds a destroy pair to the shared Seen, which is why its size was checked before
    // this loop.
    for (int i = 0; i < 100; ++i) {
        HWND fresh = MakeWindow(&seen);
        EXPECT_NE(fresh, hwnd);
        DestroyWindow(fresh);
    }
    EXPECT_FALSE(IsWindow(hwnd));
    // A filter naming a dead window is an error, unlike an empty queue, which also returns FALSE.
    EXPECT_FALSE(PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    DestroyWindow(other);
    g_discarded = nullptr;
}

// A thread made here that ends with records still queued for its window:
// the discard procedure gets them on that thread, the window's procedure
// sees nothing of the end.
struct EndingOwner {
    // Owned by the test and filled by the thread. It must outlive the thread, because the window's
    // user data and g_discarded point into it while the thread is ending.
    Seen seen;
    std::vector<MSG> discarded;
    HWND window = nullptr;
};

// Returns without reading its queue, so both records are still waiting when the thread ends. The
// discard procedure has to be set before that point, as the handover happens during the thread's
// end and not in a call made here.
DWORD WINAPI PostToOwnWindowAndEnd(void* param) {
    auto* owner = static_cast<EndingOwner*>(param);
    owner->window = MakeWindow(&owner->seen);
    g_discarded = &owner->discarded;
    QvSetWindowDiscardProc(owner->window, RecordDiscard);
    PostMessageW(owner->window, kMsgA, 1, 11);
    PostMessageW(owner->window, kMsgB, 2, 22);
    return 0;
}

TEST(Message, RecordsQueuedWhenTheOwnerThreadEndsReachTheDiscardProc) {
    EndingOwner owner;
    HANDLE thread = CreateThread(nullptr, 0, PostToOwnWindowAndEnd, &owner, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Nothing in owner may be read before this wait succeeds, since the thread writes to it up to
    // its very end.
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    // Cleared only after the wait, because RecordDiscard still uses the pointer while the thread
    // is ending.
    g_discarded = nullptr;
    EXPECT_FALSE(IsWindow(owner.window));
    // Not even WM_DESTROY or WM_NCDESTROY arrives, in contrast to an explicit DestroyWindow, which
    // sends both.
    EXPECT_TRUE(owner.seen.messages.empty());
    ASSERT_EQ(owner.discarded.size(), 2u);
    EXPECT_EQ(owner.discarded[0].lParam, 11);
    EXPECT_EQ(owner.discarded[1].lParam, 22);
}

// The hwnd goes in and the rest comes back. Each default is the opposite of the expected result or
// error, so a call that never ran cannot pass the checks.
struct ForeignCall {
    HWND hwnd;
    BOOL destroyed = TRUE;
    DWORD destroyError = 0;
    LRESULT sent = 1;
    DWORD sendError = 0;
    BOOL posted = FALSE;
};

DWORD WINAPI CallFromForeignThread(void* param) {
    auto* call = static_cast<ForeignCall*>(param);
    // The last error belongs to the calling thread, so it is copied here, right after each call
    // and before the next one can replace it.
    call->destroyed = DestroyWindow(call->hwnd);
    call->destroyError = GetLastError();
    call->sent = SendMessageW(call->hwnd, kMsgA, 0, 0);
    call->sendError = GetLastError();
    call->posted = PostMessageW(call->hwnd, kMsgB, 5, 0);
    return 0;
}

TEST(Message, ForeignThreadCannotDestroyOrSendButCanPost) {
    Seen seen;
    ForeignCall call;
    call.hwnd = MakeWindow(&seen);
    HANDLE thread = CreateThread(nullptr, 0, CallFromForeignThread, &call, 0, nullptr);
    // The owner waits here and handles no messages. A send that waited for the owner's procedure
    // could not finish in this time, so the refusal must come back at once.
    ASSERT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_FALSE(call.destroyed);
    EXPECT_EQ(call.destroyError, ERROR_ACCESS_DENIED);
    EXPECT_EQ(call.sent, 0);
    EXPECT_EQ(call.sendError, ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(call.posted);
    EXPECT_TRUE(IsWindow(call.hwnd));
    EXPECT_EQ(GetWindowThreadProcessId(call.hwnd, nullptr), GetCurrentThreadId());
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, call.hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageW(&msg), static_cast<LRESULT>(kMsgB));
    EXPECT_EQ(SendMessageW(call.hwnd, kMsgC, 0, 0), static_cast<LRESULT>(kMsgC));  // same thread
    // The two records are the dispatched kMsgB and the kMsgC sent by the owner. The foreign
    // thread's kMsgA never reached the procedure.
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_EQ(seen.messages[0].wParam, 5u);
    DestroyWindow(call.hwnd);
}

LRESULT CALLBACK WrapperProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
WNDPROC g_previous = nullptr;
// Adds 1000 to the result of the former procedure, which shows that both ran: kMsgA (1025) comes
// back as 2025.
LRESULT CALLBACK WrapperProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return 1000 + CallWindowProcW(g_previous, hwnd, message, wParam, lParam);
}

TEST(Message, SubclassingReturnsThePreviousProcedure) {
    Seen seen;
    HWND hwnd = MakeWindow(&seen);
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(RecordingProc));
    g_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WrapperProc)));
    EXPECT_EQ(g_previous, RecordingProc);
    EXPECT_EQ(SendMessageW(hwnd, kMsgA, 0, 0), 1000 + static_cast<LRESULT>(kMsgA));
    EXPECT_EQ(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 77), reinterpret_cast<LONG_PTR>(&seen));
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_USERDATA), 77);
    // The real pointer has to return before the next message. WrapperProc still forwards to
    // RecordingProc, which would take 77 for the address of a Seen when DestroyWindow sends its
    // messages.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&seen));
    SetLastError(0);
    EXPECT_EQ(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, 0), 0);  // a null procedure is refused
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Zero is also a valid stored value, so the last error is what marks the unknown index as a
    // failure.
    EXPECT_EQ(GetWindowLongPtrW(hwnd, 12345), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CallWindowProcW(nullptr, hwnd, kMsgA, 0, 0), 0);
    DestroyWindow(hwnd);
}

// Answers kMsgA with 500 plus wParam, which shows that a window got its procedure from the class.
// The rest goes to DefWindowProcW, which window creation and the closing on WM_CLOSE depend on.
LRESULT CALLBACK ClassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kMsgA)
        return 500 + static_cast<LRESULT>(wParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(Message, RegisteredClassesAreCaseInsensitiveAndByAtom) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ClassProc;
    wc.lpszClassName = u"HostRecvWindow123";
    WORD atom = RegisterClassW(&wc);
    ASSERT_NE(atom, 0);
    // A copy that differs only in the letter case of its name, so the refusal can come only from
    // the name comparison.
    WNDCLASSW same = wc;
    same.lpszClassName = u"hostrecvwindow123";
    EXPECT_EQ(RegisterClassW(&same), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    HWND byName = CreateWindowExW(0, u"HOSTRECVWINDOW123", u"t", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    // A class atom is passed in place of the name, as a small integer in the pointer argument, so
    // there is no string to read behind it.
    HWND byAtom = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(atom)),
                                  nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(byName, nullptr);
    ASSERT_NE(byAtom, nullptr);
    EXPECT_EQ(SendMessageW(byName, kMsgA, 3, 0), 503);
    EXPECT_EQ(SendMessageW(byAtom, kMsgA, 4, 0), 504);

#if defined(_WIN32)
    // The system keeps a class while it has windows.
    EXPECT_FALSE(UnregisterClassW(u"HostRecvWindow123", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    EXPECT_EQ(SendMessageW(byName, WM_CLOSE, 0, 0), 0);  // DefWindowProcW closes it
    EXPECT_FALSE(IsWindow(byName));
    DestroyWindow(byAtom);
    EXPECT_TRUE(UnregisterClassW(u"HostRecvWindow123", nullptr));
    EXPECT_FALSE(UnregisterClassW(u"HostRecvWindow123", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    EXPECT_NE(RegisterClassW(&wc), 0);
    EXPECT_TRUE(UnregisterClassW(wc.lpszClassName, nullptr));
#else
    // Unregistering leaves existing windows working; the name can be registered again.
    EXPECT_TRUE(UnregisterClassW(u"HostRecvWindow123", nullptr));
    EXPECT_FALSE(UnregisterClassW(u"HostRecvWindow123", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    // The window keeps the procedure it took from its class at creation, so the send still gives
    // 500 + 5 after the class is gone.
    EXPECT_EQ(SendMessageW(byName, kMsgA, 5, 0), 505);
    EXPECT_NE(RegisterClassW(&wc), 0);
    EXPECT_TRUE(UnregisterClassW(wc.lpszClassName, nullptr));

    // DefWindowProcW closes a window on WM_CLOSE.
    EXPECT_EQ(SendMessageW(byName, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(byName));
    DestroyWindow(byAtom);
#endif
    EXPECT_FALSE(UnregisterClassW(u"static", nullptr));  // predefined
}

TEST(Message, NullsAndUnknownsGetTheirFailure) {
    EXPECT_FALSE(PeekMessageW(nullptr, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // GetMessageW has three outcomes: positive for a message, 0 for WM_QUIT and -1 for an error. A
    // loop that tests only for nonzero would go on after a failure.
    EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
    MSG msg;
    EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(0x12340), 0, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(DispatchMessageW(nullptr), 0);
    EXPECT_EQ(RegisterClassW(nullptr), 0);
    // Has a procedure but no class name, so the missing name alone is the reason for the refusal.
    WNDCLASSW noName{};
    noName.lpfnWndProc = ClassProc;
    EXPECT_EQ(RegisterClassW(&noName), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateWindowExW(0, u"no such class", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    EXPECT_EQ(
        CreateWindowExW(0, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    // Covers a null handle, a made-up one and HWND_MESSAGE, which is a special parent value for
    // CreateWindowExW and not a window.
    for (HWND bad : {HWND{nullptr}, reinterpret_cast<HWND>(0x12340), HWND_MESSAGE}) {
        EXPECT_FALSE(IsWindow(bad));
        EXPECT_FALSE(DestroyWindow(bad));
        EXPECT_EQ(SendMessageW(bad, kMsgA, 0, 0), 0);
        EXPECT_EQ(GetWindowThreadProcessId(bad, nullptr), 0u);
    }
    EXPECT_FALSE(PostThreadMessageW(0xFFFFFFF0u, kMsgA, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// Serves two thread functions: LoopUntilQuit uses ready, id, got and quitCode, while
// MakeWindowAndEnd sets only window. The id is atomic because the test reads it while the worker
// is still running; got and quitCode are read after the thread has ended.
struct Worker {
    HANDLE ready;
    std::atomic<DWORD> id{0};
    std::vector<MSG> got;
    int quitCode = 0;
    HWND window = nullptr;
};

DWORD WINAPI LoopUntilQuit(void* param) {
    auto* worker = static_cast<Worker*>(param);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    worker->id = GetCurrentThreadId();
    // Signalled last, once the queue exists and the id is stored. A test that posted earlier could
    // find no queue or an id of 0.
    SetEvent(worker->ready);
    BOOL result;
    // Stops on 0 for WM_QUIT and on -1 for an error. PostQuitMessage lets the messages already
    // queued come first, and WM_QUIT itself is not added to got.
    while ((result = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        worker->got.push_back(msg);
        if (msg.message == kMsgC)
            PostQuitMessage(static_cast<int>(msg.wParam));
    }
    // After WM_QUIT, wParam holds the value given to PostQuitMessage. With kMsgC carrying 9, the
    // quit code is 9 and got holds three messages.
    worker->quitCode = static_cast<int>(msg.wParam);
    return result == 0 ? 0 : 1;
}

TEST(Message, ThreadMessagesAndQuit) {
    Worker worker;
    worker.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, LoopUntilQuit, &worker, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(worker.ready, 2000), WAIT_OBJECT_0);
    EXPECT_TRUE(PostThreadMessageW(worker.id, kMsgA, 1, 0));
    EXPECT_TRUE(PostThreadMessageW(worker.id, kMsgB, 2, 0));
    EXPECT_TRUE(PostThreadMessageW(worker.id, kMsgC, 9, 0));
    ASSERT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(worker.got.size(), 3u);
    EXPECT_EQ(worker.got[1].wParam, 2u);
    EXPECT_EQ(worker.quitCode, 9);
    // The thread has ended: its queue is gone.
    EXPECT_FALSE(PostThreadMessageW(worker.id, kMsgA, 0, 0));
    CloseHandle(thread);
    CloseHandle(worker.ready);
}

DWORD WINAPI MakeWindowAndEnd(void* param) {
    auto* worker = static_cast<Worker*>(param);
    // Static because the window's user data points at it until the thread has ended, which is
    // after this function's locals are gone.
    static Seen seen;
    worker->window = MakeWindow(&seen);
    return 0;
}

// Runs the same function on a thread from CreateThread and on one from std::thread, since the
// windows must go away however their owner was started.
TEST(Message, WindowsOfAnEndedThreadAreGone) {
    Worker made, foreign;
    HANDLE thread = CreateThread(nullptr, 0, MakeWindowAndEnd, &made, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
    CloseHandle(thread);
    std::thread([&] { MakeWindowAndEnd(&foreign); }).join();  // a thread not made by us
    for (HWND window : {made.window, foreign.window}) {
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_FALSE(PostMessageW(window, kMsgA, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    }
}

}  // namespace
