// The HTTP proxies of the peer tests, each configured in its PeerServer's
// directory on a free port: tinyproxy (optionally with one Basic user) and
// squid with one user checked by Basic or by NTLM (the gss-ntlmssp helper,
// for user DOM\user), and Apache httpd's CONNECT module (no authentication
// or one Basic user). Logs: tinyproxy.log, access.log (squid and Apache).
#pragma once
#include <string>
#include <vector>

#include "tests/support/peer_server.h"

namespace QorvaTest {

// basicUser "" for no authentication.
bool StartTinyproxy(PeerServer* proxy, const std::string& basicUser = "",
                    const std::string& basicPassword = "");

enum class SquidAuth { kBasic, kNtlm };
// ntlmHelper: the helper program (copied where squid's user may run it).
bool StartSquid(PeerServer* proxy, SquidAuth auth, const std::string& user,
                const std::string& password, const std::string& ntlmHelper = "");

// Apache httpd with mod_proxy_connect, nothing of /etc/apache2 used.
// Stopped with SIGTERM: its children outlive a parent killed outright.
class ApacheServer : public PeerServer {
public:
    ~ApacheServer() { Stop(15); }
};
// allowConnect: the ports a CONNECT may reach (any other gets 403). The
// access log has one line per request: `127.0.0.1 USER "CONNECT ..." STATUS`.
bool StartApache(ApacheServer* proxy, const std::vector<int>& allowConnect,
                 const std::string& basicUser = "", const std::string& basicPassword = "");

}  // namespace QorvaTest
