/*
 * Turns a proxy URL into the fixed-size ProxySettings record. The text is cut down step by step:
 * scheme, one trailing slash, credentials up to the last @, then host and port. Credentials are
 * split first and percent-decoded afterwards, so an encoded separator stays part of its field. The
 * pieces are then converted to UTF-16 and copied with their terminators. After a false return the
 * record may be partly filled and must not be used.
 */
#include "tools/dirclient/proxy_url.h"

#include <cstring>

#include "tools/dirclient/utf_text.h"

namespace DirClient {
namespace {

bool PercentDecode(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        // Two characters must follow the percent sign: "%4" at the end of the text fails, "%41"
        // passes.
        if (i + 2 >= text.size())
            return false;
        int value = 0;
        for (size_t k = i + 1; k <= i + 2; ++k) {
            const char c = text[k];
            // Each digit shifts the earlier one up by four bits: "%41" gives 4, then 4 * 16 + 1 =
            // 65, the letter A.
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= c - '0';
            } else if (c >= 'a' && c <= 'f') {
                value |= c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                value |= c - 'A' + 10;
            } else {
                return false;
            }
        }
        // A decoded NUL would end the zero-terminated field early, so %00 is refused.
        if (value == 0)
            return false;
        out->push_back(static_cast<char>(value));
        // Skips the two digits; the loop's own increment steps past the percent sign.
        i += 2;
    }
    return true;
}

// Copies UTF-8 text into a fixed UTF-16 area when it fits with its terminator.
template <size_t N>
bool CopyWide(char16_t (&area)[N], const std::string& utf8) {
    // The length is counted in UTF-16 units, so a character above U+FFFF takes two. One unit of
    // the area is kept for the terminator, which leaves N - 1 for text.
    std::u16string wide;
    if (!Utf8ToUtf16(utf8, &wide) || wide.size() >= N)
        return false;
    memcpy(area, wide.data(), wide.size() * sizeof(char16_t));
    area[wide.size()] = 0;
    return true;
}

}  // namespace

bool ParseProxyUrl(const std::string& url, const std::string& password, const std::string& domain,
                   ProxySettings* out, std::string* error) {
    memset(out, 0, sizeof(*out));
    std::string rest;
    if (url.rfind("http://", 0) == 0) {
        out->nProxyType = kProxyTypeHttp;
        rest = url.substr(7);
    } else if (url.rfind("socks5://", 0) == 0) {
        out->nProxyType = kProxyTypeSocks5;
        rest = url.substr(9);
    } else {
        *error = "--proxy needs http://[user[:password]@]host:port or socks5://...";
        return false;
    }
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string user;
    std::string urlPassword;
    bool hasPassword = false;
    // The last @ ends the credentials, so a raw @ in the password survives: "u:p@q@host:80" gives
    // password "p@q".
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string credentials = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // The first colon splits user from password, so a password may contain colons. Without a
        // colon, npos makes substr take the whole text as the user.
        const size_t colon = credentials.find(':');
        std::string rawUser = credentials.substr(0, colon);
        if (!PercentDecode(rawUser, &user)) {
            *error = "--proxy: bad percent-encoding in the user name";
            return false;
        }
        if (colon != std::string::npos) {
            // Set even for an empty password: "u:@host:80" means an empty password, not the
            // fallback argument.
            hasPassword = true;
            if (!PercentDecode(credentials.substr(colon + 1), &urlPassword)) {
                *error = "--proxy: bad percent-encoding in the password";
                return false;
            }
        }
    }
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        *error = "--proxy: host and port are required (host:port)";
        return false;
    }
    const std::string host = rest.substr(0, colon);
    const std::string portText = rest.substr(colon + 1);
    if (host.find_first_of("/?#@ ") != std::string::npos) {
        *error = "--proxy: \"" + host + "\" is not a host name";
        return false;
    }
    long port = 0;
    // The range is tested before each further digit, so port never grows past 65535 * 10 + 9 and a
    // long digit string can't overflow.
    for (char c : portText) {
        if (c < '0' || c > '9' || port > 65535) {
            port = -1;
            break;
        }
        port = port * 10 + (c - '0');
    }
    if (portText.empty() || port < 1 || port > 65535) {
        *error = "--proxy: the port must be a number 1..65535";
        return false;
    }
    out->wProxyPort = static_cast<uint16_t>(port);
    if (!CopyWide(out->szProxyHost, host)) {
        *error = "--proxy: the host name must be at most 31 characters";
        return false;
    }
    if (!CopyWide(out->szUserName, user)) {
        *error = "--proxy: the user name must be at most 259 characters";
        return false;
    }
    const std::string& secret = hasPassword ? urlPassword : password;
    if (!CopyWide(out->szPassword, secret)) {
        *error = "--proxy: the password must be at most 259 characters";
        return false;
    }
    if (!CopyWide(out->szDomain, domain)) {
        *error = "--proxy-domain must be at most 259 characters";
        return false;
    }
    return true;
}

}  // namespace DirClient
