/*
 * Stands in for the connector manager and the timer with components that touch no network and no
 * clock. Static registration hands two factories to the runtime, and they read g_script to decide
 * whether to create anything. A created component and its ScriptedConnection point at each other:
 * client calls go through the component into the script's records, and the test's events go from
 * the script through the component to the client. Whichever side dies first clears the other's
 * pointer, so each use of these pointers after construction is null-checked.
 */
#include "fake_connector_manager.h"

#include <algorithm>

#include "runtime/registry.h"

using namespace Qorva;

namespace dirtest {
namespace {

// The script that new components attach to, or null. Constructing a ScriptedConnection replaces it
// and destroying one clears it, so only one should be alive at a time.
ScriptedConnection* g_script = nullptr;

}  // namespace

class CFakeConnectorManager
    : public IEventProducerImpl<IConnectorManagerEvent,
                                TComponentImpl<IConnectorManager, CFakeConnectorManager,
                                               ConnectorManagerComponentID, 1, 0>> {
public:
    explicit CFakeConnectorManager(ScriptedConnection* script) : m_script(script) {
        m_script->m_manager = this;
    }
    ~CFakeConnectorManager() override {
        // A manager created later may have taken over the script's pointer, which must then stay.
        if (m_script && m_script->m_manager == this)
            m_script->m_manager = nullptr;
    }
    // Called when the script dies first. Later calls record nothing, and the scripted results fall
    // back to 0.
    void Forget() { m_script = nullptr; }

    // Args is deduced from the callback and from the arguments, and both must agree exactly, so
    // callers cast where an argument's type differs.
    template <class... Args>
    void Fire(void (IConnectorManagerEvent::*callback)(Args...), Args... args) {
        FireEvent(callback, args...);
    }

    int LoadServers(LPCWSTR path, LPCWSTR) override {
        Note("LoadServers");
        if (m_script && path)
            m_script->loadedPath = path;
        return m_script ? m_script->loadServersResult : 0;
    }
    int SendUdpData(int, const char*, int) override { return Note("SendUdpData"), 0; }
    int SetServerCatalog(int) override { return Note("SetServerCatalog"), 1; }
    int SetPreferServerIDs(int, const int*) override { return Note("SetPreferServerIDs"), 1; }
    int SetExcludeServerIDs(int, const int*) override { return Note("SetExcludeServerIDs"), 1; }
    int AddServers(const ServerHostList*) override { return Note("AddServers"), 1; }
    void SetProxy(const ProxySettings*) override { Note("SetProxy"); }
    void EnableSpeedDetect(int) override { Note("EnableSpeedDetect"); }
    int SelectPreferID(int** out) override {
        Note("SelectPreferID");
        if (out)
            *out = nullptr;
        return 0;
    }
    void SetPacketFraming(int) override { Note("SetPacketFraming"); }
    void InitializeBuffer(int, uint16_t, int) override { Note("InitializeBuffer"); }
    int RandomMix() override { return Note("RandomMix"), m_script ? m_script->randomMixResult : 0; }
    int Connect() override {
        Note("Connect");
        // The failure reaches the client while its Connect call is still running: with
        // failInsideConnect = 5 and connectResult = 1, OnConnectFail(5) is fired first and then 1
        // is returned. m_script is tested again afterwards because the callback may have ended the
        // script.
        if (m_script && m_script->failInsideConnect)
            m_script->ConnectFail(m_script->failInsideConnect);
        return m_script ? m_script->connectResult : 0;
    }
    int Disconnect() override { return Note("Disconnect"), 1; }
    int TryConnectToNextServer() override {
        Note("TryConnectToNextServer");
        return m_script ? m_script->tryNextResult : 0;
    }
    int SendData(const char* data, int length) override {
        Note("SendData");
        // Null or empty data is counted as a call but adds no payload. The full length is reported
        // as sent either way.
        if (m_script && data && length > 0)
            m_script->sent.emplace_back(data, data + length);
        return length;
    }
    int GetSocketHandle() override { return -1; }
    void SetLengthAddend(int) override { Note("SetLengthAddend"); }
    // From here to ReadLastSuccessServer nothing is noted in calls, and output buffers are left as
    // the caller passed them.
    void SetAddendField(int, int) override {}
    void KeepSocketOnClose() override {}
    int GetCurrentServerHost(LPWSTR, int) override { return 0; }
    int GetCurrentServerPort() override { return 0; }
    void GetConnectedHost(LPWSTR, int) override {}
    int* GetConnectedPort(int* port) override { return port; }
    int ReadLastSuccessServer(int*, uint16_t*) override { return 0; }
    int WriteLastSuccessServer(int id, uint16_t port) override {
        // The arguments are part of the recorded text, without spaces: id 7 and port 8000 give
        // "WriteLastSuccessServer(7,8000)".
        Note("WriteLastSuccessServer(" + std::to_string(id) + "," + std::to_string(port) + ")");
        return 1;
    }
    LPCWSTR GetConnectTrace() override { return u""; }

protected:
    void FinalRelease() override {}

private:
    void Note(const std::string& call) {
        if (m_script)
            m_script->calls.push_back(call);
    }
    ScriptedConnection* m_script;
};

class CFakeTimeout : public TComponentImpl<ITimeout, CFakeTimeout, TimeoutComponentID, 1, 0> {
public:
    explicit CFakeTimeout(ScriptedConnection* script) : m_script(script) {
        m_script->m_timer = this;
    }
    ~CFakeTimeout() override {
        if (m_script && m_script->m_timer == this)
            m_script->m_timer = nullptr;
    }
    void Forget() { m_script = nullptr; }

