// A scripted connector manager (component 1131) and one-shot timer (51) for
// the directory client's exchange tests. The factories registered for the two
// IDs make a component only while a ScriptedConnection is alive, so tests that
// want neither keep finding none. The script says what the manager's calls
// return; the test plays the manager's events and the timer's expiry, and
// reads back every call the client made.
#pragma once
#include <string>
#include <vector>

#include "runtime/component.h"
#include "runtime/i_connector_manager.h"
#include "runtime/i_timeout.h"

namespace dirtest {

class CFakeConnectorManager;
class CFakeTimeout;

class ScriptedConnection {
public:
    ScriptedConnection();
    ~ScriptedConnection();
    ScriptedConnection(const ScriptedConnection&) = delete;
    ScriptedConnection& operator=(const ScriptedConnection&) = delete;

    // What the manager answers.
    int loadServersResult = 1;
    int randomMixResult = 1;
    int connectResult = 1;
    int tryNextResult = 1;
    bool makeTimer = true;      // false: no timer component can be created
    int failInsideConnect = 0;  // non-zero: Connect raises OnConnectFail(code) before it returns

    // What the client asked, in order: "Connect", "TryConnectToNextServer",
    // "Disconnect", "SendData", "SendUdpData", "LoadServers",
    // "WriteLastSuccessServer(id,port)", ...
    std::vector<std::string> calls;
    std::u16string loadedPath;
    std::vector<std::vector<char>> sent;  // the payloads of SendData

    int Count(const std::string& call) const;

    // The manager's events, as the real one raises them on its thread.
    void ConnectSuccess();
    void ConnectFail(int code);
    void Disconnect(int reason = 0);
    void DataArrive(const std::vector<char>& bytes);

    // The timer: armed, with its delay; Expire() calls the sink once.
    bool TimerArmed() const;
    DWORD TimerDelay() const;
    int TimerArmings() const;
    void Expire();

private:
    friend class CFakeConnectorManager;
    friend class CFakeTimeout;
    CFakeConnectorManager* m_manager = nullptr;
    CFakeTimeout* m_timer = nullptr;
};

}  // namespace dirtest
