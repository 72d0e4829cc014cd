#include "connection/connector_manager.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "connection/server_list_file.h"
#include "platform/clock.h"
#include "platform/wstring.h"
#include "runtime/status_codes.h"

namespace Qorva {

namespace {

// Gives CServerTable::Shuffle a plain function to draw from. It uses the C library generator that
// RandomMix seeds just before.
int CRandom() {
    return std::rand();
}

}  // namespace

CConnectorManager::CConnectorManager() : m_attempts(m_servers, m_nCatalogID, m_excludeList, *this) {
    m_xmlParser.CreateInstance(TXMLParserComponentID);
}

// ---- loading and ordering -------------------------------------------------

int CConnectorManager::LoadServers(LPCWSTR path, LPCWSTR section) {
    _CallStackCounter guard(this);
    LogTrace(u"[CConnectorManager::LoadServers]读入服务器列表");
    LogTrace(u"[CConnectorManager::LoadServers]File: %s", path ? path : u"");
    int result = 0;
    WCHAR resolved[kManagerPathChars];
    if (path && path[0] && ToAbsolutePath(path, resolved, kManagerPathChars)) {
        QvCopyTextW(m_szFile, kManagerPathChars, resolved);
        if (section && lstrlenW(section) < kManagerSectionChars)
            QvCopyTextW(m_szSection, kManagerSectionChars, section);
        MakeDynamicIniPath(m_szFile, m_szDynamicFile, kManagerPathChars);
        LogTrace(u"[CConnectorManager::LoadServers]File Dynamic: %s", m_szDynamicFile);
        switch (ReadServerListFile(m_xmlParser, m_szFile, m_szSection, &m_servers)) {
            case ServerListRead::Loaded:
                result = 1;
                break;
            case ServerListRead::Unreadable:
                FireEvent(&IConnectorManagerEvent::OnConnectFail,
                          static_cast<int>(kStatusServerListUnreadable));
                break;
            case ServerListRead::NoSection:
                break;
        }
    }
    if (result) {
        if (CreateRudp() && m_pRudp->Initialize(m_servers.sectionTimeOut))
            m_pRudp->AddEventSink(RudpSink(), 0);
        LogTrace(u"[CConnectorManager::LoadServers] 【配置文件读出】");
        DumpInfo();
    } else {
        LogError(u"CConnectorManager::LoadServers Fail!, time : 【 %d 】", GetTickCount());
    }
    return result;
}

int CConnectorManager::SetServerCatalog(int id) {
    _CallStackCounter guard(this);
    LogTrace(u"[CConnectorManager::SetServerCatalog]设置使用下面的服务器分类 ID:%d", id);
    m_nCatalogID = id;
    return 1;
}

namespace {

// min(n, 32) IDs, the rest of the list cleared.
void CopyIdList(int* list, int n, const int* ids) {
    // A count above the array size is cut by the loop bound, and a zero or negative count clears
    // the whole list. With n = 2 and IDs 7 and 9, the list becomes 7, 9, 0, 0 and so on.
    for (int i = 0; i < kServerIdListSize; ++i) list[i] = i < n ? ids[i] : 0;
}

}  // namespace

int CConnectorManager::SetPreferServerIDs(int count, const int* ids) {
    _CallStackCounter guard(this);
    LogTrace(u"[CConnectorManager::SetPreferServerIDs]【设置优先服务器列表】");
    int result = 0;
    if (ids) {
        CopyIdList(m_preferList, count, ids);
        m_nPreferCount = count;
        result = 1;
    }
    const int lastPreferred = m_servers.ReorderByPreference(m_preferList);
    int id = 0;
    uint16_t port = 0;
    if (ReadLastSuccessServer(&id, &port))
        m_servers.MoveLastPortFirst(lastPreferred, id, port);
    DumpInfo();
    return result;
}

int CConnectorManager::SetExcludeServerIDs(int count, const int* ids) {
    _CallStackCounter guard(this);
    LogTrace(u"[CConnectorManager::SetExcludeServerIDs]设置排除服务器列表");
    int result = 0;
    if (ids) {
        CopyIdList(m_excludeList, count, ids);
        result = 1;
    }
    DumpInfo();
    return result;
}

int CConnectorManager::AddServers(const ServerHostList* list) {
    _CallStackCounter guard(this);
    return m_servers.AddServers(list);
}

int CConnectorManager::RandomMix() {
    _CallStackCounter guard(this);
    LogTrace(u"[CConnectorManager::RandomMix] 【随机打乱】");
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    m_servers.Shuffle(CRandom);
    DumpInfo();
    return 1;
}

int CConnectorManager::SelectPreferID(int** out) {
    _CallStackCounter guard(this);
    int id = 0;
    uint16_t port = 0;
    ReadLastSuccessServer(&id, &port);
    bool found = false;
    m_nPreferOut = m_servers.SelectPreferIDs(id, m_preferOut, &found);
    if (found && m_nPreferOut > 0 && m_preferOut[0] == id)
        LogTrace(u"[CConnectorManager::SelectPreferID]插入上次成功ServerID:%d到优先队列第%d位", id,
                 1);
    else if (!found && id != 0)  // id 0: no server has answered yet, nothing to match
        LogError(u"[CConnectorManager::SelectPreferID]上次成功ServerID:%d在IP列表中匹配失败!", id);
    if (out)
        *out = m_preferOut;
    return m_nPreferOut;
}

// ---- settings for new connectors ----------------------------------------

void CConnectorManager::SetProxy(const ProxySettings* settings) {
    _CallStackCounter guard(this);
    if (!settings)
        return;
    std::memcpy(&m_proxy, settings, sizeof(m_proxy));
    m_socketParam.pProxy = &m_proxy;
    switch (m_proxy.nProxyType) {
        case 0:
            m_socketParam.nKind = 0;
            break;
        case 1:
            m_socketParam.nKind = 2;
            break;
        case 3:
            m_socketParam.nKind = 4;
            break;
        default:
            LogError(u"[CConnectorManager::SetProxy]nProxyType=[%d] error,not support",
                     m_proxy.nProxyType);
            break;
    }
}

void CConnectorManager::EnableSpeedDetect(int enable) {
    _CallStackCounter guard(this);
    m_bDetectEnabled = enable;
}

void CConnectorManager::SetPacketFraming(int enable) {
    _CallStackCounter guard(this);
    m_bPacketFraming = enable;
}

void CConnectorManager::InitializeBuffer(int capacity, uint16_t lengthSize, int lengthOffset) {
    _CallStackCounter guard(this);
    m_nBufferCapacity = capacity;
    m_wLengthSize = lengthSize;
    m_nLengthOffset = lengthOffset;
}

void CConnectorManager::SetLengthAddend(int addend) {
    _CallStackCounter guard(this);
    m_nLengthAddend = addend;
}

void CConnectorManager::SetAddendField(int size, int offset) {
    _CallStackCounter guard(this);
    m_nAddendSize = static_cast<int16_t>(size);
    m_nAddendOffset = offset;
}

void CConnectorManager::KeepSocketOnClose() {
    _CallStackCounter guard(this);
    m_bKeepSocket = 1;
}

// ---- connecting ------------------------------------------------------------

void CConnectorManager::StartSupervision() {
    // The flag lets Connect and TryConnectToNextServer both call this without starting a second
    // interval. Whoever stops the interval must clear the flag as well, or the next connect would
    // run without time-outs.
    if (m_bIntervalRunning)
        return;
    StartInterval(kSupervisionPeriodMs, 0, &CConnectorManager::OnSupervision);
    m_bIntervalRunning = 1;
}

int CConnectorManager::Connect() {
    _CallStackCounter guard(this);
    LogTrace(u"[CConnectorManager::Connect]开始建立一个连接");
    StartSupervision();
    m_dwConnectStart = GetTickCount();
    m_dwLastTcpAttempt = 0;
    m_bTcpAttemptStarted = 0;
    m_bDetectReplied = 0;
    m_attempts.position = -1;
    m_attempts.portPosition = -1;
    if (m_bDetectEnabled && m_servers.detectPort != 0) {
        LogTrace(u"[CConnectorManager::Connect]启动测速!");
        return StartSpeedDetection();
    }
    LogTrace(u"[CConnectorManager::Connect]不启动测速!");
    return BuildCurrent();
}

int CConnectorManager::TryConnectToNextServer() {
    _CallStackCounter guard(this);
    LogTrace(u"[CConnectorManager::TryConnectToNextServer]开始建立一个连接");
    StartSupervision();
    m_dwConnectStart = GetTickCount();
    m_dwLastTcpAttempt = 0;
    m_bTcpAttemptStarted = 0;
    return TryNextServer();
}

int CConnectorManager::BuildCurrent() {
    return m_attempts.Run(CConnectAttempts::State::kBuild);
}

// A dotted IPv4 host goes into szIP and any other host into szHost; the cleared structure leaves
// the other field empty. The all-zero address fills neither, so the shown text is empty. That text
// points into *address and must not be used after the structure is gone.
void CConnectorManager::MakeAddress(int position, int port, ServerAddress* address,
                                    LPCWSTR* shown) const {
    std::memset(address, 0, sizeof(*address));
    const ServerEntry& entry = m_servers.entries[position];
    DWORD ip = 0;
    if (!ParseDottedIPv4(entry.host, &ip))
        QvCopyTextW(address->szHost, static_cast<int>(std::size(address->szHost)), entry.host);
    else if (ip != 0)
        QvCopyTextW(address->szIP, static_cast<int>(std::size(address->szIP)), entry.host);
    address->wPort = static_cast<uint16_t>(port);
    *shown = address->szIP[0] ? address->szIP : address->szHost;
}

// ---- the attempt steps (CConnectAttempts::IHost) ------------------------------

bool CConnectorManager::RudpAvailable() {
    return CreateRudp();
}

void CConnectorManager::BeforeSwitch() {
    ApplySpeedOrder();
    if (m_pConnector) {
        m_pConnector->RemoveEventSink(ConnectorSink());
        m_pConnector->Disconnect();
        m_pConnector->AddEventSink(ConnectorSink(), 0);
    }
}

bool CConnectorManager::PrepareConnector() {
    LogTrace(u"[CConnectorManager::BuildConnection]开始建立一个TCP连接");
    ReleaseConnector();
    IConnector* connector = nullptr;
    if (!NewComponent(&connector, ConnectorComponentID))
        return false;
    m_pConnector = connector;
    connector->SetSocketParam(&m_socketParam);
    connector->SetPacketFraming(m_bPacketFraming);
    if (m_bPacketFraming) {
        connector->InitializeBuffer(m_nBufferCapacity, static_cast<int16_t>(m_wLengthSize),
                                    m_nLengthOffset);
        if (m_nAddendSize > 0)
            connector->SetAddendField(m_nAddendSize, m_nAddendOffset);
    }
    if (m_nLengthAddend > 0)
        connector->SetLengthAddend(m_nLengthAddend);
    if (m_bKeepSocket)
        connector->KeepSocketOnClose();
    connector->AddEventSink(ConnectorSink(), 0);
    return true;
}

void CConnectorManager::StartTcp(int position, int port) {
    ServerAddress address;
    LPCWSTR shown = nullptr;
    MakeAddress(position, port, &address, &shown);
    m_trace.AddAttempt(shown, port);
    Format(m_szUdpAddress, kUdpAddressChars, 0, u"udp://%s:%d", shown, port);
    // The attempt counts as started before Connect: a connector may report a
    // failure from inside the call.
    const DWORD now = GetTickCount();
    m_dwAttemptStart = now;
    m_dwLastTcpAttempt = now;
    m_bTcpAttemptStarted = 1;
    LogInfo(
        u"[CConnectorManager::BuildConnection]TCP Connect Server ->【 %s : %d】, "
        u"time : 【 %d 】",
        m_servers.entries[position].host, port, now);
    m_pConnector->Connect(&address);
}

bool CConnectorManager::PrepareRudp() {
    ReleaseConnector();
    LogTrace(u"[CConnectorManager::BuildConnection]开始建立一个UDP连接");
    m_dwAttemptStart = GetTickCount();
    return IsBlank(m_szUdpAddress) != 0;
}

void CConnectorManager::BuildRudpAddress(int position, int port) {
    m_szUdpAddress[0] = 0;
    if (m_servers.entries[position].host[0]) {
        ServerAddress address;
        LPCWSTR shown = nullptr;
        MakeAddress(position, port, &address, &shown);
        Format(m_szUdpAddress, kUdpAddressChars, 0, u"udp://%s:%d", shown, port);
    }
    m_trace.AddAddressText(m_szUdpAddress);
}

bool CConnectorManager::ConnectRudp() {
    if (!CreateRudp())
        return false;
    m_pRudp->AddEventSink(RudpSink(), 0);
    return m_pRudp->Connect(m_szUdpAddress) != 0;
}

int CConnectorManager::TryNextServer() {
    const int result = m_attempts.Run(CConnectAttempts::State::kFlipTransport);
    if (!result) {
        LogError(u"没有空闲IP去建立连接");
        Fail(static_cast<int>(kStatusNothingLeftToTry));
    }
    return result;
}

// The interval is stopped and its flag cleared before the event fires, so a host that calls
// Connect from its handler gets a new interval that is not stopped again here.
void CConnectorManager::Fail(int code) {
    ReleaseConnector();
    StopInterval();
    m_bIntervalRunning = 0;
    FireEvent(&IConnectorManagerEvent::OnConnectFail, code);
}

void CConnectorManager::RemoveRudpSink() {
    if (m_pRudp)
        m_pRudp->RemoveEventSink(RudpSink());
}

void CConnectorManager::ReleaseConnector() {
    if (m_pConnector) {
        IConnector* connector = m_pConnector;
        // Detaching before Disconnect keeps the closing connector from calling back into the
        // manager.
        connector->RemoveEventSink(ConnectorSink());
        connector->Disconnect();
        ReleaseComponent(&m_pConnector);
    }
    // The reliable UDP component loses its sink but is kept, so later attempts and SendUdpData can
    // use it again.
    RemoveRudpSink();
}

bool CConnectorManager::CreateRudp() {
    if (m_pRudp)
        return true;
    IRUDPConnect* rudp = nullptr;
    if (!NewComponent(&rudp, RUDPConnectComponentID))
        return false;
    m_pRudp = rudp;
    return true;
}

int CConnectorManager::Disconnect() {
    _CallStackCounter guard(this);
    if (m_pDetector) {
        m_pDetector->Finalize();
        ReleaseComponent(&m_pDetector);
    }
    ReleaseConnector();
    return 1;
}

int CConnectorManager::SendData(const char* data, int length) {
    _CallStackCounter guard(this);
    if (m_pConnector && data && length > 0)
        m_pConnector->SendData(data, length);
    return 0;
}

int CConnectorManager::SendUdpData(int value, const char* data, int length) {
    _CallStackCounter guard(this);
    if (!CreateRudp())
        return 0;
    return m_pRudp->Send(value, data, length);
}

int CConnectorManager::GetSocketHandle() {
    _CallStackCounter guard(this);
    return m_pConnector ? m_pConnector->GetSocketHandle() : -1;
}

// ---- queries -----------------------------------------------------------------

// The entry being tried or connected (the one at the position): what a host
// asking for "the current server" means.
int CConnectorManager::GetCurrentServerHost(LPWSTR buffer, int capacity) {
    _CallStackCounter guard(this);
    if (m_attempts.position < 0 || m_attempts.position >= m_servers.count)
        return 0;
    const WCHAR* host = m_servers.entries[m_attempts.position].host;
    if (buffer && capacity > 0 && lstrlenW(host) < capacity)
        QvCopyTextW(buffer, capacity, host);
    return 1;
}

int CConnectorManager::GetCurrentServerPort() {
    _CallStackCounter guard(this);
    if (m_attempts.position < 0 || m_attempts.position >= m_servers.count)
        return 0;
    return m_servers.PortOf(m_attempts.position, m_attempts.portPosition);
}

void CConnectorManager::GetConnectedHost(LPWSTR buffer, int capacity) {
    _CallStackCounter guard(this);
    if (buffer && capacity > 0)
        QvCopyTextW(buffer, capacity, m_szConnectedHost);
}

int* CConnectorManager::GetConnectedPort(int* port) {
    _CallStackCounter guard(this);
    if (port)
        *port = m_nConnectedPort;
    return port;
}

int CConnectorManager::ReadLastSuccessServer(int* id, uint16_t* port) {
    _CallStackCounter guard(this);
    if (!id || !port)
        return 0;
    return ReadLastSuccessRecord(m_szDynamicFile, m_szSection, id, port, &m_attempts.transport);
}

int CConnectorManager::WriteLastSuccessServer(int id, uint16_t port) {
    _CallStackCounter guard(this);
    return WriteLastSuccessRecord(m_szDynamicFile, m_szSection, id, port, m_attempts.transport);
}

LPCWSTR CConnectorManager::GetConnectTrace() {
    return m_trace.Text();
}

// ---- events ------------------------------------------------------------------

void CConnectorManager::OnConnectSuccess() {
    _CallStackCounter guard(this, _CallStackCounter::kMayBeReleased);
    if (!m_bAlive)
        return;
    if (m_bIntervalRunning) {
        StopInterval();
        m_bIntervalRunning = 0;
    }
    if (m_attempts.position < 0) {
        m_attempts.position = 0;
        m_attempts.portPosition = 0;
    }
    if (m_attempts.position < m_servers.count && m_attempts.portPosition >= 0 &&
        m_attempts.portPosition < kServerPortSlots) {
        const ServerEntry& entry = m_servers.entries[m_attempts.position];
        const int port = entry.ports[m_attempts.portPosition] ? entry.ports[m_attempts.portPosition]
                                                              : kDefaultServerPort;
        // Through the interface, as a subclass or a host would see it.
        if (m_szFile[0])
            static_cast<IConnectorManager*>(this)->WriteLastSuccessServer(
                entry.serverId, static_cast<uint16_t>(port));
        QvCopyTextW(m_szConnectedHost, kServerHostChars, entry.host);
        m_nConnectedPort = port;
    }
    m_trace.AddSuccess(GetTickCount() - m_dwAttemptStart);
    if (m_attempts.transport == 0)
        FireEvent(&IConnectorManagerEvent::OnConnectSuccess);
}

void CConnectorManager::OnConnectFail(int code) {
    _CallStackCounter guard(this, _CallStackCounter::kMayBeReleased);
    if (!m_bAlive)
        return;
    m_trace.AddFailure(code, GetTickCount() - m_dwAttemptStart);
    TryNextServer();
}

void CConnectorManager::OnDisconnect(int reason) {
    _CallStackCounter guard(this, _CallStackCounter::kMayBeReleased);
    if (m_bAlive)
        FireEvent(&IConnectorManagerEvent::OnDisconnect, reason);
}

void CConnectorManager::OnClosed(int reason) {
    OnDisconnect(reason);
}

void CConnectorManager::OnDataArrive(const char* data, int length) {
    _CallStackCounter guard(this, _CallStackCounter::kMayBeReleased);
    if (m_bAlive)
        FireEvent(&IConnectorManagerEvent::OnDataArrive, data, length);
}

void CConnectorManager::OnReceived(const char* data, int length) {
    OnDataArrive(data, length);
}

void CConnectorManager::OnSupervision(DWORD) {
    _CallStackCounter guard(this, _CallStackCounter::kMayBeReleased);
    if (!m_bAlive || !m_bIntervalRunning || !m_dwConnectStart)
        return;
    const DWORD now = GetTickCount();
    if (now - m_dwConnectStart > static_cast<DWORD>(m_servers.totalTimeOut)) {
        LogError(
            u"[CConnectorManager::OnInterval]连接总体超时, StartConnectTime : 【 %d 】,\t\t\t\t"
            u"CurrentTime : 【 %d 】",
            m_dwConnectStart, now);
        m_trace.AddTimeout(true, now - m_dwConnectStart);
        Fail(static_cast<int>(kStatusConnectTimeout));
        return;
    }
    if (m_dwLastTcpAttempt &&
        now - m_dwLastTcpAttempt > static_cast<DWORD>(m_servers.sectionTimeOut) &&
        m_attempts.transport == 0) {
        LogTrace(
            u"[CConnectorManager::OnInterval]单次连接尝试超时, LastMakeConnectTime : 【 %d "
            u"】,\t\t\t\t\tcurrent time : [ %d ]",
            m_dwLastTcpAttempt, now);
        m_trace.AddTimeout(false, now - m_dwConnectStart);
        TryNextServer();
    }
}

// ---- speed detection -----------------------------------------------------

int CConnectorManager::StartSpeedDetection() {
    // The detector is created once and reused by later connects. Its results come back through
    // OnDetectReply and OnDetectTimeout, which continue the connect.
    if (!m_pDetector) {
        INetSpeedDetector* detector = nullptr;
        if (!NewComponent(&detector, NetSpeedDetectorComponentID))
            return 0;
        m_pDetector = detector;
        m_pDetector->Initialize(static_cast<INetSpeedDetectorEvent*>(this));
    }
    ServerHostList list = {};
    int n = 0;
    for (int i = 0; i < m_servers.count && n < kServerHostListMax; ++i) {
        if (!m_servers.IsUsable(i, m_nCatalogID, m_excludeList) ||
            m_servers.IsListed(m_servers.entries[i].serverId, m_preferList))
            break;
        QvCopyTextW(list.entries[n].szHost, 66, m_servers.entries[i].host);
        // Each host is probed on the list's common detection port, not on the ports used for
        // connecting.
        list.entries[n].wPort = static_cast<uint16_t>(m_servers.detectPort);
        ++n;
    }
    list.wCount = static_cast<uint16_t>(n);
    return m_pDetector->Detect(&list, kSpeedDetectTimeoutMs);
}

void CConnectorManager::ApplySpeedOrder() {
    if (m_attempts.position < m_nPreferCount || !m_pDetector || !m_bDetectReplied)
        return;
    std::memset(&m_sorted, 0, sizeof(m_sorted));
    if (m_pDetector->GetSortedIPArray(&m_sorted))
        m_servers.ApplySpeedOrder(m_attempts.position, m_sorted);
}

void CConnectorManager::OnDetectReply(LPCWSTR address, uint16_t, uint16_t) {
    _CallStackCounter guard(this, _CallStackCounter::kMayBeReleased);
    if (!m_bAlive)
        return;
    LogTrace(u"[CConnectorManager::OnDetectReply] time : 【 %d 】", GetTickCount());
    if (address)
        LogTrace(u"[CConnectorManager::OnDetectReply]( %s ), time : 【 %d 】", address,
                 GetTickCount());
    m_bDetectReplied = 1;
    if (!m_bTcpAttemptStarted)
        TryNextServer();
}

void CConnectorManager::OnDetectTimeout() {
    _CallStackCounter guard(this, _CallStackCounter::kMayBeReleased);
    if (!m_bAlive)
        return;
    LogTrace(u"CConnectorManager::OnDetectTimeout(), Detect timeout!");
    if (!m_bTcpAttemptStarted)
        TryNextServer();
}

// ---- diagnostics and release -------------------------------------------

void CConnectorManager::DumpInfo() {
    static const WCHAR kSeparator[] =
        u"[CConnectorManager::DumpInfo]================================================";
    LogTrace(kSeparator);
    LogTrace(u"[CConnectorManager::DumpInfo]Dump of CConnectManager");
    LogTrace(u"[CConnectorManager::DumpInfo]INI file:%s CatalogID:%d CurrentIndex:%d", m_szFile,
             m_nCatalogID, m_attempts.position);
    const int* p = m_preferList;
    LogTrace(u"[CConnectorManager::DumpInfo]优先列表:%d %d %d %d %d %d %d %d %d %d", p[0], p[1],
             p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]);
    const int* e = m_excludeList;
    LogTrace(u"[CConnectorManager::DumpInfo]排除列表:%d %d %d %d %d %d %d %d %d %d", e[0], e[1],
             e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9]);
    LogTrace(u"[CConnectorManager::DumpInfo]服务器列表");
    for (int i = 0; i < m_servers.count; ++i) {
        const ServerEntry& entry = m_servers.entries[i];
        if (!entry.inUse)
            continue;
        WCHAR ip[16] = {};
        IpToString(entry.ipv4, ip, 16);
        LogTrace(u"[CConnectorManager::DumpInfo]ServerID:%d CatalogID:%d IP:%s Host:%s",
                 entry.serverId, entry.catalogId, ip, entry.host);
    }
    LogTrace(kSeparator);
}

void CConnectorManager::FinalRelease() {
    m_xmlParser.Release();
    if (m_pDetector) {
        // Finalize comes before the release because the detector was given this manager as its
        // event sink.
        m_pDetector->Finalize();
        ReleaseComponent(&m_pDetector);
    }
    // Has to precede the release of m_pRudp, since it removes the manager's sink from that
    // component.
    ReleaseConnector();
    ReleaseComponent(&m_pRudp);
    // Also when Disconnect left it running: a released manager never ticks.
    StopInterval();
    m_bIntervalRunning = 0;
}

}  // namespace Qorva
