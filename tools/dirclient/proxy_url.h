// The --proxy URL of dirclient: http://[user[:password]@]host:port or
// socks5://[user[:password]@]host:port, turned into the ProxySettings record
// (type 3 HTTP or 1 SOCKS5). User and password may be percent-encoded.
#pragma once

#include <string>

#include "proxy_settings.h"

namespace DirClient {

// Fills *out (zeroed first). `password`, when the URL carries none, is used
// instead (the DIRCLIENT_PROXY_PASSWORD setting); `domain` goes to szDomain.
// False with *error set for a malformed URL or a field that does not fit.
bool ParseProxyUrl(const std::string& url, const std::string& password, const std::string& domain,
                   ProxySettings* out, std::string* error);

}  // namespace DirClient
