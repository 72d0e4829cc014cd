// Shared by the tunnels' tests: the owner's sink, the settings record, a
// tunnel component with its sink, a loopback peer that plays scripted proxy
// connections on a thread of its own, and the search of the log for secrets.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proxy_settings.h"
#include "runtime/component.h"
#include "runtime/event.h"
#include "runtime/i_socket_object.h"
#include "tests/support/test_support.h"
#include "tests/transport/tcp_loopback_peer.h"

namespace QorvaTest {

class TunnelSink : public Qorva::IEventImpl<Qorva::ISocketEvent, 1> {
public:
    void OnConnectSuccess() override { events.push_back("connected"); }
    void OnConnectFail(int code) override { events.push_back("failed " + std::to_string(code)); }
    void OnReceived(const char* data, int length) override {
        if (events.empty() || events.back() != "connected")
            outOfOrder = true;  // data only after the tunnel opened
        received.append(data, static_cast<size_t>(length));
    }
    void OnClosed(int reason) override { events.push_back("closed " + std::to_string(reason)); }
    bool Ended() const { return !events.empty() && events.back() != "connected"; }

    std::vector<std::string> events;
    std::string received;
    bool outOfOrder = false;
};

// A tunnel component (`Interface`, made as `componentID`) created with its
// own copy of the settings and a recording sink.
template <class Interface>
struct ProxyTunnel {
    Qorva::TQorvaPtr<Interface> proxy;
    TunnelSink sink;
    ProxySettings settings;

    ProxyTunnel(const ProxySettings& s, int componentID) : settings(s) {
        if (proxy.CreateInstance(componentID))
            proxy->Create(&settings, &sink);
    }
    // Connects to 127.0.0.1:`port`; true when the tunnel ended (failed or
    // closed) or `bytes` arrived through it within limitMs.
    bool Run(uint16_t port, size_t bytes = 1, int limitMs = 10000) {
        return proxy && proxy->Connect(u"127.0.0.1", port) &&
               PumpUntil([&] { return sink.received.size() >= bytes || sink.Ended(); }, limitMs);
    }
    // `greeting` arrived, and "ping" sent through the tunnel comes back.
    bool Echoes(const std::string& greeting) {
        if (sink.received != greeting || proxy->Send("ping", 4) != 1)
            return false;
        return PumpUntil([&] { return sink.received == greeting + "ping"; });
    }
};

ProxySettings HttpProxySettings(uint16_t port, const std::u16string& user = u"",
                                const std::u16string& password = u"",
                                const std::u16string& domain = u"");
ProxySettings Sock5ProxySettings(uint16_t port, const std::u16string& user = u"",
                                 const std::u16string& password = u"");

// Reads up to and including the blank line that ends a request; "" when the
// peer closes or limitMs pass first.
std::string ReceiveRequest(int fd, int limitMs = 5000);
// One write per byte, with Nagle off, so the other side sees many blocks.
bool SendByteByByte(int fd, const std::string& text);
// The Base64 token of a request's "Proxy-Authorization: NTLM" line.
std::string NtlmTokenOf(const std::string& request);

// Accepts connections on 127.0.0.1 and hands each, in order, to the handler
// with its index; the connection is closed when the handler returns.
class ScriptedProxy {
public:
    using Handler = std::function<void(int index, int fd)>;
    explicit ScriptedProxy(Handler handler);
    ~ScriptedProxy();
    uint16_t Port() const { return m_listener.Port(); }
    // The requests the handler recorded (thread-safe).
    void Record(const std::string& request);
    std::vector<std::string> Requests();
    int Connections();

private:
    LoopbackListener m_listener;
    Handler m_handler;
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    int m_connections = 0;
    bool m_stop = false;
    std::thread m_thread;
};

// Waits until everything logged so far is in the log file, then true when
// none of the secrets is in it or in `extra` (debug output).
bool LogFreeOf(const std::vector<std::string>& secrets, const std::string& extra = "");

}  // namespace QorvaTest
