// CNetSpeedDetector (component 39): probes candidate servers over UDP and
// ranks them by reply time x weight (the probe and the ranking are in
// speed_probe.h).
//
// Threads: Initialize, Detect, GetSortedIPArray, Finalize, the wait timer and
// every sink call run on the owner's thread. A worker (thread component 132)
// sends the probes and reads the replies; it updates the candidate list
// under the detector's lock and posts each accepted reply (0x332B, a heap
// copy of the sender's address) to the window "NetSpeedDetectorModuleWindow",
// whose procedure reports it and frees the copy. The wait timer runs on the
// owner's thread, so OnDetectTimeout comes once the time-out has passed
// whatever the worker is doing. Before the socket or the window goes, the
// worker is woken (the socket is shut down) and stopped.
#pragma once
#include <atomic>
#include <vector>

#include "connection/speed_probe.h"
#include "platform/message.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "runtime/component.h"
#include "runtime/event.h"
#include "runtime/helpers/string_manipulate.h"
#include "runtime/i_net_speed_detector.h"
#include "runtime/i_thread_object.h"
#include "runtime/log_help.h"
#include "timers/timerable.h"
#include "transport/socket_lib_lock_control.h"

namespace Qorva {

constexpr UINT WM_NETSPEED_REPLY = 0x332B;
constexpr int kDetectorReplyTextChars = 260;  // the posted address copy
constexpr DWORD kDetectorSocketTimeoutMs = 1000;
constexpr DWORD kDetectorReportWindowMs = 5000;  // later replies update, unreported
constexpr uint16_t kDetectAddressesPort = 8000;

class CNetSpeedDetector : public TComponentImpl<INetSpeedDetector, CNetSpeedDetector,
                                                NetSpeedDetectorComponentID, 1, 0>,
                          public TLogHelp<INetSpeedDetector>,
                          public StringManipulate<CNetSpeedDetector>,
                          public CSocketLibLockControl,  // holds the socket library open
                          public TTimerable<CNetSpeedDetector>,
                          public IEventImpl<IThreadEvent, 1> {
public:
    CNetSpeedDetector();
    ~CNetSpeedDetector() override;

    int Initialize(INetSpeedDetectorEvent* sink) override;
    int Finalize() override;
    int DetectAddresses(const DetectAddressList* request, int timeoutMs) override;
    int Detect(const ServerHostList* list, int timeoutMs) override;
    int GetSortedIPArray(SortedIPArray* result) override;

    // IThreadEvent, on the worker.
    void OnThreadEntry() override {}
    int OnThreadLoop() override;
    void OnThreadExit() override {}

protected:
    void FinalRelease() override;

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static void DiscardProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    bool CreateDetectorWindow();
    bool CreateSocket();
    void CleanUp();
    // Wakes a worker blocked in a receive and waits for it to end.
    void StopWorker();
    void OnWaitTimer();
    void LogCandidates();

    // Worker side.
    int SendRequest(LPCWSTR address, uint32_t port);
    void OnRead();

    INetSpeedDetectorEvent* m_pSink = nullptr;
    int m_bInitialized = 0;
    int m_bDetecting = 0;
    std::atomic<int> m_bTimedOut{0};
    SOCKET m_socket = INVALID_SOCKET;
    char* m_pRecvBuffer = nullptr;
    int m_nRecvBufferSize = 1024;
    HWND m_hWnd = nullptr;
    uint32_t m_nSequence = 1;
    std::atomic<DWORD> m_dwLastProbeTick{0};
    int m_nTimeoutMs = 0;
    IThreadObject* m_pWorker = nullptr;
    bool m_bProbesSent = false;  // worker: the probes of this pass went out

    // The candidates; the worker updates reply times and weights, the owner
    // sorts and reads. Guarded by m_lock.
    CRITICAL_SECTION m_lock;
    std::vector<SpeedCandidate> m_candidates;
};

}  // namespace Qorva
