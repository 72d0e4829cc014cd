#include "connection/connector.h"

#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/socket.h"
#include "platform/wstring.h"
#include "runtime/status_codes.h"

namespace Qorva {
namespace {

constexpr int kAnsiAddressBytes = 64;
constexpr int kIPChars = static_cast<int>(sizeof(ServerAddress::szIP) / sizeof(WCHAR));

// The dotted IPv4 text as an address (network byte order), INADDR_NONE when
// it is none.
DWORD AddressOfText(LPCWSTR text) {
    char ansi[kAnsiAddressBytes];
    // The length of -1 converts the terminator too, so inet_addr gets a closed string. Text that
    // does not convert or does not fit the buffer counts as no address.
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, kAnsiAddressBytes, nullptr, nullptr) <= 0)
        return INADDR_NONE;
    return inet_addr(ansi);
}

}  // namespace

CConnector::CConnector()
    : TFiniteStateMachine<CConnector>(kIdle),
      m_framer(FramerMemory{&CConnector::FramerAlloc, &CConnector::FramerFree, this}) {
    m_framer.SetPacketBlocks(true);  // posted delivery at start
}

CConnector::~CConnector() {
    // The buffer outlives FinalRelease only when the connector was released
    // during a delivery from it.
    m_framer.FreeBuffer();
    // The framer gives its memory back through FreeBlock, which needs the allocator, so the
    // allocator goes last.
    if (m_pAllocator)
        m_pAllocator->Release(1);
    m_pAllocator = nullptr;
}

void* CConnector::AllocBlock(unsigned size) {
    // The allocator is made on the first request. Callers must accept null, which comes back when
    // the component cannot be created.
    if (!m_pAllocator) {
        IComponent* component = CreateComponent(MemoryAlloctorComponentID, ComponentFactoryID);
        if (!component)
            return nullptr;
        m_pAllocator = static_cast<IMemoryAlloctor*>(component);
    }
    return m_pAllocator->Alloc(ConnectorComponentID, size);
}

void CConnector::FreeBlock(void* block) {
    if (block && m_pAllocator)
        m_pAllocator->Free(block);
}

void* CConnector::FramerAlloc(void* context, unsigned size) {
    return static_cast<CConnector*>(context)->AllocBlock(size);
}

void CConnector::FramerFree(void* context, void* block) {
    static_cast<CConnector*>(context)->FreeBlock(block);
}

// ---- configuration ----

int CConnector::SetSocketParam(const SocketParam* param) {
    _CallStackCounter guard(this);
    LogTrace(u"[CConnector::SetSocketParam] SetSocketParam initialize Connector");
    if (!param) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    m_nKind = param->nKind;
    if (param->pProxy) {
        // A second call replaces the earlier copy.
        FreeBlock(m_pProxy);
        m_pProxy = static_cast<ProxySettings*>(AllocBlock(sizeof(ProxySettings)));
        if (m_pProxy)
            std::memcpy(m_pProxy, param->pProxy, sizeof(ProxySettings));
    }
    BuildTransitionTable();
    return 1;
}

void CConnector::BuildTransitionTable() {
    LogTrace(u"[CConnector::BuildTransitionTable] Prepare Connector Finite State Machine");
    // kConnectingFirst, kResolving and kConnectingSecond have no row: the machine waits there
    // until a callback calls MoveTo. The four failure states share one handler, which reports
    // whatever m_dwLastError holds when it runs.
    static const Transition kTable[] = {
        {kIdle, &CConnector::ConnectToServer, kConnectingFirst},
        {kResolveRequested, &CConnector::StartParseDNS, kResolving},
        {kResolvedSameAddress, &CConnector::ConnectFailHandler, kFailed},
        {kResolvedNewAddress, &CConnector::ConnectToServer, kConnectingSecond},
        {kResolveFailed, &CConnector::ConnectFailHandler, kFailed},
        {kConnectFailed, &CConnector::ConnectFailHandler, kFailed},
        {kTimedOut, &CConnector::ConnectFailHandler, kFailed},
    };
    SetTransitions(kTable, static_cast<int>(sizeof(kTable) / sizeof(kTable[0])));
}

