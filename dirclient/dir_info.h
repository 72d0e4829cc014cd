// CDirInfo: the directory client behind IDirInfo. It reads its settings,
// asks the connector manager (component 1131) for a connection to a directory
// server, sends the queued GetDirTree requests, waits for the answers with a
// one-shot timer (component 51), stores the decoded nodes in its tree and
// tells the host's sink how the fetch ended.
//
// Either component may be missing (the factory has none): every use checks,
// forwarding queries then answer 0 or null, and a fetch ends at once with
// OnDirResult(-2) because no connection can be started.
//
// Single-threaded: the host calls it on the thread that created it, and the
// manager's and the timer's events arrive on that thread.
#pragma once

#include <list>
#include <string>

#include "dirclient/dir_msg_pack.h"
#include "dirclient/dir_tree.h"
#include "dirinfo.h"
#include "runtime/component.h"
#include "runtime/event.h"
#include "runtime/helpers/string_manipulate.h"
#include "runtime/i_connector_manager.h"
#include "runtime/i_timeout.h"
#include "runtime/log_help.h"

namespace Qorva {

class CDirInfo : public IDirInfo,
                 public IEventImpl<IConnectorManagerEvent, 1>,
                 public IEventImpl<ITimeoutEvent, 1>,
                 public TLogHelp<IDirInfo>,
                 public StringManipulate<CDirInfo> {
public:
    // Connection states.
    enum ConnState {
        kDisconnected = 0,
        kConnecting = 1,
        kConnected = 2,
        kReconnecting = 3,
        kAwaitingResponse = 4,
    };

    static constexpr DWORD kDefaultRecvTimeoutMs = 10000;
    static constexpr int kDefaultTimeoutLimit = 3;
    static constexpr int kNodeFileChars = 260;

    CDirInfo();
    ~CDirInfo() override;
    CDirInfo(const CDirInfo&) = delete;
    CDirInfo& operator=(const CDirInfo&) = delete;

    // IDirInfo
    int Initialize(IDirInfoEvent* sink) override;
    void Uninitialize() override;
    void SetProxyInfo(const ProxySettings* settings) override;
    void Reserved3(int) override {}
    void Reserved4(int) override {}
    int GetDirTree() override;
    int GetCurServerHost(char16_t* dst, int dstChars) override;
    int GetCurServerPort() override;
    const char16_t* GetServerTrace() override;
    int Reserved9() override { return 0; }
    void GetConnectedHost(char16_t* dst, int dstChars) override;
    int* GetConnectedPort(int* out) override;
    int Reserved12() override { return 0; }
    int GetFirstNode(uint32_t* nodeId, DirNodeInfo* info) override;
    int GetNextNode(uint32_t* nodeId, DirNodeInfo* info) override;
    int Reserved15(int, int) override { return 0; }
    int Reserved16() override { return 0; }
    void Reserved17(int) override {}

    // IConnectorManagerEvent
    void OnConnectSuccess() override;
    void OnConnectFail(int code) override;
    void OnDisconnect(int reason) override;
    void OnDataArrive(const char* data, int length) override;
    // ITimeoutEvent
    void OnTimeout(DWORD dwParam) override;

    // State, for diagnostics and tests.
    int GetConnState() const noexcept { return m_nConnState; }
    size_t PendingRequests() const noexcept { return m_listReq.size(); }
    bool HasConnectorManager() const noexcept { return !m_pConnectorManager.IsNull(); }
    bool HasTimer() const noexcept { return !m_pTimeout.IsNull(); }
    DWORD RecvTimeout() const noexcept { return m_dwRecvTimeout; }
    int TimeoutLimit() const noexcept { return m_nTimeoutLimit; }
    uint32_t ServiceID() const noexcept { return m_dwServiceID; }
    CDirTree& Tree() noexcept { return m_tree; }
    CDirMsgPack& MsgPack() noexcept { return m_msgPack; }

private:
    void ReadCommonSettings();
    void ReadSystemSettings();
    void ApplyTreeSettings() noexcept;
    void SendRequestFromList();
    void ConnectDirServer(int bReTry);
    // The connect-failure handler; `reported`: the manager's OnConnectFail.
    void HandleConnectFail(int code, bool reported);
    // Ends the fetch: every pending request, and `unqueued` more that never
    // reached the list, is answered with `result` (state 0, list empty).
    void AnswerPending(int result, size_t unqueued);
    // Ends the fetch after a step failed (an exception stopped at a handler,
    // no memory): as a failed connect, with the connection closed and -2.
    void FailFetch(size_t unqueued) noexcept;
    // Stores the nodes of an answer; `nodes` holds its encoded TreeNodeEntry
    // records where the decoder left them (in the received packet), and
    // `nodeHost` is the packer's node buffer. Never fails: a node that cannot
    // be stored ends it as a bad node does.
    void StoreNodes(const GetDirTreeRsp& rsp, const QDRDATA& nodes, char* nodeHost);
    void NotifyResult(int result);
    void ClearTimer();
    void DisconnectManager();
    // The encoded form of `request` in the packer's buffer; false when it fails.
    bool BuildRequest(const DirRequest& request, QDRDATA* out);

    TQorvaPtr<IConnectorManager> m_pConnectorManager;
    TQorvaPtr<ITimeout> m_pTimeout;

    IDirInfoEvent* m_pSink = nullptr;
    int m_nConnState = kDisconnected;
    int m_bUninitialized = 0;
    uint32_t m_dwDetachCount = 0;     // Uninitialize calls, to notice one made inside a callback
    uint32_t m_dwAnswerRounds = 0;    // AnswerPending calls, to notice one made inside a call
    std::u16string m_serverListPath;  // resolved "config\\dirserver.xml"; empty when unresolved
    DWORD m_dwRecvTimeout = kDefaultRecvTimeoutMs;
    int m_nTimeoutCount = 0;  // receive time-outs of the current fetch
    int m_nTimeoutLimit = kDefaultTimeoutLimit;
    std::list<DirRequest> m_listReq;
    int m_nIsReadDirNodeFromFile = 0;
    WCHAR m_szDirNodeFile[kNodeFileChars] = {};
    ProxySettings m_proxySettings{};
    int m_bHasProxy = 0;
    uint32_t m_dwServiceID = 0;
    int m_nIsUTF8 = 0;
    int m_nLogicalGameServNode = 0;
    int m_nDynamicReport = 0;
    int m_nTipsServerSwitch = 1;
    LPQDRMETALIB m_pMetaLib = nullptr;

    CDirTree m_tree;
    CDirMsgPack m_msgPack;
};

}  // namespace Qorva

// The exports construct the client by its plain name.
using Qorva::CDirInfo;
