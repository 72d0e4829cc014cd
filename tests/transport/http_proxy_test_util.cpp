/*
 * Plays the proxy's side of a tunnel test over loopback and checks that no secret reached the log.
 * A settings record points the tunnel at a ScriptedProxy, whose thread accepts connections one
 * after another and runs the test's handler on each. The handler reads and answers with the socket
 * helpers here and may store what it read through Record, which the test thread reads back later.
 * One mutex guards the stored requests, the connection count and the stop flag that the two
 * threads share.
 */
#include "tests/transport/http_proxy_test_util.h"

#include <atomic>
#include <cerrno>

#include "platform/socket.h"
#include "platform/wstring.h"
#include "runtime/log_help.h"
#include "tests/transport/tcp_test_log.h"

namespace QorvaTest {

namespace {

ProxySettings LoopbackProxySettings(int type, uint16_t port, const std::u16string& user,
                                    const std::u16string& password, const std::u16string& domain) {
    ProxySettings settings = {};
    settings.nProxyType = type;
    QvCopyTextW(settings.szProxyHost, 32, u"127.0.0.1");
    settings.wProxyPort = port;
    QvCopyTextW(settings.szUserName, 260, user.c_str());
    QvCopyTextW(settings.szPassword, 260, password.c_str());
    QvCopyTextW(settings.szDomain, 260, domain.c_str());
    return settings;
}

}  // namespace

ProxySettings HttpProxySettings(uint16_t port, const std::u16string& user,
                                const std::u16string& password, const std::u16string& domain) {
    return LoopbackProxySettings(kProxyTypeHttp, port, user, password, domain);
}

ProxySettings Sock5ProxySettings(uint16_t port, const std::u16string& user,
                                 const std::u16string& password) {
    return LoopbackProxySettings(kProxyTypeSocks5, port, user, password, u"");
}

std::string ReceiveRequest(int fd, int limitMs) {
    std::string request;
    // Reading single bytes leaves whatever follows the blank line in the socket for the next
    // reader.
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd wait{static_cast<SOCKET>(fd), POLLIN, 0};
        if (poll(&wait, 1, limitMs) <= 0)
            return "";
        char c;
        if (recv(fd, &c, 1, 0) != 1)
            return "";
        request += c;
    }
    return request;
}

bool SendByteByByte(int fd, const std::string& text) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (char c : text)
        if (!SendBytes(fd, &c, 1))
            return false;
    return true;
}

std::string NtlmTokenOf(const std::string& request) {
    const std::string key = "Proxy-Authorization: NTLM ";
    size_t at = request.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    // Without a line end, find gives npos and substr runs to the end of the request.
    return request.substr(at, request.find("\r\n", at) - at);
}

ScriptedProxy::ScriptedProxy(Handler handler) : m_handler(std::move(handler)) {
    m_thread = std::thread([this] {
        for (;;) {
            int fd = m_listener.Accept(30000);
            int index;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // The stop flag is tested after the accept, so the destructor's wake-up connection
                // is closed without being counted or reaching the handler.
                if (m_stop || fd < 0) {
                    if (fd >= 0)
                        closesocket(fd);
                    return;
                }
                index = m_connections++;
            }
            // The lock is released by now: a handler that calls Record would otherwise deadlock on
            // it.
            m_handler(index, fd);
            closesocket(fd);
        }
    });
}

ScriptedProxy::~ScriptedProxy() {
    {
        // The flag must be set before the connect below, or the thread could take the wake-up for
        // a scripted connection.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    // Wake the accept with a connection of our own.
    SOCKET fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(Port());
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A handler still running is waited for here, before the members it uses go away.
    m_thread.join();
    closesocket(fd);
}

void ScriptedProxy::Record(const std::string& request) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.push_back(request);
}

std::vector<std::string> ScriptedProxy::Requests() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

int ScriptedProxy::Connections() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connections;
}

bool LogFreeOf(const std::vector<std::string>& secrets, const std::string& extra) {
    // The number makes the marker new for this call, so an earlier call's marker can't end the
    // wait too soon.
    static std::atomic<int> counter{0};
    std::string marker = "http proxy test marker " + std::to_string(++counter);
    std::u16string wide;
    QvUtf8ToUtf16(marker, &wide);
    Qorva::QvWriteLog(Qorva::LOG_LEVEL_ERROR, u"%s", wide.c_str());
    if (!TCPWaitForLogText(marker))
        return false;
    std::string text = TCPTestLogText() + extra;
    // An empty secret would be found in any text, so it is skipped.
    for (const std::string& secret : secrets)
        if (!secret.empty() && text.find(secret) != std::string::npos)
            return false;
    return true;
}

}  // namespace QorvaTest