void CConnector::SetPacketFraming(int enabled) {
    _CallStackCounter guard(this);
    m_bFraming = enabled;
}

void CConnector::InitializeBuffer(int capacity, int16_t lengthSize, int lengthOffset) {
    _CallStackCounter guard(this);
    if (capacity <= 0 || lengthSize < 0)
        return;
    const bool hadBuffer = m_framer.HasBuffer();
    const int ok = m_framer.Initialize(capacity, lengthSize, lengthOffset);
    if (hadBuffer)
        return;
    if (ok)
        LogTrace(u"[CConnector::InitializeBuffer] Initialize buffer successful!");
    else
        LogError(u"[CConnector::InitializeBuffer] Initialize buffer Fail!");
}

void CConnector::SetRecvRateLimit(int limit) {
    _CallStackCounter guard(this);
    if (m_pSocket)
        m_pSocket->SetRecvRateLimit(static_cast<DWORD>(limit));
    m_nRecvRateLimit = limit;
}

void CConnector::SetRecvMergeSize(int size) {
    _CallStackCounter guard(this);
    if (m_pSocket)
        m_pSocket->SetRecvMergeSize(static_cast<DWORD>(size));
    m_nRecvMergeSize = size;
}

void CConnector::SetLengthAddend(int addend) {
    _CallStackCounter guard(this);
    m_framer.SetLengthAddend(addend);
}

void CConnector::SetAddendField(int16_t size, int offset) {
    _CallStackCounter guard(this);
    m_framer.SetAddendField(size, offset);
}

void CConnector::EnableDirectDelivery(int enabled) {
    _CallStackCounter guard(this);
    m_bDirect = enabled;
    // Direct delivery reads packets in place; only posting needs them in
    // blocks of their own.
    m_framer.SetPacketBlocks(!enabled);
}

int CConnector::GetSocketHandle() {
    _CallStackCounter guard(this);
    return m_pSocket ? static_cast<int>(m_pSocket->GetSocketHandle()) : -1;
}

void CConnector::KeepSocketOnClose() {
    _CallStackCounter guard(this);
    m_bKeepSocket = 1;
}

// ---- the attempt ----

void CConnector::Connect(const ServerAddress* address) {
    _CallStackCounter guard(this);
    if (!address || CurrentState() != kIdle)
        return;
    if (!m_bDirect)
        CreateTransferWindow();
    LogTrace(u"[CConnector::Connect] Start Connect to Server, IP(%.16s), Port(%d), HostName(%.33s)",
             address->szIP, static_cast<int>(address->wPort), address->szHost);
    m_address = *address;
    // Whatever the caller left in the fixed fields, they end in a terminator.
    m_address.szIP[kIPChars - 1] = 0;
    m_address.szHost[sizeof(m_address.szHost) / sizeof(WCHAR) - 1] = 0;
    int startState = kIdle;
    if (m_address.szIP[0]) {
        startState = kIdle;
    } else if (m_address.szHost[0]) {
        startState = kResolveRequested;
    } else {
        m_dwLastError = ERROR_INVALID_PARAMETER;
        ConnectFailHandler();
        return;
    }
    StartTimeout(m_dwTimeoutMs, 0, &CConnector::OnConnectTimeout);
    m_bEnabled = 1;
    SetCurrentState(startState);
    Step();
}

void CConnector::MoveTo(int state) {
    // Success, failure and Disconnect clear the flag, so a lookup answer that arrives after the
    // attempt has ended cannot start the machine again.
    if (!m_bEnabled)
        return;
    SetCurrentState(state);
    Step();
}

void CConnector::ReleaseSocket() {
    if (m_pSocket)
        ReleaseComponent(&m_pSocket);
    m_pSocket = nullptr;
}

