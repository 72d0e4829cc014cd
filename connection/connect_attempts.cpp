#include "connection/connect_attempts.h"

namespace Qorva {

int CConnectAttempts::Run(State first) {
    State next = first;
    for (;;) {
        switch (next) {
            case State::kFlipTransport:
                next = DoFlipTransport();
                break;
            case State::kSkipMissingRudp:
                next = DoSkipMissingRudp();
                break;
            case State::kSwitch:
                next = DoSwitch();
                break;
            case State::kBuild:
                next = DoBuild();
                break;
            case State::kPrepareTcp:
                next = DoPrepareTcp();
                break;
            case State::kFindServer:
                next = DoFindServer();
                break;
            case State::kSkipServer:
                next = DoSkipServer();
                break;
            case State::kStartTcp:
                next = DoStartTcp();
                break;
            case State::kPrepareRudp:
                next = DoPrepareRudp();
                break;
            case State::kConnectRudp:
                next = DoConnectRudp();
                break;
            case State::kStarted:
                return 1;
            case State::kNothingLeft:
                return 0;
        }
    }
}

CConnectAttempts::State CConnectAttempts::DoFlipTransport() {
    LogTrace(u"[CConnectorManager::TryNextServer]begin");
    transport = transport ? 0 : 1;
    return State::kSkipMissingRudp;
}

CConnectAttempts::State CConnectAttempts::DoSkipMissingRudp() {
    SkipMissingRudp();
    // After a reliable-UDP attempt (or its skipped step) the walk moves on;
    // after a TCP attempt the same server and port get reliable UDP.
    return transport == 0 ? State::kSwitch : State::kBuild;
}

CConnectAttempts::State CConnectAttempts::DoSwitch() {
    return SwitchToNext() ? State::kBuild : State::kNothingLeft;
}

CConnectAttempts::State CConnectAttempts::DoBuild() {
    SkipMissingRudp();
    return transport ? State::kPrepareRudp : State::kPrepareTcp;
}

CConnectAttempts::State CConnectAttempts::DoPrepareTcp() {
    return m_host.PrepareConnector() ? State::kFindServer : State::kNothingLeft;
}

CConnectAttempts::State CConnectAttempts::DoFindServer() {
    if (position >= m_servers.count)
        return State::kNothingLeft;
    if (position >= 0 && m_servers.IsUsable(position, m_catalogId, m_excludeList))
        return State::kStartTcp;
    return State::kSkipServer;
}

CConnectAttempts::State CConnectAttempts::DoSkipServer() {
    return SwitchToNext() ? State::kFindServer : State::kNothingLeft;
}

CConnectAttempts::State CConnectAttempts::DoStartTcp() {
    m_host.StartTcp(position, m_servers.PortOf(position, portPosition));
    return State::kStarted;
}

CConnectAttempts::State CConnectAttempts::DoPrepareRudp() {
    if (m_host.PrepareRudp()) {
        // No TCP attempt built the address: entry 0, port 0, as it stands.
        position = 0;
        portPosition = 0;
        m_host.BuildRudpAddress(0, m_servers.PortOf(0, 0));
    }
    return State::kConnectRudp;
}

CConnectAttempts::State CConnectAttempts::DoConnectRudp() {
    return m_host.ConnectRudp() ? State::kStarted : State::kNothingLeft;
}

void CConnectAttempts::SkipMissingRudp() {
    if (!transport || m_host.RudpAvailable())
        return;
    LogTrace(u"[CConnectorManager::SkipMissingRudp]没有可靠UDP组件, 跳过UDP连接");
    transport = 0;
}

bool CConnectAttempts::SwitchToNext() {
    LogTrace(u"[CConnectorManager::SwitchToNext]begin");
    m_host.BeforeSwitch();
    if (m_servers.Advance(&position, &portPosition)) {
        LogTrace(u"[CConnectorManager::SwitchToNext]切换TCP当前服务器到下一个服务器【 %d 】",
                 position);
        return true;
    }
    LogError(u"[CConnectorManager::SwitchToNext]所有服务器均试过!");
    return false;
}

}  // namespace Qorva
