// CTCPSocketThread: the part of the TCP client that owns the socket. Each
// start runs one connection on a worker thread of its own (a pooled one,
// parked between connections: transport/tcp_worker_pool.h). The start makes the socket and begins a
// non-blocking connect; one over at once (as on the loopback) is reported
// from the owner's thread, otherwise the worker waits for it and reports it
// (a failed connect is always logged and reported by the worker). The worker
// then reads and reports what it read (merged and rate-limited as the receive
// options say) until the peer closes, the socket fails or the controller is
// stopped.
//
// The worker never calls its owner. It posts report records (message 1491,
// the record as wParam) to the owner's window; the window side owns a record
// once PostMessageW accepted it and frees it with FreeTCPSocketReport.
// Sending runs on the owner's thread, straight on the worker's socket.
//
// Stopping is cooperative: the worker connects without blocking and waits on
// its socket together with a stop signal (platform/socket_wait.h: it stays
// set once stopped), also while the rate limit holds a read back, so a stopped
// worker that is connecting, waiting or throttled ends at once. Stop does not
// wait for it: what a worker uses lives in a block it shares with the
// controller (the last of them frees it), so the worker finishes its
// connection (the end report, the close) on its own while the owner goes on.
// Once stopped the controller stays stopped: a later start ends at once
// without a report.
//
// Threads: Bind, Start, Stop, Send and the setters run on the owner's thread;
// what the worker shares with it is atomic, and the socket is withdrawn under
// the lock Send holds before it is closed, so a send never reaches a
// descriptor reused by someone else.
#pragma once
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

// Ends every worker and waits for them (library unload: no thread may outlive
// the library's code): parked ones at once, those on a connection once it is
// stopped here (the owners hear nothing more). Later starts get no worker.
// Runs in exit handlers: allocates nothing, makes nothing, never throws.
void StopParkedTCPWorkers() noexcept;

class CTCPSocketThread {
public:
    CTCPSocketThread();
    ~CTCPSocketThread();  // stops the worker
    CTCPSocketThread(const CTCPSocketThread&) = delete;
    CTCPSocketThread& operator=(const CTCPSocketThread&) = delete;

    // The owner reported in every record and the window the records go to.
    void Bind(void* owner, HWND window);

    // Starts a connection to address (IPv4, network byte order) and port
    // (host byte order). 0 with last error 87 for a zero address; otherwise
    // 1, also when no worker could be started (no report follows then, or
    // the end report right after a connect reported already).
    int Start(DWORD address, WORD port);

    // Sets the stop flag for good and withdraws the socket: no send reaches
    // it after this. The workers end on their own, each posting its end
    // report and closing its socket.
    void Stop();

    // Sends the whole block once; 1 when send took every byte. 0 with
    // kStatusNoSocket without a socket, kStatusStopping once stopped, 87 for
    // a negative length or null data with a length. On Windows a send made
    // while the worker waits for data finds the socket non-blocking
    // (platform/socket_wait.h): a block the send buffer cannot take then
    // fails at once (WSAEWOULDBLOCK) instead of waiting for room.
    int Send(const char* data, int length);

    // Rate limit (KiB/s) and merge size (N x 1000 bytes) are stored only while
    // their flag (bit 1, bit 0) is set in the current options.
    void SetRecvRateLimit(DWORD limitKiB);
    void SetRecvMergeSize(DWORD mergeSize);
    void SetRecvOptions(const SocketRecvOptions* options);  // null is ignored
    SOCKET GetSocketHandle() const;
    // The socket is left open when a worker started after this ends.
    void KeepSocketOnClose() { m_bKeepSocket = 1; }

    // What the workers share with the controller (tcp_socket_thread.cpp).
    struct Shared;

private:
    Shared* const m_pShared;  // null when it could not be allocated: no worker starts
    DWORD m_bKeepSocket = 0;
    void* m_pOwner = nullptr;
    HWND m_hWindow = nullptr;
};

}  // namespace Qorva