void CConnector::ConnectToServer() {
    // Both attempts come through here, the second with the resolved address in szIP, so the socket
    // of the first has to go before a new one is made.
    ReleaseSocket();
    ISocketObject* socket = CreateSocketObject(m_nKind);
    if (!socket)
        return;  // only the time-out ends this attempt
    if (!socket->Create(m_pProxy, static_cast<ISocketEvent*>(this))) {
        socket->Release(0);
        return;
    }
    // Stored before Connect, since a callback from that call may lead to methods that use
    // m_pSocket. The options are set before it too, so they are in place when the first bytes
    // arrive.
    m_pSocket = socket;
    SocketRecvOptions options = {};
    if (m_nRecvRateLimit != 0) {
        options.dwFlags |= kRecvOptionRateLimit;
        options.dwRateLimit = static_cast<uint32_t>(m_nRecvRateLimit);
    }
    if (m_nRecvMergeSize != 0) {
        options.dwFlags |= kRecvOptionMerge;
        options.dwMergeSize = static_cast<uint32_t>(m_nRecvMergeSize) & 0xFF;
    }
    m_pSocket->SetRecvOptions(&options);
    if (m_bKeepSocket)
        m_pSocket->KeepSocketOnClose();
    LogTrace(u"[CConnector::ConnectToServer] Connect to Server(%s : %d)", m_address.szIP,
             static_cast<int>(m_address.wPort));
    m_pSocket->Connect(m_address.szIP, m_address.wPort);
}

void CConnector::StartParseDNS() {
    // The lookup object is made once and reused by later attempts, so this connector is registered
    // with it a single time; registering on every attempt could bring each answer in more than
    // once.
    if (!m_pHostLookUp) {
        IHostLookUp* lookup = nullptr;
        if (!NewComponent(&lookup, HostLookUpComponentID))
            return;  // only the time-out ends this attempt
        m_pHostLookUp = lookup;
        static_cast<IEventProducer*>(m_pHostLookUp)
            ->AddEventSink(static_cast<IHostLookUpEvent*>(this), 0);
    }
    LogTrace(u"[CConnector::StartParseDNS] Start Parse DNS, HostName(%s)", m_address.szHost);
    m_pHostLookUp->LookUp(m_address.szHost);
}

void CConnector::ConnectFailHandler() {
    StopTimeout();
    LogInfo(u"[CConnector::ConnectFail] Connect Fail");
    // State and flag are reset before the event, so a sink can call Connect again from inside
    // OnConnectFail; in another state that call would return at once.
    SetCurrentState(kIdle);
    m_bEnabled = 0;
    FireEvent(&IConnectorEvent::OnConnectFail, static_cast<int>(m_dwLastError));
}

void CConnector::OnConnectTimeout(DWORD) {
    _CallStackCounter guard(this);
    m_dwLastError = kStatusConnectTimeout;
    const int state = CurrentState();
    if (state == kConnectingFirst) {
        LogTrace(u"[CConnector::OnTimeout] Connect ip Timeout");
        Disconnect();
        m_bEnabled = 1;
        MoveTo(kResolveRequested);
        return;
    }
    if (state == kConnected)
        return;
    LogTrace(u"[CConnector::OnTimeout] Connect Timeout");
    MoveTo(kTimedOut);
}

void CConnector::Disconnect() {
    _CallStackCounter guard(this);
    SetCurrentState(kIdle);
    m_bEnabled = 0;
    ResetRecvState();
    LogTrace(u"[CConnector::Disconnect] Disconnect Server, this = 0x%p", this);
    if (m_pSocket) {
        m_pSocket->Disconnect();
        ReleaseSocket();
    }
}

int CConnector::SendData(const char* data, int length) {
    _CallStackCounter guard(this);
    if (!m_pSocket)
        return 0;
    if (CurrentState() == kConnected) {
        LogTrace(u"[CConnector::SendData] Send Data to Server, length(%d)", length);
        return m_pSocket->Send(data, length);
    }
    LogTrace(u"[CConnector::SendData] Not Connected, Can't Send Data!");
    SetLastError(kStatusWrongState);
    return 0;
}

// ---- transport and lookup events ----

void CConnector::OnConnectSuccess() {
    _CallStackCounter guard(this);
    LogInfo(u"[CConnector::OnConnectSuccess] Connect Server Successful!");
    SetCurrentState(kConnected);
    m_bEnabled = 0;
    StopTimeout();
    FireEvent(&IConnectorEvent::OnConnectSuccess);
}

