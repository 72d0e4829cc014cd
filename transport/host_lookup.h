// CHostLookUp (component 66): resolves a host name to IPv4 addresses on a
// worker thread and raises the answer to its IHostLookUpEvent sinks on the
// thread that created it, through its hidden window "HostRecvWindow<address>"
// (message 1572). A lookup that has not answered within five seconds is
// reported as OnHostLookupFail(0) and its late answer is dropped.
//
// Each worker gets its own copy of the name, window handle and resolver, so
// it never touches the object: a worker still running when the component is
// released finds the window gone and frees its result. Bad names (null, not
// fitting 259 characters, not convertible) fail with WSAEINVAL, raised from
// the window like every other answer, never inside LookUp.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "runtime/component.h"
#include "runtime/event.h"
#include "runtime/i_host_lookup.h"
#include "runtime/log_help.h"
#include "timers/timerable.h"
#include "transport/socket_lib_lock_control.h"

namespace Qorva {

// The block a worker hands to the window: 22 consecutive 32-bit values.
struct HostLookUpResult {
    DWORD dwFound;  // 1 = addresses found, 0 = failure
    DWORD dwCount;  // number of addresses, at most kHostLookUpMaxAddresses
    DWORD addresses[kHostLookUpMaxAddresses];  // IPv4, network byte order, resolver order
};
static_assert(sizeof(HostLookUpResult) == 88, "HostLookUpResult is an 88-byte block");

// The name query a worker runs: QvGetHostAddresses's contract (the count, or
// SOCKET_ERROR with the Windows Sockets error as WSAGetLastError).
using HostResolverFn = int (*)(const char* name, DWORD* addresses, int capacity);

class CHostLookUp
    : public IEventProducerImpl<
          IHostLookUpEvent, TComponentImpl<IHostLookUp, CHostLookUp, HostLookUpComponentID, 1, 0>>,
      public CSocketLibLockControl,
      public TTimerable<CHostLookUp>,
      public TLogHelp<CHostLookUp> {
public:
    static constexpr UINT kResultMessage = 1572;  // 0x0624
    static constexpr DWORD kTimeLimitTimer = 1;
    static constexpr DWORD kTimeLimitMs = 5000;
    static constexpr DWORD kReleaseWaitMs = 500;  // for a worker still running at release

    CHostLookUp();
    ~CHostLookUp() override;

    void LookUp(LPCWSTR host) override;

    // Replaces the resolver of lookups started from now on (null: the
    // system's, QvGetHostAddresses); returns the previous one. For tests.
    static HostResolverFn SetResolver(HostResolverFn resolver) noexcept;

    HWND GetWindow() const noexcept { return m_hWnd; }

protected:
    void FinalRelease() override;

private:
    struct Delivery;

    void OnLookupTimeout();
    void Deliver(const HostLookUpResult& result, int errorCode, DWORD generation);

    static DWORD WINAPI Worker(void* param);
    static LRESULT CALLBACK HostWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static void DiscardResult(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static bool IsLive(CHostLookUp* lookup);

    void DestroyResultWindow() noexcept;
    void CloseWorkerHandle() noexcept;

    HWND m_hWnd = nullptr;
    HANDLE m_hWorker = nullptr;
    WCHAR m_szHostName[260] = {};
    WCHAR m_szClassName[32] = {};
    // Lookups are numbered; the time limit abandons every lookup numbered up
    // to m_dwAbandonedUpTo, so a late answer never passes for a newer one.
    DWORD m_dwGeneration = 0;
    DWORD m_dwAbandonedUpTo = 0;
};

}  // namespace Qorva
