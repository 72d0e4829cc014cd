// CConnector (component 322, IConnector): one connection attempt to one
// server address and, once connected, the connection's packets.
//
// Connect machine (TFiniteStateMachine, rows built by SetSocketParam):
//   1 Idle           -> ConnectToServer -> 2 ConnectingFirst
//   3 ResolveRequested -> StartParseDNS -> 4 Resolving
//   5 ResolvedSameAddress, 7 ResolveFailed, 9 ConnectFailed, 10 TimedOut
//                    -> ConnectFail     -> 11 (the handler returns to 1)
//   6 ResolvedNewAddress -> ConnectToServer -> 8 ConnectingSecond
//   13 Connected (set by the transport's success)
// A first attempt that fails with a host name, or times out, resolves the
// name and tries the new address once. The 120-second time-out is armed once
// per Connect. States change and the machine steps only while enabled.
//
// Receiving: packets are cut by CPacketFramer (packet_framer.h). By default
// each packet is posted to the transfer window in a block of its own
// (WM_CONNECTOR_DATA, the block in wParam, freed by the window side): the
// framer's block for a packet that spanned several reads, else a copy from
// the buffer. The close notice is posted too (WM_CONNECTOR_CLOSE), so the
// sinks hear both in arrival order from the message loop. With direct
// delivery the sinks are called inside the transport's callback, and a close
// reported during a delivery waits until the cutting loop ends. Disconnect
// and release discard what is still queued for the window (and the block
// being assembled) and free the blocks.
//
// Memory (proxy copy, receive buffer, overflow chunks) comes from a tracking
// allocator claim of the connector's own, tagged 322; it is kept until the
// object is destroyed, so a sink that releases the connector while a packet
// from the buffer is being delivered leaves the packet valid for the other
// sinks.
#pragma once

#include "connection/finite_state_machine.h"
#include "connection/packet_framer.h"
#include "connection/socket_object_factory.h"
#include "platform/message.h"
#include "platform/types.h"
#include "runtime/component.h"
#include "runtime/event.h"
#include "runtime/i_connector.h"
#include "runtime/i_host_lookup.h"
#include "runtime/i_memory_alloctor.h"
#include "runtime/i_socket_object.h"
#include "runtime/log_help.h"
#include "timers/timer_helper.h"

namespace Qorva {

constexpr UINT WM_CONNECTOR_DATA = 0x5D4;   // wParam: packet block (new[]), lParam: length
constexpr UINT WM_CONNECTOR_CLOSE = 0x5D5;  // wParam: close reason
constexpr DWORD kConnectorTimeoutMs = 120000;

class CConnector
    : public IEventProducerImpl<IConnectorEvent,
                                TComponentImpl<IConnector, CConnector, ConnectorComponentID, 1, 0>>,
      public ISocketObjectFactory,
      public TFiniteStateMachine<CConnector>,
      public TTimerHelper<CConnector>,
      public TLogHelp<IConnector>,
      public IEventImpl<ISocketEvent, 1>,
      public IEventImpl<IHostLookUpEvent, 1> {
public:
    // States of the connect machine.
    enum State {
        kIdle = 1,
        kConnectingFirst = 2,
        kResolveRequested = 3,
        kResolving = 4,
        kResolvedSameAddress = 5,
        kResolvedNewAddress = 6,
        kResolveFailed = 7,
        kConnectingSecond = 8,
        kConnectFailed = 9,
        kTimedOut = 10,
        kFailed = 11,
        kConnected = 13,
    };

    CConnector();
    ~CConnector() override;

    // IConnector
    int SetSocketParam(const SocketParam* param) override;
    void SetPacketFraming(int enabled) override;
    void InitializeBuffer(int capacity, int16_t lengthSize, int lengthOffset) override;
    void Connect(const ServerAddress* address) override;
    void Disconnect() override;
    int SendData(const char* data, int length) override;
    void SetRecvRateLimit(int limit) override;
    void SetRecvMergeSize(int size) override;
    void SetLengthAddend(int addend) override;
    void SetAddendField(int16_t size, int offset) override;
    void EnableDirectDelivery(int enabled) override;
    int GetSocketHandle() override;
    void KeepSocketOnClose() override;

    // ISocketEvent
    void OnConnectSuccess() override;
    void OnConnectFail(int code) override;
    void OnReceived(const char* data, int length) override;
    void OnClosed(int reason) override;

    // IHostLookUpEvent
    void OnHostLookupSuccess(const DWORD* addresses, int count) override;
    void OnHostLookupFail(int code) override;

    // For tests and diagnostics.
    void SetConnectTimeout(DWORD milliseconds) { m_dwTimeoutMs = milliseconds; }
    DWORD LastError() const { return m_dwLastError; }
    const ServerAddress& CurrentAddress() const { return m_address; }
    const CPacketFramer& Framer() const { return m_framer; }
    HWND TransferWindow() const { return m_hTransferWnd; }

protected:
    void FinalRelease() override;

private:
    // Handlers of the machine.
    void ConnectToServer();
    void StartParseDNS();
    void ConnectFailHandler();

    void OnConnectTimeout(DWORD dwParam);
    void MoveTo(int state);  // sets the state and steps, while enabled
    void BuildTransitionTable();
    void ReleaseSocket();

    void Deliver(const char* data, int length, int direct);
    void CloseHandling(int reason, int direct);
    void ResetRecvState();
    void CreateTransferWindow();
    void DestroyTransferWindow();
    static LRESULT CALLBACK TransferWindowWinProc(HWND hwnd, UINT message, WPARAM wParam,
                                                  LPARAM lParam);
    static void DiscardTransferMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void OnTransferData(const char* data, int length);
    void OnTransferClose(int reason);
    static void DeliverPacket(void* context, const char* data, int length);
    static void HandOverPacket(void* context, char* block, int length);
    void PostPacket(char* block, int length);  // takes the block (new[]), freed if not posted

    void* AllocBlock(unsigned size);
    void FreeBlock(void* block);
    static void* FramerAlloc(void* context, unsigned size);
    static void FramerFree(void* context, void* block);

    int m_nKind = 0;
    ProxySettings* m_pProxy = nullptr;
    ISocketObject* m_pSocket = nullptr;
    IHostLookUp* m_pHostLookUp = nullptr;
    ServerAddress m_address = {};
    int m_bEnabled = 0;
    DWORD m_dwLastError = 0;
    int m_bFraming = 1;
    int m_bDirect = 0;
    int m_bKeepSocket = 0;
    int m_nRecvRateLimit = 0;
    int m_nRecvMergeSize = 0;
    CPacketFramer m_framer;
    int m_bInDispatch = 0;
    int m_bPendingClose = 0;
    int m_nPendingCloseReason = 0;
    DWORD m_dwTotalReceived = 0;
    HWND m_hTransferWnd = nullptr;
    WNDPROC m_pfnOldWndProc = nullptr;
    DWORD m_dwTimeoutMs = kConnectorTimeoutMs;
    IMemoryAlloctor* m_pAllocator = nullptr;
};

}  // namespace Qorva
