// The HTTP proxies of the peer tests, each configured in its PeerServer's
// directory on a free port: tinyproxy (optionally with one Basic user) and
// squid with one user checked by Basic or by NTLM (the gss-ntlmssp helper,
// for user DOM\user). Logs: tinyproxy.log, access.log.
#pragma once
#include <string>

#include "tests/support/peer_server.h"

namespace QorvaTest {

// basicUser "" for no authentication.
bool StartTinyproxy(PeerServer* proxy, const std::string& basicUser = "",
                    const std::string& basicPassword = "");

enum class SquidAuth { kBasic, kNtlm };
// ntlmHelper: the helper program (copied where squid's user may run it).
bool StartSquid(PeerServer* proxy, SquidAuth auth, const std::string& user,
                const std::string& password, const std::string& ntlmHelper = "");

}  // namespace QorvaTest
