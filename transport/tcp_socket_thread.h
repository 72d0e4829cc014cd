// CTCPSocketThread: the part of the TCP client that owns the socket. Each
// start runs one connection on a worker thread of its own (a pooled one,
// parked between connections): it connects, then reads
// and reports what it read (merged and rate-limited as the receive options
// say) until the peer closes, the socket fails or the controller is stopped.
//
// The worker never calls its owner. It posts report records (message 1491,
// the record as wParam) to the owner's window; the window side owns a record
// once PostMessageW accepted it and frees it with FreeTCPSocketReport.
// Sending runs on the owner's thread, straight on the worker's socket.
//
// Stopping is cooperative: the worker connects without blocking and waits on
// its socket together with a stop descriptor (an eventfd that stays readable
// once stopped), also while the rate limit holds a read back, so Stop ends a
// worker that is connecting, waiting or throttled at once. Once stopped the
// controller stays stopped: a later start ends at once without a report.
//
// Threads: Bind, Start, Stop, Send and the setters run on the owner's thread;
// what the worker shares with it is atomic, and the worker withdraws the
// socket under the lock Send holds before closing it, so a send never
// reaches a descriptor reused by someone else.
#pragma once
#include <atomic>
#include <vector>

#include "platform/sync.h"
#include "platform/types.h"
#include "runtime/i_socket_object.h"

namespace Qorva {

constexpr UINT WM_TCP_SOCKET_REPORT = 1491;  // 0x05D3: a TCPSocketReport in wParam

constexpr DWORD kTCPReportConnect = 0;  // kind: the connect result
constexpr DWORD kTCPReportData = 1;     // kind: received bytes, or the end

// A report of the worker, on the C heap. pData is either its own std::malloc
// block or lies right behind the record; FreeTCPSocketReport frees both forms.
struct TCPSocketReport {
    void* pOwner;      // the owner given to Bind, filled in when posted
    DWORD bConnected;  // connect report: 1 connected, 0 failed
    DWORD dwKind;      // kTCPReportConnect or kTCPReportData
    DWORD bEnded;      // 1: the connection has ended (kind 1)
    BYTE* pData;       // received bytes (kind 1, not ended)
    DWORD dwLength;    // number of received bytes
};

// Frees the record and its data; null is ignored.
void FreeTCPSocketReport(TCPSocketReport* report);

// Ends the workers parked between connections and waits for them (library
// unload: no thread may outlive the library's code). A worker still on a
// connection ends after it; later starts get no worker.
void StopParkedTCPWorkers();

class CTCPSocketThread {
public:
    CTCPSocketThread();
    ~CTCPSocketThread();  // stops the worker
    CTCPSocketThread(const CTCPSocketThread&) = delete;
    CTCPSocketThread& operator=(const CTCPSocketThread&) = delete;

    // The owner reported in every record and the window the records go to.
    void Bind(void* owner, HWND window);

    // Starts a worker for address (IPv4, network byte order) and port (host
    // byte order). 0 with last error 87 for a zero address; otherwise 1, also
    // when the worker could not be started (no report follows then).
    int Start(DWORD address, WORD port);

    // Sets the stop flag for good and waits for every connection's worker to
    // be done with it.
    void Stop();

    // Sends the whole block once; 1 when send took every byte. 0 with
    // kStatusNoSocket without a socket, kStatusStopping once stopped, 87 for
    // a negative length or null data with a length.
    int Send(const char* data, int length);

    // Rate limit (KiB/s) and merge size (N x 1000 bytes) are stored only while
    // their flag (bit 1, bit 0) is set in the current options.
    void SetRecvRateLimit(DWORD limitKiB);
    void SetRecvMergeSize(DWORD mergeSize);
    void SetRecvOptions(const SocketRecvOptions* options);  // null is ignored
    SOCKET GetSocketHandle() const { return m_socket.load(); }
    // The socket is left open when a worker started after this ends.
    void KeepSocketOnClose() { m_bKeepSocket.store(1); }

private:
    struct StartRecord {
        CTCPSocketThread* pController;
        HWND hWindow;
        DWORD dwAddress;
        DWORD dwPort;
        DWORD bKeepSocket;
        void* pOwner;
        HANDLE hDone;  // manual-reset event, set when the connection is over
    };

    // A pooled worker's job: one connection (the pool sets hDone after it).
    static void ConnectionMain(void* param);
    // One connection from connect to close.
    void RunConnection(const StartRecord& start);
    // Non-blocking connect waited on with the stop descriptor; 1 connected,
    // 0 failed (*error is the Windows Sockets code), -1 stopped.
    int ConnectOrStop(SOCKET s, DWORD address, WORD port, int* error);
    // Receives until the end; posts the end report when the loop ends that way.
    void ReceiveLoop(SOCKET s, const StartRecord& start);
    // Waits up to timeoutMs (INFINITE: no limit) for the socket (when s is
    // valid) or the stop descriptor. 1 socket ready, 0 time-out, -1 stopped
    // or failed.
    int WaitReadable(SOCKET s, DWORD timeoutMs);
    bool Stopped() const { return m_bStop.load() != 0; }
    void CloseWorkerHandles(bool waitForEach);

    std::atomic<SOCKET> m_socket{INVALID_SOCKET};
    std::atomic<DWORD> m_bStop{0};
    std::atomic<DWORD> m_bKeepSocket{0};
    // The receive options, re-read by the worker on every pass.
    std::atomic<DWORD> m_dwRecvFlags{0};
    std::atomic<DWORD> m_dwMergeSize{0};
    std::atomic<DWORD> m_dwRateLimit{0};
    int m_stopFd = -1;  // eventfd, readable once stopped
    void* m_pOwner = nullptr;
    HWND m_hWindow = nullptr;
    // The done events of the connections started; a new start does not
    // forget a running one.
    std::vector<HANDLE> m_workers;
    CRITICAL_SECTION m_socketLock;  // withdrawing the socket against Send
};

}  // namespace Qorva