    // Arming again replaces the pending sink, parameter and delay. No time is measured; only
    // Expire delivers the time-out.
    DWORD SetTimeout(DWORD ms, ITimeoutEvent* sink, DWORD param, IComponent*) override {
        m_sink = sink;
        m_param = param;
        m_delay = ms;
        ++m_armings;
        return 0;
    }
    // Only the sink marks the timer as armed; the last delay and the arming count stay readable.
    void ClearTimeout() override { m_sink = nullptr; }

    bool Armed() const { return m_sink != nullptr; }
    DWORD Delay() const { return m_delay; }
    int Armings() const { return m_armings; }
    void Expire() {
        ITimeoutEvent* sink = m_sink;
        // Cleared before the callback, so a sink that calls SetTimeout from OnTimeout stays armed.
        // No member is touched after the callback.
        m_sink = nullptr;  // one-shot
        if (sink)
            sink->OnTimeout(m_param);
    }

protected:
    void FinalRelease() override { m_sink = nullptr; }

private:
    ScriptedConnection* m_script;
    ITimeoutEvent* m_sink = nullptr;
    DWORD m_param = 0;
    DWORD m_delay = 0;
    int m_armings = 0;
};

namespace {

IComponent* MakeManager() {
    return g_script ? static_cast<IComponent*>(new CFakeConnectorManager(g_script)) : nullptr;
}

// makeTimer is read at creation, so a test must clear it before the client asks for its timer.
IComponent* MakeTimeout() {
    return g_script && g_script->makeTimer ? static_cast<IComponent*>(new CFakeTimeout(g_script))
                                           : nullptr;
}

// test_dirclient links no registration table: these are the only factories
// of the two IDs.
struct Registration {
    Registration() {
        RegisterComponentFactory(ConnectorManagerComponentID, MakeManager);
        RegisterComponentFactory(TimeoutComponentID, MakeTimeout);
    }
};

// Its constructor registers both factories during static initialization, before any script exists.
const Registration g_registration;

}  // namespace

ScriptedConnection::ScriptedConnection() {
    LibraryAttach(nullptr);  // components are released only while running
    g_script = this;
}

ScriptedConnection::~ScriptedConnection() {
    // New components are cut off first, then the living ones, which the client may still hold, are
    // detached.
    g_script = nullptr;
    if (m_manager)
        m_manager->Forget();
    if (m_timer)
        m_timer->Forget();
}

// Matches whole entries, so a call recorded with arguments must be given with them.
int ScriptedConnection::Count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

void ScriptedConnection::ConnectSuccess() {
    if (m_manager)
        m_manager->Fire(&IConnectorManagerEvent::OnConnectSuccess);
}

void ScriptedConnection::ConnectFail(int code) {
    if (m_manager)
        m_manager->Fire(&IConnectorManagerEvent::OnConnectFail, code);
}

// Plays a lost connection to the client. It adds nothing to calls, unlike the client's own
// Disconnect on the manager.
void ScriptedConnection::Disconnect(int reason) {
    if (m_manager)
        m_manager->Fire(&IConnectorManagerEvent::OnDisconnect, reason);
}

// The bytes are passed by pointer into the caller's vector. The cast gives the int length that
// Fire needs to match the callback.
void ScriptedConnection::DataArrive(const std::vector<char>& bytes) {
    if (m_manager)
        m_manager->Fire(&IConnectorManagerEvent::OnDataArrive, bytes.data(),
                        static_cast<int>(bytes.size()));
}

bool ScriptedConnection::TimerArmed() const {
    return m_timer && m_timer->Armed();
}

// Still gives the last delay after the timer has expired or been cleared, so check TimerArmed for
// a pending one.
DWORD ScriptedConnection::TimerDelay() const {
    return m_timer ? m_timer->Delay() : 0;
}

int ScriptedConnection::TimerArmings() const {
    return m_timer ? m_timer->Armings() : 0;
}

// Does nothing without a timer or when it is not armed, so a second call in a row reaches the sink
// only if it was armed again.
void ScriptedConnection::Expire() {
    if (m_timer)
        m_timer->Expire();
}

}  // namespace dirtest
