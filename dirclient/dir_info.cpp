#include "dirclient/dir_info.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "config/config_key.h"
#include "dirclient/last_good_addr.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/wstring.h"
#include "runtime/i_txml_config.h"
#include "runtime/status_codes.h"

namespace Qorva {

namespace {

constexpr char16_t kConfigDirectory[] = u"config";
constexpr char16_t kCommonConfigFile[] = u"commonconfig.cfg";
constexpr char16_t kSystemConfigFile[] = u"dirsystemconfig.cfg";
constexpr char16_t kServerListPath[] = u"config\\dirserver.xml";
constexpr char16_t kServerListSection[] = u"DirServer";

// Connector manager settings that cut one message out of the stream: a
// big-endian 32-bit BodyLen at offset 4, plus the 26-byte header.
constexpr int kMaxMessageBytes = 5242880;
// The framing reads the body length and adds the header: a BodyLen of 100 means a message of 126
// bytes.
constexpr uint16_t kLengthFieldSize = 4;
constexpr int kLengthFieldOffset = 4;
constexpr int kLengthAddend = QDIR_CS_HEAD_LEN;

// Opens a configuration component on the "config" directory with the
// configuration key; false when the key setting is unusable.
bool OpenConfig(ITXMLConfig* config) {
    unsigned char key[kConfigKeySize] = {};
    std::string error;
    if (!QvReadConfigKey(key, &error)) {
        std::u16string text = QvFromUtf8Lossy(error);
        TLogHelp<IDirInfo>::LogError(u"[Dir][CDirInfo::Initialize] %s", text.c_str());
        return false;
    }
    int opened = config->Open(kConfigDirectory, key, static_cast<int>(kConfigKeySize));
    memset(key, 0, sizeof(key));
    return opened != 0;
}

}  // namespace

CDirInfo::CDirInfo() {
    // Either may be missing; every use checks.
    m_pConnectorManager.CreateInstance(ConnectorManagerComponentID);
    m_pTimeout.CreateInstance(TimeoutComponentID);
}

CDirInfo::~CDirInfo() {
    // A host should call Uninitialize first; if it did not, the manager and
    // the timer must not keep a pointer to this object while they go away.
    if (m_pConnectorManager) {
        // The cast must name the same base as in Initialize: with several bases, this object has a
        // different address as each of them, and the manager was given this one.
        static_cast<IEventProducer*>(m_pConnectorManager.Get())
            ->RemoveEventSink(static_cast<IConnectorManagerEvent*>(this));
    }
    if (m_pTimeout)
        m_pTimeout->ClearTimeout();
    m_tree.ClearTree();
    m_listReq.clear();
}

// ---- Settings --------------------------------------------------------------

void CDirInfo::ReadCommonSettings() {
    // If the component cannot be made or opened, the service ID and UTF-8 flag keep their earlier
    // values and Initialize carries on.
    TQorvaPtr<ITXMLConfig> config;
    if (!config.CreateInstance(TXMLConfigComponentID))
        return;
    if (!OpenConfig(config.Get()))
        return;
    // The text is converted while config is still alive, so the returned pointer is not used after
    // the component is released.
    const char16_t* id = config->GetString(kCommonConfigFile, u"Service\\id", u"");
    // Hexadecimal: an optional "0x" is skipped, other characters are ignored
    // ("100" is 256).
    m_dwServiceID = static_cast<uint32_t>(HexToInt(id));
    m_nIsUTF8 = config->GetInt(kSystemConfigFile, u"IsUTF8", 0);
    LogInfo(u"[Dir][CDirInfo::Initialize] ServiceID:%d", static_cast<int>(m_dwServiceID));
    LogInfo(u"[Dir][CDirInfo::Initialize] UTF8: %d", m_nIsUTF8);
}

// Without a usable configuration the members stay as they were, which on a new object means a
// 10000 ms timeout and a limit of 3. Each value is logged at the end whichever way it was
// obtained.
void CDirInfo::ReadSystemSettings() {
    TQorvaPtr<ITXMLConfig> config;
    if (config.CreateInstance(TXMLConfigComponentID) && OpenConfig(config.Get())) {
        m_dwRecvTimeout = static_cast<DWORD>(
            config->GetAttrInt(kSystemConfigFile, u"timeout", u"time_timeout", 0));
        m_nTimeoutLimit =
            config->GetAttrInt(kSystemConfigFile, u"timeout", u"max_count_timeout", 0);
        m_nIsReadDirNodeFromFile = config->GetInt(kSystemConfigFile, u"ReadDirNodeFromFile", 0);
        const char16_t* nodeFile = config->GetString(kSystemConfigFile, u"DirNodeFile", u"");
        // The strict comparison leaves room for the terminating NUL: 259 characters fit and 260 do
        // not. A longer path is ignored, and the member stays empty because Initialize cleared it
        // beforehand.
        if (nodeFile && lstrlenW(nodeFile) < kNodeFileChars) {
            QvCopyTextW(m_szDirNodeFile, kNodeFileChars, nodeFile);
        }
        m_nLogicalGameServNode = config->GetInt(kSystemConfigFile, u"LogicalGameServNode", 0);
        m_nDynamicReport = config->GetInt(kSystemConfigFile, u"DynamicReport", 0);
        m_nTipsServerSwitch =
            config->GetAttrInt(kSystemConfigFile, u"EnterTipsServer", u"ChangeItem", 1);
    }
    // A negative limit is logged but kept. OnTimeout compares after counting, so any limit of 1 or
    // less makes the first timeout final.
    if (m_nTimeoutLimit < 0) {
        LogError(u"[Dir][CDirInfo::Initialize] 超时次数设置错误 = %d", m_nTimeoutLimit);
    }
    LogInfo(u"[Dir][CDirInfo::Initialize] 设置网络消息接收超时时间 %u", m_dwRecvTimeout);
    LogInfo(u"[Dir][CDirInfo::Initialize] 设置网络消息接收超时次数 %d", m_nTimeoutLimit);
    LogInfo(u"[Dir][CDirInfo::Initialize] m_nIsReadDirNodeFromFile: %d ", m_nIsReadDirNodeFromFile);
}

// Runs after both settings readers, because the UTF-8 flag comes from the first and the other
// three values from the second.
void CDirInfo::ApplyTreeSettings() noexcept {
    m_tree.SetUtf8Names(m_nIsUTF8);
    m_tree.SetLogicalServerDepth(m_nLogicalGameServNode);
    m_tree.SetDynamicReport(m_nDynamicReport);
    m_tree.SetTipsServerSwitch(m_nTipsServerSwitch);
}

// ---- IDirInfo --------------------------------------------------------------

int CDirInfo::Initialize(IDirInfoEvent* sink) {
    try {
        if (!m_listReq.empty()) {
            // Initialised again while requests wait: their connection goes
            // below, so they are answered now, to the sink that made them.
            ClearTimer();
            AnswerPending(kDirResultConnectFailed, 0);
        }
        m_bUninitialized = 0;
        ReadCommonSettings();

        m_pMetaLib = qdr_metalib_qdir_cs();
        m_msgPack.SetMetaLib(m_pMetaLib);
        m_pSink = sink;
        m_nConnState = kDisconnected;
        m_tree.ClearTree();
        m_tree.ClearCopyStatus();
        m_szDirNodeFile[0] = 0;

        IConnectorManager* manager = m_pConnectorManager.Get();
        int ok = manager ? 1 : 0;
        if (manager)
            manager->Disconnect();
        // The packer's lookups are made even without a manager, so requests
        // can still be built and logged.
        int packed = m_msgPack.Init();
        ok = ok && packed;

        if (ok) {
            // The flag lives beside the server list: resolve its path first.
            m_serverListPath.clear();
            if (!QvResolveModulePath(kServerListPath, &m_serverListPath, std::u16string::npos)) {
                LogError(u"[Dir][CDirInfo::Initialize] No path for the server list (error %u)",
                         GetLastError());
                m_serverListPath.clear();
            }
            BeginCheckLastAddr(m_serverListPath.c_str());
        }
        if (ok && manager) {
            static_cast<IEventProducer*>(manager)->AddEventSink(
                static_cast<IConnectorManagerEvent*>(this), 0);
            manager->EnableSpeedDetect(0);
            manager->SetPacketFraming(1);
            manager->InitializeBuffer(kMaxMessageBytes, kLengthFieldSize, kLengthFieldOffset);
            manager->SetLengthAddend(kLengthAddend);
            ok = !m_serverListPath.empty() &&
                 manager->LoadServers(m_serverListPath.c_str(), kServerListSection);
            if (ok)
                ok = manager->RandomMix() != 0;
            int* preferred = nullptr;
            int count = manager->SelectPreferID(&preferred);
            manager->SetPreferServerIDs(count, preferred);
        }

        ReadSystemSettings();
        ApplyTreeSettings();

        if (ok) {
            if (m_nIsReadDirNodeFromFile != 0) {
                m_msgPack.SetReadFromFile(m_nIsReadDirNodeFromFile);
                m_msgPack.SetNodeFile(m_szDirNodeFile);
            }
            LogInfo(u"[Dir][CDirInfo::Initialize] Succeeded! ");
            return 1;
        }
        LogError(u"[Dir][CDirInfo::Initialize] Failed!");
        return 0;
    } catch (...) {
        LogError(u"[Dir][CDirInfo::Initialize] Failed!");
        return 0;
    }
}

// Drops pending requests without reporting a result to the host. The manager and timer components
// are kept, as only the constructor makes them, so Initialize can be called again afterwards. The
// raised detach count is what OnDataArrive compares to notice that this ran inside one of its
// callbacks.
void CDirInfo::Uninitialize() {
    m_nConnState = kDisconnected;
    if (IConnectorManager* manager = m_pConnectorManager.Get()) {
        manager->Disconnect();
        static_cast<IEventProducer*>(manager)->RemoveEventSink(
            static_cast<IConnectorManagerEvent*>(this));
    }
    m_listReq.clear();
    ClearTimer();
    m_bUninitialized = 1;
    ++m_dwDetachCount;
    m_pSink = nullptr;
}

// Only stores a copy; ConnectDirServer passes it on at the next attempt, so a connection already
// open is not changed. Null is ignored, and a later call can replace the settings but not remove
// them.
void CDirInfo::SetProxyInfo(const ProxySettings* settings) {
    if (!settings)
        return;
    memcpy(&m_proxySettings, settings, sizeof(ProxySettings));
    m_bHasProxy = 1;
}

int CDirInfo::GetDirTree() {
    bool queued = false;
    try {
        DirRequest request;
        request.dwMsgID = QDir_MSG_GetDirTree_Req;
        m_listReq.push_back(request);
        queued = true;
        QDRDATA encoded{nullptr, 0};
        if (BuildRequest(m_listReq.front(), &encoded) && m_pConnectorManager) {
            m_pConnectorManager->SendUdpData(0, encoded.pszBuff, encoded.iBuff);
        }
        SendRequestFromList();
    } catch (...) {
        QvLogException(u"[Dir][CDirInfo::GetDirTree]");
        // A request that never reached the list is answered as well.
        FailFetch(queued ? 0 : 1);
    }
    return 1;
}

int CDirInfo::GetCurServerHost(char16_t* dst, int dstChars) {
    if (!m_pConnectorManager)
        return 0;
    return m_pConnectorManager->GetCurrentServerHost(dst, dstChars);
}

int CDirInfo::GetCurServerPort() {
    if (!m_pConnectorManager)
        return 0;
    return m_pConnectorManager->GetCurrentServerPort();
}

const char16_t* CDirInfo::GetServerTrace() {
    if (!m_pConnectorManager)
        return nullptr;
    return m_pConnectorManager->GetConnectTrace();
}

void CDirInfo::GetConnectedHost(char16_t* dst, int dstChars) {
    // Without a manager the caller's buffer is left untouched, so it must not be read as text
    // unless it was initialized.
    if (m_pConnectorManager)
        m_pConnectorManager->GetConnectedHost(dst, dstChars);
}

int* CDirInfo::GetConnectedPort(int* out) {
    if (!m_pConnectorManager)
        return nullptr;
    return m_pConnectorManager->GetConnectedPort(out);
}

// Both node getters turn an exception into 0, so that none crosses the interface into the host.
int CDirInfo::GetFirstNode(uint32_t* nodeId, DirNodeInfo* info) {
    try {
        return m_tree.GetFirstNode(nodeId, info);
    } catch (...) {
        QvLogException(u"[Dir][CDirInfo::GetFirstNode]");
        return 0;
    }
}

int CDirInfo::GetNextNode(uint32_t* nodeId, DirNodeInfo* info) {
    try {
        return m_tree.GetNextNode(nodeId, info);
    } catch (...) {
        QvLogException(u"[Dir][CDirInfo::GetNextNode]");
        return 0;
    }
}

// ---- The exchange ----------------------------------------------------------

bool CDirInfo::BuildRequest(const DirRequest& request, QDRDATA* out) {
    // The packer returns 0 for success, and an empty result counts as failure too. The bytes lie
    // in the packer's own buffer, so callers send them right after building and free nothing.
    return m_msgPack.GetGameDirInfo(out, request, m_dwServiceID) == 0 && out->pszBuff &&
           out->iBuff > 0;
}

void CDirInfo::NotifyResult(int result) {
    if (m_pSink)
        m_pSink->OnDirResult(result);
}

void CDirInfo::ClearTimer() {
    if (m_pTimeout)
        m_pTimeout->ClearTimeout();
}

void CDirInfo::DisconnectManager() {
    if (m_pConnectorManager)
        m_pConnectorManager->Disconnect();
}

// The one place that decides what a queued request needs next. Every event handler first sets the
// state and then calls this, so the state must be right before the call.
void CDirInfo::SendRequestFromList() {
    switch (m_nConnState) {
        case kDisconnected:
            ConnectDirServer(0);
            break;
        case kConnecting:
        // The request simply waits in the list: OnConnectSuccess comes back here when the
        // connection is up, and OnDataArrive does when an answer leaves requests behind.
        case kAwaitingResponse:
            break;
        case kConnected: {
            if (m_listReq.empty())
                break;
            for (const DirRequest& request : m_listReq) {
                if (request.dwMsgID != static_cast<uint32_t>(QDir_MSG_GetDirTree_Req)) {
                    LogError(u"[Dir][CDirInfo::SendRequestFromList]收到未知请求");
                    continue;
                }
                LogInfo(u"[Dir][CDirInfo::SendRequestFromList]请求整个目录树");
                QDRDATA encoded{nullptr, 0};
                bool built = BuildRequest(request, &encoded);
                if (m_pConnectorManager) {
                    if (built)
                        m_pConnectorManager->SendData(encoded.pszBuff, encoded.iBuff);
                    // Set even when encoding failed, so that the timeout below settles the
                    // request. The loop still sends the remaining entries, because the state was
                    // tested once, at the switch.
                    m_nConnState = kAwaitingResponse;
                }
            }
            // One timer covers the whole batch, and OnTimeout acts only in the awaiting state set
            // above.
            if (m_pTimeout) {
                m_pTimeout->SetTimeout(m_dwRecvTimeout, static_cast<ITimeoutEvent*>(this), 0,
                                       nullptr);
            }
            break;
        }
        case kReconnecting:
            ConnectDirServer(1);
            break;
        default:
            LogError(u"[Dir][CDirInfo::SendRequestFromList] Current Connection State is Invalid!");
            break;
    }
}

void CDirInfo::ConnectDirServer(int bReTry) {
    if (m_nIsReadDirNodeFromFile == 1) {
        LogError(u"[Dir][CDirInfo::ConnectDirServer] 取消从配置文件读取dir数据，请用脱机版本替代");
        HandleConnectFail(0, false);
        return;
    }
    if (m_nIsReadDirNodeFromFile != 0) {
        LogError(
            u"[Dir][CDirInfo::ConnectDirServer] 从配置文件读取的 拉取dir node 类型错误， "
            u"nIsReadDirNodeFromFile =%d，既不是从网络拉取，也不是读本地配置文件",
            m_nIsReadDirNodeFromFile);
        // No way to fetch: the host hears so instead of waiting for ever.
        HandleConnectFail(0, false);
        return;
    }
    IConnectorManager* manager = m_pConnectorManager.Get();
    if (manager && !m_pTimeout) {
        // Without the receive timer a silent server would be waited for
        // for ever: the fetch fails as a connect that cannot start.
        LogError(u"[Dir][CDirInfo::ConnectDirServer] no receive timer");
        HandleConnectFail(0, false);
        return;
    }
    LogInfo(u"[Dir][CDirInfo::ConnectDirServer] Be to Connect Dir Server! bReTry = %d", bReTry);
    if (manager && m_bHasProxy)
        manager->SetProxy(&m_proxySettings);
    int started = 0;
    const uint32_t answered = m_dwAnswerRounds;
    if (manager)
        started = bReTry == 0 ? manager->Connect() : manager->TryConnectToNextServer();
    // A failure the manager reported from inside the call has been answered
    // already, and the state is that answer's.
    if (m_dwAnswerRounds != answered)
        return;
    if (started) {
        m_nConnState = kConnecting;
    } else if (bReTry == 0) {
        HandleConnectFail(0, false);
    }
}

void CDirInfo::HandleConnectFail(int code, bool reported) {
    LogError(u"[Dir][CDirInfo::OnConnectFail] ErrorCode:DIRERROR_FAILED_CONNECT");
    if (m_pConnectorManager)
        m_pConnectorManager->WriteLastSuccessServer(0, 0);
    int result = kDirResultConnectFailed;
    if (code == kStatusConnectTimeout)
        result = kDirResultConnectTimeout;
    if (code == kStatusServerListUnreadable)
        result = kDirResultServerListError;
    // The host hears the failure as the answer to what it asked: requests kept
    // past it would pile up with every retry and all be sent, and answered, at
    // the next connection. A failure the manager reports with none asked
    // (the server list unreadable in Initialize) is still heard once.
    AnswerPending(result, reported && m_listReq.empty() ? 1 : 0);
}

void CDirInfo::AnswerPending(int result, size_t unqueued) {
    // State and list first: a host that asks again from inside its callback
    // starts a new fetch.
    size_t owed = m_listReq.size() + unqueued;
    m_listReq.clear();
    m_nConnState = kDisconnected;
    // The fetch is over: the next one has the whole time-out limit again.
    m_nTimeoutCount = 0;
    ++m_dwAnswerRounds;
    // One answer per request; a host that detaches inside a callback hears no more.
    const uint32_t detaches = m_dwDetachCount;
    for (; owed > 0 && m_dwDetachCount == detaches; --owed) NotifyResult(result);
}

void CDirInfo::FailFetch(size_t unqueued) noexcept {
    ClearTimer();
    DisconnectManager();
    if (m_listReq.empty() && unqueued == 0) {
        // Everything asked was answered already (a step after a good answer
        // failed): only the connection goes, the confirmed server stays.
        m_nConnState = kDisconnected;
        return;
    }
    if (m_pConnectorManager)
        m_pConnectorManager->WriteLastSuccessServer(0, 0);
    try {
        AnswerPending(kDirResultConnectFailed, unqueued);
    } catch (...) {
        QvLogException(u"[Dir][CDirInfo::FailFetch]");  // the host's callback threw
    }
}

void CDirInfo::OnConnectSuccess() {
    try {
        LogInfo(u"[Dir][CDirInfo::OnConnectSuccess] SetConnState:CONNECTION");
        m_nConnState = kConnected;
        SendRequestFromList();
    } catch (...) {
        QvLogException(u"[Dir][CDirInfo::OnConnectSuccess]");
        FailFetch(0);
    }
}

void CDirInfo::OnConnectFail(int code) {
    try {
        HandleConnectFail(code, true);
    } catch (...) {
        QvLogException(u"[Dir][CDirInfo::OnConnectFail]");
        FailFetch(0);
    }
}

void CDirInfo::OnDisconnect(int) {
    try {
        LogInfo(u"[Dir][CDirInfo::OnDisconnect] SetConnState:DISCONNECTION");
        m_nConnState = kDisconnected;
        ClearTimer();
        DisconnectManager();
        m_nConnState = kReconnecting;
        LogInfo(u"[Dir][CDirInfo::OnDisconnect] SetConnState:RECONNECTING");
        SendRequestFromList();
    } catch (...) {
        QvLogException(u"[Dir][CDirInfo::OnDisconnect]");
        FailFetch(0);
    }
}

void CDirInfo::OnTimeout(DWORD) {
    try {
        if (m_nConnState != kAwaitingResponse)
            return;
        ++m_nTimeoutCount;
        LogError(u"[Dir][CDirInfo::OnTimeout] 等待dir服务器【第%d次】超时", m_nTimeoutCount);
        if (m_nTimeoutCount < m_nTimeoutLimit) {
            ClearTimer();
            DisconnectManager();
            m_nConnState = kReconnecting;
            LogInfo(u"[Dir][CDirInfo::OnTimeout] Increate the count of timeout");
            SendRequestFromList();
            return;
        }
        ClearTimer();
        m_nConnState = kDisconnected;
        DisconnectManager();
        if (m_pConnectorManager)
            m_pConnectorManager->WriteLastSuccessServer(0, 0);
        LogError(u"[Dir][CDirInfo::OnTimeout] 等待dir服务器数据超时次数【达到%d次】,连接失败!",
                 m_nTimeoutLimit);
        AnswerPending(kDirResultReceiveTimeout, 0);  // as on a connect failure
    } catch (...) {
        QvLogException(u"[Dir][CDirInfo::OnTimeout]");
        FailFetch(0);
    }
}

void CDirInfo::StoreNodes(const GetDirTreeRsp& rsp, const QDRDATA& nodes, char* nodeHost) {
    const int dataLen = nodes.pszBuff ? nodes.iBuff : 0;
    const char* position = nodes.pszBuff;
    int consumed = 0;
    for (int i = 0; i < rsp.NodeCount && consumed < dataLen; ++i) {
        // No clearing between nodes: the tree reads each text only up to the
        // NUL the decoder checked, and every other member is decoded.
        QDRDATA host{nodeHost, CDirMsgPack::kNodeHostBufferSize};
        QDRDATA net{const_cast<char*>(position + consumed), dataLen - consumed};
        if (m_msgPack.QdrDecodeNODE(&host, &net) != 0)
            break;
        const int used = net.iBuff;
        if (used <= 0 || used > dataLen - consumed)
            break;
        const TreeNodeEntry* entry = reinterpret_cast<const TreeNodeEntry*>(nodeHost);
        if (entry->NodeType != ChildType_Category && entry->NodeType != ChildType_Leaf)
            break;
        try {
            if (entry->NodeType == ChildType_Category) {
                m_tree.AddCategory(entry->NodeData.Category);
            } else {
                m_tree.AddLeaf(entry->NodeData.Leaf);
            }
        } catch (...) {
            // Storing cannot fail the answer: a node that finds no room ends
            // it as a bad node does, and what was stored stays.
            QvLogException(u"[Dir][CDirInfo::ParseDirTree]");
            break;
        }
        consumed += used;
    }
    LogInfo(u"[Dir][CDirInfo::ParseDirTree] Current Node Count:%d.",
            static_cast<int>(m_tree.NodeCount()));
}

void CDirInfo::OnDataArrive(const char* data, int length) {
    try {
        char* hostBuffer = m_msgPack.MessageHostBuffer();
        QDRDATA host{hostBuffer, CDirMsgPack::kMsgHostBufferSize};
        QDRDATA net{const_cast<char*>(data), length};
        // The node data is read where it lies in the packet, which lives
        // until this handler returns (posted packets are freed after it).
        QDRDATA nodes{nullptr, 0};
        if (!hostBuffer || !data || length <= 0 ||
            m_msgPack.QdrDecodeCS(&host, &net, &nodes) != 0) {
            ClearTimer();
            m_nConnState = kDisconnected;
            DisconnectManager();
            LogError(u"[Dir][CDirInfo::OnDataArrive]QdrDecode 解码失败!");
            m_nConnState = kReconnecting;
            SendRequestFromList();
            return;
        }
        const CldMsg* message = reinterpret_cast<const CldMsg*>(hostBuffer);
        // A host may call Uninitialize from inside its own callbacks: it has
        // then emptied the list and closed the connection, and hears nothing more.
        const uint32_t detaches = m_dwDetachCount;
        if (m_pSink)
            m_pSink->OnIspCode(static_cast<int>(message->Head.Ext.DirHead.IspCode));
        if (m_dwDetachCount != detaches)
            return;
        // The body's host form always follows the fixed-size host header,
        // whatever HeadLen the sender wrote.
        const uint32_t msgId = message->Head.Ext.DirHead.MsgID;
        if (msgId != static_cast<uint32_t>(QDir_MSG_GetDirTree_Rsp)) {
            // No answer to what was asked: as a message that does not decode,
            // the request stays and is sent again over a new connection.
            LogError(u"[Dir][CDirInfo::OnDataArrive] 未识别消息ID:%d", static_cast<int>(msgId));
            ClearTimer();
            m_nConnState = kDisconnected;
            DisconnectManager();
            m_nConnState = kReconnecting;
            SendRequestFromList();
            return;
        }
        char* nodeHost = m_msgPack.NodeHostBuffer();
        if (!nodeHost) {
            // An empty tree reported as a success would hide the failure.
            LogError(u"[Dir][CDirInfo::OnDataArrive] no memory for the node buffer");
            FailFetch(0);
            return;
        }
        m_nTimeoutCount = 0;
        ClearTimer();
        StoreNodes(message->Body.GetDirTreeRsp, nodes, nodeHost);
        LogInfo(u"[Dir][CDirInfo31::OnDataArrive] 收到全部目录消息");
        m_tree.ChangeStatusBySpecifiedNode();
        // The answered request leaves the list before the host hears of it:
        // whatever fails after this cannot answer it a second time. An answer
        // with nothing asked is heard by no one.
        if (m_listReq.empty()) {
            LogError(u"[Dir][CDirInfo::OnDataArrive]m_listReq 长度异常，没有元素可供删除!");
        } else {
            m_listReq.pop_front();
            NotifyResult(kDirResultOk);
        }
        if (m_listReq.empty()) {
            m_nConnState = kDisconnected;
            DisconnectManager();
            // The exchange completed, even when the host detached on hearing it.
            EndCheckLastAddr(m_serverListPath.c_str());
        } else {
            m_nConnState = kConnected;
            SendRequestFromList();
        }
    } catch (...) {
        QvLogException(u"[Dir][CDirInfo::OnDataArrive]");
        FailFetch(0);
    }
}

}  // namespace Qorva