void CConnector::OnConnectFail(int) {
    _CallStackCounter guard(this);
    const int state = CurrentState();
    if (state == kConnectingFirst) {
        LogTrace(u"[CConnector::OnConnectFail] Connect Server Fail, First Time");
        MoveTo(m_address.szHost[0] ? kResolveRequested : kConnectFailed);
    } else if (state == kConnectingSecond) {
        m_dwLastError = kStatusConnectTimeout;
        LogTrace(u"[CConnector::OnConnectFail] Connect Server Fail, Second Time");
        MoveTo(kConnectFailed);
    } else {
        LogTrace(u"[CConnector::OnConnectFail] Timeout, no retry!");
    }
}

void CConnector::OnHostLookupSuccess(const DWORD* addresses, int count) {
    _CallStackCounter guard(this);
    LogTrace(u"[CConnector::OnHostLookupSuccess] OnHostLookupSuccess");
    bool unchanged = !addresses || count < 1;
    if (!unchanged) {
        const DWORD current = AddressOfText(m_address.szIP);
        for (int i = 0; i < count; ++i) {
            if (addresses[i] == current) {
                unchanged = true;
                break;
            }
        }
    }
    if (unchanged) {
        m_dwLastError = kStatusNoNewAddress;
        LogTrace(u"[CConnector::OnHostLookupSuccess] DNS 探测后, IP 不变");
        MoveTo(kResolvedSameAddress);
        return;
    }
    if (addresses[0] == 0) {
        OnHostLookupFail(0);
        return;
    }
    LogTrace(u"[CConnector::OnHostLookupSuccess] DNS 探测后, IP 变化");
    in_addr address;
    address.s_addr = addresses[0];
    WCHAR text[kIPChars] = {};
    const char* dotted = inet_ntoa(address);
    for (int i = 0; dotted && dotted[i] && i < kIPChars - 1; ++i)
        text[i] = static_cast<WCHAR>(static_cast<unsigned char>(dotted[i]));
    QvCopyTextW(m_address.szIP, kIPChars, text);
    MoveTo(kResolvedNewAddress);
}

void CConnector::OnHostLookupFail(int) {
    _CallStackCounter guard(this);
    LogTrace(u"[CConnector::OnHostLookupFail] OnHostLookupFail");
    m_dwLastError = kStatusNoNewAddress;
    MoveTo(kResolveFailed);
}

void CConnector::OnClosed(int reason) {
    _CallStackCounter guard(this);
    LogTrace(u"[CConnector::OnClosed] OnClose(%d), this = 0x%p", reason, this);
    CloseHandling(reason, m_bDirect);
}

// ---- receiving ----

void CConnector::OnReceived(const char* data, int length) {
    _CallStackCounter guard(this);
    m_dwTotalReceived += static_cast<DWORD>(length > 0 ? length : 0);
    LogTrace(u"[CConnector::OnReceived] CConnector::OnReceived, 【 %d 】",
             static_cast<int>(m_dwTotalReceived));
    if (!m_bFraming) {
        Deliver(data, length, 1);
        return;
    }
    if (length <= 0 || !data)
        return;
    const FramerAppend appended = m_framer.Append(data, length);
    if (appended == FramerAppend::kOutOfMemory)
        LogError(u"[CConnector::OnReceived] Alloc Memory For Back Up Packet Fail!");
    if (appended == FramerAppend::kOutOfMemory || appended == FramerAppend::kRefused ||
        m_bInDispatch)
        return;
    if (m_framer.CutPackets(&CConnector::DeliverPacket, this, &CConnector::HandOverPacket) ==
        FramerCut::kInvalidLength)
        LogError(u"[CConnector::OnReceived] error: not valid package length");
    if (m_bPendingClose) {
        m_bPendingClose = 0;
        CloseHandling(m_nPendingCloseReason, m_bDirect);
        m_nPendingCloseReason = 0;
    }
}

void CConnector::DeliverPacket(void* context, const char* data, int length) {
    auto* self = static_cast<CConnector*>(context);
    self->Deliver(data, length, self->m_bDirect);
}

