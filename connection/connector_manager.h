// CConnectorManager (component 1131): connects to one server of a server
// list. Servers are shuffled and ordered (last success and named servers
// first), then tried one port after another: a TCP attempt through a fresh
// connector (322), and after a failed TCP attempt one attempt through the
// reliable-UDP component (0x2000021), before the next port or server. When
// no such component can be created that step is skipped, so the failover
// still reaches every port of every server over TCP. A one-second interval cuts a TCP attempt after
// SectionTimeOut and the whole connect after TotalTimeOut. The last success
// is kept in the dynamic INI file beside the server list, and a short trace
// of the attempts is kept for the host.
//
// Single-threaded: every operation and every event (connector, reliable UDP,
// interval, speed detector) runs on the thread that created the manager,
// which must pump its messages. Sinks may release the manager from inside an
// event; every entry point holds the call guard.
#pragma once
#include <cstdint>

#include "connection/connect_attempts.h"
#include "connection/connect_trace.h"
#include "connection/server_table.h"
#include "proxy_settings.h"
#include "runtime/component.h"
#include "runtime/event.h"
#include "runtime/helpers/helpers.h"
#include "runtime/i_connector.h"
#include "runtime/i_connector_manager.h"
#include "runtime/i_net_speed_detector.h"
#include "runtime/i_rudp_connect.h"
#include "runtime/i_tinyxml_parser.h"
#include "runtime/log_help.h"
#include "timers/timer_helper.h"

namespace Qorva {

constexpr int kManagerPathChars = 520;
constexpr int kManagerSectionChars = 260;
constexpr int kUdpAddressChars = 260;
constexpr DWORD kSupervisionPeriodMs = 1000;
constexpr int kSpeedDetectTimeoutMs = 200;

class CConnectorManager
    : public IEventProducerImpl<
          IConnectorManagerEvent,
          TComponentImpl<IConnectorManager, CConnectorManager, ConnectorManagerComponentID, 1, 0>>,
      public IEventImpl<IConnectorEvent, 1>,
      public IEventImpl<IRUDPConnectEvent, 1>,
      public IEventImpl<INetSpeedDetectorEvent, 1>,
      public TNetManipulate<CConnectorManager>,
      public StringManipulate<CConnectorManager>,
      public FileOperator<CConnectorManager>,
      public TTimerHelper<CConnectorManager>,
      public TLogHelp<IConnectorManager>,
      private CConnectAttempts::IHost {
public:
    CConnectorManager();

    // IConnectorManager
    int LoadServers(LPCWSTR path, LPCWSTR section) override;
    int SendUdpData(int value, const char* data, int length) override;
    int SetServerCatalog(int id) override;
    int SetPreferServerIDs(int count, const int* ids) override;
    int SetExcludeServerIDs(int count, const int* ids) override;
    int AddServers(const ServerHostList* list) override;
    void SetProxy(const ProxySettings* settings) override;
    void EnableSpeedDetect(int enable) override;
    int SelectPreferID(int** out) override;
    void SetPacketFraming(int enable) override;
    void InitializeBuffer(int capacity, uint16_t lengthSize, int lengthOffset) override;
    int RandomMix() override;
    int Connect() override;
    int Disconnect() override;
    int TryConnectToNextServer() override;
    int SendData(const char* data, int length) override;
    int GetSocketHandle() override;
    void SetLengthAddend(int addend) override;
    void SetAddendField(int size, int offset) override;
    void KeepSocketOnClose() override;
    int GetCurrentServerHost(LPWSTR buffer, int capacity) override;
    int GetCurrentServerPort() override;
    void GetConnectedHost(LPWSTR buffer, int capacity) override;
    int* GetConnectedPort(int* port) override;
    int ReadLastSuccessServer(int* id, uint16_t* port) override;
    int WriteLastSuccessServer(int id, uint16_t port) override;
    LPCWSTR GetConnectTrace() override;

    // IConnectorEvent and IRUDPConnectEvent: a connect result is handled
    // the same way whichever transport reports it.
    void OnConnectSuccess() override;
    void OnConnectFail(int code) override;
    void OnDisconnect(int reason) override;
    void OnDataArrive(const char* data, int length) override;
    void OnReceived(const char* data, int length) override;
    void OnClosed(int reason) override;

    // INetSpeedDetectorEvent
    void OnDetectReply(LPCWSTR address, uint16_t port, uint16_t replyMs) override;
    void OnDetectTimeout() override;

protected:
    void FinalRelease() override;

private:
    void OnSupervision(DWORD dwParam);
    void StartSupervision();
    int BuildCurrent();   // reliable UDP when the transport flag is set, else TCP
    int TryNextServer();  // the failover step after an attempt ended

    // CConnectAttempts::IHost: the steps of the attempt logic that touch the
    // connector, the reliable-UDP component and the trace.
    bool RudpAvailable() override;
    void BeforeSwitch() override;
    bool PrepareConnector() override;
    void StartTcp(int position, int port) override;
    bool PrepareRudp() override;
    void BuildRudpAddress(int position, int port) override;
    bool ConnectRudp() override;

    int StartSpeedDetection();
    void ApplySpeedOrder();
    void Fail(int code);
    void ReleaseConnector();
    void RemoveRudpSink();
    bool CreateRudp();
    // The server address and the "udp://" text of table entry `position`.
    void MakeAddress(int position, int port, ServerAddress* address, LPCWSTR* shown) const;
    void DumpInfo();

    IConnectorEvent* ConnectorSink() { return static_cast<IConnectorEvent*>(this); }
    IRUDPConnectEvent* RudpSink() { return static_cast<IRUDPConnectEvent*>(this); }

    CServerTable m_servers;
    int m_nCatalogID = 0;
    int m_preferList[kServerIdListSize] = {};
    int m_nPreferCount = 0;
    int m_excludeList[kServerIdListSize] = {};
    int m_preferOut[kServerIdListSize] = {};
    int m_nPreferOut = 0;

    WCHAR m_szFile[kManagerPathChars] = {};
    WCHAR m_szDynamicFile[kManagerPathChars] = {};
    WCHAR m_szSection[kManagerSectionChars] = {};

    DWORD m_dwConnectStart = 0;
    DWORD m_dwLastTcpAttempt = 0;  // drives the section time-out
    DWORD m_dwAttemptStart = 0;    // drives the elapsed times of the trace
    int m_bIntervalRunning = 0;
    int m_bDetectEnabled = 0;
    int m_bDetectReplied = 0;
    int m_bTcpAttemptStarted = 0;

    // Settings for every new connector.
    SocketParam m_socketParam = {};
    int m_bPacketFraming = 0;
    int m_nBufferCapacity = 0;
    uint16_t m_wLengthSize = 0;
    int m_nLengthOffset = 0;
    int16_t m_nAddendSize = 0;
    int m_nAddendOffset = 0;
    int m_nLengthAddend = 0;
    int m_bKeepSocket = 0;
    ProxySettings m_proxy = {};

    WCHAR m_szConnectedHost[kServerHostChars] = {};
    int m_nConnectedPort = 0;
    CConnectTrace m_trace;
    WCHAR m_szUdpAddress[kUdpAddressChars] = {};
    SortedIPArray m_sorted = {};
    // Position, port position and transport of the walk, and its steps.
    CConnectAttempts m_attempts;

    IConnector* m_pConnector = nullptr;
    INetSpeedDetector* m_pDetector = nullptr;
    IRUDPConnect* m_pRudp = nullptr;
    TQorvaPtr<ITinyXMLParser> m_xmlParser;
};

}  // namespace Qorva
