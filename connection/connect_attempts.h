// The connector manager's attempt logic, free of components and sockets:
// after a connect starts or an attempt ends, which server, port and
// transport comes next. Run does the step of one state at a time, each step
// naming the state it leads to, until an attempt has started or nothing is
// left to try. What touches the connector, the reliable-UDP component, the
// speed order and the trace is done by the manager through IHost.
//
//   Connect --> kBuild;  an attempt ended --> kFlipTransport
//   kFlipTransport   --> kSkipMissingRudp
//   kSkipMissingRudp --reliable UDP next--> kBuild
//                    --TCP next (after reliable UDP, or without its
//                      component)--> kSwitch
//   kSwitch          --next port or server--> kBuild  --none--> kNothingLeft
//   kBuild           --reliable UDP--> kPrepareRudp  --TCP--> kPrepareTcp
//   kPrepareTcp      --connector made--> kFindServer  --none--> kNothingLeft
//   kFindServer      --usable entry--> kStartTcp  --else--> kSkipServer
//                    --past the table--> kNothingLeft
//   kSkipServer      --next port or server--> kFindServer  --none--> kNothingLeft
//   kStartTcp        --> kStarted
//   kPrepareRudp     --> kConnectRudp (the address built from entry 0 when
//                      no TCP attempt built one)
//   kConnectRudp     --started--> kStarted  --else--> kNothingLeft
//
// A reliable-UDP step without the component is skipped and counts as a
// failed reliable-UDP attempt, so the walk goes on over TCP.
#pragma once
#include "connection/server_table.h"
#include "runtime/log_help.h"

namespace Qorva {

class CConnectAttempts : public TLogHelp<CConnectAttempts> {
public:
    enum class State {
        kFlipTransport,
        kSkipMissingRudp,
        kSwitch,
        kBuild,
        kPrepareTcp,
        kFindServer,
        kSkipServer,
        kStartTcp,
        kPrepareRudp,
        kConnectRudp,
        kStarted,
        kNothingLeft,
    };

    // The manager's side of each step.
    class IHost {
    public:
        // Creates the reliable-UDP component when there is none; false when
        // none can be made.
        virtual bool RudpAvailable() = 0;
        // Before a TCP switch: the speed order, and the current connector
        // disconnected.
        virtual void BeforeSwitch() = 0;
        // A fresh, configured connector; false when none can be made.
        virtual bool PrepareConnector() = 0;
        // The TCP attempt on the entry at `position` and `port`.
        virtual void StartTcp(int position, int port) = 0;
        // Before a reliable-UDP attempt: the connector released. True when
        // the reliable-UDP address is blank.
        virtual bool PrepareRudp() = 0;
        // Builds the reliable-UDP address from the entry at `position`.
        virtual void BuildRudpAddress(int position, int port) = 0;
        // Starts the reliable-UDP attempt; false when it did not start.
        virtual bool ConnectRudp() = 0;

    protected:
        ~IHost() = default;
    };

    CConnectAttempts(const CServerTable& servers, const int& catalogId, const int* excludeList,
                     IHost& host)
        : m_servers(servers), m_catalogId(catalogId), m_excludeList(excludeList), m_host(host) {}

    // Runs from `first` to kStarted (1) or kNothingLeft (0).
    int Run(State first);

    // The walk: the current table entry (-1 before the first), its port
    // position, and the transport of the next (or current) attempt: 0 TCP,
    // 1 reliable UDP.
    int position = 0;
    int portPosition = -1;
    int transport = 0;

private:
    State DoFlipTransport();
    State DoSkipMissingRudp();
    State DoSwitch();
    State DoBuild();
    State DoPrepareTcp();
    State DoFindServer();
    State DoSkipServer();
    State DoStartTcp();
    State DoPrepareRudp();
    State DoConnectRudp();

    // Reliable UDP next without the component: TCP instead.
    void SkipMissingRudp();
    // The next port of the server, or the next server; false when none is
    // left. Reached only on the way to a TCP attempt (transport 0): the
    // walk moves on after the reliable-UDP step of the last port.
    bool SwitchToNext();

    const CServerTable& m_servers;
    const int& m_catalogId;
    const int* m_excludeList;
    IHost& m_host;
};

}  // namespace Qorva