void CConnector::Deliver(const char* data, int length, int direct) {
    if (!data || length <= 0 || !m_bAlive)
        return;
    // Without a transfer window a posted packet could go nowhere: it is
    // handed over directly rather than lost.
    if (direct || !m_hTransferWnd) {
        // Packets cut from the buffer are delivered in place: mark the
        // delivery so a close or a release waits for it.
        const bool fromBuffer = m_bDirect || !direct;
        // A posted packet coming back from the window has direct 1 while m_bDirect is 0, so
        // nothing is marked: it lies in its own block. In posted mode without a window direct is
        // 0, and the delivery is marked.
        if (fromBuffer)
            m_bInDispatch = 1;
        LogTrace(
            u"[CConnector::Deliver] Receive One Packet, Length(%d), asy dispatch!time : 【 %d 】",
            length, static_cast<int>(GetTickCount()));
        FireEvent(&IConnectorEvent::OnDataArrive, data, length);
        if (fromBuffer)
            m_bInDispatch = 0;
        return;
    }
    char* copy = new (std::nothrow) char[static_cast<size_t>(length)];
    if (!copy) {
        LogError(u"[CConnector::Deliver] Alloc Memory For Back Up Packet Fail!");
        return;
    }
    std::memcpy(copy, data, static_cast<size_t>(length));
    PostPacket(copy, length);
}

void CConnector::PostPacket(char* block, int length) {
    // Once posted, the block belongs to the window side and must not be touched here; the log line
    // below uses only the length. If posting fails, the packet is dropped and its block freed.
    if (!PostMessageW(m_hTransferWnd, WM_CONNECTOR_DATA, reinterpret_cast<WPARAM>(block),
                      static_cast<LPARAM>(length))) {
        delete[] block;
        return;
    }
    LogTrace(u"[CConnector::Deliver] Receive One Packet, Length(%d), syn dispatch!time : 【 %d 】",
             length, static_cast<int>(GetTickCount()));
}

void CConnector::HandOverPacket(void* context, char* block, int length) {
    auto* self = static_cast<CConnector*>(context);
    // The framer assembled the packet in a block of its own: posting takes
    // that block, sparing the copy of a packet that can be megabytes long.
    if (self->m_bAlive && !self->m_bDirect && self->m_hTransferWnd) {
        self->PostPacket(block, length);
        return;
    }
    // Reached when the packet cannot be posted, so Deliver calls the sinks in place or drops it.
    // It keeps no hold on the block, which is freed here.
    self->Deliver(block, length, self->m_bDirect);
    delete[] block;
}

void CConnector::CloseHandling(int reason, int direct) {
    // If several closes arrive during one delivery, the last reason is the one reported.
    if (m_bInDispatch) {
        m_bPendingClose = 1;
        m_nPendingCloseReason = reason;
        return;
    }
    // As with packets, a close without a transfer window is handled at once
    // rather than lost.
    if (!direct && m_hTransferWnd &&
        PostMessageW(m_hTransferWnd, WM_CONNECTOR_CLOSE, static_cast<WPARAM>(reason), 0))
        return;
    // The state is idle and the socket gone before the event, so a sink can start a new Connect
    // from inside OnDisconnect.
    SetCurrentState(kIdle);
    ReleaseSocket();
    if (m_bAlive)
        FireEvent(&IConnectorEvent::OnDisconnect, reason);
}

void CConnector::ResetRecvState() {
    m_bInDispatch = 0;
    m_bPendingClose = 0;
    m_nPendingCloseReason = 0;
    m_framer.Reset();
    if (!m_hTransferWnd)
        return;
    MSG msg;
    // Empties the window's queue, close notices included, so that nothing from the old connection
    // reaches the sinks after a later Connect. Removed data messages no longer reach the window
    // procedure, so their blocks are freed here.
    while (PeekMessageW(&msg, m_hTransferWnd, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_CONNECTOR_DATA)
            delete[] reinterpret_cast<char*>(msg.wParam);
    }
}

// ---- the transfer window ----

