// ProxySettings: the proxy record a host hands to IDirInfo::SetProxyInfo.
// It is copied as a whole down to the connector manager and the proxy
// tunnels. Little-endian, strings are NUL-terminated UTF-16. The natural
// layout of these members has no padding; the asserts below hold it to the
// 1640-byte record.
#pragma once

#include <cstddef>
#include <cstdint>

struct ProxySettings {
    int32_t nProxyType;        // 0 none, 1 SOCKS5, 3 HTTP
    char16_t szProxyHost[32];  // host name or dotted address, at most 31 characters
    uint16_t wProxyPort;       // proxy port
    char16_t szUserName[260];  // at most 259 characters
    char16_t szPassword[260];  // at most 259 characters
    char16_t szDomain[260];    // NTLM domain, at most 259 characters
    uint8_t reserved[10];      // not used by the tunnels
};

static_assert(sizeof(ProxySettings) == 1640, "ProxySettings is a 1640-byte record");
static_assert(offsetof(ProxySettings, nProxyType) == 0, "layout");
static_assert(offsetof(ProxySettings, szProxyHost) == 4, "layout");
static_assert(offsetof(ProxySettings, wProxyPort) == 68, "layout");
static_assert(offsetof(ProxySettings, szUserName) == 70, "layout");
static_assert(offsetof(ProxySettings, szPassword) == 590, "layout");
static_assert(offsetof(ProxySettings, szDomain) == 1110, "layout");
static_assert(offsetof(ProxySettings, reserved) == 1630, "layout");

// Values of nProxyType.
constexpr int32_t kProxyTypeNone = 0;
constexpr int32_t kProxyTypeSocks5 = 1;
constexpr int32_t kProxyTypeHttp = 3;
