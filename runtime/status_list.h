// The status codes of the transport and connection components, one row each:
// QORVA_STATUS(Name, value, meaning). Operations leave them as the thread's
// last error and events carry them. Include only through status_codes.h or a
// file that defines QORVA_STATUS itself; this file has no include guard.
// One aligned row per code:
// clang-format off
QORVA_STATUS(ConnectTimeout,        0x2C000001, "connect time-out or overall time-out")
QORVA_STATUS(Socks5Refused,         0x2C000003, "SOCKS5 answer refused or malformed")
QORVA_STATUS(AlreadyCreated,        0x2C000007, "created twice, second socket, or HTTP authentication method outside 1 to 3")
QORVA_STATUS(WrongState,            0x2C000008, "operation in the wrong state")
QORVA_STATUS(NoSocket,              0x2C00000A, "send without a socket")
QORVA_STATUS(Stopping,              0x2C00000B, "send while stopping")
QORVA_STATUS(NtlmInitFailed,        0x2C00000C, "NTLM initialisation failed")
QORVA_STATUS(NtlmTokenFailed,       0x2C00000D, "NTLM token failed")
QORVA_STATUS(ProxyRefused,          0x2C00000E, "proxy answer not 200")
QORVA_STATUS(NoNewAddress,          0x2C000010, "host lookup gave no (new) address")
QORVA_STATUS(UdpWindowMissing,      0x2C000011, "UDP window missing")
QORVA_STATUS(UdpDestinationTooLong, 0x2C000012, "UDP destination does not fit")
QORVA_STATUS(ServerListUnreadable,  0x2C000013, "server-list file unreadable, even from its backup")
QORVA_STATUS(NothingLeftToTry,      0x2C00016A, "no server, port or transport left to try")
// clang-format on