void CConnector::CreateTransferWindow() {
    int result = 0;
    // The window is kept across connections. The log therefore shows 0 both when it already
    // existed and when creating it failed.
    if (!m_hTransferWnd) {
        m_hTransferWnd = CreateWindowExW(0, u"static", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                                         nullptr, nullptr);
        if (m_hTransferWnd) {
            QvSetWindowDiscardProc(m_hTransferWnd, &CConnector::DiscardTransferMessage);
            m_pfnOldWndProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(m_hTransferWnd, GWLP_WNDPROC,
                                  reinterpret_cast<LONG_PTR>(&CConnector::TransferWindowWinProc)));
            SetWindowLongPtrW(m_hTransferWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            result = 1;
        }
    }
    LogTrace(u"[CConnector::CreateTransferWindow] Result(%d) : CConnector::CreateTransferWindow()",
             result);
}

void CConnector::DestroyTransferWindow() {
    if (!m_hTransferWnd)
        return;
    // The connector is detached first, so a message handled during the teardown finds no object to
    // call.
    SetWindowLongPtrW(m_hTransferWnd, GWLP_USERDATA, 0);
    if (m_pfnOldWndProc)
        SetWindowLongPtrW(m_hTransferWnd, GWLP_WNDPROC,
                          reinterpret_cast<LONG_PTR>(m_pfnOldWndProc));
    DestroyWindow(m_hTransferWnd);
    m_hTransferWnd = nullptr;
    m_pfnOldWndProc = nullptr;
}

void CConnector::DiscardTransferMessage(HWND, UINT message, WPARAM wParam, LPARAM) {
    // Only data messages own memory; a close carries its reason as a plain number.
    if (message == WM_CONNECTOR_DATA)
        delete[] reinterpret_cast<char*>(wParam);
}

LRESULT CALLBACK CConnector::TransferWindowWinProc(HWND hwnd, UINT message, WPARAM wParam,
                                                   LPARAM lParam) {
    auto* self = reinterpret_cast<CConnector*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_CONNECTOR_DATA) {
        char* copy = reinterpret_cast<char*>(wParam);
        // self is null before the connector is attached and after it is detached; the packet is
        // then skipped, yet its block is still freed.
        if (self && copy && lParam > 0)
            self->OnTransferData(copy, static_cast<int>(lParam));
        // The copy belongs to the window side, delivered or not.
        delete[] copy;
    } else if (message == WM_CONNECTOR_CLOSE && self) {
        self->OnTransferClose(static_cast<int>(wParam));
    }
    // Works on the parameters alone, so the connector is not touched after a sink may have
    // released it.
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CConnector::OnTransferData(const char* data, int length) {
    _CallStackCounter guard(this);
    LogTrace(
        u"[CConnector::TransferWindowWinProc] TransferWindowWinProc, Process "
        u"WM_CONNECTOR_DATA, time : 【 %d 】",
        static_cast<int>(GetTickCount()));
    Deliver(data, length, 1);
}

void CConnector::OnTransferClose(int reason) {
    _CallStackCounter guard(this);
    CloseHandling(reason, 1);
}

// ---- release ----

void CConnector::FinalRelease() {
    StopTimeout();
    ReleaseSocket();
    if (m_pHostLookUp) {
        // The sink is removed before the reference is given up, so a lookup that lives on cannot
        // call a connector that is gone.
        static_cast<IEventProducer*>(m_pHostLookUp)
            ->RemoveEventSink(static_cast<IHostLookUpEvent*>(this));
        ReleaseComponent(&m_pHostLookUp);
    }
    // Read first, because ResetRecvState clears the flag.
    const bool delivering = m_bInDispatch != 0;
    ResetRecvState();
    // A delivery from the buffer is still on the stack: the buffer goes with
    // the object (the destructor), the bytes it held are forgotten now.
    if (!delivering)
        m_framer.FreeBuffer();
    // Goes through the allocator, which is still held here and given up in the destructor.
    FreeBlock(m_pProxy);
    m_pProxy = nullptr;
    DestroyTransferWindow();
}

}  // namespace Qorva
